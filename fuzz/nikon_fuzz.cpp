// Fuzzes the Nikon protocol's reading of camera answers: a scripted D850
// connects through the peer, then the peer answers from the input in its
// byte form (response code, data length, data for each transaction) while
// the device captures, polls DeviceReady and Nikon_GetEvent three times,
// handles the events, and reads three live-view frames (offset check and
// search included).
#include "vendor_fuzz.h"
#include "nikon_steps.h"
#include "ptppeer_nikon.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vendor_fuzz_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zwtest::ptppeer_t peer;
    zwtest::ptpnikon_t nikon;
    zwtest::ptppeer_nikon_camera(peer, nikon, zwtest::nikon_deviceinfo());
    vendor_fuzz_run(peer, data, size, nikon_fuzz_steps);
    return 0;
}

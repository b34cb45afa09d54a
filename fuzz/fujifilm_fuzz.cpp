// Fuzzes the Fujifilm protocol's reading of camera answers: a scripted X-T3
// in autofocus connects through the peer, then the first input byte gives
// the object counts and the rest answers in the peer's byte form (response
// code, data length, data for each transaction) while the device captures,
// polls three times (AFStatus, the object scan, the slots' descriptors with
// the ImageSize width parse), reads the battery, switches live view on,
// reads three frames and flushes the downloads.
#include <cstdint>

#include "camera_fuzz.h"
#include "fujifilm_steps.h"
#include "ptppeer_fujifilm.h"

using namespace zw;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    camera_fuzz_initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    zwtest::ptppeer_t peer;
    zwtest::ptpfujifilm_t fuji;
    zwtest::ptppeer_fujifilm_camera(peer, fuji, zwtest::fujifilm_deviceinfo());
    peer.properties[0x500A].current.i = 0x8001;  // autofocus
    mtpdevice_t device;
    mtpdevice_init(device);
    if (zwtest::ptppeer_attach(peer, device) && mtpdevice_connect(device)) {
        fujifilm_fuzz_counts(peer, data[0]);
        zwtest::ptppeer_set_answer_bytes(peer, zwtest::bytes_t(data + 1, data + size));
        fujifilm_fuzz_steps(device);
        mtpdevice_disconnect(device);
    }
    mtpdevice_clear_updates(device);
    mtpdevice_term(device);
    return 0;
}

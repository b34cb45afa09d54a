// Fuzzes the Canon protocol's reading of camera answers: a scripted 5D Mark IV
// connects through the peer, then the peer answers from the input in its byte
// form (response code, data length, data for each transaction) while the
// device reads the GetEvent record stream while opening and after, captures
// with three event polls, switches live view on and reads three frames, and
// flushes its downloads.
#include <cstdint>

#include "camera_fuzz.h"
#include "canon_steps.h"

using namespace zw;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    camera_fuzz_initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zwtest::ptppeer_t peer;
    zwtest::ptpcanon_t canon;
    canon_fuzz_camera(peer, canon);
    mtpdevice_t device;
    mtpdevice_init(device);
    if (zwtest::ptppeer_attach(peer, device) && mtpdevice_connect(device)) {
        zwtest::ptppeer_set_answer_bytes(peer, zwtest::bytes_t(data, data + size));
        canon_fuzz_steps(device);
        mtpdevice_disconnect(device);
    }
    mtpdevice_clear_updates(device);
    mtpdevice_term(device);
    return 0;
}

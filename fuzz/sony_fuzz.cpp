// Fuzzes the Sony Alpha protocol's reading of camera answers: a scripted
// ILCE-7RM4 connects through the peer, then the peer answers from the input in
// its byte form (response code, data length, data for each transaction) while
// the device disconnects and connects again (handshake and extended device
// info), captures with three event polls reading the property dataset,
// switches live view and its zoom on, reads three frames through the offset
// probe, moves the zoom window and flushes its downloads.
#include <cstdint>

#include "camera_fuzz.h"
#include "sony_steps.h"

using namespace zw;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    camera_fuzz_initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zwtest::ptppeer_t peer;
    zwtest::ptpsony_t sony;
    sony_fuzz_camera(peer, sony);
    mtpdevice_t device;
    mtpdevice_init(device);
    if (zwtest::ptppeer_attach(peer, device) && mtpdevice_connect(device)) {
        zwtest::ptppeer_set_answer_bytes(peer, zwtest::bytes_t(data, data + size));
        sony_fuzz_steps(device);
        mtpdevice_disconnect(device);
    }
    mtpdevice_clear_updates(device);
    mtpdevice_term(device);
    return 0;
}

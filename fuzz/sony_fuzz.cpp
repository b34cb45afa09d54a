// Fuzzes the Sony Alpha protocol's reading of camera answers: a scripted
// ILCE-7RM4 connects through the peer, then the peer answers from the input in
// its byte form (response code, data length, data for each transaction) while
// the device disconnects and connects again (handshake and extended device
// info), captures with three event polls reading the property dataset,
// switches live view and its zoom on, reads three frames through the offset
// probe, moves the zoom window and flushes its downloads.
#include <cstdint>

#include "sony_steps.h"
#include "zw/camera/cameracontext.h"
#include "zw/core/context.h"
#include "zw/core/log.h"

using namespace zw;

namespace {

cameracontexthandle_t context;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    context_init();
    // Every input connects a camera and logs what it does: quiet, or the
    // run's output grows by megabytes a second.
    for (u32 c = 0; c < LOGCATEGORY_Unknown; ++c) log_set_levels(0xFFFFFFFFu, c, false);
    cameracontext_init(context);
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

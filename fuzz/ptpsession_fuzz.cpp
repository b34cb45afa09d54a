// Fuzzes a whole camera session: the scripted peer answers from the input in
// its byte form (response code, data length, data for each transaction), and
// the device runs set-up, connect, an update of every property slot and a
// disconnect with the default options.
#include <cstdint>

#include "ptppeer.h"
#include "zw/core/context.h"
#include "zw/core/log.h"
#include "zw/mtp/mtpdevice.h"

using namespace zw;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    context_init();
    log_set_levels(LOGLEVEL_Info | LOGLEVEL_Error | LOGLEVEL_Warning, LOGCATEGORY_Camera, false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zwtest::ptppeer_t peer;
    zwtest::ptppeer_init(peer);
    zwtest::ptppeer_set_answer_bytes(peer, zwtest::bytes_t(data, data + size));
    mtpdevice_t device;
    mtpdevice_init(device);
    if (zwtest::ptppeer_attach(peer, device)) {
        mtpdevice_connect(device);
        for (mtpcameraproperty_t& slot : device.properties) mtpcameraproperty_update(slot, device);
        mtpdevice_check_communication(device);
        mtpdevice_disconnect(device);
    }
    mtpdevice_clear_updates(device);
    mtpdevice_term(device);
    return 0;
}

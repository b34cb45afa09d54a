// Fuzzes camera, photo and options messages from other nodes: bytes taken as
// a message, validated, then read into fresh camera, photo and options records.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zw/camera/camera.h"
#include "zw/camera/cameracontext.h"
#include "zw/camera/photo.h"
#include "zw/core/context.h"
#include "zw/core/msg.h"

using namespace zw;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    context_init();
    msg_validate(nullptr);
    camerakey_register();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The bytes end exactly at the end of their block, at any alignment.
    const size_t shift = size % 8;
    // The shift follows the size, so 13 bytes start 5 past the address malloc returns. An empty
    // input still asks for one byte, since malloc(0) may return null.
    u8* block = static_cast<u8*>(std::malloc(size + shift + 1));
    u8* bytes = block + shift;
    // An empty input may come with a null pointer, which memcpy must not get even for zero bytes.
    if (size) std::memcpy(bytes, data, size);

    const msg_t* msg = msg_from_bytes(bytes, size);
    if (msg && msg_validate(msg)) {
        const msgdata_t* body = msg_data(msg);
        camera_t camera;
        camera_init(camera);
        camerametadatarecord_open(camera.metadata, zw_STR("fuzz|camera|1"));
        u32 flags = 0, values = 0, ranges = 0;
        const bool changed = camera_read_msg(camera, body, flags, values, ranges);
        // The result and the mask must agree: true with flags 0 aborts, and so does false with
        // flags 4.
        if (changed != (flags != 0)) std::abort();
        // Both masks may use only bits 0 to CAMERA_NUM_PROPERTIES - 1; the shift leaves any higher
        // bit standing.
        if ((values | ranges) >> CAMERA_NUM_PROPERTIES) std::abort();
        camera_term(camera);

        photo_t photo;
        photo_init(photo);
        photo_read_msg(photo, body, true);
        if (photo.location > PHOTOLOCATION_Unknown || photo.backup_status != PHOTOBACKUPSTATUS_Unknown) std::abort();
        photo_term(photo);

        cameraoptions_t options;
        cameraoptions_init(options);
        bool options_changed = false;
        cameraoptions_read_msg(options, body, false, options_changed);
        // Read with false, a message must leave both texts empty. The same record then goes
        // through the read with true.
        if (string_not_empty(options.download_path) || string_not_empty(options.application_name)) std::abort();
        // The timeout's bounds, both inclusive, are checked only when the read returns true.
        if (cameraoptions_read_msg(options, body, true, options_changed) &&
            (options.node_timeout < CAMERAOPTIONS_NODE_TIMEOUT_MIN ||
             options.node_timeout > CAMERAOPTIONS_NODE_TIMEOUT_MAX))
            std::abort();
        cameraoptions_term(options);
    }
    std::free(block);
    return 0;
}

// Finding the picture inside vendor live-view data: the protocols that are
// not told where it starts probe positions with the codec and remember the
// one that decodes.
#include <algorithm>

#include "zw/core/log.h"
#include "zw/image/imagecodec.h"
#include "zw/mtp/mtpdevice.h"

namespace zw {

namespace {

// The most room beyond the frame a handed-over block may carry: a transfer
// buffer grown by a large read stays with the thread rather than with a
// camera's live view.
constexpr u64 HANDOVER_SLACK = u64(4) << 20;

}  // namespace

bool mtpdevice_take_liveview_image(mtpdevice_t& device, mtpbuffer_t& data, u64 offset, u64 size) {
    buffer_t& image = device.camera.liveview.image;
    const u64 n = mtpbuffer_num_bytes(data);
    if (offset > n || size > n - offset) return false;
    if (size != 0 && data.ptr == nullptr && buffer_max_bytes(data.buffer) - size <= HANDOVER_SLACK &&
        buffer_swap_range(image, data.buffer, MTPBUFFER_HEADER_SIZE + offset, size)) {
        data.offset = 0;
        return true;
    }
    return buffer_set(image, mtpbuffer_ptr(data) + offset, size);
}

buffer_t mtpdevice_liveview_view(const mtpbuffer_t& data, u64 offset) {
    buffer_t view;
    buffer_init_reference(view, mtpbuffer_ptr(data) + offset, mtpbuffer_num_bytes(data) - offset);
    return view;
}

bool mtpdevice_liveview_shows_image(const mtpbuffer_t& data, u64 offset) {
    if (offset >= mtpbuffer_num_bytes(data)) return false;
    buffer_t view = mtpdevice_liveview_view(data, offset);
    const bool ok = imagecodec_detect(view) != CODECTYPE_Unknown;
    buffer_term(view);
    return ok;
}

bool mtpdevice_search_liveview_offset(mtpdevice_t& device, const mtpbuffer_t& data, u64 limit, const char* vendor,
                                      u64& offset) {
    limit = std::min(mtpbuffer_num_bytes(data), limit);
    image_t image;
    image_init(image);
    bool found = false;
    for (u64 pos = 0; pos < limit && !found; ++pos) {
        buffer_t view = mtpdevice_liveview_view(data, pos);
        const u32 type = imagecodec_detect(view);
        if (type != CODECTYPE_Unknown) {
            if (image_decode(image, view)) {
                offset = pos;
                found = true;
                log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] %s live view offset found at: %zu - %s",
                          mtpdevice_name(device), vendor, size_t(pos), string_cstr(codectype_to_str(image.codec_type)));
            } else {
                log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] skipping %s live view offset at: %zu - %s",
                          mtpdevice_name(device), vendor, size_t(pos), string_cstr(codectype_to_str(type)));
            }
        }
        buffer_term(view);
    }
    image_term(image);
    return found;
}

}  // namespace zw

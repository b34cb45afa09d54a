// Fujifilm live view: an open capture (InitiateOpenCapture) whose frames
// wait in the camera's memory as objects, each read and then deleted.
#include "zw/core/buffer.h"
#include "zw/mtp/fujifilm.h"
#include "zw/mtp/mtpcontext.h"
#include "fujifilm_internal.h"

namespace zw {

namespace {

constexpr u16 LIVEVIEW_SETTING = 1;

// The frame of object `handle` into the camera's live-view image, when its
// ObjectInfo parses and it has bytes.
void read_frame(mtpdevice_t& device, u32 handle) {
    mtpobjectinfo_t info;
    mtpobjectinfo_init(info);
    const bool has_info = mtpdevice_read_objectinfo(device, info, handle, true);
    mtpobjectinfo_term(info);
    if (!has_info) return;
    mtpcontext_t ctx;
    mtpcontext_init(ctx);
    mtpbuffer_t& buf = mtpcontext_buffer(ctx);
    if (mtpdevice_execute_read(device, buf, MTPOPERATION_GetObject, mtpparams_make(handle)) &&
        mtpbuffer_num_bytes(buf) != 0 && mtpdevice_take_liveview_image(device, buf, 0, mtpbuffer_num_bytes(buf)))
        mtpdevice_add_liveview_frame(device);
    mtpcontext_term(ctx);
}

}  // namespace

bool fujifilm_enable_liveview(mtpdevice_t& device, bool on) {
    const bool current = device.camera.liveview.is_enabled;
    if (on == current) return true;
    bool state = current;
    if (on) {
        fujifilm_set_priority(device, FUJIFILM_PRIORITY_BUSY);
        fujifilm_write_u16(device, MTPPROPERTY_Fujifilm_LiveViewImageQuality, LIVEVIEW_SETTING);
        fujifilm_write_u16(device, MTPPROPERTY_Fujifilm_LiveViewImageSize, LIVEVIEW_SETTING);
        state = mtpdevice_execute(device, MTPOPERATION_InitiateOpenCapture, mtpparams_make());
    } else if (mtpdevice_execute(device, MTPOPERATION_TerminateOpenCapture, mtpparams_make())) {
        fujifilm_set_priority(device, FUJIFILM_PRIORITY_IDLE);
        state = false;
    }
    mtpdevice_set_liveview_enabled(device, state);
    return state == on;
}

void fujifilm_poll_liveview(mtpdevice_t& device) { (void)device; }

bool fujifilm_read_liveview(mtpdevice_t& device) {
    u32 handle = 0;
    if (fujifilm_has_objects(device) && fujifilm_first_handle(device, handle)) {
        read_frame(device, handle);
        // A frame is released whatever its reads gave.
        mtpdevice_execute(device, MTPOPERATION_DeleteObject, mtpparams_make(handle));
    }
    auto& lv = device.camera.liveview;
    const rect_t whole{0.f, 0.f, f32(lv.sensor_width), f32(lv.sensor_height)};
    mtpdevice_set_liveview_sensor(device, lv.sensor_width, lv.sensor_height, whole, whole);
    return true;
}

}  // namespace zw

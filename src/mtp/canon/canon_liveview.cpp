// Canon live view: switched by EVFOutputDevice and read frame by frame with
// GetViewFinderData, whose answer is a record stream of the JPEG frame and the
// zoom, zoom rectangle, autofocus and sensor facts it belongs to; zoom and its
// position, focus steps by driving the lens, depth-of-field preview, and
// movie recording through EVFRecordStatus.
#include "canon_internal.h"
#include "zw/core/debug.h"
#include "zw/mtp/canon.h"
#include "zw/mtp/mtpcontext.h"

namespace zw {

namespace {

// Record types of the frame data.
constexpr s32 RECORD_IMAGE = 1;
constexpr s32 RECORD_ZOOM = 4;
constexpr s32 RECORD_ZOOM_POSITION = 5;
constexpr s32 RECORD_AUTOFOCUS = 8;
constexpr s32 RECORD_ZOOM_RECT = 13;
constexpr s32 RECORD_SENSOR = 14;
constexpr u64 RECORD_HEADER = 8;

// The largest frame answer asked for.
constexpr u32 VIEWFINDER_MAX_BYTES = 0x100000;
// EVFRecordStatus values.
constexpr u32 RECORD_STATUS_STOPPED = 3;
constexpr u32 RECORD_STATUS_RECORDING = 4;
constexpr u32 EVFMODE_MOVIE = 2;
constexpr u32 ZOOM_IN = 5;
constexpr u32 ZOOM_OUT = 1;

bool write_u32(mtpdevice_t& device, u32 code, u32 v) {
    mtpvalue_t value;
    mtpvalue_init(value);
    mtpvalue_set_type(value, MTPDATATYPE_UINT32);
    value.integer = v;
    const bool ok = mtpdevice_write_property(device, code, value);
    mtpvalue_term(value);
    return ok;
}

// The live-view rule: mirrorless models show the viewfinder on the computer
// from output device 2 on, the others whenever it is not 0.
bool output_is_on(const mtpdevice_t& device, u32 output) { return device.canon.mirrorless ? output >= 2 : output != 0; }

// Reads the camera's live-view state again and records it; true when on.
bool refresh_liveview_state(mtpdevice_t& device) {
    const mtpdevicepropdesc_t* d = mtpdevice_get_propdesc(device, MTPPROPERTY_Canon_EVFOutputDevice, true);
    if (!d || !output_is_on(device, canon_current(*d))) {
        mtpdevice_set_liveview_state(device, false, false, false);
        return false;
    }
    const mtpdevicepropdesc_t* p = mtpdevice_get_propdesc(device, MTPPROPERTY_Canon_DepthOfFieldPreview, true);
    const bool dof = p && canon_current(*p) != 0;
    mtpdevice_set_liveview_state(device, true, device.camera.liveview.is_zoom_enabled, dof);
    return true;
}

// Forgets the forced card once a recording has ended, so that the capture
// destination is read again.
void release_card(mtpdevice_t& device) {
    if (!device.canon.video_to_card) return;
    device.canon.video_to_card = 0;
    mtpdevice_invalidate_propdesc(device, device.properties[CAMERAPROPERTYTYPE_Storage].code);
}

rect_t top_left_rect(s32 x, s32 y, f32 width, f32 height) {
    rect_t r;
    rect_init(r);
    rect_set_aligned(r, ALIGNMENT_Top | ALIGNMENT_Left, f32(x), f32(y), width, height);
    return r;
}

// What the records of one frame answer said.
struct frame_facts_t {
    u64 image_offset;
    u64 image_size;
    bool has_image;
    bool has_zoom;
    u32 zoom_ratio;
    bool has_position;
    s32 position_x, position_y;
    bool has_autofocus;
    u32 autofocus;
    bool has_rect;
    s32 rect_x, rect_y, rect_width, rect_height;
    bool has_sensor;
    u32 sensor_width, sensor_height;
};

// Notes the facts of one record; `end` is where the record ends, so a
// field past it is not read and the record is ignored.
void read_record(const mtpbuffer_t& b, s32 type, u64 start, u64 end, frame_facts_t& f) {
    u64 c = start + RECORD_HEADER;
    const u64 payload = end - c;
    switch (type) {
    case RECORD_IMAGE:
        f.has_image = true;
        f.image_offset = c;
        f.image_size = payload;
        break;
    case RECORD_ZOOM:
        if (payload >= 4) f.has_zoom = mtpbuffer_read_uint32(b, c, f.zoom_ratio);
        break;
    case RECORD_ZOOM_POSITION:
        if (payload >= 8)
            f.has_position = mtpbuffer_read_int32(b, c, f.position_x) && mtpbuffer_read_int32(b, c, f.position_y);
        break;
    case RECORD_AUTOFOCUS:
        c += 4;
        if (payload >= 8) f.has_autofocus = mtpbuffer_read_uint32(b, c, f.autofocus);
        break;
    case RECORD_ZOOM_RECT:
        if (payload >= 16)
            f.has_rect = mtpbuffer_read_int32(b, c, f.rect_x) && mtpbuffer_read_int32(b, c, f.rect_y) &&
                         mtpbuffer_read_int32(b, c, f.rect_width) && mtpbuffer_read_int32(b, c, f.rect_height);
        break;
    case RECORD_SENSOR:
        if (payload >= 8)
            f.has_sensor = mtpbuffer_read_uint32(b, c, f.sensor_width) && mtpbuffer_read_uint32(b, c, f.sensor_height);
        break;
    default: break;
    }
}

}  // namespace

bool canon_enable_liveview(mtpdevice_t& device, bool on) {
    const mtpdevicepropdesc_t* d = mtpdevice_get_propdesc(device, MTPPROPERTY_Canon_EVFOutputDevice, true);
    if (!d) return false;
    bool state = output_is_on(device, canon_current(*d));
    if (state != on) {
        if (on) {
            if (mtpdevice_get_propdesc(device, MTPPROPERTY_Canon_LvAfSystem, true))
                write_u32(device, MTPPROPERTY_Canon_LvAfSystem, 1);
        } else if (device.camera.autofocus.is_pending) {
            canon_end_autofocus(device, false);
        }
        const u32 output = on ? 2 : (device.canon.mirrorless ? 1 : 0);
        if (write_u32(device, MTPPROPERTY_Canon_EVFOutputDevice, output)) state = on;
    }
    mtpdevice_set_liveview_enabled(device, state);
    return state == on;
}

void canon_poll_liveview(mtpdevice_t& device) { refresh_liveview_state(device); }

bool canon_read_liveview(mtpdevice_t& device) {
    if (!refresh_liveview_state(device)) return false;
    mtpcontext_t ctx;
    mtpcontext_init(ctx);
    mtpbuffer_t& data = mtpcontext_buffer(ctx);
    const mtpparams_t params = mtpparams_make(VIEWFINDER_MAX_BYTES);
    const bool ok = mtpdevice_execute_read(device, data, MTPOPERATION_Canon_GetViewFinderData, params);
    if (ok) {
        u64 cursor = 0;
        canon_parse_liveview(device, data, cursor);
    }
    mtpcontext_term(ctx);
    return ok;
}

void canon_parse_liveview(mtpdevice_t& device, mtpbuffer_t& data, u64& cursor) {
    mtpcanon_t& canon = device.canon;
    auto& lv = device.camera.liveview;
    frame_facts_t f{};
    const u64 total = mtpbuffer_num_bytes(data);
    // A record counts while its size and type read, it holds at least its
    // header and it lies inside the data; a size of 0 thus ends the parse.
    for (;;) {
        const u64 start = cursor;
        u64 c = start;
        u32 size = 0;
        s32 type = 0;
        if (!mtpbuffer_read_uint32(data, c, size) || !mtpbuffer_read_int32(data, c, type)) break;
        if (size < RECORD_HEADER || size > total - start) break;
        read_record(data, type, start, start + size, f);
        cursor = start + size;
    }
    // The frame goes to the camera before any command below reuses the
    // thread's buffers; the transfer's block is handed over, not copied.
    const bool has_frame = f.has_image && mtpdevice_take_liveview_image(device, data, f.image_offset, f.image_size);

    if (f.has_zoom) mtpdevice_set_liveview_state(device, lv.is_enabled, f.zoom_ratio >= 2, lv.is_dof_enabled);
    if (f.has_autofocus && (f.autofocus & 1) && device.camera.autofocus.is_pending) canon_end_autofocus(device, true);

    const u32 width = f.has_sensor ? f.sensor_width : canon.sensor_width;
    const u32 height = f.has_sensor ? f.sensor_height : canon.sensor_height;
    rect_t zoom_rect;
    if (f.has_rect) {
        zoom_rect = top_left_rect(f.rect_x, f.rect_y, f32(f.rect_width), f32(f.rect_height));
        canon.zoom_x = f.rect_x;
        canon.zoom_y = f.rect_y;
    } else {
        canon.zoom_x = f.has_position ? f.position_x : 0;
        canon.zoom_y = f.has_position ? f.position_y : 0;
        zoom_rect = top_left_rect(canon.zoom_x, canon.zoom_y, f32(width / 5), f32(height / 5));
    }
    const rect_t visible = lv.is_zoom_enabled ? zoom_rect : top_left_rect(0, 0, f32(width), f32(height));
    mtpdevice_set_liveview_sensor(device, width, height, visible, zoom_rect);
    if (has_frame) mtpdevice_add_liveview_frame(device);
}

bool canon_enable_liveview_zoom(mtpdevice_t& device, bool on) {
    if (!device.camera.liveview.is_enabled || device.canon.camera_status != 0) return false;
    return mtpdevice_execute(device, MTPOPERATION_Canon_Zoom, mtpparams_make(on ? ZOOM_IN : ZOOM_OUT));
}

bool canon_set_liveview_position(mtpdevice_t& device, s32 x, s32 y) {
    if (!device.camera.liveview.is_enabled) return false;
    // Relative to the zoom rectangle's origin; the sum of two 32-bit values
    // always fits the parameter once raised to 0.
    const s64 px = s64(device.canon.zoom_x) + x;
    const s64 py = s64(device.canon.zoom_y) + y;
    return mtpdevice_execute(device, MTPOPERATION_Canon_ZoomPosition,
                             mtpparams_make(u32(px < 0 ? 0 : px), u32(py < 0 ? 0 : py)));
}

bool canon_step_liveview_focus(mtpdevice_t& device, u32 step) {
    if (!device.camera.liveview.is_enabled) return false;
    static constexpr u32 drive[] = {0x0001, 0x0002, 0x0003, 0x8001, 0x8002, 0x8003};  // Near1..Near3, Far1..Far3
    if (step >= sizeof(drive) / sizeof(drive[0])) {
        zw_ASSERT(false);
        return false;
    }
    return mtpdevice_execute(device, MTPOPERATION_Canon_DriveLens, mtpparams_make(drive[step]));
}

bool canon_enable_liveview_dof(mtpdevice_t& device, bool on) {
    const mtpdevicepropdesc_t* d = mtpdevice_get_propdesc(device, MTPPROPERTY_Canon_DepthOfFieldPreview, true);
    if (!d) return false;
    bool state = canon_current(*d) != 0;
    if (state != on && write_u32(device, MTPPROPERTY_Canon_DepthOfFieldPreview, on ? 1 : 0)) state = on;
    const auto& lv = device.camera.liveview;
    mtpdevice_set_liveview_state(device, lv.is_enabled, lv.is_zoom_enabled, state);
    return state == on;
}

bool canon_enable_video(mtpdevice_t& device, bool on) {
    if (!mtpdevice_get_propdesc(device, MTPPROPERTY_Canon_EVFRecordStatus, true)) return false;
    u32 status = 0;
    if (on) {
        // Movies are recorded to the card.
        device.canon.video_to_card = 1;
        canon_write_storage(device, device.properties[CAMERAPROPERTYTYPE_Storage], CAMERASTORAGE_Card);
        status = RECORD_STATUS_RECORDING;
        if (!device.camera.liveview.is_enabled) canon_enable_liveview(device, true);
    }
    bool recording = device.camera.video.is_enabled;
    if (write_u32(device, MTPPROPERTY_Canon_EVFRecordStatus, status)) recording = on;
    if (!recording) release_card(device);
    mtpdevice_finish_video(device, recording, recording == on);
    return true;
}

void canon_poll_video(mtpdevice_t& device) {
    const mtpdevicepropdesc_t* d = mtpdevice_get_propdesc(device, MTPPROPERTY_Canon_EVFRecordStatus, true);
    const u32 status = d ? canon_current(*d) : 0;
    bool supported = status == RECORD_STATUS_RECORDING || status == RECORD_STATUS_STOPPED;
    bool recording = status == RECORD_STATUS_RECORDING;
    if (const mtpdevicepropdesc_t* m = mtpdevice_get_propdesc(device, MTPPROPERTY_Canon_EVFMode, true))
        if (canon_current(*m) == EVFMODE_MOVIE) supported = true;
    if (!d) {
        supported = false;
        recording = false;
    }
    if (!recording) release_card(device);
    mtpdevice_set_video_state(device, supported, recording);
}

}  // namespace zw

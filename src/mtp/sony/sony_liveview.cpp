// Sony Alpha live view: frames from the live-view object with the image found
// by probing offsets, the zoom window in one 64-bit property, focus steps.
#include <algorithm>

#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/image/geometry.h"
#include "zw/image/imagecodec.h"
#include "zw/mtp/mtpcontext.h"
#include "zw/mtp/sony.h"

namespace zw {

namespace {

// Positions the offset search tries at most.
constexpr u64 MAX_OFFSET_SEARCH = 5000;
// The window's centre lies on a grid of this size, whatever the sensor.
constexpr s64 GRID_WIDTH = 640;
constexpr s64 GRID_HEIGHT = 480;
// The magnification chosen when the camera offers it (5.9x).
constexpr u64 PREFERRED_MAGNIFICATION = 59;

// The fields of a LiveviewZoom value.
u64 magnification(u64 v) { return v >> 32; }
u64 window_x(u64 v) { return (v >> 16) & 0xFFFF; }
u64 window_y(u64 v) { return v & 0xFFFF; }

// The current value as the camera's bits; 0 when it is no integer.
u64 current_bits(const mtpdevicepropdesc_t& desc) {
    const mtpvalue_t& v = desc.current_value;
    if (v.type < MTPDATATYPE_INT8 || v.type > MTPDATATYPE_UINT64) return 0;
    const u32 width = mtpdatatype_width(v.type);
    return width >= 8 ? v.integer : v.integer & ((u64(1) << (8 * width)) - 1);
}

// The descriptor of LiveviewZoom read again, or null.
mtpdevicepropdesc_t* zoom_descriptor(mtpdevice_t& device) {
    return mtpdevice_get_propdesc(device, MTPPROPERTY_SonyAlpha_LiveviewZoom, true);
}

bool write_zoom(mtpdevice_t& device, u64 bits) {
    mtpvalue_t value;
    mtpvalue_init(value);
    mtpvalue_set_type(value, MTPDATATYPE_UINT64);
    value.integer = bits;
    const bool ok = mtpdevice_write_property(device, MTPPROPERTY_SonyAlpha_LiveviewZoom, value);
    mtpvalue_term(value);
    if (ok) device.sony.liveview_zoom = bits;
    return ok;
}

// The magnification to zoom in with, from the values the camera offers: 5.9x
// when offered, else the third zoom step, or the second of two. Unzoomed
// values are no step: the list read also holds the current value, which is
// unzoomed when zooming in.
u64 choose_magnification(const mtpdevicepropdesc_t& desc) {
    const mtpvalue_t& values = desc.dataset.values;
    const u64 count =
        values.type >= MTPDATATYPE_AINT8 && values.type <= MTPDATATYPE_AUINT64 ? mtpvalue_array_size(values) : 0;
    u64 steps[3] = {};
    u64 num_steps = 0;
    for (u64 i = 0; i < count; ++i) {
        const u64 m = magnification(mtpvalue_array_get_uint(values, i));
        if (m == PREFERRED_MAGNIFICATION) return m;
        if (m != 0 && num_steps < 3) steps[num_steps++] = m;
    }
    if (num_steps < 2) return PREFERRED_MAGNIFICATION;
    return steps[num_steps == 2 ? 1 : 2];
}

}  // namespace

bool sony_enable_liveview(mtpdevice_t& device, bool on) {
    // The camera needs no command: frames are asked for while the flag is on.
    mtpdevice_set_liveview_enabled(device, on);
    sony_poll_liveview(device);
    return true;
}

void sony_poll_liveview(mtpdevice_t& device) {
    const bool on = device.camera.liveview.is_enabled;
    const f32 w = f32(device.sony.sensor_width);
    const f32 h = f32(device.sony.sensor_height);
    rect_t sensor_region;
    rect_init(sensor_region);
    rect_set_aligned(sensor_region, ALIGNMENT_Top | ALIGNMENT_Left, 0, 0, w, h);
    rect_t af_region = sensor_region;
    bool zoomed = false;
    if (on && mtpdevice_has_prop(device, MTPPROPERTY_SonyAlpha_LiveviewZoom)) {
        if (const mtpdevicepropdesc_t* d = zoom_descriptor(device)) {
            const u64 v = current_bits(*d);
            if (magnification(v) != 0) {
                const f32 g = f32(magnification(v)) / 10.0f;
                const f32 x = f32(window_x(v)) * (w / f32(GRID_WIDTH));
                const f32 y = f32(window_y(v)) * (h / f32(GRID_HEIGHT));
                rect_set_aligned(af_region, ALIGNMENT_Center, x, y, w / g, h / g);
                sensor_region = af_region;
                zoomed = true;
            }
        }
    }
    mtpdevice_set_liveview_state(device, on, zoomed, false);
    mtpdevice_set_liveview_sensor(device, device.sony.sensor_width, device.sony.sensor_height, sensor_region,
                                  af_region);
}

bool sony_read_liveview(mtpdevice_t& device) {
    if (!device.camera.liveview.is_enabled) return false;
    mtpcontext_t ctx;
    mtpcontext_init(ctx);
    mtpbuffer_t& data = mtpcontext_buffer(ctx);
    if (!mtpdevice_execute_read(device, data, MTPOPERATION_GetObject, mtpparams_make(SONY_LIVEVIEW_HANDLE)) ||
        mtpbuffer_num_bytes(data) == 0) {
        mtpcontext_term(ctx);
        return false;
    }
    u64& offset = device.sony.liveview_offset;
    if (offset >= mtpbuffer_num_bytes(data)) offset = 0;
    bool has_frame = mtpdevice_liveview_shows_image(data, offset);
    if (!has_frame) {
        offset = 0;
        has_frame = mtpdevice_search_liveview_offset(device, data, MAX_OFFSET_SEARCH, "Sony", offset);
    }
    // The frame goes to the camera before the poll, whose property read may
    // reuse the thread's transfer buffer.
    if (has_frame) has_frame = mtpdevice_take_liveview_image(device, data, offset, mtpbuffer_num_bytes(data) - offset);
    mtpcontext_term(ctx);
    sony_poll_liveview(device);
    if (has_frame) mtpdevice_add_liveview_frame(device);
    return has_frame;
}

bool sony_enable_liveview_zoom(mtpdevice_t& device, bool on) {
    const auto& lv = device.camera.liveview;
    if (!lv.is_enabled) return false;
    bool zoomed = false;
    if (const mtpdevicepropdesc_t* d = zoom_descriptor(device)) {
        const u64 v = current_bits(*d);
        zoomed = magnification(v) != 0;
        if (zoomed != on) {
            const u64 m = on ? choose_magnification(*d) : 0;
            // The window keeps its place.
            if (write_zoom(device, (m << 32) | (v & 0xFFFFFFFF))) zoomed = on;
        }
    }
    mtpdevice_set_liveview_state(device, lv.is_enabled, zoomed, lv.is_dof_enabled);
    return zoomed == on;
}

bool sony_set_liveview_position(mtpdevice_t& device, s32 dx, s32 dy) {
    if (!device.camera.liveview.is_enabled) return false;
    // Without the model's sensor size a distance cannot be scaled to the grid.
    const u32 width = device.sony.sensor_width, height = device.sony.sensor_height;
    if (width == 0 || height == 0) return false;
    const mtpdevicepropdesc_t* d = zoom_descriptor(device);
    if (!d) return false;
    const u64 v = current_bits(*d);
    if (magnification(v) == 0) return false;
    const s64 cx = s64(f32(dx) / (f32(width) / f32(GRID_WIDTH)));
    const s64 cy = s64(f32(dy) / (f32(height) / f32(GRID_HEIGHT)));
    // The centre stays on the grid, so that no field carries into the next.
    const u64 x = u64(std::clamp<s64>(s64(window_x(v)) + cx, 0, GRID_WIDTH));
    const u64 y = u64(std::clamp<s64>(s64(window_y(v)) + cy, 0, GRID_HEIGHT));
    return write_zoom(device, (magnification(v) << 32) | (x << 16) | y);
}

bool sony_step_liveview_focus(mtpdevice_t& device, u32 step) {
    // Near1..Near3, Far1..Far3; the negative steps travel as their u16 form.
    static constexpr s16 steps[] = {-2, -4, -6, 2, 4, 6};
    if (step >= sizeof(steps) / sizeof(steps[0])) {
        zw_ASSERT(false);
        return false;
    }
    return sony_send_command(device, SONY_COMMAND_FOCUS_STEP, u16(steps[step]));
}

}  // namespace zw

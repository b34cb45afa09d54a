// Nikon live view (frames with big-endian header words and a JPEG at a model
// offset that is checked and searched for), zoom, exposure preview, the
// autofocus point, manual focus steps, movie recording and the live-view
// AF-area override.
#include <algorithm>
#include <cstring>

#include "nikon_internal.h"
#include "zw/core/log.h"
#include "zw/image/imagecodec.h"
#include "zw/mtp/mtpcontext.h"
#include "zw/mtp/nikon.h"

namespace zw {

namespace {

// Start positions the offset search tries.
constexpr u64 MAX_OFFSET_SEARCH = 512;
// The frame header is read as 21 words of two bytes, 42 bytes in all. The size check and the read
// loop in nikon_read_liveview both use this count, so liveview_header must have room for as many
// words.
constexpr u64 NUM_HEADER_WORDS = 21;
// A property value, not an index: nikon_set_lv_af_area looks it up among the values the camera
// allows before writing.
constexpr u32 AF_AREA_NORMAL = 2;

// The live-view status descriptor, read again.
mtpdevicepropdesc_t* liveview_status(mtpdevice_t& device) {
    // LiveViewStatus wins when the camera has it, and CameraLiveViewStatus is the fallback. The
    // result can be null, so callers test it before reading a value.
    if (mtpdevice_find_propdesc(device, MTPPROPERTY_Nikon_LiveViewStatus))
        return mtpdevice_get_propdesc(device, MTPPROPERTY_Nikon_LiveViewStatus, true);
    return mtpdevice_get_propdesc(device, MTPPROPERTY_Nikon_CameraLiveViewStatus, true);
}

// A size that can't be set is only logged. nikon_enable_liveview goes on to start live view with
// whatever size the camera already has.
void select_liveview_size(mtpdevice_t& device) {
    if (!mtpdevice_has_prop(device, MTPPROPERTY_Nikon_LiveViewImageSize)) return;
    mtpdevicepropdesc_t* d = mtpdevice_get_propdesc(device, MTPPROPERTY_Nikon_LiveViewImageSize, true);
    if (!d) return;
    const s32 size = device.nikon.liveview_size;
    u64 index = 0;
    // The sign is tested before the cast, because -1 would turn into 4294967295 and be looked up
    // as a real value. The lookup turns the value into the index that the property write takes.
    if (size < 0 || !nikon_find_allowed(*d, u32(size), index)) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] failed to map Nikon live view size", mtpdevice_name(device));
    } else if (mtpdevice_write_property_index(device, MTPPROPERTY_Nikon_LiveViewImageSize, index)) {
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] Nikon live view size set to: %d", mtpdevice_name(device),
                  size);
    } else {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] failed to set Nikon live view size", mtpdevice_name(device));
    }
}

// The first byte is the high one: 0x17 followed by 0x70 gives 0x1770, which is 6000.
u16 read_be16(const u8* p) { return u16((u16(p[0]) << 8) | p[1]); }

// The header gives each area as a size and a centre, so x and y are the middle of the rectangle
// and not a corner.
rect_t centred_rect(u16 width, u16 height, u16 x, u16 y) {
    rect_t r;
    rect_init(r);
    rect_set_aligned(r, ALIGNMENT_Center, f32(x), f32(y), f32(width), f32(height));
    return r;
}

// The state setter takes all three flags at once, so the other two are passed back as they stand
// to change zoom alone.
void record_zoom(mtpdevice_t& device, bool zoom) {
    const auto& lv = device.camera.liveview;
    mtpdevice_set_liveview_state(device, lv.is_enabled, zoom, lv.is_dof_enabled);
}

// Zoom by a property: `middle` picks the middle allowed value when the
// model's zoom value is not offered, else the last one.
bool enable_zoom(mtpdevice_t& device, u32 code, bool on, bool middle) {
    mtpdevicepropdesc_t* d = mtpdevice_get_propdesc(device, code, true);
    if (!d) {
        // Without a descriptor zoom counts as off, so a request to turn it off succeeds and one to
        // turn it on fails.
        record_zoom(device, false);
        return !on;
    }
    bool state = nikon_current(*d) != 0;
    if (state != on) {
        const u64 count = nikon_num_allowed(*d);
        const s32 zoom_value = device.nikon.zoom_value;
        u64 index = 0;
        if (!on) {
            // Off is the value 0. A camera that does not list 0 gets its first allowed value
            // instead.
            if (!nikon_find_allowed(*d, 0, index)) index = 0;
        } else if (zoom_value < 0 || !nikon_find_allowed(*d, u32(zoom_value), index)) {
            // With 5 allowed values the middle choice is index 2 and the last is index 4. The test
            // for an empty list keeps count - 1 from wrapping round to a huge index.
            index = middle ? count / 2 : (count ? count - 1 : 0);
        }
        // The state follows the request only once the write succeeds, so a refused write records
        // the zoom the camera reported before.
        if (mtpdevice_write_property_index(device, code, index)) state = on;
    }
    record_zoom(device, state);
    return state == on;
}

}  // namespace

// Compares the request with the status read from the camera, not with the recorded flag, and sends
// nothing when they already agree. The result tells whether the camera ended up in the requested
// state.
bool nikon_enable_liveview(mtpdevice_t& device, bool on) {
    mtpdevicepropdesc_t* d = liveview_status(device);
    if (!d) return false;
    const bool current = nikon_current(*d) != 0;
    bool state = current;
    if (current != on) {
        bool ok = false;
        if (on) {
            // Cameras without this operation get storage index 1 before live view starts. The flag
            // remembers that the choice was forced, so that it is released once live view is off.
            if (!mtpdevice_has_op(device, MTPOPERATION_Nikon_InitiateCaptureRecInMedia)) {
                device.nikon.storage_forced = 1;
                nikon_write_storage_index(device, 1);
            }
            select_liveview_size(device);
            ok = mtpdevice_execute(device, MTPOPERATION_Nikon_StartLiveView, mtpparams_make());
        } else {
            // The camera's own AF area goes back before live view ends. If ending then fails, the
            // next nikon_poll_liveview applies the override again.
            nikon_set_lv_af_area(device, false);
            ok = mtpdevice_execute(device, MTPOPERATION_Nikon_EndLiveView, mtpparams_make());
        }
        state = ok ? on : current;
    }
    // This also covers a failed start: storage was forced above, the state is still off, and the
    // forced choice must not outlive the attempt.
    if (!state && device.nikon.storage_forced) nikon_release_storage(device);
    mtpdevice_set_liveview_enabled(device, state);
    return state == on;
}

// Brings the recorded flags in line with the camera, which may have changed them by itself. When
// the device state check fails, the flags stay as they were.
void nikon_poll_liveview(mtpdevice_t& device) {
    if (!nikon_check_device_state(device)) return;
    mtpdevicepropdesc_t* d = liveview_status(device);
    // A missing status counts as live view off. Zoom and preview are cleared with it, and a forced
    // storage choice is released.
    if (!d || nikon_current(*d) == 0) {
        if (device.nikon.storage_forced) nikon_release_storage(device);
        mtpdevice_set_liveview_state(device, false, false, false);
        return;
    }
    bool zoom = false;
    // The zoom area is asked first and the zoom ratio only when the camera lacks it. In either
    // case a value other than 0 means zoomed.
    if (mtpdevice_has_prop(device, MTPPROPERTY_Nikon_LiveViewZoomArea)) {
        mtpdevicepropdesc_t* z = mtpdevice_get_propdesc(device, MTPPROPERTY_Nikon_LiveViewZoomArea, true);
        zoom = z && nikon_current(*z) != 0;
    } else if (mtpdevice_has_prop(device, MTPPROPERTY_Nikon_LiveViewImageZoomRatio)) {
        mtpdevicepropdesc_t* z = mtpdevice_get_propdesc(device, MTPPROPERTY_Nikon_LiveViewImageZoomRatio, true);
        zoom = z && nikon_current(*z) != 0;
    }
    bool preview = false;
    if (mtpdevice_has_prop(device, MTPPROPERTY_Nikon_LiveViewExposurePreview)) {
        mtpdevicepropdesc_t* p = mtpdevice_get_propdesc(device, MTPPROPERTY_Nikon_LiveViewExposurePreview, true);
        preview = p && nikon_current(*p) != 0;
    }
    // Called on each poll with live view on, but it returns at once while a saved AF area is held,
    // so the override is written once and not again every time.
    nikon_set_lv_af_area(device, true);
    mtpdevice_set_liveview_state(device, true, zoom, preview);
}

// Fetches one frame, finds the JPEG, decodes the header and hands the image on. Once the context
// is set up, each way out must end it, the failing ones included.
bool nikon_read_liveview(mtpdevice_t& device) {
    if (!device.camera.liveview.is_enabled || !nikon_check_device_state(device)) return false;
    mtpnikon_t& n = device.nikon;
    mtpcontext_t ctx;
    mtpcontext_init(ctx);
    mtpbuffer_t& data = mtpcontext_buffer(ctx);
    if (!mtpdevice_execute_read(device, data, MTPOPERATION_Nikon_GetLiveViewImage, mtpparams_make())) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] failed to get Nikon live view image",
                  mtpdevice_name(device));
        mtpcontext_term(ctx);
        return false;
    }
    const u64 size = mtpbuffer_num_bytes(data);
    // The known offset is tested against every frame. When it no longer points at an image it is
    // reset to -1, and the search below runs on this same frame, so the frame is not lost.
    if (n.liveview_offset >= 0 && !mtpdevice_liveview_shows_image(data, u64(n.liveview_offset))) {
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] live view offset is invalid", mtpdevice_name(device));
        n.liveview_offset = -1;
    }
    u64 found = 0;
    if (n.liveview_offset < 0) {
        if (mtpdevice_search_liveview_offset(device, data, MAX_OFFSET_SEARCH, "Nikon", found))
            n.liveview_offset = s32(found);
    }
    if (n.liveview_offset < 0) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] failed to get Nikon live view offset",
                  mtpdevice_name(device));
        mtpcontext_term(ctx);
        return false;
    }
    const u64 offset = u64(n.liveview_offset);
    const u64 prefix = n.header_prefix > 0 ? u64(n.header_prefix) : 0;
    // Both parts must fit: with a prefix of 8 the header needs 8 + 42 = 50 bytes. The first test
    // also keeps size - offset above zero for the image length below.
    if (size <= offset || size < prefix + 2 * NUM_HEADER_WORDS) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] Nikon live view size mismatch", mtpdevice_name(device));
        mtpcontext_term(ctx);
        return false;
    }
    const u8* p = mtpbuffer_ptr(data);
    u16* h = n.liveview_header;
    for (u64 i = 0; i < NUM_HEADER_WORDS; ++i) {
        const u8* w = p + prefix + 2 * i;
        // Words 0 to 11 become numbers in host order. The later ones keep their bytes in the order
        // sent, and no function here reads them as numbers.
        if (i < 12)
            h[i] = read_be16(w);
        else
            std::memcpy(&h[i], w, 2);
    }
    // Words 2 and 3 are the frame's width and height. Words 4 to 7 are the visible area and 8 to
    // 11 the AF area, each as width, height, centre x and centre y. nikon_set_liveview_position
    // relies on the same layout.
    const rect_t visible = centred_rect(h[4], h[5], h[6], h[7]);
    const rect_t af = centred_rect(h[8], h[9], h[10], h[11]);
    mtpdevice_set_liveview_sensor(device, h[2], h[3], visible, af);
    const bool ok = mtpdevice_take_liveview_image(device, data, offset, size - offset);
    // The image is taken from the context's buffer, so the context may end only after that call.
    mtpcontext_term(ctx);
    if (!ok) return false;
    mtpdevice_add_liveview_frame(device);
    return true;
}

bool nikon_enable_liveview_zoomarea(mtpdevice_t& device, bool on) {
    return enable_zoom(device, MTPPROPERTY_Nikon_LiveViewZoomArea, on, true);
}

bool nikon_enable_liveview_zoom(mtpdevice_t& device, bool on) {
    return enable_zoom(device, MTPPROPERTY_Nikon_LiveViewImageZoomRatio, on, false);
}

// x and y are distances to move, not a target. They are added to a centre from the latest frame
// header, so the result depends on nikon_read_liveview having run.
bool nikon_set_liveview_position(mtpdevice_t& device, s32 x, s32 y) {
    const mtpnikon_t& n = device.nikon;
    if (n.header_prefix < 0) return false;
    const u16* h = n.liveview_header;
    const bool zoomed = device.camera.liveview.is_zoom_enabled;
    // While zoomed the move starts from the centre of the visible area, otherwise from the centre
    // of the AF area. Signed 64-bit sums can drop below zero before the clamp: 100 with a move of
    // -300 gives -200, which becomes 0.
    const s64 cx = zoomed ? h[6] : h[10];
    const s64 cy = zoomed ? h[7] : h[11];
    // A move past the frame's edge stops at the edge.
    const u32 px = u32(std::clamp<s64>(cx + x, 0, h[2]));
    const u32 py = u32(std::clamp<s64>(cy + y, 0, h[3]));
    return mtpdevice_execute(device, MTPOPERATION_Nikon_ChangeAfArea, mtpparams_make(px, py));
}

bool nikon_step_liveview_focus(mtpdevice_t& device, u32 step) {
    struct drive_t {
        u32 direction, amount;
    };
    // The index picks direction and amount together: 0 to 2 go one way with growing amounts, 3 to
    // 5 the other way. Step 4 sends direction 2 with amount 80, and step 6 or above fails without
    // a transaction.
    static constexpr drive_t steps[] = {{1, 20}, {1, 80}, {1, 800}, {2, 20}, {2, 80}, {2, 800}};
    if (step >= sizeof(steps) / sizeof(steps[0])) return false;
    return mtpdevice_execute(device, MTPOPERATION_Nikon_MfDrive,
                             mtpparams_make(steps[step].direction, steps[step].amount));
}

bool nikon_enable_liveview_dof(mtpdevice_t& device, bool on) {
    mtpdevicepropdesc_t* d = mtpdevice_get_propdesc(device, MTPPROPERTY_Nikon_LiveViewExposurePreview, true);
    if (!d) return false;
    // Nothing is written when the camera already agrees with the request.
    if ((nikon_current(*d) != 0) == on) return true;
    u64 index = 0;
    if (!nikon_find_allowed(*d, on ? 1 : 0, index)) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] failed to map Nikon live view exposure preview",
                  mtpdevice_name(device));
        return false;
    }
    if (!mtpdevice_write_property_index(device, MTPPROPERTY_Nikon_LiveViewExposurePreview, index)) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] failed to set Nikon live view exposure preview",
                  mtpdevice_name(device));
        return false;
    }
    // Recorded only after the camera took the write, with the live-view and zoom flags passed
    // through unchanged.
    const auto& lv = device.camera.liveview;
    mtpdevice_set_liveview_state(device, lv.is_enabled, lv.is_zoom_enabled, on);
    return true;
}

// saved_af_area holds the camera's own setting while the override is on, and -1 means no override.
// With the camera at 1, turning on saves 1 and writes 2; turning off writes 1 and sets -1 again.
void nikon_set_lv_af_area(mtpdevice_t& device, bool on) {
    mtpnikon_t& n = device.nikon;
    // A second call to turn on must stop here, or it would save the override's value over the
    // camera's own.
    if (on && n.saved_af_area != -1) return;
    if (!on && n.saved_af_area == -1) return;
    if (!mtpdevice_has_prop(device, MTPPROPERTY_Nikon_AfAtLiveView)) return;
    mtpdevicepropdesc_t* d = mtpdevice_get_propdesc(device, MTPPROPERTY_Nikon_AfAtLiveView, true);
    if (!d) return;
    u32 target = AF_AREA_NORMAL;
    if (on) {
        n.saved_af_area = s32(nikon_current(*d));
    } else {
        target = u32(n.saved_af_area);
        // Cleared before the write, so a restore that fails is logged and not tried again.
        n.saved_af_area = -1;
    }
    u64 index = 0;
    if (!nikon_find_allowed(*d, target, index))
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] failed to map Nikon live view AF area mode",
                  mtpdevice_name(device));
    else if (mtpdevice_write_property_index(device, MTPPROPERTY_Nikon_AfAtLiveView, index))
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] Nikon live view AF area mode set to: Normal Area AF",
                  mtpdevice_name(device));
    else
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] failed to set Nikon live view AF area mode",
                  mtpdevice_name(device));
}

// Returns false only when live view can't be started. A refused start or stop of the recording
// still returns true, and its outcome goes through mtpdevice_finish_video.
bool nikon_enable_video(mtpdevice_t& device, bool on) {
    camera_t& c = device.camera;
    mtpnikon_t& n = device.nikon;
    bool state = c.video.is_enabled;
    if (state != on) {
        bool ok = false;
        if (on) {
            if (!c.liveview.is_enabled) {
                // The recording starts once the camera is ready with live view on.
                if (!nikon_enable_liveview(device, true)) return false;
                // This call ends with live view on and no recording yet, without reporting a
                // finish. A later call finds live view on, passes this branch and starts the
                // movie.
                n.liveview_for_video = 1;
                return true;
            }
            n.liveview_for_video = 0;
            // Movies use storage index 0, where live view may have forced 1, so it is written
            // before the recording starts.
            n.storage_forced = 1;
            nikon_write_storage_index(device, 0);
            ok = mtpdevice_execute(device, MTPOPERATION_Nikon_StartMovieRecInCard, mtpparams_make());
        } else {
            ok = mtpdevice_execute(device, MTPOPERATION_Nikon_EndMovieRec, mtpparams_make());
            if (n.liveview_for_video) {
                n.liveview_for_video = 0;
                nikon_enable_liveview(device, false);
            }
        }
        if (ok) state = on;
    }
    // A failed start leaves the state off, so the storage forced just above is released here as
    // well.
    if (!state && n.storage_forced) nikon_release_storage(device);
    mtpdevice_finish_video(device, state, state == on);
    return true;
}

void nikon_poll_video(mtpdevice_t& device) {
    const camera_t& c = device.camera;
    // A recording counts only while live view is on, so the video flag drops as soon as live view
    // is found to have ended.
    const bool recording = c.video.is_enabled && c.liveview.is_enabled;
    if (!recording && device.nikon.storage_forced) nikon_release_storage(device);
    mtpdevice_set_video_state(device, c.video.is_supported, recording);
}

}  // namespace zw

// GPU photos: the pyramid of level textures and the histogram of one photo,
// the choice of level for a drawn rectangle, and the DecodeImage request and
// reply through which the image thread fills them.
#include "zw/gui/gpu/photo.h"

#include "zw/gui/scene/scene.h"
#include "zw/app/app_ag.h"
#include "zw/core/datetime.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/core/memory.h"
#include "zw/core/msgdata.h"
#include "zw/grid/grid.h"
#include "zw/image/imageresource.h"

namespace zw {

namespace {

u32 max_texture_size(const gpuphoto_t& obj) { return obj.gpu ? gpu_max_texture_size(*obj.gpu) : 4096; }

bool is_image(const gpuphoto_t& obj) { return !obj.gridobj || obj.gridobj->info.is_image; }

// The file name without its folder, for the log lines.
const char* short_name(const gpuphoto_t& obj) { return string_cstr(filename_name(gpuphoto_filename(obj))); }

void release_image_pin(u64 id) {
    imageresource_t r;
    imageresource_init(r);
    imageresource_unpin(r, id);
    imageresource_term(r);
}

void release_histogram_pin(u64 id) {
    histogramresource_t r;
    histogramresource_init(r);
    histogramresource_unpin(r, id);
    histogramresource_term(r);
}

// Takes the pinned histogram over into the photo's handle.
bool take_histogram(gpuphoto_t& obj, u64 id) {
    histogramresource_t r;
    histogramresource_init(r);
    const bool ok =
        histogramresource_unpin(r, id) && histogramresource_ptr(r) && histogram_is_valid(*histogramresource_ptr(r));
    if (ok) histogram_assign(obj.histogram, *histogramresource_ptr(r));
    histogramresource_term(r);
    return ok;
}

}  // namespace

gpuphoto_t* gpuphoto_alloc(gpu_t* gpu) {
    gpuphoto_t* obj = memory_alloc_t<gpuphoto_t>(memorytag("tex"));
    if (!obj) return nullptr;
    obj->gpu = gpu;
    obj->gridobj = nullptr;
    obj->loaded = obj->requested = obj->pending = obj->failed = 0;
    obj->histogram_last_use = 0;
    histogram_init(obj->histogram);
    filename_init(obj->file);
    string_init(obj->uuid);
    for (gputexture_t& level : obj->levels) gputexture_init(level, gpu);
    return obj;
}

void gpuphoto_free(gpuphoto_t* obj) {
    if (!obj) return;
    for (gputexture_t& level : obj->levels) gputexture_term(level);
    histogram_term(obj->histogram);
    filename_term(obj->file);
    string_term(obj->uuid);
    memory_release(obj);
}

gridphoto_t* gpuphoto_gridobj(const gpuphoto_t& obj) { return obj.gridobj; }

void gpuphoto_set_gridobj(gpuphoto_t& obj, gridphoto_t* gridobj) {
    zw_ASSERT(obj.gridobj == nullptr);
    zw_ASSERT(gridobj != nullptr);
    if (!gridobj) return;
    obj.gridobj = gridobj;
    filename_clear(obj.file);
    string_copy(obj.uuid, gridobj->info.key);
}

void gpuphoto_set_file(gpuphoto_t& obj, const filename_t& file) {
    zw_ASSERT(obj.gridobj == nullptr);
    filename_copy(obj.file, file);
    string_generate_uuid(obj.uuid);
}

const filename_t& gpuphoto_filename(const gpuphoto_t& obj) { return obj.gridobj ? obj.gridobj->info.file : obj.file; }

u32 gpuphoto_loadedbits(const gpuphoto_t& obj) {
    u32 bits = 0;
    for (u32 i = 0; i < GPUPHOTO_MAX_LEVELS; ++i)
        if (gputexture_is_loaded(obj.levels[i])) bits |= 1u << i;
    if (histogram_is_valid(obj.histogram)) bits |= GPUPHOTO_HISTOGRAM_BIT;
    return bits;
}

void gpuphoto_request(gpuphoto_t& obj, u32 bits) {
    zw_ASSERT(obj.loaded == gpuphoto_loadedbits(obj));
    if (!is_image(obj)) return;
    if ((bits & (obj.requested | obj.failed | obj.loaded)) != 0 || obj.pending != 0) return;
    if (obj.requested == 0) {
        if (!obj.gpu || !gputracker_queue_photo(gpu_tracker(*obj.gpu), &obj)) return;
    }
    obj.requested |= bits;
}

gputexture_t* gpuphoto_full_texture(gpuphoto_t& obj) {
    gpuphoto_request(obj, 1u);
    return &obj.levels[0];
}

namespace {

// Level 0's size: the longer side capped at the maximum texture size, the
// other scaled alike (truncated).
void cap_size(u64& w, u64& h, u32 max_size) {
    if (max_size == 0 || (w <= max_size && h <= max_size)) return;
    if (w >= h) {
        h = h * max_size / w;
        w = max_size;
    } else {
        w = w * max_size / h;
        h = max_size;
    }
}

}  // namespace

u32 gpuphoto_coarsest_level(u32 width, u32 height, u32 max_size) {
    u64 w = width, h = height;
    cap_size(w, h, max_size);
    const u64 longest = w > h ? w : h;
    u32 f = 0;
    while (f < GPUPHOTO_MAX_LEVELS - 1 && longest > (u64(66) << f) - 1) ++f;
    return f;
}

u32 gpuphoto_level_for_width(u32 width, u32 height, u32 max_size, f32 display_width, gpuorientation_t transform) {
    const u32 f = gpuphoto_coarsest_level(width, height, max_size);
    if (f == 0) return 0;
    u64 w = width, h = height;
    cap_size(w, h, max_size);
    u64 e = gpuorientation_swaps_axes(transform) ? h : w;
    u32 n = 0;
    for (;;) {
        e /= 2;
        if (display_width > f32(e)) break;
        n += 1;
        if (n == f) break;
    }
    zw_ASSERT(n < GPUPHOTO_MAX_LEVELS);
    return n;
}

u32 gpuphoto_fallback_level(u32 loaded, u32 n) {
    for (u32 i = n; i >= 1; --i)
        if (loaded & (1u << i)) return i;
    for (u32 i = n; i < GPUPHOTO_MAX_LEVELS; ++i)
        if (loaded & (1u << i)) return i;
    return 0;
}

namespace {

// Level 0's header, with the grid photo's stored size while level 0 has
// none; false when there is no size to choose a level by (an asset, or a
// grid photo that is not an image). Its use is not stamped: choosing another
// level by its size does not keep level 0 in memory.
bool level0_info(gpuphoto_t& obj, imageinfo_t& info) {
    info = obj.levels[0].header;
    if (info.width != 0 && info.height != 0) return true;
    if (!obj.gridobj || !obj.gridobj->info.is_image) return false;
    info.width = obj.gridobj->info.width;
    info.height = obj.gridobj->info.height;
    return true;
}

// Requests the level for a display width and returns the best loaded one.
gputexture_t* request_level(gpuphoto_t& obj, const imageinfo_t& info, f32 display_width, gpuorientation_t transform) {
    const u32 n = gpuphoto_level_for_width(info.width, info.height, max_texture_size(obj), display_width, transform);
    gpuphoto_request(obj, 1u << n);
    return &obj.levels[gpuphoto_fallback_level(obj.loaded, n)];
}

}  // namespace

gputexture_t* gpuphoto_texture_for_rect(gpuphoto_t& obj, const Rect2& display, gpuorientation_t transform) {
    imageinfo_t info;
    if (!level0_info(obj, info)) return gpuphoto_full_texture(obj);
    return request_level(obj, info, display.x1 - display.x0, transform);
}

gputexture_t* gpuphoto_texture_for_scene(gpuphoto_t& obj, const scenesettings_t& settings, const rect_t& pane) {
    imageinfo_t info;
    if (!level0_info(obj, info)) return gpuphoto_full_texture(obj);
    if (obj.gridobj) info.orientation = scene_photo_orientation(info, obj.gridobj, settings);
    // The width the photo gets when fitted into the pane.
    rect_t lsrect, ssrect, uvrect;
    surface_rect(lsrect, info);
    compute_image_geometry(info, lsrect, pane, ssrect, uvrect);
    const bool swaps = info.orientation < ORIENTATION_Unknown && orientation_swaps_axes(info.orientation);
    return request_level(obj, info, rect_width(ssrect), swaps ? GPUORIENTATION_Rotate90 : GPUORIENTATION_Identity);
}

histogram_t* gpuphoto_histogram(gpuphoto_t& obj) {
    gpuphoto_request(obj, GPUPHOTO_HISTOGRAM_BIT);
    obj.histogram_last_use = datetime_unix_us();
    return histogram_is_valid(obj.histogram) ? &obj.histogram : nullptr;
}

bool gpuphoto_write_request(gpuphoto_t& obj, msgbuilder_t& builder, msg_t** out) {
    zw_ASSERT(obj.requested != 0);
    bool ok = msgbuilder_begin(builder, u16(IMAGEMSG_DecodeImage), MSGDATATYPE_Object) &&
              msgbuilder_add_str(builder, u16(IMAGEMSGKEY_ImageFilename), filename_path(gpuphoto_filename(obj))) &&
              msgbuilder_add_str(builder, u16(IMAGEMSGKEY_ImageUUID), obj.uuid) &&
              msgbuilder_add_u32(builder, u16(IMAGEMSGKEY_MaxTextureSize), max_texture_size(obj));
    for (u32 i = 0; ok && i < GPUPHOTO_MAX_LEVELS; ++i)
        if (obj.requested & (1u << i)) ok = msgbuilder_add_bool(builder, u16(IMAGEMSGKEY_LoadTexture0 + i), true);
    if (ok && (obj.requested & GPUPHOTO_HISTOGRAM_BIT))
        ok = msgbuilder_add_bool(builder, u16(IMAGEMSGKEY_GenerateHistogram), true);
    ok = ok && msgbuilder_end(builder, out) && *out;
    if (ok) obj.pending = obj.requested;
    obj.requested = 0;
    return ok;
}

void gpuphoto_request_not_sent(gpuphoto_t& obj) {
    obj.pending = 0;
    obj.requested = 0;
}

void gpuphoto_release_reply_pins(const msg_t& msg) {
    const msgdata_t* root = msg_data(&msg);
    u64 id = 0;
    for (u32 i = 0; i < GPUPHOTO_MAX_LEVELS; ++i)
        if (msgdata_get_u64(root, nullptr, u16(IMAGEMSGKEY_TextureID0 + i), id) && id) release_image_pin(id);
    if (msgdata_get_u64(root, nullptr, u16(IMAGEMSGKEY_HistogramID), id) && id) release_histogram_pin(id);
}

bool gpuphoto_read_reply(gpuphoto_t& obj, const msg_t& msg) {
    zw_ASSERT(msg_id(&msg) == IMAGEMSG_DecodeImage);
    const u32 previous = obj.loaded;
    u32 delivered = 0;
    const msgdata_t* root = msg_data(&msg);
    // Only what this photo asked for and can take is taken over; every other
    // pin is released here, or its image would stay pinned until exit.
    const bool nack = msg_is_nack(&msg);
    u64 id = 0;
    for (u32 i = 0; i < GPUPHOTO_MAX_LEVELS; ++i) {
        if (!msgdata_get_u64(root, nullptr, u16(IMAGEMSGKEY_TextureID0 + i), id) || id == 0) continue;
        gputexture_t& level = obj.levels[i];
        const bool wanted = !nack && (obj.pending & (1u << i)) != 0 && (delivered & (1u << i)) == 0;
        // The creation takes the pin over whenever it gets as far as unpinning
        // (a later refusal releases it); only a texture still busy refuses
        // before that. A view may hold the level it waits for.
        const bool drawn = level.view_refcount != 0 && gputexture_is_loaded(level);
        if (wanted && !drawn && level.resource_refcount.load() == 0) {
            if (gputexture_create_from_resource(level, id)) {
                delivered |= 1u << i;
                log_print(LOGLEVEL_Verbose, LOGCATEGORY_Graphics, "created GPU texture %u (%ux%u): %s", i,
                          level.header.width, level.header.height, short_name(obj));
            }
        } else {
            release_image_pin(id);
        }
    }
    if (msgdata_get_u64(root, nullptr, u16(IMAGEMSGKEY_HistogramID), id) && id != 0) {
        // Taking it over consumes the pin even when its data is refused.
        if (!nack && (obj.pending & GPUPHOTO_HISTOGRAM_BIT)) {
            if (take_histogram(obj, id)) {
                delivered |= GPUPHOTO_HISTOGRAM_BIT;
                log_print(LOGLEVEL_Verbose, LOGCATEGORY_Graphics, "created GPU histogram: %s", short_name(obj));
            }
        } else {
            release_histogram_pin(id);
        }
    }
    obj.loaded = gpuphoto_loadedbits(obj);
    obj.failed = (obj.failed | obj.pending) & ~delivered;
    obj.pending = 0;
    zw_ASSERT(obj.loaded == gpuphoto_loadedbits(obj));
    return delivered != 0 && previous == 0;
}

bool gpuphoto_purge(gpuphoto_t& obj, s64 before, bool histogram) {
    for (u32 i = 0; i < GPUPHOTO_MAX_LEVELS; ++i) {
        gputexture_t& level = obj.levels[i];
        // A level a view has drawn (or held while it loaded) goes as soon as
        // no view holds it: a view needs the level it shows and no other. One
        // that no view claimed stays for the age limit, for whoever asked.
        if (gputexture_purge(level, level.claimed ? INT64_MAX : before)) {
            log_print(LOGLEVEL_Verbose, LOGCATEGORY_Graphics, "purged GPU texture %u (%ux%u): %s", i,
                      level.header.width, level.header.height, short_name(obj));
        }
    }
    if (histogram && histogram_is_valid(obj.histogram) && obj.histogram_last_use < before) {
        obj.histogram_last_use = 0;
        histogram_clear(obj.histogram);
        log_print(LOGLEVEL_Verbose, LOGCATEGORY_Graphics, "purged GPU histogram: %s", short_name(obj));
    }
    obj.loaded = gpuphoto_loadedbits(obj);
    return obj.loaded == 0;
}

}  // namespace zw

// The scene's placement of photos and loupes: pure single-precision
// arithmetic whose order of operations the self-test tables depend on.
#include <algorithm>
#include <climits>
#include <cmath>

#include "panes_internal.h"
#include "zw/gui/scene/scene.h"
#include "zw/camera/camera.h"
#include "zw/core/debug.h"
#include "zw/grid/grid.h"

namespace zw {

namespace {

// The stored-image point that the displayed point (u, v) shows.
void stored_point(u32 o, f32 u, f32 v, f32& su, f32& sv) {
    // With Rotate90 the displayed point (0.25, 0.1) shows the stored point (0.1, 0.75).
    // project_loupe_uvrect holds the inverse table, so a change to one needs the matching change
    // to the other.
    switch (o) {
    case ORIENTATION_Rotate270:
        su = 1.0f - v;
        sv = u;
        break;
    case ORIENTATION_Rotate180:
        su = 1.0f - u;
        sv = 1.0f - v;
        break;
    case ORIENTATION_Rotate90:
        su = v;
        sv = 1.0f - u;
        break;
    case ORIENTATION_FlipY:
        su = u;
        sv = 1.0f - v;
        break;
    case ORIENTATION_InverseTranspose:
        su = 1.0f - v;
        sv = 1.0f - u;
        break;
    case ORIENTATION_FlipX:
        su = 1.0f - u;
        sv = v;
        break;
    case ORIENTATION_Transpose:
        su = v;
        sv = u;
        break;
    default:
        su = u;
        sv = v;
        break;
    }
}

// A float scale into 20..400; a value that is not a number keeps fallback.
i32 clamp_scale_value(f32 value, i32 fallback) {
    // Tested first because such a value fails both limit tests below and would reach the integer
    // conversion, where the result is undefined.
    if (std::isnan(value)) return clamp_loupe_scale(fallback);
    // The limits are compared as floats, before the conversion, so a huge or infinite value cannot
    // overflow the integer.
    if (value <= f32(SCENE_LOUPE_MIN_SCALE)) return SCENE_LOUPE_MIN_SCALE;
    if (value >= f32(SCENE_LOUPE_MAX_SCALE)) return SCENE_LOUPE_MAX_SCALE;
    return clamp_loupe_scale(i32(value));
}

// Keeps the step arithmetic away from overflow; every scale this far out
// steps to the same limit.
i32 bound_scale(i32 scale) { return std::clamp(scale, -1000, 1000000); }

}  // namespace

// Only the eight valid orientations swap; Unknown (a photo without an
// orientation tag) and beyond count as None.
bool scene_orientation_swaps_axes(u32 o) { return o < ORIENTATION_Unknown && orientation_swaps_axes(o); }

void surface_rect(rect_t& out, const imageinfo_t& info) {
    out = zw_RECT_MAKE(0.0f, 0.0f, f32(info.width), f32(info.height));
}

void compute_image_geometry(const imageinfo_t& info, const rect_t& image_lsrect, const rect_t& display_ssrect,
                            rect_t& image_ssrect, rect_t& image_uvrect) {
    zw_ASSERT(rect_is_valid(image_lsrect));
    zw_ASSERT(rect_is_valid(display_ssrect));
    f32 iw = rect_width(image_lsrect);
    f32 ih = rect_height(image_lsrect);
    // From here on the sides are those of the photo as displayed, so a quarter turn is fitted by
    // its turned shape.
    if (scene_orientation_swaps_axes(info.orientation)) std::swap(iw, ih);
    const f32 dw = rect_width(display_ssrect);
    const f32 dh = rect_height(display_ssrect);
    const f32 left = rect_left(display_ssrect);
    const f32 top = rect_top(display_ssrect);
    f32 width, height;
    // When the display is relatively wider than the photo, height is the limit: 4000 x 6000 in 300
    // x 200 becomes about 133 x 200. Small photos are enlarged to fit as well. The divisions need
    // a nonzero display height and photo size.
    if (dw / dh >= iw / ih) {
        height = dh;
        width = iw * (dh / ih);
    } else {
        width = dw;
        height = ih * (dw / iw);
    }
    const f32 cx = left + 0.5f * dw;
    const f32 cy = top + 0.5f * dh;
    image_ssrect = zw_RECT_MAKE(cx - 0.5f * width, cy - 0.5f * height, width, height);
    image_uvrect = zw_RECT_MAKE(0.0f, 0.0f, 1.0f, 1.0f);
    zw_ASSERT(rect_is_valid(image_ssrect));
    zw_ASSERT(rect_is_valid(image_uvrect));
}

i32 clamp_loupe_scale(i32 scale) {
    const i32 s = std::min(scale, SCENE_LOUPE_MAX_SCALE);
    return s <= SCENE_LOUPE_MIN_SCALE ? SCENE_LOUPE_MIN_SCALE : s;
}

// Raises the scale, where needed, until the photo covers the loupe in both directions. A 600 x 600
// loupe over a 400 x 300 photo has ratios 1.5 and 2, so a requested 100 becomes 200. With clamp
// unset the result may lie outside the permitted range.
i32 clamp_loupe_scale_for_image(const imageinfo_t& info, const rect_t& loupe_ssrect, i32 scale, bool clamp) {
    zw_ASSERT(rect_is_valid(loupe_ssrect));
    f32 lw = rect_width(loupe_ssrect);
    f32 lh = rect_height(loupe_ssrect);
    // The loupe's sides are exchanged instead of the photo's, because info holds the stored width
    // and height.
    if (scene_orientation_swaps_axes(info.orientation)) std::swap(lw, lh);
    const f32 u_ratio = lw / f32(info.width);
    const f32 v_ratio = lh / f32(info.height);
    const f32 m = std::min(std::min(1.0f / v_ratio, 1.0f / u_ratio), 100.0f / f32(scale));
    // Rounding up keeps the whole-number scale from falling short of what is needed to cover the
    // loupe.
    const f32 q = std::ceil(100.0f / m);
    // An empty image or loupe leaves nothing to fit: the scale stays.
    const bool fits = info.width > 0 && info.height > 0 && std::isfinite(q) && q > f32(INT_MIN) && q < f32(INT_MAX);
    i32 clamped_scale = fits ? i32(q) : scale;
    if (clamp) {
        // A photo smaller than a quarter of the loupe does not fill it even at
        // the largest scale: it is shown at that scale, a valid state.
        const bool capped = clamped_scale > SCENE_LOUPE_MAX_SCALE;
        clamped_scale = clamp_loupe_scale(clamped_scale);
        // The coverage checks hold just for a scale that was not cut to the maximum; a capped one
        // may still leave part of the loupe unfilled.
        if (fits && !capped) {
            zw_ASSERT(((100.0f / clamped_scale) * u_ratio) <= 1.0f);
            zw_ASSERT(((100.0f / clamped_scale) * v_ratio) <= 1.0f);
        }
    }
    return clamped_scale;
}

void compute_loupe_uvrect(const imageinfo_t& info, const rect_t& loupe_ssrect, i32 scale, rect_t& loupe_uvrect, f32 u,
                          f32 v) {
    zw_ASSERT(rect_is_valid(loupe_ssrect));
    f32 su, sv;
    // The point comes in as displayed, while the resulting rectangle is in stored-image
    // coordinates.
    stored_point(info.orientation, u, v, su, sv);
    f32 lw = rect_width(loupe_ssrect);
    f32 lh = rect_height(loupe_ssrect);
    if (scene_orientation_swaps_axes(info.orientation)) std::swap(lw, lh);
    // The share of the photo that the loupe shows: 600 loupe pixels over 6000 photo pixels at
    // scale 200 give 0.1 * 0.5 = 0.05.
    f32 uv_width = (lw / f32(info.width)) * (100.0f / f32(scale));
    f32 uv_height = (100.0f / f32(scale)) * (lh / f32(info.height));
    if (uv_width > 1.0f || uv_height > 1.0f) {
        if (uv_width >= uv_height) {
            // Both sides shrink by the same factor, so 2.0 x 1.0 becomes 1.0 x 0.5. The height has
            // to be computed before the width it divides by is overwritten.
            uv_height = uv_height / uv_width;
            uv_width = 1.0f;
        } else {
            uv_width = uv_width / uv_height;
            uv_height = 1.0f;
        }
    }
    zw_ASSERT(uv_width <= 1.0f);
    zw_ASSERT(uv_height <= 1.0f);
    // Keeps the rectangle inside the photo by moving its centre: with a width of 0.2 and a point
    // at 0.05 the centre becomes 0.1 and the rectangle runs from 0 to 0.2.
    const f32 cx = std::min(1.0f - uv_width / 2.0f, std::max(uv_width / 2.0f, su));
    const f32 cy = std::min(1.0f - uv_height / 2.0f, std::max(uv_height / 2.0f, sv));
    loupe_uvrect = zw_RECT_MAKE(cx - uv_width / 2.0f, cy - uv_height / 2.0f, uv_width, uv_height);
    zw_ASSERT(rect_is_valid(loupe_uvrect));
    zw_ASSERT(rect_contains(zw_RECT_MAKE(0.0f, 0.0f, 1.0f, 1.0f), loupe_uvrect));
}

void project_loupe_uvrect(const imageinfo_t& info, const rect_t& image_ssrect, const rect_t& loupe_uvrect,
                          rect_t& loupe_ssrect) {
    zw_ASSERT(rect_is_valid(image_ssrect));
    zw_ASSERT(rect_is_valid(loupe_uvrect));
    const f32 uw = rect_width(loupe_uvrect);
    const f32 uh = rect_height(loupe_uvrect);
    const f32 cu = rect_left(loupe_uvrect) + 0.5f * uw;
    const f32 cv = rect_top(loupe_uvrect) + 0.5f * uh;
    f32 x, y;
    // Takes the centre from stored to displayed coordinates, undoing stored_point: with Rotate90,
    // (0.1, 0.75) goes back to (0.25, 0.1).
    switch (info.orientation) {
    case ORIENTATION_Rotate270:
        x = cv;
        y = 1.0f - cu;
        break;
    case ORIENTATION_Rotate180:
        x = 1.0f - cu;
        y = 1.0f - cv;
        break;
    case ORIENTATION_Rotate90:
        x = 1.0f - cv;
        y = cu;
        break;
    case ORIENTATION_FlipY:
        x = cu;
        y = 1.0f - cv;
        break;
    case ORIENTATION_InverseTranspose:
        x = 1.0f - cv;
        y = 1.0f - cu;
        break;
    case ORIENTATION_FlipX:
        x = 1.0f - cu;
        y = cv;
        break;
    case ORIENTATION_Transpose:
        x = cv;
        y = cu;
        break;
    default:
        x = cu;
        y = cv;
        break;
    }
    const bool swap = scene_orientation_swaps_axes(info.orientation);
    // A quarter turn exchanges the extents too: a stored 0.2 x 0.4 covers 0.4 x 0.2 of the
    // displayed photo, or 120 x 40 on one of 300 x 200.
    const f32 ew = swap ? uh : uw;
    const f32 eh = swap ? uw : uh;
    const f32 W = rect_width(image_ssrect);
    const f32 H = rect_height(image_ssrect);
    const f32 w = ew * W;
    const f32 h = eh * H;
    loupe_ssrect =
        zw_RECT_MAKE(rect_left(image_ssrect) + x * W - 0.5f * w, rect_top(image_ssrect) + y * H - 0.5f * h, w, h);
    zw_ASSERT(rect_is_valid(loupe_ssrect));
}

i32 loupe_zoom_in_step(i32 scale) {
    const i32 s = bound_scale(scale);
    // Goes to the next multiple of 10 below 100 and of 50 from there on: 43 gives 50, 99 gives
    // 100, 100 gives 150 and 120 gives 150. The clamp keeps the top step at the maximum.
    return clamp_loupe_scale(s <= 99 ? ((s + 10) / 10) * 10 : ((s + 50) / 50) * 50);
}

i32 loupe_zoom_out_step(i32 scale) {
    const i32 s = bound_scale(scale);
    // The boundary belongs to the fine steps, so 100 goes down to 90. A value between steps first
    // drops to the step below it, 45 to 40, and one already on a step goes down by 10.
    if (s <= 100) {
        const i32 r = (s - 10) % 10;
        return clamp_loupe_scale(r > 0 ? s - r : s - 10);
    }
    // Above 100 the steps are 50: 120 gives 100 and 150 gives 100.
    const i32 r = (s - 50) % 50;
    return clamp_loupe_scale(r != 0 ? s - r : s - 50);
}

i32 loupe_zoom_by_drag(i32 scale, f32 delta_y) {
    // Each unit of drag changes the scale by one percent of its present value: 100 with a drag of
    // 25 becomes 125. A drag of -100 or less gives zero or below and ends at the minimum.
    return clamp_scale_value(std::round(f32(scale) * (1.0f + 0.01f * delta_y)), scale);
}

i32 loupe_zoom_by_wheel(i32 scale, f32 wheel) {
    // One wheel step is ten percent of the present scale, so 100 becomes 110 and 200 becomes 220.
    return clamp_scale_value(std::round(f32(scale) * (1.0f + 0.1f * wheel)), scale);
}

// The orientation in the image header comes first, and the photo's record replaces it when the
// header has no valid one. The camera's rotation is then composed onto the result. With both
// settings off the answer is ORIENTATION_None.
u32 scene_photo_orientation(const imageinfo_t& info, const gridphoto_t* photo, const scenesettings_t& settings) {
    zw_ASSERT(photo != nullptr);
    u32 o = ORIENTATION_None;
    if (settings.applyPhotoRotation) {
        if (info.orientation < ORIENTATION_Unknown)
            o = info.orientation;
        else if (photo != nullptr)
            o = photo->info.orientation;
    }
    if (settings.applyCameraRotation && photo != nullptr && photo->camera != nullptr) {
        o = orientation_compose(o,
                                camerametadata_orientation(camerametadatarecord_get(photo->camera->camera.metadata)));
    }
    return o;
}

u32 scene_photo_record_orientation(const gridphoto_t* photo, const scenesettings_t& settings) {
    imageinfo_t none{};
    // An Unknown header orientation makes scene_photo_orientation fall back to the photo's record,
    // so this works before any image is loaded.
    none.orientation = ORIENTATION_Unknown;
    return scene_photo_orientation(none, photo, settings);
}

bool scene_photo_is_portrait(const gridphoto_t* photo, const scenesettings_t& settings) {
    if (photo == nullptr) return false;
    const u32 o = scene_photo_record_orientation(photo, settings);
    const u32 w = photo->info.width;
    const u32 h = photo->info.height;
    // For a quarter turn the stored width is the displayed height, so 6000 x 4000 turned by 90
    // degrees is a portrait. Square photos and those with no recorded size are not.
    return scene_orientation_swaps_axes(o) ? w > h : h > w;
}

i32 scene_display_percent(const imageinfo_t& info, const rect_t& image_ssrect) {
    // Picks the stored side that runs along the screen's width: an unrotated 6000 x 4000 photo
    // drawn 1500 wide is at 25 percent.
    const u32 size = scene_orientation_swaps_axes(info.orientation) ? info.height : info.width;
    if (size == 0) return 0;
    const f32 percent = (rect_width(image_ssrect) * 100.0f) / f32(size);
    if (std::isnan(percent)) return 0;
    // The bounds lie inside the range of i32, so the conversion cannot overflow; it drops the
    // fraction, so 33.9 gives 33.
    return i32(std::clamp(percent, -2.0e9f, 2.0e9f));
}

vec2_t scene_orient_vector(const vec2_t& v, u32 orientation) {
    // Turns a displayed direction into a stored one by the same table as stored_point, but without
    // the offset of 1, since a direction has no position: with Rotate90, (1, 0) becomes (0, -1).
    switch (orientation) {
    case ORIENTATION_Rotate270: return vec2_make(-v.y, v.x);
    case ORIENTATION_Rotate180: return vec2_make(-v.x, -v.y);
    case ORIENTATION_Rotate90: return vec2_make(v.y, -v.x);
    case ORIENTATION_FlipY: return vec2_make(v.x, -v.y);
    case ORIENTATION_InverseTranspose: return vec2_make(-v.y, -v.x);
    case ORIENTATION_FlipX: return vec2_make(-v.x, v.y);
    case ORIENTATION_Transpose: return vec2_make(v.y, v.x);
    default: return v;
    }
}

}  // namespace zw

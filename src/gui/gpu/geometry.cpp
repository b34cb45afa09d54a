// Display transforms and float rectangles of the GPU layer.
#include "zw/gui/gpu/geometry.h"

#include "zw/camera/camera.h"
#include "zw/core/debug.h"
#include "zw/grid/grid.h"
#include "zw/image/geometry.h"

namespace zw {

namespace {

// Both lookup tables below are indexed directly by the numeric value of a gpuorientation_t, so
// their entries, this count and the enum's numbering have to change together.
constexpr u32 NUM_TRANSFORMS = 8;

// Has to pass before a value is used as a table index or a shift count; values from 8 up would
// read past the tables.
bool is_valid(gpuorientation_t t) { return t < NUM_TRANSFORMS; }

// Indexed by orientation_t: None, Rotate270, Rotate180, Rotate90, FlipY,
// InverseTranspose, FlipX, Transpose.
constexpr gpuorientation_t FROM_ORIENTATION[NUM_TRANSFORMS] = {
    GPUORIENTATION_Identity, GPUORIENTATION_Rotate270,        GPUORIENTATION_Rotate180, GPUORIENTATION_Rotate90,
    GPUORIENTATION_FlipY,    GPUORIENTATION_InverseTranspose, GPUORIENTATION_FlipX,     GPUORIENTATION_Transpose,
};

// Equal to column 1 of COMPOSE, which means the mirror is transform 1 applied last: MIRROR[3] is
// 6, and so is COMPOSE[3][1]. Mirroring twice gives the start back, as MIRROR[6] is 3.
constexpr u8 MIRROR[NUM_TRANSFORMS] = {1, 0, 4, 6, 2, 7, 3, 5};

// Row a, column b: first a, then b.
constexpr u8 COMPOSE[NUM_TRANSFORMS][NUM_TRANSFORMS] = {
    {0, 1, 2, 3, 4, 5, 6, 7}, {1, 0, 4, 7, 2, 6, 5, 3}, {2, 4, 0, 6, 1, 7, 3, 5}, {3, 6, 7, 4, 5, 0, 2, 1},
    {4, 2, 1, 5, 0, 3, 7, 6}, {5, 7, 6, 0, 3, 4, 1, 2}, {6, 3, 5, 1, 7, 2, 0, 4}, {7, 5, 3, 2, 6, 1, 4, 0},
};

// A scale factor that is 1 when either side of the ratio is empty.
f32 ratio(f32 num, f32 den) { return (num == 0.0f || den == 0.0f) ? 1.0f : num / den; }

}  // namespace

bool Rect2::contains(const Rect2& inner) const { return rect2_contains(*this, inner); }
bool Rect2::contains(Vec2 p) const { return rect2_contains(*this, p); }

gpuorientation_t gpuorientation_from_orientation(u32 orientation) {
    return orientation < NUM_TRANSFORMS ? FROM_ORIENTATION[orientation] : GPUORIENTATION_Invalid;
}

gpuorientation_t gpuorientation_mirror(gpuorientation_t t) {
    return is_valid(t) ? gpuorientation_t(MIRROR[t]) : GPUORIENTATION_Invalid;
}

bool gpuorientation_swaps_axes(gpuorientation_t t) {
    if (!is_valid(t)) {
        zw_ASSERT(false);
        return false;
    }
    // The mask has bits 3, 5, 6 and 7 set, one for each transform that exchanges width and height.
    // For t = 3 the shift gives 0x1D, whose low bit is 1; for t = 4 it gives 0x0E, whose low bit
    // is 0.
    return ((0xE8u >> t) & 1u) != 0;
}

// The order of the arguments matters: COMPOSE[1][3] is 7 but COMPOSE[3][1] is 6.
gpuorientation_t gpuorientation_compose(gpuorientation_t a, gpuorientation_t b) {
    if (!is_valid(a) || !is_valid(b)) return GPUORIENTATION_Invalid;
    return gpuorientation_t(COMPOSE[a][b]);
}

gpuorientation_t gpuorientation_for_photo(const imageinfo_t* decoded, const gridphoto_t* photo,
                                          const gridcamera_t* camera, bool photo_rotation, bool camera_rotation,
                                          bool mirror) {
    gpuorientation_t t = GPUORIENTATION_Identity;
    if (photo_rotation) {
        // The decoded image's own orientation wins; the grid photo's stored one is used only when
        // there is no decoded header or its orientation is not valid. With neither, t stays the
        // identity.
        if (decoded && orientation_is_valid(imageinfo_orientation(*decoded))) {
            t = gpuorientation_from_orientation(imageinfo_orientation(*decoded));
        } else if (photo && orientation_is_valid(photo->info.orientation)) {
            t = gpuorientation_from_orientation(photo->info.orientation);
        }
    }
    if (camera_rotation && camera) {
        // Reading the metadata only refreshes the handle's cached copy.
        camerametadatarecord_t& metadata = const_cast<camerametadatarecord_t&>(camera->camera.metadata);
        // t goes in as the first operand, so the photo's rotation is applied before the camera's.
        t = gpuorientation_compose(
            t, gpuorientation_from_orientation(camerametadata_orientation(camerametadatarecord_get(metadata))));
    }
    // Mirroring comes last so that it flips the already rotated picture.
    if (mirror) t = gpuorientation_mirror(t);
    return t;
}

// Only the size of src is read, not its origin, so r is measured from src's (x0, y0) corner. Where
// an axis is reversed, the far edge of r gives the near edge of the result, which keeps x0 <= x1.
// FlipX from 100x50 to a 200x100 dst at the origin takes x 10..30 to 200 - 60 = 140 and 200 - 20 =
// 180.
Rect2 gpuorientation_map_rect(const Rect2& r, const Rect2& src, const Rect2& dst, gpuorientation_t t) {
    const f32 dw = dst.width();
    const f32 dh = dst.height();
    const f32 sw = src.width();
    const f32 sh = src.height();
    // The axes-keeping factors, and those of the exchanging transforms.
    const f32 sx = ratio(dw, sw);
    const f32 sy = ratio(dh, sh);
    const f32 a = ratio(dh, sw);
    const f32 b = ratio(dw, sh);
    switch (t) {
    case GPUORIENTATION_FlipX:
        return Rect2(dst.x1 - sx * r.x1, dst.y0 + sy * r.y0, dst.x1 - sx * r.x0, dst.y0 + sy * r.y1);
    case GPUORIENTATION_FlipY:
        return Rect2(dst.x0 + sx * r.x0, dst.y1 - sy * r.y1, dst.x0 + sx * r.x1, dst.y1 - sy * r.y0);
    case GPUORIENTATION_Rotate90:
        return Rect2(dst.x1 - a * r.y1, dst.y0 + b * r.x0, dst.x1 - a * r.y0, dst.y0 + b * r.x1);
    case GPUORIENTATION_Rotate180:
        return Rect2(dst.x1 - sx * r.x1, dst.y1 - sy * r.y1, dst.x1 - sx * r.x0, dst.y1 - sy * r.y0);
    case GPUORIENTATION_Rotate270:
        return Rect2(dst.x0 + a * r.y0, dst.y1 - b * r.x1, dst.x0 + a * r.y1, dst.y1 - b * r.x0);
    case GPUORIENTATION_Transpose:
        return Rect2(dst.x0 + a * r.y0, dst.y0 + b * r.x0, dst.x0 + a * r.y1, dst.y0 + b * r.x1);
    case GPUORIENTATION_InverseTranspose:
        return Rect2(dst.x1 - a * r.y1, dst.y1 - b * r.x1, dst.x1 - a * r.y0, dst.y1 - b * r.x0);
    // Identity and any value outside the enum's transforms both end here, scaled and moved but not
    // turned.
    default: return Rect2(dst.x0 + sx * r.x0, dst.y0 + sy * r.y0, dst.x0 + sx * r.x1, dst.y0 + sy * r.y1);
    }
}

// Changes direction only, without scaling. The quarter turns run opposite to those of
// gpuorientation_map_rect: Rotate90 takes (1, 0) to (0, -1) here, while there a growing x becomes
// a growing y.
Vec2 gpuorientation_map_vector(Vec2 v, gpuorientation_t t) {
    switch (t) {
    case GPUORIENTATION_FlipX: return Vec2{-v.x, v.y};
    case GPUORIENTATION_FlipY: return Vec2{v.x, -v.y};
    case GPUORIENTATION_Rotate90: return Vec2{v.y, -v.x};
    case GPUORIENTATION_Rotate180: return Vec2{-v.x, -v.y};
    case GPUORIENTATION_Rotate270: return Vec2{-v.y, v.x};
    case GPUORIENTATION_Transpose: return Vec2{v.y, v.x};
    case GPUORIENTATION_InverseTranspose: return Vec2{-v.y, -v.x};
    default: return v;
    }
}

// Edges are inclusive, so a rectangle contains itself.
bool rect2_contains(const Rect2& outer, const Rect2& inner) {
    return outer.x0 <= inner.x0 && outer.y0 <= inner.y0 && inner.x1 <= outer.x1 && inner.y1 <= outer.y1;
}

bool rect2_contains(const Rect2& r, Vec2 p) { return r.x0 <= p.x && p.x <= r.x1 && r.y0 <= p.y && p.y <= r.y1; }

// Exact float comparison with no tolerance; rectangles that differ by rounding are unequal.
bool rect2_eq(const Rect2& a, const Rect2& b) { return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1; }

bool rect2_ne(const Rect2& a, const Rect2& b) { return !rect2_eq(a, b); }

// Width over height as seen after the transform: 200x100 gives 2, or 0.5 when the axes swap. An
// empty side gives 1 before the transform is even checked.
f32 rect2_aspect(const Rect2& r, gpuorientation_t t) {
    const f32 w = r.width();
    const f32 h = r.height();
    if (w == 0.0f || h == 0.0f) return 1.0f;
    if (!is_valid(t)) {
        zw_ASSERT(false);
        return w / h;
    }
    return gpuorientation_swaps_axes(t) ? h / w : w / h;
}

// Centres a rectangle of shape's proportions in target; shape's position is ignored, and an empty
// shape counts as square. A square in a 200x100 target has rt = 2 and rs = 1, so it takes the full
// height, w = 100, and starts at x = 50.
Rect2 rect2_fit(const Rect2& shape, const Rect2& target) {
    const f32 tw = target.width();
    const f32 th = target.height();
    const f32 rt = ratio(tw, th);
    const f32 rs = ratio(shape.width(), shape.height());
    if (rt >= rs) {
        const f32 w = th * rs;
        const f32 x0 = target.x0 + (tw - w) * 0.5f;
        return Rect2(x0, target.y0, x0 + w, target.y1);
    }
    // The shape is relatively wider than the target, so the width is filled: 2:1 in 100x100 gives
    // h = 50 and y0 = 25.
    const f32 h = tw / rs;
    const f32 y0 = target.y0 + (th - h) * 0.5f;
    return Rect2(target.x0, y0, target.x1, y0 + h);
}

Rect2 rect2_inflate(const Rect2& r, f32 dx, f32 dy) {
    Rect2 out(r.x0 - dx, r.y0 - dy, r.x1 + dx, r.y1 + dy);
    // Negative amounts shrink, and an axis shrunk past zero collapses to its midpoint instead of
    // inverting: 0..10 with dx = -6 becomes 6..4, then 5..5.
    if (out.x1 < out.x0) out.x0 = out.x1 = (out.x0 + out.x1) * 0.5f;
    if (out.y1 < out.y0) out.y0 = out.y1 = (out.y0 + out.y1) * 0.5f;
    return out;
}

Rect2 rect2_clamp(const Rect2& r, const Rect2& bounds) {
    auto clamp = [](f32 v, f32 lo, f32 hi) { return v < lo ? lo : (v > hi ? hi : v); };
    return Rect2(clamp(r.x0, bounds.x0, bounds.x1), clamp(r.y0, bounds.y0, bounds.y1),
                 clamp(r.x1, bounds.x0, bounds.x1), clamp(r.y1, bounds.y0, bounds.y1));
}

// Moves r's edges by the same fractions by which after's edges differ from before's. With before
// 0..100, after 25..75 and r 0..1, the result is 0.25..0.75. The sizes of before are divisors, so
// neither may be zero.
Rect2 rect2_sub_rect(const Rect2& r, const Rect2& before, const Rect2& after) {
    zw_ASSERT(before.contains(after));
    const f32 bw = before.width();
    const f32 bh = before.height();
    const f32 rw = r.width();
    const f32 rh = r.height();
    return Rect2(r.x0 + (after.x0 - before.x0) / bw * rw, r.y0 + (after.y0 - before.y0) / bh * rh,
                 r.x1 + (after.x1 - before.x1) / bw * rw, r.y1 + (after.y1 - before.y1) / bh * rh);
}

// Keeps the (x0, y0) corner and exchanges the extents: (10, 20, 110, 70) becomes (10, 20, 60,
// 120).
Rect2 rect2_oriented(const Rect2& r, gpuorientation_t t) {
    if (!is_valid(t)) {
        zw_ASSERT(false);
        return r;
    }
    if (gpuorientation_swaps_axes(t)) return Rect2(r.x0, r.y0, r.x0 + r.height(), r.y0 + r.width());
    return r;
}

}  // namespace zw

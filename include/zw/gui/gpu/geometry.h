// Float rectangles and the eight display transforms of the GPU layer: a
// photo's EXIF orientation, the camera's mounting orientation and a mirror
// combine into one transform, under which rectangles and vectors are mapped
// between an image's pixel frame and its place on screen. Pure functions.
#pragma once

#include "zw/core/types.h"
#include "zw/image/bitmap.h"

namespace zw {

struct gridphoto_t;
struct gridcamera_t;

struct Vec2 {
    f32 x;
    f32 y;
};

// Left, top, right, bottom; y grows downwards.
struct Rect2 {
    f32 x0;
    f32 y0;
    f32 x1;
    f32 y1;

    constexpr Rect2() : x0(0.0f), y0(0.0f), x1(0.0f), y1(0.0f) {}
    // (0, 0, width, height).
    constexpr Rect2(f32 width, f32 height) : x0(0.0f), y0(0.0f), x1(width), y1(height) {}
    constexpr Rect2(f32 left, f32 top, f32 right, f32 bottom) : x0(left), y0(top), x1(right), y1(bottom) {}

    constexpr f32 width() const { return x1 - x0; }
    constexpr f32 height() const { return y1 - y0; }
    bool contains(const Rect2& inner) const;
    bool contains(Vec2 p) const;
};

// The transform of an image onto the screen; Rotate90 turns clockwise.
enum gpuorientation_t : u32 {
    GPUORIENTATION_Identity = 0,
    GPUORIENTATION_FlipX = 1,  // mirror left-right
    GPUORIENTATION_FlipY = 2,  // mirror top-bottom
    GPUORIENTATION_Rotate90 = 3,
    GPUORIENTATION_Rotate180 = 4,
    GPUORIENTATION_Rotate270 = 5,
    GPUORIENTATION_Transpose = 6,
    GPUORIENTATION_InverseTranspose = 7,
    GPUORIENTATION_Invalid = 8,
};

// The transform showing an image of that orientation upright; Invalid for
// a value that is no orientation.
gpuorientation_t gpuorientation_from_orientation(u32 orientation);
// t followed by a left-right mirror.
gpuorientation_t gpuorientation_mirror(gpuorientation_t t);
bool gpuorientation_swaps_axes(gpuorientation_t t);
// First a, then b; Invalid when either is.
gpuorientation_t gpuorientation_compose(gpuorientation_t a, gpuorientation_t b);
// The display transform of a photo: the decoded image's orientation, else
// the photo's stored one (with photo_rotation), then the camera's mounting
// orientation (with camera_rotation), then the mirror. Any may be null.
gpuorientation_t gpuorientation_for_photo(const imageinfo_t* decoded, const gridphoto_t* photo,
                                          const gridcamera_t* camera, bool photo_rotation, bool camera_rotation,
                                          bool mirror);
// Maps r, in the source frame's coordinates (only src's size counts), onto
// dst under t.
Rect2 gpuorientation_map_rect(const Rect2& r, const Rect2& src, const Rect2& dst, gpuorientation_t t);
// The way back: a displacement on screen as a displacement in the image.
Vec2 gpuorientation_map_vector(Vec2 v, gpuorientation_t t);

// Edges count as inside.
bool rect2_contains(const Rect2& outer, const Rect2& inner);
bool rect2_contains(const Rect2& r, Vec2 p);
bool rect2_eq(const Rect2& a, const Rect2& b);
bool rect2_ne(const Rect2& a, const Rect2& b);
// Width over height as shown under t; 1 for an empty side.
f32 rect2_aspect(const Rect2& r, gpuorientation_t t);
// The shape's proportions, as large as fits and centred in the target; an
// empty shape counts as square.
Rect2 rect2_fit(const Rect2& shape, const Rect2& target);
// Grows by dx and dy on each side; an axis shrunk past nothing collapses to
// its centre.
Rect2 rect2_inflate(const Rect2& r, f32 dx, f32 dy);
Rect2 rect2_clamp(const Rect2& r, const Rect2& bounds);
// The part of r that corresponds to the part after of before (before must
// contain after): cuts a UV rectangle down to the visible part of an image.
Rect2 rect2_sub_rect(const Rect2& r, const Rect2& before, const Rect2& after);
// r with width and height exchanged when t exchanges the axes.
Rect2 rect2_oriented(const Rect2& r, gpuorientation_t t);

}  // namespace zw

// Bitmaps, image info and colours.
#include "zw/image/bitmap.h"

#include <algorithm>

#include "zw/core/log.h"
#include "zw/core/string.h"
#include "zw/core/thread.h"

namespace zw {

// Keeps pixel memory together with the size, format and orientation that describe it, and converts
// single colours to and from pixel bytes. Byte counts, strides and offsets are all derived from
// the info through the bytes per pixel, where 0 marks a format that cannot be stored. Allocation
// sets the info only once the memory is there, and lock, unlock and read access then work out the
// needed size from it again. Callers therefore allocate first, and pair each successful lock with
// an unlock.
u32 pixelformat_bytes_per_pixel(u32 format) {
    switch (format) {
    case PIXELFORMAT_RGB_888: return 3;
    case PIXELFORMAT_RGBA_8888: return 4;
    case PIXELFORMAT_ABGR_8888: return 4;
    case PIXELFORMAT_L_8: return 1;
    default: return 0;
    }
}

void imageinfo_init(imageinfo_t& info) { imageinfo_clear(info); }

// The unknown format has 0 bytes per pixel, so a cleared info counts 0 bytes and bitmap_lock
// refuses it.
void imageinfo_clear(imageinfo_t& info) { info = imageinfo_t{0, 0, PIXELFORMAT_Unknown, ORIENTATION_Unknown}; }

void imageinfo_set(imageinfo_t& info, u32 width, u32 height, u32 format, u32 orientation) {
    info = imageinfo_t{width, height, format, orientation};
}

void imageinfo_copy(imageinfo_t& dst, const imageinfo_t& src) { dst = src; }

bool imageinfo_is_valid(const imageinfo_t& info) {
    // The comparison relies on the usable formats being numbered below PIXELFORMAT_Unknown. The
    // orientation plays no part in validity.
    return info.width > 0 && info.height > 0 && info.format < PIXELFORMAT_Unknown;
}

bool imageinfo_eq(const imageinfo_t& a, const imageinfo_t& b) {
    return a.width == b.width && a.height == b.height && a.format == b.format && a.orientation == b.orientation;
}
bool imageinfo_ne(const imageinfo_t& a, const imageinfo_t& b) { return !imageinfo_eq(a, b); }

u64 imageinfo_num_bytes(const imageinfo_t& info) {
    // Widened before multiplying: 70000 x 70000 is 4.9 billion pixels, which would wrap in 32
    // bits.
    return u64(info.width) * u64(info.height) * pixelformat_bytes_per_pixel(info.format);
}

void bitmap_init(bitmap_t& bitmap) {
    buffer_init(bitmap.pixels);
    buffer_set_tag(bitmap.pixels, memorytag("pix"));
    imageinfo_init(bitmap.info);
}

void bitmap_term(bitmap_t& bitmap) {
    buffer_term(bitmap.pixels);
    imageinfo_term(bitmap.info);
}

void bitmap_clear(bitmap_t& bitmap) {
    buffer_clear(bitmap.pixels);
    imageinfo_clear(bitmap.info);
}

namespace {

// Shared by both allocators, which differ only in zero_fill. A zero side or a format without a
// pixel size is refused silently, too many pixels with a warning.
bool alloc(bitmap_t& bitmap, u32 width, u32 height, u32 format, u32 orientation, bool zero_fill) {
    const u32 bpp = pixelformat_bytes_per_pixel(format);
    if (width == 0 || height == 0 || bpp == 0) return false;
    const u64 num_pixels = u64(width) * u64(height);
    if (num_pixels > BITMAP_MAX_PIXELS) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Image, "bitmap too large: %ux%u %s", width, height,
                  string_cstr(pixelformat_to_str(format)));
        return false;
    }
    const u64 num_bytes = num_pixels * bpp;
    if (!(zero_fill ? buffer_reserve(bitmap.pixels, num_bytes) : buffer_reserve_uninit(bitmap.pixels, num_bytes)))
        return false;
    // Set last, so a failed reservation leaves the old info in place rather than a size the buffer
    // does not have.
    imageinfo_set(bitmap.info, width, height, format, orientation);
    return true;
}

}  // namespace

bool bitmap_alloc(bitmap_t& bitmap, u32 width, u32 height, u32 format, u32 orientation) {
    return alloc(bitmap, width, height, format, orientation, true);
}

bool bitmap_alloc_uninit(bitmap_t& bitmap, u32 width, u32 height, u32 format, u32 orientation) {
    return alloc(bitmap, width, height, format, orientation, false);
}

namespace {

// Byte offset of the rectangle's top-left pixel; false when the rectangle is
// not inside the bitmap.
bool pixel_offset(const imageinfo_t& info, const rect_t* rect, u64& offset) {
    offset = 0;
    if (!rect) return true;
    const rect_t whole{0.0f, 0.0f, f32(info.width), f32(info.height)};
    if (!rect_contains(whole, *rect)) return false;
    const u64 bpp = pixelformat_bytes_per_pixel(info.format);
    const u64 x = u64(rect->left);
    const u64 y = u64(rect->top);
    // Rows are packed, so the row length is the bitmap's width and not the rectangle's. In an
    // RGB_888 bitmap 100 wide, left 10 and top 2 give 2 * 100 * 3 + 10 * 3 = 630.
    offset = y * info.width * bpp + x * bpp;
    return true;
}

}  // namespace

bool bitmap_lock(bitmap_t& bitmap, const rect_t* rect, u32& stride, u8*& pixels) {
    const u64 num_bytes = imageinfo_num_bytes(bitmap.info);
    if (num_bytes == 0) return false;
    u64 offset = 0;
    // Checked before the buffer is locked, so a refused rectangle leaves no lock behind.
    if (!pixel_offset(bitmap.info, rect, offset)) return false;
    u8* ptr = nullptr;
    if (!buffer_lock(bitmap.pixels, num_bytes, &ptr)) return false;
    // The stride is that of the whole bitmap even for a rectangle; adding it to the returned
    // pointer reaches the same column one row down.
    stride = bitmap_stride(bitmap);
    pixels = ptr + offset;
    return true;
}

void bitmap_unlock(bitmap_t& bitmap) {
    // The size is worked out again from the info, which therefore must not change between lock and
    // unlock.
    const u64 num_bytes = imageinfo_num_bytes(bitmap.info);
    if (buffer_max_bytes(bitmap.pixels) < num_bytes) return;
    buffer_unlock(bitmap.pixels, num_bytes);
}

const u8* bitmap_pixels(const bitmap_t& bitmap, const rect_t* rect) {
    const u8* ptr = buffer_ptr(bitmap.pixels);
    if (!ptr) return nullptr;
    // Never hand out more than the buffer holds.
    const u64 num_bytes = imageinfo_num_bytes(bitmap.info);
    const u64 held = std::max(buffer_num_bytes(bitmap.pixels), buffer_max_bytes(bitmap.pixels));
    if (held < num_bytes) return nullptr;
    u64 offset = 0;
    if (!pixel_offset(bitmap.info, rect, offset)) return nullptr;
    return ptr + offset;
}

u32 bitmap_stride(const bitmap_t& bitmap) {
    return bitmap.info.width * pixelformat_bytes_per_pixel(bitmap.info.format);
}

bool bitmap_is_valid(const bitmap_t& bitmap) {
    return buffer_not_empty(bitmap.pixels) && imageinfo_is_valid(bitmap.info);
}

bool bitmap_copy(bitmap_t& dst, const bitmap_t& src) {
    // Copying onto itself counts as success and never reaches buffer_copy with the same buffer
    // twice.
    if (&dst == &src) return true;
    if (!buffer_copy(dst.pixels, src.pixels)) return false;
    // Follows the pixels, so a failed buffer copy leaves dst with its former info.
    imageinfo_copy(dst.info, src.info);
    return true;
}

void colour_init(colour_t& c) { c = colour_t{0.0f, 0.0f, 0.0f, 0.0f}; }
colour_t colour_make(f32 r, f32 g, f32 b, f32 a) { return colour_t{r, g, b, a}; }
void colour_set(colour_t& c, f32 r, f32 g, f32 b, f32 a) { c = colour_t{r, g, b, a}; }
void colour_assign(colour_t& dst, const colour_t& src) { dst = src; }

bool colour_eq(const colour_t& a, const colour_t& b) {
    return float_eq(a.r, b.r) && float_eq(a.g, b.g) && float_eq(a.b, b.b) && float_eq(a.a, b.a);
}
bool colour_ne(const colour_t& a, const colour_t& b) { return !colour_eq(a, b); }

void colour_from_pixel(colour_t& c, u32 format, const u8* p) {
    constexpr f32 k = 1.0f / 255.0f;
    switch (format) {
    case PIXELFORMAT_RGB_888: c = colour_t{p[0] * k, p[1] * k, p[2] * k, 1.0f}; break;
    case PIXELFORMAT_RGBA_8888: c = colour_t{p[0] * k, p[1] * k, p[2] * k, p[3] * k}; break;
    // ABGR_8888 stores alpha in the first byte and red in the last, hence the reversed indices.
    case PIXELFORMAT_ABGR_8888: c = colour_t{p[3] * k, p[2] * k, p[1] * k, p[0] * k}; break;
    case PIXELFORMAT_L_8: c = colour_t{p[0] * k, p[0] * k, p[0] * k, 1.0f}; break;
    // An unknown format leaves the colour as the caller had it.
    default: break;
    }
}

namespace {

// component x 255 truncated, saturated to 0..255; NaN gives 0.
u32 to_byte(f32 v) {
    const f32 x = v * 255.0f;
    // Written as a negation because comparisons with NaN are false; x <= 0 would let NaN through
    // to the integer conversion. An input of 0.5 passes as 127.5 and becomes 127.
    if (!(x > 0.0f)) return 0;
    if (x >= 255.0f) return 255;
    return u32(x);
}

}  // namespace

u32 colour_to_pixel(const colour_t& c, u32 format) {
    const u32 r = to_byte(c.r);
    const u32 g = to_byte(c.g);
    const u32 b = to_byte(c.b);
    const u32 a = to_byte(c.a);
    switch (format) {
    // The format's first byte goes in the lowest bits, so bytes 1, 2, 3 for red, green, blue give
    // 0x030201. Alpha is dropped.
    case PIXELFORMAT_RGB_888: return r | (g << 8) | (b << 16);
    case PIXELFORMAT_RGBA_8888: return r | (g << 8) | (b << 16) | (a << 24);
    case PIXELFORMAT_ABGR_8888: return a | (b << 8) | (g << 16) | (r << 24);
    case PIXELFORMAT_L_8: return luminance(r, g, b);
    default: return 0;
    }
}

}  // namespace zw

// Basic types of the core: fixed-size integers, the byte buffer and string
// records, memory tags and the helpers that build constant string records.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zw {

using u8 = uint8_t;
using s8 = int8_t;
using u16 = uint16_t;
using s16 = int16_t;
using u32 = uint32_t;
using s32 = int32_t;
using i32 = int32_t;
using u64 = uint64_t;
using s64 = int64_t;
using i64 = int64_t;
using f32 = float;
using f64 = double;

// A tagged byte buffer (see buffer.h). The two pointers are untyped so that
// constant records of string literals can be built at compile time.
struct buffer_t {
    void* ptr;      // first byte of data, null when empty
    void* mem;      // memory held: tagged block, caller storage or null
    u64 num_bytes;  // bytes in use
    u64 max_bytes;  // capacity of mem
    u32 tag;        // memory tag for new blocks
    u32 flags;      // buffer flags, also passed as allocation flags
    u32 storage;    // bufferstorage
};

// UTF-8 text; the byte count includes the terminating NUL.
struct string_t {
    buffer_t buffer;
};

// Memory tags: three ASCII letters, the first in the lowest byte.
constexpr u32 memorytag(const char (&t)[4]) { return u32(u8(t[0])) | (u32(u8(t[1])) << 8) | (u32(u8(t[2])) << 16); }

// The text of a memory tag, for "%s" in reports.
struct memorytag_text_t {
    char text[4];
};
inline memorytag_text_t memorytag_text(u32 tag) {
    return memorytag_text_t{{char(tag & 0xFF), char((tag >> 8) & 0xFF), char((tag >> 16) & 0xFF), 0}};
}

}  // namespace zw

#define zw_STRINGIFY2(x) #x
#define zw_STRINGIFY(x) zw_STRINGIFY2(x)

#define zw_IS_POWER_OF_2(x) ((x) != 0 && (((x) & ((x)-1)) == 0))
#define zw_IS_MULTIPLE(n, a) (((n) % (a)) == 0)
#define zw_ALIGN_UP(n, a) ((((n) + (a)-1) / (a)) * (a))
#define zw_COUNTOF(a) (sizeof(a) / sizeof((a)[0]))

// A constant string record referencing a literal: no allocation, read-only data.
// storage 0 is BUFFERSTORAGE_ConstReference.
#define zw_STR_RECORD(lit)                                                                                    \
    ::zw::string_t {                                                                                          \
        ::zw::buffer_t { const_cast<void*>(static_cast<const void*>(lit)), nullptr, sizeof(lit), 0, 0, 0, 0 } \
    }

// A reference to a constant string record made from a literal.
#define zw_STR(lit)                                                   \
    ([]() -> const ::zw::string_t& {                                  \
        static constexpr ::zw::string_t zw_rec_ = zw_STR_RECORD(lit); \
        return zw_rec_;                                               \
    }())

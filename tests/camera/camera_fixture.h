// Helpers of the camera tests: messages built into owned byte blocks, and
// field lists of message bodies.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"
#include "zw/camera/camera.h"
#include "zw/core/msg.h"
#include "zw/core/msgbuilder.h"
#include "zw/image/bitmap.h"
#include "zw/image/jpegcodec.h"

namespace camtest {

// A finished message kept in memory of its own.
struct Msg {
    // Stays empty when the message could not be built, in which case body() gives null. The
    // pointers from body() and msg() point into this vector and last only as long as it is alive
    // and unchanged.
    std::vector<zw::u8> bytes;
    const zw::msgdata_t* body() const {
        return bytes.empty() ? nullptr : zw::msg_data(reinterpret_cast<const zw::msg_t*>(bytes.data()));
    }
    const zw::msg_t* msg() const { return reinterpret_cast<const zw::msg_t*>(bytes.data()); }
};

// Builds one message whose root object the function fills.
inline Msg build(const std::function<bool(zw::msgbuilder_t&)>& fill) {
    zw::msgbuilder_t b;
    zw::msgbuilder_init(b);
    zw::msgbuilder_lock(b);
    Msg out;
    zw::msg_t* m = nullptr;
    const bool began = zw::msgbuilder_begin(b, 2000, zw::MSGDATATYPE_Object);
    // The fill function runs only after the root object was begun, and its false result fails the
    // test.
    const bool filled = began && fill(b);
    EXPECT_TRUE(filled);
    if (began && zw::msgbuilder_end(b, &m) && m) {
        // The finished message lies in the builder's memory, so its bytes are copied out before
        // the builder is unlocked and ended.
        const zw::u8* p = reinterpret_cast<const zw::u8*>(m);
        out.bytes.assign(p, p + zw::msg_num_bytes(m));
    }
    zw::msgbuilder_unlock(b);
    zw::msgbuilder_term(b);
    EXPECT_TRUE(zw::msg_validate(out.msg()));
    return out;
}

// The field ids of the body's children, in order.
inline std::vector<zw::u32> fields(const zw::msgdata_t* node) {
    std::vector<zw::u32> out;
    // A null previous child asks for the first one, and a null result ends the list.
    for (const zw::msgdata_t* c = zw::msgdata_next(node, nullptr); c; c = zw::msgdata_next(node, c))
        out.push_back(zw::msgdata_field(c));
    return out;
}

inline std::string str_field(const zw::msgdata_t* node, zw::u32 key) {
    zw::string_t s;
    zw::string_init(s);
    // Tells a missing field from one that is present but empty.
    std::string out = "<absent>";
    if (zw::msgdata_get_str(node, nullptr, zw::u16(key), s)) out.assign(zw::string_cstr(s), zw::string_length(s));
    zw::string_term(s);
    return out;
}

inline bool has_field(const zw::msgdata_t* node, zw::u32 key) {
    return zw::msgdata_find(node, nullptr, zw::u16(key)) != nullptr;
}

// A real JPEG of noise, encoded by the image pipeline's encoder.
inline std::vector<zw::u8> make_jpeg(zw::u32 width, zw::u32 height, zw::u32 seed) {
    zw::bitmap_t bitmap;
    zw::bitmap_init(bitmap);
    std::vector<zw::u8> out;
    zw::u32 stride = 0;
    zw::u8* px = nullptr;
    if (zw::bitmap_alloc(bitmap, width, height, zw::PIXELFORMAT_RGB_888, zw::ORIENTATION_None) &&
        zw::bitmap_lock(bitmap, nullptr, stride, px)) {
        // The generator below would stay at 0 forever if it started there; adding 1 makes seed 0
        // start at 1. Equal seeds give equal pictures.
        zw::u32 x = seed * 2654435761u + 1;
        // Fills whole rows by stride, so any padding at the row ends is written too.
        for (zw::u64 i = 0; i < zw::u64(stride) * height; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            px[i] = zw::u8(x);
        }
        zw::bitmap_unlock(bitmap);
        zw::jpegcodec_t codec;
        zw::jpegcodec_init(codec);
        zw::buffer_t jpeg;
        zw::buffer_init(jpeg);
        // A failed allocation, lock or encoding leaves out empty, which the check at the end
        // reports.
        if (zw::jpegcodec_encode(codec, bitmap, jpeg))
            out.assign(zw::buffer_ptr(jpeg), zw::buffer_ptr(jpeg) + zw::buffer_num_bytes(jpeg));
        zw::buffer_term(jpeg);
        zw::jpegcodec_term(codec);
    }
    zw::bitmap_term(bitmap);
    EXPECT_FALSE(out.empty());
    return out;
}

}  // namespace camtest

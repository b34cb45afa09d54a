// Codec front end: detection, the decoder chain, encode, length, extension
// table, image records and per-thread contexts.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "cr3_fixtures.h"
#include "cr3_zero_large_size.h"
#include "jpeg_fixtures.h"
#include "zw/image/imagecodec.h"

using namespace zw;
using namespace zwtest;

namespace {

// Drives the codec front end from the first bytes of a file to a decoded bitmap. Detection and the
// extension table need no state; info, decode and encode go through a codec handle that the
// fixture creates after the core set-up and releases before the core goes down. Image records take
// no handle and use the context of the calling thread. The failure cases check what a call leaves
// behind: the type kept, the output buffer untouched, or the record reset.
class ImageCodec : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        imagecodec_init(codec);
        ASSERT_NE(codec, nullptr);
        bitmap_init(bm);
        exif_init(exif);
    }
    void TearDown() override {
        exif_term(exif);
        bitmap_term(bm);
        imagecodec_term(codec);
        CoreTest::TearDown();
    }
    imagecodec_t* codec = nullptr;
    bitmap_t bm;
    exif_t exif;
};

}  // namespace

TEST(ImageCodecDetect, FirstBytesDecide) {
    // The signature has to be complete: a PNG one cut to seven bytes or a TIFF header of four is
    // Unknown. TGA has no such signature, so the accepted cases rest on a second byte of 1, a
    // third of 2 or 9 and a length of at least four.
    const struct {
        bytes_t bytes;
        u32 type;
    } cases[] = {
        {{}, CODECTYPE_Unknown},
        {{0xFF}, CODECTYPE_Unknown},
        {{0xFF, 0xD8}, CODECTYPE_JPEG},
        {{'I', 'I', 0x2A, 0x00}, CODECTYPE_Unknown},  // TIFF needs 8 bytes
        {{'I', 'I', 0x2A, 0x00, 8, 0, 0, 0}, CODECTYPE_TIFF},
        {{'M', 'M', 0x00, 0x2A, 0, 0, 0, 8}, CODECTYPE_TIFF},
        {{'I', 'I', 0x55, 0x00, 8, 0, 0, 0}, CODECTYPE_Unknown},
        {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, CODECTYPE_PNG},
        {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}, CODECTYPE_Unknown},
        {{0, 1, 2, 0}, CODECTYPE_TGA},
        {{0, 1, 9, 0, 0}, CODECTYPE_TGA},
        {{0, 0, 2, 0}, CODECTYPE_Unknown},  // no colour map: not recognised
        {{0, 1, 4, 0}, CODECTYPE_Unknown},
        {{0, 1, 2}, CODECTYPE_Unknown},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        EXPECT_EQ(imagecodec_detect(as_buffer(c.bytes)), c.type);
    }
}

TEST(ImageCodecDetect, ExtensionTable) {
    // Case is ignored, but the dot is required and the whole extension must match. .CR3 gives
    // Unknown here, although a CR3 decoded from its bytes reports Raw.
    const struct {
        const char* ext;
        u32 type;
    } cases[] = {
        {".NEF", CODECTYPE_Raw},   {".cr2", CODECTYPE_Raw},      {".CR1", CODECTYPE_Raw},
        {".crw", CODECTYPE_Raw},   {".RAW", CODECTYPE_Raw},      {".dng", CODECTYPE_Raw},
        {".jpg", CODECTYPE_JPEG},  {".jpeg", CODECTYPE_JPEG},    {".PNG", CODECTYPE_PNG},
        {".tif", CODECTYPE_TIFF},  {".TIFF", CODECTYPE_TIFF},    {".tga", CODECTYPE_TGA},
        {".Targa", CODECTYPE_TGA}, {".CR3", CODECTYPE_Unknown},  {"jpg", CODECTYPE_Unknown},
        {"", CODECTYPE_Unknown},   {".jpgx", CODECTYPE_Unknown},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.ext);
        EXPECT_EQ(codectype_from_extension(string_scope_t(c.ext)), c.type);
    }
}

TEST_F(ImageCodec, JpegInfoDecodeEncodeAndLength) {
    const bytes_t jpeg = rgb_jpeg(50, 30);
    u32 type = CODECTYPE_Unknown;
    imageinfo_t info;
    imageinfo_init(info);
    ASSERT_TRUE(imagecodec_info(codec, as_buffer(jpeg), type, info, exif));
    EXPECT_EQ(type, CODECTYPE_JPEG);
    EXPECT_TRUE(imageinfo_eq(info, imageinfo_t{50, 30, PIXELFORMAT_RGBA_8888, ORIENTATION_Unknown}));

    // Reset so that the decode has to set the type itself and not inherit it from the info call.
    type = CODECTYPE_Unknown;
    ASSERT_TRUE(imagecodec_decode(codec, as_buffer(jpeg), type, bm));
    EXPECT_EQ(type, CODECTYPE_JPEG);
    EXPECT_TRUE(imageinfo_eq(bitmap_info(bm), info));
    EXPECT_EQ(imagecodec_jpeg_length(codec, as_buffer(jpeg)), jpeg.size());
    const bytes_t not_jpeg{0x00, 0xD8, 0xFF, 0xD9};
    EXPECT_EQ(imagecodec_jpeg_length(codec, as_buffer(not_jpeg)), 0u);

    buffer_t out;
    buffer_init(out);
    // The marker text shows that the refused PNG encode leaves the buffer alone: it still holds 4
    // bytes afterwards.
    ASSERT_TRUE(buffer_set(out, "keep", 4));
    EXPECT_FALSE(imagecodec_encode(codec, CODECTYPE_PNG, bm, out));
    EXPECT_EQ(buffer_num_bytes(out), 4u);
    ASSERT_TRUE(imagecodec_encode(codec, CODECTYPE_JPEG, bm, out));
    EXPECT_EQ(imagecodec_detect(out), CODECTYPE_JPEG);
    EXPECT_EQ(jpegcodec_length(out), buffer_num_bytes(out));
    buffer_term(out);
}

TEST_F(ImageCodec, NullHandleAndUnreadableBytesFail) {
    const bytes_t jpeg = rgb_jpeg(8, 8);
    imagecodec_t* none = nullptr;
    // Starts as a type that none of these bytes suggest, so a stray write would show in the check
    // at the end.
    u32 type = CODECTYPE_TGA;
    imageinfo_t info;
    imageinfo_init(info);
    EXPECT_FALSE(imagecodec_info(none, as_buffer(jpeg), type, info, exif));
    EXPECT_FALSE(imagecodec_decode(none, as_buffer(jpeg), type, bm));
    EXPECT_FALSE(imagecodec_encode(none, CODECTYPE_JPEG, bm, bm.pixels));
    EXPECT_EQ(imagecodec_jpeg_length(none, as_buffer(jpeg)), 0u);

    // The JPEG start marker gets past detection, and the 300 filler bytes then make the decoders
    // fail.
    bytes_t junk{0xFF, 0xD8};
    junk.insert(junk.end(), 300, 0x5A);
    StdoutCapture cap;
    EXPECT_FALSE(imagecodec_info(codec, as_buffer(junk), type, info, exif));
    EXPECT_FALSE(imagecodec_decode(codec, as_buffer(junk), type, bm));
    EXPECT_EQ(type, CODECTYPE_TGA);  // kept on failure
    EXPECT_FALSE(exif_not_empty(exif));
}

TEST_F(ImageCodec, UnsoundCr3BoxTreesNeverReachLibRaw) {
    // LibRaw 0.20 never returns on a box with a 64-bit size of 0: the chain
    // must return, and the CR3 walker still finds the preview where there is one.
    const bytes_t found(std::begin(CR3_ZERO_LARGE_SIZE), std::end(CR3_ZERO_LARGE_SIZE));
    // A 32-bit size of 1 means that the real size follows the box type as 64 bits, and here those
    // eight bytes are 0.
    const bytes_t zero64{0, 0, 0, 1, 'f', 'r', 'e', 'e', 0, 0, 0, 0, 0, 0, 0, 0};
    cr3options_t o;
    // The options hold a pointer, so zero64 has to live until make_cr3 has returned.
    o.stbl_tail = &zero64;
    const bytes_t built = make_cr3(o);

    StdoutCapture cap;
    u32 type = CODECTYPE_Unknown;
    imageinfo_t info;
    imageinfo_init(info);
    // found yields no preview, so all three entry points must give up and return; built has one 48
    // pixels wide and must still decode.
    EXPECT_FALSE(imagecodec_info(codec, as_buffer(found), type, info, exif));
    EXPECT_FALSE(imagecodec_decode(codec, as_buffer(found), type, bm));
    image_t image;
    image_init(image);
    EXPECT_FALSE(image_decode(image, as_buffer(found)));

    ASSERT_TRUE(imagecodec_info(codec, as_buffer(built), type, info, exif));
    EXPECT_EQ(type, CODECTYPE_Raw);
    EXPECT_EQ(info.width, 48u);
    ASSERT_TRUE(image_decode(image, as_buffer(built)));
    EXPECT_EQ(image.codec_type, CODECTYPE_Raw);
    EXPECT_EQ(bitmap_info(image.bitmap).width, 48u);
    image_term(image);
}

TEST_F(ImageCodec, ImageRecordsDecodeThroughTheThreadContext) {
    image_t image;
    image_init(image);
    EXPECT_EQ(image_codec_type(image), CODECTYPE_Unknown);
    ASSERT_TRUE(image_decode(image, as_buffer(grey_jpeg(20, 10))));
    EXPECT_TRUE(image_is_valid(image));
    EXPECT_EQ(image_codec_type(image), CODECTYPE_JPEG);
    EXPECT_EQ(image_info(image).width, 20u);

    buffer_t out;
    buffer_init(out);
    EXPECT_TRUE(image_encode(image, out));
    image_t copy;
    image_init(copy);
    // The copy shares the pixels: the type differs, but both bitmaps point to the same address.
    image_set(copy, CODECTYPE_PNG, image_bitmap(image));
    EXPECT_EQ(bitmap_pixels(image_bitmap(copy), nullptr), bitmap_pixels(image_bitmap(image), nullptr));
    const u64 before = buffer_num_bytes(out);
    EXPECT_FALSE(image_encode(copy, out));  // only JPEG images are encoded
    EXPECT_EQ(buffer_num_bytes(out), before);

    const bytes_t junk{1, 2, 3};
    // A failed decode resets the record, unlike imagecodec_decode, which leaves the caller's type
    // as it was.
    EXPECT_FALSE(image_decode(image, as_buffer(junk)));
    EXPECT_EQ(image_codec_type(image), CODECTYPE_Unknown);
    EXPECT_FALSE(image_is_valid(image));
    image_term(copy);
    image_term(image);
    buffer_term(out);
}

TEST(ImageCodecThreads, EachThreadDecodesWithItsOwnContext) {
    context_init();
    imagecodec_t* mine = nullptr;
    imagecodec_init(mine);
    const bytes_t jpeg = rgb_jpeg(120, 80);
    std::vector<std::thread> threads;
    // Both vectors have their final size before a thread starts, so each thread writes its own
    // element and nothing moves. The element type matters for good: vector<bool> would pack its
    // flags together, and two threads may not write those at once.
    std::vector<imagecodec_t*> seen(2);
    std::vector<int> good(2);
    for (int t = 0; t < 2; ++t) {
        // t is captured by value, since the loop variable may have moved on by the time the thread
        // runs.
        threads.emplace_back([&, t] {
            context_init();
            imagecodec_t* codec = nullptr;
            imagecodec_init(codec);
            seen[t] = codec;
            image_t image;
            image_init(image);
            int ok = 1;
            for (int i = 0; i < 10; ++i) ok &= image_decode(image, as_buffer(jpeg)) && image_info(image).width == 120;
            good[t] = ok;
            image_term(image);
            imagecodec_term(codec);
            context_term();
        });
    }
    // Joining comes first, because good and seen may be read only once the threads are done
    // writing.
    for (auto& th : threads) th.join();
    EXPECT_TRUE(good[0] && good[1]);
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[0], mine);
    imagecodec_term(mine);
    context_term();
}

// Raw decoder on a DNG made at test time, and the general decoder on PNGs.
#include <gtest/gtest.h>

#include <libraw/libraw.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <thread>
#include <vector>

#include "test_support.h"
#include "raw_fixtures.h"
#include "zw/image/imagecodec.h"
#include "zw/image/rawcodec.h"

using namespace zw;
using namespace zwtest;

namespace {

// Checks the raw decoder alone, the OpenCV decoder alone, and both behind the imagecodec and image
// layers, the latter from two threads. For a DNG, info describes the 64x64 raw image while decode
// delivers the 160x120 preview, and the tests rely on these sizes to tell the two apart. The codec
// type is an in-out value: the tests preset it, expect it to be set on success and to be left
// alone on refusal. Tests without the fixture call context_init before anything else and
// context_term last.
class RawCodec : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        rawcodec_init(raw);
        ASSERT_NE(raw.processor, nullptr);
        bitmap_init(bm);
        exif_init(exif);
    }
    void TearDown() override {
        exif_term(exif);
        bitmap_term(bm);
        rawcodec_term(raw);
        CoreTest::TearDown();
    }
    rawcodec_t raw;
    bitmap_t bm;
    exif_t exif;
};

// PNG is lossless and keeps the bit depth, so the decoders can be checked for exact pixel values.
// OpenCV takes the matrix channels as blue, green, red.
bytes_t encode_png(const cv::Mat& m) {
    std::vector<uchar> out;
    cv::imencode(".png", m, out);
    return bytes_t(out.begin(), out.end());
}

}  // namespace

TEST_F(RawCodec, InfoReportsTheRawImageAndDecodeTheThumbnail) {
    const bytes_t dng = make_dng();
    u32 type = CODECTYPE_Unknown;
    imageinfo_t info;
    imageinfo_init(info);
    ASSERT_TRUE(rawcodec_info(raw, as_buffer(dng), type, info, exif));
    EXPECT_EQ(type, CODECTYPE_Raw);
    EXPECT_EQ(info.width, 64u);
    EXPECT_EQ(info.height, 64u);
    // The format is that of decoded output; the stored samples are 16-bit CFA values.
    EXPECT_EQ(info.format, PIXELFORMAT_RGBA_8888);
    EXPECT_EQ(info.orientation, ORIENTATION_Rotate90);
    EXPECT_TRUE(exif_not_empty(exif));
    EXPECT_STREQ(string_cstr(exif_aperture(exif)), "2.8");
    EXPECT_STREQ(string_cstr(exif_shutter_speed(exif)), "1/250");
    EXPECT_STREQ(string_cstr(exif_iso(exif)), "400");
    EXPECT_STREQ(string_cstr(exif_focal_length(exif)), "50.0");
    // Compares the date alone; how the time behind it is written is left open here.
    EXPECT_EQ(std::string(string_cstr(exif_date_captured(exif))).substr(0, 8), "20240131");

    // Reset so that the next check proves decode sets the type itself and does not just keep what
    // info left.
    type = CODECTYPE_Unknown;
    ASSERT_TRUE(rawcodec_decode(raw, as_buffer(dng), type, bm));
    EXPECT_EQ(type, CODECTYPE_Raw);
    EXPECT_TRUE(imageinfo_eq(bitmap_info(bm), imageinfo_t{160, 120, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate90}));
}

TEST_F(RawCodec, OrientationsAndRefusedThumbnails) {
    const struct {
        uint16_t tiff;
        u32 orientation;
    } turns[] = {{8, ORIENTATION_Rotate270}, {3, ORIENTATION_Rotate180}, {1, ORIENTATION_None}};
    for (auto& t : turns) {
        SCOPED_TRACE(t.tiff);
        dngoptions_t o;
        o.orientation = t.tiff;
        u32 type = CODECTYPE_Unknown;
        // The temporary DNG lives until the whole call has returned, so the buffer made from it
        // stays valid during decoding. The same bitmap takes one result after another.
        ASSERT_TRUE(rawcodec_decode(raw, as_buffer(make_dng(o)), type, bm));
        EXPECT_EQ(bitmap_info(bm).orientation, t.orientation);
    }
    // Codes without a matching turn give no rotation instead of an error.
    EXPECT_EQ(rawcodec_orientation(4), ORIENTATION_None);
    EXPECT_EQ(rawcodec_orientation(-1), ORIENTATION_None);

    dngoptions_t rgb;
    rgb.jpeg_preview = false;
    bytes_t cut = make_dng();
    // The IFDs end at 544, so all tags survive the cut, but the 8192 bytes of raw samples behind
    // the preview cannot be complete.
    cut.resize(3000);
    // Starts like a JPEG file but holds no image.
    const bytes_t junk{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4, 5, 6, 7, 8};
    for (const bytes_t& bytes : {make_dng(rgb), cut, junk, bytes_t{}}) {
        // A value that no decoder here would report, so a write to the type on a refused input
        // would show.
        u32 type = CODECTYPE_TGA;
        EXPECT_FALSE(rawcodec_decode(raw, as_buffer(bytes), type, bm));
        EXPECT_EQ(type, CODECTYPE_TGA);
    }
}

TEST(GeneralDecoder, PngsDecodeToRgb) {
    context_init();
    ocvcodec_t ocv;
    ocvcodec_init(ocv);
    bitmap_t bm;
    bitmap_init(bm);
    // cv::Mat takes rows before columns, so this image is 7 wide and 5 high.
    cv::Mat bgra(5, 7, CV_8UC4, cv::Scalar(10, 20, 30, 40));  // blue 10, green 20, red 30
    // 10 * 257 is 2570 (0x0A0A), which becomes 10 in 8 bits whether it is shifted down by 8 or
    // divided by 257. Both images can therefore share the checks below.
    cv::Mat deep(4, 3, CV_16UC3, cv::Scalar(10 * 257, 20 * 257, 30 * 257));
    for (const cv::Mat& m : {bgra, deep}) {
        u32 type = CODECTYPE_Unknown;
        imageinfo_t info;
        EXPECT_FALSE(ocvcodec_info(ocv, as_buffer(encode_png(m)), type, info));
        ASSERT_TRUE(ocvcodec_decode(ocv, as_buffer(encode_png(m)), type, bm));
        EXPECT_EQ(type, CODECTYPE_Other);
        EXPECT_TRUE(imageinfo_eq(bitmap_info(bm),
                                 imageinfo_t{u32(m.cols), u32(m.rows), PIXELFORMAT_RGB_888, ORIENTATION_Unknown}));
        const u8* p = bitmap_pixels(bm, nullptr);
        // Runs through all pixels as one block, which also proves that rows are packed: the widths
        // 7 and 3 give rows of 21 and 9 bytes, and padding would shift the later ones. Red comes
        // first, and the alpha of 40 is dropped without being blended in.
        for (u32 i = 0; i < u32(m.cols * m.rows); ++i) {
            ASSERT_EQ(p[i * 3 + 0], 30);
            ASSERT_EQ(p[i * 3 + 1], 20);
            ASSERT_EQ(p[i * 3 + 2], 10);
        }
    }
    // a PNG header declaring 50000 x 50000 pixels: OpenCV refuses it by throwing
    bytes_t huge = encode_png(bgra);
    // In a PNG the width stands at bytes 16 to 19 and the height at 20 to 23, high byte first;
    // 0xC350 is 50000.
    huge[16] = 0, huge[17] = 0, huge[18] = 0xC3, huge[19] = 0x50;
    huge[20] = 0, huge[21] = 0, huge[22] = 0xC3, huge[23] = 0x50;
    u32 type = CODECTYPE_TGA;
    EXPECT_FALSE(ocvcodec_decode(ocv, as_buffer(huge), type, bm));
    EXPECT_FALSE(ocvcodec_decode(ocv, as_buffer(bytes_t{1, 2, 3, 4}), type, bm));
    EXPECT_EQ(type, CODECTYPE_TGA);
    bitmap_term(bm);
    ocvcodec_term(ocv);
    context_term();
}

TEST(RawThroughTheChain, InfoAndDecodeDiffer) {
    context_init();
    imagecodec_t* codec = nullptr;
    imagecodec_init(codec);
    exif_t exif;
    exif_init(exif);
    bitmap_t bm;
    bitmap_init(bm);
    const bytes_t dng = make_dng();
    u32 type = CODECTYPE_Unknown;
    imageinfo_t info;
    ASSERT_TRUE(imagecodec_info(codec, as_buffer(dng), type, info, exif));
    EXPECT_EQ(type, CODECTYPE_Raw);
    EXPECT_EQ(info.width, 64u);
    EXPECT_EQ(info.orientation, ORIENTATION_Rotate90);
    ASSERT_TRUE(imagecodec_decode(codec, as_buffer(dng), type, bm));
    EXPECT_EQ(bitmap_info(bm).width, 160u);
    EXPECT_EQ(bitmap_info(bm).orientation, ORIENTATION_Rotate90);

    // a PNG has no header-only path, but decodes through the general decoder
    const bytes_t png = encode_png(cv::Mat(6, 9, CV_8UC3, cv::Scalar(1, 2, 3)));
    // Cleared from Raw so that the failed info call can be seen to leave it alone.
    type = CODECTYPE_Unknown;
    EXPECT_FALSE(imagecodec_info(codec, as_buffer(png), type, info, exif));
    EXPECT_EQ(type, CODECTYPE_Unknown);
    ASSERT_TRUE(imagecodec_decode(codec, as_buffer(png), type, bm));
    EXPECT_EQ(type, CODECTYPE_Other);
    EXPECT_EQ(bitmap_info(bm).format, PIXELFORMAT_RGB_888);

    bitmap_term(bm);
    exif_term(exif);
    imagecodec_term(codec);
    context_term();
}

TEST(RawThroughTheChain, TwoThreadsDecodeAtOnce) {
    context_init();
    const bytes_t dng = make_dng();
    const bytes_t png = encode_png(cv::Mat(40, 30, CV_8UC3, cv::Scalar(1, 2, 3)));
    std::vector<std::thread> threads;
    // Elements of vector<int> are separate objects, so each thread may write its own without a
    // lock; vector<bool> would pack both into shared storage.
    std::vector<int> good(2);
    for (int t = 0; t < 2; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs.
        threads.emplace_back([&, t] {
            context_init();
            image_t image;
            image_init(image);
            int ok = 1;
            // The same image takes a DNG and a PNG in turn, so each decode after the first
            // replaces a result of the other codec. One failure keeps ok at 0 for good.
            for (int i = 0; i < 10; ++i) {
                ok &= image_decode(image, as_buffer(dng)) && image_codec_type(image) == CODECTYPE_Raw &&
                      image_info(image).width == 160;
                ok &= image_decode(image, as_buffer(png)) && image_codec_type(image) == CODECTYPE_Other;
            }
            good[t] = ok;
            image_term(image);
            context_term();
        });
    }
    // Joining comes before the results are read and before dng and png, which the threads use by
    // reference, go away.
    for (auto& th : threads) th.join();
    EXPECT_TRUE(good[0]);
    EXPECT_TRUE(good[1]);
    context_term();
}

// JPEG codec: decode against TurboJPEG's pixels, header reads, damaged input,
// encode read back by TurboJPEG and exiftool, and the stream length walk.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "test_support.h"
#include "jpeg_fixtures.h"
#include "zw/image/jpegcodec.h"

using namespace zw;
using namespace zwtest;

namespace {

// One codec and one bitmap serve all decodes of a test. Calling expect_reference_pixels after a
// header read, a failure or a scaled decode therefore also checks that nothing from the earlier
// call lingers in them.
class Jpeg : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        jpegcodec_init(codec);
        bitmap_init(bm);
    }
    void TearDown() override {
        bitmap_term(bm);
        jpegcodec_term(codec);
        CoreTest::TearDown();
    }
    // Decodes and compares with TurboJPEG's RGBA pixels of the same bytes.
    void expect_reference_pixels(const bytes_t& jpeg) {
        int w = 0, h = 0;
        const bytes_t expected = tj_decode_rgba(jpeg, w, h);
        ASSERT_FALSE(expected.empty());
        // Starts as Unknown, so that finding JPEG afterwards shows the decode set it.
        u32 type = CODECTYPE_Unknown;
        ASSERT_TRUE(jpegcodec_decode(codec, as_buffer(jpeg), type, bm));
        EXPECT_EQ(type, CODECTYPE_JPEG);
        ASSERT_TRUE(
            imageinfo_eq(bitmap_info(bm), imageinfo_t{u32(w), u32(h), PIXELFORMAT_RGBA_8888, ORIENTATION_Unknown}));
        // Must hold before the memcmp, which reads expected.size() bytes from the bitmap.
        ASSERT_EQ(bitmap_num_bytes(bm), expected.size());
        // The comparison is exact, with no tolerance: the codec has to give the same bytes as
        // TurboJPEG's default decode.
        EXPECT_EQ(0, std::memcmp(bitmap_pixels(bm, nullptr), expected.data(), expected.size()));
    }
    jpegcodec_t codec;
    bitmap_t bm;
};

// Offset of the SOF0 marker's height field.
size_t sof_height_at(const bytes_t& jpeg) {
    // Starts behind the two-byte start marker; i + 8 < size keeps the height and width fields
    // inside the data. After FF C0 come two length bytes and one precision byte, so the height is
    // at i + 5 and the width at i + 7.
    for (size_t i = 2; i + 8 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return i + 5;
    // 0 means not found and cannot be a real offset, since the smallest possible one is 7. A
    // progressive file ends here too, as its frame marker is C2.
    return 0;
}

std::string exiftool_value(const std::string& path, const std::string& tag) {
    // -s3 makes exiftool print the bare value without the tag name. If the command cannot be
    // started, the result is an empty string, which fails the callers' comparisons.
    const std::string cmd = "exiftool -s3 -" + tag + " '" + path + "'";
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, f)) out += buf;
        pclose(f);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace

TEST_F(Jpeg, DecodesFixturesLikeTheReference) {
    // 67x45 and 33x17 are not multiples of the block size, so the right and bottom edges hold
    // partly used blocks: 67 is four 16-pixel units and 3 pixels more, 33 is four 8-pixel blocks
    // and 1 more.
    const struct {
        const char* name;
        bytes_t jpeg;
    } fixtures[] = {
        {"rgb baseline", rgb_jpeg(67, 45)},        {"rgb progressive", rgb_jpeg(67, 45, true)},
        {"grey baseline", grey_jpeg(33, 17)},      {"grey progressive", grey_jpeg(33, 17, true)},
        {"restart markers", restart_jpeg(40, 40)},
    };
    for (auto& f : fixtures) {
        SCOPED_TRACE(f.name);
        ASSERT_FALSE(f.jpeg.empty());
        u32 type = CODECTYPE_Unknown;
        imageinfo_t info;
        imageinfo_init(info);
        ASSERT_TRUE(jpegcodec_info(codec, as_buffer(f.jpeg), type, info));
        EXPECT_EQ(type, CODECTYPE_JPEG);
        // Holds for the grey files too: they are reported, and then decoded, as RGBA.
        EXPECT_EQ(info.format, PIXELFORMAT_RGBA_8888);
        EXPECT_EQ(info.orientation, ORIENTATION_Unknown);
        expect_reference_pixels(f.jpeg);  // also right after an info call
    }
}

TEST_F(Jpeg, TruncatedScanDecodesWithOneWarning) {
    bytes_t jpeg = rgb_jpeg(64, 64);
    // Keeping two thirds of the bytes leaves the headers whole and cuts the scan data.
    jpeg.resize(jpeg.size() * 2 / 3);
    StdoutCapture cap;
    u32 type = CODECTYPE_Unknown;
    EXPECT_TRUE(jpegcodec_decode(codec, as_buffer(jpeg), type, bm));
    const std::string out = cap.take();
    // This count covers all messages with the prefix and the next one a single text; both being 1
    // means that no other JPEG message was logged.
    EXPECT_EQ(count_of(out, "JPEG: "), 1u) << out;
    EXPECT_EQ(count_of(out, "JPEG: Premature end of JPEG file"), 1u) << out;
    // The bitmap has its full 16384 bytes although the scan stops early.
    EXPECT_EQ(bitmap_num_bytes(bm), 64u * 64u * 4u);
}

TEST_F(Jpeg, DamagedInputFailsAndTheCodecStaysUsable) {
    // The fixed seed gives the same bytes on each run. Starting them with FF D8 gets the input
    // past the signature check, so that the marker parsing is what fails.
    std::mt19937 rng(7);
    bytes_t garbage{0xFF, 0xD8};
    for (int i = 0; i < 4000; ++i) garbage.push_back((unsigned char)rng());

    bytes_t zero_height = rgb_jpeg(16, 16);
    const size_t at = sof_height_at(zero_height);
    ASSERT_NE(at, 0u);
    zero_height[at] = zero_height[at + 1] = 0;

    bytes_t huge = rgb_jpeg(16, 16);
    // The offset found in zero_height fits here as well, because both files come from the same
    // rgb_jpeg(16, 16) call. Bytes at and at + 1 hold the height, at + 2 and at + 3 the width, and
    // 0xFFDC is 65500. As RGBA that would take 65500 * 65500 * 4 = 17161000000 bytes.
    huge[at] = huge[at + 2] = 0xFF;  // 65500 x 65500
    huge[at + 1] = huge[at + 3] = 0xDC;

    const bytes_t good = rgb_jpeg(24, 16);
    const struct {
        const char* name;
        bytes_t jpeg;
        const char* log;
    } cases[] = {
        {"random bytes", garbage, "JPEG decoder error"},
        {"zero height", zero_height, "JPEG: Empty JPEG image (DNL not supported)"},
        {"65500 square", huge, "bitmap too large: 65500x65500 RGBA_8888"},
        {"empty", bytes_t{}, "JPEG"},
        {"start marker only", bytes_t{0xFF, 0xD8}, "JPEG: Premature end of JPEG file"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        StdoutCapture cap;
        // Starts as PNG, a value that no JPEG call would set, so the check below shows that a
        // failed call leaves the caller's type alone.
        u32 type = CODECTYPE_PNG;
        imageinfo_t info;
        imageinfo_init(info);
        // The oversized file is left out because its header is well formed; what fails is the
        // bitmap, which the decode needs and a header read does not.
        if (std::string(c.name) != "65500 square") {
            EXPECT_FALSE(jpegcodec_info(codec, as_buffer(c.jpeg), type, info));
        }
        EXPECT_FALSE(jpegcodec_decode(codec, as_buffer(c.jpeg), type, bm));
        EXPECT_EQ(type, CODECTYPE_PNG);
        const std::string out = cap.take();
        EXPECT_NE(out.find(c.log), std::string::npos) << out;
        // Runs after each failure with the same codec and bitmap, so an error state left behind by
        // one case would show up here.
        expect_reference_pixels(good);
    }
}

TEST_F(Jpeg, EncodesEveryFormatAtQuality92) {
    const int w = 48, h = 32;
    const std::string dir = make_temp_dir("encode");
    for (u32 format : {PIXELFORMAT_RGB_888, PIXELFORMAT_RGBA_8888, PIXELFORMAT_ABGR_8888, PIXELFORMAT_L_8}) {
        SCOPED_TRACE(string_cstr(pixelformat_to_str(format)));
        const u32 bpp = pixelformat_bytes_per_pixel(format);
        // The same bitmap is allocated again for each format.
        ASSERT_TRUE(bitmap_alloc(bm, w, h, format, ORIENTATION_None));
        u32 stride = 0;
        u8* p = nullptr;
        ASSERT_TRUE(bitmap_lock(bm, nullptr, stride, p));
        // one flat colour per format: red 200, green 100, blue 50 where it has them
        for (int i = 0; i < w * h; ++i) {
            u8* px = p + size_t(i) * bpp;
            switch (format) {
            case PIXELFORMAT_RGB_888: px[0] = 200, px[1] = 100, px[2] = 50; break;
            case PIXELFORMAT_RGBA_8888: px[0] = 200, px[1] = 100, px[2] = 50, px[3] = 255; break;
            // ABGR puts alpha in the first byte and red in the last, so the colour is written in
            // reverse order to RGBA.
            case PIXELFORMAT_ABGR_8888: px[0] = 255, px[1] = 50, px[2] = 100, px[3] = 200; break;
            default: px[0] = 120; break;
            }
        }
        bitmap_unlock(bm);

        buffer_t out;
        buffer_init(out);
        ASSERT_TRUE(jpegcodec_encode(codec, bm, out));
        // Copies the encoded bytes, since the buffer is terminated right after.
        const bytes_t jpeg(buffer_ptr(out), buffer_ptr(out) + buffer_num_bytes(out));
        buffer_term(out);
        // The marker walk has to end exactly at the last byte the encoder wrote.
        EXPECT_EQ(jpegcodec_length(as_buffer(jpeg)), jpeg.size());

        int dw = 0, dh = 0;
        const bytes_t px = tj_decode_rgba(jpeg, dw, dh);
        ASSERT_EQ(dw, w);
        ASSERT_EQ(dh, h);
        const int expected[3] = {format == PIXELFORMAT_L_8 ? 120 : 200, format == PIXELFORMAT_L_8 ? 120 : 100,
                                 format == PIXELFORMAT_L_8 ? 120 : 50};
        // Samples pixel 48 * 32 / 2 = 768, the first one of row 16. The tolerance of 3 allows for
        // lossy coding and colour conversion; a grey file decodes to 120 in all three channels.
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[size_t(w * h / 2) * 4 + c], expected[c], 3) << c;

        const std::string path = dir + "/f" + std::to_string(format) + ".jpg";
        write_file(path, jpeg);
        // The estimate is worked out from the quantisation tables in the file, so it checks the
        // encoder's quality setting independently of the pixels.
        EXPECT_EQ(exiftool_value(path, "JPEGQualityEstimate"), "92");
        EXPECT_EQ(exiftool_value(path, "ColorComponents"), format == PIXELFORMAT_L_8 ? "1" : "3");
    }

    buffer_t out;
    buffer_init(out);
    // Known content in the output buffer, to show that the failed encodes below leave it as it
    // was.
    ASSERT_TRUE(buffer_set(out, "keep", 4));
    bitmap_t unknown;
    bitmap_init(unknown);
    EXPECT_FALSE(jpegcodec_encode(codec, unknown, out));
    // Gives the bitmap a size but no usable format and no pixels, so this call has to be refused
    // for a different reason than the empty bitmap before it.
    unknown.info = imageinfo_t{4, 4, PIXELFORMAT_Unknown, ORIENTATION_None};
    EXPECT_FALSE(jpegcodec_encode(codec, unknown, out));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer_ptr(out)), buffer_num_bytes(out)), "keep");
    bitmap_term(unknown);
    buffer_term(out);
}

TEST(JpegLength, WalksMarkersToTheEndOfImage) {
    const bytes_t plain = rgb_jpeg(40, 30);
    const bytes_t progressive = rgb_jpeg(40, 30, true);
    const bytes_t restart = restart_jpeg(64, 48);
    const bytes_t thumb = exif_thumbnail_jpeg(64, 48);
    ASSERT_FALSE(thumb.empty());
    // Makes sure the fixture is a hard one: its first FF D9 belongs to the inner thumbnail, so the
    // walk must skip the EXIF segment by its length instead of searching for the end marker.
    ASSERT_GT(count_of(std::string(thumb.begin(), thumb.end()), "\xFF\xD9"), 1u);  // the inner thumbnail ends too
    // restart markers and stuffed bytes inside the scan
    const std::string rs(restart.begin(), restart.end());
    // The explicit length of 2 matters for the pattern on the next line, which contains a zero
    // byte and would otherwise be cut down to FF.
    ASSERT_GT(count_of(rs, std::string("\xFF\xD0", 2)), 0u);
    ASSERT_GT(count_of(rs, std::string("\xFF\x00", 2)), 0u);

    bytes_t padded = plain;
    padded.insert(padded.end(), 100, 0xAB);
    bytes_t no_end = plain;
    // Drops the final FF D9.
    no_end.resize(no_end.size() - 2);
    bytes_t fill = plain;
    fill.insert(fill.end() - 2, 0xFF);  // FF FF D9

    const struct {
        const char* name;
        bytes_t bytes;
        // Expected result: the number of bytes up to and including the end marker, or 0 when the
        // walk does not reach one. Trailing bytes do not count, so "end right away" gives 4 out of
        // 6 bytes.
        u64 length;
    } cases[] = {
        {"exact", plain, plain.size()},
        {"padding", padded, plain.size()},
        {"no end marker", no_end, 0},
        {"fill byte before the end", fill, fill.size()},
        {"progressive", progressive, progressive.size()},
        {"restart markers", restart, restart.size()},
        {"exif thumbnail", thumb, thumb.size()},
        {"three bytes", bytes_t{0xFF, 0xD8, 0xFF}, 0},
        {"empty", bytes_t{}, 0},
        {"end right away", bytes_t{0xFF, 0xD8, 0xFF, 0xD9, 0, 0}, 4},
        {"fill bytes to the end", bytes_t{0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xFF}, 0},
        {"segment length 0", bytes_t{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x00, 0xFF, 0xD9}, 0},
        {"segment length 1", bytes_t{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0xFF, 0xD9}, 0},
        {"segment past the end", bytes_t{0xFF, 0xD8, 0xFF, 0xE0, 0x10, 0x00, 0xFF, 0xD9}, 0},
        {"length field cut", bytes_t{0xFF, 0xD8, 0xFF, 0xE0, 0x00}, 0},
        {"no marker after a segment", bytes_t{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02, 0x00, 0xD9}, 0},
        {"scan ending in FF", bytes_t{0xFF, 0xD8, 0xFF, 0xDA, 0x12, 0xFF}, 0},
        {"restart marker then end", bytes_t{0xFF, 0xD8, 0xFF, 0xD3, 0xFF, 0x01, 0xFF, 0xD9}, 8},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A segment's length counts its own two bytes, so 0 and 1 are impossible, and 2 is an
        // empty segment that a new FF must follow. 10 00 means 4096 bytes and runs past an 8-byte
        // input. D3 and 01 carry no length field, so the walk steps over two bytes for each and
        // reaches the end at 8.
        EXPECT_EQ(jpegcodec_length(as_buffer(c.bytes)), c.length);
    }
}

// Reduced decodes: sides rounded up, the pixels TurboJPEG's scaled decode
// gives; other denominators are refused.
TEST_F(Jpeg, ScaledDecodesMatchTheReferenceScaling) {
    const bytes_t jpeg = rgb_jpeg(101, 51);
    for (int denom : {1, 2, 4, 8}) {
        SCOPED_TRACE(denom);
        // Rounds up by adding denom - 1 before dividing: 101x51 becomes 51x26, 26x13 and 13x7 for
        // 2, 4 and 8.
        const int w = (101 + denom - 1) / denom, h = (51 + denom - 1) / denom;
        bytes_t expected(size_t(w) * h * 4);
        tjhandle tj = tjInitDecompress();
        // TurboJPEG chooses its scaling factor from the requested width and height, so w and h
        // must be exactly the rounded-up sides to get the matching reduction.
        ASSERT_EQ(tjDecompress2(tj, jpeg.data(), (unsigned long)jpeg.size(), expected.data(), w, 0, h, TJPF_RGBA, 0),
                  0);
        tjDestroy(tj);
        u32 type = CODECTYPE_Unknown;
        ASSERT_TRUE(jpegcodec_decode_scaled(codec, as_buffer(jpeg), u32(denom), type, bm));
        ASSERT_TRUE(
            imageinfo_eq(bitmap_info(bm), imageinfo_t{u32(w), u32(h), PIXELFORMAT_RGBA_8888, ORIENTATION_Unknown}));
        ASSERT_EQ(bitmap_num_bytes(bm), expected.size());
        EXPECT_EQ(0, std::memcmp(bitmap_pixels(bm, nullptr), expected.data(), expected.size()));
    }
    u32 type = CODECTYPE_Unknown;
    // 16 shows that being a power of two is not enough, and 0 must be refused before it is used as
    // a divisor.
    for (u32 denom : {0u, 3u, 16u})
        EXPECT_FALSE(jpegcodec_decode_scaled(codec, as_buffer(jpeg), denom, type, bm)) << denom;
    expect_reference_pixels(jpeg);  // a full decode after the scaled ones
}

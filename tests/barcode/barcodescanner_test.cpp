// Barcode scanner: QR codes made by qrencode and decoded through the codec,
// Code128 made by zxing's writer, halving, read counts and restrictions.
#include <gtest/gtest.h>

#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"
#include "zw/barcode/barcodescanner.h"
#include "zw/core/log.h"

using namespace zw;
using namespace zwtest;

namespace {

// An L_8 bitmap filled by a pixel function.
template <typename F>
void make_grey(image_t& image, u32 w, u32 h, F pixel) {
    // The checks in here return from this helper only, so a failed allocation is recorded as a
    // failure of the test that called it.
    bitmap_t bm;
    bitmap_init(bm);
    ASSERT_TRUE(bitmap_alloc(bm, w, h, PIXELFORMAT_L_8, ORIENTATION_None));
    u32 stride = 0;
    u8* px = nullptr;
    ASSERT_TRUE(bitmap_lock(bm, nullptr, stride, px));
    // Rows are addressed by the stride that the lock returned, which may be larger than the width.
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x) px[size_t(y) * stride + x] = pixel(x, y);
    bitmap_unlock(bm);
    // The image has to hold the pixels by itself from here on, because the local bitmap ends on
    // the next line and the tests scan the image later.
    image_set(image, CODECTYPE_Other, bm);
    bitmap_term(bm);
}

// Each test gets a fresh scanner, an image without pixels, and output strings and rect of its own.
// SetUp starts the core before anything is initialised, and TearDown ends the members before the
// core goes away.
class BarcodeScanner : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        // The tests read the scanner's messages from captured stdout and count them, so verbose
        // application logging must be on. TearDown switches it off again.
        log_set_levels(LOGLEVEL_Verbose, LOGCATEGORY_App, true);
        barcodescanner_init(scanner);
        image_init(image);
        string_init(text);
        string_init(format);
        string_init(restriction);
        rect_init(rect);
    }
    void TearDown() override {
        string_term(restriction);
        string_term(format);
        string_term(text);
        image_term(image);
        barcodescanner_term(scanner);
        log_set_levels(LOGLEVEL_Verbose, LOGCATEGORY_App, false);
        CoreTest::TearDown();
    }

    // The qrencode image of "ABC" (10 pixels a module, 290 x 290), decoded
    // through the codec.
    void load_qr_abc(image_t& out) {
        // Needs the qrencode program on the path; a non-zero exit status fails the test at the
        // check below.
        const std::string dir = make_temp_dir("qr");
        const std::string png = dir + "/abc.png";
        ASSERT_EQ(std::system(("qrencode -s 10 -o " + png + " ABC").c_str()), 0);
        std::ifstream in(png, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        buffer_t buf;
        buffer_init(buf);
        ASSERT_TRUE(buffer_set(buf, bytes.data(), bytes.size()));
        ASSERT_TRUE(image_decode(out, buf));
        buffer_term(buf);
        // "ABC" fits the smallest QR code, 21 modules a side. With a quiet zone of 4 modules on
        // each side that makes 29 modules, or 290 pixels at 10 pixels a module. The fractions
        // expected in the tests rest on this size.
        ASSERT_EQ(image_info(out).width, 290u);
        ASSERT_EQ(image_info(out).height, 290u);
    }

    // The QR image's module value (true = dark) at a pixel of the 290 grid.
    static bool dark(const image_t& qr, u32 x, u32 y) {
        // Rows are taken as width times bytes per pixel, so the image must have no padding at the
        // row ends. The first byte of a pixel is enough, since the picture is black and white and
        // its channels agree.
        const u8* p = bitmap_pixels(image_bitmap(qr), nullptr);
        const u32 bpp = pixelformat_bytes_per_pixel(image_info(qr).format);
        return p[(size_t(y) * image_info(qr).width + x) * bpp] < 128;
    }

    bool scan(const char* limit = "") {
        // The restriction is replaced on every call, while text, format and rect keep what the
        // last scan left in them. That lets a test put a marker in text and see whether a miss
        // touches it.
        string_set_cstr(restriction, limit);
        return barcodescanner_scan(scanner, image, restriction, text, format, rect);
    }

    barcodescanner_t scanner;
    image_t image;
    string_t text;
    string_t format;
    string_t restriction;
    rect_t rect;
};

}  // namespace

TEST_F(BarcodeScanner, QrCodeGivesTextFormatAndFractionsWithTheLogLayout) {
    load_qr_abc(image);
    // The scratch check below means something only if the decoded image is not grey already.
    ASSERT_EQ(image_info(image).format, PIXELFORMAT_RGB_888);
    StdoutCapture cap;
    ASSERT_TRUE(scan());
    const std::string out = cap.take();
    EXPECT_STREQ(string_cstr(text), "ABC");
    EXPECT_STREQ(string_cstr(format), "QRCode");
    // The quiet zone is 4 modules of 10 pixels, so the code starts at pixel 40 and ends 21 modules
    // later at 250. Dividing by 290 gives the fractions.
    EXPECT_FLOAT_EQ(rect.left, 40.f / 290.f);
    EXPECT_FLOAT_EQ(rect.top, 40.f / 290.f);
    EXPECT_FLOAT_EQ(rect.right, 250.f / 290.f);
    EXPECT_FLOAT_EQ(rect.bottom, 250.f / 290.f);
    // The colour image was read through its grey copy.
    EXPECT_EQ(bitmap_info(scanner.scratch[0]).format, PIXELFORMAT_L_8);
    // The fixed text stops before the value of numBits, which the pattern below accepts as any
    // number. The format L_8 shows that the reader got the grey copy.
    EXPECT_NE(out.find("zxing barcode result:\nimage:    290x290 L_8\nstatus:   0\ntext:     ABC\nnumBits:  "),
              std::string::npos)
        << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("\nnumBits:  [0-9]+\nformat:   8192 QRCode\nlocation: "
                                                  "\\(40, 40\\) - \\(250, 250\\)\n")))
        << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("scanned zxing barcode in [0-9]+\\.[0-9]{2}ms: ABC\n"))) << out;
    // A hit on the first read must not log a miss, so no halving took place.
    EXPECT_EQ(count_of(out, "no zxing barcode found"), 0);
}

TEST_F(BarcodeScanner, GreyImagesAreReadWithoutACopy) {
    image_t qr;
    image_init(qr);
    load_qr_abc(qr);
    // The pixel function runs for the whole bitmap inside this call, so the captured QR image can
    // end right after it.
    make_grey(image, 290, 290, [&](u32 x, u32 y) { return u8(dark(qr, x, y) ? 0 : 255); });
    image_term(qr);
    StdoutCapture cap;
    ASSERT_TRUE(scan());
    EXPECT_STREQ(string_cstr(text), "ABC");
    // An L_8 image goes to the reader directly, so the first scratch bitmap must stay unallocated.
    // A grey copy made without need would show up here.
    EXPECT_FALSE(bitmap_is_valid(scanner.scratch[0]));
    EXPECT_EQ(bitmap_info(scanner.scratch[0]).width, 0u);
}

TEST_F(BarcodeScanner, MissesHalveWhileASideIsAtLeast512) {
    struct Case {
        u32 w, h;
        int reads;
    };
    // The longer side decides: 1024 x 1024 is read at 1024, 512 and 256, three reads, while 1023 x
    // 600 drops to 511 and stops after two. 1025 x 1 is read once although it is wide enough,
    // because halving a height of 1 leaves no rows.
    for (const Case c : {Case{511, 511, 1}, Case{512, 100, 2}, Case{100, 512, 2}, Case{600, 400, 2},
                         Case{1024, 1024, 3}, Case{1023, 600, 2}, Case{1, 1, 1}, Case{1025, 1, 1}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        // A diagonal ramp that wraps at 256 gives the reader real contrast but no code to find.
        make_grey(image, c.w, c.h, [](u32 x, u32 y) { return u8((x * 7 + y * 3) & 255); });
        // A marker: a scan that finds nothing must leave the caller's text as it was.
        string_set_cstr(text, "kept");
        StdoutCapture cap;
        EXPECT_FALSE(scan());
        const std::string out = cap.take();
        EXPECT_EQ(count_of(out, "no zxing barcode found within "), c.reads) << out;
        EXPECT_STREQ(string_cstr(text), "kept");
    }
}

// The image is only initialised here and never given a bitmap. The scan must still return false
// and log the miss once, without trying smaller sizes.
TEST_F(BarcodeScanner, ImageWithoutPixelsIsOneMiss) {
    StdoutCapture cap;
    EXPECT_FALSE(scan());
    EXPECT_EQ(count_of(cap.take(), "no zxing barcode found within "), 1);
}

// Readable only after halving: the QR at 580 x 580 in low contrast with a
// 1-pixel checkerboard that the halving averages away.
TEST_F(BarcodeScanner, CodeFoundAfterHalvingReportsFractionsOfTheFullImage) {
    image_t qr;
    image_init(qr);
    load_qr_abc(qr);
    make_grey(image, 580, 580, [&](u32 x, u32 y) {
        // A dark module has pixels of 155 and 0 (75 - 80 is clamped), a light one 255 (260 is
        // clamped) and 100. At full size some light pixels are therefore darker than some dark
        // ones. Every 2 x 2 block holds two of each, so halving gives about 77 for dark and 177
        // for light, which can be told apart.
        const int base = dark(qr, x / 2, y / 2) ? 75 : 180;
        return u8(std::clamp(base + (((x + y) & 1) ? 80 : -80), 0, 255));
    });
    image_term(qr);
    StdoutCapture cap;
    ASSERT_TRUE(scan());
    const std::string out = cap.take();
    // One miss at 580 x 580, then the hit at 290 x 290 that the next check finds in the log.
    EXPECT_EQ(count_of(out, "no zxing barcode found within "), 1) << out;
    EXPECT_NE(out.find("image:    290x290 L_8"), std::string::npos) << out;
    EXPECT_STREQ(string_cstr(text), "ABC");
    // Fractions do not depend on the size that was read: 40 / 290 in the halved image is the same
    // place as 80 / 580 in the full one.
    EXPECT_FLOAT_EQ(rect.left, 40.f / 290.f);
    EXPECT_FLOAT_EQ(rect.top, 40.f / 290.f);
    EXPECT_FLOAT_EQ(rect.right, 250.f / 290.f);
    EXPECT_FLOAT_EQ(rect.bottom, 250.f / 290.f);
}

TEST_F(BarcodeScanner, RestrictionsSelectFormatsAndIgnoreUnknownNames) {
    load_qr_abc(image);
    struct Case {
        const char* restriction;
        bool found;
        const char* warning;  // the names in the warning, or null
    };
    // Unknown names are dropped with a warning. If no known name is left, as with "Bogus", the
    // scan is unrestricted and still finds the QR code; if EAN-13 is left, it misses. Commas, bars
    // and spaces separate names and empty entries are skipped. Case, hyphens and underscores do
    // not matter, so "ean_13 qr-code" names two known formats.
    for (const Case c :
         {Case{"", true, nullptr}, Case{"QRCode", true, nullptr}, Case{"EAN13", false, nullptr},
          Case{"QRCode, Bogus", true, "Bogus"}, Case{"Bogus", true, "Bogus"},
          Case{"EAN-13|bogus1,,bogus2 ", false, "bogus1, bogus2"}, Case{"ean_13 qr-code", true, nullptr}}) {
        SCOPED_TRACE(c.restriction);
        string_set_cstr(text, "kept");
        StdoutCapture cap;
        EXPECT_EQ(scan(c.restriction), c.found);
        const std::string out = cap.take();
        EXPECT_STREQ(string_cstr(text), c.found ? "ABC" : "kept");
        if (c.warning)
            EXPECT_NE(out.find(std::string("unknown barcode format ignored: ") + c.warning + "\n"), std::string::npos)
                << out;
        else
            EXPECT_EQ(out.find("unknown barcode format"), std::string::npos) << out;
    }
}

TEST_F(BarcodeScanner, Code128IsFoundWhenRestrictedToIt) {
    // The margin leaves light space beside the bars, which the position checks below rely on.
    const ZXing::BitMatrix m =
        ZXing::MultiFormatWriter(ZXing::BarcodeFormat::Code128).setMargin(20).encode(std::string("ZW-0042"), 400, 120);
    const auto px = ZXing::ToMatrix<u8>(m);
    // The size comes from the matrix itself, so it need not equal the 400 x 120 asked of the
    // writer.
    make_grey(image, u32(px.width()), u32(px.height()), [&](u32 x, u32 y) { return px.get(int(x), int(y)); });
    ASSERT_TRUE(scan("Code128"));
    EXPECT_STREQ(string_cstr(text), "ZW-0042");
    EXPECT_STREQ(string_cstr(format), "Code128");
    EXPECT_GT(rect.left, 0.f);
    EXPECT_LT(rect.right, 1.f);
    // The same picture must miss when only another format is allowed, which shows that the hit
    // above was not found in spite of the restriction.
    EXPECT_FALSE(scan("QRCode"));
}

// ABGR has no grey conversion in the blitter: the scan goes on with the
// image's own pixels, which the library reads as XBGR.
TEST_F(BarcodeScanner, AbgrImageIsReadInItsOwnFormat) {
    image_t qr;
    image_init(qr);
    load_qr_abc(qr);
    bitmap_t bm;
    bitmap_init(bm);
    ASSERT_TRUE(bitmap_alloc(bm, 290, 290, PIXELFORMAT_ABGR_8888, ORIENTATION_None));
    u32 stride = 0;
    u8* px = nullptr;
    ASSERT_TRUE(bitmap_lock(bm, nullptr, stride, px));
    for (u32 y = 0; y < 290; ++y)
        for (u32 x = 0; x < 290; ++x) {
            u8* p = px + size_t(y) * stride + x * 4;
            // Light pixels become blue 255, green 127, red 255, and dark ones 0 in all three.
            // Alpha is 255 everywhere and so carries nothing of the code.
            const u8 v = dark(qr, x, y) ? 0 : 255;
            p[0] = 255;  // alpha first, then blue, green, red
            p[1] = v;
            p[2] = u8(v / 2);
            p[3] = v;
        }
    bitmap_unlock(bm);
    image_set(image, CODECTYPE_Other, bm);
    bitmap_term(bm);
    image_term(qr);
    StdoutCapture cap;
    ASSERT_TRUE(scan());
    EXPECT_STREQ(string_cstr(text), "ABC");
    // The logged format is the image's own, not L_8, so no grey copy was read.
    EXPECT_NE(cap.take().find("image:    290x290 ABGR_8888\n"), std::string::npos);
}

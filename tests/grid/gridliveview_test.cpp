// Live-view frames of grid cameras: decoded on demand into two alternating
// images, each frame at most once, with its histogram computed once.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "grid_fixture.h"

using namespace zw;

namespace {

// A small JPEG of a colour ramp, and its pixels as TurboJPEG decodes them.
std::vector<u8> make_jpeg(int width, int height, int seed) {
    std::vector<u8> rgb(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            u8* p = &rgb[(size_t(y) * width + x) * 3];
            p[0] = u8(x * 4 + seed), p[1] = u8(y * 4), p[2] = u8((x + y) * 2 + seed);
        }
    tjhandle h = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(h, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_444, 90, 0);
    std::vector<u8> jpeg(out, out + size);
    tjFree(out);
    tjDestroy(h);
    return jpeg;
}

std::vector<u8> tj_decode_rgba(const std::vector<u8>& jpeg, int width, int height) {
    std::vector<u8> px(size_t(width) * height * 4);
    tjhandle h = tjInitDecompress();
    tjDecompress2(h, jpeg.data(), jpeg.size(), px.data(), width, 0, height, TJPF_RGBA, 0);
    tjDestroy(h);
    return px;
}

class LiveviewTest : public gridtest::GridTest {
protected:
    void SetUp() override {
        GridTest::SetUp();
        cam = grid_find_camera(grid, zwtest_str("c|lv|1"), true);
    }
    void frame(const std::vector<u8>& bytes) {
        buffer_t b;
        buffer_init(b);
        buffer_set(b, bytes.data(), bytes.size());
        grid_set_liveview_frame(grid, cam, b);
        buffer_term(b);
    }
    gridcamera_t* cam = nullptr;
};

TEST_F(LiveviewTest, DecodesOnceIntoAlternatingImages) {
    version_t v;
    version_init(v);
    EXPECT_EQ(grid_decode_liveview(grid, cam, &v), nullptr);
    EXPECT_EQ(grid_liveview_histogram(grid, cam), nullptr);

    std::vector<u8> first = make_jpeg(64, 48, 0);
    frame(first);
    const image_t* a = grid_decode_liveview(grid, cam, &v);
    ASSERT_NE(a, nullptr);
    const bitmap_t& bm = image_bitmap(*a);
    ASSERT_EQ(bm.info.width, 64u);
    ASSERT_EQ(bm.info.height, 48u);
    ASSERT_EQ(bm.info.format, PIXELFORMAT_RGBA_8888);
    std::vector<u8> expect = tj_decode_rgba(first, 64, 48);
    const u8* pixels = buffer_ptr(bm.pixels);
    for (u32 y = 0; y < 48; ++y)
        ASSERT_EQ(memcmp(pixels + size_t(y) * 64 * 4, &expect[size_t(y) * 64 * 4], 64 * 4), 0) << y;
    version_t first_version = v;
    EXPECT_EQ(grid_decode_liveview(grid, cam, &v), a);  // no second decode

    // The histogram is computed once per decoded frame.
    const histogram_t* h = grid_liveview_histogram(grid, cam);
    ASSERT_NE(h, nullptr);
    histblock_t* block = h->block;
    EXPECT_EQ(grid_liveview_histogram(grid, cam)->block, block);

    // A frame that does not decode: logged once, the last good image stays.
    grid_tick(grid);
    frame({0xFF, 0xD8, 0x00, 0x01, 0x02});
    zwtest::StdoutCapture out;
    EXPECT_EQ(grid_decode_liveview(grid, cam, &v), nullptr);
    EXPECT_EQ(grid_decode_liveview(grid, cam, &v), a);
    EXPECT_EQ(grid_decode_liveview(grid, cam, &v), a);
    std::string log = out.take();
    size_t n = 0;
    for (size_t at = log.find("failed to decode live view frame"); at != std::string::npos;
         at = log.find("failed to decode live view frame", at + 1))
        ++n;
    EXPECT_EQ(n, 1u) << log;

    // The next frame decodes into the other image; the first stays intact.
    grid_tick(grid);
    frame(make_jpeg(64, 48, 50));
    const image_t* b = grid_decode_liveview(grid, cam, &v);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, a);
    EXPECT_FALSE(version_eq(v, first_version));
    EXPECT_EQ(memcmp(buffer_ptr(image_bitmap(*a).pixels), expect.data(), 64 * 4), 0);
    version_term(v);
}

}  // namespace

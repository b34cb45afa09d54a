// The vector layer's pixels on a real OpenGL context (Xvfb, llvmpipe): a
// photo under the eight transforms, a mirrored photo's part, the histogram's
// additive colours and the blinking highlight, read back from a GPU window.
#include <QTest>
#include <functional>
#include <string>

#include "gpu_support.h"
#include "gui_fixture.h"
#include "shot_support.h"
#include "zw/gui/gpu/context.h"
#include "zw/gui/gpu/vector.h"
#include "zw/gui/gpu/texture.h"
#include "zw/gui/gpu/window.h"

using namespace zw;
using gputest::bytes_t;

namespace {

constexpr int SIZE = 128;

// Draws one vector frame on black with the given pulse.
struct VgProducer : GpuWindow::ContentProducer {
    std::function<void(gpuvg_t&)> draw;
    f32 pulse = 0.0f;
    void produce(gpu_t* gpu, gpuview_t* view, gpuframe_t* frame, gpuinput_t*) override {
        gpu_clear_view(*gpu, 0x000000ffu);
        gpuvg_t* vg = gpuvg_begin_frame(*gpu, *view, *frame);
        if (!vg) return;
        if (draw) draw(*vg);
        gpuvg_end_frame(*gpu, *view, pulse);
    }
};

// The stored-image point of displayed (u, v) under each transform.
QPointF stored(u32 t, double u, double v) {
    const QPointF table[8] = {{u, v},         {1 - u, v}, {u, 1 - v}, {v, 1 - u},
                              {1 - u, 1 - v}, {1 - v, u}, {v, u},     {1 - v, 1 - u}};
    return table[t];
}

// The test photo: quadrants red, green / blue, yellow, and a white mark in
// the stored top-left corner.
bytes_t photo_pixel(u32 x, u32 y, u32 n) {
    if (x < n / 8 && y < n / 8) return {255, 255, 255};
    if (y < n / 2) return x < n / 2 ? bytes_t{255, 0, 0} : bytes_t{0, 255, 0};
    return x < n / 2 ? bytes_t{0, 0, 255} : bytes_t{255, 255, 0};
}

QColor quadrant_colour(QPointF s) {
    if (s.y() < 0.5) return s.x() < 0.5 ? QColor(255, 0, 0) : QColor(0, 255, 0);
    return s.x() < 0.5 ? QColor(0, 0, 255) : QColor(255, 255, 0);
}

bool close_to(const QColor& a, const QColor& b, int tol = 12) {
    return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
           std::abs(a.blue() - b.blue()) <= tol;
}

class GpuVectorGlTest : public apptest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        window = new GpuWindow(&app->gpu(), &ctx->logic);
        window->setContentProducer(&producer);
        window->resize(SIZE, SIZE);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 60000));
        ASSERT_TRUE(window->allocated());
        ASSERT_EQ(window->view().width, SIZE);  // one device pixel per point here
        gputexture_init(texture, &app->gpu());
    }

    void TearDown() override {
        producer.draw = nullptr;
        window->grabFramebuffer();  // no view holds the texture any more
        gputexture_term(texture);
        delete window;
        GuiTest::TearDown();
    }

    // The texture from an RGB image of w x h.
    void makeTexture(u32 w, u32 h, const std::function<bytes_t(u32, u32)>& rgb) {
        bytes_t bytes;
        for (u32 y = 0; y < h; ++y)
            for (u32 x = 0; x < w; ++x) {
                const bytes_t c = rgb(x, y);
                bytes.insert(bytes.end(), c.begin(), c.end());
            }
        const u64 id =
            gputest::pin_image("vg-" + std::to_string(w) + "x" + std::to_string(h), w, h, PIXELFORMAT_RGB_888, bytes);
        ASSERT_TRUE(gputexture_create_from_resource(texture, id));
    }

    QImage render(std::function<void(gpuvg_t&)> draw, f32 pulse = 0.0f) {
        producer.draw = std::move(draw);
        producer.pulse = pulse;
        return window->grabFramebuffer();
    }

    GpuWindow* window = nullptr;
    VgProducer producer;
    gputexture_t texture;
};

TEST_F(GpuVectorGlTest, PhotoUnderEveryTransform) {
    constexpr u32 N = 64;
    makeTexture(N, N, [](u32 x, u32 y) { return photo_pixel(x, y, N); });
    const Rect2 d(0, 0, SIZE, SIZE);
    for (u32 t = 0; t < 8; ++t) {
        const QImage shot = render(
            [&](gpuvg_t& vg) { gpuvg_draw_texture(vg, texture, Rect2(0, 0, 1, 1), d, gpuorientation_t(t), 1.0f); });
        apptest::keep(shot, ("vg_transform_" + std::to_string(t)).c_str());
        for (const QPointF uv : {QPointF(0.25, 0.25), QPointF(0.75, 0.25), QPointF(0.25, 0.75), QPointF(0.75, 0.75)}) {
            const QColor got = shot.pixelColor(int(uv.x() * SIZE), int(uv.y() * SIZE));
            EXPECT_TRUE(close_to(got, quadrant_colour(stored(t, uv.x(), uv.y()))))
                << "transform " << t << " at " << uv.x() << "," << uv.y() << ": " << got.name().toStdString();
        }
        // The mark shows in the displayed corner whose stored point is (0, 0).
        for (const QPointF corner : {QPointF(0, 0), QPointF(1, 0), QPointF(0, 1), QPointF(1, 1)}) {
            const QPointF s = stored(t, corner.x(), corner.y());
            const bool mark = s.x() == 0 && s.y() == 0;
            const int x = corner.x() == 0 ? 4 : SIZE - 5, y = corner.y() == 0 ? 4 : SIZE - 5;
            EXPECT_EQ(close_to(shot.pixelColor(x, y), Qt::white), mark)
                << "transform " << t << " corner " << corner.x() << "," << corner.y();
        }
    }
    // Mirrored, the displayed top-left quarter is the stored top-right one:
    // green only, neither the mark nor another quadrant.
    const QImage part = render(
        [&](gpuvg_t& vg) { gpuvg_draw_texture(vg, texture, Rect2(0, 0, 0.5f, 0.5f), d, GPUORIENTATION_FlipX, 1.0f); });
    for (int y = 8; y < SIZE; y += 30)
        for (int x = 8; x < SIZE; x += 30)
            EXPECT_TRUE(close_to(part.pixelColor(x, y), QColor(0, 255, 0))) << x << "," << y;
}

// Red in the left half, green in the right, each stroke added onto its fill
// along the top; blue (maximum 0) is left out.
TEST_F(GpuVectorGlTest, HistogramColoursAddUp) {
    histblock_t data{};
    data.tables[HISTOGRAM_Red].max = 1;
    data.tables[HISTOGRAM_Green].max = 1;
    for (u32 i = 0; i < 256; ++i) {
        data.tables[i < 128 ? HISTOGRAM_Red : HISTOGRAM_Green].bins[i] = 1;
        data.tables[HISTOGRAM_Luminance].bins[i] = 1;
    }
    data.tables[HISTOGRAM_Luminance].max = 1;
    // Two pixels a bin, so that neighbouring bins' edges add up to one fill.
    window->resize(520, SIZE);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->view().width == 520; }, 30000));
    const QImage shot = render([&](gpuvg_t& vg) { gpuvg_draw_histogram(vg, data, Rect2(0, 20, 512, SIZE)); });
    apptest::keep(shot, "vg_histogram");
    // Fills: (0.6, 0.1, 0.1) and (0.1, 0.6, 0.1) over black.
    EXPECT_TRUE(close_to(shot.pixelColor(100, 80), QColor(153, 25, 25)))
        << shot.pixelColor(100, 80).name().toStdString();
    EXPECT_TRUE(close_to(shot.pixelColor(400, 80), QColor(25, 153, 25)))
        << shot.pixelColor(400, 80).name().toStdString();
    // Along the top the stroke (1, 0.1, 0.1) adds to the fill: red
    // saturates, green and blue grow beyond the fill's.
    const QColor top = shot.pixelColor(100, 20);
    EXPECT_EQ(top.red(), 255) << top.name().toStdString();
    EXPECT_GT(top.green(), 35) << top.name().toStdString();
    // Above the bars nothing.
    EXPECT_TRUE(close_to(shot.pixelColor(100, 10), Qt::black));
}

// Grey levels 0, 128 and 255 with the highlight on: unchanged at pulse 0,
// the clipped ends inverted at pulse 1; without the highlight unchanged.
TEST_F(GpuVectorGlTest, HighlightBlinksTheClippedLevels) {
    makeTexture(48, 16, [](u32 x, u32) {
        const u8 g = x < 16 ? 0 : (x < 32 ? 128 : 255);
        return bytes_t{g, g, g};
    });
    struct Case {
        bool highlight;
        f32 pulse;
        int want[3];
    };
    const Case cases[] = {{true, 0.0f, {0, 128, 255}}, {true, 1.0f, {255, 128, 0}}, {false, 1.0f, {0, 128, 255}}};
    for (const Case& c : cases) {
        const QImage shot = render(
            [&](gpuvg_t& vg) {
                gpuvg_highlight(vg, c.highlight);
                gpuvg_draw_texture(vg, texture, Rect2(0, 0, 1, 1), Rect2(0, 0, 96, 32), GPUORIENTATION_Identity, 1.0f);
                gpuvg_highlight(vg, false);
            },
            c.pulse);
        for (int i = 0; i < 3; ++i) {
            const QColor got = shot.pixelColor(16 + 32 * i, 16);
            EXPECT_TRUE(close_to(got, QColor(c.want[i], c.want[i], c.want[i]), 3))
                << c.highlight << " pulse " << c.pulse << " stripe " << i << ": " << got.name().toStdString();
        }
    }
}

}  // namespace

// The GPU window on a real X display with OpenGL: what it draws is read back
// from its frame buffer before the swap.
#include <QHBoxLayout>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>
#include <cstdlib>
#include <string>
#include <vector>

#include "gui_fixture.h"
#include "zw/app/gui/gpu_gpu.h"
#include "zw/app/gui/gpu_texture.h"
#include "zw/app/gui/window_bgfx.h"

using namespace zw;

namespace {

// Clears its frames to one colour and records what each frame gave it, with
// the window's pixel size at that moment.
struct ClearProducer : BGFXWindow::ContentProducer {
    u32 colour = 0x336699ffu;
    BGFXWindow* window = nullptr;
    struct Seen {
        gpuframe_t frame;
        gpuinput_t input;
        QSize window_pixels;
        int view_id;
    };
    std::vector<Seen> seen;

    void produce(gpu_t* gpu, gpuview_t* view, gpuframe_t* frame, gpuinput_t* input) override {
        seen.push_back({*frame, *input, window ? gpuwindow_pixel_size(*window) : QSize(), gpuview_id(*view)});
        gpu_clear_view(*gpu, colour);
    }
};

class GpuWindowTest : public apptest::GuiTest {
protected:
    // Shows the window at that size and waits until it is on the screen.
    void show(QWindow& window, int width, int height) {
        window.resize(width, height);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
    }

    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    // Pixels of the image that are not the colour (r, g, b).
    static int othersThan(const QImage& image, int r, int g, int b) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.red() != r || c.green() != g || c.blue() != b) ++n;
            }
        return n;
    }
};

// The first refresh attaches the window's view (logged once, id 0, the
// primary view); without a producer the window shows magenta.
TEST_F(GpuWindowTest, FirstRefreshAttachesAndNoProducerShowsMagenta) {
    const std::string before = logText();
    {
        BGFXWindow window;
        EXPECT_FALSE(window.allocated());
        show(window, 160, 120);
        EXPECT_TRUE(window.allocated());
        EXPECT_EQ(gpuview_id(window.view()), 0);
        EXPECT_TRUE(window.view().primary);
        EXPECT_EQ(app->gpu().ref_count, 1);

        const QImage image = window.grabFramebuffer();
        ASSERT_EQ(image.size(), QSize(160, 120));
        EXPECT_EQ(othersThan(image, 255, 0, 255), 0);
        window.grabFramebuffer();

        const std::string log = logText().substr(before.size());
        EXPECT_EQ(count(log, "allocate framebuffer"), 1) << log;
        EXPECT_EQ(count(log, "allocate framebuffer 160x120 @ 1.00"), 1) << log;
    }
    // Destroying the window detaches its view, the last one.
    EXPECT_EQ(app->gpu().ref_count, 0);
    EXPECT_EQ(app->gpu().views, 0u);
}

// A producer's clear colour reads back exactly; a resize renders at the new
// size at once, and no frame is ever drawn at a size the window no longer has.
TEST_F(GpuWindowTest, ProducerClearsAndAResizeRendersAtTheNewSizeAtOnce) {
    BGFXWindow window;
    ClearProducer producer;
    producer.window = &window;
    window.setContentProducer(&producer);
    show(window, 200, 100);

    QImage image = window.grabFramebuffer();
    ASSERT_EQ(image.size(), QSize(200, 100));
    EXPECT_EQ(othersThan(image, 0x33, 0x66, 0x99), 0);
    ASSERT_FALSE(producer.seen.empty());
    EXPECT_EQ(producer.seen.back().frame.width, 200);
    EXPECT_EQ(producer.seen.back().frame.height, 100);

    const size_t frames = producer.seen.size();
    window.resize(260, 70);
    // The resize reaches the window when the X server has done it; the
    // window then draws the new size in the resize itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return producer.seen.size() > frames && window.framebufferSize().width() == 260; },
                                60000));
    EXPECT_EQ(window.framebufferSize(), QSize(260, 70));
    for (const ClearProducer::Seen& s : producer.seen) {
        EXPECT_EQ(QSize(s.frame.width, s.frame.height), s.window_pixels);
        EXPECT_EQ(s.view_id, 0);
    }
    image = window.grabFramebuffer();
    ASSERT_EQ(image.size(), QSize(260, 70));
    EXPECT_EQ(othersThan(image, 0x33, 0x66, 0x99), 0);
}

// Events reach the producer in the next frame and their changes last one frame:
// the wheel's steps, a press with its position, a key with the application's
// modifiers.
TEST_F(GpuWindowTest, EventsReachTheNextFrameOnly) {
    BGFXWindow window;
    ClearProducer producer;
    window.setContentProducer(&producer);
    show(window, 200, 150);
    window.grabFramebuffer();

    QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, QPoint(30, 40));
    QWheelEvent wheel(QPointF(30, 40), window.mapToGlobal(QPointF(30, 40)), QPoint(0, 45), QPoint(0, 240),
                      Qt::LeftButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&window, &wheel);
    EXPECT_TRUE(wheel.isAccepted());
    QTest::keyPress(&window, Qt::Key_A, Qt::ShiftModifier);
    QTest::keyPress(&window, Qt::Key_PageDown);

    window.grabFramebuffer();
    ClearProducer::Seen s = producer.seen.back();
    EXPECT_EQ(s.frame.wheel, 2);
    EXPECT_TRUE(s.frame.mouse_down[GPUBUTTON_Left]);
    EXPECT_TRUE(s.input.mouse_changed[GPUBUTTON_Left]);
    EXPECT_EQ(s.input.press_pos[GPUBUTTON_Left].x, 30 * s.frame.pixel_ratio);
    EXPECT_EQ(s.input.press_pos[GPUBUTTON_Left].y, 40 * s.frame.pixel_ratio);
    EXPECT_EQ(s.frame.mouse_x, int(30 * s.frame.pixel_ratio));
    EXPECT_TRUE(s.frame.key_shift);
    EXPECT_TRUE(s.frame.keys[GPUFRAMEKEY_PageDown]);
    EXPECT_TRUE(s.input.keys_changed[GPUKEY_PageDown]);

    window.grabFramebuffer();
    s = producer.seen.back();
    EXPECT_EQ(s.frame.wheel, 0);
    EXPECT_TRUE(s.frame.mouse_down[GPUBUTTON_Left]);
    EXPECT_FALSE(s.input.mouse_changed[GPUBUTTON_Left]);
    EXPECT_FALSE(s.input.keys_changed[GPUKEY_PageDown]);
    EXPECT_GT(s.frame.frame_time, 0u);
}

// A window inside a widget through its container draws there; a second
// window beside the first gets its own view and draws its own colour.
TEST_F(GpuWindowTest, ContainerInAWidgetDraws) {
    BGFXWindow first;
    show(first, 80, 60);

    QWidget host;
    auto* layout = new QHBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    BGFXWindow* window = new BGFXWindow;  // the container owns it
    ClearProducer producer;
    producer.colour = 0x20c040ffu;
    window->setContentProducer(&producer);
    QWidget* container = BGFXWindow::createContainer(window, &host);
    ASSERT_NE(container, nullptr);
    EXPECT_TRUE(container->testAttribute(Qt::WA_NativeWindow));
    layout->addWidget(container);
    host.resize(220, 130);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 60000));

    const QImage image = window->grabFramebuffer();
    ASSERT_EQ(image.size(), container->size() * window->devicePixelRatio());
    EXPECT_EQ(othersThan(image, 0x20, 0xc0, 0x40), 0);
    EXPECT_EQ(gpuview_id(window->view()), 1);
    EXPECT_EQ(othersThan(first.grabFramebuffer(), 255, 0, 255), 0);
}

// Under a scale factor of 2 the frame buffer has twice the window's points.
class GpuWindowScaledTest : public GpuWindowTest {
protected:
    void SetUp() override {
        setenv("QT_SCALE_FACTOR", "2", 1);
        GpuWindowTest::SetUp();
    }
    void TearDown() override {
        GpuWindowTest::TearDown();
        unsetenv("QT_SCALE_FACTOR");
    }
};

TEST_F(GpuWindowScaledTest, ScaleFactorTwoDoublesTheFramebuffer) {
    const std::string before = logText();
    BGFXWindow window;
    ClearProducer producer;
    producer.window = &window;
    window.setContentProducer(&producer);
    show(window, 150, 100);
    ASSERT_EQ(window.devicePixelRatio(), 2.0);

    const QImage image = window.grabFramebuffer();
    ASSERT_EQ(image.size(), QSize(300, 200));
    EXPECT_EQ(othersThan(image, 0x33, 0x66, 0x99), 0);
    EXPECT_EQ(producer.seen.back().frame.pixel_ratio, 2.0f);
    EXPECT_EQ(producer.seen.back().input.width, 300.0f);
    const std::string log = logText().substr(before.size());
    EXPECT_EQ(count(log, "allocate framebuffer 300x200 @ 2.00"), 1) << log;
}

}  // namespace

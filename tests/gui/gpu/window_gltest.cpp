// The GPU window on a real X display with OpenGL: what it draws is read back
// from its frame buffer before the swap.
#include <QHBoxLayout>
#include <QOpenGLFunctions_3_3_Core>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>
#include <cstdlib>
#include <string>
#include <vector>

#include "gui_fixture.h"
#include "zw/gui/gpu/context.h"
#include "zw/gui/gpu/texture.h"
#include "zw/gui/gpu/window.h"

using namespace zw;

namespace {

// Clears its frames to one colour (and, when asked, the top left quarter to
// another) and records what each frame gave it, with the window's pixel size
// at that moment.
struct ClearProducer : GpuWindow::ContentProducer {
    u32 colour = 0x336699ffu;
    u32 corner = 0;
    GpuWindow* window = nullptr;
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
        if (corner) {
            // OpenGL counts rows from the bottom.
            QOpenGLFunctions_3_3_Core* gl = gpu_gl(*gpu);
            gl->glEnable(GL_SCISSOR_TEST);
            gl->glScissor(0, frame->height - frame->height / 2, frame->width / 2, frame->height / 2);
            gl->glClearColor(f32(corner >> 24) / 255, f32((corner >> 16) & 0xff) / 255, f32((corner >> 8) & 0xff) / 255,
                             1);
            gl->glClear(GL_COLOR_BUFFER_BIT);
            gl->glDisable(GL_SCISSOR_TEST);
        }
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
        GpuWindow window(&app->gpu(), &ctx->logic);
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
        EXPECT_EQ(zwtest::count_of(log, "allocate framebuffer"), 1) << log;
        EXPECT_EQ(zwtest::count_of(log, "allocate framebuffer 160x120 @ 1.00"), 1) << log;
    }
    // Destroying the window detaches its view, the last one.
    EXPECT_EQ(app->gpu().ref_count, 0);
    EXPECT_EQ(app->gpu().views, 0u);
}

// A producer's clear colour reads back exactly; a resize renders at the new
// size at once, and no frame is ever drawn at a size the window no longer has.
TEST_F(GpuWindowTest, ProducerClearsAndAResizeRendersAtTheNewSizeAtOnce) {
    GpuWindow window(&app->gpu(), &ctx->logic);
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

    // The read-back has the top row first.
    producer.corner = 0xff8000ffu;
    image = window.grabFramebuffer();
    EXPECT_EQ(othersThan(image.copy(0, 0, 100, 50), 0xff, 0x80, 0x00), 0);
    EXPECT_EQ(othersThan(image.copy(100, 0, 100, 100), 0x33, 0x66, 0x99), 0);
    EXPECT_EQ(othersThan(image.copy(0, 50, 100, 50), 0x33, 0x66, 0x99), 0);
    producer.corner = 0;

    // An update request draws a frame.
    size_t frames = producer.seen.size();
    window.requestUpdate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return producer.seen.size() > frames; }, 60000));

    frames = producer.seen.size();
    window.resize(260, 70);
    // The resize reaches the window when the X server has done it; the
    // window then draws the new size in the resize itself.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return producer.seen.size() > frames && window.framebufferSize().width() == 260; }, 60000));
    EXPECT_EQ(window.framebufferSize(), QSize(260, 70));
    for (const ClearProducer::Seen& s : producer.seen) {
        EXPECT_EQ(QSize(s.frame.width, s.frame.height), s.window_pixels);
        EXPECT_EQ(s.view_id, 0);
    }
    image = window.grabFramebuffer();
    ASSERT_EQ(image.size(), QSize(260, 70));
    EXPECT_EQ(othersThan(image, 0x33, 0x66, 0x99), 0);
}

// Events ask for a frame, and the producer sees each change in exactly one
// frame: the wheel's steps, a press with its position, a key; the modifier
// keys are the application's at the last key event.
TEST_F(GpuWindowTest, EventsAskForAFrameAndShowInOneFrame) {
    GpuWindow window(&app->gpu(), &ctx->logic);
    ClearProducer producer;
    window.setContentProducer(&producer);
    show(window, 200, 150);
    window.grabFramebuffer();
    const size_t from = producer.seen.size();

    // The test's key and mouse calls run the event loop, so the update the
    // first event asks for may come between the others.
    QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, QPoint(30, 40));
    QWheelEvent wheel(QPointF(30, 40), window.mapToGlobal(QPointF(30, 40)), QPoint(0, 45), QPoint(0, 240),
                      Qt::LeftButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&window, &wheel);
    EXPECT_TRUE(wheel.isAccepted());
    QTest::keyPress(&window, Qt::Key_PageDown);
    QTest::keyPress(&window, Qt::Key_A, Qt::ShiftModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return producer.seen.size() > from; }, 60000));
    window.grabFramebuffer();

    f32 wheel_steps = 0;
    int presses = 0, page_downs = 0;
    for (size_t i = from; i < producer.seen.size(); ++i) {
        const ClearProducer::Seen& s = producer.seen[i];
        wheel_steps += s.frame.wheel;
        if (s.input.mouse_changed[GPUBUTTON_Left]) {
            ++presses;
            EXPECT_TRUE(s.frame.mouse_down[GPUBUTTON_Left]);
            EXPECT_EQ(s.input.press_pos[GPUBUTTON_Left].x, 30 * s.frame.pixel_ratio);
            EXPECT_EQ(s.input.press_pos[GPUBUTTON_Left].y, 40 * s.frame.pixel_ratio);
        }
        if (s.input.keys_changed[GPUKEY_PageDown]) ++page_downs;
    }
    EXPECT_EQ(wheel_steps, 2);
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(page_downs, 1);
    ClearProducer::Seen last = producer.seen.back();
    EXPECT_TRUE(last.frame.key_shift);
    EXPECT_TRUE(last.frame.keys[GPUFRAMEKEY_PageDown]);
    EXPECT_EQ(last.frame.mouse_x, int(30 * last.frame.pixel_ratio));

    window.grabFramebuffer();
    last = producer.seen.back();
    EXPECT_EQ(last.frame.wheel, 0);
    EXPECT_TRUE(last.frame.mouse_down[GPUBUTTON_Left]);
    EXPECT_FALSE(last.input.mouse_changed[GPUBUTTON_Left]);
    EXPECT_FALSE(last.input.keys_changed[GPUKEY_PageDown]);
    QTest::mouseRelease(&window, Qt::LeftButton, Qt::NoModifier, QPoint(30, 40));
}

// What a tick asks of the window: nothing once a frame has shown every
// change; a frame after a change; frames while the producer animates; after
// input, frames for the interface to settle in, and for as long as a button
// is held.
TEST_F(GpuWindowTest, TickAsksForAFrameOnlyWhenSomethingChanged) {
    GpuWindow window(&app->gpu(), &ctx->logic);
    struct Animating : ClearProducer {
        bool on = false;
        void produce(gpu_t* gpu, gpuview_t* view, gpuframe_t* frame, gpuinput_t* input) override {
            ClearProducer::produce(gpu, view, frame, input);
            if (on) window->setAnimating();
        }
    } producer;
    producer.window = &window;
    window.setContentProducer(&producer);
    show(window, 200, 150);
    // Frames until the window's own (exposure, Enter) have passed; the
    // settling after input takes a few.
    for (int i = 0; i < 10 && window.wantsFrame(); ++i) window.grabFramebuffer();
    ASSERT_FALSE(window.wantsFrame());
    const u64 frames = window.framesRendered();
    window.grabFramebuffer();
    EXPECT_EQ(window.framesRendered(), frames + 1);
    EXPECT_FALSE(window.wantsFrame());

    window.markChanged();
    EXPECT_TRUE(window.wantsFrame());
    window.grabFramebuffer();
    EXPECT_FALSE(window.wantsFrame());

    producer.on = true;
    window.grabFramebuffer();
    EXPECT_TRUE(window.wantsFrame());
    producer.on = false;
    window.grabFramebuffer();
    EXPECT_FALSE(window.wantsFrame());

    QMouseEvent move(QEvent::MouseMove, QPointF(30, 40), window.mapToGlobal(QPointF(30, 40)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &move);
    int settling = 0;
    for (; settling < 10 && window.wantsFrame(); ++settling) window.grabFramebuffer();
    EXPECT_GE(settling, 2);
    EXPECT_LT(settling, 10);

    QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, QPoint(30, 40));
    for (int i = 0; i < 6; ++i) window.grabFramebuffer();
    EXPECT_TRUE(window.wantsFrame()) << "a held button drags over the frames";
    QTest::mouseRelease(&window, Qt::LeftButton, Qt::NoModifier, QPoint(30, 40));
    for (int i = 0; i < 10 && window.wantsFrame(); ++i) window.grabFramebuffer();
    EXPECT_FALSE(window.wantsFrame());
}

// A window inside a widget through its container draws there; a second
// window beside the first gets its own view and draws its own colour.
TEST_F(GpuWindowTest, ContainerInAWidgetDraws) {
    GpuWindow first(&app->gpu(), &ctx->logic);
    show(first, 80, 60);

    QWidget host;
    auto* layout = new QHBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    GpuWindow* window = new GpuWindow(&app->gpu(), &ctx->logic);  // the container owns it
    ClearProducer producer;
    producer.colour = 0x20c040ffu;
    window->setContentProducer(&producer);
    QWidget* container = GpuWindow::createContainer(window, &host);
    ASSERT_NE(container, nullptr);
    EXPECT_TRUE(container->testAttribute(Qt::WA_NativeWindow));
    layout->addWidget(container);
    host.resize(220, 130);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 60000));
    ASSERT_TRUE(waitOnScreen(*window));

    const QImage image = window->grabFramebuffer();
    ASSERT_EQ(image.size(), container->size() * window->devicePixelRatio());
    EXPECT_EQ(othersThan(image, 0x20, 0xc0, 0x40), 0);
    EXPECT_EQ(gpuview_id(window->view()), 1);
    EXPECT_EQ(othersThan(first.grabFramebuffer(), 255, 0, 255), 0);
}

// A window draws only while it and every window it sits in are exposed: a
// host that is hidden takes its frames, and the change waiting meanwhile is
// drawn when the host shows again. A host whose X window another client
// destroyed is marked not exposed (the window inside it is not): nothing
// asked of the window then draws into the window that no longer exists.
TEST_F(GpuWindowTest, NoFrameWhileTheHostIsNotExposed) {
    QWidget host;
    auto* layout = new QHBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    GpuWindow* window = new GpuWindow(&app->gpu(), &ctx->logic);  // the container owns it
    ClearProducer producer;
    window->setContentProducer(&producer);
    layout->addWidget(GpuWindow::createContainer(window, &host));
    host.resize(220, 130);
    host.show();
    // Drawn once every window on the way up is exposed, in whichever order
    // Qt tells them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->framesRendered() > 0; }, 60000));
    ASSERT_FALSE(window->grabFramebuffer().isNull());
    QWindow* top = host.windowHandle();
    ASSERT_NE(top, nullptr);

    // Everything that asks for a frame, at once; none may draw.
    auto askForAFrame = [&] {
        window->markChanged();
        window->tickUpdate();
        QEvent update(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(window, &update);
        EXPECT_TRUE(window->grabFramebuffer().isNull());
        QCoreApplication::processEvents();
    };

    host.hide();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !top->isExposed(); }, 60000));
    u64 frames = window->framesRendered();
    askForAFrame();
    EXPECT_EQ(window->framesRendered(), frames);
    EXPECT_TRUE(window->wantsFrame());
    host.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->framesRendered() > frames && !window->wantsFrame(); }, 60000));

    // The host's X window destroyed from a second connection to the server.
    std::string out;
    ASSERT_TRUE(zwtest::run_shell("xdotool windowclose " + std::to_string(quintptr(top->winId())), &out)) << out;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !top->isExposed(); }, 60000));
    frames = window->framesRendered();
    for (int i = 0; i < 3; ++i) askForAFrame();
    EXPECT_EQ(window->framesRendered(), frames);
    // The program goes on: another window still draws.
    GpuWindow other(&app->gpu(), &ctx->logic);
    show(other, 80, 60);
    EXPECT_EQ(othersThan(other.grabFramebuffer(), 255, 0, 255), 0);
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
    GpuWindow window(&app->gpu(), &ctx->logic);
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
    EXPECT_EQ(zwtest::count_of(log, "allocate framebuffer 300x200 @ 2.00"), 1) << log;
}

}  // namespace

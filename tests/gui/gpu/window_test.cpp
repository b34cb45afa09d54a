// The GPU window's input state, fed with synthesised Qt events and frames at
// chosen tick counts: no display, no renderer.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWindow>
#include <climits>
#include <memory>
#include <utility>
#include <vector>

#include "zw/gui/gpu/window.h"
#include "zw/core/datetime.h"

using namespace zw;

namespace {

class GpuInputTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!QGuiApplication::instance()) app = std::make_unique<QGuiApplication>(argc, argv);
    }
    static void TearDownTestSuite() { app.reset(); }

    void SetUp() override {
        gpuinput_init(input, nullptr);
        input.pixel_ratio = 2.0f;
    }
    void TearDown() override { gpuinput_term(input); }

    // One frame of the window: begin, then end.
    void frame() {
        gpuinput_begin_frame(input, now += 1000, 0.5f);
        gpuinput_end_frame(input);
    }
    void begin() { gpuinput_begin_frame(input, now += 1000, 0.5f); }

    void mouse(QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, pos, pos, button, held, Qt::NoModifier);
        gpuinput_mouse_event(input, e);
    }
    void wheel(int angle, int pixels = 0, QPointF pos = {1.25, 2.5}) {
        QWheelEvent e(pos, pos, QPoint(0, pixels), QPoint(0, angle), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
        gpuinput_wheel_event(input, e);
    }
    void key(QEvent::Type type, int qt_key, Qt::KeyboardModifiers held, Qt::KeyboardModifiers event_mods = {}) {
        QKeyEvent e(type, qt_key, event_mods);
        gpuinput_key_event(input, e, held);
    }

    static inline int argc = 1;
    static inline char arg0[] = "gpu_window_test";
    static inline char* argv[] = {arg0, nullptr};
    static inline std::unique_ptr<QGuiApplication> app;

    gpuinput_t input;
    u64 now = 5000;
};

// Window points become frame pixels: moves and presses round each coordinate
// half away from zero before the ratio, wheel positions keep their fraction.
TEST_F(GpuInputTest, PositionsInFramePixels) {
    struct Case {
        QPointF pos;
        Vec2 want;
    };
    const Case moves[] = {
        {{2.5, -2.5}, {6, -6}},
        {{1.4, 1.6}, {2, 4}},
        {{-0.5, 0.5}, {-2, 2}},
        {{-3000, 90000}, {-6000, 180000}},  // outside the window: kept as is
    };
    for (const Case& c : moves) {
        mouse(QEvent::MouseMove, c.pos, Qt::NoButton, Qt::NoButton);
        EXPECT_EQ(input.mouse_pos.x, c.want.x) << c.pos.x();
        EXPECT_EQ(input.mouse_pos.y, c.want.y) << c.pos.y();
        mouse(QEvent::MouseButtonPress, c.pos, Qt::LeftButton, Qt::LeftButton);
        EXPECT_EQ(input.mouse_pos.x, c.want.x);
        EXPECT_EQ(input.mouse_pos.y, c.want.y);
    }
    wheel(0, 0, {1.25, -2.75});
    EXPECT_EQ(input.mouse_pos.x, 2.5f);
    EXPECT_EQ(input.mouse_pos.y, -5.5f);

    // The frame record truncates toward zero.
    gpuframe_t f;
    input.mouse_pos = {-3.75f, 7.9f};
    gpuframe_fill(f, input, 640, 480);
    EXPECT_EQ(f.mouse_x, -3);
    EXPECT_EQ(f.mouse_y, 7);
    EXPECT_EQ(f.width, 640);
    EXPECT_EQ(f.height, 480);
}

// A press shows as changed in exactly one frame and takes its position in
// that frame (after a move that came before it); a release likewise; moves
// give the delta from the previous frame's end.
TEST_F(GpuInputTest, ButtonsChangeForOneFrameAndPressPositionIsTheFramesPosition) {
    mouse(QEvent::MouseMove, {10, 10}, Qt::NoButton, Qt::NoButton);
    frame();
    mouse(QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, {15, 12}, Qt::NoButton, Qt::LeftButton);
    begin();
    EXPECT_TRUE(input.mouse_down[GPUBUTTON_Left]);
    EXPECT_TRUE(input.mouse_changed[GPUBUTTON_Left]);
    EXPECT_FALSE(input.mouse_changed[GPUBUTTON_Right]);
    EXPECT_EQ(input.press_pos[GPUBUTTON_Left].x, 30);
    EXPECT_EQ(input.press_pos[GPUBUTTON_Left].y, 24);
    EXPECT_EQ(input.mouse_delta.x, 10);
    EXPECT_EQ(input.mouse_delta.y, 4);
    gpuinput_end_frame(input);

    // Held and dragged: no change, the press position stays.
    mouse(QEvent::MouseMove, {40, 40}, Qt::NoButton, Qt::LeftButton);
    begin();
    EXPECT_TRUE(input.mouse_down[GPUBUTTON_Left]);
    EXPECT_FALSE(input.mouse_changed[GPUBUTTON_Left]);
    EXPECT_EQ(input.press_pos[GPUBUTTON_Left].x, 30);
    EXPECT_EQ(input.mouse_delta.x, 50);
    gpuinput_end_frame(input);

    // The right button joins and the left one is released in one event each.
    mouse(QEvent::MouseButtonPress, {41, 40}, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
    mouse(QEvent::MouseButtonRelease, {42, 40}, Qt::LeftButton, Qt::RightButton);
    begin();
    EXPECT_FALSE(input.mouse_down[GPUBUTTON_Left]);
    EXPECT_TRUE(input.mouse_changed[GPUBUTTON_Left]);
    EXPECT_TRUE(input.mouse_down[GPUBUTTON_Right]);
    EXPECT_TRUE(input.mouse_changed[GPUBUTTON_Right]);
    EXPECT_EQ(input.press_pos[GPUBUTTON_Left].x, 30);  // a release takes no position
    EXPECT_EQ(input.press_pos[GPUBUTTON_Right].x, 84);
    gpuinput_end_frame(input);

    begin();
    for (u32 b = 0; b < GPUBUTTON_Count; ++b) EXPECT_FALSE(input.mouse_changed[b]) << b;
    EXPECT_EQ(input.mouse_delta.x, 0);

    // The middle button is bit 2 of Qt's mask.
    mouse(QEvent::MouseButtonPress, {0, 0}, Qt::MiddleButton, Qt::MiddleButton);
    EXPECT_TRUE(input.mouse_down[GPUBUTTON_Middle]);
    EXPECT_FALSE(input.mouse_down[GPUBUTTON_Left]);
    EXPECT_FALSE(input.mouse_down[GPUBUTTON_Right]);
}

// A press and release between two frames (a quick click, a touchpad's tap)
// show as a press in one frame and a release in the next, at their own
// positions, with later moves after them; a double tap gives four frames;
// keys likewise. The window asks for a frame while any change waits. A
// held button still drags: moves while it is held apply at once.
TEST_F(GpuInputTest, ChangesBetweenTwoFramesShowOneFrameEach) {
    struct Seen {
        bool down, changed;
        f32 x;
    };
    auto frames = [&](int n) {
        std::vector<Seen> out;
        for (int i = 0; i < n; ++i) {
            begin();
            out.push_back({input.mouse_down[GPUBUTTON_Left], input.mouse_changed[GPUBUTTON_Left], input.mouse_pos.x});
            gpuinput_end_frame(input);
        }
        return out;
    };
    auto expect = [](const std::vector<Seen>& got, const std::vector<Seen>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].down, want[i].down) << "frame " << i;
            EXPECT_EQ(got[i].changed, want[i].changed) << "frame " << i;
            EXPECT_EQ(got[i].x, want[i].x) << "frame " << i;
        }
    };

    // A quick click, then a move: the press at its own position, the move
    // after the release.
    mouse(QEvent::MouseButtonPress, {10, 5}, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, {11, 5}, Qt::LeftButton, Qt::NoButton);
    mouse(QEvent::MouseMove, {30, 5}, Qt::NoButton, Qt::NoButton);
    EXPECT_TRUE(gpuinput_has_pending(input));
    expect(frames(3), {{true, true, 20}, {false, true, 60}, {false, false, 60}});
    EXPECT_EQ(input.press_pos[GPUBUTTON_Left].x, 20);
    EXPECT_FALSE(gpuinput_has_pending(input));

    // A double tap between two frames: four frames, alternating.
    mouse(QEvent::MouseButtonPress, {1, 1}, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, {1, 1}, Qt::LeftButton, Qt::NoButton);
    mouse(QEvent::MouseButtonDblClick, {2, 1}, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, {2, 1}, Qt::LeftButton, Qt::NoButton);
    expect(frames(5), {{true, true, 2}, {false, true, 2}, {true, true, 4}, {false, true, 4}, {false, false, 4}});
    EXPECT_FALSE(gpuinput_has_pending(input));

    // Held: the drag's moves are not held back.
    mouse(QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton, Qt::LeftButton);
    frame();
    mouse(QEvent::MouseMove, {8, 5}, Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, {12, 5}, Qt::NoButton, Qt::LeftButton);
    EXPECT_FALSE(gpuinput_has_pending(input));
    begin();
    EXPECT_TRUE(input.mouse_down[GPUBUTTON_Left]);
    EXPECT_FALSE(input.mouse_changed[GPUBUTTON_Left]);
    EXPECT_EQ(input.mouse_delta.x, 14);
    gpuinput_end_frame(input);
    mouse(QEvent::MouseButtonRelease, {12, 5}, Qt::LeftButton, Qt::NoButton);
    frame();

    // A key pressed and released between two frames, with Shift let go in
    // between: the key's release and Shift's wait for the second frame.
    key(QEvent::KeyPress, Qt::Key_PageDown, Qt::ShiftModifier);
    key(QEvent::KeyRelease, Qt::Key_PageDown, Qt::NoModifier);
    begin();
    EXPECT_TRUE(input.keys[GPUKEY_PageDown]);
    EXPECT_TRUE(input.keys_changed[GPUKEY_PageDown]);
    EXPECT_TRUE(input.keys[GPUKEY_Shift]);
    gpuinput_end_frame(input);
    begin();
    EXPECT_FALSE(input.keys[GPUKEY_PageDown]);
    EXPECT_TRUE(input.keys_changed[GPUKEY_PageDown]);
    EXPECT_FALSE(input.keys[GPUKEY_Shift]);
    gpuinput_end_frame(input);
    EXPECT_FALSE(gpuinput_has_pending(input));

    // More changes than the queue holds between two frames: none is lost,
    // the last state holds.
    for (u32 i = 0; i < GPUINPUT_QUEUE_SIZE + 3; ++i) {
        mouse(QEvent::MouseButtonPress, {1, 1}, Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, {1, 1}, Qt::LeftButton, Qt::NoButton);
    }
    for (int i = 0; i < int(2 * GPUINPUT_QUEUE_SIZE) && gpuinput_has_pending(input); ++i) frame();
    EXPECT_FALSE(gpuinput_has_pending(input));
    EXPECT_FALSE(input.mouse_down[GPUBUTTON_Left]);
}

// Wheel steps come from the angle alone, 120 eighths a step; the fraction
// carries to later events and frames, the whole steps go to the frame.
TEST_F(GpuInputTest, WheelStepsFromTheAngleWithTheFractionCarried) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> events;  // angle, pixels
        f32 steps;
        i64 carried;
    };
    const Case cases[] = {
        {"two mouse notches", {{120, 0}, {120, 0}}, 2, 0},
        {"eight touchpad events of 15",
         {{15, 30}, {15, 30}, {15, 30}, {15, 30}, {15, 30}, {15, 30}, {15, 30}, {15, 30}},
         1,
         0},
        {"a pixel delta of 7 with 14 eighths", {{14, 7}}, 0, 14},
        {"a pixel delta alone", {{0, 60}}, 0, 0},
        {"backwards", {{-120, 0}, {-60, 0}}, -1, -60},
        {"back and forth", {{100, 0}, {-30, 0}}, 0, 70},
        {"one and a half notches", {{180, 0}}, 1, 60},
        {"huge", {{INT_MAX, 0}}, f32(INT_MAX / 120), INT_MAX % 120},
        {"huge backwards", {{INT_MIN, 0}, {INT_MIN, 0}}, f32(2 * (i64(INT_MIN) / 120)), 2 * (i64(INT_MIN) % 120)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gpuinput_init(input, nullptr);
        for (auto [angle, pixels] : c.events) wheel(angle, pixels);
        begin();
        EXPECT_EQ(input.wheel, c.steps);
        EXPECT_EQ(input.wheel_angle, c.carried);
        gpuinput_end_frame(input);
        EXPECT_EQ(input.wheel, 0);
    }

    // The carried 14 eighths make a step with the next 106, frames later.
    gpuinput_init(input, nullptr);
    wheel(14, 7);
    frame();
    frame();
    wheel(106, 40);
    begin();
    EXPECT_EQ(input.wheel, 1);
    EXPECT_EQ(input.wheel_angle, 0);
}

// Keys: the mapped keys follow press and release, changed for one frame;
// the modifier keys follow the application's modifiers on every key event,
// unmapped keys included, Ctrl from Control and Super from Meta.
TEST_F(GpuInputTest, KeysAndModifiers) {
    const std::pair<int, gpukey_t> mapped[] = {
        {Qt::Key_Space, GPUKEY_Space},         {Qt::Key_Escape, GPUKEY_Escape}, {Qt::Key_Tab, GPUKEY_Tab},
        {Qt::Key_Backspace, GPUKEY_Backspace}, {Qt::Key_Return, GPUKEY_Enter},  {Qt::Key_Insert, GPUKEY_Insert},
        {Qt::Key_Delete, GPUKEY_Delete},       {Qt::Key_Home, GPUKEY_Home},     {Qt::Key_End, GPUKEY_End},
        {Qt::Key_Left, GPUKEY_Left},           {Qt::Key_Up, GPUKEY_Up},         {Qt::Key_Right, GPUKEY_Right},
        {Qt::Key_Down, GPUKEY_Down},           {Qt::Key_PageUp, GPUKEY_PageUp}, {Qt::Key_PageDown, GPUKEY_PageDown},
    };
    for (auto [qt_key, k] : mapped) {
        SCOPED_TRACE(qt_key);
        EXPECT_EQ(gpukey_from_qt(qt_key), k);
        key(QEvent::KeyPress, qt_key, Qt::NoModifier);
        begin();
        EXPECT_TRUE(input.keys[k]);
        EXPECT_TRUE(input.keys_changed[k]);
        gpuinput_end_frame(input);
        begin();
        EXPECT_TRUE(input.keys[k]);
        EXPECT_FALSE(input.keys_changed[k]);
        gpuinput_end_frame(input);
        key(QEvent::KeyRelease, qt_key, Qt::NoModifier);
        begin();
        EXPECT_FALSE(input.keys[k]);
        EXPECT_TRUE(input.keys_changed[k]);
        gpuinput_end_frame(input);
    }
    // Not mapped: the keypad's Enter, letters, the modifier keys themselves.
    for (int qt_key : {int(Qt::Key_Enter), int(Qt::Key_A), int(Qt::Key_Shift), int(Qt::Key_Control), int(Qt::Key_F1)})
        EXPECT_EQ(gpukey_from_qt(qt_key), GPUKEY_Count) << qt_key;
    key(QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier, Qt::KeypadModifier);
    for (bool k : input.keys) EXPECT_FALSE(k);

    struct Mods {
        Qt::KeyboardModifiers held;
        bool alt, shift, ctrl, super;
    };
    const Mods mods[] = {
        {Qt::ShiftModifier, false, true, false, false},
        {Qt::ControlModifier, false, false, true, false},
        {Qt::MetaModifier, false, false, false, true},
        {Qt::AltModifier, true, false, false, false},
        {Qt::AltModifier | Qt::ShiftModifier | Qt::ControlModifier | Qt::MetaModifier, true, true, true, true},
        {Qt::NoModifier, false, false, false, false},
    };
    for (const Mods& m : mods) {
        SCOPED_TRACE(int(m.held));
        // An unmapped key carries the modifiers; the event's own modifiers
        // are not what counts.
        key(QEvent::KeyPress, Qt::Key_A, m.held, Qt::NoModifier);
        begin();
        gpuframe_t f;
        gpuframe_fill(f, input, 1, 1);
        EXPECT_EQ(f.key_alt, m.alt);
        EXPECT_EQ(f.key_shift, m.shift);
        EXPECT_EQ(f.key_ctrl, m.ctrl);
        EXPECT_EQ(f.key_super, m.super);
        gpuinput_end_frame(input);
    }
}

// Frame times: the first frame starts the clock with no delta; later frames
// give the time since the previous and the first; the pulse is the given
// one; the frame record copies them and lists the keys in the ImGui order.
TEST_F(GpuInputTest, FrameTimesAndTheFrameRecord) {
    const u64 second = datetime_ticks_per_second();
    gpuinput_begin_frame(input, 7 * second, 0.25f);
    EXPECT_EQ(input.start_time, 7 * second);
    EXPECT_EQ(input.delta_time, 0);
    EXPECT_EQ(input.elapsed_time, 0);
    gpuinput_end_frame(input);
    gpuinput_begin_frame(input, 7 * second + second / 2, 0.75f);
    gpuinput_end_frame(input);
    gpuinput_begin_frame(input, 9 * second, 1.0f);
    EXPECT_FLOAT_EQ(input.delta_time, 1.5f);
    EXPECT_FLOAT_EQ(input.elapsed_time, 2.0f);
    EXPECT_EQ(input.frame_time, 9 * second);

    input.keys[GPUKEY_Tab] = true;
    input.keys[GPUKEY_Escape] = true;
    input.keys[GPUKEY_Enter] = true;
    input.wheel = 3;
    input.mouse_down[GPUBUTTON_Right] = true;
    gpuframe_t f;
    gpuframe_fill(f, input, 800, 600);
    EXPECT_EQ(f.pulse, 1.0f);
    EXPECT_FLOAT_EQ(f.delta_time, 1.5f);
    EXPECT_EQ(f.frame_time, 9 * second);
    EXPECT_EQ(f.pixel_ratio, 2.0f);
    EXPECT_EQ(f.wheel, 3);
    EXPECT_TRUE(f.mouse_down[GPUBUTTON_Right]);
    EXPECT_FALSE(f.mouse_down[GPUBUTTON_Left]);
    for (u32 i = 0; i < GPUFRAMEKEY_Count; ++i)
        EXPECT_EQ(f.keys[i], i == GPUFRAMEKEY_Tab || i == GPUFRAMEKEY_Enter || i == GPUFRAMEKEY_Escape) << i;
}

// A bound window gives the sizes at frame start, and frame pixels map back
// to whole window points on the screen.
TEST_F(GpuInputTest, WindowSizesAndMappingToTheScreen) {
    QWindow window;
    window.setGeometry(100, 50, 321, 201);
    gpuinput_init(input, &window);
    const f32 ratio = f32(window.devicePixelRatio());
    EXPECT_EQ(input.pixel_ratio, ratio);
    begin();
    EXPECT_EQ(input.width, 321 * ratio);
    EXPECT_EQ(input.height, 201 * ratio);
    EXPECT_EQ(gpuwindow_pixel_size(window), QSize(int(321 * ratio), int(201 * ratio)));
    const QPoint global = gpuinput_map_to_global(input, {21 * ratio + ratio / 2, 11 * ratio});
    EXPECT_EQ(global, window.mapToGlobal(QPoint(21, 11)));
}

}  // namespace

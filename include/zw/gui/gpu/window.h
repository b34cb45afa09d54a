// The GPU window: a QWindow with an OpenGL surface that hosts one view of
// the GPU context inside the widget tree. It renders a frame only when Qt
// asks for one (an update request, an expose, a resize, a pane's own
// request): it opens the view's frame, lets its content producer draw and
// swaps. Qt's mouse, wheel and key events go into a per-window input state
// that producers read. A pane that follows the application tick calls
// tickUpdate on each: a frame is drawn only when something it shows changed
// since the last frame (markChanged, input) or while the producer animates.
#pragma once

#include <QImage>
#include <QPoint>
#include <QSize>
#include <QWindow>

#include "zw/gui/gpu/context.h"
#include "zw/gui/gpu/geometry.h"
#include "zw/core/types.h"

class QKeyEvent;
class QMouseEvent;
class QWheelEvent;
class QWidget;

namespace zw {

struct applogic_t;

// The keys of the input state.
enum gpukey_t : u32 {
    GPUKEY_Alt = 0,
    GPUKEY_Backspace,
    GPUKEY_Ctrl,
    GPUKEY_Delete,
    GPUKEY_Down,
    GPUKEY_End,
    GPUKEY_Enter,
    GPUKEY_Escape,
    GPUKEY_Home,
    GPUKEY_Insert,
    GPUKEY_Left,
    GPUKEY_PageDown,
    GPUKEY_PageUp,
    GPUKEY_Right,
    GPUKEY_Shift,
    GPUKEY_Space,
    GPUKEY_Super,
    GPUKEY_Tab,
    GPUKEY_Up,
    GPUKEY_Count
};

// The mouse buttons of the input state.
enum gpubutton_t : u32 { GPUBUTTON_Left = 0, GPUBUTTON_Right, GPUBUTTON_Middle, GPUBUTTON_Count };

// An input event held back for a later frame: a mouse position, the held
// buttons after a press or release (with its position), or a key change with
// the modifier keys of that moment.
enum gpuinputeventtype_t : u8 { GPUINPUTEVENT_Move = 0, GPUINPUTEVENT_Buttons, GPUINPUTEVENT_Key };

struct gpuinputevent_t {
    gpuinputeventtype_t type;
    Vec2 pos;                       // Move, Buttons
    bool buttons[GPUBUTTON_Count];  // Buttons: held after the event
    gpukey_t key;                   // Key: the mapped key, GPUKEY_Count for none
    bool down;                      // Key: pressed
    bool alt, shift, ctrl, super;   // Key: the modifier keys held
};

// Events that may wait for a frame; more between two frames are applied at
// once, in order.
constexpr u32 GPUINPUT_QUEUE_SIZE = 64;

// The live input state of one window. Positions are frame pixels (window
// points times the pixel ratio); times are ticks of the monotonic clock.
//
// Every button and key changes at most once a frame: an event that would
// change one again before the next frame (a quick click's release, a tap's
// second half) waits in the queue, with all events after it, and is applied
// at the end of the frame that showed the first change. A press and release
// between two frames so show as a press in one frame and a release in the
// next, and neither is lost.
struct gpuinput_t {
    QWindow* window;
    f32 width;
    f32 height;
    f32 pixel_ratio;
    u64 start_time;  // first frame; 0 before it
    u64 frame_time;
    f32 delta_time;    // seconds since the previous frame, 0 on the first
    f32 elapsed_time;  // seconds since the first frame
    f32 pulse;
    Vec2 mouse_pos;
    Vec2 mouse_delta;
    Vec2 mouse_prev;
    // Whole wheel steps since the previous frame.
    f32 wheel;
    // Wheel angle not yet a whole step, in eighths of a degree: a touchpad
    // sends a step in several small events.
    i64 wheel_angle;
    bool mouse_down[GPUBUTTON_Count];
    bool mouse_changed[GPUBUTTON_Count];
    bool mouse_prev_down[GPUBUTTON_Count];
    Vec2 press_pos[GPUBUTTON_Count];
    bool keys[GPUKEY_Count];
    bool keys_changed[GPUKEY_Count];
    bool keys_prev[GPUKEY_Count];
    gpuinputevent_t queue[GPUINPUT_QUEUE_SIZE];
    u32 queued;
};

// The indexes of gpuframe_t's keys (gpu/context.h): the key order of the ImGui IO.
enum gpuframekey_t : u32 {
    GPUFRAMEKEY_Tab = 0,
    GPUFRAMEKEY_Left,
    GPUFRAMEKEY_Right,
    GPUFRAMEKEY_Up,
    GPUFRAMEKEY_Down,
    GPUFRAMEKEY_PageUp,
    GPUFRAMEKEY_PageDown,
    GPUFRAMEKEY_Home,
    GPUFRAMEKEY_End,
    GPUFRAMEKEY_Insert,
    GPUFRAMEKEY_Delete,
    GPUFRAMEKEY_Backspace,
    GPUFRAMEKEY_Space,
    GPUFRAMEKEY_Enter,
    GPUFRAMEKEY_Escape,
    GPUFRAMEKEY_Count
};

// Binds the state to its window (null for none) and reads its pixel ratio.
void gpuinput_init(gpuinput_t& input, QWindow* window);
void gpuinput_term(gpuinput_t& input);
// Frame start at the tick count now with the logic's pulse: sizes re-read
// from the window, times, mouse delta, button and key changes, the press
// positions of buttons that went down.
void gpuinput_begin_frame(gpuinput_t& input, u64 now, f32 pulse);
// Frame end: the wheel is spent and the state becomes the previous one;
// then the events held back are applied up to the next that must wait.
void gpuinput_end_frame(gpuinput_t& input);
// Whether events wait for a frame (the window then asks for one).
bool gpuinput_has_pending(const gpuinput_t& input);
// A mouse move, press or release at the event's position.
void gpuinput_mouse_event(gpuinput_t& input, const QMouseEvent& event);
// A wheel turn: whole steps of 120 eighths of a degree; the rest carries.
void gpuinput_wheel_event(gpuinput_t& input, const QWheelEvent& event);
// A key press or release; the modifier keys follow the given modifiers
// (the application's current ones).
void gpuinput_key_event(gpuinput_t& input, const QKeyEvent& event, Qt::KeyboardModifiers modifiers);
// The mouse at a point of the window (window points).
void gpuinput_set_mouse(gpuinput_t& input, QPoint window_point);
// The key of the input state for a Qt key; GPUKEY_Count when not mapped.
gpukey_t gpukey_from_qt(int qt_key);
// A point in frame pixels on the screen, for placing pop-up menus.
QPoint gpuinput_map_to_global(const gpuinput_t& input, Vec2 point);
// Fills a frame record from the input state and the framebuffer size.
void gpuframe_fill(gpuframe_t& frame, const gpuinput_t& input, i32 width, i32 height);

// The pixel size of a window: its geometry's size times its pixel ratio.
QSize gpuwindow_pixel_size(const QWindow& window);

class GpuWindow : public QWindow {
    Q_OBJECT

public:
    // What a pane implements to draw into the window.
    class ContentProducer {
    public:
        virtual ~ContentProducer();
        virtual void produce(gpu_t* gpu, gpuview_t* view, gpuframe_t* frame, gpuinput_t* input) = 0;
    };

    // The window's views live in gpu, and its frames blink with the pulse of
    // logic; without a context (null) it never draws, without the logic its
    // pulse stays 0.
    GpuWindow(gpu_t* gpu, const applogic_t* logic, QWindow* parent = nullptr);
    ~GpuWindow() override;

    void setContentProducer(ContentProducer* producer);
    // Wraps the window in a container widget with a native window of its
    // own; null (reported) when none could be made.
    static QWidget* createContainer(GpuWindow* window, QWidget* parent);

    // The surface size: the window geometry's size.
    QSize size() const override;

    // Something the window shows changed: the next tickUpdate draws a frame.
    void markChanged() { m_changed = true; }
    // Called by the producer while it draws: the frame shows something that
    // moves with time (a blink, a countdown), so the next tick draws again.
    void setAnimating() { m_animating = true; }
    // The tick's frame: asks for one when something changed since the last
    // frame, the producer animates, input is held or has just arrived (the
    // interface settles over a few frames after input); else nothing.
    void tickUpdate();
    // Whether the next tickUpdate asks for a frame.
    bool wantsFrame() const;
    // Frames drawn by the producer (or the plain clear without one).
    u64 framesRendered() const { return m_frames; }

    // For the tests: renders one frame as an update request would and
    // returns what it drew, read back before the swap (null when the
    // window did not draw).
    QImage grabFramebuffer();
    gpuview_t& view() { return m_view; }
    const gpuinput_t& input() const { return m_input; }
    bool allocated() const { return m_allocated; }
    QSize framebufferSize() const { return QSize(m_width, m_height); }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void exposeEvent(QExposeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    // Whether the window and every window it sits in are exposed: only then
    // does it draw.
    bool onScreen() const;
    void refresh();
    void allocate();
    void resizeFramebuffer();
    void render();
    // Input came: a frame now, and a few on the next ticks.
    void inputArrived();

    gpu_t* m_gpu;
    const applogic_t* m_logic;
    ContentProducer* m_producer;
    gpuview_t m_view;
    bool m_allocated;
    i32 m_width;
    i32 m_height;
    gpuinput_t m_input;
    // Set by grabFramebuffer: the next render reads its pixels back.
    QImage* m_grab;
    bool m_changed;
    bool m_animating;
    // Tick frames still drawn after the last input.
    u32 m_settle;
    u64 m_frames;
};

}  // namespace zw

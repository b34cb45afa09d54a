// The GPU window and its input state.
#include "zw/gui/gpu/window.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLFunctions_3_3_Core>
#include <QWheelEvent>
#include <QWidget>
#include <cmath>
#include <cstring>
#include <utility>

#include "zw/gui/gpu/texture.h"
#include "zw/app/applogic.h"
#include "zw/core/datetime.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"

namespace zw {

namespace {

// Eighths of a degree a wheel step turns (15 degrees).
constexpr i64 WHEEL_STEP_ANGLE = 120;

f32 seconds_between(u64 from, u64 to) { return datetime_from_ticks_f(i64(to - from), TIMEUNIT_Seconds); }

// Whether a state would change a second time since the previous frame.
bool changes_again(bool now, bool prev, bool next) { return next != now && now != prev; }

bool must_wait(const gpuinput_t& input, const gpuinputevent_t& e) {
    switch (e.type) {
    case GPUINPUTEVENT_Buttons:
        for (u32 b = 0; b < GPUBUTTON_Count; ++b)
            if (changes_again(input.mouse_down[b], input.mouse_prev_down[b], e.buttons[b])) return true;
        return false;
    case GPUINPUTEVENT_Key: {
        if (e.key != GPUKEY_Count && changes_again(input.keys[e.key], input.keys_prev[e.key], e.down)) return true;
        const std::pair<gpukey_t, bool> mods[] = {
            {GPUKEY_Alt, e.alt}, {GPUKEY_Shift, e.shift}, {GPUKEY_Ctrl, e.ctrl}, {GPUKEY_Super, e.super}};
        for (auto [k, held] : mods)
            if (changes_again(input.keys[k], input.keys_prev[k], held)) return true;
        return false;
    }
    default: return false;
    }
}

void apply(gpuinput_t& input, const gpuinputevent_t& e) {
    switch (e.type) {
    case GPUINPUTEVENT_Move: input.mouse_pos = e.pos; break;
    case GPUINPUTEVENT_Buttons:
        input.mouse_pos = e.pos;
        std::memcpy(input.mouse_down, e.buttons, sizeof(input.mouse_down));
        break;
    case GPUINPUTEVENT_Key:
        if (e.key != GPUKEY_Count) input.keys[e.key] = e.down;
        input.keys[GPUKEY_Alt] = e.alt;
        input.keys[GPUKEY_Shift] = e.shift;
        input.keys[GPUKEY_Ctrl] = e.ctrl;
        input.keys[GPUKEY_Super] = e.super;
        break;
    }
}

// Applies the event now, or queues it behind a change that must show first
// (and behind everything already queued, so the order holds). Moves queued
// one after another keep only the last position. A full queue is applied
// at once: some changes then share a frame, but none is lost.
void submit(gpuinput_t& input, const gpuinputevent_t& e) {
    if (input.queued == 0 && !must_wait(input, e)) return apply(input, e);
    if (e.type == GPUINPUTEVENT_Move && input.queued > 0 && input.queue[input.queued - 1].type == GPUINPUTEVENT_Move) {
        input.queue[input.queued - 1].pos = e.pos;
        return;
    }
    if (input.queued == GPUINPUT_QUEUE_SIZE) {
        for (u32 i = 0; i < input.queued; ++i) apply(input, input.queue[i]);
        input.queued = 0;
        return apply(input, e);
    }
    input.queue[input.queued++] = e;
}

gpuinputevent_t move_event(Vec2 pos) {
    gpuinputevent_t e{};
    e.type = GPUINPUTEVENT_Move;
    e.pos = pos;
    e.key = GPUKEY_Count;
    return e;
}

}  // namespace

void gpuinput_init(gpuinput_t& input, QWindow* window) {
    std::memset(&input, 0, sizeof(input));
    input.window = window;
    input.pixel_ratio = window ? f32(window->devicePixelRatio()) : 1.0f;
}

void gpuinput_term(gpuinput_t& input) { input.window = nullptr; }

QSize gpuwindow_pixel_size(const QWindow& window) {
    const f32 ratio = f32(window.devicePixelRatio());
    const QSize points = window.geometry().size();
    return QSize(int(f32(points.width()) * ratio), int(f32(points.height()) * ratio));
}

void gpuinput_begin_frame(gpuinput_t& input, u64 now, f32 pulse) {
    if (input.start_time == 0) {
        input.start_time = now;
        input.frame_time = now;
    }
    if (input.window) {
        input.pixel_ratio = f32(input.window->devicePixelRatio());
        const QSize points = input.window->geometry().size();
        input.width = f32(points.width()) * input.pixel_ratio;
        input.height = f32(points.height()) * input.pixel_ratio;
    }
    input.delta_time = seconds_between(input.frame_time, now);
    input.elapsed_time = seconds_between(input.start_time, now);
    input.pulse = pulse;
    input.frame_time = now;
    input.mouse_delta = {input.mouse_pos.x - input.mouse_prev.x, input.mouse_pos.y - input.mouse_prev.y};
    for (u32 b = 0; b < GPUBUTTON_Count; ++b) {
        input.mouse_changed[b] = input.mouse_down[b] != input.mouse_prev_down[b];
        if (input.mouse_down[b] && input.mouse_changed[b]) input.press_pos[b] = input.mouse_pos;
    }
    for (u32 k = 0; k < GPUKEY_Count; ++k) input.keys_changed[k] = input.keys[k] != input.keys_prev[k];
}

void gpuinput_end_frame(gpuinput_t& input) {
    input.wheel = 0;
    input.mouse_prev = input.mouse_pos;
    std::memcpy(input.mouse_prev_down, input.mouse_down, sizeof(input.mouse_down));
    std::memcpy(input.keys_prev, input.keys, sizeof(input.keys));
    u32 done = 0;
    while (done < input.queued && !must_wait(input, input.queue[done])) apply(input, input.queue[done++]);
    if (done > 0) {
        std::memmove(input.queue, input.queue + done, (input.queued - done) * sizeof(gpuinputevent_t));
        input.queued -= done;
    }
}

bool gpuinput_has_pending(const gpuinput_t& input) { return input.queued > 0; }

void gpuinput_mouse_event(gpuinput_t& input, const QMouseEvent& event) {
    // std::round takes halves away from zero.
    const QPointF p = event.position();
    gpuinputevent_t e =
        move_event({f32(std::round(p.x())) * input.pixel_ratio, f32(std::round(p.y())) * input.pixel_ratio});
    if (event.type() == QEvent::MouseButtonPress || event.type() == QEvent::MouseButtonRelease ||
        event.type() == QEvent::MouseButtonDblClick) {
        const Qt::MouseButtons held = event.buttons();
        e.type = GPUINPUTEVENT_Buttons;
        e.buttons[GPUBUTTON_Left] = held.testFlag(Qt::LeftButton);
        e.buttons[GPUBUTTON_Right] = held.testFlag(Qt::RightButton);
        e.buttons[GPUBUTTON_Middle] = held.testFlag(Qt::MiddleButton);
    }
    submit(input, e);
}

void gpuinput_wheel_event(gpuinput_t& input, const QWheelEvent& event) {
    const QPointF p = event.position();
    submit(input, move_event({f32(p.x()) * input.pixel_ratio, f32(p.y()) * input.pixel_ratio}));
    // Steps come from the angle alone: a touchpad's pixel delta of tens of
    // pixels is one step spread over several events, not tens of steps.
    input.wheel_angle += event.angleDelta().y();
    const i64 steps = input.wheel_angle / WHEEL_STEP_ANGLE;
    input.wheel_angle -= steps * WHEEL_STEP_ANGLE;
    input.wheel += f32(steps);
}

gpukey_t gpukey_from_qt(int qt_key) {
    switch (qt_key) {
    case Qt::Key_Space: return GPUKEY_Space;
    case Qt::Key_Escape: return GPUKEY_Escape;
    case Qt::Key_Tab: return GPUKEY_Tab;
    case Qt::Key_Backspace: return GPUKEY_Backspace;
    case Qt::Key_Return: return GPUKEY_Enter;
    case Qt::Key_Insert: return GPUKEY_Insert;
    case Qt::Key_Delete: return GPUKEY_Delete;
    case Qt::Key_Home: return GPUKEY_Home;
    case Qt::Key_End: return GPUKEY_End;
    case Qt::Key_Left: return GPUKEY_Left;
    case Qt::Key_Up: return GPUKEY_Up;
    case Qt::Key_Right: return GPUKEY_Right;
    case Qt::Key_Down: return GPUKEY_Down;
    case Qt::Key_PageUp: return GPUKEY_PageUp;
    case Qt::Key_PageDown: return GPUKEY_PageDown;
    default: return GPUKEY_Count;  // the keypad's Enter (Qt::Key_Enter) too
    }
}

void gpuinput_key_event(gpuinput_t& input, const QKeyEvent& event, Qt::KeyboardModifiers modifiers) {
    gpuinputevent_t e{};
    e.type = GPUINPUTEVENT_Key;
    e.key = gpukey_from_qt(event.key());
    e.down = event.type() == QEvent::KeyPress;
    e.alt = modifiers.testFlag(Qt::AltModifier);
    e.shift = modifiers.testFlag(Qt::ShiftModifier);
    // Qt names the keys as printed on them here: Control is Ctrl, Meta the
    // Super (Windows) key.
    e.ctrl = modifiers.testFlag(Qt::ControlModifier);
    e.super = modifiers.testFlag(Qt::MetaModifier);
    submit(input, e);
}

void gpuinput_set_mouse(gpuinput_t& input, QPoint window_point) {
    submit(input, move_event({f32(window_point.x()) * input.pixel_ratio, f32(window_point.y()) * input.pixel_ratio}));
}

QPoint gpuinput_map_to_global(const gpuinput_t& input, Vec2 point) {
    const f32 ratio = input.pixel_ratio > 0 ? input.pixel_ratio : 1.0f;
    const QPoint local(int(point.x / ratio), int(point.y / ratio));
    return input.window ? input.window->mapToGlobal(local) : local;
}

void gpuframe_fill(gpuframe_t& frame, const gpuinput_t& input, i32 width, i32 height) {
    frame.width = width;
    frame.height = height;
    frame.pixel_ratio = input.pixel_ratio;
    frame.delta_time = input.delta_time;
    frame.elapsed_time = input.elapsed_time;
    frame.pulse = input.pulse;
    frame.frame_time = input.frame_time;
    frame.mouse_x = i32(input.mouse_pos.x);
    frame.mouse_y = i32(input.mouse_pos.y);
    frame.wheel = input.wheel;
    std::memcpy(frame.mouse_down, input.mouse_down, sizeof(frame.mouse_down));
    frame.key_alt = input.keys[GPUKEY_Alt];
    frame.key_shift = input.keys[GPUKEY_Shift];
    frame.key_ctrl = input.keys[GPUKEY_Ctrl];
    frame.key_super = input.keys[GPUKEY_Super];
    static constexpr gpukey_t order[GPUFRAMEKEY_Count] = {
        GPUKEY_Tab,    GPUKEY_Left,      GPUKEY_Right, GPUKEY_Up,    GPUKEY_Down,
        GPUKEY_PageUp, GPUKEY_PageDown,  GPUKEY_Home,  GPUKEY_End,   GPUKEY_Insert,
        GPUKEY_Delete, GPUKEY_Backspace, GPUKEY_Space, GPUKEY_Enter, GPUKEY_Escape,
    };
    for (u32 i = 0; i < GPUFRAMEKEY_Count; ++i) frame.keys[i] = input.keys[order[i]];
}

namespace {

// What a window without producer shows: opaque magenta.
constexpr u32 GPUWINDOW_NO_PRODUCER_COLOUR = 0xff00ffffu;

// Tick frames drawn after input: an immediate-mode interface shows some
// results of input (a popup that opens, a window that fits its contents)
// a frame or two later.
constexpr u32 GPUWINDOW_SETTLE_FRAMES = 2;

// A held button or key repeats or drags over the frames. The modifier keys
// alone do not count: one held while the focus leaves would keep the
// window drawing.
bool input_held(const gpuinput_t& input) {
    for (bool down : input.mouse_down)
        if (down) return true;
    for (u32 k = 0; k < GPUKEY_Count; ++k) {
        const bool modifier = k == GPUKEY_Alt || k == GPUKEY_Shift || k == GPUKEY_Ctrl || k == GPUKEY_Super;
        if (input.keys[k] && !modifier) return true;
    }
    return false;
}

// The current view's colour buffer, top row first.
QImage read_back(gpu_t& gpu, int width, int height) {
    QOpenGLFunctions_3_3_Core* gl = gpu_gl(gpu);
    if (!gl || width <= 0 || height <= 0) return QImage();
    QImage image(width, height, QImage::Format_RGBA8888);
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl->glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    gl->glReadBuffer(GL_BACK);
    gl->glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
    return image.mirrored(false, true);
}

}  // namespace

GpuWindow::ContentProducer::~ContentProducer() = default;

GpuWindow::GpuWindow(gpu_t* gpu, const applogic_t* logic, QWindow* parent)
    : QWindow(parent),
      m_gpu(gpu),
      m_logic(logic),
      m_producer(nullptr),
      m_view{},
      m_allocated(false),
      m_width(0),
      m_height(0),
      m_grab(nullptr),
      m_changed(true),
      m_animating(false),
      m_settle(0),
      m_frames(0) {
    setSurfaceType(QSurface::OpenGLSurface);
    // Every window shares the one context: its surface has the context's
    // format, which is only a wish.
    if (m_gpu) setFormat(gpu_surface_format(*m_gpu));
    gpuinput_init(m_input, this);
    gpuview_init(m_view);
}

GpuWindow::~GpuWindow() {
    if (m_allocated && m_gpu) gpu_destroy_view(*m_gpu, m_view);
    gpuview_term(m_view);
    gpuinput_term(m_input);
}

void GpuWindow::setContentProducer(ContentProducer* producer) {
    m_producer = producer;
    m_changed = true;
}

bool GpuWindow::wantsFrame() const {
    return m_changed || m_animating || m_settle > 0 || gpuinput_has_pending(m_input) || input_held(m_input);
}

bool GpuWindow::onScreen() const {
    // Qt marks only the top of a tree of windows that left the screen as
    // not exposed (hidden, minimised, or its X window destroyed by another
    // client); the windows inside it stay exposed. Drawing into one of them
    // would make the context current on a surface that may no longer exist:
    // the rasteriser then sizes its buffer from a failed geometry query and
    // writes past it.
    for (const QWindow* w = this; w; w = w->parent())
        if (!w->isExposed()) return false;
    return true;
}

void GpuWindow::tickUpdate() {
    // A window out of sight draws on its next exposure.
    if (onScreen() && wantsFrame()) requestUpdate();
}

void GpuWindow::inputArrived() {
    m_settle = GPUWINDOW_SETTLE_FRAMES + 1;
    requestUpdate();
}

QWidget* GpuWindow::createContainer(GpuWindow* window, QWidget* parent) {
    QWidget* container = QWidget::createWindowContainer(window, parent);
    zw_ASSERT(container != nullptr);
    if (container) container->setAttribute(Qt::WA_NativeWindow);
    return container;
}

QSize GpuWindow::size() const { return geometry().size(); }

QImage GpuWindow::grabFramebuffer() {
    QImage image;
    m_grab = &image;
    refresh();
    m_grab = nullptr;
    return image;
}

void GpuWindow::refresh() {
    if (!m_allocated) allocate();
    if (!gpuview_is_valid(m_view)) return;
    if (gpuwindow_pixel_size(*this) != QSize(m_width, m_height)) resizeFramebuffer();
    if (gpuview_is_valid(m_view)) render();
}

void GpuWindow::allocate() {
    zw_ASSERT(!m_allocated);
    m_allocated = true;
    const QSize pixels = gpuwindow_pixel_size(*this);
    m_width = pixels.width();
    m_height = pixels.height();
    log_print(LOGLEVEL_Info, LOGCATEGORY_App, "allocate framebuffer %dx%d @ %.2f", m_width, m_height,
              double(f32(devicePixelRatio())));
    if (m_gpu) gpu_create_view(*m_gpu, m_view, static_cast<QWindow*>(this), m_width, m_height);
}

void GpuWindow::resizeFramebuffer() {
    zw_ASSERT(m_allocated);
    zw_ASSERT(gpuview_is_valid(m_view));
    const QSize pixels = gpuwindow_pixel_size(*this);
    m_width = pixels.width();
    m_height = pixels.height();
    if (m_gpu) gpu_resize_view(*m_gpu, m_view, static_cast<QWindow*>(this), m_width, m_height);
}

void GpuWindow::render() {
    // A size that changed since the last refresh is drawn after the next
    // one has resized; a minimised (empty) or hidden window draws nothing.
    if (gpuwindow_pixel_size(*this) != QSize(m_width, m_height) || !gpuview_is_valid(m_view)) return;
    if (m_width <= 0 || m_height <= 0) return;
    if (!onScreen()) {
        // The frame asked for is drawn at the next exposure, of this window
        // or of the one it sits in that is out of sight now.
        m_changed = true;
        for (QWindow* w = parent(); w; w = w->parent())
            if (!w->isExposed()) w->installEventFilter(this);
        return;
    }
    if (!m_gpu) return;
    gpu_t& gpu = *m_gpu;
    const f32 pulse = m_logic ? applogic_pulse(*m_logic) : 0.0f;

    // Changes from here on show in the next frame.
    m_changed = false;
    m_animating = false;
    if (m_settle > 0) --m_settle;
    ++m_frames;
    gpuinput_begin_frame(m_input, datetime_ticks(), pulse);
    gpuframe_t frame;
    gpuframe_fill(frame, m_input, m_width, m_height);
    gpu_begin_frame(gpu);
    if (gpu_begin_view(gpu, m_view, this)) {
        if (m_producer) {
            gpuview_begin_frame(m_view);
            m_producer->produce(&gpu, &m_view, &frame, &m_input);
        } else {
            gpu_clear_view(gpu, GPUWINDOW_NO_PRODUCER_COLOUR);
        }
        // Read before the swap, and before the tracker's work, which may
        // make the offscreen surface current.
        if (m_grab) *m_grab = read_back(gpu, m_width, m_height);
        if (m_producer) gpu_update(gpu);
        gpu_end_view(gpu, this);
    }
    gpu_end_frame(gpu);
    gpuinput_end_frame(m_input);
    // A change held back for this frame shows in the next one.
    if (gpuinput_has_pending(m_input)) requestUpdate();
}

bool GpuWindow::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::UpdateRequest: refresh(); break;
    case QEvent::Enter:
    case QEvent::Leave:
        gpuinput_set_mouse(m_input, mapFromGlobal(QCursor::pos()));
        inputArrived();
        break;
    default: break;
    }
    return QWindow::event(event);
}

bool GpuWindow::eventFilter(QObject* watched, QEvent* event) {
    // A window this one sits in came back (Qt sets its exposure before it
    // tells it): the frame skipped meanwhile is drawn.
    if (event->type() == QEvent::Expose) {
        auto* w = qobject_cast<QWindow*>(watched);
        if (w && w->isExposed()) {
            w->removeEventFilter(this);
            if (onScreen()) requestUpdate();
        }
    }
    return QWindow::eventFilter(watched, event);
}

void GpuWindow::exposeEvent(QExposeEvent* event) {
    m_changed = true;
    refresh();
    QWindow::exposeEvent(event);
}

void GpuWindow::paintEvent(QPaintEvent* event) {
    refresh();
    QWindow::paintEvent(event);
}

void GpuWindow::resizeEvent(QResizeEvent* event) {
    QWindow::resizeEvent(event);
    m_changed = true;
    if (m_allocated && gpuview_is_valid(m_view)) {
        resizeFramebuffer();
        render();
    }
}

void GpuWindow::mouseMoveEvent(QMouseEvent* event) {
    gpuinput_mouse_event(m_input, *event);
    inputArrived();
    QWindow::mouseMoveEvent(event);
}

void GpuWindow::mousePressEvent(QMouseEvent* event) {
    gpuinput_mouse_event(m_input, *event);
    inputArrived();
    QWindow::mousePressEvent(event);
}

void GpuWindow::mouseReleaseEvent(QMouseEvent* event) {
    gpuinput_mouse_event(m_input, *event);
    inputArrived();
    QWindow::mouseReleaseEvent(event);
}

void GpuWindow::wheelEvent(QWheelEvent* event) {
    gpuinput_wheel_event(m_input, *event);
    inputArrived();
    QWindow::wheelEvent(event);
    event->accept();
}

void GpuWindow::keyPressEvent(QKeyEvent* event) {
    gpuinput_key_event(m_input, *event, QGuiApplication::keyboardModifiers());
    inputArrived();
    QWindow::keyPressEvent(event);
}

void GpuWindow::keyReleaseEvent(QKeyEvent* event) {
    gpuinput_key_event(m_input, *event, QGuiApplication::keyboardModifiers());
    inputArrived();
    QWindow::keyReleaseEvent(event);
}

}  // namespace zw

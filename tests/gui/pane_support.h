// Helpers of the GPU pane tests: JPEG photos made at test time and saved as
// grid photos, a pane shown in its own window with its GPU window exposed,
// photos waited for until the image thread delivered their levels, frames
// rendered and read back, and update requests counted.
#pragma once

#include <QEvent>
#include <QImage>
#include <QTest>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <string>

#include "../image/jpeg_fixtures.h"
#include "gui_fixture.h"
#include "shot_support.h"
#include "zw/gui/gpu/photo.h"
#include "zw/gui/gpu/tracker.h"
#include "zw/gui/gpu/window.h"

namespace apptest {

// RGB of a pixel of a test photo.
struct rgb_t {
    int r, g, b;
};

// A w x h JPEG of those pixels (4:4:4, quality 100, so colours survive).
inline zwtest::bytes_t make_jpeg(int w, int h, const std::function<rgb_t(int, int)>& pixel) {
    zwtest::bytes_t px(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const rgb_t c = pixel(x, y);
            unsigned char* p = &px[(size_t(y) * w + x) * 3];
            p[0] = (unsigned char)c.r;
            p[1] = (unsigned char)c.g;
            p[2] = (unsigned char)c.b;
        }
    return zwtest::tj_encode(px, w, h, TJPF_RGB, TJSAMP_444, 100, false);
}

constexpr rgb_t ORANGE = {255, 128, 0};

// Quadrants red, green / blue, yellow, with a white 1/8 mark in the top-left.
inline rgb_t quadrant_pixel(int x, int y, int w, int h) {
    if (x < w / 8 && y < h / 8) return {255, 255, 255};
    const bool right = x >= w / 2;
    const bool bottom = y >= h / 2;
    if (!bottom) return right ? rgb_t{0, 255, 0} : rgb_t{255, 0, 0};
    return right ? rgb_t{255, 255, 0} : rgb_t{0, 0, 255};
}

inline bool near_colour(const QColor& c, rgb_t want, int tolerance = 40) {
    return std::abs(c.red() - want.r) <= tolerance && std::abs(c.green() - want.g) <= tolerance &&
           std::abs(c.blue() - want.b) <= tolerance;
}

inline std::string colour_text(const QColor& c) { return c.name().toStdString(); }

// Counts the update requests a window receives.
class UpdateCounter : public QObject {
public:
    explicit UpdateCounter(QObject* watched) { watched->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::UpdateRequest) ++count;
        return false;
    }
};

class PaneTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // The overlay texts' faces, from where the build takes them.
        const std::string fonts = std::filesystem::path(ZW_FONT_SANS).parent_path().string();
        zw::directory_set(app->gpu().font_dir, zw::string_scope_t(fonts.c_str()).s);
        folder = std::filesystem::temp_directory_path() / ("zw_panes_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        GuiTest::TearDown();
        std::filesystem::remove_all(folder);
    }

    zw::previewoptions_t& preview() { return ctx->options.preview; }

    // A saved grid photo of this computer for a JPEG file of those pixels.
    zw::gridphoto_t* savedPhoto(const std::string& name, int w, int h, const std::function<rgb_t(int, int)>& pixel,
                                zw::gridcamera_t* camera = nullptr, zw::u32 orientation = 0) {
        const std::string path = (folder / name).string();
        zwtest::write_file(path, make_jpeg(w, h, pixel));
        const std::string key = "5e0c0000-0000-4000-8000-" + std::to_string(100000000000 + next++);
        zw::gridphoto_t* p = zw::grid_find_photo(grid(), zw::string_scope_t(key.c_str()), true);
        EXPECT_NE(p, nullptr);
        if (!p) return nullptr;
        p->info.location = zw::PHOTOLOCATION_LocalDisk;
        p->info.is_image = true;
        p->info.width = zw::u32(w);
        p->info.height = zw::u32(h);
        p->info.format = zw::CODECTYPE_JPEG;
        p->info.orientation = zw::orientation_t(orientation);
        zw::string_copy_cstr(p->info.name, name.c_str());
        zw::string_copy_cstr(p->info.computed_name, ("computed_" + name).c_str());
        zw::filename_set(p->info.file, zw::string_scope_t(path.c_str()));
        p->is_saved = true;
        p->camera = camera;
        zw::grid_photo_updated(grid(), p, false);
        return p;
    }

    // The peer's camera with live view on, a 6000 x 4000 sensor, the AF area
    // in its middle, and an orange 600 x 400 frame.
    zw::gridcamera_t* liveCamera() {
        zw::gridcamera_t* c = peerCamera("m|live|1");
        EXPECT_NE(c, nullptr);
        if (!c) return nullptr;
        zw::camerametadatarecord_set_name(c->camera.metadata, zw::string_scope_t("Front"));
        auto& live = c->camera.liveview;
        live.is_supported = live.is_zoom_supported = live.is_enabled = true;
        live.sensor_width = 6000;
        live.sensor_height = 4000;
        live.af_region = zw::rect_t{2400, 1600, 3600, 2400};
        sendFrame(c, ORANGE);
        return c;
    }

    // A new frame through the grid's live-view store, announced as the grid
    // does; a tick first, as the store keeps one frame per camera and tick.
    void sendFrame(zw::gridcamera_t* c, rgb_t colour) {
        sendJpegFrame(c, make_jpeg(600, 400, [colour](int, int) { return colour; }));
    }
    void sendJpegFrame(zw::gridcamera_t* c, const zwtest::bytes_t& jpeg) {
        app->handleUpdate();
        zw::buffer_t b;
        zw::buffer_init(b);
        zw::buffer_set(b, jpeg.data(), jpeg.size());
        zw::grid_set_liveview_frame(grid(), c, b);
        zw::buffer_term(b);
        ++c->camera.liveview.num_frames;
        Q_EMIT app->cameraUpdated(c, zw::CAMERAUPDATEFLAG_LiveviewImage | zw::CAMERAUPDATEFLAG_LiveviewStatus);
    }

    // Shows the pane at that size and waits for its GPU window.
    static bool showPane(QWidget& pane, zw::GpuWindow& window, int w, int h) {
        pane.resize(w, h);
        pane.show();
        return QTest::qWaitForWindowExposed(&window, 60000) && waitOnScreen(window) && window.allocated();
    }

    // Renders frames and ticks the logic until the condition holds; the last frame.
    QImage renderUntil(zw::GpuWindow& window, const std::function<bool()>& done) {
        QImage last;
        const bool ok = QTest::qWaitFor(
            [&] {
                app->handleUpdate();
                last = window.grabFramebuffer();
                return done();
            },
            60000);
        EXPECT_TRUE(ok);
        return last;
    }

    // Frames until the levels in bits (any level for 0) of the photo have
    // arrived; then one more frame, drawn with them.
    QImage renderLoaded(zw::GpuWindow& window, zw::gridphoto_t* photo, zw::u32 bits = 0) {
        renderUntil(window, [&] {
            zw::gpuphoto_t* gp = zw::gputracker_photo(zw::gpu_tracker(app->gpu()), photo);
            const zw::u32 loaded = gp ? zw::gpuphoto_loadedbits(*gp) : 0;
            return bits ? (loaded & bits) == bits : (loaded & zw::GPUPHOTO_LEVEL_BITS) != 0;
        });
        return window.grabFramebuffer();
    }

    std::filesystem::path folder;
    // Photo keys stay unique over the tests of a program: the image thread
    // caches a photo's pictures under its key in the data folder.
    static inline int next = 0;
};

}  // namespace apptest

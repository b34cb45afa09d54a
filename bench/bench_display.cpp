// The display pane on a real OpenGL context (an Xvfb of its own, Mesa's
// llvmpipe with its default threads): a 1280x800 display with the default
// five windows, 1000 photos in its model (the visible thumbnails loaded),
// and four grid cameras with live view on, each getting a new 1024x680 JPEG
// frame every round through the grid's live-view store. Each round the
// display renders one frame (the scene's ImGui frame and its rendering,
// then the swap). Beside it, in the same run and alternating with it, the
// same window renders with a producer that only clears. Reported: frames per
// second of both and their ratio (ours over the reference). Before that, the
// display at rest: application ticks with nothing changing (live view off),
// and the frames they drew (none is the goal); and ticks with the four live views running,
// each tick storing new frames, and the frames those drew (one a tick).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_glbed.h"
#include "zw/gui/gpu/tracker.h"
#include "zw/gui/application.h"
#include "zw/gui/models/photo_table.h"
#include "zw/gui/panels/display.h"
#include "zw/gui/gpu/window.h"
#include "zw/grid/grid.h"

using namespace zw;

namespace {

using glbed::now_seconds;
using glbed::render;

constexpr int kCameras = 4;
constexpr int kPhotos = 1000;

glbed::Bed* g_bed = nullptr;

// Saved photos of this computer, all showing one small JPEG file each.
void add_photos(grid_t& grid, const std::string& folder) {
    const std::vector<u8> jpeg = glbed::photo_jpeg(300, 200, 3);
    for (int i = 0; i < kPhotos; ++i) {
        const std::string path = folder + "/photo" + std::to_string(i) + ".jpg";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
        const std::string key = "5e0c0000-0000-4000-8000-" + std::to_string(200000000000 + i);
        gridphoto_t* p = grid_find_photo(grid, string_scope_t(key.c_str()), true);
        p->info.location = PHOTOLOCATION_LocalDisk;
        p->info.is_image = true;
        p->info.width = 300;
        p->info.height = 200;
        p->info.format = CODECTYPE_JPEG;
        string_copy_cstr(p->info.name, ("photo" + std::to_string(i) + ".jpg").c_str());
        filename_set(p->info.file, string_scope_t(path.c_str()));
        p->is_saved = true;
        grid_photo_updated(grid, p, false);
    }
}

void BM_Display(benchmark::State& state) {
    if (!g_bed) return state.SkipWithError("no bed");
    GUIApplication* gui = g_bed->gui;
    grid_t& grid = g_bed->app.ctx->grid;
    const std::vector<u8> frames[2] = {glbed::photo_jpeg(1024, 680, 1), glbed::photo_jpeg(1024, 680, 2)};

    std::vector<gridcamera_t*> cameras;
    for (int i = 0; i < kCameras; ++i) {
        const std::string key = "bench|display|" + std::to_string(i);
        gridcamera_t* c = glbed::live_camera(grid, key, i);
        glbed::store_frame(grid, c, frames[0]);
        cameras.push_back(c);
    }
    const std::string folder =
        std::filesystem::temp_directory_path() / ("zw_bench_display_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    add_photos(grid, folder);

    auto pane = std::make_unique<DisplayPanel>(gui_deps(gui), nullptr);
    pane->setGeometry(0, 0, 1280, 800 + 40);
    pane->show();
    GpuWindow& window = pane->gpuWindow();
    const double deadline = now_seconds() + 60;
    while (!(window.isExposed() && window.allocated()) && now_seconds() < deadline) {
        gui->handleUpdate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    if (!window.allocated()) return state.SkipWithError("the display did not come up");
    // The photo model lists every photo and the visible thumbnails load.
    gputracker_t& tracker = gpu_tracker(gui->gpu());
    int quiet = 0;
    for (double until = now_seconds() + 120; now_seconds() < until && quiet < 20;) {
        gui->handleUpdate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        render(window);
        const bool loading = tracker.requests.tasks.size != 0 || tracker.photos_pending.size != 0;
        const bool listed = gui->photoModel()->rowCount() >= kPhotos;
        quiet = (!loading && listed) ? quiet + 1 : 0;
    }
    if (quiet < 20) return state.SkipWithError("the photos did not load");

    // At rest: the ticks draw only what changed, and nothing did.
    // A tick as in the program: the application tick, then its 30 ms in the
    // event loop (where the asked-for frame is drawn).
    auto tick = [&] {
        gui->handleUpdate();
        QEventLoop loop;
        QTimer::singleShot(30, &loop, &QEventLoop::quit);
        loop.exec();
    };
    // Live view off for this (its indicator blinks while it is on).
    auto set_liveview = [&](bool on) {
        for (gridcamera_t* c : cameras) {
            c->camera.liveview.is_enabled = on;
            grid_camera_updated(grid, c, CAMERAUPDATEFLAG_LiveviewStatus, 0, 0, false);
        }
    };
    // The pointer off the display: a hovered photo or live view blinks.
    QCursor::setPos(1599, 999);
    set_liveview(false);
    for (int i = 0; i < 50 && window.wantsFrame(); ++i) tick();
    constexpr int kIdleTicks = 200;
    const u64 idle_before = window.framesRendered();
    for (int i = 0; i < kIdleTicks; ++i) tick();
    const u64 idle_frames = window.framesRendered() - idle_before;
    set_liveview(true);
    // Live view running: each tick stores a new frame per camera; the tick
    // after asks for the frame that shows them.
    constexpr int kLiveTicks = 100;
    const u64 live_before = window.framesRendered();
    for (int i = 0; i < kLiveTicks; ++i) {
        tick();
        for (gridcamera_t* c : cameras) glbed::store_frame(grid, c, frames[i % 2]);
    }
    tick();
    const u64 live_frames = window.framesRendered() - live_before;

    glbed::ClearProducer clear;
    const int blocks = 6;
    const int rounds = 20;
    double ours = 0, reference = 0;
    int frame = 0;
    for (auto _ : state) {
        for (int b = 0; b < blocks; ++b) {
            double t = now_seconds();
            for (int r = 0; r < rounds; ++r) {
                gui->handleUpdate();  // the store keeps one frame per camera and tick
                ++frame;
                for (gridcamera_t* c : cameras) glbed::store_frame(grid, c, frames[frame % 2]);
                render(window);
            }
            ours += now_seconds() - t;

            window.setContentProducer(&clear);
            t = now_seconds();
            for (int r = 0; r < rounds; ++r) {
                gui->handleUpdate();
                render(window);
            }
            reference += now_seconds() - t;
            window.setContentProducer(pane.get());
            QCoreApplication::processEvents();
        }
    }
    const double n = double(blocks) * rounds;
    state.counters["display_fps"] = ours > 0 ? n / ours : 0.0;
    state.counters["clear_fps"] = reference > 0 ? n / reference : 0.0;
    state.counters["ours_over_clear"] = reference > 0 && ours > 0 ? reference / ours : 0.0;
    state.counters["photos_listed"] = double(gui->photoModel()->rowCount());
    state.counters["idle_ticks"] = kIdleTicks;
    state.counters["idle_frames"] = double(idle_frames);
    state.counters["live_ticks"] = kLiveTicks + 1;
    state.counters["live_frames"] = double(live_frames);
    pane.reset();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_Display)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return glbed::run_main(argc, argv, g_bed); }

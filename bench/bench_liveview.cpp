// Live view panes on a real OpenGL context (an Xvfb of its own, Mesa's
// llvmpipe with its default threads): four 400x300 live view panes, each
// following one of four grid cameras. Each round every camera gets a new
// 1024x680 photo-like JPEG frame through the grid's live-view store, and all
// four panes render (decoding the frame on the GUI thread). Beside it, in the
// same run and alternating with it, the same four windows render with a
// producer that only clears. Reported: frames per second per pane for both,
// their ratio (ours over the reference, the goal being at least 0.5), and
// the share of a round that the frame decodes (grid_decode_liveview) take.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_glbed.h"
#include "zw/gui/application.h"
#include "zw/gui/models/camera_table.h"
#include "zw/gui/panels/liveview.h"
#include "zw/gui/gpu/window.h"
#include "zw/grid/grid.h"

using namespace zw;

namespace {

constexpr int kPanes = 4;
constexpr int kFrameWidth = 1024;
constexpr int kFrameHeight = 680;

using glbed::now_seconds;
using glbed::render;
glbed::Bed* g_bed = nullptr;

void store_frame(gridcamera_t* camera, const std::vector<u8>& jpeg) {
    glbed::store_frame(g_bed->app.ctx->grid, camera, jpeg);
}

void BM_LiveviewPanes(benchmark::State& state) {
    if (!g_bed) return state.SkipWithError("no bed");
    GUIApplication* gui = g_bed->gui;
    grid_t& grid = g_bed->app.ctx->grid;
    const std::vector<u8> frames[2] = {glbed::photo_jpeg(kFrameWidth, kFrameHeight, 1),
                                       glbed::photo_jpeg(kFrameWidth, kFrameHeight, 2)};

    std::vector<gridcamera_t*> cameras;
    std::vector<std::unique_ptr<LiveviewPanel>> panes;
    for (int i = 0; i < kPanes; ++i) {
        const std::string key = "bench|live|" + std::to_string(i);
        gridcamera_t* c = glbed::live_camera(grid, key, i);
        cameras.push_back(c);
        string_copy_cstr(g_bed->app.ctx->options.liveview[i].camera, key.c_str());
    }
    // The cameras are listed before the panes are made, so set-up measures
    // nothing of the lists growing.
    for (double until = now_seconds() + 30; gui->cameraModel()->rowCount() < kPanes && now_seconds() < until;) {
        gui->handleUpdate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    for (int i = 0; i < kPanes; ++i) {
        panes.push_back(std::make_unique<LiveviewPanel>(gui_deps(gui), i));
        panes.back()->setGeometry(40 + (i % 2) * 420, 40 + (i / 2) * 340, 400, 300);
        panes.back()->show();
    }
    // Shown, and each following its camera once the camera model lists them.
    const double deadline = now_seconds() + 60;
    auto ready = [&] {
        for (int i = 0; i < kPanes; ++i) {
            GpuWindow& w = panes[i]->gpuWindow();
            if (!w.isExposed() || !w.allocated() || panes[i]->followed() != cameras[i]) return false;
        }
        return true;
    };
    while (!ready() && now_seconds() < deadline) {
        gui->handleUpdate();
        Q_EMIT gui->optionsChanged();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    if (!ready()) return state.SkipWithError("the panes did not come up following their cameras");

    glbed::ClearProducer clear;
    const int blocks = 6;
    const int rounds = 10;
    double ours = 0, reference = 0, decode = 0;
    int frame = 0;
    for (auto _ : state) {
        for (int b = 0; b < blocks; ++b) {
            double t = now_seconds();
            for (int r = 0; r < rounds; ++r) {
                gui->handleUpdate();  // the store keeps one frame per camera and tick
                ++frame;
                for (gridcamera_t* c : cameras) store_frame(c, frames[frame % 2]);
                for (gridcamera_t* c : cameras) Q_EMIT gui->cameraUpdated(c, CAMERAUPDATEFLAG_LiveviewImage);
                for (auto& p : panes) render(p->gpuWindow());
            }
            ours += now_seconds() - t;

            // The decodes alone, of the same frames on a camera no pane shows.
            gridcamera_t* spare = grid_find_camera(grid, string_scope_t("bench|spare|0"), true);
            t = now_seconds();
            for (int r = 0; r < rounds; ++r)
                for (int k = 0; k < kPanes; ++k) {
                    gui->handleUpdate();
                    store_frame(spare, frames[(r + k) % 2]);
                    grid_decode_liveview(grid, spare, nullptr);
                }
            decode += now_seconds() - t;

            for (auto& p : panes) p->gpuWindow().setContentProducer(&clear);
            t = now_seconds();
            for (int r = 0; r < rounds; ++r)
                for (auto& p : panes) render(p->gpuWindow());
            reference += now_seconds() - t;
            for (auto& p : panes) p->gpuWindow().setContentProducer(p.get());
            QCoreApplication::processEvents();
        }
    }
    const double n = double(blocks) * rounds;
    state.counters["pane_fps"] = ours > 0 ? n / ours : 0.0;
    state.counters["clear_fps"] = reference > 0 ? n / reference : 0.0;
    state.counters["ours_over_clear"] = reference > 0 && ours > 0 ? reference / ours : 0.0;
    state.counters["decode_share"] = ours > 0 ? decode / ours : 0.0;
    panes.clear();
}
BENCHMARK(BM_LiveviewPanes)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return glbed::run_main(argc, argv, g_bed); }

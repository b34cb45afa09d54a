// The camera controls panel showing a camera whose 14 properties each offer
// 100 values. The figure is a camera update with property value and range
// flags whose stamps did not change (the refresh finds nothing to do); the
// reference, measured in the same run, is one full reload that clears and
// refills the 14 combos and selects their values. Goal: the unchanged
// refresh costs at most 5% of a reload. Offscreen, logging silenced.
#include <benchmark/benchmark.h>

#include <QComboBox>

#include <chrono>
#include <cstdlib>
#include <string>

#include "bench_gui_app.h"
#include "zw/gui/application.h"
#include "zw/gui/panels/camera_controls.h"
#include "zw/core/log.h"
#include "zw/core/stringarray.h"

using namespace zw;

namespace {

constexpr int kValues = 100;
constexpr u32 kFlags = CAMERAUPDATEFLAG_PropertyValue | CAMERAUPDATEFLAG_PropertyRange;

// Seconds per call of pass, over a fixed number of calls.
template <typename Pass>
double per_call(int calls, Pass pass) {
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) pass();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() / calls;
}

void BM_UnchangedRefreshBesideFullReload(benchmark::State& state) {
    benchapp::app_t a;
    GUIApplication* app = benchgui::start(a);
    if (!app) {
        state.SkipWithError("no temporary HOME");
        return;
    }

    // A connected camera with 14 properties of 100 values each, the value in
    // the middle of its range.
    grid_t& grid = a.ctx->grid;
    gridcamera_t* camera = grid_find_camera(grid, string_scope_t("Bench|Cam|1"), true);
    camera->camera.status = CAMERASTATUS_Ready;
    for (u32 t = 0; t < CAMERA_NUM_PROPERTIES; ++t) {
        camerapropertyslot_t& slot = camera->camera.properties[t];
        slot.is_writeable = true;
        for (int v = 0; v < kValues; ++v)
            stringarray_append_cstr(slot.range, ("p" + std::to_string(t) + " value " + std::to_string(v)).c_str());
        string_copy_cstr(slot.value, ("p" + std::to_string(t) + " value 50").c_str());
        version_new(slot.value_stamp);
        version_new(slot.range_stamp);
    }
    gridnode_add_camera(*grid_local_node(grid), camera);

    double unchanged_s = 0, reload_s = 0;
    {
        CameraControls panel(gui_deps(app));
        panel.show();
        app->actions().selectCamera(camera);
        panel.cameraUpdated(camera, kFlags);  // the first load
        QComboBox* aperture = panel.findChild<QComboBox*>(QStringLiteral("comboAperture"));
        if (!aperture || aperture->count() != kValues || aperture->currentIndex() != kValues / 2)
            state.SkipWithError("the panel did not load the camera's properties");
        for (auto _ : state) {
            unchanged_s = per_call(20000, [&] { panel.cameraUpdated(camera, kFlags); });
            // New stamps on every property: the panel rebuilds and reselects
            // all 14 combos.
            reload_s = per_call(200, [&] {
                for (camerapropertyslot_t& slot : camera->camera.properties) {
                    version_increment(slot.range_stamp);
                    version_increment(slot.value_stamp);
                }
                panel.cameraUpdated(camera, kFlags);
            });
        }
    }
    benchgui::stop(a, app);
    state.counters["unchanged_us"] = 1e6 * unchanged_s;
    state.counters["reload_us"] = 1e6 * reload_s;
    state.counters["unchanged_per_reload"] = reload_s > 0 ? unchanged_s / reload_s : 0.0;  // goal <= 0.05
}
BENCHMARK(BM_UnchangedRefreshBesideFullReload)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

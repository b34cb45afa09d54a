// Processor time of GUI mode at rest beside the command-line mode's, in one
// run: after a first run of the window that is not counted, the GUI
// application object built and run with nothing happening for 5 s (its
// window in the default arrangement), then again with the Capture
// dock (the display) in front, then the command-line application object's
// loop for 5 s once the GUI object is gone, then GUI mode again with
// networkPriorityMode on. The window is on an Xvfb of the benchmark's own
// (OpenGL through Mesa's llvmpipe, whose threads count), or offscreen
// without OpenGL when no Xvfb starts. Each measurement begins 3 s after
// the loop starts (the window's first frames are not rest). Each figure is
// the share of one core the whole process used (worker threads included),
// from getrusage.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QTimer>
#include <QDockWidget>
#include <chrono>
#include <cstdlib>
#include <string>

#include "bench_app.h"
#include "zw/app/cliapplication.h"
#include "xvfb_display.h"
#include "zw/gui/icons.h"
#include "zw/gui/application.h"
#include "zw/gui/mainwindow.h"

using namespace zw;

namespace {

constexpr int kIdleMs = 5000;
constexpr int kSettleMs = 3000;

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Percent of one core used between the loop's start and its quit, kIdleMs
// later; start runs the loop.
template <typename Start>
double idle_percent(QObject* context, Start start) {
    double cpu_begin = 0, cpu_end = 0, wall = 0;
    std::chrono::steady_clock::time_point wall_begin;
    QTimer::singleShot(kSettleMs, context, [&] {
        cpu_begin = process_cpu_seconds();
        wall_begin = std::chrono::steady_clock::now();
        QTimer::singleShot(kIdleMs, context, [&] {
            cpu_end = process_cpu_seconds();
            wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_begin).count();
            QCoreApplication::quit();
        });
    });
    start();
    return wall > 0 ? 100.0 * (cpu_end - cpu_begin) / wall : 0.0;
}

double gui_idle(benchapp::app_t& a, bool network_priority, bool capture_in_front) {
    static int argc = 1;
    static char arg0[] = "pelloro";
    static char* argv[] = {arg0, nullptr};
    a.ctx->options.networkPriorityMode = network_priority;
    auto* app = new GUIApplication(argc, argv);
    a.ctx->logic.gui = zw::gui_hooks(app);
    icons_load(zw::gui_icons());
    if (capture_in_front) {
        // Once the window is up, before the measurement begins.
        QTimer::singleShot(kSettleMs / 2, app, [app] {
            if (MainWindow* w = app->mainWindow())
                if (QDockWidget* d = w->dockWidget(QStringLiteral("Capture"))) d->raise();
        });
    }
    const double percent = idle_percent(app, [&] { app->run(); });
    delete app;
    a.ctx->logic.gui = nullptr;
    icons_unload(zw::gui_icons());
    a.ctx->options.networkPriorityMode = false;
    return percent;
}

double cli_idle(benchapp::app_t& a) {
    static int argc = 1;
    static char arg0[] = "pelloro";
    static char* argv[] = {arg0, nullptr};
    auto* cli = new CLIApplication(argc, argv);
    a.ctx->logic.cli = cli;
    const double percent = idle_percent(cli, [&] { cli->run(); });
    delete cli;
    a.ctx->logic.cli = nullptr;
    return percent;
}

void BM_IdleCpuGuiBesideCli(benchmark::State& state) {
    zwtest::xvfbdisplay_t display;
    std::string why;
    const bool on_x = zwtest::xvfb_display_start(display, &why);
    setenv("QT_QPA_PLATFORM", on_x ? "xcb" : "offscreen", 1);
    benchapp::app_t a;
    if (!benchapp::start(a, "pelloro")) {
        state.SkipWithError("no temporary HOME");
        return;
    }
    double gui = 0, capture = 0, cli = 0, priority = 0;
    for (auto _ : state) {
        quiet_stdout_t quiet;
        // A first run of the window, not counted: what the first window of a
        // process loads once (fonts, the GL driver) is not rest.
        gui_idle(a, false, false);
        gui = gui_idle(a, false, false);
        capture = gui_idle(a, false, true);
        cli = cli_idle(a);
        priority = gui_idle(a, true, false);
    }
    benchapp::stop(a);
    zwtest::xvfb_display_stop(display);
    state.counters["on_xvfb"] = on_x ? 1 : 0;
    state.counters["gui_cpu_pct"] = gui;
    state.counters["gui_capture_cpu_pct"] = capture;
    state.counters["cli_cpu_pct"] = cli;
    state.counters["gui_minus_cli_pct"] = gui - cli;
    state.counters["capture_minus_cli_pct"] = capture - cli;
    state.counters["gui_per_cli"] = cli > 0 ? gui / cli : 0.0;
    state.counters["gui_priority_cpu_pct"] = priority;
}
BENCHMARK(BM_IdleCpuGuiBesideCli)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

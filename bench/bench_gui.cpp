// Processor time of GUI mode at rest beside the command-line mode's, in one
// run: the GUI application object built and run offscreen with nothing
// happening for 5 s, then the command-line application object's loop for
// 5 s once the GUI object is gone, then GUI mode again with
// networkPriorityMode on. Each figure is the share of one core the whole
// process used (worker threads included), from getrusage.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QTimer>
#include <chrono>
#include <cstdlib>

#include "bench_app.h"
#include "zw/app/cliapplication.h"
#include "zw/app/gui/gui_application.h"

using namespace zw;

namespace {

constexpr int kIdleMs = 5000;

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
    QTimer::singleShot(0, context, [&] {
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

double gui_idle(benchapp::app_t& a, bool network_priority) {
    static int argc = 1;
    static char arg0[] = "pelloro";
    static char* argv[] = {arg0, nullptr};
    a.ctx->options.networkPriorityMode = network_priority;
    auto* app = new GUIApplication(argc, argv);
    a.ctx->logic.gui = app;
    appicons_load(a.ctx->icons);
    const double percent = idle_percent(app, [&] { app->run(); });
    delete app;
    a.ctx->logic.gui = nullptr;
    appicons_unload(a.ctx->icons);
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
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    benchapp::app_t a;
    if (!benchapp::start(a, "pelloro")) {
        state.SkipWithError("no temporary HOME");
        return;
    }
    applogic_set_gui_hooks(gui_hooks());
    double gui = 0, cli = 0, priority = 0;
    for (auto _ : state) {
        quiet_stdout_t quiet;
        gui = gui_idle(a, false);
        cli = cli_idle(a);
        priority = gui_idle(a, true);
    }
    applogic_set_gui_hooks(nullptr);
    benchapp::stop(a);
    state.counters["gui_cpu_pct"] = gui;
    state.counters["cli_cpu_pct"] = cli;
    state.counters["gui_per_cli"] = cli > 0 ? gui / cli : 0.0;
    state.counters["gui_priority_cpu_pct"] = priority;
}
BENCHMARK(BM_IdleCpuGuiBesideCli)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

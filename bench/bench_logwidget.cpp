// The log panel's throughput beside a plain QPlainTextEdit, in one run,
// offscreen: 100,000 lines of 120 bytes are queued in the log channel before
// timing, then the panel's consumeLog is called tick after tick until the
// channel is empty. The reference inserts the same lines into a
// QPlainTextEdit with the same settings (undo off, at most 4000 blocks) in
// 5 ms slices, one edit block per slice. Figures: lines per second of each,
// their ratio, and the longest single consumeLog call (its 5 ms budget) in
// wall time and in the thread's CPU time: on a busy machine the wall figure
// also counts the time the thread waited for a core.
#include <benchmark/benchmark.h>

#include <QPlainTextEdit>
#include <QTextCursor>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bench_app.h"
#include "zw/gui/application.h"
#include "zw/gui/panels/log.h"
#include "zw/core/channel.h"
#include "zw/core/log.h"

using namespace zw;

namespace {

constexpr int kLines = 100000;
constexpr int kHistory = 4000;
using clock_type = std::chrono::steady_clock;

// CPU time of the calling thread, in milliseconds.
double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

// Line i: 119 bytes of text and its newline.
std::string line_text(int i) {
    std::string s = "[12:00:00.000      App     Info:  0] bench line " + std::to_string(i) + " ";
    while (s.size() < 119) s += 'x';
    return s + "\n";
}

// The panel drains the queued lines; its lines per second, and the longest
// call in milliseconds of wall and of thread CPU time (each the longest of
// its own). False when the channel did not take every line.
bool panel_rate(LogPanel& panel, double& rate, double& longest_ms, double& longest_cpu_ms) {
    channel_t& channel = *log_channel();
    for (int i = 0; i < kLines; ++i) {
        const std::string s = line_text(i);
        if (!channel_write(channel, 0, s.c_str(), s.size() + 1)) return false;
    }
    longest_ms = 0;
    longest_cpu_ms = 0;
    const auto begin = clock_type::now();
    while (!channel_is_empty(channel)) {
        const auto call = clock_type::now();
        const double cpu = thread_cpu_ms();
        panel.consumeLog();
        const double cpu_ms = thread_cpu_ms() - cpu;
        const double ms = std::chrono::duration<double, std::milli>(clock_type::now() - call).count();
        if (ms > longest_ms) longest_ms = ms;
        if (cpu_ms > longest_cpu_ms) longest_cpu_ms = cpu_ms;
    }
    const double seconds = std::chrono::duration<double>(clock_type::now() - begin).count();
    rate = seconds > 0 ? kLines / seconds : 0;
    return true;
}

double reference_rate() {
    QPlainTextEdit edit;
    edit.setUndoRedoEnabled(false);
    edit.setReadOnly(true);
    edit.document()->setMaximumBlockCount(kHistory);
    std::vector<QByteArray> lines;
    lines.reserve(kLines);
    for (int i = 0; i < kLines; ++i) lines.push_back(QByteArray::fromStdString(line_text(i)));
    const auto begin = clock_type::now();
    size_t next = 0;
    while (next < lines.size()) {
        const auto slice = clock_type::now() + std::chrono::milliseconds(5);
        QTextCursor cursor = edit.textCursor();
        cursor.beginEditBlock();
        cursor.movePosition(QTextCursor::End);
        while (next < lines.size() && clock_type::now() < slice) cursor.insertText(QString::fromUtf8(lines[next++]));
        cursor.endEditBlock();
        edit.setTextCursor(cursor);
    }
    const double seconds = std::chrono::duration<double>(clock_type::now() - begin).count();
    return seconds > 0 ? kLines / seconds : 0;
}

void BM_LogPanelBesidePlainTextEdit(benchmark::State& state) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    benchapp::app_t a;
    if (!benchapp::start(a, "pelloro")) {
        state.SkipWithError("no temporary HOME");
        return;
    }
    static int argc = 1;
    static char arg0[] = "pelloro";
    static char* argv[] = {arg0, nullptr};
    double panel = 0, reference = 0, longest = 0, longest_cpu = 0;
    bool ok = true;
    {
        quiet_stdout_t quiet;
        auto* app = new GUIApplication(argc, argv);
        a.ctx->logic.gui = zw::gui_hooks(app);
        a.ctx->options.lineHistory = kHistory;
        {
            LogPanel widget(gui_deps(app), nullptr);
            while (!channel_is_empty(*log_channel())) widget.consumeLog();
            for (auto _ : state) {
                ok = panel_rate(widget, panel, longest, longest_cpu);
                reference = reference_rate();
            }
        }
        a.ctx->logic.gui = nullptr;
        delete app;
    }
    benchapp::stop(a);
    if (!ok) {
        state.SkipWithError("the log channel did not take every line");
        return;
    }
    state.counters["panel_lines_per_s"] = panel;
    state.counters["reference_lines_per_s"] = reference;
    state.counters["panel_per_reference"] = reference > 0 ? panel / reference : 0.0;
    state.counters["longest_consume_ms"] = longest;
    state.counters["longest_consume_cpu_ms"] = longest_cpu;
}
BENCHMARK(BM_LogPanelBesidePlainTextEdit)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

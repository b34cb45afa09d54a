// Log lines per second to the log file. Standard output, which every line
// also reaches, goes to /dev/null while the loop runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "zw/core/context.h"
#include "zw/core/log.h"
#include "zw/core/string.h"

using namespace zw;

namespace {

std::string temp_dir() {
    char tmpl[] = "/tmp/zwbench-log-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    return dir ? dir : "/tmp";
}

void BM_LogToFile(benchmark::State& state) {
    const std::string dir = temp_dir();
    const std::string log_path = dir + "/bench_log.txt";
    const std::string history_path = dir + "/bench_history.txt";
    quiet_stdout_t quiet;
    context_scope_t core;
    string_t lp, hp;
    string_init_cstr(lp, log_path.c_str());
    string_init_cstr(hp, history_path.c_str());
    log_open_file(lp, hp);
    u64 n = 0;
    for (auto _ : state) {
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "camera %s] photo %llu downloaded: %u bytes", "0123456789",
                  static_cast<unsigned long long>(n), 24000000u);
        n += 1;
    }
    state.SetItemsProcessed(i64(n));
    string_term(lp);
    string_term(hp);
    std::remove(log_path.c_str());
    std::remove(history_path.c_str());
    rmdir(dir.c_str());
}
BENCHMARK(BM_LogToFile);

// A level the mask does not enable: one mask test.
void BM_LogDisabled(benchmark::State& state) {
    context_scope_t core;
    u64 n = 0;
    for (auto _ : state) {
        log_print(LOGLEVEL_Debug, LOGCATEGORY_Camera, "photo %llu", static_cast<unsigned long long>(n));
        n += 1;
    }
    state.SetItemsProcessed(i64(n));
}
BENCHMARK(BM_LogDisabled);

}  // namespace

BENCHMARK_MAIN();

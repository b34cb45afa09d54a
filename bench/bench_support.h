// Helpers shared by the benchmarks.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "zw/core/context.h"

// Sends standard output, which every log line also reaches, to /dev/null
// for the lifetime of the object.
struct quiet_stdout_t {
    int saved;
    quiet_stdout_t() {
        std::fflush(stdout);
        saved = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~quiet_stdout_t() {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

// The main of a benchmark program over the core: the core started, then
// prepare (when given), the benchmarks the command line asks for, and the
// core ended. 1 at once on an argument the library does not know.
inline int bench_main_in_core(int argc, char** argv, void (*prepare)() = nullptr) {
    zw::context_init();
    if (prepare) prepare();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    zw::context_term();
    return 0;
}

// Seconds per call of pass, over calls that add up to about 0.5 s.
template <typename Pass>
double bench_seconds_per_pass(Pass pass) {
    using clock = std::chrono::steady_clock;
    int passes = 0;
    const auto begin = clock::now();
    double elapsed = 0;
    do {
        pass();
        ++passes;
        elapsed = std::chrono::duration<double>(clock::now() - begin).count();
    } while (elapsed < 0.5);
    return elapsed / passes;
}

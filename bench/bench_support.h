// Helpers shared by the benchmarks.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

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

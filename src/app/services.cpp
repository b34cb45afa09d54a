// The services whose work comes with later parts of the program.
#include "zw/app/services.h"

#include <cstdio>

#include "zw/core/debug.h"

namespace zw {

void presets_init(presets_t& obj) { obj = presets_t{}; }
void presets_term(presets_t&) {}
void presets_load(presets_t&, const string_t&) {}
void presets_save(presets_t&, const string_t&) {}

void gpu_init(gpu_t& obj) { obj = gpu_t{}; }
void gpu_term(gpu_t&) {}

bool scene_run_tests(const char*) {
    std::printf("no scene self-tests in this build\n");
    std::fflush(stdout);
    return false;
}

void appicons_init(appicons_t& obj) { obj = appicons_t{}; }
void appicons_term(appicons_t&) {}

}  // namespace zw

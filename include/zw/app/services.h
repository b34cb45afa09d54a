// Services of the application context whose work comes with later parts of
// the program: camera presets and icons. Each has its set-up and tear-down;
// their other calls change nothing yet. The network service and discovery
// have their own headers.
#pragma once

#include "zw/app/network.h"
#include "zw/core/string.h"
#include "zw/core/types.h"

namespace zw {

struct presets_t {
    u32 count;
};
void presets_init(presets_t& obj);
void presets_term(presets_t& obj);
void presets_load(presets_t& obj, const string_t& path);
void presets_save(presets_t& obj, const string_t& path);

struct appicons_t {
    bool is_loaded;
};
void appicons_init(appicons_t& obj);
void appicons_term(appicons_t& obj);

// The GPU context and the scene self-tests come with the GPU views: the
// context does nothing yet, and there are no self-tests to run.
struct gpu_t {
    bool is_active;
};
void gpu_init(gpu_t& obj);
void gpu_term(gpu_t& obj);
// Runs the scene self-tests matching filter (all when null); true when one failed.
bool scene_run_tests(const char* filter);

}  // namespace zw

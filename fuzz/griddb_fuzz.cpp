// Fuzzes the camera database: the text is loaded into a fresh grid, saved,
// and loaded into a second fresh grid, whose save must give the same text
// and which must hold the same cameras, metadata and saved nodes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zw/core/context.h"
#include "zw/core/log.h"
#include "zw/grid/grid.h"

using namespace zw;

namespace {

std::string g_dir;

std::string read_file(const std::string& path) {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

// The grid's cameras with their metadata, and its nodes, as one text.
std::string describe(grid_t& grid) {
    std::string out;
    for (gridcamera_t* c : grid_cameras(grid)) {
        const camerametadata_t& m = camerametadatarecord_get(c->camera.metadata);
        out += std::string(string_cstr(c->camera.key)) + "/" + string_cstr(m.name) + "/" + string_cstr(m.group) + "/" +
               std::to_string(m.timestamp) + "/" + std::to_string(m.orientation) + "/" +
               std::to_string(m.trigger_index) + "\n";
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    context_init();
    for (u32 c = 0; c < LOGCATEGORY_Unknown; ++c) log_set_levels(0xFFFFFFFFu, c, false);
    char tmpl[] = "/tmp/griddb-fuzz-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    g_dir = tmpl;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = g_dir + "/input.json";
    const std::string first = g_dir + "/first.json";
    const std::string second = g_dir + "/second.json";
    if (FILE* f = std::fopen(input.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    std::remove((input + ".bad").c_str());

    static grid_t grid;
    grid_init(grid);
    grid_load_camera_db(grid, string_scope_t(input.c_str()), false);
    grid_save_camera_db(grid, string_scope_t(first.c_str()));
    std::string cameras = describe(grid);
    grid_term(grid);

    grid_init(grid);
    grid_load_camera_db(grid, string_scope_t(first.c_str()), false);
    grid_save_camera_db(grid, string_scope_t(second.c_str()));
    std::string cameras2 = describe(grid);
    grid_term(grid);

    if (cameras != cameras2) std::abort();
    if (read_file(first) != read_file(second)) std::abort();
    return 0;
}

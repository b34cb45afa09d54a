// Fuzzes reading the photo store back: the input is the content of one
// object file, placed in the store folder beside two valid ones. The restore
// runs to its end with persisting on; the two valid photos must come back and
// nothing may be written outside the store folder.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "zw/core/context.h"
#include "zw/core/log.h"
#include "zw/grid/grid.h"

using namespace zw;
namespace fs = std::filesystem;

namespace {

std::string g_root;  // the data folder of the runs; the store is its "photos"

const char* k_valid[2] = {
    "{\"msg_type\":\"Event\",\"msg_id\":\"PhotoUpdated\",\"msg_seq_num\":0,\"msg_user_id\":0,\"msg_result\":true,"
    "\"PhotoSelection\":\"Single\",\"PhotoKey\":\"0a0a0a0a-0000-4000-8000-000000000001\",\"PhotoLocation\":\"Camera\","
    "\"PhotoSequenceNum\":3}",
    "{\"msg_type\":\"Event\",\"msg_id\":\"PhotoUpdated\",\"msg_seq_num\":0,\"msg_user_id\":0,\"msg_result\":true,"
    "\"PhotoSelection\":\"Single\",\"PhotoKey\":\"0a0a0a0a-0000-4000-8000-000000000002\",\"PhotoLocation\":\"Local Disk\","
    "\"PhotoFormat\":\"JPEG\",\"PhotoFilename\":\"/tmp/nowhere.jpg\",\"NodeKey\":\"10.1.1.1\"}",
};

void write(const fs::path& path, const void* data, size_t size) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

// Every file under the data folder that is not inside the store.
size_t files_outside(const fs::path& root, const fs::path& store) {
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (ec) break;
        const fs::path& p = it->path();
        if (!it->is_regular_file()) continue;
        auto rel = p.lexically_relative(store);
        if (rel.empty() || *rel.begin() == "..") ++n;
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    context_init();
    for (u32 c = 0; c < LOGCATEGORY_Unknown; ++c) log_set_levels(0xFFFFFFFFu, c, false);
    char tmpl[] = "/tmp/photostore-fuzz-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    g_root = std::string(tmpl) + "/data";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static grid_t grid;
    grid_init(grid);
    grid_start(grid);
    grid.options.persist_photos = true;
    const fs::path root = g_root;
    const fs::path store = root / "photos";
    directory_set(grid.photo_store, string_scope_t(store.c_str()));
    std::error_code ec;
    fs::remove_all(store, ec);
    fs::create_directories(store, ec);
    size_t outside = files_outside(root, store);
    write(store / "a.json", k_valid[0], std::strlen(k_valid[0]));
    write(store / "b.json", k_valid[1], std::strlen(k_valid[1]));
    write(store / "input.json", data, size);

    grid_restore_photos(grid);
    for (int steps = 0; stringarray_size(grid.restore_list) > 0; ++steps) {
        if (steps > 1000) std::abort();  // a restore that never ends
        grid_restore_photos_step(grid);
    }
    for (const char* key : {"0a0a0a0a-0000-4000-8000-000000000001", "0a0a0a0a-0000-4000-8000-000000000002"})
        if (!grid_find_photo(grid, string_scope_t(key), false)) std::abort();
    if (files_outside(root, store) != outside) std::abort();
    grid_stop(grid);
    grid_term(grid);
    return 0;
}

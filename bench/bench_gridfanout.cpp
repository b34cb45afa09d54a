// Persisting a grid photo (its object file written with a safe save) beside
// a plain write of the same text, in the same run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "zw/core/context.h"
#include "zw/core/msgjson.h"
#include "zw/grid/grid.h"

using namespace zw;

namespace {

struct store_t {
    std::string root;
    store_t() {
        char tmpl[] = "/tmp/bench-gridstore-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        root = tmpl;
    }
    ~store_t() { std::system(("rm -rf " + root).c_str()); }
};

// A photo as a 200-camera shot leaves it: on disk, scanned, with its hash.
gridphoto_t* make_photo(grid_t& grid) {
    string_scope_t key;
    string_generate_uuid(key);
    gridphoto_t* p = grid_find_photo(grid, key, true);
    gridnode_add_photo(*grid_local_node(grid), p);
    photo_t& info = p->info;
    info.location = PHOTOLOCATION_LocalDisk;
    info.format = CODECTYPE_JPEG;
    info.sequence_num = 1234;
    info.batch_num = 12;
    info.is_scanned = true;
    string_copy_cstr(info.original_name, "IMG_0001.JPG");
    string_copy_cstr(info.original_path, "/store_00010001/DCIM/100CANON/IMG_0001.JPG");
    string_copy_cstr(info.computed_name, "session_north_1234");
    string_copy_cstr(info.barcode_info, "BEGIN:VCARD\nFN:Someone\nEND:VCARD");
    string_copy_cstr(info.hash, "d41d8cd98f00b204e9800998ecf8427e");
    return p;
}

void BM_PersistPhoto(benchmark::State& state) {
    context_init();
    {
        store_t store;
        static grid_t grid;
        grid_init(grid);
        grid_set_local_address(grid, zw_STR("10.0.0.1"), zw_STR("tcp://10.0.0.1:5555"));
        directory_set(grid.photo_store, string_scope_t((store.root + "/photos").c_str()));
        gridphoto_t* p = make_photo(grid);
        for (auto _ : state) gridphoto_persist(grid, p);
        grid_term(grid);
    }
    context_term();
}
BENCHMARK(BM_PersistPhoto)->Unit(benchmark::kMicrosecond);

// The reference: the same object text written with a plain fopen/fwrite.
void BM_PlainWrite(benchmark::State& state) {
    context_init();
    {
        store_t store;
        static grid_t grid;
        grid_init(grid);
        grid_set_local_address(grid, zw_STR("10.0.0.1"), zw_STR("tcp://10.0.0.1:5555"));
        directory_set(grid.photo_store, string_scope_t((store.root + "/photos").c_str()));
        gridphoto_t* p = make_photo(grid);
        gridphoto_persist(grid, p);
        std::string path = filename_cstr(p->object_file), text;
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
            std::fclose(f);
        }
        state.counters["bytes"] = double(text.size());
        std::string plain = store.root + "/plain.json";
        for (auto _ : state) {
            FILE* f = std::fopen(plain.c_str(), "wb");
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
        grid_term(grid);
    }
    context_term();
}
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

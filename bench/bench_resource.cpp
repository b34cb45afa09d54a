// Resource open/close: reopening a value that waits in the resource cache
// against producing it again when the cache keeps nothing; the same for a
// file resource (a status query against reading the file).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench_support.h"
#include "option_support.h"
#include "zw/core/buffer.h"
#include "zw/core/config.h"
#include "zw/core/context.h"
#include "zw/core/file.h"
#include "zw/core/filename.h"
#include "zw/core/loadedfile.h"
#include "zw/core/memory.h"
#include "zw/core/resource.h"
#include "zw/core/string.h"

using namespace zw;

namespace {

void set_cache_option(const char* text) { zwtest::set_resource_cache_option(text); }

constexpr u64 VALUE_BYTES = 4096;  // a small stand-in for a decoded value

void value_free(void* data, void*) { memory_release(data); }

// Opens the resource and reads its Image slot; on a miss produces the value.
// Returns true on a hit.
bool use_resource(const string_t& name) {
    resource_t h;
    resource_init(h);
    resource_open(h, name);
    void* data = nullptr;
    u64 size = 0;
    version_t version;
    version_init(version);
    resource_acquire(h, RESOURCESLOT_Image, data, size, version);
    const bool hit = data != nullptr;
    if (hit) benchmark::DoNotOptimize(static_cast<u8*>(data)[0]);
    resource_release(h, RESOURCESLOT_Image);
    if (!hit) {
        resource_lock(h, RESOURCESLOT_Image, data, size, version);
        if (!data) {
            data = memory_alloc(VALUE_BYTES, 16, memorytag("bnc"), MEMORYFLAG_ZeroClear);
            version_new(version);
        }
        resource_unlock(h, RESOURCESLOT_Image, data, VALUE_BYTES, version, value_free, nullptr);
    }
    resource_close(h);
    return hit;
}

void BM_ResourceOpenCloseHit(benchmark::State& state) {
    set_cache_option("5");
    use_resource(zw_STR("bench.hit"));  // the value now waits in the cache
    u64 hits = 0;
    for (auto _ : state) hits += use_resource(zw_STR("bench.hit"));
    state.counters["hit_ratio"] = double(hits) / double(state.iterations());
    resource_purge_cache();
}
BENCHMARK(BM_ResourceOpenCloseHit);

void BM_ResourceOpenCloseMiss(benchmark::State& state) {
    set_cache_option("0");
    u64 hits = 0;
    for (auto _ : state) hits += use_resource(zw_STR("bench.miss"));
    state.counters["hit_ratio"] = double(hits) / double(state.iterations());
    set_cache_option("5");
}
BENCHMARK(BM_ResourceOpenCloseMiss);

// A file resource of the given size in the system's temporary folder.
struct benchfile_t {
    filename_t name;
    explicit benchfile_t(u64 num_bytes) {
        filename_init(name);
        filename_set_temp(name);
        buffer_t data;
        buffer_init(data);
        u8* ptr = nullptr;
        buffer_lock(data, num_bytes, &ptr);
        for (u64 i = 0; i < num_bytes; ++i) ptr[i] = u8(i);
        buffer_unlock(data, num_bytes);
        filesys_save_filename(name, data, FILEFLAG_Write);
        buffer_term(data);
    }
    ~benchfile_t() {
        filesys_delete_filename(name);
        filename_term(name);
    }
};

void load_file(const string_t& path) {
    fileresource_t r;
    fileresource_init(r);
    fileresource_load(r, path);
    benchmark::DoNotOptimize(fileresource_ptr(r));
    fileresource_term(r);
}

void BM_FileResourceLoadHit(benchmark::State& state) {
    set_cache_option("5");
    benchfile_t file(u64(state.range(0)));
    load_file(filename_path(file.name));
    for (auto _ : state) load_file(filename_path(file.name));
    state.SetBytesProcessed(state.iterations() * state.range(0));
    resource_purge_cache();
}
BENCHMARK(BM_FileResourceLoadHit)->Arg(64 << 10)->Arg(4 << 20);

void BM_FileResourceLoadMiss(benchmark::State& state) {
    set_cache_option("0");
    benchfile_t file(u64(state.range(0)));
    for (auto _ : state) load_file(filename_path(file.name));
    state.SetBytesProcessed(state.iterations() * state.range(0));
    set_cache_option("5");
}
BENCHMARK(BM_FileResourceLoadMiss)->Arg(64 << 10)->Arg(4 << 20);

}  // namespace

int main(int argc, char** argv) { return bench_main_in_core(argc, argv); }

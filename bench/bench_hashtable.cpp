// Hash table look-ups beside std::unordered_map with the same string and integer keys.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "zw/core/context.h"
#include "zw/core/inline/hashtable.h"

using namespace zw;

namespace zw {
// Times look-ups that hit, in a zw hash table and in std::unordered_map, over equal keys. The
// entry types come with array_key overloads that return the key stored inside the entry, and they
// sit in namespace zw so that argument-dependent look-up can find them. Filling a table happens
// before the timed loop, which then walks the keys in insertion order and starts over at the end.
struct bench_entry_t {
    string_t name;
    u64 value;
};
inline const string_t& array_key(const bench_entry_t& e) { return e.name; }
struct bench_id_t {
    u32 id;
    u64 value;
};
// Returns u64 although id is 32 bits wide, which is why the integer look-up widens its key before
// searching.
inline u64 array_key(const bench_id_t& e) { return e.id; }
}  // namespace zw

namespace {

struct keys_t {
    std::vector<std::string> text;
    std::vector<string_t> strings;
    explicit keys_t(size_t n) {
        // For i = 2 the key is "camera/serial-15838". This loop ends before any c_str() is taken
        // below, so no later push_back can move the strings.
        for (size_t i = 0; i < n; ++i) text.push_back("camera/serial-" + std::to_string(i * 7919));
        strings.resize(n);
        for (size_t i = 0; i < n; ++i) string_init_cstr(strings[i], text[i].c_str());
    }
};

void BM_HashtableStringFind(benchmark::State& state) {
    context_init();
    {
        // The inner braces end the lifetime of keys and ht before context_term runs.
        keys_t keys(size_t(state.range(0)));
        hashtable_t<bench_entry_t> ht;
        hashtable_init(ht);
        for (size_t i = 0; i < keys.strings.size(); ++i) {
            bench_entry_t* out;
            hashtable_insert(ht, bench_entry_t{keys.strings[i], i}, out);
        }
        size_t i = 0;
        for (auto _ : state) {
            bench_entry_t* found = nullptr;
            hashtable_find(ht, keys.strings[i], found);
            benchmark::DoNotOptimize(found);
            // Wraps without a division: with 100 keys, i goes 0 to 99 and back to 0. The count
            // must be at least 1, since strings[0] is read first.
            if (++i == keys.strings.size()) i = 0;
        }
        hashtable_term(ht);
    }
    context_term();
    state.SetItemsProcessed(state.iterations());
}

void BM_UnorderedMapStringFind(benchmark::State& state) {
    keys_t keys(size_t(state.range(0)));
    std::unordered_map<std::string, u64> map;
    for (size_t i = 0; i < keys.text.size(); ++i) map.emplace(keys.text[i], i);
    size_t i = 0;
    for (auto _ : state) {
        // Searches with the stored std::string, so no temporary key is built inside the timing.
        auto it = map.find(keys.text[i]);
        benchmark::DoNotOptimize(it);
        if (++i == keys.text.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_HashtableIntFind(benchmark::State& state) {
    context_init();
    {
        const u32 n = u32(state.range(0));
        hashtable_t<bench_id_t> ht;
        hashtable_init(ht);
        for (u32 i = 0; i < n; ++i) {
            bench_id_t* out;
            hashtable_insert(ht, bench_id_t{i * 7919, i}, out);
        }
        u32 i = 0;
        for (auto _ : state) {
            bench_id_t* found = nullptr;
            // The product is formed in u32 and then widened, just as the inserted id was. The
            // largest, 9999 * 7919 = 79182081, does not wrap.
            hashtable_find(ht, u64(i * 7919), found);
            benchmark::DoNotOptimize(found);
            if (++i == n) i = 0;
        }
        hashtable_term(ht);
    }
    context_term();
    state.SetItemsProcessed(state.iterations());
}

void BM_UnorderedMapIntFind(benchmark::State& state) {
    const u32 n = u32(state.range(0));
    std::unordered_map<u32, u64> map;
    for (u32 i = 0; i < n; ++i) map.emplace(i * 7919, i);
    u32 i = 0;
    for (auto _ : state) {
        auto it = map.find(i * 7919);
        benchmark::DoNotOptimize(it);
        if (++i == n) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_HashtableStringFind)->Arg(100)->Arg(10000);
BENCHMARK(BM_UnorderedMapStringFind)->Arg(100)->Arg(10000);
BENCHMARK(BM_HashtableIntFind)->Arg(100)->Arg(10000);
BENCHMARK(BM_UnorderedMapIntFind)->Arg(100)->Arg(10000);
BENCHMARK_MAIN();

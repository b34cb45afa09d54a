// JSON parse and write throughput, beside nlohmann-json on the same texts:
// a settings-sized file (pretty, as the options file is stored) and a 1 MB
// document of photo records, pretty and compact.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "zw/core/context.h"
#include "zw/core/json.h"

using namespace zw;

namespace {

// Times parsing and writing of three generated texts. main builds them after context_init and
// before any benchmark runs, and they must stay unchanged from then on, because the zw benchmarks
// point their strings at this memory instead of copying it. The benchmark argument 0, 1 or 2
// selects the text through input and its name through label. The write benchmarks parse once
// outside the loop and then turn the tree back into text.
std::string g_settings;
std::string g_large_pretty;
std::string g_large_compact;

// Copies by length, so the result no longer depends on the writer it came from.
std::string to_std(const string_t& s) { return std::string(string_cstr(s), string_length(s)); }

std::string make_settings() {
    jsonwriter_t w;
    jsonwriter_init(w);
    jsonwriter_lock(w);
    jsonblock_t root, recent, window;
    jsonwriter_begin(w, JSONTYPE_Object, root, true);
    char key[64], value[128];
    for (int i = 0; i < 120; ++i) {
        // i = 0 gives "optionNetworkName0" and i = 1 gives "optionCameraName1". The number keeps
        // the keys unique.
        std::snprintf(key, sizeof(key), "option%sName%d", i % 3 ? "Camera" : "Network", i);
        string_scope_t k(key);
        // Cycles through the value kinds, 24 options of each. For i = 7 the remainder is 2, so it
        // becomes a boolean, false because 7 is odd.
        switch (i % 5) {
        case 0:
            std::snprintf(value, sizeof(value), "/Users/studio/Pictures/Session %d/{camera}_{seq:04}.jpg", i);
            jsonwriter_set_str(w, k, string_scope_t(value));
            break;
        case 1: jsonwriter_set_s64(w, k, i * 37); break;
        case 2: jsonwriter_set_bool(w, k, i % 2 == 0); break;
        case 3: jsonwriter_set_float(w, k, float(i) / 7.0f); break;
        default: jsonwriter_set_str(w, k, zw_STR("enabled")); break;
        }
    }
    jsonwriter_begin_key(w, JSONTYPE_Array, recent, zw_STR("recentFolders"), true);
    for (int i = 0; i < 10; ++i) {
        // The quotes and the tab cannot stand raw in a JSON string, so these entries exercise
        // escaping.
        std::snprintf(value, sizeof(value), "/Volumes/Shoot %d/Client \"%c\"\tday", i, 'A' + i);
        jsonwriter_add_str(w, string_scope_t(value));
    }
    jsonwriter_end(w);
    jsonwriter_begin_key(w, JSONTYPE_Object, window, zw_STR("window"), false);
    jsonwriter_set_s64(w, zw_STR("x"), 120);
    jsonwriter_set_s64(w, zw_STR("y"), 80);
    jsonwriter_set_s64(w, zw_STR("width"), 1600);
    jsonwriter_set_s64(w, zw_STR("height"), 1000);
    jsonwriter_end(w);
    // Ends the root block. The text is copied before the writer is unlocked and terminated.
    std::string text = to_std(jsonwriter_end(w));
    jsonwriter_unlock(w);
    jsonwriter_term(w);
    return text;
}

std::string make_large(bool pretty) {
    jsonwriter_t w;
    jsonwriter_init(w);
    jsonwriter_lock(w);
    jsonblock_t root;
    jsonwriter_begin(w, JSONTYPE_Array, root, pretty);
    char buf[256];
    // The length is checked between records, so the last one is always complete and the text ends
    // at or just past 1048576 bytes. Compact records are shorter, so that text holds more of them.
    for (int i = 0; string_length(w.text) < (1u << 20); ++i) {
        jsonblock_t photo, tags;
        jsonwriter_begin(w, JSONTYPE_Object, photo, pretty);
        std::snprintf(buf, sizeof(buf), "IMG_%05d.CR3", i);
        jsonwriter_set_str(w, zw_STR("name"), string_scope_t(buf));
        // The day stays within 01 to 28: i = 27 gives 28, and i = 28 starts again at 01.
        std::snprintf(buf, sizeof(buf), "/Users/studio/Pictures/2024-05-%02d/Session/IMG_%05d.CR3", i % 28 + 1, i);
        jsonwriter_set_str(w, zw_STR("path"), string_scope_t(buf));
        // A zero followed by eleven padded digits: i = 3 gives "000031000003". Only seven
        // different serials occur, so values repeat.
        std::snprintf(buf, sizeof(buf), "0%011d", 31000000 + i % 7);
        jsonwriter_set_str(w, zw_STR("serial"), string_scope_t(buf));
        jsonwriter_set_s64(w, zw_STR("sequence"), i);
        jsonwriter_set_s64(w, zw_STR("batch"), i / 12);
        // The remainder is taken before the addition, so sizes stay between 24000000 and 28999999.
        // For i = 1000, 7919000 % 5000000 = 2919000 gives 26919000. The product is formed in 64
        // bits so that it cannot overflow int.
        jsonwriter_set_s64(w, zw_STR("size"), 24000000 + s64(i) * 7919 % 5000000);
        jsonwriter_set_s64(w, zw_STR("time"), 1714550400000LL + s64(i) * 1250);
        jsonwriter_set_str(w, zw_STR("exposure"), zw_STR("1/125"));
        jsonwriter_set_float(w, zw_STR("aperture"), 5.6f + float(i % 4));
        jsonwriter_set_float(w, zw_STR("rating"), float(i % 50) / 10.0f);
        jsonwriter_set_bool(w, zw_STR("downloaded"), i % 3 != 0);
        std::snprintf(buf, sizeof(buf), "Client \"Studio %d\"\nLook %d", i % 9, i % 4);
        jsonwriter_set_str(w, zw_STR("note"), string_scope_t(buf));
        jsonwriter_begin_key(w, JSONTYPE_Array, tags, zw_STR("tags"), false);
        jsonwriter_add_str(w, zw_STR("portrait"));
        // The two escaped bytes are the UTF-8 form of an accented e, which puts non-ASCII text
        // into each record.
        jsonwriter_add_str(w, zw_STR("caf\xC3\xA9"));
        jsonwriter_add_s64(w, i % 100);
        // Blocks close innermost first: this ends tags, the next call ends photo.
        jsonwriter_end(w);
        jsonwriter_end(w);
    }
    std::string text = to_std(jsonwriter_end(w));
    jsonwriter_unlock(w);
    jsonwriter_term(w);
    return text;
}

// Returns a reference to the global, so a string pointed at its characters stays valid after the
// benchmark's set-up. Any value other than 0 and 1 selects the compact text.
const std::string& input(int which) {
    return which == 0 ? g_settings : (which == 1 ? g_large_pretty : g_large_compact);
}

void label(benchmark::State& state, int which) {
    state.SetLabel(which == 0 ? "settings" : (which == 1 ? "1MB pretty" : "1MB compact"));
}

void BM_Parse_zw(benchmark::State& state) {
    const std::string& text = input(int(state.range(0)));
    string_t s;
    string_init(s);
    // The size includes the terminating null that c_str() guarantees. Throughput below uses
    // text.size() and leaves that byte out.
    buffer_set_reference(s.buffer, text.c_str(), text.size() + 1);
    // One document serves all iterations, unlike in BM_Parse_zw_fresh, so set-up and release stay
    // outside the timing.
    jsondoc_t doc;
    json_init(doc);
    for (auto _ : state) {
        if (!json_parse(doc, s)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(json_root(doc));
    }
    json_term(doc);
    state.SetBytesProcessed(s64(state.iterations()) * s64(text.size()));
    label(state, int(state.range(0)));
}

// A fresh document every time, as a one-off reader of a file would use it.
void BM_Parse_zw_fresh(benchmark::State& state) {
    const std::string& text = input(int(state.range(0)));
    string_t s;
    string_init(s);
    buffer_set_reference(s.buffer, text.c_str(), text.size() + 1);
    for (auto _ : state) {
        jsondoc_t doc;
        json_init(doc);
        if (!json_parse(doc, s)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(json_root(doc));
        json_term(doc);
    }
    state.SetBytesProcessed(s64(state.iterations()) * s64(text.size()));
    label(state, int(state.range(0)));
}

void BM_Parse_nlohmann(benchmark::State& state) {
    const std::string& text = input(int(state.range(0)));
    for (auto _ : state) {
        // j is built and destroyed within the iteration, so freeing the tree is timed too, as in
        // BM_Parse_zw_fresh.
        nlohmann::json j = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(s64(state.iterations()) * s64(text.size()));
    label(state, int(state.range(0)));
}

// Writes v and, by recursion, everything below it into the block currently open in w. For
// {"a":[1]} the root opens with an empty key, the array is written under "a", and 1 is added
// without a key because the open block is then an array.
void write_value(jsonwriter_t& w, const jsonvalue_t* v, const string_t& key, bool pretty) {
    // Read before a new block is opened, since it describes the parent. At the root no block is
    // open, so w.block is null and the key is ignored.
    const bool member = w.block && w.block->kind == JSONTYPE_Object;
    switch (jsonvalue_type(v)) {
    case JSONTYPE_String:
        member ? jsonwriter_set_str(w, key, jsonvalue_str(v)) : jsonwriter_add_str(w, jsonvalue_str(v));
        break;
    case JSONTYPE_True:
    case JSONTYPE_False:
        member ? jsonwriter_set_bool(w, key, jsonvalue_bool(v)) : jsonwriter_add_bool(w, jsonvalue_bool(v));
        break;
    case JSONTYPE_Number:
        // Whole numbers go through the integer calls and the rest through the float ones: 37 takes
        // the first branch, 4.9 the second.
        if (v->fraction == 0 && v->exponent >= 0)
            member ? jsonwriter_set_s64(w, key, jsonvalue_int(v)) : jsonwriter_add_s64(w, jsonvalue_int(v));
        else
            member ? jsonwriter_set_float(w, key, jsonvalue_double(v)) : jsonwriter_add_float(w, jsonvalue_double(v));
        break;
    case JSONTYPE_Object:
    case JSONTYPE_Array: {
        jsonblock_t block;
        jsonwriter_begin_key(w, jsonvalue_type(v), block, member ? key : string_empty(), pretty);
        // Passing null asks for the first child, and a null result ends the loop, so an empty
        // container is just opened and closed.
        for (const jsonvalue_t* c = jsonvalue_next(v, nullptr); c; c = jsonvalue_next(v, c))
            write_value(w, c, jsonvalue_key(c), pretty);
        // Each level ends its own block before returning, which keeps the nesting balanced.
        jsonwriter_end(w);
        break;
    }
    // Other types write nothing. The generated texts contain none.
    default: break;
    }
}

// Writes the parsed tree back, the caller keeping a copy of each text.
void BM_Write_zw(benchmark::State& state) {
    const int which = int(state.range(0));
    const std::string& text = input(which);
    string_t s;
    string_init(s);
    buffer_set_reference(s.buffer, text.c_str(), text.size() + 1);
    jsondoc_t doc;
    json_init(doc);
    json_parse(doc, s);
    jsonwriter_t w;
    jsonwriter_init(w);
    string_t out;
    string_init(out);
    u64 bytes = 0;
    for (auto _ : state) {
        jsonwriter_lock(w);
        // Formatting follows the argument throughout the tree, so the window object, compact in
        // the settings text, is written pretty here.
        write_value(w, json_root(doc), string_empty(), which != 2);
        // Copied while the writer is still locked. out is reused, and its copy is part of the
        // measured time.
        string_copy(out, w.text);
        // Summed from the output because its length can differ from that of the parsed text.
        bytes += string_length(out);
        jsonwriter_unlock(w);
    }
    string_term(out);
    jsonwriter_term(w);
    json_term(doc);
    state.SetBytesProcessed(s64(bytes));
    label(state, which);
}

void BM_Write_nlohmann(benchmark::State& state) {
    const int which = int(state.range(0));
    const nlohmann::json j = nlohmann::json::parse(input(which));
    u64 bytes = 0;
    for (auto _ : state) {
        // An indent of 2 for the pretty texts; without an argument dump() adds no whitespace.
        std::string out = which != 2 ? j.dump(2) : j.dump();
        bytes += out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(s64(bytes));
    label(state, which);
}

// DenseRange includes both ends, so each benchmark runs on texts 0, 1 and 2.
BENCHMARK(BM_Parse_zw)->DenseRange(0, 2);
BENCHMARK(BM_Parse_zw_fresh)->DenseRange(0, 2);
BENCHMARK(BM_Parse_nlohmann)->DenseRange(0, 2);
BENCHMARK(BM_Write_zw)->DenseRange(0, 2);
BENCHMARK(BM_Write_nlohmann)->DenseRange(0, 2);

}  // namespace

int main(int argc, char** argv) {
    // Comes before the make calls, which already use the writer. context_term follows once the
    // benchmarks have finished.
    context_init();
    g_settings = make_settings();
    g_large_pretty = make_large(true);
    g_large_compact = make_large(false);
    std::printf("settings %zu bytes, large %zu / %zu bytes\n", g_settings.size(), g_large_pretty.size(),
                g_large_compact.size());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    context_term();
    return 0;
}

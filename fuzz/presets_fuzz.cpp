// Fuzzes the camera presets file, which is the user's and may hold anything.
// Each input is written as the presets file and loaded; the list is saved to
// a second file, which is loaded again. The target fails when the first list
// holds an empty or a repeated name, or when the second list differs from the
// first in any byte of a name or a setting.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "zw/app/presets.h"
#include "zw/core/context.h"
#include "zw/core/log.h"

using namespace zw;

namespace {

std::string g_first;
std::string g_second;

bool write_file(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

std::string bytes(const string_t& s) { return std::string(string_cstr(s), string_length(s)); }

// Every name and setting of the list loaded from path, in list order; the
// list is saved to save_to when one is given.
std::vector<std::string> load(const std::string& path, const std::string* save_to) {
    presets_t list;
    presets_init(list);
    string_t p;
    string_init_cstr(p, path.c_str());
    presets_load(list, p);
    std::vector<std::string> out;
    for (u64 i = 0; i < presets_count(list); ++i) {
        const camerapreset_t* preset = presets_at(list, i);
        if (preset->index != i) std::abort();
        out.push_back(bytes(preset->name));
        for (const presetsetting_t& s : PRESETS_SETTINGS) out.push_back(bytes(camerapreset_setting(*preset, s)));
    }
    if (save_to) {
        string_copy_cstr(p, save_to->c_str());
        presets_save(list, p);
    }
    string_term(p);
    presets_term(list);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    context_init();
    context_setup(zw_STR("Pelloro 5"), zw_STR("v5.1"), 0);
    for (u32 category = 0; category < 12; ++category) log_set_levels(0xFFFFFFFFu, category, false);
    char dir[] = "/tmp/presets_fuzz.XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    g_first = std::string(dir) + "/first.json";
    g_second = std::string(dir) + "/second.json";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!write_file(g_first, data, size)) std::abort();
    std::remove(g_second.c_str());
    const std::vector<std::string> first = load(g_first, &g_second);
    std::set<std::string> names;
    for (size_t i = 0; i < first.size(); i += 1 + PRESETS_NUM_SETTINGS) {
        if (first[i].empty() || !names.insert(first[i]).second) std::abort();
    }
    if (load(g_second, nullptr) != first) std::abort();
    return 0;
}

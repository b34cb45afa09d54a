// Fuzzes photo names: an expression and the substituted texts (barcode,
// camera name, serial, original name, extension), all taken from the input,
// go through the name expansion and the path of a fixed folder. The name is
// never absolute, has no ".." component, stays inside the folder, is
// bounded in length and is left as it is when cleaned again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "zw/camera/photo.h"
#include "zw/core/context.h"
#include "zw/core/log.h"

using namespace zw;

namespace {

const char* const FOLDER = "/nonexistent/pelloro-fuzz/dl";

void check_component(const std::string& part) {
    if (part == ".." || part == "." || part.size() > FILENAME_MAX_COMPONENT) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    context_init();
    log_set_levels(0xFF, LOGCATEGORY_Camera, false);
    log_set_levels(0xFF, LOGCATEGORY_General, false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Texts separated by NUL bytes: expression, barcode, camera name, serial,
    // original name, extension; then a number.
    std::vector<std::string> texts(6);
    size_t t = 0;
    u32 number = 0;
    for (size_t i = 0; i < size; ++i) {
        if (t < texts.size() && data[i] == 0) {
            ++t;
        } else if (t < texts.size()) {
            texts[t] += char(data[i]);
        } else {
            number = number * 31 + data[i];
        }
    }
    string_t s[6];
    for (size_t i = 0; i < 6; ++i) string_init_literal(s[i], texts[i].c_str(), texts[i].size());
    vcard_t vcard;
    vcard_init(vcard);
    vcard_parse(vcard, s[1]);
    string_t name;
    string_init(name);
    photo_compute_name(name, s[0], s[2], s[2], s[3], s[1], s[2], s[3], s[1], s[4], s[5], number, number, number, vcard);

    const std::string n(string_cstr(name), string_length(name));
    if (!n.empty() && (n.front() == '/' || n.front() == '\\')) std::abort();
    // Each bracket adds at most 100 bytes beyond the texts it substitutes.
    u64 texts_size = 0;
    for (const std::string& x : texts) texts_size += x.size();
    if (n.size() > 110 * (texts[0].size() + 1) * (texts_size + 1)) std::abort();
    size_t start = 0;
    for (size_t i = 0; i <= n.size(); ++i) {
        if (i == n.size() || n[i] == '/' || n[i] == '\\') {
            check_component(n.substr(start, i - start));
            start = i + 1;
        }
    }

    // A name cleaned once is left as it is when cleaned again (the backup
    // cleans the saved name once more).
    string_t again;
    string_init(again);
    string_copy(again, name);
    filename_make_safe(again);
    if (!string_eq(again, name)) std::abort();
    string_term(again);

    string_t folder, out_name;
    string_init_literal(folder, FOLDER, std::char_traits<char>::length(FOLDER));
    string_init(out_name);
    filename_t file;
    filename_init(file);
    if (photo_compute_path(folder, name, s[5], true, out_name, file)) {
        const std::string path = filename_cstr(file);
        const std::string prefix = std::string(FOLDER) + "/";
        if (path.compare(0, prefix.size(), prefix) != 0 || path.size() <= prefix.size()) std::abort();
        if (path.find("/../") != std::string::npos) std::abort();
    } else if (!n.empty() && string_is_empty(s[5])) {
        // A cleaned name that is not empty always has a place in the folder.
        std::abort();
    }
    filename_term(file);
    string_term(out_name);
    string_term(folder);
    string_term(name);
    vcard_term(vcard);
    for (string_t& x : s) string_term(x);
    return 0;
}

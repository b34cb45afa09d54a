// Parser fuzz target: any bytes parse or fail cleanly; a parsed document is
// walked with every accessor, written back with the writer and parsed again,
// and the second tree must match the first. Every text read and written is
// UTF-8.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "zw/core/context.h"
#include "zw/core/json.h"
#include "zw/core/log.h"
#include "zw/core/utf8.h"

using namespace zw;

namespace {

[[noreturn]] void mismatch(const char* what) {
    std::fprintf(stderr, "json round trip mismatch: %s\n", what);
    std::abort();
}

// Nulls are written as false (the writer has no null); false when the tree
// cannot be written (an empty key inside an object).
bool write_value(jsonwriter_t& w, const jsonvalue_t* v, const string_t& key, bool pretty) {
    const bool member = w.block && w.block->kind == JSONTYPE_Object;
    switch (jsonvalue_type(v)) {
    case JSONTYPE_String:
        return member ? jsonwriter_set_str(w, key, jsonvalue_str(v)) : jsonwriter_add_str(w, jsonvalue_str(v));
    case JSONTYPE_True:
    case JSONTYPE_False:
    case JSONTYPE_Null: {
        const bool b = jsonvalue_bool(v);
        return member ? jsonwriter_set_bool(w, key, b) : jsonwriter_add_bool(w, b);
    }
    case JSONTYPE_Number:
        if (v->fraction == 0 && v->exponent >= 0)
            return member ? jsonwriter_set_s64(w, key, jsonvalue_int(v)) : jsonwriter_add_s64(w, jsonvalue_int(v));
        return member ? jsonwriter_set_float(w, key, jsonvalue_double(v))
                      : jsonwriter_add_float(w, jsonvalue_double(v));
    case JSONTYPE_Object:
    case JSONTYPE_Array: {
        jsonblock_t block;
        if (!jsonwriter_begin_key(w, jsonvalue_type(v), block, member ? key : string_empty(), pretty)) return false;
        bool ok = true;
        for (const jsonvalue_t* c = jsonvalue_next(v, nullptr); c && ok; c = jsonvalue_next(v, c))
            ok = write_value(w, c, jsonvalue_key(c), !pretty);
        jsonwriter_end(w);
        return ok;
    }
    default: return false;
    }
}

void compare(const jsonvalue_t* a, const jsonvalue_t* b) {
    const u32 ta = jsonvalue_type(a);
    const u32 tb = jsonvalue_type(b);
    if (ta == JSONTYPE_Null ? tb != JSONTYPE_False : ta != tb) mismatch("type");
    if (!string_eq(jsonvalue_key(a), jsonvalue_key(b))) mismatch("key");
    switch (ta) {
    case JSONTYPE_String:
        if (!string_eq(jsonvalue_str(a), jsonvalue_str(b))) mismatch("string");
        break;
    case JSONTYPE_Number:
        if (a->fraction == 0 && a->exponent >= 0) {
            if (jsonvalue_int(a) != jsonvalue_int(b)) mismatch("integer");
        } else {
            // written as "%f": six decimals
            char buf[64];
            std::snprintf(buf, sizeof(buf), "%f", double(jsonvalue_double(a)));
            const double expected = std::strtod(buf, nullptr);
            const double got = jsonvalue_double(b);
            if (std::fabs(got - expected) > 1e-6 + 1e-5 * std::fabs(expected)) mismatch("float");
        }
        break;
    case JSONTYPE_Object:
    case JSONTYPE_Array: {
        if (jsonvalue_size(a) != jsonvalue_size(b)) mismatch("size");
        const jsonvalue_t* ca = jsonvalue_next(a, nullptr);
        const jsonvalue_t* cb = jsonvalue_next(b, nullptr);
        for (; ca && cb; ca = jsonvalue_next(a, ca), cb = jsonvalue_next(b, cb)) compare(ca, cb);
        if (ca || cb) mismatch("count");
        break;
    }
    default: break;
    }
}

bool is_utf8(const string_t& s) { return utf8_is_valid(string_cstr(s), string_length(s)); }

// Every accessor on every node; every key and text read is UTF-8, whatever
// bytes the input held.
void walk(const jsonvalue_t* v, buffer_t& scratch) {
    if (!is_utf8(jsonvalue_key(v)) || !is_utf8(jsonvalue_str(v))) mismatch("a text read is not UTF-8");
    (void)jsonvalue_int(v);
    (void)jsonvalue_double(v);
    (void)jsonvalue_bool(v);
    (void)jsonvalue_str(v);
    jsonvalue_base64(v, scratch);
    const u64 size = jsonvalue_size(v);
    if (size > 0 && !jsonvalue_at(v, size - 1)) mismatch("last element");
    if (jsonvalue_at(v, size)) mismatch("element past the end");
    for (const jsonvalue_t* c = jsonvalue_next(v, nullptr); c; c = jsonvalue_next(v, c)) {
        if (jsonvalue_find(v, jsonvalue_key(c)) == nullptr) mismatch("find");
        walk(c, scratch);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    context_init();
    // Parse failures are expected here; their log lines would only slow the run.
    log_set_levels(LOGLEVEL_Error, LOGCATEGORY_General, false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> bytes(data, data + size);
    bytes.push_back(0);
    string_t text;
    string_init(text);
    if (size > 0) buffer_set_reference(text.buffer, bytes.data(), size + 1);

    jsondoc_t doc;
    json_init(doc);
    if (json_parse(doc, text)) {
        buffer_t scratch;
        buffer_init(scratch);
        walk(json_root(doc), scratch);
        buffer_term(scratch);

        jsonwriter_t w;
        jsonwriter_init(w);
        jsonwriter_lock(w);
        if (write_value(w, json_root(doc), string_empty(), size % 2 == 0)) {
            if (!is_utf8(w.text)) mismatch("written text is not UTF-8");
            jsondoc_t again;
            json_init(again);
            if (!json_parse(again, w.text)) mismatch("written text does not parse");
            compare(json_root(doc), json_root(again));
            json_term(again);
        }
        jsonwriter_unlock(w);
        jsonwriter_term(w);
    }
    json_term(doc);

    // The input's bytes as one text, key and value: the writer's output is
    // UTF-8 whatever they hold.
    jsonwriter_t raw;
    jsonwriter_init(raw);
    jsonwriter_lock(raw);
    jsonblock_t root;
    if (jsonwriter_begin(raw, JSONTYPE_Object, root, false)) {
        if (size > 0) jsonwriter_set_str(raw, text, text);
        jsonwriter_end(raw);
        if (!is_utf8(raw.text)) mismatch("written raw text is not UTF-8");
    }
    jsonwriter_unlock(raw);
    jsonwriter_term(raw);
    return 0;
}

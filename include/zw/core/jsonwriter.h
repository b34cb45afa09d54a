// The streaming JSON writer: pretty (two-space indent) or compact text that
// the JSON reader reads back.
#pragma once

#include "zw/core/buffer.h"
#include "zw/core/string.h"
#include "zw/core/types.h"

namespace zw {

// One open object or array of a writer; owned by the caller, alive and unmoved
// from its opening to its closing.
struct jsonblock_t {
    jsonblock_t* parent;
    u32 kind;    // JSONTYPE_Object or JSONTYPE_Array
    u32 indent;  // spaces before each value in pretty layout
    bool pretty;
    bool first;
    char open_char;
    char close_char;
};

struct jsonwriter_t {
    string_t text;
    jsonblock_t* block;  // innermost open block
    bool is_locked;
};

void jsonwriter_init(jsonwriter_t& obj);
void jsonwriter_term(jsonwriter_t& obj);
void jsonwriter_lock(jsonwriter_t& obj);
void jsonwriter_unlock(jsonwriter_t& obj);
bool jsonwriter_begin(jsonwriter_t& obj, u32 kind, jsonblock_t& block, bool pretty);
bool jsonwriter_begin_key(jsonwriter_t& obj, u32 kind, jsonblock_t& block, const string_t& key, bool pretty);
const string_t& jsonwriter_end(jsonwriter_t& obj);

bool jsonwriter_set_str(jsonwriter_t& obj, const string_t& key, const string_t& text);
bool jsonwriter_set_bool(jsonwriter_t& obj, const string_t& key, bool value);
bool jsonwriter_set_s64(jsonwriter_t& obj, const string_t& key, s64 value);
bool jsonwriter_set_float(jsonwriter_t& obj, const string_t& key, float value);
bool jsonwriter_set_base64(jsonwriter_t& obj, const string_t& key, const buffer_t& data);

bool jsonwriter_add_str(jsonwriter_t& obj, const string_t& text);
bool jsonwriter_add_bool(jsonwriter_t& obj, bool value);
bool jsonwriter_add_s64(jsonwriter_t& obj, s64 value);
bool jsonwriter_add_float(jsonwriter_t& obj, float value);
bool jsonwriter_add_base64(jsonwriter_t& obj, const buffer_t& data);

// Inner steps.
void jsonwriter_separator(jsonwriter_t& obj);
void jsonwriter_write_quoted(jsonwriter_t& obj, const string_t& text);
bool jsonwriter_printf(jsonwriter_t& obj, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace zw

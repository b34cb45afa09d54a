// Script parameters and their file.
#include "zw/app/scriptparameters.h"

#include "listfile.h"
#include "zw/core/debug.h"
#include "zw/core/file.h"
#include "zw/core/json.h"
#include "zw/core/log.h"
#include "zw/core/memory.h"

namespace zw {

namespace {

// Remembers a text value and an enabled flag for each pair of script and parameter name, and moves
// them to and from a file through the listfile functions. Setting and getting both build a
// "script|name" key in the list's shared scratch string and look it up in the array, while loading
// takes finished keys from the file and uses the same insert. The list owns its records: insert
// allocates them and term frees them, so init must come first and term last.
void parameter_free(scriptparameter_t* p) {
    string_term(p->key);
    string_term(p->value);
    memory_release(p);
}

// The key of a script's parameter in list.scratch.
const string_t& make_key(scriptparameters_t& list, const filename_t& script, const string_t& name) {
    // Scripts for which filename_name gives the same text share their parameters, whatever their
    // folders. The result refers to scratch, so the next call overwrites it.
    string_format(list.scratch, "%s|%s", string_cstr(filename_name(script)), string_cstr(name));
    return list.scratch;
}

// With no parameter left the file keeps an empty list: a missing file is
// warned about at every start.
const listfile_t SCRIPTPARAMETERS_FILE = {"script parameters", "scriptparameters", false, false, true};

}  // namespace

void scriptparameters_init(scriptparameters_t& list) {
    string_init(list.scratch);
    array_init(list.parameters);
}

void scriptparameters_term(scriptparameters_t& list) {
    for (scriptparameter_t* p : list.parameters) parameter_free(p);
    array_term(list.parameters);
    string_term(list.scratch);
}

// Returns the record already stored under the key with its contents untouched, or a new one that
// is empty and disabled. Null means an empty key or a failed allocation or insertion.
scriptparameter_t* scriptparameters_insert(scriptparameters_t& list, const string_t& key) {
    if (string_is_empty(key)) return nullptr;
    u64 index = 0;
    // A failed search leaves in index the place for the new record, so the array must not change
    // before array_insert.
    if (array_find(list.parameters, key, index)) return array_get(list.parameters, index);
    auto* p = memory_alloc_t<scriptparameter_t>(memorytag("spw"));
    if (!p) return nullptr;
    string_init(p->key);
    string_init(p->value);
    p->is_enabled = false;
    // The key must be in place before the insertion, since the array finds records by it.
    string_copy(p->key, key);
    if (!array_insert(list.parameters, p, index)) {
        parameter_free(p);
        return nullptr;
    }
    return p;
}

void scriptparameters_set(scriptparameters_t& list, const filename_t& script, const string_t& name, bool is_enabled,
                          const string_t& value) {
    scriptparameter_t* p = scriptparameters_insert(list, make_key(list, script, name));
    if (!p) return;
    string_copy(p->value, value);
    p->is_enabled = is_enabled;
}

bool scriptparameters_get(scriptparameters_t& list, const filename_t& script, const string_t& name, bool& is_enabled,
                          string_t& value) {
    u64 index = 0;
    // On a miss both outputs stay as the caller set them.
    if (!array_find(list.parameters, make_key(list, script, name), index)) return false;
    const scriptparameter_t* p = array_get(list.parameters, index);
    string_copy(value, p->value);
    is_enabled = p->is_enabled;
    return true;
}

void scriptparameters_load(scriptparameters_t& list, const string_t& path) {
    listfile_load(SCRIPTPARAMETERS_FILE, path, [&](const jsonvalue_t* item) {
        const jsonvalue_t* key = jsonvalue_find(item, zw_STR("key"));
        if (jsonvalue_type(key) != JSONTYPE_String || string_is_empty(jsonvalue_str(key))) return false;
        scriptparameter_t* p = scriptparameters_insert(list, jsonvalue_str(key));
        if (!p) return false;
        const jsonvalue_t* value = jsonvalue_find(item, zw_STR("value"));
        // A repeated key yields the same record again, so the last item wins, and a missing value
        // must clear the earlier text.
        if (jsonvalue_type(value) == JSONTYPE_String)
            string_copy(p->value, jsonvalue_str(value));
        else
            string_clear(p->value);
        p->is_enabled = jsonvalue_type(jsonvalue_find(item, zw_STR("is_enabled"))) == JSONTYPE_True;
        return true;
    });
}

void scriptparameters_save(scriptparameters_t& list, const string_t& path) {
    listfile_save(SCRIPTPARAMETERS_FILE, path, array_size(list.parameters), [&](jsonwriter_t& w, u64 index) {
        const scriptparameter_t* p = array_get(list.parameters, index);
        jsonwriter_set_str(w, zw_STR("key"), p->key);
        jsonwriter_set_str(w, zw_STR("value"), p->value);
        jsonwriter_set_bool(w, zw_STR("is_enabled"), p->is_enabled);
    });
}

}  // namespace zw

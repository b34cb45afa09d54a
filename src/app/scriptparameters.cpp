// Script parameters and their file.
#include "zw/app/scriptparameters.h"

#include "zw/core/debug.h"
#include "zw/core/file.h"
#include "zw/core/json.h"
#include "zw/core/log.h"
#include "zw/core/memory.h"

namespace zw {

namespace {

void parameter_free(scriptparameter_t* p) {
    string_term(p->key);
    string_term(p->value);
    memory_release(p);
}

// The key of a script's parameter in list.scratch.
const string_t& make_key(scriptparameters_t& list, const filename_t& script, const string_t& name) {
    string_format(list.scratch, "%s|%s", string_cstr(filename_name(script)), string_cstr(name));
    return list.scratch;
}

// A file that is there but cannot be read or parsed stays beside the next save.
void keep_unreadable(const string_t& path) {
    string_scope_t kept;
    if (filesys_keep_aside(path, kept))
        log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "script parameters kept as: %s", kept.c_str());
}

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

scriptparameter_t* scriptparameters_insert(scriptparameters_t& list, const string_t& key) {
    if (string_is_empty(key)) return nullptr;
    u64 index = 0;
    if (array_find(list.parameters, key, index)) return array_get(list.parameters, index);
    auto* p = memory_alloc_t<scriptparameter_t>(memorytag("spw"));
    if (!p) return nullptr;
    string_init(p->key);
    string_init(p->value);
    p->is_enabled = false;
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
    if (!array_find(list.parameters, make_key(list, script, name), index)) return false;
    const scriptparameter_t* p = array_get(list.parameters, index);
    string_copy(value, p->value);
    is_enabled = p->is_enabled;
    return true;
}

void scriptparameters_load(scriptparameters_t& list, const string_t& path) {
    textfile_t file;
    textfile_init(file);
    if (!textfile_load(file, path)) {
        keep_unreadable(path);
        log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "unable to load script parameters");
        textfile_term(file);
        return;
    }
    log_print(LOGLEVEL_Info, LOGCATEGORY_App, "script parameters loaded from: %s", string_cstr(path));
    jsondoc_t doc;
    json_init(doc);
    if (!json_parse(doc, textfile_text(file))) {
        keep_unreadable(path);
        log_print(LOGLEVEL_Error, LOGCATEGORY_App, "unable to read script parameters");
    } else if (const jsonvalue_t* root = json_root(doc)) {
        const jsonvalue_t* items = jsonvalue_find(root, zw_STR("scriptparameters"));
        if (jsonvalue_type(items) == JSONTYPE_Array) {
            for (const jsonvalue_t* item = jsonvalue_next(items, nullptr); item; item = jsonvalue_next(items, item)) {
                const jsonvalue_t* key = jsonvalue_find(item, zw_STR("key"));
                if (jsonvalue_type(key) != JSONTYPE_String || string_is_empty(jsonvalue_str(key))) continue;
                scriptparameter_t* p = scriptparameters_insert(list, jsonvalue_str(key));
                if (!p) continue;
                const jsonvalue_t* value = jsonvalue_find(item, zw_STR("value"));
                if (jsonvalue_type(value) == JSONTYPE_String)
                    string_copy(p->value, jsonvalue_str(value));
                else
                    string_clear(p->value);
                p->is_enabled = jsonvalue_type(jsonvalue_find(item, zw_STR("is_enabled"))) == JSONTYPE_True;
            }
        }
    }
    json_term(doc);
    textfile_term(file);
}

void scriptparameters_save(scriptparameters_t& list, const string_t& path) {
    if (array_is_empty(list.parameters)) {
        if (filesys_exists_path(path) && filesys_delete(path))
            log_print(LOGLEVEL_Info, LOGCATEGORY_App, "script parameters file deleted: %s", string_cstr(path));
        return;
    }
    jsonwriter_t w;
    jsonwriter_init(w);
    jsonwriter_lock(w);
    jsonblock_t root, items;
    if (!jsonwriter_begin(w, JSONTYPE_Object, root, true) ||
        !jsonwriter_begin_key(w, JSONTYPE_Array, items, zw_STR("scriptparameters"), true)) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_App, "failed to write script parameters");
        jsonwriter_unlock(w);
        jsonwriter_term(w);
        return;
    }
    for (const scriptparameter_t* p : list.parameters) {
        jsonblock_t item;
        jsonwriter_begin(w, JSONTYPE_Object, item, true);
        jsonwriter_set_str(w, zw_STR("key"), p->key);
        jsonwriter_set_str(w, zw_STR("value"), p->value);
        jsonwriter_set_bool(w, zw_STR("is_enabled"), p->is_enabled);
        jsonwriter_end(w);
    }
    jsonwriter_end(w);
    const string_t& text = jsonwriter_end(w);
    if (filesys_save(path, string_buffer(text), FILEFLAG_SafeSave | FILEFLAG_TextTerminator))
        log_print(LOGLEVEL_Info, LOGCATEGORY_App, "script parameters saved to: %s", string_cstr(path));
    else
        log_print(LOGLEVEL_Error, LOGCATEGORY_App, "failed to save script parameters");
    jsonwriter_unlock(w);
    jsonwriter_term(w);
}

}  // namespace zw

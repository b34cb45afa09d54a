// A list the application keeps in one JSON file.
#include "listfile.h"

#include <cstdio>

#include "zw/core/file.h"
#include "zw/core/log.h"

namespace zw {

namespace {

void keep_unreadable(const listfile_t& list, const string_t& path) {
    string_scope_t kept;
    if (filesys_keep_aside(path, kept))
        log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "%s kept as: %s", list.what, kept.c_str());
}

// The file takes the new text only once it is whole on the disk. Unlike
// filesys_save, a failed write (a full disk) never falls back to writing over
// the file directly: the previous list stays as it was.
bool save_whole(const string_t& path, const string_t& text) {
    tempfile_t temp;
    tempfile_init(temp);
    const u64 n = string_length(text);
    const bool ok = tempfile_open(temp, path, 0) && std::fwrite(string_cstr(text), 1, n, tempfile_fp(temp)) == n &&
                    tempfile_commit(temp, path, true);
    tempfile_term(temp);
    return ok;
}

// The array under the list's key, or null when the root is not an object
// holding one.
const jsonvalue_t* find_list(const listfile_t& list, const jsonvalue_t* root) {
    if (jsonvalue_type(root) != JSONTYPE_Object) return nullptr;
    const jsonvalue_t* items = jsonvalue_find(root, string_scope_t(list.key));
    return jsonvalue_type(items) == JSONTYPE_Array ? items : nullptr;
}

bool holds_list(const listfile_t& list, const string_t& path) {
    textfile_t file;
    textfile_init(file);
    jsondoc_t doc;
    json_init(doc);
    const bool ok =
        textfile_load(file, path) && json_parse(doc, textfile_text(file)) && find_list(list, json_root(doc));
    json_term(doc);
    textfile_term(file);
    return ok;
}

}  // namespace

void listfile_load(const listfile_t& list, const string_t& path,
                   const std::function<bool(const jsonvalue_t* item)>& read_item) {
    textfile_t file;
    textfile_init(file);
    if (!textfile_load(file, path)) {
        keep_unreadable(list, path);
        log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "unable to load %s", list.what);
        textfile_term(file);
        return;
    }
    if (list.log_text) {
        string_scope_t shown;
        log_print(LOGLEVEL_Info, LOGCATEGORY_App, "%s loaded from: %s\n%s", list.what, string_cstr(path),
                  log_clip(shown, textfile_text(file)));
    } else {
        log_print(LOGLEVEL_Info, LOGCATEGORY_App, "%s loaded from: %s", list.what, string_cstr(path));
    }
    jsondoc_t doc;
    json_init(doc);
    const jsonvalue_t* items = json_parse(doc, textfile_text(file)) ? find_list(list, json_root(doc)) : nullptr;
    // An array with elements of which none could be read is as unreadable
    // as no array: the save of the then empty list must not delete it.
    bool is_read = items != nullptr;
    if (items) {
        u64 num_items = 0, num_read = 0;
        for (const jsonvalue_t* item = jsonvalue_next(items, nullptr); item; item = jsonvalue_next(items, item)) {
            ++num_items;
            if (jsonvalue_type(item) == JSONTYPE_Object && read_item(item)) ++num_read;
        }
        is_read = num_items == 0 || num_read > 0;
    }
    if (!is_read) {
        keep_unreadable(list, path);
        log_print(LOGLEVEL_Error, LOGCATEGORY_App, "unable to read %s", list.what);
    }
    json_term(doc);
    textfile_term(file);
}

bool listfile_save(const listfile_t& list, const string_t& path, u64 count,
                   const std::function<void(jsonwriter_t& w, u64 index)>& write_item) {
    if (count == 0) {
        // Only a file that holds such a list is the user's emptied list; any
        // other text there is left alone.
        const bool exists = filesys_exists_path(path);
        if (exists && !holds_list(list, path)) return false;
        if (!list.write_empty) {
            if (exists && filesys_delete(path))
                log_print(LOGLEVEL_Info, LOGCATEGORY_App, "%s file deleted: %s", list.what, string_cstr(path));
            return false;
        }
    }
    jsonwriter_t w;
    jsonwriter_init(w);
    jsonwriter_lock(w);
    jsonblock_t root, items;
    bool ok = false;
    if (!jsonwriter_begin(w, JSONTYPE_Object, root, true) ||
        !jsonwriter_begin_key(w, JSONTYPE_Array, items, string_scope_t(list.key), true)) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_App, "failed to write %s", list.what);
    } else {
        for (u64 i = 0; i < count; ++i) {
            jsonblock_t item;
            jsonwriter_begin(w, JSONTYPE_Object, item, true);
            write_item(w, i);
            jsonwriter_end(w);
        }
        jsonwriter_end(w);
        const string_t& text = jsonwriter_end(w);
        ok = list.keep_old_on_failure
                 ? save_whole(path, text)
                 : filesys_save(path, string_buffer(text), FILEFLAG_SafeSave | FILEFLAG_TextTerminator);
        if (ok)
            log_print(LOGLEVEL_Info, LOGCATEGORY_App, "%s saved to: %s", list.what, string_cstr(path));
        else
            log_print(LOGLEVEL_Error, LOGCATEGORY_App, "failed to save %s", list.what);
    }
    jsonwriter_unlock(w);
    jsonwriter_term(w);
    return ok;
}

}  // namespace zw

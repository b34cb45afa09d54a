// Camera presets and their file.
#include "zw/app/presets.h"

#include <cstdio>

#include "zw/camera/camera.h"
#include "zw/core/file.h"
#include "zw/core/json.h"
#include "zw/core/log.h"
#include "zw/core/memory.h"

namespace zw {

const presetsetting_t PRESETS_SETTINGS[PRESETS_NUM_SETTINGS] = {
    {"aperture", "Aperture", CAMERAPROPERTYTYPE_Aperture, &camerapreset_t::aperture},
    {"shutter_speed", "Shutter Speed", CAMERAPROPERTYTYPE_ShutterSpeed, &camerapreset_t::shutter_speed},
    {"iso", "ISO", CAMERAPROPERTYTYPE_ISO, &camerapreset_t::iso},
    {"exposure", "Exposure +/-", CAMERAPROPERTYTYPE_Exposure, &camerapreset_t::exposure},
    {"quality", "Quality", CAMERAPROPERTYTYPE_Quality, &camerapreset_t::quality},
    {"metering_mode", "Metering Mode", CAMERAPROPERTYTYPE_MeteringMode, &camerapreset_t::metering_mode},
    {"white_balance", "White Balance", CAMERAPROPERTYTYPE_WhiteBalance, &camerapreset_t::white_balance},
    {"colour_temp", "Colour Temp", CAMERAPROPERTYTYPE_ColourTemperature, &camerapreset_t::colour_temp},
    {"focus_mode", "Focus Mode", CAMERAPROPERTYTYPE_FocusMode, &camerapreset_t::focus_mode},
    {"drives_mode", "Drive Mode", CAMERAPROPERTYTYPE_DriveMode, &camerapreset_t::drives_mode},
    {"storage", "Storage", CAMERAPROPERTYTYPE_Storage, &camerapreset_t::storage},
    {"mirror_lockup", "Mirror Lockup", CAMERAPROPERTYTYPE_MirrorLockup, &camerapreset_t::mirror_lockup},
    {"pixel_shift", "Pixel Shift", CAMERAPROPERTYTYPE_PixelShiftMode, &camerapreset_t::pixel_shift},
};

namespace {

void camerapreset_free(camerapreset_t* p) {
    string_term(p->name);
    for (const presetsetting_t& s : PRESETS_SETTINGS) string_term(p->*s.field);
    memory_release(p);
}

void renumber(presets_t& presets) {
    u64 i = 0;
    for (camerapreset_t* p : presets.presets) p->index = i++;
}

camerapreset_t* find(const presets_t& presets, const string_t& name) {
    for (camerapreset_t* p : presets.presets)
        if (string_eq(p->name, name)) return p;
    return nullptr;
}

// A presets file that is there but cannot be read stays beside the next save,
// which would otherwise delete it as an empty list.
void keep_unreadable(const string_t& path) {
    string_scope_t kept;
    if (filesys_keep_aside(path, kept))
        log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "camera presets kept as: %s", kept.c_str());
}

// The file takes the new text only once it is whole on the disk. Unlike
// filesys_save, a failed write (a full disk) never falls back to writing over
// the file directly: the previous presets stay as they were.
bool save_text(const string_t& path, const string_t& text) {
    tempfile_t temp;
    tempfile_init(temp);
    const u64 n = string_length(text);
    const bool ok = tempfile_open(temp, path, 0) && std::fwrite(string_cstr(text), 1, n, tempfile_fp(temp)) == n &&
                    tempfile_commit(temp, path, true);
    tempfile_term(temp);
    return ok;
}

void read_presets(presets_t& presets, const jsonvalue_t* root) {
    const jsonvalue_t* items = jsonvalue_find(root, zw_STR("camerapresets"));
    if (jsonvalue_type(items) != JSONTYPE_Array) return;
    for (const jsonvalue_t* item = jsonvalue_next(items, nullptr); item; item = jsonvalue_next(items, item)) {
        if (jsonvalue_type(item) != JSONTYPE_Object) continue;
        // A name that is not a JSON string reads as empty.
        camerapreset_t* p = presets_add(presets, jsonvalue_str(jsonvalue_find(item, zw_STR("name"))));
        if (!p) continue;
        for (const presetsetting_t& s : PRESETS_SETTINGS) {
            string_scope_t key(s.key);
            const jsonvalue_t* v = jsonvalue_find(item, key);
            if (v) string_copy(p->*s.field, jsonvalue_str(v));
        }
    }
}

}  // namespace

void presets_init(presets_t& presets) {
    version_init(presets.changeVersion);
    version_new(presets.changeVersion);
    array_init(presets.clients);
    array_init(presets.presets);
}

void presets_term(presets_t& presets) {
    for (camerapreset_t* p : presets.presets) camerapreset_free(p);
    array_term(presets.clients);
    array_term(presets.presets);
    version_term(presets.changeVersion);
}

void presets_load(presets_t& presets, const string_t& path) {
    textfile_t file;
    textfile_init(file);
    if (!textfile_load(file, path)) {
        keep_unreadable(path);
        log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "unable to load camera presets");
        textfile_term(file);
        return;
    }
    {
        string_scope_t shown;
        log_print(LOGLEVEL_Info, LOGCATEGORY_App, "camera presets loaded from: %s\n%s", string_cstr(path),
                  log_clip(shown, textfile_text(file)));
    }
    jsondoc_t doc;
    json_init(doc);
    if (!json_parse(doc, textfile_text(file))) {
        keep_unreadable(path);
        log_print(LOGLEVEL_Error, LOGCATEGORY_App, "unable to read camera presets");
    } else if (const jsonvalue_t* root = json_root(doc)) {
        read_presets(presets, root);
    }
    json_term(doc);
    textfile_term(file);
}

void presets_save(presets_t& presets, const string_t& path) {
    if (array_is_empty(presets.presets)) {
        if (filesys_exists_path(path) && filesys_delete(path))
            log_print(LOGLEVEL_Info, LOGCATEGORY_App, "camera presets file deleted: %s", string_cstr(path));
        return;
    }
    jsonwriter_t w;
    jsonwriter_init(w);
    jsonwriter_lock(w);
    jsonblock_t root, items;
    if (!jsonwriter_begin(w, JSONTYPE_Object, root, true) ||
        !jsonwriter_begin_key(w, JSONTYPE_Array, items, zw_STR("camerapresets"), true)) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_App, "failed to write camera presets");
        jsonwriter_unlock(w);
        jsonwriter_term(w);
        return;
    }
    for (const camerapreset_t* p : presets.presets) {
        jsonblock_t item;
        jsonwriter_begin(w, JSONTYPE_Object, item, true);
        jsonwriter_set_str(w, zw_STR("name"), p->name);
        for (const presetsetting_t& s : PRESETS_SETTINGS) {
            string_scope_t key(s.key);
            jsonwriter_set_str(w, key, p->*s.field);
        }
        jsonwriter_end(w);
    }
    jsonwriter_end(w);
    const string_t& text = jsonwriter_end(w);
    if (save_text(path, text)) {
        version_increment(presets.changeVersion);
        log_print(LOGLEVEL_Info, LOGCATEGORY_App, "camera presets saved to: %s", string_cstr(path));
    } else {
        log_print(LOGLEVEL_Error, LOGCATEGORY_App, "failed to save camera presets");
    }
    jsonwriter_unlock(w);
    jsonwriter_term(w);
}

camerapreset_t* presets_add(presets_t& presets, const string_t& name) {
    if (string_is_empty(name)) return nullptr;
    if (camerapreset_t* existing = find(presets, name)) return existing;
    auto* p = memory_alloc_t<camerapreset_t>(memorytag("pst"));
    if (!p) return nullptr;
    string_init(p->name);
    for (const presetsetting_t& s : PRESETS_SETTINGS) string_init(p->*s.field);
    if (!string_copy(p->name, name) || !array_append(presets.presets, p)) {
        camerapreset_free(p);
        return nullptr;
    }
    p->index = array_size(presets.presets) - 1;
    version_increment(presets.changeVersion);
    for (presetsclient_t* c : presets.clients)
        if (c->added) c->added(c->user, p);
    return p;
}

void presets_notify_updated(presets_t& presets, camerapreset_t* preset) {
    if (!preset) return;
    version_increment(presets.changeVersion);
    for (presetsclient_t* c : presets.clients)
        if (c->updated) c->updated(c->user, preset);
}

void presets_remove(presets_t& presets, camerapreset_t* preset) {
    if (!preset) return;
    camerapreset_t* found = find(presets, preset->name);
    if (!found) return;
    // The listeners get the list's own preset, whose index is its row, while
    // it still occupies that row.
    for (presetsclient_t* c : presets.clients)
        if (c->removed) c->removed(c->user, found);
    array_remove(presets.presets, found->index, 1);
    renumber(presets);
    version_increment(presets.changeVersion);
    camerapreset_free(found);
}

u64 presets_count(const presets_t& presets) { return array_size(presets.presets); }

camerapreset_t* presets_at(const presets_t& presets, u64 index) {
    return index < array_size(presets.presets) ? array_get(presets.presets, index) : nullptr;
}

bool presets_contains(const presets_t& presets, const string_t& name) { return find(presets, name) != nullptr; }

const version_t& presets_change_counter(const presets_t& presets) { return presets.changeVersion; }

void presets_add_client(presets_t& presets, presetsclient_t* client, void* user,
                        void (*added)(void*, camerapreset_t*), void (*updated)(void*, camerapreset_t*),
                        void (*removed)(void*, camerapreset_t*)) {
    client->user = user;
    client->added = added;
    client->updated = updated;
    client->removed = removed;
    array_append(presets.clients, client);
}

void presets_remove_client(presets_t& presets, presetsclient_t* client) {
    for (u64 i = 0; i < array_size(presets.clients); ++i) {
        if (array_get(presets.clients, i) == client) {
            array_remove(presets.clients, i, 1);
            return;
        }
    }
}

}  // namespace zw

// Camera presets and their file.
#include "zw/app/presets.h"

#include "listfile.h"
#include "zw/camera/camera.h"
#include "zw/core/file.h"
#include "zw/core/json.h"
#include "zw/core/log.h"
#include "zw/core/memory.h"

namespace zw {

namespace {

// Expects the name and every setting string to be initialised already. It does not touch the list,
// so a listed preset must be taken out of the array as well.
void camerapreset_free(camerapreset_t* p) {
    string_term(p->name);
    for (const presetsetting_t& s : PRESETS_SETTINGS) string_term(camerapreset_setting(*p, s));
    memory_release(p);
}

// Restores the rule that a preset's index equals its row. Removing row 1 of three leaves indexes 0
// and 2, which become 0 and 1.
void renumber(presets_t& presets) {
    u64 i = 0;
    for (camerapreset_t* p : presets.presets) p->index = i++;
}

// A linear search by name. The name is the key of the list: presets_add uses this lookup to keep
// names unique, and presets_remove to find the entry to delete.
camerapreset_t* find(const presets_t& presets, const string_t& name) {
    for (camerapreset_t* p : presets.presets)
        if (string_eq(p->name, name)) return p;
    return nullptr;
}

// With no preset left the file keeps an empty list: a missing file is
// warned about at every start.
const listfile_t PRESETS_FILE = {"camera presets", "camerapresets", true, true, true};

bool read_preset(presets_t& presets, const jsonvalue_t* item) {
    // A name that is not a JSON string reads as empty.
    camerapreset_t* p = presets_add(presets, jsonvalue_str(jsonvalue_find(item, zw_STR("name"))));
    // An empty name, or a failed allocation in presets_add, rejects the item.
    if (!p) return false;
    for (const presetsetting_t& s : PRESETS_SETTINGS) {
        string_scope_t key(s.key);
        const jsonvalue_t* v = jsonvalue_find(item, key);
        // A key missing from the file leaves the setting as it was, which is empty for a new
        // preset. If a name occurs twice, presets_add returns the first preset and the later item
        // overwrites the settings it contains.
        if (v) string_copy(camerapreset_setting(*p, s), jsonvalue_str(v));
    }
    return true;
}

}  // namespace

void presets_init(presets_t& presets) {
    version_init(presets.changeVersion);
    version_new(presets.changeVersion);
    array_init(presets.clients);
    array_init(presets.presets);
}

// Frees the presets without calling the removed callbacks. Client records are not freed, as the
// array holds only pointers to them.
void presets_term(presets_t& presets) {
    for (camerapreset_t* p : presets.presets) camerapreset_free(p);
    array_term(presets.clients);
    array_term(presets.presets);
    version_term(presets.changeVersion);
}

// Adds to what is already in the list and does not clear it first; items with a known name are
// merged into that preset.
void presets_load(presets_t& presets, const string_t& path) {
    listfile_load(PRESETS_FILE, path, [&](const jsonvalue_t* item) { return read_preset(presets, item); });
}

void presets_save(presets_t& presets, const string_t& path) {
    const bool saved = listfile_save(PRESETS_FILE, path, array_size(presets.presets), [&](jsonwriter_t& w, u64 index) {
        const camerapreset_t* p = array_get(presets.presets, index);
        jsonwriter_set_str(w, zw_STR("name"), p->name);
        for (const presetsetting_t& s : PRESETS_SETTINGS) {
            string_scope_t key(s.key);
            jsonwriter_set_str(w, key, camerapreset_setting(*p, s));
        }
    });
    // A failed save leaves the counter alone.
    if (saved) version_increment(presets.changeVersion);
}

// Returns the existing preset when the name is taken, without notifying anyone, so a non-null
// result does not prove that a new one was made.
camerapreset_t* presets_add(presets_t& presets, const string_t& name) {
    if (string_is_empty(name)) return nullptr;
    if (camerapreset_t* existing = find(presets, name)) return existing;
    auto* p = memory_alloc_t<camerapreset_t>(memorytag("pst"));
    if (!p) return nullptr;
    string_init(p->name);
    // All settings are initialised before the first step that can fail, because camerapreset_free
    // terminates every one of them.
    for (const presetsetting_t& s : PRESETS_SETTINGS) string_init(camerapreset_setting(*p, s));
    // If the name copy fails, the append is skipped; if the append fails, the list does not hold
    // the preset. Either way it can be freed here.
    if (!string_copy(p->name, name) || !array_append(presets.presets, p)) {
        camerapreset_free(p);
        return nullptr;
    }
    // The preset was just appended, so it sits in the last row: with three presets its index is 2.
    p->index = array_size(presets.presets) - 1;
    version_increment(presets.changeVersion);
    // Index and counter are set before the callbacks run, but the settings are still empty.
    // Whoever fills them does so after this function returns.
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

// Matches by name, so the argument may be a separate object with the same name. If it is the
// listed preset itself, the caller's pointer is invalid after the call.
void presets_remove(presets_t& presets, camerapreset_t* preset) {
    if (!preset) return;
    camerapreset_t* found = find(presets, preset->name);
    if (!found) return;
    // The listeners get the list's own preset, whose index is its row, while
    // it still occupies that row.
    for (presetsclient_t* c : presets.clients)
        if (c->removed) c->removed(c->user, found);
    // The index is used before renumbering changes the rows, and the preset is freed last, since
    // its index is still needed here.
    array_remove(presets.presets, found->index, 1);
    renumber(presets);
    version_increment(presets.changeVersion);
    camerapreset_free(found);
}

u64 presets_count(const presets_t& presets) { return array_size(presets.presets); }

// An index past the end gives null instead of reading outside the array.
camerapreset_t* presets_at(const presets_t& presets, u64 index) {
    return index < array_size(presets.presets) ? array_get(presets.presets, index) : nullptr;
}

bool presets_contains(const presets_t& presets, const string_t& name) { return find(presets, name) != nullptr; }

const version_t& presets_change_counter(const presets_t& presets) { return presets.changeVersion; }

// The list stores the pointer to the caller's record, so that record must stay alive until
// presets_remove_client. A null callback is allowed and simply skipped.
void presets_add_client(presets_t& presets, presetsclient_t* client, void* user, void (*added)(void*, camerapreset_t*),
                        void (*updated)(void*, camerapreset_t*), void (*removed)(void*, camerapreset_t*)) {
    client->user = user;
    client->added = added;
    client->updated = updated;
    client->removed = removed;
    array_append(presets.clients, client);
}

// Takes out the first match only, so a client added twice needs two calls. Returning at once also
// avoids walking on through an array whose rows have just shifted.
void presets_remove_client(presets_t& presets, presetsclient_t* client) {
    for (u64 i = 0; i < array_size(presets.clients); ++i) {
        if (array_get(presets.clients, i) == client) {
            array_remove(presets.clients, i, 1);
            return;
        }
    }
}

}  // namespace zw

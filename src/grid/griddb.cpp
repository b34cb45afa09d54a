// The camera database: what the user assigned to each camera, and the peers
// worth reconnecting to, kept across runs in one JSON file.
#include <algorithm>
#include <climits>

#include "zw/core/file.h"
#include "zw/core/log.h"
#include "zw/grid/grid.h"

namespace zw {

namespace {

// Used by string_trim for the name, group, make and model, so these four characters are what
// counts as surrounding white space in them.
bool is_blank(u32 c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Wrong types read as absent.
void read_str(const jsonvalue_t* obj, const char* key, string_t& out) {
    // The output is written on both paths, which matters because load_camera reuses the same
    // strings for every element: a key missing from one camera must not keep the value read from
    // the one before.
    const jsonvalue_t* v = jsonvalue_find(obj, string_scope_t(key));
    if (jsonvalue_type(v) == JSONTYPE_String)
        string_copy(out, jsonvalue_str(v));
    else
        string_clear(out);
}

// Gives 0 for an absent key, a value that is not a number, and NaN, so a caller cannot tell these
// from a stored 0.
s64 read_int(const jsonvalue_t* obj, const char* key) {
    const jsonvalue_t* v = jsonvalue_find(obj, string_scope_t(key));
    if (jsonvalue_type(v) != JSONTYPE_Number) return 0;
    double d = jsonvalue_number_f64(v);
    if (!(d == d)) return 0;
    // The range is checked on the double before the integer is read. The bound lies a little
    // inside the s64 range (about 9.223e18), so 1e19 gives INT64_MAX and -1e19 gives INT64_MIN,
    // and so do values just past 9.2e18.
    if (d >= 9.2e18 || d <= -9.2e18) return d > 0 ? INT64_MAX : INT64_MIN;
    return jsonvalue_int(v);
}

// Nothing but a JSON true counts: the number 1 and the string "true" both read as false.
bool read_bool(const jsonvalue_t* obj, const char* key) {
    const jsonvalue_t* v = jsonvalue_find(obj, string_scope_t(key));
    return jsonvalue_type(v) == JSONTYPE_True;
}

// Clamps instead of letting the cast wrap: 3000000000 becomes 2147483647 and not a negative index.
s32 saturate_s32(s64 v) { return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : s32(v)); }

// Scratch strings that grid_load_camera_db initialises once, lends to each load_camera call and
// terminates at the end. The node loop borrows name and group for a node's address and endpoint.
struct camerafields_t {
    string_t serial, name, group, make, model, orientation;
};

// Turns one array element into a grid camera. The early returns for a missing serial number, make
// or model and for a failed key come before grid_find_camera, so a rejected element leaves no
// half-filled camera behind.
void load_camera(grid_t& grid, const jsonvalue_t* elem, bool migrated, camerafields_t& f) {
    read_str(elem, "serial_number", f.serial);
    read_str(elem, "name", f.name);
    read_str(elem, "group", f.group);
    read_str(elem, "make", f.make);
    read_str(elem, "model", f.model);
    read_str(elem, "orientation", f.orientation);
    s32 trigger_index = saturate_s32(read_int(elem, "trigger_index"));
    // A time before 1970 is no edit time: read as none, so that it does not
    // lose to the empty record and drop the camera's name and group.
    s64 timestamp = std::max<s64>(read_int(elem, "timestamp"), 0);
    // Comes after the clamp to 0, so a migrated entry with a negative time also takes the present
    // time, just like one with none.
    if (migrated && timestamp == 0) timestamp = datetime_unix_us();
    // Trimmed and normalised before anything is judged empty: a name of " "
    // is no name (the model stands in, as it will when the saved "" loads),
    // and a make of " " is no make.
    // The serial number is normalised until it no longer changes (" 0 7"
    // gives " 7" once, then "7"), so a saved one loads back under the same key.
    if (string_is_empty(f.serial)) return;
    string_scope_t before;
    // The loop ends after a pass that changes nothing. For " 0 7" that is three passes: " 7", "7",
    // and "7" again.
    do {
        string_copy(before, f.serial);
        camera_normalise_serial(f.serial);
    } while (!string_eq(before, f.serial));
    string_trim(f.name, is_blank);
    string_trim(f.group, is_blank);
    string_trim(f.make, is_blank);
    string_trim(f.model, is_blank);
    // Has to follow both trims, or a blank name would pass as a name and a model with spaces
    // around it would be copied as it is.
    if (string_is_empty(f.name)) string_copy(f.name, f.model);
    if (string_is_empty(f.make) || string_is_empty(f.model)) return;
    // Done before the key is computed, so entries saved with either spelling of the make lead to
    // the same camera.
    if (string_eq_cstr(f.make, "Canon")) string_copy_cstr(f.make, "Canon Inc.");
    if (!camera_compute_key(grid.key_scratch, f.serial, f.make, f.model)) return;
    gridcamera_t* camera = grid_find_camera(grid, grid.key_scratch, true);
    if (!camera) return;
    // These are the normalised values the key was computed from. Storing the raw ones would let
    // the camera's fields and its key disagree, also after the next save and load.
    string_copy(camera->camera.serial, f.serial);
    string_copy(camera->camera.make, f.make);
    string_copy(camera->camera.model, f.model);

    camerametadata_t m;
    camerametadata_init(m);
    m.timestamp = timestamp;
    string_copy(m.name, f.name);
    string_copy(m.group, f.group);
    orientation_t orientation = orientation_from_str(f.orientation);
    // An unknown orientation text falls back to none, so it costs the entry its orientation and
    // not the whole camera.
    m.orientation = orientation_is_valid(orientation) ? orientation : ORIENTATION_None;
    m.trigger_index = trigger_index;
    camerametadatarecord_store(camera->camera.metadata, m);
    camerametadata_term(m);
}

// A file that is there but cannot be read stays beside the new one.
void keep_unreadable(const string_t& path) {
    string_scope_t kept;
    if (filesys_keep_aside(path, kept))
        log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "camera database kept as: %s", kept.c_str());
}

}  // namespace

// Adds to what the grid already holds; nothing is cleared first. The early exits leave the grid's
// cameras, nodes and dirty flag untouched, and each must release what was initialised up to that
// point.
void grid_load_camera_db(grid_t& grid, const string_t& path, bool migrated) {
    string_t text;
    string_init(text);
    u64 timestamp = 0;
    if (!filesys_load_text(path, text, timestamp)) {
        keep_unreadable(path);
        log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "unable to load camera database");
        string_term(text);
        return;
    }
    jsondoc_t doc;
    json_init(doc);
    if (!json_parse(doc, text)) {
        keep_unreadable(path);
        log_print(LOGLEVEL_Error, LOGCATEGORY_App, "unable to read camera database");
        json_term(doc);
        string_term(text);
        return;
    }
    const jsonvalue_t* root = json_root(doc);
    // A parse that succeeds but yields no root value is not an error: nothing is logged or kept
    // aside.
    if (jsonvalue_type(root) == JSONTYPE_None) {
        json_term(doc);
        string_term(text);
        return;
    }

    camerafields_t f;
    for (string_t* s : {&f.serial, &f.name, &f.group, &f.make, &f.model, &f.orientation}) string_init(*s);
    const jsonvalue_t* cameras = jsonvalue_find(root, zw_STR("cameras"));
    // A missing or mistyped list is skipped without giving up on the rest, so the nodes still load
    // when "cameras" is unusable.
    if (jsonvalue_type(cameras) == JSONTYPE_Array)
        for (const jsonvalue_t* e = jsonvalue_next(cameras, nullptr); e; e = jsonvalue_next(cameras, e))
            if (jsonvalue_type(e) == JSONTYPE_Object) load_camera(grid, e, migrated, f);

    const jsonvalue_t* nodes = jsonvalue_find(root, zw_STR("nodes"));
    if (jsonvalue_type(nodes) == JSONTYPE_Array) {
        for (const jsonvalue_t* e = jsonvalue_next(nodes, nullptr); e; e = jsonvalue_next(nodes, e)) {
            if (jsonvalue_type(e) != JSONTYPE_Object) continue;
            read_str(e, "address", f.name);
            read_str(e, "endpoint", f.group);
            bool is_manual = read_bool(e, "is_manual");
            // The address is the key the node is looked up by, so an entry without one cannot be
            // placed.
            if (string_is_empty(f.name)) continue;
            gridnode_t* node = grid_find_node(grid, f.name, true);
            if (!node) continue;
            string_copy(node->endpoint, f.group);
            node->is_manual = is_manual;
        }
    }
    for (string_t* s : {&f.serial, &f.name, &f.group, &f.make, &f.model, &f.orientation}) string_term(*s);
    json_term(doc);
    string_term(text);

    // The records just read are what the file holds.
    grid.database_dirty = 0;
    // Sent once, after the whole list is in, rather than for each camera.
    grid_notify_camera_groups(grid);
    log_print(LOGLEVEL_Info, LOGCATEGORY_App, "camera database loaded from: %s", string_cstr(path));
}

// Writes the keys that load_camera and the node loop read back, so a key renamed here must be
// renamed there too. The outcome is only logged.
void grid_save_camera_db(grid_t& grid, const string_t& path) {
    jsonwriter_t& w = grid.jsonwriter;
    jsonwriter_lock(w);
    // One block serves both arrays, because "cameras" is closed before "nodes" is opened.
    jsonblock_t root, list;
    if (!jsonwriter_begin(w, JSONTYPE_Object, root, true)) {
        jsonwriter_unlock(w);
        log_print(LOGLEVEL_Error, LOGCATEGORY_App, "failed to save camera database");
        return;
    }
    jsonwriter_begin_key(w, JSONTYPE_Array, list, zw_STR("cameras"), true);
    for (gridcamera_t* gc : grid.camera_list) {
        camera_t& c = gc->camera;
        const camerametadata_t& m = camerametadatarecord_get(c.metadata);
        jsonblock_t obj;
        jsonwriter_begin(w, JSONTYPE_Object, obj, true);
        jsonwriter_set_str(w, zw_STR("serial_number"), c.serial);
        jsonwriter_set_str(w, zw_STR("make"), c.make);
        jsonwriter_set_str(w, zw_STR("model"), c.model);
        jsonwriter_set_str(w, zw_STR("name"), m.name);
        jsonwriter_set_str(w, zw_STR("group"), m.group);
        jsonwriter_set_s64(w, zw_STR("timestamp"), m.timestamp);
        jsonwriter_set_str(w, zw_STR("orientation"), orientation_to_str(m.orientation));
        jsonwriter_set_s64(w, zw_STR("trigger_index"), m.trigger_index);
        jsonwriter_end(w);
    }
    jsonwriter_end(w);
    jsonwriter_begin_key(w, JSONTYPE_Array, list, zw_STR("nodes"), true);
    for (gridnode_t* node : grid.node_list) {
        if (!node->is_network || node->internal || node->status == GRIDNODESTATUS_Removed) continue;
        // A node the user added is kept even while offline; another one needs a live connection.
        // With 0 connections, a manual node is written and any other is left out.
        if (!node->is_manual && node->num_connections == 0) continue;
        if (!grid_accepts_network_mode(grid, node->peer_network_mode)) continue;
        jsonblock_t obj;
        jsonwriter_begin(w, JSONTYPE_Object, obj, true);
        jsonwriter_set_str(w, zw_STR("address"), node->key);
        jsonwriter_set_str(w, zw_STR("endpoint"), node->endpoint);
        jsonwriter_set_bool(w, zw_STR("is_manual"), node->is_manual);
        jsonwriter_end(w);
    }
    jsonwriter_end(w);
    // Closes the root object. The text is held by reference, so the shared writer stays locked
    // until filesys_save has used it.
    const string_t& text = jsonwriter_end(w);
    bool ok = filesys_save(path, string_buffer(text), FILEFLAG_SafeSave | FILEFLAG_TextTerminator);
    jsonwriter_unlock(w);
    if (ok)
        log_print(LOGLEVEL_Info, LOGCATEGORY_App, "camera database saved to: %s", string_cstr(path));
    else
        log_print(LOGLEVEL_Error, LOGCATEGORY_App, "failed to save camera database");
}

}  // namespace zw

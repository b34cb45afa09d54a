// Selections of cameras, photos, nodes and barcodes: life cycle, expansion
// into lists of records, and their form inside messages.
#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/grid/grid.h"

namespace zw {

namespace {

// Expands a selection, which is a mode plus the one record, record list or group name that mode
// needs, into the records it stands for, and carries it in and out of messages. Expansion empties
// the output list and fills it from the selection itself or from the grid's own lists; the output
// holds pointers to the same records, not copies of them. Writers put the mode first and then the
// keys or group it needs, and readers clear the selection, decode the mode and fetch what it asks
// for. Key lists pass through the scratch array grid.key_list, so two such calls on one grid must
// not overlap.
template <typename T>
bool copy_list(array_t<T*>& dst, const array_t<T*>& src) {
    // dst is emptied before src is read, so the two must be different arrays: given the same one
    // twice, the loop would find nothing to copy.
    array_clear(dst);
    for (T* rec : src) {
        if (!array_append(dst, rec)) {
            log_print(LOGLEVEL_Error, LOGCATEGORY_General, "ARRAY OPERATION FAILED");
            // The records appended so far go too, so that a caller sees the whole list or an empty
            // one, not a part of it.
            array_clear(dst);
            return false;
        }
    }
    // The order of the records is that of src, so its sorted flag holds for the copy as well.
    dst.is_sorted = src.is_sorted;
    return true;
}

// A failed append also drops what dst already held, so a caller that gathers records one at a time
// can simply stop: its result is empty, not partial.
template <typename T>
bool append_one(array_t<T*>& dst, T* rec) {
    if (array_append(dst, rec)) return true;
    log_print(LOGLEVEL_Error, LOGCATEGORY_General, "ARRAY OPERATION FAILED");
    array_clear(dst);
    return false;
}

// Reads a key list into the grid's scratch array and looks every key up. A
// list never creates records, whoever reads it: only a Single selection
// announces a record, one key at a time.
template <typename T, typename Find>
bool read_keys(grid_t& grid, const msgdata_t* data, u16 field, array_t<T*>& list, Find find) {
    stringarray_clear(grid.key_list);
    // A missing key list fails the whole read, whereas a single unknown key further down does not.
    if (!msgdata_get_astr(data, nullptr, field, grid.key_list)) return false;
    for (u64 i = 0; i < stringarray_size(grid.key_list); ++i) {
        // The last argument forbids creation. Keys without a record are skipped: of three keys
        // with one unknown, two records are listed and the result is true; with all three unknown
        // it is false.
        T* rec = find(grid, stringarray_get(grid.key_list, i), false);
        if (rec) array_append(list, rec);
    }
    stringarray_clear(grid.key_list);
    // Records were appended in the order of the message, which need not be the order of a sorted
    // list.
    list.is_sorted = false;
    return array_not_empty(list);
}

}  // namespace

// Life cycle

void cameraselection_init(gridcameraselection_t& s) {
    // The array and string must be set up before any clear, copy or read touches the selection,
    // and cameraselection_term must end them.
    s.mode = CAMERASELECTION_None;
    s.camera = nullptr;
    array_init(s.list);
    string_init(s.group);
}
void cameraselection_term(gridcameraselection_t& s) {
    s.mode = CAMERASELECTION_None;
    s.camera = nullptr;
    array_term(s.list);
    string_term(s.group);
}
// Unlike cameraselection_term, this keeps the array and string initialised, so the selection can
// be filled again at once, as cameraselection_read_msg does.
void cameraselection_clear(gridcameraselection_t& s) {
    s.mode = CAMERASELECTION_None;
    s.camera = nullptr;
    array_clear(s.list);
    string_clear(s.group);
}
// The mode alone does not make a selection: Single needs its camera, Multiple a list with
// something in it, Group a name. All counts as set even when the grid has no cameras, and Group
// even when no camera is in that group.
bool cameraselection_is_set(const gridcameraselection_t& s) {
    switch (s.mode) {
    case CAMERASELECTION_Single: return s.camera != nullptr;
    case CAMERASELECTION_Multiple: return array_not_empty(s.list);
    case CAMERASELECTION_Group: return string_not_empty(s.group);
    case CAMERASELECTION_All: return true;
    default: return false;
    }
}
void cameraselection_copy(gridcameraselection_t& dst, const gridcameraselection_t& src) {
    // Without this test a self-copy would lose its list, because copy_list empties its target
    // first.
    if (&dst == &src) return;
    dst.mode = src.mode;
    dst.camera = src.camera;
    // If the list cannot be copied it is left empty, and cameraselection_is_set then reports a
    // Multiple copy as not set.
    copy_list(dst.list, src.list);
    string_copy(dst.group, src.group);
}

void photoselection_init(gridphotoselection_t& s) {
    s.mode = PHOTOSELECTION_None;
    s.photo = nullptr;
    array_init(s.list);
}
void photoselection_term(gridphotoselection_t& s) {
    s.mode = PHOTOSELECTION_None;
    s.photo = nullptr;
    array_term(s.list);
}
void photoselection_clear(gridphotoselection_t& s) {
    s.mode = PHOTOSELECTION_None;
    s.photo = nullptr;
    array_clear(s.list);
}
// Photos have no group mode, so a set selection is one photo, a non-empty list or everything.
bool photoselection_is_set(const gridphotoselection_t& s) {
    switch (s.mode) {
    case PHOTOSELECTION_Single: return s.photo != nullptr;
    case PHOTOSELECTION_Multiple: return array_not_empty(s.list);
    case PHOTOSELECTION_All: return true;
    default: return false;
    }
}

void nodeselection_init(gridnodeselection_t& s) {
    s.mode = GRIDSELECTION_None;
    s.node = nullptr;
    array_init(s.list);
}
void nodeselection_term(gridnodeselection_t& s) {
    s.mode = GRIDSELECTION_None;
    s.node = nullptr;
    array_term(s.list);
}
void nodeselection_clear(gridnodeselection_t& s) {
    s.mode = GRIDSELECTION_None;
    s.node = nullptr;
    array_clear(s.list);
}
// A Single without a node and a Multiple with an empty list count as not set, which is what lets
// nodeselection_write_msg use s.node unchecked.
bool nodeselection_is_set(const gridnodeselection_t& s) {
    switch (s.mode) {
    case GRIDSELECTION_Single: return s.node != nullptr;
    case GRIDSELECTION_Multiple: return array_not_empty(s.list);
    case GRIDSELECTION_All: return true;
    default: return false;
    }
}

void barcodeselection_init(gridbarcodeselection_t& s) {
    s.mode = GRIDSELECTION_None;
    s.barcode = nullptr;
    array_init(s.list);
}
void barcodeselection_term(gridbarcodeselection_t& s) {
    s.mode = GRIDSELECTION_None;
    s.barcode = nullptr;
    array_term(s.list);
}
void barcodeselection_clear(gridbarcodeselection_t& s) {
    s.mode = GRIDSELECTION_None;
    s.barcode = nullptr;
    array_clear(s.list);
}
// Same rule as for nodes, whose mode values barcodes share: the mode must be backed by a barcode
// or a non-empty list unless it is All.
bool barcodeselection_is_set(const gridbarcodeselection_t& s) {
    switch (s.mode) {
    case GRIDSELECTION_Single: return s.barcode != nullptr;
    case GRIDSELECTION_Multiple: return array_not_empty(s.list);
    case GRIDSELECTION_All: return true;
    default: return false;
    }
}

// Expansion

void grid_camera_list(grid_t& grid, const gridcameraselection_t& s, array_t<gridcamera_t*>& out) {
    // Cleared before the mode is looked at, so a Single without a camera gives an empty list. For
    // the same reason out must not be the selection's own list or the grid's.
    array_clear(out);
    switch (s.mode) {
    case CAMERASELECTION_Single:
        if (s.camera) append_one(out, s.camera);
        return;
    case CAMERASELECTION_Multiple: copy_list(out, s.list); return;
    // out becomes an array of its own, so cameras added to the grid later do not show up in it.
    case CAMERASELECTION_All: copy_list(out, grid.camera_list); return;
    case CAMERASELECTION_Group:
        for (gridcamera_t* camera : grid.camera_list) {
            const camerametadata_t& m = camerametadatarecord_get(camera->camera.metadata);
            // The group must match exactly. When append_one fails it has already emptied out, so
            // returning here leaves no half-filled group.
            if (string_eq(camerametadata_group(m), s.group) && !append_one(out, camera)) return;
        }
        return;
    // None ends here too, so callers test for it before they ask for the list.
    default: zw_ASSERT_MSG(false, "selection.mode is a camera selection"); return;
    }
}

// The result tells whether the expansion worked, not whether it found photos: an empty Multiple
// list or an empty grid under All gives true with nothing in out, while a Single without a photo
// gives false.
bool grid_photo_list(grid_t& grid, const gridphotoselection_t& s, array_t<gridphoto_t*>& out) {
    array_clear(out);
    switch (s.mode) {
    case PHOTOSELECTION_Single: return s.photo && append_one(out, s.photo);
    case PHOTOSELECTION_Multiple: return copy_list(out, s.list);
    case PHOTOSELECTION_All: return copy_list(out, grid.photo_list);
    default: zw_ASSERT_MSG(false, "selection.mode is a photo selection"); return false;
    }
}

void grid_node_list(grid_t& grid, const gridnodeselection_t& s, array_t<gridnode_t*>& out) {
    array_clear(out);
    switch (s.mode) {
    case GRIDSELECTION_Single:
        if (s.node) append_one(out, s.node);
        return;
    case GRIDSELECTION_Multiple: copy_list(out, s.list); return;
    case GRIDSELECTION_All: copy_list(out, grid.node_list); return;
    // An unset selection of mode None is a caller's error here, not an empty result; test the mode
    // first.
    default: zw_ASSERT_MSG(false, "selection.mode is a node selection"); return;
    }
}

void grid_barcode_list(grid_t& grid, const gridbarcodeselection_t& s, array_t<gridbarcode_t*>& out) {
    array_clear(out);
    switch (s.mode) {
    case GRIDSELECTION_Single:
        // A missing barcode is tolerated and leaves out empty, whereas an unknown mode asserts.
        if (s.barcode) append_one(out, s.barcode);
        return;
    case GRIDSELECTION_Multiple: copy_list(out, s.list); return;
    case GRIDSELECTION_All: copy_list(out, grid.barcode_list); return;
    default: zw_ASSERT_MSG(false, "selection.mode is a barcode selection"); return;
    }
}

// Message form

bool cameraselection_write_msg(grid_t& grid, msgbuilder_t& b, const gridcameraselection_t& s) {
    // Group passes even with an empty name, which grid_camera_list matches against cameras whose
    // group is empty too. For the other modes this test guarantees what the cases below rely on,
    // such as a non-null s.camera.
    if (!cameraselection_is_set(s) && s.mode != CAMERASELECTION_Group) return false;
    if (!msgbuilder_add_str(b, CAMERAKEY_CameraSelection, cameraselection_to_str(s.mode))) return false;
    switch (s.mode) {
    case CAMERASELECTION_Single: return msgbuilder_add_str(b, CAMERAKEY_CameraKey, s.camera->camera.key);
    case CAMERASELECTION_Group: return msgbuilder_add_str(b, CAMERAKEY_CameraGroup, s.group);
    case CAMERASELECTION_Multiple: {
        // The scratch array is cleared on both sides of its use, so no keys of an earlier list get
        // into this message and none stay behind for the next user.
        stringarray_clear(grid.key_list);
        for (gridcamera_t* camera : s.list) stringarray_append(grid.key_list, camera->camera.key);
        bool ok = msgbuilder_add_astr(b, CAMERAKEY_CameraKeys, grid.key_list);
        stringarray_clear(grid.key_list);
        return ok;
    }
    // All needs nothing beyond its mode, since the reader expands it against its own grid.
    default: return true;
    }
}

bool photoselection_write_msg(grid_t& grid, msgbuilder_t& b, const gridphotoselection_t& s) {
    // Refused before anything is added to b, and it makes s.photo safe to follow in the Single
    // case.
    if (!photoselection_is_set(s)) return false;
    if (!msgbuilder_add_str(b, CAMERAKEY_PhotoSelection, photoselection_to_str(s.mode))) return false;
    switch (s.mode) {
    case PHOTOSELECTION_Single: return msgbuilder_add_str(b, CAMERAKEY_PhotoKey, s.photo->info.key);
    case PHOTOSELECTION_Multiple: {
        stringarray_clear(grid.key_list);
        for (gridphoto_t* photo : s.list) stringarray_append(grid.key_list, photo->info.key);
        bool ok = msgbuilder_add_astr(b, CAMERAKEY_PhotoKeys, grid.key_list);
        stringarray_clear(grid.key_list);
        return ok;
    }
    default: return true;
    }
}

bool nodeselection_write_msg(grid_t& grid, msgbuilder_t& b, const gridnodeselection_t& s) {
    // Keeps None, a Single without a node and an empty list out of messages. A failure further
    // down can leave the mode already added to b.
    if (!nodeselection_is_set(s)) return false;
    if (!msgbuilder_add_str(b, GRIDKEY_NodeSelection, gridselection_to_str(s.mode))) return false;
    switch (s.mode) {
    case GRIDSELECTION_Single: return msgbuilder_add_str(b, GRIDKEY_NodeKey, gridnode_key(*s.node));
    case GRIDSELECTION_Multiple: {
        stringarray_clear(grid.key_list);
        for (gridnode_t* node : s.list) stringarray_append(grid.key_list, gridnode_key(*node));
        bool ok = msgbuilder_add_astr(b, GRIDKEY_NodeKeys, grid.key_list);
        stringarray_clear(grid.key_list);
        return ok;
    }
    default: return true;
    }
}

bool cameraselection_read_msg(grid_t& grid, const msgdata_t* data, gridcameraselection_t& s, bool create) {
    // Old contents go first, so nothing of an earlier selection survives a failed read. The mode
    // may be set by then, though, so callers must go by the result.
    cameraselection_clear(s);
    string_scope_t text;
    if (!data || !msgdata_get_str(data, nullptr, CAMERAKEY_CameraSelection, text)) return false;
    s.mode = cameraselection_from_str(text);
    switch (s.mode) {
    case CAMERASELECTION_All: return true;
    case CAMERASELECTION_Single:
        if (!msgdata_get_str(data, nullptr, CAMERAKEY_CameraKey, text)) return false;
        // The text buffer now holds the key instead of the mode. With create set an unknown key
        // can make a new camera; without it the key must already be known.
        s.camera = grid_find_camera(grid, text, create);
        return s.camera != nullptr;
    case CAMERASELECTION_Group:
        if (!msgdata_get_str(data, nullptr, CAMERAKEY_CameraGroup, text)) return false;
        string_copy(s.group, text);
        return true;
    case CAMERASELECTION_Multiple: return read_keys(grid, data, CAMERAKEY_CameraKeys, s.list, grid_find_camera);
    default: return false;
    }
}

// Only the Single case uses create; a list of photo keys finds existing photos and nothing else.
bool photoselection_read_msg(grid_t& grid, const msgdata_t* data, gridphotoselection_t& s, bool create) {
    photoselection_clear(s);
    string_scope_t text;
    if (!data || !msgdata_get_str(data, nullptr, CAMERAKEY_PhotoSelection, text)) return false;
    s.mode = photoselection_from_str(text);
    switch (s.mode) {
    case PHOTOSELECTION_All: return true;
    case PHOTOSELECTION_Single:
        if (!msgdata_get_str(data, nullptr, CAMERAKEY_PhotoKey, text)) return false;
        s.photo = grid_find_photo(grid, text, create);
        return s.photo != nullptr;
    case PHOTOSELECTION_Multiple: return read_keys(grid, data, CAMERAKEY_PhotoKeys, s.list, grid_find_photo);
    default: return false;
    }
}

bool nodeselection_read_msg(grid_t& grid, const msgdata_t* data, gridnodeselection_t& s, bool create) {
    nodeselection_clear(s);
    if (!data) return false;
    string_scope_t text;
    // Single is assumed when the message has no selection field, so a bare node key is enough. The
    // camera and photo readers fail in that case.
    s.mode = GRIDSELECTION_Single;
    if (msgdata_get_str(data, nullptr, GRIDKEY_NodeSelection, text)) s.mode = gridselection_from_str(text);
    // Node keys created from messages are addresses of other computers.
    auto find = [](grid_t& g, const string_t& key, bool make) {
        // A key that is not an IPv4 address can still find an existing node; it just cannot make
        // one. The test matters for Single only, since read_keys never asks for creation.
        return grid_find_node(g, key, make && grid_is_ipv4_address(key));
    };
    switch (s.mode) {
    case GRIDSELECTION_All: return true;
    case GRIDSELECTION_Single:
        if (!msgdata_get_str(data, nullptr, GRIDKEY_NodeKey, text)) return false;
        s.node = find(grid, text, create);
        return s.node != nullptr;
    case GRIDSELECTION_Multiple: return read_keys(grid, data, GRIDKEY_NodeKeys, s.list, find);
    default: return false;
    }
}

}  // namespace zw

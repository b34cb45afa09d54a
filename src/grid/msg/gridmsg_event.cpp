// Writers of the grid's six events: the record's fields after the sender
// fields, finished as an Event.
#include "zw/grid/gridmsg.h"

namespace zw {

namespace {

// Adds the node key only when the owner is this grid's own local node. In all other cases, a null
// owner included, it adds nothing and still returns true, so that the callers' && chains go on to
// grid_msg_end.
bool add_local_node_key(grid_t& grid, msgbuilder_t& b, const gridnode_t* owner) {
    if (!owner || !owner->is_local || owner != grid.local_node) return true;
    return msgbuilder_add_str(b, GRIDKEY_NodeKey, grid.local_address);
}

}  // namespace

bool gridmsg_cameraupdated_write(grid_t& grid, msgbuilder_t& b, msg_t** out, gridcamera_t* camera, u32 flags,
                                 u32 value_mask, u32 range_mask) {
    if (!camera) return false;
    // Status drags Metadata along, so a status change is not written without the camera's
    // metadata. This comes before the write because camera_write_msg sees only the final flags.
    if (flags & CAMERAUPDATEFLAG_Status) flags |= CAMERAUPDATEFLAG_Metadata;
    return grid_msg_begin(grid, b, GRIDMSG_CameraUpdated) &&
           camera_write_msg(camera->camera, b, flags, value_mask, range_mask) &&
           add_local_node_key(grid, b, camera->node) && grid_msg_end(grid, b, MSGTYPE_Event, out);
}

// A null node needs no test here: gridnode_write_msg returns false for it, and the chain stops
// before grid_msg_end.
bool gridmsg_nodeupdated_write(grid_t& grid, msgbuilder_t& b, msg_t** out, gridnode_t* node) {
    return grid_msg_begin(grid, b, GRIDMSG_NodeUpdated) && gridnode_write_msg(grid, b, node, true) &&
           grid_msg_end(grid, b, MSGTYPE_Event, out);
}

// Leaving has no message id of its own. It is a NodeUpdated whose Enable field is false, which
// gridmsg_nodeupdated_on_event looks for before it reads the record as an ordinary update.
bool gridmsg_nodeleaving_write(grid_t& grid, msgbuilder_t& b, msg_t** out) {
    // The receiver compares this address with the key it holds for the sender, so without an
    // address the message could not be matched.
    if (string_is_empty(grid.local_address)) return false;
    return grid_msg_begin(grid, b, GRIDMSG_NodeUpdated) &&
           msgbuilder_add_str(b, GRIDKEY_NodeSelection, gridselection_to_str(GRIDSELECTION_Single)) &&
           msgbuilder_add_str(b, GRIDKEY_NodeKey, grid.local_address) &&
           msgbuilder_add_bool(b, GRIDKEY_Enable, false) && grid_msg_end(grid, b, MSGTYPE_Event, out);
}

bool gridmsg_photoupdated_write(grid_t& grid, msgbuilder_t& b, msg_t** out, gridphoto_t* photo) {
    if (!photo) return false;
    return grid_msg_begin(grid, b, GRIDMSG_PhotoUpdated) && photo_write_msg(photo->info, b) &&
           add_local_node_key(grid, b, photo->node) && grid_msg_end(grid, b, MSGTYPE_Event, out);
}

bool gridmsg_photocollected_write(grid_t& grid, msgbuilder_t& b, msg_t** out, gridphoto_t* photo) {
    if (!photo) return false;
    // A saved photo is reported as Complete whatever its transfer record says; only an unsaved one
    // reports its current transfer status.
    const gridtransferstatus_t status = photo->is_saved ? GRIDTRANSFERSTATUS_Complete : photo->transfer.status;
    // Shares the PhotoUpdated id with gridmsg_photoupdated_write, but names whichever node holds
    // the photo, not just the local one, and adds the transfer status. A photo without a node goes
    // out without a node key.
    return grid_msg_begin(grid, b, GRIDMSG_PhotoUpdated) && photo_write_msg(photo->info, b) &&
           (!photo->node || msgbuilder_add_str(b, GRIDKEY_NodeKey, gridnode_key(*photo->node))) &&
           msgbuilder_add_str(b, GRIDKEY_TransferStatus, gridtransferstatus_to_str(status)) &&
           grid_msg_end(grid, b, MSGTYPE_Event, out);
}

bool gridmsg_liveviewupdated_write(grid_t& grid, msgbuilder_t& b, msg_t** out, gridcamera_t* camera) {
    if (!camera) return false;
    return grid_msg_begin(grid, b, GRIDMSG_LiveviewUpdated) &&
           msgbuilder_add_str(b, CAMERAKEY_CameraSelection, cameraselection_to_str(CAMERASELECTION_Single)) &&
           msgbuilder_add_str(b, CAMERAKEY_CameraKey, camera->camera.key) &&
           msgbuilder_add_raw(b, CAMERAKEY_CameraLiveviewImage, camera->camera.liveview.image) &&
           grid_msg_end(grid, b, MSGTYPE_Event, out);
}

bool gridmsg_relaycustomtext_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const string_t& text) {
    return grid_msg_begin(grid, b, GRIDMSG_RelayCustomText) && msgbuilder_add_str(b, GRIDKEY_CustomText, text) &&
           grid_msg_end(grid, b, MSGTYPE_Event, out);
}

// The options travel with their paths and behind the short form of the local node, so there is
// nothing to write until a local node exists.
bool gridmsg_optionsupdated_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridoptions_t& options) {
    if (!grid.local_node) return false;
    return grid_msg_begin(grid, b, GRIDMSG_OptionsUpdated) && gridnode_write_msg(grid, b, grid.local_node, false) &&
           cameraoptions_write_msg(options.camera, b, true) && grid_msg_end(grid, b, MSGTYPE_Event, out);
}

}  // namespace zw

namespace zw {

// Event handlers: the serving node is the event's source.

void gridmsg_cameraupdated_on_event(grid_t& grid, gridnode_t* node, msg_t* msg) {
    const msgdata_t* data = msg_data(msg);
    gridcameraselection_t& s = grid.camera_selection;
    // The true lets the reader create a camera not known yet, so a first update is enough to
    // introduce one. The result lands in the grid's shared working selection and holds only until
    // the next read into it.
    if (!data || !cameraselection_read_msg(grid, data, s, true)) return;
    if (s.mode == CAMERASELECTION_Single) grid_update_camera_from_msg(grid, s.camera, node, data);
}

void gridmsg_nodeupdated_on_event(grid_t& grid, gridnode_t* node, msg_t* msg) {
    const msgdata_t* data = msg_data(msg);
    if (!data) return;
    // A peer that leaves says so of itself; it may not say it of another node.
    bool enabled = true;
    // The enabled flag starts as true, so a record without the field is an ordinary update. The
    // test applies to network nodes only.
    if (node && node->is_network && msgdata_get_bool(data, nullptr, GRIDKEY_Enable, enabled) && !enabled) {
        string_scope_t key;
        // Enable=false ends the handling either way: a key other than the sender's own changes
        // nothing, and the record is not applied as an update.
        if (msgdata_get_str(data, nullptr, GRIDKEY_NodeKey, key) && string_eq(key, node->key))
            gridnode_mark_gone(*node);
        return;
    }
    // A record without a network mode may create its node. One that names a mode may do so only if
    // the grid accepts that mode; a node already known can still be found and updated.
    bool create = true;
    string_scope_t mode;
    if (msgdata_get_str(data, nullptr, GRIDKEY_NodeNetworkMode, mode))
        create = grid_accepts_network_mode(grid, gridnetworkmode_from_str(mode));
    gridnodeselection_t& s = grid.node_selection;
    if (!nodeselection_read_msg(grid, data, s, create) || s.mode != GRIDSELECTION_Single || !s.node) return;
    // Only this process describes the local node.
    if (s.node->is_local) return;
    gridnode_apply_info(*s.node, data, node && node->is_network);
}

void gridmsg_photoupdated_on_event(grid_t& grid, gridnode_t* node, msg_t* msg) {
    const msgdata_t* data = msg_data(msg);
    gridphotoselection_t& s = grid.photo_selection;
    if (!data || !photoselection_read_msg(grid, data, s, true)) return;
    if (s.mode == PHOTOSELECTION_Single) gridphoto_update(grid, s.photo, node, data);
}

void gridmsg_liveviewupdated_on_event(grid_t& grid, gridnode_t*, msg_t* msg) {
    const msgdata_t* data = msg_data(msg);
    gridcameraselection_t& s = grid.camera_selection;
    // Unlike the camera update, a frame creates nothing: an image for an unknown camera is
    // dropped.
    if (!data || !cameraselection_read_msg(grid, data, s, false) || s.mode != CAMERASELECTION_Single) return;
    buffer_t frame;
    buffer_init(frame);
    // A missing or empty image leaves the camera's present frame alone. Both outcomes run on to
    // buffer_term, which pairs with buffer_init, so an early return must not be added between
    // them.
    if (msgdata_get_raw(data, nullptr, CAMERAKEY_CameraLiveviewImage, frame) && buffer_not_empty(frame))
        grid_set_liveview_frame(grid, s.camera, frame);
    buffer_term(frame);
}

void gridmsg_relaycustomtext_on_event(grid_t& grid, gridnode_t*, msg_t* msg) {
    string_scope_t text;
    if (msgdata_get_str(msg_data(msg), nullptr, GRIDKEY_CustomText, text)) grid_relay_custom_text(grid, text);
}

// Option changes arrive as SetOptions requests.
void gridmsg_optionsupdated_on_event(grid_t&, gridnode_t*, msg_t*) {}

}  // namespace zw

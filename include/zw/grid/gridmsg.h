// Writers and handlers of the grid messages. Writers are called on the
// grid's locked builder; each opens the message with the sender fields and
// finishes it with its kind. Request handlers run inside the dispatch with the
// request's task and release their share of it; reply and event handlers take
// the node the message came from.
#pragma once

#include "zw/grid/grid.h"

namespace zw {

using gridrequest_fn = void (*)(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
using gridreply_fn = void (*)(grid_t& grid, gridnode_t* node, msg_t* msg);
using gridevent_fn = void (*)(grid_t& grid, gridnode_t* node, msg_t* msg);

// One row of the dispatch table: null where the message has no handler of that kind.
struct griddispatchrow_t {
    u16 id;
    gridrequest_fn on_request;
    gridreply_fn on_reply;
    gridevent_fn on_event;
};
// The row of an id in 2000-2062, null outside.
const griddispatchrow_t* griddispatch_row(u16 id);

// Writes one request on the grid's locked builder and hands the message to
// send; false when it could not be written.
template <typename Write, typename Send>
bool gridmsg_build_and_send(grid_t& grid, Write write, Send send) {
    msgbuilder_t& b = grid.msgbuilder;
    msgbuilder_lock(b);
    msg_t* msg = nullptr;
    const bool built = write(b, &msg) && msg;
    if (built) send(msg);
    msgbuilder_unlock(b);
    return built;
}

// Camera commands
bool gridmsg_connect_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s);
bool gridmsg_disconnect_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s);
bool gridmsg_shoot_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s, s64 bulb_time,
                         const string_t& origin);
bool gridmsg_autofocus_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s);
bool gridmsg_identify_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s);
bool gridmsg_liveviewfocus_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s, u32 step);
bool gridmsg_liveviewposition_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s, s32 x,
                                    s32 y);
bool gridmsg_enableliveview_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s,
                                  bool enable);
bool gridmsg_enableliveviewzoom_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s,
                                      bool enable);
bool gridmsg_enableliveviewdof_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s,
                                     bool enable);
bool gridmsg_enablevideo_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s, bool enable);
bool gridmsg_setproperty_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s, u32 type,
                               const string_t& value);
bool gridmsg_incrementproperty_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s,
                                     u32 type, s32 step);
bool gridmsg_format_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s);
bool gridmsg_syncclocks_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s,
                              s64 offset_ms);
bool gridmsg_checkclocks_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s);
bool gridmsg_liveviewfps_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s, s32 fps,
                               s32 video_fps);
bool gridmsg_setshutterbutton_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s,
                                    u32 state);
bool gridmsg_powerzoomposition_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s,
                                     s32 position);
bool gridmsg_powerzoomdirection_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s,
                                      u32 direction);
bool gridmsg_powerzoomstop_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s);
bool gridmsg_engagelatch_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s,
                               s32 latch_index);
bool gridmsg_releaselatch_write(grid_t& grid, msgbuilder_t& b, msg_t** out, s32 latch_index);
bool gridmsg_cancellatch_write(grid_t& grid, msgbuilder_t& b, msg_t** out, s32 latch_index);
bool gridmsg_engagetrigger_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s);
bool gridmsg_releasetrigger_write(grid_t& grid, msgbuilder_t& b, msg_t** out, s32 interval);
bool gridmsg_canceltrigger_write(grid_t& grid, msgbuilder_t& b, msg_t** out);
bool gridmsg_detectcameras_write(grid_t& grid, msgbuilder_t& b, msg_t** out);

// Photo requests
bool gridmsg_download_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridphotoselection_t& s);
bool gridmsg_reshoot_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridphotoselection_t& s);
bool gridmsg_delete_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridphotoselection_t& s);
bool gridmsg_renamephoto_write(grid_t& grid, msgbuilder_t& b, msg_t** out, gridphoto_t* photo, const string_t& name);
bool gridmsg_relinkphoto_write(grid_t& grid, msgbuilder_t& b, msg_t** out, gridphoto_t* photo);
// File fields only when the photo is saved on this node.
bool gridmsg_backup_write(grid_t& grid, msgbuilder_t& b, msg_t** out, gridphoto_t* photo);
bool gridmsg_cancelbackup_write(grid_t& grid, msgbuilder_t& b, msg_t** out);
bool gridmsg_transferlog_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridnodeselection_t& s);

// Photo transfer: the chunk request (the photo's transfer must be in progress
// or complete), its reply with the bytes served from offset, and the handlers.
bool gridmsg_transferphoto_write(grid_t& grid, msgbuilder_t& b, msg_t** out, gridphoto_t* photo, u32 offset, u32 size);
bool gridmsg_transferphoto_write_reply(grid_t& grid, msgbuilder_t& b, msg_t** out, gridphoto_t* photo, u32 offset,
                                       const buffer_t& data);
// The reply with size bytes that fill writes straight into the message
// (false from fill: nothing is built).
using gridmsg_fill_fn = bool (*)(u8* out, u64 size, void* ctx);
bool gridmsg_transferphoto_write_reply_fill(grid_t& grid, msgbuilder_t& b, msg_t** out, gridphoto_t* photo, u32 offset,
                                            u64 size, gridmsg_fill_fn fill, void* ctx);
void gridmsg_transferphoto_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_transferphoto_on_reply(grid_t& grid, gridnode_t* node, msg_t* msg);
void gridmsg_transfer_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);

// Numbering and names
bool gridmsg_setsequencenum_write(grid_t& grid, msgbuilder_t& b, msg_t** out, u32 n);
// SetSequenceNum for this computer's camera server that only raises its number.
bool gridmsg_raisesequencenum_write(grid_t& grid, msgbuilder_t& b, msg_t** out, u32 n);
bool gridmsg_setbatchnum_write(grid_t& grid, msgbuilder_t& b, msg_t** out, u32 n);
void gridmsg_setsequencenum_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_setbatchnum_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_syncbatchnum_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
bool gridmsg_renamecamera_write(grid_t& grid, msgbuilder_t& b, msg_t** out, gridcamera_t* camera, const string_t& name);
bool gridmsg_renamenode_write(grid_t& grid, msgbuilder_t& b, msg_t** out, gridnode_t* node, const string_t& name);
bool gridmsg_removenode_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridnodeselection_t& s);
void gridmsg_renamenode_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_removenode_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);

// Network mode, cleaning and synchronisation
bool gridmsg_setnetworkmode_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridnodeselection_t& s,
                                  gridnetworkmode_t mode);
void gridmsg_setnetworkmode_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
bool gridmsg_cleannode_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridnodeselection_t& s);
void gridmsg_cleannode_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
bool gridmsg_synchronise_write(grid_t& grid, msgbuilder_t& b, msg_t** out);
// Network nodes always get the local form of the snapshot.
void gridmsg_synchronise_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_synchronise_on_reply(grid_t& grid, gridnode_t* node, msg_t* msg);
// Appliers of one snapshot record from the serving node; true when applied.
bool gridmsg_camerainfo_read(grid_t& grid, gridnode_t* node, const msgdata_t* data);
bool gridmsg_optionsinfo_read(grid_t& grid, gridnode_t* node, const msgdata_t* data);
bool gridmsg_photoinfo_read(grid_t& grid, gridnode_t* node, const msgdata_t* data);
bool gridmsg_nodeinfo_read_record(grid_t& grid, gridnode_t* node, const msgdata_t* data);
bool gridmsg_setcameragroup_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s,
                                  const string_t& group);
bool gridmsg_setcameraorientation_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s,
                                        u32 orientation);
bool gridmsg_setcameratriggerindex_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridcameraselection_t& s,
                                         s32 index);

// Options and ping
bool gridmsg_setoptions_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridoptions_t& options,
                              bool with_paths);
void gridmsg_setoptions_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
bool gridmsg_networkping_write(grid_t& grid, msgbuilder_t& b, msg_t** out);
void gridmsg_networkping_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_networkping_on_reply(grid_t& grid, gridnode_t* node, msg_t* msg);
// The round trip in milliseconds from an echoed timestamp; 0 for one from the future.
u32 gridmsg_networkping_round_trip(s64 now_us, s64 sent_us);

// Events
bool gridmsg_cameraupdated_write(grid_t& grid, msgbuilder_t& b, msg_t** out, gridcamera_t* camera, u32 flags,
                                 u32 value_mask, u32 range_mask);
bool gridmsg_nodeupdated_write(grid_t& grid, msgbuilder_t& b, msg_t** out, gridnode_t* node);
// The NodeUpdated of this node that says it leaves the grid: its NodeKey and
// Enable false. Older nodes apply it as a NodeUpdated that changes nothing.
bool gridmsg_nodeleaving_write(grid_t& grid, msgbuilder_t& b, msg_t** out);
bool gridmsg_photoupdated_write(grid_t& grid, msgbuilder_t& b, msg_t** out, gridphoto_t* photo);
// A PhotoUpdated of a photo collected from its holder, as this computer has
// it: the local name and file once saved here, the holder's NodeKey, and
// how the collection ended (TransferStatus "Complete" when the photo is
// here, else the photo's transfer status).
bool gridmsg_photocollected_write(grid_t& grid, msgbuilder_t& b, msg_t** out, gridphoto_t* photo);
bool gridmsg_liveviewupdated_write(grid_t& grid, msgbuilder_t& b, msg_t** out, gridcamera_t* camera);
bool gridmsg_relaycustomtext_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const string_t& text);
bool gridmsg_optionsupdated_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridoptions_t& options);

// Camera command handlers: the selection and parameters are read and the
// command's grid task runs; GetCamera answers with the selected cameras.
void gridmsg_renamecamera_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_detectcameras_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_connect_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_disconnect_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_shoot_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_autofocus_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_identify_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_liveviewfocus_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_liveviewposition_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_enableliveview_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_enableliveviewzoom_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_enableliveviewdof_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_enablevideo_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_setproperty_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_format_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_syncclocks_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_checkclocks_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_liveviewfps_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_setshutterbutton_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_setcameragroup_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_setcameraorientation_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_setcameratriggerindex_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_incrementproperty_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_powerzoomposition_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_powerzoomdirection_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_powerzoomstop_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_engagelatch_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_releaselatch_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_cancellatch_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_engagetrigger_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_releasetrigger_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_canceltrigger_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_getcamera_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);

// Photo request handlers: the selection is read without creating photos and
// the command's grid task runs; Backup and TransferLog replies are applied here.
void gridmsg_renamephoto_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_download_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_reshoot_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_delete_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_relinkphoto_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_backup_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_backup_on_reply(grid_t& grid, gridnode_t* node, msg_t* msg);
void gridmsg_cancelbackup_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
// TransferLog: the request is answered with the tail of this node's log, the
// reply saved as a text file in the data folder.
constexpr u64 GRID_LOG_TRANSFER_LIMIT = 8388608;
void gridmsg_transferlog_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task);
void gridmsg_transferlog_on_reply(grid_t& grid, gridnode_t* node, msg_t* msg);
// The file a remote node's log is saved to: "<prefix>_log_<key>_<name>.txt"
// in the data folder, its parts cleaned; false when none can be made there.
bool gridlog_file_name(const string_t& key, const string_t& name, filename_t& out);

// Event handlers (the node is the event's source).
void gridmsg_cameraupdated_on_event(grid_t& grid, gridnode_t* node, msg_t* msg);
void gridmsg_nodeupdated_on_event(grid_t& grid, gridnode_t* node, msg_t* msg);
void gridmsg_photoupdated_on_event(grid_t& grid, gridnode_t* node, msg_t* msg);
void gridmsg_liveviewupdated_on_event(grid_t& grid, gridnode_t* node, msg_t* msg);
void gridmsg_relaycustomtext_on_event(grid_t& grid, gridnode_t* node, msg_t* msg);
void gridmsg_optionsupdated_on_event(grid_t& grid, gridnode_t* node, msg_t* msg);

}  // namespace zw

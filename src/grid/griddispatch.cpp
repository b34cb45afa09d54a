// The grid's message dispatcher: every message a node hands to the grid is
// classified by kind and id and goes to its handler; every accepted request
// becomes a task that is answered exactly once, when its last share is back.
// Also the helpers every grid message uses: sender fields, closing a message,
// acknowledgement and refusal.
#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/core/msgnames.h"
#include "zw/grid/gridmsg.h"

namespace zw {

namespace {

// One row per id 2000-2062; a null slot has no handler of that kind, so a
// request is refused at once and an event is not taken.
constexpr griddispatchrow_t k_dispatch[] = {
    {GRIDMSG_NetworkDiscovery, nullptr, nullptr, nullptr},
    {GRIDMSG_NetworkPing, gridmsg_networkping_on_request, gridmsg_networkping_on_reply, nullptr},
    {GRIDMSG_SetOptions, gridmsg_setoptions_on_request, nullptr, nullptr},
    {GRIDMSG_SetSequenceNum, gridmsg_setsequencenum_on_request, nullptr, nullptr},
    {GRIDMSG_SetBatchNum, gridmsg_setbatchnum_on_request, nullptr, nullptr},
    {GRIDMSG_RenameCamera, gridmsg_renamecamera_on_request, nullptr, nullptr},
    {GRIDMSG_RenameNode, gridmsg_renamenode_on_request, nullptr, nullptr},
    {GRIDMSG_RenamePhoto, gridmsg_renamephoto_on_request, nullptr, nullptr},
    {GRIDMSG_DetectCameras, gridmsg_detectcameras_on_request, nullptr, nullptr},
    {GRIDMSG_Connect, gridmsg_connect_on_request, nullptr, nullptr},
    {GRIDMSG_Disconnect, gridmsg_disconnect_on_request, nullptr, nullptr},
    {GRIDMSG_Shoot, gridmsg_shoot_on_request, nullptr, nullptr},
    {GRIDMSG_Autofocus, gridmsg_autofocus_on_request, nullptr, nullptr},
    {GRIDMSG_Identify, gridmsg_identify_on_request, nullptr, nullptr},
    {GRIDMSG_LiveviewFocus, gridmsg_liveviewfocus_on_request, nullptr, nullptr},
    {GRIDMSG_LiveviewPosition, gridmsg_liveviewposition_on_request, nullptr, nullptr},
    {GRIDMSG_EnableLiveview, gridmsg_enableliveview_on_request, nullptr, nullptr},
    {GRIDMSG_EnableLiveviewZoom, gridmsg_enableliveviewzoom_on_request, nullptr, nullptr},
    {GRIDMSG_EnableLiveviewDOF, gridmsg_enableliveviewdof_on_request, nullptr, nullptr},
    {GRIDMSG_EnableVideo, gridmsg_enablevideo_on_request, nullptr, nullptr},
    {GRIDMSG_SetProperty, gridmsg_setproperty_on_request, nullptr, nullptr},
    {GRIDMSG_Download, gridmsg_download_on_request, nullptr, nullptr},
    {GRIDMSG_Reshoot, gridmsg_reshoot_on_request, nullptr, nullptr},
    {GRIDMSG_Delete, gridmsg_delete_on_request, nullptr, nullptr},
    {GRIDMSG_Format, gridmsg_format_on_request, nullptr, nullptr},
    {GRIDMSG_SyncClocks, gridmsg_syncclocks_on_request, nullptr, nullptr},
    {GRIDMSG_CheckClocks, gridmsg_checkclocks_on_request, nullptr, nullptr},
    {GRIDMSG_CameraUpdated, nullptr, nullptr, gridmsg_cameraupdated_on_event},
    {GRIDMSG_NodeUpdated, nullptr, nullptr, gridmsg_nodeupdated_on_event},
    {GRIDMSG_PhotoUpdated, nullptr, nullptr, gridmsg_photoupdated_on_event},
    {GRIDMSG_LiveviewUpdated, nullptr, nullptr, gridmsg_liveviewupdated_on_event},
    {GRIDMSG_PropertyUpdated, nullptr, nullptr, nullptr},
    {GRIDMSG_Synchronise, gridmsg_synchronise_on_request, gridmsg_synchronise_on_reply, nullptr},
    {GRIDMSG_TransferPhoto, gridmsg_transferphoto_on_request, gridmsg_transferphoto_on_reply, nullptr},
    {2034, nullptr, nullptr, nullptr},
    {GRIDMSG_LiveviewFPS, gridmsg_liveviewfps_on_request, nullptr, nullptr},
    {GRIDMSG_SetShutterButton, gridmsg_setshutterbutton_on_request, nullptr, nullptr},
    {GRIDMSG_RemoveNode, gridmsg_removenode_on_request, nullptr, nullptr},
    {GRIDMSG_SyncBatchNum, gridmsg_syncbatchnum_on_request, nullptr, nullptr},
    {GRIDMSG_SetCameraGroup, gridmsg_setcameragroup_on_request, nullptr, nullptr},
    {GRIDMSG_SetCameraOrientation, gridmsg_setcameraorientation_on_request, nullptr, nullptr},
    {GRIDMSG_SetCameraTriggerIndex, gridmsg_setcameratriggerindex_on_request, nullptr, nullptr},
    {GRIDMSG_RelayCustomText, nullptr, nullptr, gridmsg_relaycustomtext_on_event},
    {2043, nullptr, nullptr, nullptr},
    {GRIDMSG_IncrementProperty, gridmsg_incrementproperty_on_request, nullptr, nullptr},
    {GRIDMSG_SetNetworkMode, gridmsg_setnetworkmode_on_request, nullptr, nullptr},
    {GRIDMSG_CleanNode, gridmsg_cleannode_on_request, nullptr, nullptr},
    {GRIDMSG_TransferLog, gridmsg_transferlog_on_request, gridmsg_transferlog_on_reply, nullptr},
    {GRIDMSG_OptionsUpdated, nullptr, nullptr, gridmsg_optionsupdated_on_event},
    {GRIDMSG_RelinkPhoto, gridmsg_relinkphoto_on_request, nullptr, nullptr},
    {GRIDMSG_GetCamera, gridmsg_getcamera_on_request, nullptr, nullptr},
    {GRIDMSG_PowerZoomPosition, gridmsg_powerzoomposition_on_request, nullptr, nullptr},
    {GRIDMSG_PowerZoomDirection, gridmsg_powerzoomdirection_on_request, nullptr, nullptr},
    {GRIDMSG_Transfer, gridmsg_transfer_on_request, nullptr, nullptr},
    {GRIDMSG_PowerZoomStop, gridmsg_powerzoomstop_on_request, nullptr, nullptr},
    {GRIDMSG_EngageLatch, gridmsg_engagelatch_on_request, nullptr, nullptr},
    {GRIDMSG_ReleaseLatch, gridmsg_releaselatch_on_request, nullptr, nullptr},
    {GRIDMSG_CancelLatch, gridmsg_cancellatch_on_request, nullptr, nullptr},
    {GRIDMSG_EngageTrigger, gridmsg_engagetrigger_on_request, nullptr, nullptr},
    {GRIDMSG_ReleaseTrigger, gridmsg_releasetrigger_on_request, nullptr, nullptr},
    {GRIDMSG_CancelTrigger, gridmsg_canceltrigger_on_request, nullptr, nullptr},
    {GRIDMSG_Backup, gridmsg_backup_on_request, gridmsg_backup_on_reply, nullptr},
    {GRIDMSG_CancelBackup, gridmsg_cancelbackup_on_request, nullptr, nullptr},
};
// Row index and id differ by this constant: id 2034 sits in row 34.
constexpr u16 k_first_id = GRIDMSG_NetworkDiscovery;
constexpr u64 k_num_rows = sizeof(k_dispatch) / sizeof(k_dispatch[0]);
// Catches a row missing from or added to the table; with ids 2000 to 2062 the count must be 63.
static_assert(k_num_rows == GRIDMSG_CancelBackup - GRIDMSG_NetworkDiscovery + 1);

// Compares each row's id with its position while compiling. Two swapped rows keep the count right
// but fail here, since every later lookup goes by position and would call the wrong handler.
constexpr bool rows_in_order() {
    for (u64 i = 0; i < k_num_rows; ++i)
        if (k_dispatch[i].id != k_first_id + i) return false;
    return true;
}
static_assert(rows_in_order(), "one row per id, in id order");

// Builds and sends an empty answer (sender fields only) to a request header.
bool send_empty_answer(grid_t& grid, const msg_t* request, bool ack) {
    // The answer carries the request's own id. The return value tells whether it was sent, which
    // grid_task_complete uses to fall back from an acknowledgement to a refusal.
    msgbuilder_t& b = grid.msgbuilder;
    msgbuilder_lock(b);
    msg_t* reply = nullptr;
    bool built = grid_msg_begin(grid, b, msg_id(request)) && grid_msg_end(grid, b, MSGTYPE_Reply, &reply);
    bool sent = false;
    if (ack) {
        // An acknowledgement needs a built reply. A refusal goes out even when building failed,
        // then with no reply attached, so the requester is still told.
        sent = built && msgnode_send_ack(grid.node_grid, request, reply);
    } else {
        sent = msgnode_send_nack(grid.node_grid, request, built ? reply : nullptr);
    }
    // The reply comes from the shared builder, so the lock is held until the send call has
    // returned.
    msgbuilder_unlock(b);
    return sent;
}

}  // namespace

// Gives null for an id outside the table, such as 1999 or 2063. A row that is found can still have
// empty handler slots, so callers test both the row and the slot they need.
const griddispatchrow_t* griddispatch_row(u16 id) {
    if (id < k_first_id || u64(id - k_first_id) >= k_num_rows) return nullptr;
    return &k_dispatch[id - k_first_id];
}

// Message helpers

bool grid_msg_begin(grid_t& grid, msgbuilder_t& b, u16 id) {
    // Expects the caller to hold the builder's lock. After a false return the message may be
    // partly written and must not be ended and sent; callers get this by chaining the steps with
    // &&.
    if (!msgbuilder_begin(b, id, MSGDATATYPE_Object)) return false;
    // Without a local address the sender fields are left out altogether, and the message still
    // counts as begun.
    if (string_is_empty(grid.local_address)) return true;
    return msgbuilder_add_str(b, GRIDKEY_NetworkAddress, grid.local_address) &&
           msgbuilder_add_str(b, GRIDKEY_NetworkEndpoint, grid.local_endpoint) &&
           msgbuilder_add_str(b, GRIDKEY_NetworkMode, gridnetworkmode_to_str(grid.options.network_mode));
}

// Stamps the type on the finished message, so the same begin and add steps serve requests and
// replies alike. The out pointer is written on success only, which is why callers start it at
// null.
bool grid_msg_end(grid_t&, msgbuilder_t& b, u32 type, msg_t** out) {
    msg_t* msg = nullptr;
    if (!msgbuilder_end(b, &msg) || !msg) return false;
    msg->msg_type = type;
    if (out) *out = msg;
    return true;
}

// Sends the reply it is given, with no fallback; a caller that gets false has to refuse the
// request itself, as the log transfer handler does.
bool grid_msg_ack(grid_t& grid, const msg_t* request, msg_t* reply) {
    return msgnode_send_ack(grid.node_grid, request, reply);
}

// With no reply given, it builds an empty one and takes the builder's lock for that, so callers
// release their own hold on the builder first.
bool grid_msg_nack(grid_t& grid, const msg_t* request, msg_t* reply) {
    if (reply) return msgnode_send_nack(grid.node_grid, request, reply);
    return send_empty_answer(grid, request, false);
}

// Tasks

void grid_task_complete(grid_t& grid, task_t<msg_t>* task) {
    // Answers from the copy of the request kept in the task, since the last share may come back
    // long after the original message was dispatched.
    if (!task) return;
    const msg_t* request = task_obj(task);
    // If the acknowledgement cannot be sent, control falls through to the refusal, so a success
    // that could not be reported ends as a refusal and not as silence.
    if (task_result(task) && send_empty_answer(grid, request, true)) return;
    send_empty_answer(grid, request, false);
}

void grid_task_release(grid_t& grid, task_t<msg_t>* task, bool ok) {
    // A task with no pending shares has been answered already; going on would count below zero or
    // answer twice.
    if (!task || task->num_pending == 0) return;
    // The flag is inverted because task_decr takes "failed". It returns true for the last share:
    // with three pending, two releases just count down and the third sends the answer.
    if (task_decr(task, !ok)) grid_task_complete(grid, task);
}

// Dispatch

namespace {

// The sending node is published in the grid while the handler runs and put back afterwards. False
// means that the id has no row or no event handler, as with PropertyUpdated.
bool dispatch_event(grid_t& grid, gridnode_t* node, msg_t* msg) {
    gridnode_t* saved = grid.handler_eventnode;
    // Events are not expected to nest: a handler must not cause another event to be dispatched
    // before it returns.
    zw_ASSERT(saved == nullptr);
    grid.handler_eventnode = node;
    const griddispatchrow_t* row = griddispatch_row(msg_id(msg));
    bool taken = row && row->on_event;
    if (taken) row->on_event(grid, node, msg);
    grid.handler_eventnode = saved;
    return taken;
}

// Runs the handler with a fresh task. The handler may finish the task at once or leave shares
// pending, which dispatch_reply then counts down as the answers arrive.
bool dispatch_request(grid_t& grid, gridnode_t* node, msg_t* msg) {
    task_t<msg_t>* task = tasktracker_create(grid.tasks);
    if (!task) return false;
    task_t<msg_t>* saved_task = grid.task;
    zw_ASSERT(saved_task == nullptr);
    // Marks the task as in use by this call, so that dispatch_reply does not discard it while the
    // handler may still touch it.
    grid.task = task;
    gridnode_t* saved_node = grid.handler_requestnode;
    zw_ASSERT(saved_node == nullptr);
    grid.handler_requestnode = node;
    // Must come before the handler and before the refusal below, because either can complete the
    // task, and completing it reads the request from here.
    task->obj = *msg;

    const griddispatchrow_t* row = griddispatch_row(msg_id(msg));
    bool handled = row && row->on_request;
    if (handled) {
        row->on_request(grid, node, msg, task);
    } else {
        // No handler took the request, so the share is given back as failed, and the refusal goes
        // out through grid_task_complete.
        grid_task_release(grid, task, false);
    }

    grid.handler_requestnode = saved_node;
    // This is the last use of the task here. One with shares still pending stays in the tracker,
    // where later replies find it by its mapping.
    if (task->num_pending == 0) tasktracker_discard(grid.tasks, task);
    grid.task = saved_task;
    return handled;
}

// Handles a reply in two independent steps: the handler for its id, if there is one, and then the
// count of the task it belongs to. Most requests have no reply handler and need only the second
// step.
bool dispatch_reply(grid_t& grid, gridnode_t* node, msg_t* msg) {
    gridnode_t* saved = grid.handler_replynode;
    zw_ASSERT(saved == nullptr);
    grid.handler_replynode = node;
    const griddispatchrow_t* row = griddispatch_row(msg_id(msg));
    // Runs before the share is counted, so what the reply brought has been processed by the time
    // the original requester is answered.
    if (row && row->on_reply) row->on_reply(grid, node, msg);
    u32 mapping = msg_user_id(msg);
    // A mapping of 0 means that the reply belongs to no task, so there is nothing to count.
    if (mapping != 0) {
        task_t<msg_t>* task = tasktracker_lookup(grid.tasks, mapping);
        if (!task) {
            log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "ignoring %s reply for a finished GRID task: %u",
                      string_cstr(gridmsg_to_str(msg_id(msg))), mapping);
        } else if (task->num_pending > 0) {
            // A refusal counts as a failed share. The reply that brings the count to zero also
            // triggers the answer to the original request.
            if (task_decr(task, msg_is_nack(msg))) grid_task_complete(grid, task);
            // The task of the request still being dispatched is left alone: dispatch_request looks
            // at its count after the handler returns and discards it there.
            if (task->num_pending == 0 && task != grid.task) tasktracker_discard(grid.tasks, task);
        }
    }
    grid.handler_replynode = saved;
    return true;
}

}  // namespace

// The result means different things by type: for an event or a request, whether a handler took it;
// for a reply, true even if it was ignored. A request that was refused therefore returns false
// although it has been answered.
bool grid_dispatch(grid_t& grid, gridnode_t* node, msg_t* msg) {
    if (!msg) return false;
    switch (msg_type(msg)) {
    case MSGTYPE_Event: return dispatch_event(grid, node, msg);
    case MSGTYPE_Request: return dispatch_request(grid, node, msg);
    case MSGTYPE_Reply: return dispatch_reply(grid, node, msg);
    default:
        zw_ASSERT(false);
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "ignoring GRID message %u of unknown type %u",
                  unsigned(msg_id(msg)), unsigned(msg_type(msg)));
        return false;
    }
}

}  // namespace zw

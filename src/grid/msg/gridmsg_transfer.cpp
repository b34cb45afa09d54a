// The photo transfer messages: TransferPhoto, the chunk exchange between a
// collecting node and the node holding the photo, and Transfer, which queues
// the selected photos for collection here.
#include <cstring>

#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/grid/gridmsg.h"

namespace zw {

namespace {

bool write_single(msgbuilder_t& b, gridphoto_t* photo) {
    return msgbuilder_add_str(b, CAMERAKEY_PhotoSelection, photoselection_to_str(PHOTOSELECTION_Single)) &&
           msgbuilder_add_str(b, CAMERAKEY_PhotoKey, photo->info.key);
}

// A Single photo selection read into the grid's working selection, creating nothing.
gridphoto_t* read_single(grid_t& grid, msg_t* msg) {
    const msgdata_t* data = msg_data(msg);
    if (!data || !photoselection_read_msg(grid, data, grid.photo_selection, false)) return nullptr;
    return grid.photo_selection.mode == PHOTOSELECTION_Single ? grid.photo_selection.photo : nullptr;
}

}  // namespace

bool gridmsg_transferphoto_write(grid_t& grid, msgbuilder_t& b, msg_t** out, gridphoto_t* photo, u32 offset, u32 size) {
    if (!photo) return false;
    const gridtransferstatus_t status = photo->transfer.status;
    zw_ASSERT(status == GRIDTRANSFERSTATUS_InProgress || status == GRIDTRANSFERSTATUS_Complete);
    if (status != GRIDTRANSFERSTATUS_InProgress && status != GRIDTRANSFERSTATUS_Complete) return false;
    return grid_msg_begin(grid, b, GRIDMSG_TransferPhoto) && write_single(b, photo) &&
           msgbuilder_add_u32(b, GRIDKEY_TransferOffset, offset) && msgbuilder_add_u32(b, GRIDKEY_TransferSize, size) &&
           grid_msg_end(grid, b, MSGTYPE_Request, out);
}

static bool copy_bytes(u8* out, u64 size, void* ctx) {
    if (size > 0) std::memcpy(out, ctx, size);
    return true;
}

bool gridmsg_transferphoto_write_reply(grid_t& grid, msgbuilder_t& b, msg_t** out, gridphoto_t* photo, u32 offset,
                                       const buffer_t& data) {
    return gridmsg_transferphoto_write_reply_fill(grid, b, out, photo, offset, buffer_num_bytes(data), copy_bytes,
                                                  buffer_ptr(data));
}

bool gridmsg_transferphoto_write_reply_fill(grid_t& grid, msgbuilder_t& b, msg_t** out, gridphoto_t* photo, u32 offset,
                                            u64 size, gridmsg_fill_fn fill, void* ctx) {
    if (!photo || !fill) return false;
    u8* bytes = nullptr;
    return grid_msg_begin(grid, b, GRIDMSG_TransferPhoto) && write_single(b, photo) &&
           msgbuilder_add_u32(b, GRIDKEY_TransferOffset, offset) &&
           msgbuilder_add_raw_space(b, GRIDKEY_TransferData, size, &bytes) && fill(bytes, size, ctx) &&
           grid_msg_end(grid, b, MSGTYPE_Reply, out);
}

namespace {

// A request for a photo this node does not know (it restarted without its
// records, or the photo was deleted here): the refusal names the photo, so
// the collector ends that transfer at once, where a refusal naming nothing
// (a node not Ready yet) is asked again.
void refuse_unknown(grid_t& grid, msg_t* msg, task_t<msg_t>* task) {
    const msgdata_t* data = msg_data(msg);
    string_scope_t key;
    if (!data || !msgdata_get_str(data, nullptr, CAMERAKEY_PhotoKey, key) || string_is_empty(key)) {
        grid_task_release(grid, task, false);
        return;
    }
    // The answer is sent here: the task's single share is taken without one.
    const bool last = task && task->num_pending > 0 && task_decr(task, false);
    zw_ASSERT(last);
    (void)last;
    log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "transfer request for photo that is not known here: %s",
              string_cstr(key));
    msgbuilder_t& b = grid.msgbuilder;
    msgbuilder_lock(b);
    msg_t* reply = nullptr;
    u8* bytes = nullptr;
    const bool built =
        grid_msg_begin(grid, b, GRIDMSG_TransferPhoto) &&
        msgbuilder_add_str(b, CAMERAKEY_PhotoSelection, photoselection_to_str(PHOTOSELECTION_Single)) &&
        msgbuilder_add_str(b, CAMERAKEY_PhotoKey, key) && msgbuilder_add_u32(b, GRIDKEY_TransferOffset, 0) &&
        msgbuilder_add_raw_space(b, GRIDKEY_TransferData, 0, &bytes) && grid_msg_end(grid, b, MSGTYPE_Reply, &reply);
    grid_msg_nack(grid, msg, built ? reply : nullptr);
    msgbuilder_unlock(b);
}

}  // namespace

void gridmsg_transferphoto_on_request(grid_t& grid, gridnode_t* node, msg_t* msg, task_t<msg_t>* task) {
    gridphoto_t* photo = read_single(grid, msg);
    if (!photo) {
        refuse_unknown(grid, msg, task);
        return;
    }
    grid_transfer_serve(grid, photo, node, msg, task);
}

void gridmsg_transferphoto_on_reply(grid_t& grid, gridnode_t* node, msg_t* msg) {
    if (gridphoto_t* photo = read_single(grid, msg))
        grid_transfer_receive(grid, photo, node, msg);
    else if (msg_is_nack(msg))
        grid_transfer_refused(grid, node, msg);
}

void gridmsg_transfer_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    const msgdata_t* data = msg_data(msg);
    const bool ok = data && photoselection_read_msg(grid, data, grid.photo_selection, false);
    if (ok) grid_task_transfer_photos(grid, grid.photo_selection);
    grid_task_release(grid, task, ok);
}

}  // namespace zw

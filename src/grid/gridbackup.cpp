// Photo backup: photos saved here wait in the backup queue and are handed to
// the backup node one at a time; photos held by other nodes are backed up by
// their node, which is asked with a Backup request. Backup replies set the
// outcome, and a cancel returns what still waits to None.
#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/grid/gridmsg.h"

namespace zw {

namespace {

// Builds the photo's Backup request on the locked builder and sends it to
// node; true when it was built (whether or not the send rules let it through).
bool send_backup(grid_t& grid, gridphoto_t* photo, gridnode_t* node, bool& sent) {
    sent = false;
    return gridmsg_build_and_send(
        grid, [&](msgbuilder_t& b, msg_t** msg) { return gridmsg_backup_write(grid, b, msg, photo); },
        [&](msg_t* msg) { sent = grid_send_request(grid, node, msg); });
}

bool is_finished(photobackupstatus_t status) {
    return status == PHOTOBACKUPSTATUS_Complete || status == PHOTOBACKUPSTATUS_Failed;
}

}  // namespace

void grid_backup_photo(grid_t& grid, gridphoto_t* photo) {
    if (!photo) return;
    photobackupstatus_t status = photo->info.backup_status;
    if (status == PHOTOBACKUPSTATUS_Pending || status == PHOTOBACKUPSTATUS_InProgress ||
        status == PHOTOBACKUPSTATUS_Complete || photo->info.location != PHOTOLOCATION_LocalDisk)
        return;
    photo->info.backup_status = PHOTOBACKUPSTATUS_Pending;
    if (photo->is_saved) {
        array_append(grid.backup_queue, photo);
        grid.backup_queue.is_sorted = false;
    } else {
        // Held by another node: that node backs it up.
        gridnode_t* node = photo->node;
        bool sent = false;
        if (!node || node->is_local || !send_backup(grid, photo, node, sent))
            photo->info.backup_status = PHOTOBACKUPSTATUS_Failed;
    }
    grid_photo_updated(grid, photo, true);
}

void grid_task_backup_photos(grid_t& grid, const gridphotoselection_t& s) {
    if (!photoselection_is_set(s)) return;
    array_t<gridphoto_t*> photos;
    array_init(photos);
    grid_photo_list(grid, s, photos);
    for (gridphoto_t* photo : photos) grid_backup_photo(grid, photo);
    array_term(photos);
}

void grid_backup_update(grid_t& grid) {
    array_t<gridphoto_t*>& queue = grid.backup_queue;
    u64 finished = 0;
    bool all_finished = true;
    for (u64 i = 0; i < array_size(queue); ++i) {
        gridphoto_t* photo = array_get(queue, i);
        photobackupstatus_t status = photo->info.backup_status;
        if (is_finished(status)) {
            finished += 1;
            continue;
        }
        if (status == PHOTOBACKUPSTATUS_InProgress) {
            all_finished = false;  // the backup service is busy
            break;
        }
        if (status != PHOTOBACKUPSTATUS_Pending) {
            zw_ASSERT_MSG(false, "a queued photo neither waiting, backing up nor done");
            finished += 1;
            continue;
        }
        all_finished = false;
        zw_ASSERT(photo->is_saved);
        // Without a backup node (or when the send fails) the photo waits at
        // the head; it is announced only when its status changes. A listener
        // told that it waits may attach the backup service at once.
        if (!grid.backup_node)
            for (u64 c = 0; c < array_size(grid.clients); ++c) {
                gridclient_t* client = array_get(grid.clients, c);
                if (client->backup_waiting) client->backup_waiting(client->userctx);
            }
        bool sent = false;
        if (grid.backup_node) send_backup(grid, photo, grid.backup_node, sent);
        if (sent) {
            photo->info.backup_status = PHOTOBACKUPSTATUS_InProgress;
            grid_photo_updated(grid, photo, true);
        }
        break;
    }
    if (all_finished) {
        array_clear(queue);
    } else if (finished > 50) {
        array_remove(queue, 0, finished);
    }
}

void grid_backup_step(grid_t& grid) { grid_backup_update(grid); }

void grid_backup_node_lost(grid_t& grid) {
    // The service that took the running backup is gone and will never answer
    // it: that photo fails (it can be backed up again), and the queue behind
    // it moves on once a backup node is back.
    for (gridphoto_t* photo : grid.backup_queue) {
        if (photo->info.backup_status != PHOTOBACKUPSTATUS_InProgress) continue;
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "photo backup lost with the backup node: %s",
                  string_cstr(photo->info.key));
        photo->info.backup_status = PHOTOBACKUPSTATUS_Failed;
        grid_photo_updated(grid, photo, true);
    }
}

void grid_backup_result(grid_t& grid, gridphoto_t* photo, gridnode_t* node, const msg_t* reply) {
    if (!photo || !reply) return;
    photo->info.backup_status = msg_is_nack(reply) ? PHOTOBACKUPSTATUS_Failed : PHOTOBACKUPSTATUS_Complete;
    // Another computer publishes its own photo update.
    grid_photo_updated(grid, photo, node && node->is_local);
}

void grid_backup_cancel_all(grid_t& grid) {
    gridmsg_build_and_send(
        grid, [&](msgbuilder_t& b, msg_t** msg) { return gridmsg_cancelbackup_write(grid, b, msg); },
        [&](msg_t* msg) {
            for (gridnode_t* node : grid.node_list)
                if (!node->is_local) grid_send_request(grid, node, msg);
        });

    array_t<gridphoto_t*>& queue = grid.backup_queue;
    if (array_is_empty(queue)) return;
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "cancelled %d pending photo backup", int(array_size(queue)));
    for (gridphoto_t* photo : queue) {
        if (photo->info.backup_status != PHOTOBACKUPSTATUS_Pending) continue;
        photo->info.backup_status = PHOTOBACKUPSTATUS_None;
        grid_photo_updated(grid, photo, true);
    }
    array_clear(queue);
}

void grid_task_cancel_backup(grid_t& grid) { grid_backup_cancel_all(grid); }

}  // namespace zw

// The grid tick: recounts after changes, warnings, the local node's figures,
// database saves, pings and per-node traffic rates.
#include "zw/core/appversion.h"
#include "zw/core/file.h"
#include "zw/core/filesys.h"
#include "zw/grid/grid.h"

namespace zw {

namespace {

// Busy and Error count as connected too; a Pending node does not and has its own counter in
// recount_nodes.
bool is_connected_status(u32 status) {
    return status == GRIDNODESTATUS_Ready || status == GRIDNODESTATUS_Busy || status == GRIDNODESTATUS_Error;
}

// Rebuilds the node counters from zero instead of adjusting them per event. The flag is cleared
// before the loop, so a change flagged while it runs is kept for the next tick.
void recount_nodes(grid_t& grid) {
    grid.nodes_changed = 0;
    grid.num_network_nodes = 0;
    grid.stats.nodes_connected = 0;
    grid.stats.nodes_pending = 0;
    grid.stats.nodes_reserved = 0;
    gridnetworkmode_t mode = grid.options.network_mode;
    for (u64 i = 0; i < array_size(grid.node_list); ++i) {
        gridnode_t* node = array_get(grid.node_list, i);
        if (node->internal) continue;
        if (node->is_network) grid.num_network_nodes += 1;
        if (is_connected_status(node->status)) grid.stats.nodes_connected += 1;
        if (node->status == GRIDNODESTATUS_Pending) grid.stats.nodes_pending += 1;
        u32 cameras = 0;
        // The cameras of a disconnected node count as zero, whatever status they still carry.
        if (node->status != GRIDNODESTATUS_Disconnected)
            for (gridcamera_t* camera : node->cameras)
                if (camera_is_connected(camera->camera)) cameras += 1;
        // Listeners are told only when the count moved, so an unchanged node costs no
        // notification.
        if (cameras != node->cameras_connected) {
            node->cameras_connected = cameras;
            grid_node_updated(grid, node, false);
        }
        if (node->is_network && node->status != GRIDNODESTATUS_Disconnected && node->status != GRIDNODESTATUS_Removed) {
            // A P2P node refuses Slave peers, and a Slave accepts only a Master: with Slave here
            // and P2P at the peer, the second test holds and the peer is detached. In Master mode
            // neither test can hold.
            bool refuse = (mode == GRIDNETWORKMODE_P2P && node->peer_network_mode == GRIDNETWORKMODE_Slave) ||
                          (mode == GRIDNETWORKMODE_Slave && node->peer_network_mode != GRIDNETWORKMODE_Master);
            if (refuse) gridnode_detach(*node);
        }
    }
}

void recount_cameras(grid_t& grid) {
    grid.cameras_changed = 0;
    grid.stats.cameras_connected = 0;
    grid.stats.cameras_present = 0;
    grid.stats.cameras_lost = 0;
    for (u64 i = 0; i < array_size(grid.camera_list); ++i) {
        gridcamera_t* camera = array_get(grid.camera_list, i);
        u32 status = camera->camera.status;
        // A remote camera cannot report its own loss once its node is disconnected, so its status
        // is derived from the node's. Absent cameras and those of the local node keep theirs.
        if (status != CAMERASTATUS_Absent && camera->node && !camera->node->is_local &&
            camera->node->status == GRIDNODESTATUS_Disconnected)
            status = CAMERASTATUS_Lost;
        // Stored before the counting below, since camera_is_connected looks at the camera itself
        // and not at this working status. Once stored, the next recount sees no difference and
        // sends no second update.
        if (status != camera->camera.status) {
            camera->camera.status = status;
            grid_camera_updated(grid, camera, CAMERAUPDATEFLAG_Status, 0, 0, false);
        }
        if (camera_is_connected(camera->camera)) {
            grid.stats.cameras_connected += 1;
            grid.stats.cameras_present += 1;
        } else if (status == CAMERASTATUS_Disconnected) {
            grid.stats.cameras_present += 1;
        } else if (status == CAMERASTATUS_Lost) {
            grid.stats.cameras_lost += 1;
        }
    }
}

// Works out all flags afresh on each tick, so a warning goes away by itself once its cause is
// gone.
void update_warnings(grid_t& grid) {
    gridwarnings_t w{};
    gridnode_t* local = grid.local_node;
    if (local && array_size(grid.node_list) >= 2) {
        appversion_t mine, theirs;
        appversion_init(mine);
        appversion_init(theirs);
        appversion_parse(mine, local->version);
        for (gridnode_t* node : grid.node_list) {
            if (node == local || node->internal || node->status != GRIDNODESTATUS_Ready) continue;
            // Equal strings need no parsing. Strings that differ may still parse to equal
            // versions, so only appversion_ne decides.
            if (string_eq(node->version, local->version)) continue;
            appversion_init(theirs);
            appversion_parse(theirs, node->version);
            if (appversion_ne(mine, theirs)) {
                w.flags[2] = 1;
                break;
            }
        }
        appversion_term(theirs);
        appversion_term(mine);
    }
    // Each connected camera is compared with the connected one before it, not with all others:
    // batch numbers 1, 1, 2 raise the flag at the third camera.
    const camera_t* prev = nullptr;
    for (gridcamera_t* gc : grid.camera_list) {
        const camera_t& c = gc->camera;
        if (c.status == CAMERASTATUS_Lost) w.flags[1] = 1;
        if (!camera_is_connected(c)) continue;
        // A level of 9 warns, 10 does not, and a camera on another power source is left out.
        if (c.power.source == CAMERAPOWERSOURCE_Battery && c.power.battery_level < 10) w.flags[0] = 1;
        if (prev) {
            if (c.liveview.is_enabled != prev->liveview.is_enabled) w.flags[3] = 1;
            if (c.batch_num != prev->batch_num) w.flags[4] = 1;
            for (u32 i = 0; i < CAMERA_NUM_PROPERTIES; ++i) {
                const string_t& v = c.properties[i].value;
                // Property i owns flag 5 + i, after the five fixed flags, so the flags array must
                // hold at least 5 + CAMERA_NUM_PROPERTIES entries. An empty or "unknown" value on
                // this camera is not compared.
                if (string_not_empty(v) && !string_eq_cstr(v, "unknown") && !string_eq(v, prev->properties[i].value))
                    w.flags[5 + i] = 1;
            }
        }
        prev = &c;
    }
    bool differs = false;
    for (u32 i = 0; i < GRID_NUM_WARNINGS; ++i) differs |= w.flags[i] != grid.warnings.flags[i];
    // The stored copy is replaced before listeners are called, as they are handed a pointer to it.
    if (differs) {
        grid.warnings = w;
        grid_notify_warnings(grid, &grid.warnings);
    }
}

void update_local_figures(grid_t& grid) {
    gridnode_t* local = grid.local_node;
    if (!local) return;
    bool changed = false;
    corestats_update(grid.corestats);
    if (grid.disk_space_changed) {
        grid.disk_space_changed = 0;
        const string_t& path = grid.options.camera.download_path;
        u64 space = 0;
        if (string_not_empty(path)) {
            // The folder is created first so that there is a path to ask the free space of; with
            // no path set, the figure is 0.
            if (!filesys_exists_path(path)) filesys_mkdir(path);
            space = filesys_free_space(path);
        }
        if (space != local->disk_space) {
            local->disk_space = space;
            changed = true;
        }
    }
    if (!stopwatch_is_running(grid.statistics_timer)) {
        stopwatch_start(grid.statistics_timer, 1, TIMEUNIT_Seconds);
        u64 used = grid.corestats.num_bytes;
        // The values are unsigned, so the smaller is taken from the larger to avoid wrapping.
        u64 diff = used > local->memory_usage ? used - local->memory_usage : local->memory_usage - used;
        // Measured against the last published figure, so slow growth still adds up: 40000 bytes
        // more publishes nothing, another 40000 makes 80000 and does.
        if (diff > 65536) {
            local->memory_usage = used;
            changed = true;
        }
    }
    if (changed) grid_node_updated(grid, local, true);
}

// Rates are bytes per microsecond, which equals millions of bytes per second: 2000000 bytes over
// 1000000 microseconds give 2.0.
void update_rates(grid_t& grid) {
    grid.stats.receive_rate = 0;
    grid.stats.send_rate = 0;
    if (array_not_empty(grid.node_list)) {
        i64 elapsed = stopwatch_elapsed(grid.rate_timer, TIMEUNIT_Microseconds);
        u64 total_received = 0;
        u64 total_sent = 0;
        for (gridnode_t* node : grid.node_list) {
            f32 receive = elapsed > 0 ? f32(node->bytes_received) / f32(elapsed) : 0.0f;
            f32 send = elapsed > 0 ? f32(node->bytes_sent) / f32(elapsed) : 0.0f;
            total_received += node->bytes_received;
            total_sent += node->bytes_sent;
            // The counters restart together with rate_timer below, so bytes and elapsed time cover
            // the same span.
            node->bytes_received = 0;
            node->bytes_sent = 0;
            // A node that stays idle goes from 0 to 0 and triggers no callback.
            if (receive != node->receive_rate || send != node->send_rate) {
                node->receive_rate = receive;
                node->send_rate = send;
                for (gridclient_t* client : grid.clients)
                    if (client->node_stats_updated) client->node_stats_updated(client->userctx, node);
            }
        }
        if (elapsed > 0) {
            grid.stats.receive_rate = f32(total_received) / f32(elapsed);
            grid.stats.send_rate = f32(total_sent) / f32(elapsed);
        }
    }
    stopwatch_start(grid.rate_timer, 1, TIMEUNIT_Seconds);
}

}  // namespace

void grid_tick(grid_t& grid) {
    version_increment(grid.version);
    // Nodes come before cameras because recount_cameras reads node status, and update_warnings
    // further down reads the Lost status that recount_cameras sets.
    if (grid.nodes_changed) recount_nodes(grid);
    if (grid.cameras_changed) recount_cameras(grid);
    for (u64 i = 0; i < array_size(grid.node_list); ++i) gridnode_expire_requests(*array_get(grid.node_list, i));
    grid_transfer_step(grid);
    grid_backup_step(grid);
    grid_restore_photos_step(grid);
    update_warnings(grid);
    update_local_figures(grid);
    // Saves are at least two seconds apart. A change made while the timer runs leaves the flag set
    // and is saved once it expires; clearing the flag before notifying keeps a change made during
    // the save for the next one.
    if (grid.database_dirty && !stopwatch_is_running(grid.database_timer)) {
        grid.database_dirty = 0;
        grid_notify_save_database(grid);
        stopwatch_start(grid.database_timer, 2, TIMEUNIT_Seconds);
    }
    if (!stopwatch_is_running(grid.ping_timer)) {
        grid_task_ping_nodes(grid);
        stopwatch_start(grid.ping_timer, 2, TIMEUNIT_Seconds);
    }
    // update_rates restarts this timer itself, even when the node list is empty.
    if (!stopwatch_is_running(grid.rate_timer)) update_rates(grid);
}

}  // namespace zw

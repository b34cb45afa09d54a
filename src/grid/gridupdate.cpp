// Change notification: update counters, change flags and the listeners.
// Publishing the matching events to other nodes is added with the event code.
#include "zw/grid/grid.h"

namespace zw {

void grid_camera_updated(grid_t& grid, gridcamera_t* camera, u32 flags, u32, u32, bool) {
    if (!camera) return;
    camera->update_count += 1;
    grid.cameras_changed = 1;
    grid.nodes_changed = 1;
    if (flags & CAMERAUPDATEFLAG_Metadata) grid.database_dirty = 1;
    for (gridclient_t* client : grid.clients)
        if (client->camera_updated) client->camera_updated(client->userctx, camera, flags);
}

void grid_node_updated(grid_t& grid, gridnode_t* node, bool) {
    if (!node) return;
    node->update_count += 1;
    grid.cameras_changed = 1;
    grid.nodes_changed = 1;
    for (gridclient_t* client : grid.clients)
        if (client->node_updated) client->node_updated(client->userctx, node);
}

void grid_notify_save_database(grid_t& grid) {
    for (gridclient_t* client : grid.clients)
        if (client->save_database) client->save_database(client->userctx);
}

void grid_notify_warnings(grid_t& grid, gridwarnings_t* warnings) {
    for (gridclient_t* client : grid.clients)
        if (client->warnings_updated) client->warnings_updated(client->userctx, warnings);
}

void grid_notify_camera_groups(grid_t& grid) {
    for (gridclient_t* client : grid.clients)
        if (client->camera_groups_updated) client->camera_groups_updated(client->userctx);
}

void grid_publish_options(grid_t& grid, bool notify_clients) {
    if (notify_clients)
        for (gridclient_t* client : grid.clients)
            if (client->options_updated) client->options_updated(client->userctx, &grid.options);
}

}  // namespace zw

// The backup link.
#include "zw/app/appbackup.h"

#include "zw/app/appcontext.h"

namespace zw {

namespace {

// The grid has a backup waiting and no backup node: whatever queued it (the
// API, a backup request from another computer), the link opens now.
void on_backup_waiting(void* userctx) { appbackup_open(*static_cast<appbackup_t*>(userctx)); }

void stop_listening(appbackup_t& link, grid_t& grid) {
    if (!link.listening) return;
    grid_remove_client(grid, &link.client);
    link.listening = false;
}

}  // namespace

void appbackup_init(appbackup_t& link) {
    link.is_open = false;
    link.node = nullptr;
    gridclient_init(link.client);
    link.client.userctx = &link;
    link.client.backup_waiting = on_backup_waiting;
    link.listening = false;
}

void appbackup_term(appbackup_t& link) { gridclient_term(link.client); }

void appbackup_open(appbackup_t& link) {
    if (link.is_open) return;
    appcontexthandle_t handle;
    appcontext_acquire(handle);
    grid_t& grid = *appcontext_grid(handle);
    msgnode_t& thread_node = applogic_start_backup_thread(*appcontext_logic(handle));
    if (!link.node) link.node = grid_find_node(grid, zw_STR("backup"), true);
    if (link.node) {
        grid_mark_internal_node(grid, link.node);
        grid_set_backup_node(grid, link.node);
        grid_attach_node(grid, link.node, zw_STR("backup"), msgnode_id(thread_node), nullptr, nullptr, nullptr);
        grid_rename_node(grid, link.node, zw_STR("BACKUP"));
        link.is_open = true;
    }
}

void appbackup_close(appbackup_t& link) {
    appcontexthandle_t handle;
    appcontext_acquire(handle);
    // Closed at shutdown: a backup still waiting must not open it again.
    stop_listening(link, *appcontext_grid(handle));
    if (!link.is_open) return;
    grid_detach_node(*appcontext_grid(handle), link.node);
    link.node = nullptr;
    link.is_open = false;
}

void appbackup_update(appbackup_t& link) {
    appcontexthandle_t handle;
    appcontext_acquire(handle);
    if (!link.listening) link.listening = grid_add_client(*appcontext_grid(handle), &link.client);
    const bool wanted = appcontext_options(handle)->autoBackup;
    if (wanted) appbackup_open(link);
}

}  // namespace zw

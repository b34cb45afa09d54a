// The backup link.
#include "zw/app/appbackup.h"

#include "zw/app/appcontext.h"

namespace zw {

void appbackup_init(appbackup_t& link) {
    link.is_open = false;
    link.node = nullptr;
}

void appbackup_term(appbackup_t&) {}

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
    if (!link.is_open) return;
    appcontexthandle_t handle;
    appcontext_acquire(handle);
    grid_detach_node(*appcontext_grid(handle), link.node);
    link.node = nullptr;
    link.is_open = false;
}

void appbackup_update(appbackup_t& link) {
    appcontexthandle_t handle;
    appcontext_acquire(handle);
    const bool wanted = appcontext_options(handle)->autoBackup;
    if (wanted) appbackup_open(link);
}

}  // namespace zw

// The backup link: makes the backup thread a node of the grid ("backup",
// shown as "BACKUP"), so that the grid hands its photo backups to it. Opened
// on an options change with autoBackup set, by the backup commands, or when
// the grid has a backup waiting, whatever queued it (an API request, another
// computer); open until shutdown. Main thread only.
#pragma once

#include "zw/grid/grid.h"

namespace zw {

struct appbackup_t {
    bool is_open;
    gridnode_t* node;  // the grid node of the backup service, null until first opened
    // Hears from the grid of backups waiting while the link is closed;
    // registered by the first update, removed by the close.
    gridclient_t client;
    bool listening;
};

void appbackup_init(appbackup_t& link);
void appbackup_term(appbackup_t& link);
// Starts the backup thread and attaches the grid's backup node to it; does
// nothing when open.
void appbackup_open(appbackup_t& link);
void appbackup_close(appbackup_t& link);
// On every options change: opens the link when autoBackup is set, and from
// the first on, opens it too when the grid has a backup waiting. Turning
// autoBackup off leaves the link open.
void appbackup_update(appbackup_t& link);

}  // namespace zw

// The backup link: makes the backup thread a node of the grid ("backup",
// shown as "BACKUP"), so that the grid hands its photo backups to it. Opened
// on an options change with autoBackup set or by the backup commands; open
// until shutdown. Main thread only.
#pragma once

#include "zw/grid/grid.h"

namespace zw {

struct appbackup_t {
    bool is_open;
    gridnode_t* node;  // the grid node of the backup service, null until first opened
};

void appbackup_init(appbackup_t& link);
void appbackup_term(appbackup_t& link);
// Starts the backup thread and attaches the grid's backup node to it; does
// nothing when open.
void appbackup_open(appbackup_t& link);
void appbackup_close(appbackup_t& link);
// On every options change: opens the link when autoBackup is set. Turning it
// off leaves the link open.
void appbackup_update(appbackup_t& link);

}  // namespace zw

// The grid's message dispatcher and task completion. Filled in with the
// message handlers.
#include "zw/grid/grid.h"

namespace zw {

void grid_dispatch(grid_t&, gridnode_t*, msg_t*) {}
void grid_task_complete(grid_t&, task_t<msg_t>*) {}

}  // namespace zw

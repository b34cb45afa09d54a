// Grid tasks fanned out to nodes: the ping of the nodes and the
// synchronisation of one node. Filled in with the task code.
#include "zw/grid/grid.h"

namespace zw {

void grid_task_ping_nodes(grid_t&) {}
void grid_task_synchronise_node(grid_t&, gridnode_t*) {}

}  // namespace zw

// Photo transfers between nodes: the tick's step, the reset of a node's
// transfers and cancelling them all. Filled in with the transfer code.
#include "zw/grid/grid.h"

namespace zw {

void grid_transfer_step(grid_t&) {}
void grid_transfer_reset_node(grid_t&, gridnode_t*) {}
void grid_transfer_cancel_all(grid_t&) {}

}  // namespace zw

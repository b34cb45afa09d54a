// The photo store: the tick's restore step. Filled in with the photo store.
#include "zw/grid/grid.h"

namespace zw {

void grid_restore_photos_step(grid_t&) {}
void gridphoto_persist(grid_t&, gridphoto_t*) {}

}  // namespace zw

// The grid: the one shared model of nodes (program instances), cameras,
// photos and barcodes. Its message vocabulary comes first.
#pragma once

#include "zw/core/string.h"
#include "zw/grid/grid_ag.h"

namespace zw {

// Vocabulary registrars: every named message id and grid key.
void gridmsg_register();
void gridkey_register();

}  // namespace zw

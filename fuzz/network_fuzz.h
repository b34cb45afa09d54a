// The set-up the network service's fuzz targets share: logging off, the
// grid's vocabulary registered, a started grid and the service bound with
// network_bind on 127.0.0.2 (a free port). Runs after context_init.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "zw/app/network.h"
#include "zw/core/log.h"
#include "zw/grid/gridmsg.h"

inline void network_fuzz_bind(zw::grid_t& grid, zw::network_t& network, const char* target) {
    for (zw::u32 c = 0; c < zw::LOGCATEGORY_Unknown; ++c) zw::log_set_levels(0xFFFFFFFFu, c, false);
    zw::gridmsg_register();
    zw::gridkey_register();
    zw::grid_init(grid);
    zw::grid_start(grid);
    zw::network_init(network, &grid, nullptr);
    if (!zw::network_bind(network, zw_STR("127.0.0.2"), 0)) {
        std::fprintf(stderr, "%s: cannot bind 127.0.0.2\n", target);
        std::abort();
    }
}

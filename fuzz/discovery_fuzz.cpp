// Fuzzes the discovery datagrams a node receives from its link. Each input is
// the payload of one datagram from 127.0.0.3, handed to the network service's
// handling of discovery datagrams (what the discovery socket's slot calls):
// the framing of the first message, the sender check, the version and mode
// checks, the node lookup and the connection. The service is bound with
// network_bind on 127.0.0.2, with no discovery socket; any connection it
// makes goes to 127.0.0.3, where nothing listens. After each input the
// peer's node is detached again.
#include <cstdint>

#include "network_fuzz.h"
#include "zw/app/network.h"
#include "zw/core/context.h"
#include "zw/core/msgnode.h"

using namespace zw;

namespace {

grid_t g_grid;
network_t g_network;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    context_init();
    // The version a datagram is compared with.
    context_setup(zw_STR("Pelloro 5"), zw_STR("v5.1"), 0);
    network_fuzz_bind(g_grid, g_network, "discovery_fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    network_handle_discovery_message(g_network, data, size, zw_STR("127.0.0.3"));
    msgchannel_dispatch(0, TIMEUNIT_Zero);
    for (gridnode_t* node : grid_nodes(g_grid))
        if (node->is_network && node->socket_userdata) grid_detach_node(g_grid, node);
    return 0;
}

// Fuzzes what the network service receives from other computers. Each input
// is one ZeroMQ message from the peer 127.0.0.3, sent over loopback to the
// listener the service bound with network_bind on 127.0.0.2, and taken
// through every step from the bytes to the delivery at the grid: the sender
// check, node lookup and connection, validation, the rogue check and the
// node sessions. Any connection the service makes goes to 127.0.0.3, where
// nothing listens. After each input the peer's node is detached again.
#include <zmq.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "network_fuzz.h"
#include "zw/app/network.h"
#include "zw/core/context.h"
#include "zw/core/msgnode.h"

using namespace zw;

namespace {

grid_t g_grid;
network_t g_network;
void* g_zmq = nullptr;
void* g_push = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    context_init();
    network_fuzz_bind(g_grid, g_network, "network_receive_fuzz");
    g_zmq = zmq_ctx_new();
    g_push = zmq_socket(g_zmq, ZMQ_PUSH);
    int linger = 0;
    zmq_setsockopt(g_push, ZMQ_LINGER, &linger, sizeof linger);
    const std::string target = "tcp://127.0.0.3:0;127.0.0.2:" + std::to_string(network_port(g_network));
    if (zmq_connect(g_push, target.c_str()) != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A message of no bytes is no message: the service reads nothing.
    if (size == 0) return 0;
    if (zmq_send(g_push, data, size, 0) != int(size)) std::abort();
    const u64 before = g_network.num_received;
    for (int i = 0; i < 10000 && g_network.num_received == before; ++i)
        network_receive(g_network, 10, TIMEUNIT_Milliseconds);
    if (g_network.num_received == before) std::abort();  // the message never came through
    msgchannel_dispatch(0, TIMEUNIT_Zero);
    for (gridnode_t* node : grid_nodes(g_grid))
        if (node->is_network && node->socket_userdata) grid_detach_node(g_grid, node);
    return 0;
}

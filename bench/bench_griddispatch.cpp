// The grid's dispatch and publishing, each beside the core doing the bare
// messaging on the same threads and subscribers:
// - a SetOptions from the API's relay endpoint (its own thread), forwarded by
//   the grid to the local camera server's stand-in (a third thread) and
//   answered when that has replied, beside one plain request/reply round
//   trip between two threads;
// - a camera update published to four other computers and the relay, beside
//   sending the same event bytes on "networkevent" and "relayevent".
// Log output is silenced the way bench_log does it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "zw/core/context.h"
#include "zw/core/log.h"
#include "zw/core/msgnode.h"
#include "zw/grid/gridmsg.h"

using namespace zw;

namespace {

// An endpoint on a thread of its own that acknowledges every request.
struct acker_t {
    msgnode_t node;
    std::thread thread;
};

void acker_start(acker_t& a) {
    msgnode_init(a.node);
    a.thread = std::thread([&a] {
        context_init();
        msgnode_attach(
            a.node,
            [](msgnode_t& node, msg_t* msg, void*) {
                if (msg_type(msg) == MSGTYPE_Request) msgnode_send_ack(node, msg, nullptr);
            },
            nullptr);
        while (!msgchannel_is_eom()) msgchannel_dispatch(0, TIMEUNIT_Infinite);
        msgnode_detach(a.node);
        context_term();
    });
    msgnode_wait_attached(a.node, 10, TIMEUNIT_Seconds);
}

void acker_stop(acker_t& a) {
    msgchannel_send_eom(msgnode_id(a.node));
    a.thread.join();
    msgnode_term(a.node);
}

// A requester on a thread of its own: sends a request built by make, waits
// for its reply, and goes on until stopped. Replies are counted.
struct requester_t {
    msgnode_t node;
    std::thread thread;
    std::atomic<u64> replies{0};
    std::atomic<bool> stop{false};
    std::atomic<u32> dst{0};
};

void requester_start(requester_t& r, u32 subscribe_to, msg_t* (*make)(msgbuilder_t&, u64)) {
    msgnode_init(r.node);
    r.thread = std::thread([&r, subscribe_to, make] {
        context_init();
        msgnode_attach(
            r.node,
            [](msgnode_t&, msg_t* msg, void* userctx) {
                if (msg_type(msg) == MSGTYPE_Reply) static_cast<requester_t*>(userctx)->replies.fetch_add(1);
            },
            &r);
        if (subscribe_to) msgnode_subscribe(r.node, subscribe_to);
        while (r.dst == 0 && !msgchannel_is_eom()) msgchannel_dispatch(1, TIMEUNIT_Milliseconds);
        msgbuilder_t b;
        msgbuilder_init(b);
        u64 sent = 0;
        while (!msgchannel_is_eom()) {
            msgbuilder_lock(b);
            msg_t* msg = make(b, sent);
            bool ok = msg && msgnode_send_request(r.node, r.dst.load(), 0, msg);
            msgbuilder_unlock(b);
            if (!ok) break;
            sent += 1;
            while (r.replies.load() < sent && !msgchannel_is_eom()) msgchannel_dispatch(0, TIMEUNIT_Infinite);
        }
        msgbuilder_term(b);
        if (subscribe_to) msgnode_unsubscribe(r.node, subscribe_to);
        msgnode_detach(r.node);
        context_term();
    });
    msgnode_wait_attached(r.node, 10, TIMEUNIT_Seconds);
}

msg_t* make_options(msgbuilder_t& b, u64 n) {
    msgbuilder_begin(b, GRIDMSG_SetOptions, MSGDATATYPE_Object);
    msgbuilder_add_bool(b, CAMERAKEY_AutoConnect, (n & 1) != 0);
    msg_t* msg = nullptr;
    msgbuilder_end(b, &msg);
    return msg;
}

msg_t* make_plain(msgbuilder_t& b, u64) {
    msgbuilder_begin(b, GRIDMSG_SetOptions, MSGDATATYPE_Object);
    msgbuilder_add_u32(b, 1, 7);
    msg_t* msg = nullptr;
    msgbuilder_end(b, &msg);
    return msg;
}

// The reference, as the core's own round trip measures it: a node of this
// thread asks the acknowledging thread and waits for the answer. One item is
// one request answered.
void BM_PlainRoundTrip(benchmark::State& state) {
    quiet_stdout_t quiet;
    context_scope_t core;
    acker_t server;
    acker_start(server);
    msgnode_t node;
    msgnode_init(node);
    u64 replies = 0;
    msgnode_attach(
        node, [](msgnode_t&, msg_t*, void* userctx) { *static_cast<u64*>(userctx) += 1; }, &replies);
    msgbuilder_t b;
    msgbuilder_init(b);
    msgbuilder_lock(b);
    msg_t* msg = make_plain(b, 0);
    const u32 dst = msgnode_id(server.node);
    u64 n = 0;
    for (auto _ : state) {
        if (!msgnode_send_request(node, dst, 1, msg)) {
            state.SkipWithError("request failed");
            break;
        }
        n += 1;
        while (replies < n) msgchannel_dispatch(0, TIMEUNIT_Infinite);
    }
    state.SetItemsProcessed(i64(n));
    msgbuilder_unlock(b);
    msgbuilder_term(b);
    msgnode_detach(node);
    msgnode_term(node);
    acker_stop(server);
}
BENCHMARK(BM_PlainRoundTrip)->UseRealTime();

// Requests answered through the grid on this thread: the relay's SetOptions
// is forwarded to the server, the options are published, and the relay
// answered when the server has replied.
void BM_GridForwardedRequest(benchmark::State& state) {
    quiet_stdout_t quiet;
    context_scope_t core;
    grid_t grid;
    grid_init(grid);
    grid_start(grid);
    acker_t server;
    acker_start(server);
    grid_attach_node(grid, grid_local_node(grid), zw_STR(""), msgnode_id(server.node), nullptr, nullptr, nullptr);
    requester_t relay;
    requester_start(relay, msgnode_id(grid.node_relayevent), make_options);
    gridnode_t* relay_node = grid_find_node(grid, zw_STR("relay"), true);
    grid_mark_internal_node(grid, relay_node);
    grid_set_relay_node(grid, relay_node);
    grid_attach_node(grid, relay_node, zw_STR(""), msgnode_id(relay.node), nullptr, nullptr, nullptr);
    relay.dst = msgnode_id(grid.node_grid);
    u64 seen = relay.replies.load();
    for (auto _ : state) {
        while (relay.replies.load() == seen) msgchannel_dispatch(0, TIMEUNIT_Infinite);
        seen = relay.replies.load();
    }
    state.SetItemsProcessed(i64(state.iterations()));
    relay.stop = true;
    msgchannel_send_eom(msgnode_id(relay.node));
    for (int i = 0; i < 50; ++i) msgchannel_dispatch(1, TIMEUNIT_Milliseconds);
    relay.thread.join();
    msgnode_term(relay.node);
    grid_detach_node(grid, relay_node);
    for (int i = 0; i < 20; ++i) msgchannel_dispatch(1, TIMEUNIT_Milliseconds);
    grid_detach_node(grid, grid_local_node(grid));
    acker_stop(server);
    grid_stop(grid);
    grid_term(grid);
}
BENCHMARK(BM_GridForwardedRequest)->UseRealTime();

// Publishing: four other computers on counting sockets and the relay's socket.
std::atomic<u64> g_delivered{0};
bool count_sent(msgsocket_t&, const msg_t*, void*) {
    g_delivered.fetch_add(1, std::memory_order_relaxed);
    return true;
}

struct publishing_t {
    grid_t grid;
    msgsocket_t relay_socket;
    gridcamera_t* camera = nullptr;
};

void publishing_init(publishing_t& p) {
    grid_init(p.grid);
    grid_start(p.grid);
    for (int i = 0; i < 4; ++i) {
        string_scope_t address, endpoint;
        string_format(address, "10.8.0.%d", i + 2);
        string_format(endpoint, "tcp://10.8.0.%d:5555", i + 2);
        gridnode_t* node = grid_find_node(p.grid, address, true);
        grid_attach_node(p.grid, node, endpoint, 0, count_sent, nullptr, &p);
    }
    p.grid.num_network_nodes = 4;
    msgsocket_init(p.relay_socket);
    msgsocket_attach(p.relay_socket, count_sent, nullptr);
    msgsocket_subscribe(p.relay_socket, msgnode_id(p.grid.node_relayevent));
    p.camera = grid_find_camera(p.grid, zw_STR("Canon|EOS R5|012345678901"), true);
    p.camera->camera.status = CAMERASTATUS_Ready;
    p.camera->camera.power.source = CAMERAPOWERSOURCE_Battery;
    p.camera->camera.power.battery_level = 80;
}

void publishing_term(publishing_t& p) {
    msgsocket_unsubscribe(p.relay_socket, msgnode_id(p.grid.node_relayevent));
    msgsocket_detach(p.relay_socket);
    msgsocket_term(p.relay_socket);
    for (gridnode_t* node : p.grid.node_list)
        if (node->is_network && node->dst_id) grid_detach_node(p.grid, node);
    grid_stop(p.grid);
    grid_term(p.grid);
}

// The argument is the update flags: a battery change, and a status change
// (which brings the camera's identity and metadata along).

void BM_GridPublishCamera(benchmark::State& state) {
    quiet_stdout_t quiet;
    context_scope_t core;
    publishing_t p;
    publishing_init(p);
    const u32 flags = u32(state.range(0));
    g_delivered = 0;
    for (auto _ : state) grid_camera_updated(p.grid, p.camera, flags, 0, 0, true);
    state.SetItemsProcessed(i64(state.iterations()));
    state.counters["deliveries"] = double(g_delivered.load()) / double(state.iterations());
    publishing_term(p);
}
BENCHMARK(BM_GridPublishCamera)->Arg(CAMERAUPDATEFLAG_Power)->Arg(CAMERAUPDATEFLAG_Status | CAMERAUPDATEFLAG_Power);

void BM_SendEventBytes(benchmark::State& state) {
    quiet_stdout_t quiet;
    context_scope_t core;
    publishing_t p;
    publishing_init(p);
    msgbuilder_t& b = p.grid.msgbuilder;
    msgbuilder_lock(b);
    msg_t* built = nullptr;
    gridmsg_cameraupdated_write(p.grid, b, &built, p.camera, u32(state.range(0)), 0, 0);
    std::vector<u8> bytes(reinterpret_cast<u8*>(built), reinterpret_cast<u8*>(built) + msg_num_bytes(built));
    msgbuilder_unlock(b);
    msg_t* event = reinterpret_cast<msg_t*>(bytes.data());
    g_delivered = 0;
    for (auto _ : state) {
        msgnode_send_event(p.grid.node_networkevent, event);
        msgnode_send_event(p.grid.node_relayevent, event);
    }
    state.SetItemsProcessed(i64(state.iterations()));
    state.counters["deliveries"] = double(g_delivered.load()) / double(state.iterations());
    publishing_term(p);
}
BENCHMARK(BM_SendEventBytes)->Arg(CAMERAUPDATEFLAG_Power)->Arg(CAMERAUPDATEFLAG_Status | CAMERAUPDATEFLAG_Power);

}  // namespace

BENCHMARK_MAIN();

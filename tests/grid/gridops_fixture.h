// Helpers of the dispatch, task and notification tests: the local camera
// server played by an endpoint on a thread of its own that answers every
// request, a relay endpoint on the test thread, and network peers on
// recording sockets of their own that answer when the test says so.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "grid_fixture.h"
#include "zw/core/context.h"
#include "zw/grid/gridmsg.h"

namespace gridtest {

inline Msg copy_msg(const zw::msg_t* msg) {
    Msg m;
    m.bytes.assign(reinterpret_cast<const zw::u8*>(msg), reinterpret_cast<const zw::u8*>(msg) + zw::msg_num_bytes(msg));
    return m;
}

// The camera server's stand-in: answers each request at once (a refusal
// while refuse is set), keeping a copy of it.
struct Server {
    zw::msgnode_t node;
    std::thread thread;
    std::mutex mutex;
    std::vector<Msg> requests;
    std::atomic<bool> refuse{false};

    static void handle(zw::msgnode_t& node, zw::msg_t* msg, void* userctx) {
        auto* self = static_cast<Server*>(userctx);
        if (zw::msg_type(msg) != zw::MSGTYPE_Request) return;
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->requests.push_back(copy_msg(msg));
        }
        if (self->refuse)
            zw::msgnode_send_nack(node, msg, nullptr);
        else
            zw::msgnode_send_ack(node, msg, nullptr);
    }
    void start() {
        zw::msgnode_init(node);
        thread = std::thread([this] {
            zw::context_init();
            zw::msgnode_attach(node, handle, this);
            while (!zw::msgchannel_is_eom()) zw::msgchannel_dispatch(10, zw::TIMEUNIT_Milliseconds);
            zw::msgnode_detach(node);
            zw::context_term();
        });
        zw::msgnode_wait_attached(node, 10, zw::TIMEUNIT_Seconds);
    }
    void stop() {
        if (!thread.joinable()) return;
        zw::msgchannel_send_eom(zw::msgnode_id(node));
        thread.join();
        zw::msgnode_term(node);
    }
    std::vector<zw::u16> ids() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<zw::u16> out;
        for (auto& m : requests) out.push_back(zw::msg_id(m.msg()));
        return out;
    }
    size_t count(zw::u16 id) {
        size_t n = 0;
        for (zw::u16 x : ids()) n += x == id;
        return n;
    }
};

// A network peer: its socket records what the grid sends it.
struct Peer {
    zw::gridnode_t* node = nullptr;
    std::vector<Msg> sent;
    std::string address;
    std::vector<zw::u16> ids() const {
        std::vector<zw::u16> out;
        for (auto m : sent) out.push_back(zw::msg_id(m.msg()));
        return out;
    }
    size_t count(zw::u16 id) const {
        size_t n = 0;
        for (zw::u16 x : ids()) n += x == id;
        return n;
    }
    // The last request of that id the grid sent.
    Msg last(zw::u16 id) const {
        for (size_t i = sent.size(); i-- > 0;)
            if (zw::msg_id(const_cast<Msg&>(sent[i]).msg()) == id) return sent[i];
        return Msg{};
    }
};

// Fills the sender fields of a peer's messages (address and mode).
inline std::function<void(zw::msgbuilder_t&)> sender(const std::string& address, const char* mode = "P2P",
                                                     const std::function<void(zw::msgbuilder_t&)>& more = nullptr) {
    return [address, mode, more](zw::msgbuilder_t& b) {
        zw::string_scope_t a(address.c_str());
        zw::string_scope_t e(("tcp://" + address + ":5555").c_str());
        zw::string_scope_t m(mode);
        zw::msgbuilder_add_str(b, zw::GRIDKEY_NetworkAddress, a);
        zw::msgbuilder_add_str(b, zw::GRIDKEY_NetworkEndpoint, e);
        if (*mode) zw::msgbuilder_add_str(b, zw::GRIDKEY_NetworkMode, m);
        if (more) more(b);
    };
}

// The answer a peer gives to a request it was sent.
inline Msg answer(Msg request, bool ack, const std::string& address, const char* mode = "P2P",
                  const std::function<void(zw::msgbuilder_t&)>& more = nullptr) {
    Msg m = build(zw::msg_id(request.msg()), zw::MSGTYPE_Reply, sender(address, mode, more), request.msg()->seq_num);
    m.msg()->user_id = request.msg()->user_id;
    m.msg()->flags = ack ? 0 : zw::MSGFLAG_Nack;
    return m;
}

class OpsTest : public GridTest {
protected:
    void SetUp() override {
        GridTest::SetUp();
        zw::msgnode_init(relay_endpoint);
        zw::msgnode_attach(relay_endpoint, relay_handle, this);
    }
    void TearDown() override {
        if (relay) {
            zw::grid_detach_node(grid, relay);
            zw::msgnode_unsubscribe(relay_endpoint, zw::msgnode_id(grid.node_relayevent));
        }
        zw::msgnode_detach(relay_endpoint);
        zw::msgnode_term(relay_endpoint);
        for (auto& p : peers)
            if (p->node->dst_id) zw::grid_detach_node(grid, p->node);
        if (server.thread.joinable()) {
            zw::grid_detach_node(grid, zw::grid_local_node(grid));
            server.stop();
        }
        pump(20);
        GridTest::TearDown();
    }

    static void relay_handle(zw::msgnode_t&, zw::msg_t* msg, void* userctx) {
        auto* self = static_cast<OpsTest*>(userctx);
        if (zw::msg_type(msg) == zw::MSGTYPE_Reply)
            self->answers.push_back(copy_msg(msg));
        else if (zw::msg_type(msg) == zw::MSGTYPE_Event)
            self->relay_events.push_back(copy_msg(msg));
    }

    // The camera server stand-in attached as the local node.
    void start_server() {
        server.start();
        zw::grid_attach_node(grid, zw::grid_local_node(grid), zw_STR(""), zw::msgnode_id(server.node), nullptr, nullptr,
                             nullptr);
    }

    // The relay endpoint attached as the grid's internal relay node.
    void attach_relay() {
        relay = zw::grid_find_node(grid, zwtest_str("relay"), true);
        zw::grid_mark_internal_node(grid, relay);
        zw::grid_set_relay_node(grid, relay);
        zw::grid_attach_node(grid, relay, zw_STR(""), zw::msgnode_id(relay_endpoint), nullptr, nullptr, nullptr);
        zw::msgnode_subscribe(relay_endpoint, zw::msgnode_id(grid.node_relayevent));
    }

    // A network peer on a recording socket; Ready after its ping reply.
    Peer& add_peer(const std::string& address, bool ready = true, const char* mode = "P2P") {
        peers.push_back(std::make_unique<Peer>());
        Peer& p = *peers.back();
        p.address = address;
        p.node = zw::grid_find_node(grid, zwtest_str(address.c_str()), true);
        zw::string_scope_t endpoint(("tcp://" + address + ":5555").c_str());
        zw::grid_attach_node(grid, p.node, endpoint, 0, keep_sent, nullptr, &p.sent);
        if (ready) {
            deliver(p.node, answer(p.last(zw::GRIDMSG_NetworkPing), true, address, mode));
            EXPECT_EQ(p.node->status, zw::GRIDNODESTATUS_Ready);
        }
        grid.num_network_nodes = 0;
        for (auto& q : peers) grid.num_network_nodes += q->node->is_network ? 1 : 0;
        return p;
    }

    // A request sent by the relay endpoint to the grid.
    void relay_request(Msg m) {
        ASSERT_TRUE(zw::msgnode_send_request(relay_endpoint, zw::msgnode_id(grid.node_grid), 0, m.msg()));
    }

    void pump(int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) zw::msgchannel_dispatch(1, zw::TIMEUNIT_Milliseconds);
    }
    bool pump_until(const std::function<bool()>& done, int ms = 5000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done() && std::chrono::steady_clock::now() < end) zw::msgchannel_dispatch(1, zw::TIMEUNIT_Milliseconds);
        return done();
    }

    int acks() const {
        int n = 0;
        for (auto m : answers) n += !zw::msg_is_nack(m.msg());
        return n;
    }
    int nacks() const { return int(answers.size()) - acks(); }

    Server server;
    zw::msgnode_t relay_endpoint;
    zw::gridnode_t* relay = nullptr;
    std::vector<Msg> answers;
    std::vector<Msg> relay_events;
    std::vector<std::unique_ptr<Peer>> peers;
};

}  // namespace gridtest

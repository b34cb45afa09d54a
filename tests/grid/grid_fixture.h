// Helpers of the grid tests: a started grid with a recording listener, and a
// network peer attached through a test socket that keeps what it is sent.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"
#include "zw/core/msgbuilder.h"
#include "zw/core/msgnode.h"
#include "zw/grid/grid.h"

namespace gridtest {

// Every callback of the listener appends one line naming it and its record.
struct Recorder {
    zw::gridclient_t client;
    std::vector<std::string> events;
    int saves = 0;

    Recorder() {
        zw::gridclient_init(client);
        client.userctx = this;
        client.barcode_added = [](void* u, zw::gridbarcode_t* b) { self(u)->add("barcode added", b->key); };
        client.camera_added = [](void* u, zw::gridcamera_t* c) { self(u)->add("camera added", c->camera.key); };
        client.photo_added = [](void* u, zw::gridphoto_t* p) { self(u)->add("photo added", p->info.key); };
        client.node_added = [](void* u, zw::gridnode_t* n) { self(u)->add("node added", n->key); };
        client.camera_updated = [](void* u, zw::gridcamera_t* c, zw::u32) {
            self(u)->add("camera updated", c->camera.key);
        };
        client.node_updated = [](void* u, zw::gridnode_t* n) { self(u)->add("node updated", n->key); };
        client.node_stats_updated = [](void* u, zw::gridnode_t* n) { self(u)->add("node stats", n->key); };
        client.save_database = [](void* u) { self(u)->saves += 1; };
        client.warnings_updated = [](void* u, zw::gridwarnings_t*) { self(u)->add("warnings", zw_STR("")); };
        client.camera_groups_updated = [](void* u) { self(u)->add("camera groups", zw_STR("")); };
    }
    static Recorder* self(void* u) { return static_cast<Recorder*>(u); }
    void add(const char* what, const zw::string_t& key) {
        events.push_back(std::string(what) + (zw::string_is_empty(key) ? "" : " " + std::string(zw::string_cstr(key))));
    }
    int count(const std::string& e) const {
        int n = 0;
        for (const auto& x : events) n += x == e;
        return n;
    }
};

// A finished message kept in memory of its own.
struct Msg {
    std::vector<zw::u8> bytes;
    zw::msg_t* msg() { return reinterpret_cast<zw::msg_t*>(bytes.data()); }
    const zw::msgdata_t* body() { return zw::msg_data(msg()); }
};

inline Msg build(zw::u16 id, zw::u32 type, const std::function<void(zw::msgbuilder_t&)>& fill, zw::u32 seq = 0) {
    zw::msgbuilder_t b;
    zw::msgbuilder_init(b);
    zw::msgbuilder_lock(b);
    Msg out;
    zw::msg_t* m = nullptr;
    zw::msgbuilder_begin(b, id, zw::MSGDATATYPE_Object);
    if (fill) fill(b);
    if (zw::msgbuilder_end(b, &m) && m) {
        m->msg_type = type;
        m->seq_num = seq;
        out.bytes.assign(reinterpret_cast<zw::u8*>(m), reinterpret_cast<zw::u8*>(m) + zw::msg_num_bytes(m));
    }
    zw::msgbuilder_unlock(b);
    zw::msgbuilder_term(b);
    return out;
}

// The sender field a network peer's messages carry: its address.
inline std::function<void(zw::msgbuilder_t&)> from(const char* address) {
    std::string text = address;
    return [text](zw::msgbuilder_t& b) {
        zw::string_scope_t s(text.c_str());
        zw::msgbuilder_add_str(b, zw::GRIDKEY_NetworkAddress, s);
    };
}

// The core started, a grid initialised and started on this thread.
class GridTest : public zwtest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        zw::grid_init(grid);
        zw::grid_start(grid);
        zw::grid_add_client(grid, &rec.client);
    }
    void TearDown() override {
        zw::grid_stop(grid);
        zw::grid_term(grid);
        strings.clear();
        CoreTest::TearDown();
    }
    // A fresh grid in place of the first, heard by the same recorder, as the
    // next run of the program would start.
    void restart_grid() {
        zw::grid_stop(grid);
        zw::grid_term(grid);
        zw::grid_init(grid);
        zw::grid_start(grid);
        zw::grid_add_client(grid, &rec.client);
    }

    // The peer's side of a network node: whatever the node's socket sends is kept.
    static bool keep_sent(zw::msgsocket_t&, const zw::msg_t* msg, void* userctx) {
        auto* node = static_cast<zw::gridnode_t*>(userctx);
        auto* sent = static_cast<std::vector<Msg>*>(node->socket_userdata);
        if (sent) {
            Msg m;
            m.bytes.assign(reinterpret_cast<const zw::u8*>(msg),
                           reinterpret_cast<const zw::u8*>(msg) + zw::msg_num_bytes(msg));
            sent->push_back(m);
        }
        return true;
    }

    // A network node attached with the recording socket.
    zw::gridnode_t* attach_peer(const char* address) {
        zw::gridnode_t* node = zw::grid_find_node(grid, zwtest_str(address), true);
        zw::string_scope_t endpoint;
        zw::string_format(endpoint, "tcp://%s:5555", address);
        zw::grid_attach_node(grid, node, endpoint, 0, keep_sent, nullptr, &sent);
        return node;
    }

    // Hands a message to the grid as if it came from the node's peer.
    void deliver(zw::gridnode_t* node, Msg m) {
        ASSERT_TRUE(
            zw::msgsocket_deliver_bytes(node->socket, zw::msgnode_id(grid.node_grid), m.bytes.data(), m.bytes.size()));
    }

    const zw::string_t& zwtest_str(const char* text) {
        strings.emplace_back(std::make_unique<zw::string_scope_t>(text));
        return *strings.back();
    }

    zw::grid_t grid;
    Recorder rec;
    std::vector<Msg> sent;
    std::vector<std::unique_ptr<zw::string_scope_t>> strings;
};

}  // namespace gridtest

// Node synchronisation: when a ping starts it, the snapshot a node serves in
// its local and complete forms, and how a snapshot is applied. Network peers
// are recording sockets; the API is the relay endpoint.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "gridbed_fixture.h"
#include "gridops_fixture.h"

using namespace zw;
using gridtest::answer;
using gridtest::build;
using gridtest::Msg;
using gridtest::Peer;
using gridtest::sender;

namespace {

using fill_fn = std::function<void(msgbuilder_t&)>;

// What a Synchronise reply holds, read back.
struct snapshot_t {
    bool has_version = false;
    u32 version = 0;
    std::vector<std::string> nodes;
    std::map<std::string, bool> node_full;  // key: carries NodeName
    bool has_options = false;
    bool options_paths = false;
    std::map<std::string, bool> cameras;  // key: full record (carries CameraStatus)
    std::vector<std::string> photos;
    bool has_photos = false;
};

std::string text_of(const msgdata_t* obj, u16 field) {
    string_scope_t s;
    return msgdata_get_str(obj, nullptr, field, s) ? std::string(string_cstr(s)) : std::string("<none>");
}

snapshot_t read_snapshot(Msg m) {
    snapshot_t out;
    const msgdata_t* body = m.body();
    out.has_version = msgdata_get_u32(body, nullptr, GRIDKEY_NodeSyncVersion, out.version);
    for (const msgdata_t* c = msgdata_next(body, nullptr); c; c = msgdata_next(body, c)) {
        u16 field = msgdata_field(c);
        if (field == CAMERAKEY_OptionsInfo) {
            out.has_options = true;
            out.options_paths = text_of(c, CAMERAKEY_DownloadPath) != "<none>";
            continue;
        }
        if (msgdata_type(c) != MSGDATATYPE_Array) continue;
        if (field == CAMERAKEY_PhotoInfo) out.has_photos = true;
        for (const msgdata_t* e = msgdata_next(c, nullptr); e; e = msgdata_next(c, e)) {
            if (field == GRIDKEY_NodeInfo) {
                out.nodes.push_back(text_of(e, GRIDKEY_NodeKey));
                out.node_full[out.nodes.back()] = text_of(e, GRIDKEY_NodeName) != "<none>";
            } else if (field == CAMERAKEY_CameraInfo) {
                out.cameras[text_of(e, CAMERAKEY_CameraKey)] = text_of(e, CAMERAKEY_CameraStatus) != "<none>";
            } else if (field == CAMERAKEY_PhotoInfo) {
                out.photos.push_back(text_of(e, CAMERAKEY_PhotoKey));
            }
        }
    }
    return out;
}

// Record builders of a snapshot the test plays.
fill_fn object(u16 field, fill_fn inner) {
    return [=](msgbuilder_t& b) {
        msgbuilder_begin(b, field, MSGDATATYPE_Object);
        inner(b);
        msgbuilder_end(b, nullptr);
    };
}
fill_fn array(u16 field, std::vector<fill_fn> items) {
    return [=](msgbuilder_t& b) {
        msgbuilder_begin(b, field, MSGDATATYPE_Array);
        for (auto& i : items) i(b);
        msgbuilder_end(b, nullptr);
    };
}
fill_fn strs(std::vector<std::pair<u16, std::string>> fields) {
    return [=](msgbuilder_t& b) {
        for (auto& [f, v] : fields) {
            string_scope_t s(v.c_str());
            msgbuilder_add_str(b, f, s);
        }
    };
}
fill_fn all(std::vector<fill_fn> parts) {
    return [=](msgbuilder_t& b) {
        for (auto& p : parts) p(b);
    };
}
fill_fn version(u32 n) {
    return [=](msgbuilder_t& b) { msgbuilder_add_u32(b, GRIDKEY_NodeSyncVersion, n); };
}
fill_fn node_info(const std::string& key, const std::string& endpoint, const char* mode, const char* name = "peer") {
    return object(GRIDKEY_NodeInfo, strs({{GRIDKEY_NodeSelection, "Single"},
                                          {GRIDKEY_NodeKey, key},
                                          {GRIDKEY_NodeEndpoint, endpoint},
                                          {GRIDKEY_NodeNetworkMode, mode},
                                          {GRIDKEY_NodeName, name}}));
}

class SyncTest : public gridtest::OpsTest {
protected:
    void SetUp() override {
        OpsTest::SetUp();
        grid_set_local_address(grid, zwtest_str("10.6.0.1"), zwtest_str("tcp://10.6.0.1:5555"));
        string_copy_cstr(grid_local_node(grid)->name, "studio");
        gridclient_init(options_client);
        options_client.userctx = this;
        options_client.options_updated = [](void* u, gridoptions_t*) {
            static_cast<SyncTest*>(u)->options_updates += 1;
        };
        grid_add_client(grid, &options_client);
    }
    void TearDown() override {
        grid_remove_client(grid, &options_client);
        OpsTest::TearDown();
    }

    gridcamera_t* camera(const char* key, u32 status, gridnode_t* node) {
        gridcamera_t* c = grid_find_camera(grid, zwtest_str(key), true);
        c->camera.status = status;
        if (node) gridnode_add_camera(*node, c);
        return c;
    }
    gridphoto_t* photo(const char* key, u32 location, gridnode_t* node) {
        gridphoto_t* p = grid_find_photo(grid, zwtest_str(key), true);
        p->info.location = location;
        if (node) gridnode_add_photo(*node, p);
        return p;
    }

    // The pings' answer from a peer, carrying its sync counter for this node.
    void ping_reply(Peer& p, u32 sync_version, const char* mode = "P2P") {
        grid_task_ping_nodes(grid);
        deliver(p.node, answer(p.last(GRIDMSG_NetworkPing), true, p.address, mode, [=](msgbuilder_t& b) {
                    msgbuilder_add_s64(b, GRIDKEY_NetworkTimestamp, datetime_unix_us());
                    msgbuilder_add_u32(b, GRIDKEY_NodeSyncVersion, sync_version);
                }));
    }

    // The peer asks this node for a snapshot; returns the reply.
    Msg ask(Peer& p, int local, u32 seq) {
        p.sent.clear();
        fill_fn flag = [local](msgbuilder_t& b) {
            if (local >= 0) msgbuilder_add_bool(b, GRIDKEY_NodeSyncLocal, local == 1);
        };
        deliver(p.node, build(GRIDMSG_Synchronise, MSGTYPE_Request, sender(p.address, "P2P", flag), seq));
        EXPECT_EQ(p.sent.size(), 1u);
        return p.sent.empty() ? Msg{} : p.sent.back();
    }

    gridclient_t options_client;
    int options_updates = 0;
};

// A Synchronise the connection could not take (a full or reconnecting
// socket drops it) is asked again at the next ping reply, instead of leaving
// the node unsynchronised until it disconnects.
TEST_F(SyncTest, ASnapshotRequestTheConnectionDroppedIsAskedAgain) {
    struct link_t {
        bool dropping = true;
        Peer peer;
    };
    link_t link;
    link.peer.address = "10.6.0.4";
    link.peer.node = grid_find_node(grid, zwtest_str("10.6.0.4"), true);
    auto send = [](msgsocket_t&, const msg_t* msg, void* userctx) -> bool {
        auto* l = static_cast<link_t*>(static_cast<gridnode_t*>(userctx)->socket_userdata);
        if (l->dropping && msg_id(msg) == GRIDMSG_Synchronise) return false;
        l->peer.sent.push_back(gridtest::copy_msg(msg));
        return true;
    };
    grid_attach_node(grid, link.peer.node, zwtest_str("tcp://10.6.0.4:5555"), 0, send, nullptr, &link);
    zwtest::StdoutCapture out;
    ping_reply(link.peer, 1);
    ASSERT_EQ(link.peer.node->status, GRIDNODESTATUS_Ready);
    EXPECT_EQ(link.peer.count(GRIDMSG_Synchronise), 0u);
    EXPECT_FALSE(link.peer.node->sync_pending);
    EXPECT_TRUE(array_is_empty(link.peer.node->pending_requests));

    link.dropping = false;
    ping_reply(link.peer, 1);
    ASSERT_EQ(link.peer.count(GRIDMSG_Synchronise), 1u);
    EXPECT_TRUE(link.peer.node->sync_pending);
    deliver(link.peer.node, answer(link.peer.last(GRIDMSG_Synchronise), true, link.peer.address, "P2P", version(1)));
    EXPECT_FALSE(link.peer.node->sync_pending);
    EXPECT_EQ(link.peer.node->sync_version, 1u);
    EXPECT_EQ(zwtest::count_of(out.take(), "synchronising node: 10.6.0.4"), 2);
    grid_detach_node(grid, link.peer.node);
}

// A ping reply with a new counter starts one synchronisation, none while it
// is pending. A refusal (a peer that still holds this node Pending refuses
// it) is asked again at the next ping reply; an answer settles it, and a peer
// that restarted (counter back at 0) is synchronised again.
TEST_F(SyncTest, PingRepliesStartOneSynchronisationAtATime) {
    Peer& a = add_peer("10.6.0.2");
    zwtest::StdoutCapture out;
    a.sent.clear();
    ping_reply(a, 1);
    ASSERT_EQ(a.count(GRIDMSG_Synchronise), 1u);
    bool local = false;
    EXPECT_TRUE(msgdata_get_bool(a.last(GRIDMSG_Synchronise).body(), nullptr, GRIDKEY_NodeSyncLocal, local));
    EXPECT_TRUE(local);
    EXPECT_TRUE(a.node->sync_pending);

    ping_reply(a, 2);
    ping_reply(a, 3);
    EXPECT_EQ(a.count(GRIDMSG_Synchronise), 1u);

    std::string text = out.take();
    EXPECT_EQ(zwtest::count_of(text, "synchronising node: 10.6.0.2"), 1) << text;
    deliver(a.node, answer(a.last(GRIDMSG_Synchronise), false, a.address));
    EXPECT_EQ(a.node->sync_version, 0u);
    ping_reply(a, 3);
    EXPECT_EQ(a.count(GRIDMSG_Synchronise), 2u);
    EXPECT_TRUE(a.node->sync_pending);

    // Another peer answers: settled, the same counter starts nothing, a
    // counter back at 0 (the peer restarted) starts a new one.
    Peer& b = add_peer("10.6.0.3");
    b.sent.clear();
    ping_reply(b, 3);
    ASSERT_EQ(b.count(GRIDMSG_Synchronise), 1u);
    deliver(b.node, answer(b.last(GRIDMSG_Synchronise), true, b.address, "P2P", version(3)));
    EXPECT_FALSE(b.node->sync_pending);
    EXPECT_EQ(b.node->sync_version, 3u);
    ping_reply(b, 3);
    EXPECT_EQ(b.count(GRIDMSG_Synchronise), 1u);
    ping_reply(b, 0);
    EXPECT_EQ(b.count(GRIDMSG_Synchronise), 2u);
}

// The local form a network node always gets, counted per asking node, and the
// complete form the API gets.
TEST_F(SyncTest, SnapshotFormsByAsker) {
    attach_relay();
    Peer& a = add_peer("10.6.0.2");
    Peer& b = add_peer("10.6.0.3");
    gridnode_t* local = grid_local_node(grid);
    string_copy_cstr(grid.options.camera.download_path, "/tmp/downloads");
    camera("c|own", CAMERASTATUS_Ready, local);
    camera("c|learned", CAMERASTATUS_Ready, b.node);
    camera("c|absent", CAMERASTATUS_Absent, nullptr);
    photo("p-own", PHOTOLOCATION_LocalDisk, local);
    photo("p-own-deleted", PHOTOLOCATION_Deleted, local);
    photo("p-learned", PHOTOLOCATION_LocalDisk, b.node);

    // A network node asking for the complete form gets the local one: no
    // options from a P2P node, its own camera in full, the others' metadata
    // only, its own photos that are not deleted.
    u32 base = a.node->sync_count;  // attaching counts too
    snapshot_t s = read_snapshot(ask(a, 0, 5));
    EXPECT_TRUE(s.has_version);
    EXPECT_EQ(s.version, base + 1);
    EXPECT_FALSE(s.has_options);
    EXPECT_EQ(s.cameras, (std::map<std::string, bool>{{"c|own", true}, {"c|learned", false}, {"c|absent", false}}));
    EXPECT_EQ(s.photos, (std::vector<std::string>{"p-own"}));
    EXPECT_EQ(s.nodes, (std::vector<std::string>{"10.6.0.1", "10.6.0.2", "10.6.0.3"}));  // no relay
    EXPECT_TRUE(s.node_full["10.6.0.1"]);  // the full form for itself only
    EXPECT_FALSE(s.node_full["10.6.0.2"]);

    // Counted per asking node; a Master adds its options without the paths.
    grid.options.network_mode = GRIDNETWORKMODE_Master;
    s = read_snapshot(ask(a, 1, 6));
    EXPECT_EQ(s.version, base + 2);
    EXPECT_TRUE(s.has_options);
    EXPECT_FALSE(s.options_paths);
    u32 b_base = b.node->sync_count;
    EXPECT_EQ(read_snapshot(ask(b, 1, 7)).version, b_base + 1);
    grid.options.network_mode = GRIDNETWORKMODE_P2P;

    // The API without NodeSyncLocal: options with paths, every camera that
    // is not Absent in full, every photo that is not deleted.
    relay_request(build(GRIDMSG_Synchronise, MSGTYPE_Request, nullptr));
    ASSERT_TRUE(pump_until([&] { return !answers.empty(); }));
    ASSERT_EQ(acks(), 1);
    s = read_snapshot(answers[0]);
    EXPECT_TRUE(s.has_options);
    EXPECT_TRUE(s.options_paths);
    EXPECT_EQ(s.cameras, (std::map<std::string, bool>{{"c|own", true}, {"c|learned", true}}));
    std::vector<std::string> sorted = s.photos;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"p-learned", "p-own"}));
}

// A snapshot applied record by record: what the earlier rules refuse stays
// out, the rest lands.
TEST_F(SyncTest, SnapshotIsAppliedByTheEarlierRules) {
    Peer& a = add_peer("10.6.0.2");
    gridnode_t* local = grid_local_node(grid);
    string_copy_cstr(grid.options.camera.download_path, "/tmp/mine");
    bool auto_connect = grid.options.camera.auto_connect;
    ping_reply(a, 1);
    ASSERT_TRUE(a.node->sync_pending);
    Msg asked = a.last(GRIDMSG_Synchronise);
    fill_fn camera_rec = [](const char* key, const char* owner) {
        std::vector<std::pair<u16, std::string>> f = {
            {CAMERAKEY_CameraSelection, "Single"}, {CAMERAKEY_CameraKey, key}, {CAMERAKEY_CameraStatus, "Ready"}};
        if (*owner) f.push_back({GRIDKEY_NodeKey, owner});
        return object(CAMERAKEY_CameraInfo, strs(f));
    }("c|a|1", "10.6.0.2");
    fill_fn claims_local = object(CAMERAKEY_CameraInfo, strs({{CAMERAKEY_CameraSelection, "Single"},
                                                              {CAMERAKEY_CameraKey, "c|a|2"},
                                                              {CAMERAKEY_CameraStatus, "Ready"},
                                                              {GRIDKEY_NodeKey, "10.6.0.1"}}));
    fill_fn not_single = object(CAMERAKEY_CameraInfo, strs({{CAMERAKEY_CameraSelection, "All"}}));
    fill_fn photo_rec = object(
        CAMERAKEY_PhotoInfo,
        strs({{CAMERAKEY_PhotoSelection, "Single"}, {CAMERAKEY_PhotoKey, "p-a-1"}, {GRIDKEY_NodeKey, "10.6.0.2"}}));
    fill_fn options = object(CAMERAKEY_OptionsInfo, [&](msgbuilder_t& b) {
        msgbuilder_add_bool(b, CAMERAKEY_AutoConnect, !auto_connect);
        msgbuilder_add_str(b, CAMERAKEY_DownloadPath, zw_STR("/tmp/theirs"));
    });
    fill_fn stray = object(GRIDKEY_CustomText, strs({{GRIDKEY_NodeKey, "10.6.0.40"}}));
    Msg reply = answer(asked, true, a.address, "P2P",
                       all({version(4),
                            array(GRIDKEY_NodeInfo, {node_info("10.6.0.1", "tcp://10.6.0.1:5555", "P2P", "renamed"),
                                                     node_info("10.6.0.8", "tcp://10.6.0.8:5555", "P2P"),
                                                     node_info("10.6.0.9", "tcp://10.6.0.9:5555", "Slave"),
                                                     node_info("10.6.0.7", "ipc:///tmp/x", "P2P"),
                                                     node_info("peer-host", "tcp://10.6.0.6:5555", "P2P")}),
                            options, stray, array(CAMERAKEY_CameraInfo, {not_single, camera_rec, claims_local}),
                            array(CAMERAKEY_PhotoInfo, {photo_rec})}));
    deliver(a.node, reply);

    EXPECT_FALSE(a.node->sync_pending);
    EXPECT_EQ(a.node->sync_version, 4u);
    // Nodes: never the local node, never a Slave to a P2P node, IPv4 keys and
    // TCP endpoints only.
    EXPECT_STREQ(string_cstr(local->name), "studio");
    EXPECT_NE(grid_find_node(grid, zwtest_str("10.6.0.8"), false), nullptr);
    for (const char* key : {"10.6.0.9", "10.6.0.7", "peer-host", "10.6.0.40"})
        EXPECT_EQ(grid_find_node(grid, zwtest_str(key), false), nullptr) << key;
    // Options from a P2P node: refused.
    EXPECT_EQ(grid.options.camera.auto_connect, auto_connect);
    // Cameras: created on their node; a claim on the local node is ignored.
    gridcamera_t* c1 = grid_find_camera(grid, zwtest_str("c|a|1"), false);
    ASSERT_NE(c1, nullptr);
    EXPECT_EQ(c1->node, a.node);
    gridcamera_t* c2 = grid_find_camera(grid, zwtest_str("c|a|2"), false);
    ASSERT_NE(c2, nullptr);
    EXPECT_NE(c2->node, local);
    // Photos.
    EXPECT_NE(grid_find_photo(grid, zwtest_str("p-a-1"), false), nullptr);

    // From a Master: options taken without the paths; the same values again
    // republish nothing.
    Peer& m = add_peer("10.6.0.5", true, "Master");
    for (int round = 0; round < 2; ++round) {
        m.node->sync_pending = false;
        m.sent.clear();
        ping_reply(m, 10 + u32(round), "Master");
        ASSERT_EQ(m.count(GRIDMSG_Synchronise), 1u);
        int updates = options_updates;
        deliver(m.node, answer(m.last(GRIDMSG_Synchronise), true, m.address, "Master", all({version(10), options})));
        EXPECT_FALSE(m.node->sync_pending);
        EXPECT_EQ(grid.options.camera.auto_connect, !auto_connect);
        EXPECT_STREQ(string_cstr(grid.options.camera.download_path), "/tmp/mine");
        EXPECT_EQ(options_updates, updates + (round == 0 ? 1 : 0)) << round;
    }

    // A snapshot nobody asked for applies nothing.
    Msg unasked =
        answer(asked, true, a.address, "P2P",
               all({version(9),
                    array(CAMERAKEY_PhotoInfo, {object(CAMERAKEY_PhotoInfo, strs({{CAMERAKEY_PhotoSelection, "Single"},
                                                                                  {CAMERAKEY_PhotoKey, "p-a-2"}}))})}));
    deliver(a.node, unasked);
    EXPECT_EQ(grid_find_photo(grid, zwtest_str("p-a-2"), false), nullptr);
    EXPECT_EQ(a.node->sync_version, 4u);
}

// Across processes: node 0 and a child with cameras meet by pings alone and
// each applies the other's snapshot, whichever of them took the other as
// Ready first (the other refuses its first Synchronise until it does too).
class SyncBedTest : public zwtest::BedTest {};

TEST_F(SyncBedTest, NodesSynchroniseBothWays) {
    grid_t& grid = bed.grid;
    grid.options.camera.node_timeout = 10;
    ASSERT_TRUE(zwtest::gridbed_start(bed, 1, {"--cameras", "3", "--node-timeout", "10"}));
    gridnode_t* child = gridbed_add_child(bed, 1);
    ASSERT_NE(child, nullptr);
    auto child_cameras = [&] {
        int n = 0;
        for (gridcamera_t* c : grid_cameras(grid)) n += c->node == child;
        return n;
    };
    EXPECT_TRUE(zwtest::gridbed_pump_until(bed, [&](std::string& missing) {
        missing =
            "the child's snapshot applied at node 0, with its 3 cameras (" + std::to_string(child_cameras()) + ")";
        return child->status == GRIDNODESTATUS_Ready && child->sync_version != 0 && !child->sync_pending &&
               child_cameras() == 3;
    }));
    // The child synchronises node 0 too, and a ping period more lets its
    // Synchronise have its answer.
    EXPECT_TRUE(zwtest::gridbed_pump_until_child_holds_ready(bed, 1));
    zwtest::gridbed_pump_for(bed, 2.5);
    u32 settled = child->sync_version;
    EXPECT_FALSE(child->sync_pending);
    EXPECT_TRUE(zwtest::gridbed_stop(bed, 1));
    const std::string log = zwtest::read_file_string(bed.children[1].home + "/.local/share/Pelloro/pelloro_log.txt");
    const std::string node0 = "synchronising node: " + zwtest::gridbed_address(bed, 0);
    EXPECT_GE(zwtest::count_of(log, node0), 1) << log;
    EXPECT_EQ(child->sync_version, settled);
}

}  // namespace

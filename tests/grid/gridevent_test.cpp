// Grid events from the camera server and other computers: which records
// they create or change, and where they travel on.
#include <gtest/gtest.h>

#include "gridops_fixture.h"

using namespace zw;
using gridtest::build;
using gridtest::Msg;
using gridtest::Peer;
using gridtest::sender;

namespace {

using Fill = std::function<void(msgbuilder_t&)>;

// The named string_scope_t lives until the add has returned, so the text pointer only has to stay
// valid for this call.
void str(msgbuilder_t& b, u16 field, const char* text) {
    string_scope_t s(text);
    msgbuilder_add_str(b, field, s);
}

// Runs a before b on the same builder, so sender fields can be placed ahead of an event's own
// fields. Either may be empty and is then skipped; both are held by value, so the result may
// outlive the arguments.
Fill then(Fill a, Fill b) {
    return [a, b](msgbuilder_t& m) {
        if (a) a(m);
        if (b) b(m);
    };
}

// The strings are copied into the lambda because it runs later, when the message is built, and the
// caller's pointers may be gone by then.
Fill camera_fields(const char* key, const char* status) {
    std::string k = key, s = status;
    return [k, s](msgbuilder_t& b) {
        str(b, CAMERAKEY_CameraSelection, "Single");
        str(b, CAMERAKEY_CameraKey, k.c_str());
        str(b, CAMERAKEY_CameraStatus, s.c_str());
    };
}

// An empty vector still adds the image field, with zero bytes, which is how the tests make an
// empty frame.
Fill frame_fields(const char* key, std::vector<u8> bytes) {
    std::string k = key;
    return [k, bytes](msgbuilder_t& b) {
        str(b, CAMERAKEY_CameraSelection, "Single");
        str(b, CAMERAKEY_CameraKey, k.c_str());
        // The raw buffer is needed only around the add: it is initialised before the bytes are set
        // and terminated once the field is in the message.
        buffer_t raw;
        buffer_init(raw);
        buffer_set(raw, bytes.data(), bytes.size());
        msgbuilder_add_raw(b, CAMERAKEY_CameraLiveviewImage, raw);
        buffer_term(raw);
    };
}

class EventTest : public gridtest::OpsTest {
protected:
    void SetUp() override {
        OpsTest::SetUp();
        // The user pointer leads back to the Recorder, which notes the key of each photo reported
        // to the client.
        rec.client.photo_updated = [](void* u, gridphoto_t* p) {
            gridtest::Recorder::self(u)->add("photo updated", p->info.key);
        };
    }
    // An event from this computer's camera server.
    void local_event(u16 id, const Fill& fill) {
        // Dispatches directly with the local node as the source, so no sender fields are needed.
        // The grid's own records can be checked on return, but what goes to the relay is seen only
        // after a pump.
        Msg m = build(id, MSGTYPE_Event, fill);
        grid_dispatch(grid, grid_local_node(grid), m.msg());
    }
    // Counts only what has reached relay_events since the test last cleared it, so callers pump
    // first.
    int relayed(u16 id) {
        int n = 0;
        for (auto& m : relay_events) n += msg_id(m.msg()) == id;
        return n;
    }
};

TEST_F(EventTest, CameraEventsCreateCamerasButFramesDoNot) {
    // The frame comes first, while the camera is unknown. The lookup passes false so as not to
    // create a record itself; a null result therefore shows that the frame made none.
    local_event(GRIDMSG_LiveviewUpdated, frame_fields("c|2|2", {1, 2, 3}));
    EXPECT_EQ(grid_find_camera(grid, zwtest_str("c|2|2"), false), nullptr);
    local_event(GRIDMSG_CameraUpdated, camera_fields("c|2|2", "Ready"));
    gridcamera_t* c = grid_find_camera(grid, zwtest_str("c|2|2"), false);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->camera.status, CAMERASTATUS_Ready);
    // The camera belongs to the node the event was dispatched for.
    EXPECT_EQ(c->node, grid_local_node(grid));
}

TEST_F(EventTest, LiveviewFramesOnePerTickAndEmptyFramesIgnored) {
    attach_relay();
    local_event(GRIDMSG_CameraUpdated, camera_fields("c|3|3", "Ready"));
    gridcamera_t* c = grid_find_camera(grid, zwtest_str("c|3|3"), false);
    ASSERT_NE(c, nullptr);
    // Drains what the camera's creation sent to the relay, so the list holds only later events.
    pump(10);
    relay_events.clear();
    local_event(GRIDMSG_LiveviewUpdated, frame_fields("c|3|3", {1, 1}));
    // Second frame within one tick: it is dropped, and the image keeps the 2 bytes of {1, 1}
    // instead of the 3 sent here.
    local_event(GRIDMSG_LiveviewUpdated, frame_fields("c|3|3", {2, 2, 2}));
    EXPECT_EQ(buffer_num_bytes(c->camera.liveview.image), 2u);
    grid_tick(grid);
    // The tick allows a new frame, but an empty one neither clears the image nor uses up the turn:
    // {3, 3, 3} is still taken below without another tick.
    local_event(GRIDMSG_LiveviewUpdated, frame_fields("c|3|3", {}));
    EXPECT_EQ(buffer_num_bytes(c->camera.liveview.image), 2u);
    local_event(GRIDMSG_LiveviewUpdated, frame_fields("c|3|3", {3, 3, 3}));
    EXPECT_EQ(buffer_num_bytes(c->camera.liveview.image), 3u);
    pump(20);
    // Four frames were sent and two taken, {1, 1} and {3, 3, 3}; only those two travel on.
    EXPECT_EQ(relayed(GRIDMSG_LiveviewUpdated), 2);
}

TEST_F(EventTest, NodeEventsKeepTheModeRuleAndTheLocalNode) {
    grid.options.network_mode = GRIDNETWORKMODE_Slave;
    u64 nodes = array_size(grid_nodes(grid));
    // An empty mode or endpoint leaves its field out of the event altogether, rather than sending
    // an empty string.
    auto node_event = [&](const char* key, const char* mode, const char* endpoint) {
        std::string k = key, m = mode, e = endpoint;
        local_event(GRIDMSG_NodeUpdated, [=](msgbuilder_t& b) {
            str(b, GRIDKEY_NodeSelection, "Single");
            str(b, GRIDKEY_NodeKey, k.c_str());
            if (!e.empty()) str(b, GRIDKEY_NodeEndpoint, e.c_str());
            if (!m.empty()) str(b, GRIDKEY_NodeNetworkMode, m.c_str());
            str(b, GRIDKEY_NodeName, "renamed");
        });
    };
    // With this grid a Slave, another Slave is not added. The next event has an acceptable mode
    // but a key that is no address, and fails too; only the third, a Master with a proper address,
    // adds one node, even without an endpoint.
    node_event("10.9.0.5", "Slave", "");
    EXPECT_EQ(array_size(grid_nodes(grid)), nodes);
    node_event("not-an-address", "Master", "");
    EXPECT_EQ(array_size(grid_nodes(grid)), nodes);
    node_event("10.9.0.6", "Master", "");
    EXPECT_EQ(array_size(grid_nodes(grid)), nodes + 1);

    Peer& peer = add_peer("10.9.0.7", true, "Master");
    gridnode_t* local = grid_local_node(grid);
    std::string local_name = string_cstr(local->name);
    // The peer passes the sender check but names the local node by its key: the local name must
    // survive.
    deliver(peer.node,
            build(GRIDMSG_NodeUpdated, MSGTYPE_Event, then(sender("10.9.0.7", "Master"), [&](msgbuilder_t& b) {
                      str(b, GRIDKEY_NodeKey, string_cstr(gridnode_key(*local)));
                      str(b, GRIDKEY_NodeName, "taken over");
                  })));
    // Here the peer names itself, yet its tcp endpoint must not be replaced by an ipc one.
    deliver(peer.node,
            build(GRIDMSG_NodeUpdated, MSGTYPE_Event, then(sender("10.9.0.7", "Master"), [&](msgbuilder_t& b) {
                      str(b, GRIDKEY_NodeKey, "10.9.0.7");
                      str(b, GRIDKEY_NodeEndpoint, "ipc:///tmp/x");
                  })));
    EXPECT_EQ(std::string(string_cstr(local->name)), local_name);
    EXPECT_STREQ(string_cstr(peer.node->endpoint), "tcp://10.9.0.7:5555");
}

TEST_F(EventTest, CustomTextIsRelayedAndOptionsEventsChangeNothing) {
    attach_relay();
    local_event(GRIDMSG_RelayCustomText, [](msgbuilder_t& b) { str(b, GRIDKEY_CustomText, "hello"); });
    // The copy needs an initialised target, and it is terminated only after the last comparison
    // has read its strings.
    gridoptions_t before;
    gridoptions_init(before);
    gridoptions_copy(before, grid.options);
    local_event(GRIDMSG_OptionsUpdated, [](msgbuilder_t& b) {
        str(b, CAMERAKEY_DownloadPath, "/tmp/elsewhere");
        str(b, CAMERAKEY_Barcode, "changed");
    });
    EXPECT_TRUE(string_eq(before.camera.download_path, grid.options.camera.download_path));
    EXPECT_TRUE(string_eq(before.camera.barcode, grid.options.camera.barcode));
    gridoptions_term(before);
    pump(20);
    EXPECT_EQ(relayed(GRIDMSG_RelayCustomText), 1);
}

// A photo announced by network node A: updated here, relayed to the API,
// never sent back to the network.
TEST_F(EventTest, PeerPhotoReachesTheRelayNotTheNetwork) {
    attach_relay();
    Peer& a = add_peer("10.9.1.2");
    Peer& b = add_peer("10.9.1.3");
    // Peers have already been sent pings when they were added, so the test compares with these
    // counts and not with zero.
    size_t a_sent = a.sent.size(), b_sent = b.sent.size();
    deliver(a.node, build(GRIDMSG_PhotoUpdated, MSGTYPE_Event, then(sender("10.9.1.2"), [](msgbuilder_t& m) {
                              str(m, CAMERAKEY_PhotoSelection, "Single");
                              str(m, CAMERAKEY_PhotoKey, "p-1");
                              str(m, CAMERAKEY_PhotoLocation, "Camera");
                          })));
    pump(20);
    // Looked up without creating, so the record found is the one the event made.
    gridphoto_t* p = grid_find_photo(grid, zwtest_str("p-1"), false);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->info.location, PHOTOLOCATION_Camera);
    EXPECT_EQ(relayed(GRIDMSG_PhotoUpdated), 1);
    EXPECT_EQ(a.sent.size(), a_sent);
    EXPECT_EQ(b.sent.size(), b_sent);
}

// Another computer's cameras lost with it, when its node is detached or its
// peer starts a new session: the API hears each turn Lost, the other
// computers hear nothing of it from here.
TEST_F(EventTest, CamerasLostWithTheirNodeAreToldToTheApiOnly) {
    attach_relay();
    Peer& gone = add_peer("10.9.4.2");
    Peer& other = add_peer("10.9.4.3");
    const std::vector<std::string> keys = {"c|g|1", "c|g|2"};
    // Detach has to come last: releasing the cameras leaves the node attached, so the second turn
    // can give it cameras again.
    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        {"new session", [&] { grid_release_node_cameras(grid, gone.node); }},
        {"detach", [&] { grid_detach_node(grid, gone.node); }},
    };
    for (const auto& [name, lose] : ways) {
        SCOPED_TRACE(name);
        for (const std::string& key : keys) {
            // On the second turn this finds the cameras the first one left Lost, so the status is
            // set back to Ready before they are lost again.
            gridcamera_t* c = grid_find_camera(grid, zwtest_str(key.c_str()), true);
            c->camera.status = CAMERASTATUS_Ready;
            gridnode_add_camera(*gone.node, c);
        }
        // Clears away events from the preparation, so that only those caused by losing the cameras
        // are collected.
        pump(10);
        relay_events.clear();
        const size_t sent = other.sent.size();
        lose();
        pump(20);
        std::vector<std::string> lost;
        for (Msg& m : relay_events) {
            string_scope_t key, status;
            if (msg_id(m.msg()) == GRIDMSG_CameraUpdated &&
                msgdata_get_str(m.body(), nullptr, CAMERAKEY_CameraKey, key) &&
                msgdata_get_str(m.body(), nullptr, CAMERAKEY_CameraStatus, status) &&
                std::string(status.c_str()) == "Lost")
                lost.push_back(key.c_str());
        }
        // Comparing whole lists checks that each camera is told Lost exactly once, in the order
        // the cameras were added.
        EXPECT_EQ(lost, keys);
        EXPECT_EQ(other.sent.size(), sent);
    }
}

// A CameraUpdated event built for another node's camera carries no NodeKey.
TEST_F(EventTest, NodeKeyOnlyForLocalCameras) {
    grid_set_local_address(grid, zw_STR("10.9.2.1"), zw_STR("tcp://10.9.2.1:5555"));
    Peer& peer = add_peer("10.9.2.2");
    gridcamera_t* mine = grid_find_camera(grid, zwtest_str("c|m|1"), true);
    gridcamera_t* theirs = grid_find_camera(grid, zwtest_str("c|t|1"), true);
    gridnode_add_camera(*grid_local_node(grid), mine);
    gridnode_add_camera(*peer.node, theirs);
    // The message is written in the grid's shared builder, so the key is looked up before the
    // unlock and only the bool leaves the lambda.
    auto has_node_key = [&](gridcamera_t* c) {
        msgbuilder_lock(grid.msgbuilder);
        msg_t* m = nullptr;
        EXPECT_TRUE(gridmsg_cameraupdated_write(grid, grid.msgbuilder, &m, c, CAMERAUPDATEFLAG_Status, 0, 0));
        bool has = m && msgdata_find(msg_data(m), nullptr, GRIDKEY_NodeKey);
        msgbuilder_unlock(grid.msgbuilder);
        return has;
    };
    EXPECT_TRUE(has_node_key(mine));
    EXPECT_FALSE(has_node_key(theirs));
}

// A node that leaves says so of itself, with a NodeUpdated carrying Enable
// false: it is disconnected at once and logged once, its cameras Lost. The
// same notice naming another node, or coming from this computer, changes
// nothing. This node's own notice goes to its Ready peers only.
TEST_F(EventTest, ANodeThatLeavesIsDisconnectedOnItsOwnWord) {
    // This address is the NodeKey that the leave notice is expected to carry below.
    grid_set_local_address(grid, zw_STR("10.9.5.1"), zw_STR("tcp://10.9.5.1:5555"));
    Peer& a = add_peer("10.9.5.2");
    Peer& b = add_peer("10.9.5.3");
    Peer& pending = add_peer("10.9.5.4", false);
    gridcamera_t* camera = grid_find_camera(grid, zwtest_str("c|a|1"), true);
    camera->camera.status = CAMERASTATUS_Ready;
    gridnode_add_camera(*a.node, camera);

    grid_announce_leaving(grid);
    for (Peer* p : {&a, &b}) {
        Msg notice = p->last(GRIDMSG_NodeUpdated);
        ASSERT_FALSE(notice.bytes.empty()) << p->address;
        EXPECT_EQ(msg_type(notice.msg()), u32(MSGTYPE_Event));
        string_scope_t key;
        // Starts as true so that a false result can only have come from the message.
        bool enabled = true;
        EXPECT_TRUE(msgdata_get_str(notice.body(), nullptr, GRIDKEY_NodeKey, key) &&
                    std::string(key.c_str()) == "10.9.5.1");
        EXPECT_TRUE(msgdata_get_bool(notice.body(), nullptr, GRIDKEY_Enable, enabled) && !enabled);
    }
    EXPECT_EQ(pending.count(GRIDMSG_NodeUpdated), 0u);

    // The key is separate from the sender, so a notice can name a node other than the one sending
    // it.
    auto leaving = [](const char* key) {
        std::string k = key;
        return [k](msgbuilder_t& m) {
            str(m, GRIDKEY_NodeSelection, "Single");
            str(m, GRIDKEY_NodeKey, k.c_str());
            msgbuilder_add_bool(m, GRIDKEY_Enable, false);
        };
    };
    zwtest::StdoutCapture out;
    // First a correctly identified peer names another node, then this computer names the peer.
    // Both notices are ignored, and the capture already runs, so a disconnect logged for either
    // would be seen.
    deliver(a.node, build(GRIDMSG_NodeUpdated, MSGTYPE_Event, then(sender("10.9.5.2"), leaving("10.9.5.3"))));
    local_event(GRIDMSG_NodeUpdated, leaving("10.9.5.2"));
    EXPECT_EQ(a.node->status, GRIDNODESTATUS_Ready);
    EXPECT_EQ(b.node->status, GRIDNODESTATUS_Ready);
    EXPECT_EQ(camera->node, a.node);

    // Sender and NodeKey now agree, so the notice is acted on within the delivery, without a tick
    // or pump.
    deliver(a.node, build(GRIDMSG_NodeUpdated, MSGTYPE_Event, then(sender("10.9.5.2"), leaving("10.9.5.2"))));
    const std::string log = out.take();
    EXPECT_EQ(a.node->status, GRIDNODESTATUS_Disconnected);
    EXPECT_FALSE(a.node->is_reachable);  // its quiet retries are not logged
    EXPECT_EQ(b.node->status, GRIDNODESTATUS_Ready);
    // The camera record outlives its node's departure: it stays known as Lost, with no owner.
    EXPECT_EQ(camera->node, nullptr);
    EXPECT_EQ(camera->camera.status, CAMERASTATUS_Lost);
    const std::string line = "disconnecting node that has gone: tcp://10.9.5.2:5555";
    const size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    // Searches again from just past the first match, so a second copy of the line fails the test.
    // If the first search found nothing, at + 1 wraps to 0 and this check passes, leaving the
    // failure to the one above.
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << log;
}

}  // namespace

// Change notification: who hears of a change (the listeners, the other
// computers, the API), on which event endpoint, and the record steps tied
// to updates.
#include <gtest/gtest.h>

#include "gridops_fixture.h"

using namespace zw;
using gridtest::answer;
using gridtest::build;
using gridtest::Msg;
using gridtest::Peer;
using gridtest::sender;

namespace {

// A node of the test thread subscribed to one of the grid's event endpoints.
struct Listener {
    // SetUp attaches this node with handle as its callback and the Listener's own address as
    // userctx, so a Listener must stay at one address until TearDown has detached the node.
    msgnode_t node;
    // Ids are kept in the order of arrival, duplicates included, so a test can compare the whole
    // vector and also catch an extra or repeated event.
    std::vector<u16> ids;
    static void handle(msgnode_t&, msg_t* msg, void* userctx) {
        static_cast<Listener*>(userctx)->ids.push_back(msg_id(msg));
    }
};

// A change is recorded in two ways side by side: the client callbacks write text into rec.events,
// and the three listeners collect message ids from the grid's endpoints. Several tests clear
// rec.events just before the step under check, because creating records beforehand may add entries
// of its own.
class UpdateTest : public gridtest::OpsTest {
protected:
    void SetUp() override {
        OpsTest::SetUp();
        // The callback captures nothing and finds its recorder through u; the photo and barcode
        // callbacks below also add the key or text that tells one record from another.
        rec.client.options_updated = [](void* u, gridoptions_t*) {
            gridtest::Recorder::self(u)->add("options", zw_STR(""));
        };
        rec.client.photo_saved = [](void* u, gridphoto_t* p) {
            gridtest::Recorder::self(u)->add("photo saved", p->info.key);
        };
        rec.client.photo_updated = [](void* u, gridphoto_t* p) {
            gridtest::Recorder::self(u)->add("photo updated", p->info.key);
        };
        rec.client.barcode_updated = [](void* u, gridbarcode_t* b) {
            gridtest::Recorder::self(u)->add("barcode updated", b->display_text);
        };
        // The order here gives the listeners their meaning: 0 is the network, 1 the live view and
        // 2 the relay endpoint. TearDown repeats it, and network(), lv() and api() rely on it.
        msgnode_t* ends[] = {&grid.node_networkevent, &grid.node_lvevent, &grid.node_relayevent};
        for (int i = 0; i < 3; ++i) {
            msgnode_init(listeners[i].node);
            msgnode_attach(listeners[i].node, Listener::handle, &listeners[i]);
            msgnode_subscribe(listeners[i].node, msgnode_id(*ends[i]));
        }
    }
    void TearDown() override {
        msgnode_t* ends[] = {&grid.node_networkevent, &grid.node_lvevent, &grid.node_relayevent};
        for (int i = 0; i < 3; ++i) {
            // Takes the steps of SetUp in reverse, and before the base class tears down, since the
            // endpoint ids are read from the grid.
            msgnode_unsubscribe(listeners[i].node, msgnode_id(*ends[i]));
            msgnode_detach(listeners[i].node);
            msgnode_term(listeners[i].node);
        }
        OpsTest::TearDown();
    }
    std::vector<u16>& network() { return listeners[0].ids; }
    std::vector<u16>& lv() { return listeners[1].ids; }
    std::vector<u16>& api() { return listeners[2].ids; }

    Listener listeners[3];
};

TEST_F(UpdateTest, NobodyToTellBuildsNoEvent) {
    gridcamera_t* c = grid_find_camera(grid, zwtest_str("c|1|1"), true);
    gridnode_t* local = grid_local_node(grid);
    rec.events.clear();
    grid_camera_updated(grid, c, CAMERAUPDATEFLAG_Status, 0, 0, true);
    grid_node_updated(grid, local, true);
    grid_relay_custom_text(grid, zw_STR("hello"));
    // Gives a wrongly sent event the chance to arrive; without it the empty lists below would
    // prove nothing.
    pump(20);
    EXPECT_EQ(rec.count("camera updated c|1|1"), 1);
    EXPECT_EQ(rec.count("node updated local"), 1);
    EXPECT_TRUE(network().empty());
    EXPECT_TRUE(api().empty());
}

TEST_F(UpdateTest, EventRouting) {
    attach_relay();
    add_peer("10.5.0.2");
    gridcamera_t* c = grid_find_camera(grid, zwtest_str("c|1|1"), true);
    grid_publish_liveview(grid, c);
    grid_relay_custom_text(grid, zw_STR("hello"));
    pump(20);
    // Live view takes its own endpoint and custom text the network one, while the relay hears
    // both, in the order they were published.
    EXPECT_EQ(lv(), (std::vector<u16>{GRIDMSG_LiveviewUpdated}));
    EXPECT_EQ(network(), (std::vector<u16>{GRIDMSG_RelayCustomText}));
    EXPECT_EQ(api(), (std::vector<u16>{GRIDMSG_LiveviewUpdated, GRIDMSG_RelayCustomText}));
}

// Options from a Master peer reach the API, never the network again.
TEST_F(UpdateTest, OptionsFromANetworkMasterGoToTheRelayOnly) {
    start_server();
    attach_relay();
    Peer& master = add_peer("10.5.0.2", true, "Master");
    Peer& other = add_peer("10.5.0.3");
    // The opposite of the current value, so the request is certain to change something and an
    // update has to follow.
    bool flip = !grid.options.camera.auto_connect;
    deliver(master.node,
            build(GRIDMSG_SetOptions, MSGTYPE_Request, sender(master.address, "Master", [=](msgbuilder_t& b) {
                      msgbuilder_add_bool(b, CAMERAKEY_AutoConnect, flip);
                  })));
    ASSERT_TRUE(pump_until([&] { return server.count(GRIDMSG_SetOptions) == 2; }));
    // back() on an empty vector is undefined, so the lambda tests for a sent message first.
    ASSERT_TRUE(
        pump_until([&] { return !master.sent.empty() && msg_type(master.sent.back().msg()) == MSGTYPE_Reply; }));
    pump(20);
    EXPECT_FALSE(msg_is_nack(master.sent.back().msg()));
    EXPECT_EQ(std::count(api().begin(), api().end(), u16(GRIDMSG_OptionsUpdated)), 1);
    EXPECT_TRUE(network().empty());
    EXPECT_EQ(other.count(GRIDMSG_SetOptions), 0u);
    EXPECT_EQ(other.count(GRIDMSG_OptionsUpdated), 0u);
    EXPECT_EQ(rec.count("options"), 1);
}

TEST_F(UpdateTest, BarcodeDisplayText) {
    struct case_t {
        const char* text;
        const char* shown;
    };
    // For the card, the values of FN and TEL follow the word VCARD, joined by commas, and VERSION
    // is dropped; text that is no card is shown unchanged.
    const case_t cases[] = {
        {"BEGIN:VCARD\nVERSION:3.0\nFN:Ada Lovelace\nTEL:+44 1234\nEND:VCARD", "VCARD, Ada Lovelace, +44 1234"},
        {"plain text", "plain text"},
    };
    for (const case_t& c : cases) {
        // The text serves as the record's key too, but display_text is worked out from b->text, so
        // that is filled before the update call.
        gridbarcode_t* b = grid_find_barcode(grid, zwtest_str(c.text), true);
        string_copy_cstr(b->text, c.text);
        grid_barcode_updated(grid, b);
        EXPECT_STREQ(string_cstr(b->display_text), c.shown);
    }
}

TEST_F(UpdateTest, PhotoUpdatesAndSaves) {
    // The first update of a photo raises the numbers; later ones never lower them.
    gridphoto_t* seven = grid_find_photo(grid, zwtest_str("p7"), true);
    seven->info.sequence_num = 7;
    seven->info.batch_num = 2;
    grid_photo_updated(grid, seven, false);
    // The grid holds the next number to give out: 7 + 1 = 8 for the sequence and 2 + 1 = 3 for the
    // batch.
    EXPECT_EQ(grid.sequence_num, 8u);
    EXPECT_EQ(grid.batch_num, 3u);
    gridphoto_t* three = grid_find_photo(grid, zwtest_str("p3"), true);
    // 3 + 1 = 4 is below the 8 already reached, so the grid's number stays.
    three->info.sequence_num = 3;
    grid_photo_updated(grid, three, false);
    seven->info.sequence_num = 70;
    grid_photo_updated(grid, seven, false);  // not its first update
    EXPECT_EQ(grid.sequence_num, 8u);

    // A scanned barcode gets a record of its own once.
    three->info.is_scanned = true;
    string_copy_cstr(three->info.barcode_info, "CODE-1");
    grid_photo_updated(grid, three, false);
    grid_photo_updated(grid, three, false);
    ASSERT_NE(three->barcode, nullptr);
    EXPECT_EQ(array_size(grid.barcode_list), 1u);
    EXPECT_STREQ(string_cstr(three->barcode->source), "photo");

    // Saved: a new barcode becomes the option, and the numbers restart after the photo.
    grid.options.camera.reset_sequence_num_on_edit = true;
    grid.options.camera.reset_batch_num_on_edit = true;
    three->is_saved = true;
    three->info.batch_num = 9;
    rec.events.clear();
    grid_photo_saved(grid, three);
    EXPECT_STREQ(string_cstr(grid.options.camera.barcode), "CODE-1");
    // Saving, unlike an update, may lower the sequence number: 3 + 1 = 4 replaces 8. The batch
    // number goes to 9 + 1 = 10.
    EXPECT_EQ(grid.sequence_num, 4u);
    EXPECT_EQ(grid.batch_num, 10u);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"options", "photo saved p3"}));
    rec.events.clear();
    grid_photo_saved(grid, three);  // the same barcode again: options unchanged
    EXPECT_EQ(rec.events, (std::vector<std::string>{"photo saved p3"}));
}

TEST_F(UpdateTest, SettingAGroupCallsTheListeners) {
    grid_find_camera(grid, zwtest_str("c|1|1"), true);
    grid_find_camera(grid, zwtest_str("c|1|2"), true);
    gridcameraselection_t s;
    cameraselection_init(s);
    s.mode = CAMERASELECTION_All;
    rec.events.clear();
    grid_task_set_camera_group(grid, s, zw_STR("Front"));
    cameraselection_term(s);
    // One event for each camera comes first, in the order they were created, then a single one for
    // the groups.
    EXPECT_EQ(rec.events, (std::vector<std::string>{"camera updated c|1|1", "camera updated c|1|2", "camera groups"}));
}

TEST_F(UpdateTest, CameraRecordsFromMessages) {
    start_server();
    Peer& peer = add_peer("10.5.0.2");
    grid_set_local_address(grid, zw_STR("10.5.0.1"), zw_STR("tcp://10.5.0.1:5555"));
    gridnode_t* local = grid_local_node(grid);
    gridcamera_t* c = grid_find_camera(grid, zwtest_str("c|1|1"), true);
    gridphoto_t* p = grid_find_photo(grid, zwtest_str("p1"), true);
    p->info.location = PHOTOLOCATION_Camera;
    p->info.storage_id = 0x10001;
    gridnode_add_photo(*local, p);
    gridcamera_add_photo(grid, c, p);
    // Adding the same photo a second time is refused with false.
    EXPECT_FALSE(gridcamera_add_photo(grid, c, p));

    // A peer naming this computer as the camera's owner is not believed.
    for (const char* key : {"10.5.0.1", "local"}) {
        Msg claim = build(GRIDMSG_CameraUpdated, MSGTYPE_Event, [=](msgbuilder_t& b) {
            msgbuilder_add_str(b, CAMERAKEY_CameraStatus, zw_STR("Ready"));
            msgbuilder_add_str(b, GRIDKEY_NodeKey, string_scope_t(key));
        });
        grid_update_camera_from_msg(grid, c, peer.node, claim.body());
        EXPECT_NE(c->node, local) << key;
    }
    EXPECT_EQ(server.count(GRIDMSG_RelinkPhoto), 0u);

    // The camera server's own update: the camera turns Ready on the local
    // node and its photo on the card is relinked there.
    c->camera.status = CAMERASTATUS_Disconnected;
    // The claims above may have tied the camera to the peer's node; detaching it, after setting
    // Disconnected, makes the next message a real change to Ready.
    if (c->node) gridnode_remove_camera(*c->node, c);
    Msg ready = build(GRIDMSG_CameraUpdated, MSGTYPE_Event,
                      [](msgbuilder_t& b) { msgbuilder_add_str(b, CAMERAKEY_CameraStatus, zw_STR("Ready")); });
    // This message names no node, so the owner is the node passed in as its sender, here the local
    // one.
    grid_update_camera_from_msg(grid, c, local, ready.body());
    EXPECT_EQ(c->node, local);
    EXPECT_FALSE(c->relink_pending);
    // The relink request travels through the server, so the test pumps until it shows up rather
    // than reading the count at once.
    ASSERT_TRUE(pump_until([&] { return server.count(GRIDMSG_RelinkPhoto) == 1; }));

    // Lost: it leaves the node and waits for a relink.
    Msg lost = build(GRIDMSG_CameraUpdated, MSGTYPE_Event,
                     [](msgbuilder_t& b) { msgbuilder_add_str(b, CAMERAKEY_CameraStatus, zw_STR("Lost")); });
    grid_update_camera_from_msg(grid, c, local, lost.body());
    EXPECT_TRUE(c->relink_pending);
    EXPECT_TRUE(array_is_empty(local->cameras));
}

}  // namespace

// Node, network and numbering requests served by the grid: the camera
// server's stand-in as the local node, the relay endpoint for the API, and
// recording sockets for the other computers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "gridops_fixture.h"

using namespace zw;
using gridtest::answer;
using gridtest::build;
using gridtest::Msg;
using gridtest::Peer;
using gridtest::sender;

namespace {

std::function<void(msgbuilder_t&)> with_u32(u16 field, u32 n, std::function<void(msgbuilder_t&)> first = nullptr) {
    return [=](msgbuilder_t& b) {
        if (first) first(b);
        msgbuilder_add_u32(b, field, n);
    };
}

u32 number(Msg m, u16 field) {
    u32 n = 0;
    EXPECT_TRUE(msgdata_get_u32(m.body(), nullptr, field, n));
    return n;
}

std::function<void(msgbuilder_t&)> strs(std::vector<std::pair<u16, std::string>> fields) {
    return [=](msgbuilder_t& b) {
        for (auto& [f, v] : fields) {
            string_scope_t s(v.c_str());
            msgbuilder_add_str(b, f, s);
        }
    };
}

class NodeMsgTest : public gridtest::OpsTest {
protected:
    void SetUp() override {
        OpsTest::SetUp();
        grid_set_local_address(grid, zwtest_str("10.5.0.1"), zwtest_str("tcp://10.5.0.1:5555"));
    }
    // One request from the relay; true when it was acknowledged.
    bool ask(u16 id, std::function<void(msgbuilder_t&)> fill) {
        answers.clear();
        relay_request(build(id, MSGTYPE_Request, fill));
        if (!pump_until([&] { return !answers.empty(); })) return false;
        return acks() == 1;
    }
    // Answers every request the peers hold, so served requests finish.
    void answer_peers() {
        for (auto& p : peers)
            for (auto& m : p->sent)
                if (msg_type(m.msg()) == MSGTYPE_Request && msg_id(m.msg()) != GRIDMSG_NetworkPing)
                    deliver(p->node, answer(m, true, p->address));
    }
};

// Sequence and batch numbers are stored and sent on, never back to the
// sender; a request without its number is refused and stores nothing.
TEST_F(NodeMsgTest, NumbersAreStoredAndForwardedNeverBackToTheSender) {
    start_server();
    attach_relay();
    Peer& a = add_peer("10.5.0.2");
    Peer& b = add_peer("10.5.0.3");
    struct case_t {
        u16 id;
        u16 field;
        u32* stored;
    };
    const case_t cases[] = {{GRIDMSG_SetSequenceNum, CAMERAKEY_PhotoSequenceNum, &grid.sequence_num},
                            {GRIDMSG_SetBatchNum, CAMERAKEY_PhotoBatchNum, &grid.batch_num}};
    for (const case_t& c : cases) {
        // From the API: the camera server and both peers; one answer after the last.
        answers.clear();
        for (Peer* p : {&a, &b}) p->sent.clear();
        size_t at_server = server.count(c.id);
        relay_request(build(c.id, MSGTYPE_Request, with_u32(c.field, 7)));
        ASSERT_TRUE(pump_until([&] { return a.count(c.id) == 1 && server.count(c.id) == at_server + 1; }));
        EXPECT_EQ(*c.stored, 7u);
        for (Peer* p : {&a, &b}) {
            ASSERT_EQ(p->count(c.id), 1u) << p->address;
            EXPECT_EQ(number(p->last(c.id), c.field), 7u);
        }
        pump(20);
        EXPECT_TRUE(answers.empty());
        for (Peer* p : {&a, &b}) deliver(p->node, answer(p->last(c.id), true, p->address));
        ASSERT_TRUE(pump_until([&] { return !answers.empty(); }));
        EXPECT_EQ(acks(), 1);

        // From peer a: carried out here only, never back to a, and a is answered.
        for (Peer* p : {&a, &b}) p->sent.clear();
        deliver(a.node, build(c.id, MSGTYPE_Request, with_u32(c.field, 9, sender(a.address)), 77));
        ASSERT_TRUE(pump_until([&] { return server.count(c.id) == at_server + 2 && !a.sent.empty(); }));
        EXPECT_EQ(*c.stored, 9u);
        EXPECT_EQ(b.count(c.id), 0u);
        ASSERT_EQ(a.sent.size(), 1u);
        EXPECT_EQ(msg_type(a.sent[0].msg()), u32(MSGTYPE_Reply));
        EXPECT_FALSE(msg_is_nack(a.sent[0].msg()));

        // Without the number, or with it as text: refused, nothing stored or sent.
        for (auto fill : {sender(a.address), sender(a.address, "P2P", [&](msgbuilder_t& mb) {
                              msgbuilder_add_str(mb, c.field, zw_STR("11"));
                          })}) {
            a.sent.clear();
            deliver(a.node, build(c.id, MSGTYPE_Request, fill, 78));
            ASSERT_EQ(a.sent.size(), 1u);
            EXPECT_TRUE(msg_is_nack(a.sent[0].msg()));
            EXPECT_EQ(*c.stored, 9u);
        }
        pump(20);
        EXPECT_EQ(server.count(c.id), at_server + 2);
    }
}

// SyncBatchNum levels the Ready cameras' batch numbers at the highest; with
// one Ready camera nothing is sent.
TEST_F(NodeMsgTest, SyncBatchNumLevelsReadyCamerasOnly) {
    attach_relay();
    Peer& a = add_peer("10.5.0.2");
    auto camera = [&](const char* key, u32 status, u32 batch) {
        gridcamera_t* c = grid_find_camera(grid, zwtest_str(key), true);
        c->camera.status = status;
        c->camera.batch_num = batch;
        gridnode_add_camera(*a.node, c);
        return c;
    };
    camera("c|1|1", CAMERASTATUS_Ready, 4);
    gridcamera_t* other = camera("c|1|2", CAMERASTATUS_Busy, 8);
    a.sent.clear();
    relay_request(build(GRIDMSG_SyncBatchNum, MSGTYPE_Request, nullptr));
    ASSERT_TRUE(pump_until([&] { return !answers.empty(); }));
    EXPECT_EQ(acks(), 1);
    EXPECT_TRUE(a.sent.empty());

    other->camera.status = CAMERASTATUS_Ready;
    answers.clear();
    relay_request(build(GRIDMSG_SyncBatchNum, MSGTYPE_Request, nullptr));
    ASSERT_TRUE(pump_until([&] { return a.count(GRIDMSG_SetBatchNum) == 1; }));
    EXPECT_EQ(number(a.last(GRIDMSG_SetBatchNum), CAMERAKEY_PhotoBatchNum), 8u);
    EXPECT_EQ(grid.batch_num, 8u);
    deliver(a.node, answer(a.last(GRIDMSG_SetBatchNum), true, a.address));
    ASSERT_TRUE(pump_until([&] { return !answers.empty(); }));
    EXPECT_EQ(acks(), 1);
}

// RenameNode: the local node also renames the application; an internal node
// is renamed here only; an empty name, an unknown node or a selection that is
// not Single is refused.
TEST_F(NodeMsgTest, RenameNode) {
    start_server();
    attach_relay();
    Peer& a = add_peer("10.5.0.2");
    a.sent.clear();
    size_t options_before = server.count(GRIDMSG_SetOptions);
    relay_request(build(GRIDMSG_RenameNode, MSGTYPE_Request,
                        strs({{GRIDKEY_NodeKey, "10.5.0.1"}, {GRIDKEY_NodeName, "Studio B"}})));
    ASSERT_TRUE(pump_until([&] { return a.count(GRIDMSG_RenameNode) == 1; }));
    answer_peers();
    ASSERT_TRUE(pump_until([&] { return !answers.empty(); }));
    EXPECT_EQ(acks(), 1);
    EXPECT_STREQ(string_cstr(grid_local_node(grid)->name), "Studio B");
    EXPECT_STREQ(string_cstr(grid.options.camera.application_name), "Studio B");
    EXPECT_TRUE(pump_until([&] { return server.count(GRIDMSG_SetOptions) > options_before; }));
    EXPECT_EQ(server.count(GRIDMSG_RenameNode), 0u);

    a.sent.clear();
    EXPECT_TRUE(ask(GRIDMSG_RenameNode, strs({{GRIDKEY_NodeKey, "relay"}, {GRIDKEY_NodeName, "api"}})));
    EXPECT_STREQ(string_cstr(relay->name), "api");
    EXPECT_EQ(a.count(GRIDMSG_RenameNode), 0u);

    struct case_t {
        const char* name;
        std::vector<std::pair<u16, std::string>> fields;
    };
    const case_t refused[] = {
        {"empty name", {{GRIDKEY_NodeKey, "10.5.0.2"}, {GRIDKEY_NodeName, ""}}},
        {"no name", {{GRIDKEY_NodeKey, "10.5.0.2"}}},
        {"unknown node", {{GRIDKEY_NodeKey, "10.5.0.77"}, {GRIDKEY_NodeName, "x"}}},
        {"all nodes", {{GRIDKEY_NodeSelection, "All"}, {GRIDKEY_NodeName, "x"}}},
    };
    for (const case_t& c : refused) {
        EXPECT_FALSE(ask(GRIDMSG_RenameNode, strs(c.fields))) << c.name;
        EXPECT_STREQ(string_cstr(a.node->name), "") << c.name;
        EXPECT_EQ(grid_find_node(grid, zwtest_str("10.5.0.77"), false), nullptr);
    }
    EXPECT_EQ(a.count(GRIDMSG_RenameNode), 0u);
}

// SetNetworkMode: "Unknown" is acknowledged without effect; the local node
// made Master republishes its options, which now reach the peers, before
// SetNetworkMode goes out; a network node takes the mode in its record.
TEST_F(NodeMsgTest, SetNetworkMode) {
    attach_relay();
    Peer& a = add_peer("10.5.0.2");
    Peer& b = add_peer("10.5.0.3");
    auto mode = [](const char* key, const char* name) {
        return strs({{GRIDKEY_NodeKey, key}, {GRIDKEY_NodeNetworkMode, name}});
    };
    a.sent.clear();
    EXPECT_TRUE(ask(GRIDMSG_SetNetworkMode, mode("10.5.0.1", "Unknown")));
    EXPECT_EQ(grid.options.network_mode, u32(GRIDNETWORKMODE_P2P));
    EXPECT_TRUE(a.sent.empty());
    EXPECT_FALSE(ask(GRIDMSG_SetNetworkMode, strs({{GRIDKEY_NodeKey, "10.5.0.1"}})));

    zwtest::StdoutCapture out;
    answers.clear();
    for (Peer* p : {&a, &b}) p->sent.clear();
    relay_request(build(GRIDMSG_SetNetworkMode, MSGTYPE_Request, mode("10.5.0.1", "Master")));
    ASSERT_TRUE(pump_until([&] { return a.count(GRIDMSG_SetNetworkMode) == 1; }));
    std::string text = out.take();
    EXPECT_EQ(zwtest::count_of(text, "GRID network mode set to: Master"), 1) << text;
    EXPECT_EQ(grid.options.network_mode, u32(GRIDNETWORKMODE_Master));
    EXPECT_EQ(grid_local_node(grid)->peer_network_mode, u32(GRIDNETWORKMODE_Master));
    for (Peer* p : {&a, &b}) {
        std::vector<u16> requests;
        for (auto& m : p->sent)
            if (msg_type(m.msg()) == MSGTYPE_Request) requests.push_back(msg_id(m.msg()));
        EXPECT_EQ(requests, (std::vector<u16>{GRIDMSG_SetOptions, GRIDMSG_SetNetworkMode})) << p->address;
        Msg sent = p->last(GRIDMSG_SetNetworkMode);
        string_scope_t name;
        EXPECT_TRUE(msgdata_get_str(sent.body(), nullptr, GRIDKEY_NodeNetworkMode, name));
        EXPECT_STREQ(string_cstr(name), "Master");
    }
    answer_peers();
    ASSERT_TRUE(pump_until([&] { return !answers.empty(); }));
    EXPECT_EQ(acks(), 1);

    // A network node takes the mode in its record.
    for (Peer* p : {&a, &b}) p->sent.clear();
    answers.clear();
    relay_request(build(GRIDMSG_SetNetworkMode, MSGTYPE_Request, mode("10.5.0.3", "Master")));
    ASSERT_TRUE(pump_until([&] { return a.count(GRIDMSG_SetNetworkMode) == 1; }));
    EXPECT_EQ(b.node->peer_network_mode, u32(GRIDNETWORKMODE_Master));
    EXPECT_EQ(a.node->peer_network_mode, u32(GRIDNETWORKMODE_P2P));
    EXPECT_EQ(grid.options.network_mode, u32(GRIDNETWORKMODE_Master));
    answer_peers();
    ASSERT_TRUE(pump_until([&] { return !answers.empty(); }));
}

// CleanNode purges this node's own folders only when the local node is
// selected; a missing download folder is reported clean and the photo store
// is still purged.
TEST_F(NodeMsgTest, CleanNodePurgesOnlyTheLocalNodesFolders) {
    attach_relay();
    Peer& a = add_peer("10.5.0.2");
    namespace fs = std::filesystem;
    fs::path root = zwtest::make_temp_dir("clean");
    fs::path downloads = root / "downloads", store = root / "photos";
    auto fill = [&] {
        for (const fs::path& d : {downloads, store}) {
            fs::create_directories(d / "sub");
            std::ofstream(d / "sub" / "x.jpg") << "x";
        }
    };
    string_copy_cstr(grid.options.camera.download_path, downloads.c_str());
    directory_set(grid.photo_store, zwtest_str(store.c_str()));

    // Only the peer: nothing here is touched.
    fill();
    a.sent.clear();
    answers.clear();
    relay_request(build(GRIDMSG_CleanNode, MSGTYPE_Request, strs({{GRIDKEY_NodeKey, "10.5.0.2"}})));
    ASSERT_TRUE(pump_until([&] { return a.count(GRIDMSG_CleanNode) == 1; }));
    EXPECT_TRUE(fs::exists(downloads / "sub" / "x.jpg"));
    EXPECT_TRUE(fs::exists(store / "sub" / "x.jpg"));
    answer_peers();
    ASSERT_TRUE(pump_until([&] { return !answers.empty(); }));
    EXPECT_EQ(acks(), 1);

    // The local node: both folders purged, or the missing one reported clean.
    struct case_t {
        const char* name;
        bool with_downloads;
        const char* line;
    };
    const case_t cases[] = {{"both", true, "all files purged from download directory: "},
                            {"no downloads", false, "download directory is clean: "}};
    for (const case_t& c : cases) {
        fill();
        if (!c.with_downloads) fs::remove_all(downloads);
        zwtest::StdoutCapture out;
        EXPECT_TRUE(ask(GRIDMSG_CleanNode, strs({{GRIDKEY_NodeKey, "10.5.0.1"}}))) << c.name;
        std::string text = out.take();
        EXPECT_NE(text.find(std::string(c.line) + downloads.string()), std::string::npos) << text;
        EXPECT_FALSE(fs::exists(downloads)) << c.name;
        EXPECT_FALSE(fs::exists(store)) << c.name;
        EXPECT_TRUE(fs::exists(root)) << c.name;
    }
    EXPECT_FALSE(ask(GRIDMSG_CleanNode, strs({{GRIDKEY_NodeKey, "10.5.0.99"}})));
}

// The photos whose files CleanNode purged are left as Delete leaves them:
// marked deleted, no longer saved here, told to the listeners and not
// published; a later RenamePhoto of one looks for no file. A photo saved
// outside the download folder, and another node's photo that is not here,
// keep their records.
TEST_F(NodeMsgTest, CleanNodeMarksThePhotosItPurgedDeleted) {
    attach_relay();
    Peer& a = add_peer("10.5.0.2");
    namespace fs = std::filesystem;
    const fs::path root = zwtest::make_temp_dir("cleanphotos");
    const fs::path downloads = root / "downloads", fallback = root / "fallback";
    string_copy_cstr(grid.options.camera.download_path, downloads.c_str());
    directory_set(grid.photo_store, zwtest_str((root / "photos").c_str()));
    struct photo_case {
        const char* key;
        gridnode_t* node;
        fs::path file;  // written when the photo is saved here
        bool saved_here;
        bool purged;
    };
    const photo_case cases[] = {
        {"own", grid_local_node(grid), downloads / "sub" / "own.jpg", true, true},
        {"collected", a.node, downloads / "collected.jpg", true, true},
        {"fallback", grid_local_node(grid), fallback / "fallback.jpg", true, false},
        {"elsewhere", a.node, downloads / "elsewhere.jpg", false, false},
    };
    for (const photo_case& c : cases) {
        gridphoto_t* p = grid_find_photo(grid, zwtest_str(c.key), true);
        p->info.location = PHOTOLOCATION_LocalDisk;
        string_copy_cstr(p->info.computed_name, c.key);
        string_copy_cstr(p->info.extension, ".jpg");
        filename_set(p->info.file, zwtest_str(c.file.c_str()));
        gridnode_add_photo(*c.node, p);
        if (c.saved_here) {
            fs::create_directories(c.file.parent_path());
            zwtest::write_file_string(c.file.string(), "jpeg");
            p->is_saved = true;
        }
    }
    std::vector<std::string> told;
    gridclient_t listener;
    gridclient_init(listener);
    listener.userctx = &told;
    listener.photo_updated = [](void* u, gridphoto_t* p) {
        static_cast<std::vector<std::string>*>(u)->push_back(string_cstr(p->info.key));
    };
    grid_add_client(grid, &listener);
    a.sent.clear();

    EXPECT_TRUE(ask(GRIDMSG_CleanNode, strs({{GRIDKEY_NodeKey, "10.5.0.1"}})));
    grid_remove_client(grid, &listener);
    for (const photo_case& c : cases) {
        gridphoto_t* p = grid_find_photo(grid, zwtest_str(c.key), false);
        ASSERT_NE(p, nullptr) << c.key;
        EXPECT_EQ(p->info.location, u32(c.purged ? PHOTOLOCATION_Deleted : PHOTOLOCATION_LocalDisk)) << c.key;
        EXPECT_EQ(p->is_saved, c.saved_here && !c.purged) << c.key;
        EXPECT_EQ(std::count(told.begin(), told.end(), c.key), c.purged ? 1 : 0) << c.key;
    }
    EXPECT_TRUE(fs::exists(fallback / "fallback.jpg"));
    EXPECT_EQ(a.count(GRIDMSG_PhotoUpdated), 0u);

    zwtest::StdoutCapture out;
    answers.clear();
    relay_request(build(GRIDMSG_RenamePhoto, MSGTYPE_Request,
                        strs({{CAMERAKEY_PhotoSelection, "Single"},
                              {CAMERAKEY_PhotoKey, "own"},
                              {CAMERAKEY_PhotoComputedName, "renamed.jpg"}})));
    ASSERT_TRUE(pump_until([&] { return a.count(GRIDMSG_RenamePhoto) == 1; }));
    answer_peers();
    ASSERT_TRUE(pump_until([&] { return !answers.empty(); }));
    EXPECT_EQ(acks(), 1);
    const std::string text = out.take();
    EXPECT_EQ(text.find("failed to rename photo"), std::string::npos) << text;
}

// RemoveNode removes the selected network nodes, never the local node.
TEST_F(NodeMsgTest, RemoveNodeNeverRemovesTheLocalNode) {
    attach_relay();
    Peer& a = add_peer("10.5.0.2");
    Peer& b = add_peer("10.5.0.3");
    a.sent.clear();
    answers.clear();
    relay_request(build(GRIDMSG_RemoveNode, MSGTYPE_Request, [](msgbuilder_t& mb) {
        msgbuilder_add_str(mb, GRIDKEY_NodeSelection, zw_STR("Multiple"));
        stringarray_t keys;
        stringarray_init(keys);
        stringarray_append(keys, zw_STR("10.5.0.1"));
        stringarray_append(keys, zw_STR("10.5.0.3"));
        msgbuilder_add_astr(mb, GRIDKEY_NodeKeys, keys);
        stringarray_term(keys);
    }));
    ASSERT_TRUE(pump_until([&] { return a.count(GRIDMSG_RemoveNode) == 1; }));
    deliver(a.node, answer(a.last(GRIDMSG_RemoveNode), true, a.address));
    ASSERT_TRUE(pump_until([&] { return !answers.empty(); }));
    EXPECT_EQ(b.node->status, u32(GRIDNODESTATUS_Removed));
    EXPECT_EQ(a.node->status, u32(GRIDNODESTATUS_Ready));
    EXPECT_NE(grid_local_node(grid)->status, u32(GRIDNODESTATUS_Removed));
    EXPECT_EQ(a.count(GRIDMSG_RemoveNode), 1u);
}

}  // namespace

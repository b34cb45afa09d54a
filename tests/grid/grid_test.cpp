// Grid records: find-or-add of the four kinds, the listeners, the local node
// and the shared camera metadata.
#include <gtest/gtest.h>

#include <string>

#include "grid_fixture.h"
#include "zw/core/msgnames.h"

using namespace zw;
using gridtest::GridTest;
using gridtest::Recorder;

namespace {

// Turns a grid string into a std::string, so that EXPECT_EQ compares the characters and not two
// pointers.
std::string str(const string_t& s) { return string_cstr(s); }

TEST_F(GridTest, FindOrAdd) {
    // An empty key is refused even with create set: the result is null, no record is made and no
    // listener hears of it.
    string_scope_t empty;
    EXPECT_EQ(grid_find_node(grid, empty, true), nullptr);
    EXPECT_EQ(grid_find_camera(grid, empty, true), nullptr);
    EXPECT_EQ(grid_find_photo(grid, empty, true), nullptr);
    EXPECT_EQ(grid_find_barcode(grid, empty, true), nullptr);
    EXPECT_TRUE(rec.events.empty());

    // Missing keys without create stay missing.
    EXPECT_EQ(grid_find_photo(grid, zwtest_str("p1"), false), nullptr);

    gridphoto_t* photos[3];
    // Created out of alphabetical order on purpose: "c" must get index 0 and "a" index 1, which an
    // index taken from sorted keys would get wrong.
    const char* keys[3] = {"c", "a", "b"};
    for (int i = 0; i < 3; ++i) photos[i] = grid_find_photo(grid, zwtest_str(keys[i]), true);
    gridcamera_t* camera = grid_find_camera(grid, zwtest_str("Canon Inc.|EOS R5|1"), true);
    gridbarcode_t* barcode = grid_find_barcode(grid, zwtest_str("uuid-1"), true);
    gridnode_t* node = grid_find_node(grid, zwtest_str("10.0.0.2"), true);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"photo added c", "photo added a", "photo added b",
                                                    "camera added Canon Inc.|EOS R5|1", "barcode added uuid-1",
                                                    "node added 10.0.0.2"}));
    // An existing key returns the same record and fires nothing.
    rec.events.clear();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(grid_find_photo(grid, zwtest_str(keys[i]), true), photos[i]);
    EXPECT_EQ(grid_find_camera(grid, zwtest_str("Canon Inc.|EOS R5|1"), true), camera);
    EXPECT_EQ(grid_find_barcode(grid, zwtest_str("uuid-1"), false), barcode);
    EXPECT_EQ(grid_find_node(grid, zwtest_str("10.0.0.2"), true), node);
    EXPECT_TRUE(rec.events.empty());

    // Indexes are creation order and stay put as more records arrive, and
    // every key is found again among thousands (about 30 in each bucket).
    std::vector<gridphoto_t*> many;
    // The explicit return type matters, since without it the lambda would return a string_t by
    // value. The keys are all different, from "x0" and "x7919" up to "x23749081", and the largest
    // product still fits an int.
    auto many_key = [&](int i) -> const string_t& { return zwtest_str(("x" + std::to_string(i * 7919)).c_str()); };
    for (int i = 0; i < 3000; ++i) many.push_back(grid_find_photo(grid, many_key(i), true));
    // The 3000 additions were recorded as events; they are dropped here so that the check after
    // the lookups sees what the lookups alone fired.
    rec.events.clear();
    // The key is built anew for the lookup, so a match has to come from its characters and not
    // from the string object used at creation.
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(grid_find_photo(grid, many_key(i), true), many[size_t(i)]) << i;
    EXPECT_TRUE(rec.events.empty());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(photos[i]->index, u64(i));
        EXPECT_EQ(array_get(grid_photos(grid), u64(i)), photos[i]);
    }
    // Keys that share their first bytes, or are shorter than them, stay apart.
    const char* close[] = {"abcdefgh", "abcdefgh1", "abcdefgh2", "abcdefg", "abc", "ab", "b", "abcdefgha", "\xff\xfe"};
    // "b" already exists from the first three photos, so that entry is found while the others are
    // added. The loop below works for both, as it compares pointers and stored keys.
    std::vector<gridphoto_t*> near;
    for (const char* k : close) near.push_back(grid_find_photo(grid, zwtest_str(k), true));
    for (size_t i = 0; i < near.size(); ++i) {
        EXPECT_EQ(grid_find_photo(grid, zwtest_str(close[i]), false), near[i]) << close[i];
        EXPECT_EQ(str(near[i]->info.key), close[i]);
    }
    // Near misses: "abcdefgh3" differs from stored keys in its ninth byte alone, and "abcd" lies
    // between the stored "abc" and "abcdefg". Neither may be taken for a neighbour.
    EXPECT_EQ(grid_find_photo(grid, zwtest_str("abcdefgh3"), false), nullptr);
    EXPECT_EQ(grid_find_photo(grid, zwtest_str("abcd"), false), nullptr);
    EXPECT_EQ(node->index, 1u);  // the local node is first
    EXPECT_EQ(node->grid, &grid);
    // A node made by a lookup has no socket yet, so it starts disconnected although it already
    // counts as a reachable network node.
    EXPECT_EQ(node->status, GRIDNODESTATUS_Disconnected);
    EXPECT_TRUE(node->is_network);
    EXPECT_TRUE(node->is_reachable);
    EXPECT_EQ(node->peer_network_mode, GRIDNETWORKMODE_Unknown);
    EXPECT_TRUE(camera->relink_pending);
    EXPECT_FALSE(string_is_empty(photos[0]->created));
}

TEST_F(GridTest, LocalNode) {
    gridnode_t* local = grid_local_node(grid);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(str(local->key), "local");
    EXPECT_TRUE(local->is_local);
    EXPECT_FALSE(local->is_network);
    EXPECT_EQ(str(local->platform), "linux");
    EXPECT_EQ(grid_find_node(grid, zwtest_str("local"), false), local);
    EXPECT_EQ(grid_find_node(grid, zwtest_str("127.0.0.5"), false), nullptr);
    grid_set_local_address(grid, zwtest_str("127.0.0.5"), zwtest_str("tcp://127.0.0.5:7000"));
    // Create is set, yet no second node may appear: once the address is known, it is another name
    // for the local node. The node count of 1 below confirms it.
    EXPECT_EQ(grid_find_node(grid, zwtest_str("127.0.0.5"), true), local);
    EXPECT_EQ(str(gridnode_key(*local)), "127.0.0.5");
    EXPECT_EQ(str(gridnode_endpoint(*local)), "tcp://127.0.0.5:7000");
    EXPECT_EQ(array_size(grid_nodes(grid)), 1u);
    // The fixture adds the recorder after starting the grid, so the local node's own arrival is
    // not heard, and setting its address fires nothing either.
    EXPECT_TRUE(rec.events.empty());
}

TEST_F(GridTest, Clients) {
    // Added twice: called twice, and one removal removes both entries.
    grid_add_client(grid, &rec.client);
    Recorder partial;
    partial.client.camera_added = nullptr;  // a null slot skips this client only
    grid_add_client(grid, &partial.client);
    grid_find_camera(grid, zwtest_str("k1"), true);
    grid_find_node(grid, zwtest_str("10.0.0.9"), true);
    // Two entries for the same client give two calls for one new camera.
    EXPECT_EQ(rec.count("camera added k1"), 2);
    EXPECT_EQ(rec.count("node added 10.0.0.9"), 2);
    EXPECT_EQ(partial.events, (std::vector<std::string>{"node added 10.0.0.9"}));
    grid_remove_client(grid, &rec.client);
    // Three entries were registered, rec twice and partial once; removing rec takes out both of
    // its entries and leaves one.
    EXPECT_EQ(array_size(grid.clients), 1u);
    grid_find_camera(grid, zwtest_str("k2"), true);
    EXPECT_EQ(rec.count("camera added k2"), 0);
    // partial is a local of this test and is gone before TearDown stops the grid, so it has to be
    // unregistered here or the grid would keep a dangling pointer.
    grid_remove_client(grid, &partial.client);
}

TEST_F(GridTest, MetadataStoredBeforeTheCameraExists) {
    // Holding a reference is fine: the fixture keeps the string behind a unique_ptr until
    // TearDown, so it stays put when the list of strings grows.
    const string_t& key = zwtest_str("Nikon|Z9|77");
    camerametadatarecord_t early;
    camerametadatarecord_init(early);
    ASSERT_TRUE(camerametadatarecord_open(early, key));
    ASSERT_TRUE(camerametadatarecord_set_name(early, zwtest_str("Left")));
    // The camera is created after the name was stored, so its metadata must pick up the existing
    // entry for the key instead of starting blank.
    gridcamera_t* camera = grid_find_camera(grid, key, true);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(str(camerametadatarecord_get(camera->camera.metadata).name), "Left");
    // Released after the check, so early is still open while the camera's name is read; the test
    // does not cover a name outliving its last open record.
    camerametadatarecord_term(early);
}

TEST_F(GridTest, SetOptionsUpdatesTheLocalNode) {
    gridoptions_t options;
    gridoptions_init(options);
    string_copy_cstr(options.camera.download_path, zwtest::make_temp_dir("grid-options").c_str());
    string_copy_cstr(options.camera.application_name, "Rig A");
    options.network_mode = GRIDNETWORKMODE_Master;
    options.network_liveview_consumer = true;
    options.persist_photos = true;
    // The same options are applied twice. Round 0 changes the download path and logs it, round 1
    // finds it unchanged and stays silent about it, but both rounds report the local node as
    // updated once.
    for (int round = 0; round < 2; ++round) {
        rec.events.clear();
        // Declared inside the loop so that each round captures its own output, and round 0's log
        // line cannot satisfy the check in round 1.
        zwtest::StdoutCapture out;
        grid_set_options(grid, options);
        std::string text = out.take();
        // The path is logged only when it changed.
        EXPECT_EQ(text.find("photo download path updated (") != std::string::npos, round == 0) << text;
        EXPECT_EQ(rec.count("node updated local"), 1);
    }
    gridnode_t* local = grid_local_node(grid);
    EXPECT_EQ(str(local->name), "Rig A");
    EXPECT_EQ(local->peer_network_mode, GRIDNETWORKMODE_Master);
    EXPECT_TRUE(local->is_liveview_consumer);
    EXPECT_TRUE(grid_options(grid)->persist_photos);
    EXPECT_EQ(str(grid_options(grid)->camera.download_path), str(options.camera.download_path));
    gridoptions_term(options);
}

TEST_F(GridTest, DumpNamesGridMessagesAndFields) {
    // The message is built and dumped but never delivered. build copies the finished bytes into m,
    // so they remain readable after the builder is gone.
    gridtest::Msg m = gridtest::build(2033, MSGTYPE_Request, [](msgbuilder_t& b) {
        buffer_t data;
        // Refers to the three letters without copying them or their closing NUL; the literal
        // outlives the build.
        buffer_init_reference(data, "abc", 3);
        msgbuilder_add_raw(b, 2012, data);
    });
    string_scope_t dump;
    msg_dump(m.msg(), dump);
    std::string text = dump.c_str();
    EXPECT_NE(text.find("TransferPhoto"), std::string::npos) << text;
    EXPECT_NE(text.find("TransferData"), std::string::npos) << text;
    // The camera keys are registered too.
    EXPECT_EQ(str(msg_field_name(1017)), "CameraKey");
}

}  // namespace

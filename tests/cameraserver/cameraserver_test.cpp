// The camera server on its own camera thread with simulated cameras: the
// first capture end to end, one reply per request, selections, lost cameras,
// work for cameras lent to a download, and shutdown with tasks outstanding.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "cameraserver/server_fixture.h"

using namespace zw;
using namespace cstest;

TEST_F(ServerThread, FirstCaptureEndToEnd) {
    set_option("zwcamera.num_test_devices", "2");
    // Detected, not connected yet.
    ASSERT_TRUE(pump_until([&] { return statuses().size() == 2; }));
    EXPECT_FALSE(all_ready(2));

    ASSERT_TRUE(ack(GRIDMSG_SetOptions, options(true, download_dir)));
    ASSERT_TRUE(pump_until([&] { return all_ready(2); }));

    zwtest::StdoutCapture out;
    const size_t mark = received.size();
    ASSERT_TRUE(ack(GRIDMSG_Shoot, all()));
    // A file shows in the folder before the camera thread has finished
    // writing it: the wait is for both files whole.
    auto whole = [&] {
        size_t n = 0;
        for (const std::string& f : downloaded())
            n += std::find(sources.begin(), sources.end(), zwtest::read_file_string(f)) != sources.end();
        return n;
    };
    ASSERT_TRUE(pump_until([&] { return num_photos(mark) >= 2 && whole() >= 2; }));
    const std::string log = out.take();
    EXPECT_NE(log.find("camera request: Shoot"), std::string::npos);
    EXPECT_NE(log.find("camera response: Shoot - ok"), std::string::npos);

    std::vector<std::string> files = downloaded();
    ASSERT_EQ(files.size(), 2u);
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        EXPECT_NE(std::find(sources.begin(), sources.end(), zwtest::read_file_string(f)), sources.end());
    }

    // The same options again switch nothing on: a camera disconnected in
    // between stays disconnected.
    ASSERT_TRUE(ack(GRIDMSG_Disconnect, single(key_of(1))));
    ASSERT_TRUE(pump_until([&] { return statuses()[key_of(1)] == "Disconnected"; }));
    ASSERT_TRUE(ack(GRIDMSG_SetOptions, options(true, download_dir)));
    pump_for(300);
    EXPECT_EQ(statuses()[key_of(1)], "Disconnected");
}

namespace {

struct Row {
    const char* name;
    u16 id;
    Fill fill;
    bool expected;
    const char* reason;
    // Photos the row publishes before its cameras are back from their
    // downloads: each is published when taken and once downloaded. A later
    // row must find the cameras back, or its work waits for them.
    size_t photos = 0;
};

}  // namespace

TEST_F(ServerThread, EveryRequestGetsOneReply) {
    ASSERT_TRUE(connect(2));
    // A photo of camera 0 for the photo requests.
    size_t mark = received.size();
    ASSERT_TRUE(ack(GRIDMSG_Shoot, single(key_of(0))));
    ASSERT_TRUE(pump_until([&] { return num_photos(mark) >= 1; }));
    // Published when taken and again once downloaded, with the camera back.
    ASSERT_TRUE(pump_until([&] { return num_photos(mark) >= 2 && downloaded().size() == 1; }));
    const std::string pkey = events(GRIDMSG_PhotoUpdated, mark)[0]->str(CAMERAKEY_PhotoKey);

    const Fill relink = str(CAMERAKEY_PhotoSelection, "Single") + str(CAMERAKEY_PhotoKey, pkey) +
                        str(CAMERAKEY_CameraKey, key_of(0)) + str(CAMERAKEY_PhotoOriginalPath, "DSC_0001.JPG") +
                        str(CAMERAKEY_PhotoPersistentID, "1") + u32f(CAMERAKEY_PhotoStorageID, 1) +
                        str(CAMERAKEY_PhotoComputedName, "x") + str(CAMERAKEY_PhotoSessionName, "s") +
                        u32f(CAMERAKEY_PhotoSessionNum, 1) + u32f(CAMERAKEY_PhotoBatchNum, 1) +
                        u32f(CAMERAKEY_PhotoSequenceNum, 1);
    const Fill enable_on = all() + boolf(GRIDKEY_Enable, true);
    // In order: rows may rely on the state earlier rows left.
    const std::vector<Row> rows = {
        {"SetOptions", GRIDMSG_SetOptions, options(true, download_dir), true, "a body"},
        {"SetSequenceNum", GRIDMSG_SetSequenceNum, u32f(CAMERAKEY_PhotoSequenceNum, 5), true, "always"},
        {"SetBatchNum", GRIDMSG_SetBatchNum, u32f(CAMERAKEY_PhotoBatchNum, 3), true, "always"},
        {"RenamePhoto", GRIDMSG_RenamePhoto, photo(pkey) + str(CAMERAKEY_PhotoComputedName, "renamed"), true,
         "the photo is tracked"},
        {"DetectCameras", GRIDMSG_DetectCameras, nothing(), true, "the simulated driver detects"},
        {"Connect", GRIDMSG_Connect, all(), true, "both are connected already"},
        {"Shoot", GRIDMSG_Shoot, all(), true, "both capture", 4},
        {"Autofocus", GRIDMSG_Autofocus, all(), true, "the simulated camera drives its autofocus"},
        {"Identify", GRIDMSG_Identify, all(), true, "an identification shot, deleted from the camera"},
        {"LiveviewFocus", GRIDMSG_LiveviewFocus, all() + str(CAMERAKEY_CameraLiveviewFocusStep, "Near1"), false,
         "no live view in the simulated camera"},
        {"LiveviewPosition", GRIDMSG_LiveviewPosition,
         all() + s32f(CAMERAKEY_CameraLiveviewPositionX, 10) + s32f(CAMERAKEY_CameraLiveviewPositionY, 10), false,
         "no live view"},
        {"EnableLiveview", GRIDMSG_EnableLiveview, enable_on, false, "no live view"},
        {"EnableLiveviewZoom", GRIDMSG_EnableLiveviewZoom, enable_on, false, "no live view"},
        {"EnableLiveviewDOF", GRIDMSG_EnableLiveviewDOF, enable_on, false, "no live view"},
        {"EnableVideo", GRIDMSG_EnableVideo, enable_on, false, "no video recording"},
        {"SetProperty", GRIDMSG_SetProperty,
         all() + str(CAMERAKEY_CameraPropertyType, "ISO") + str(CAMERAKEY_CameraPropertyValue, "100"), false,
         "the simulated camera describes no properties"},
        {"IncrementProperty", GRIDMSG_IncrementProperty,
         all() + str(CAMERAKEY_CameraPropertyType, "ISO") + s32f(CAMERAKEY_CameraPropertyStep, 1), false,
         "no properties"},
        {"SyncClocks", GRIDMSG_SyncClocks, all() + s64f(CAMERAKEY_CameraDateTimeOffset, 0), false,
         "no date-time property"},
        {"CheckClocks", GRIDMSG_CheckClocks, all(), false, "no date-time property"},
        {"LiveviewFPS", GRIDMSG_LiveviewFPS, all() + s32f(CAMERAKEY_CameraLiveviewFPS, 5), true,
         "the selection's result only"},
        {"SetShutterButton", GRIDMSG_SetShutterButton, all() + str(CAMERAKEY_CameraShutterButton, "Half"), false,
         "no shutter-button control"},
        {"PowerZoomPosition", GRIDMSG_PowerZoomPosition, all() + s32f(CAMERAKEY_CameraPowerZoomPosition, 10), false,
         "no power zoom"},
        {"PowerZoomDirection", GRIDMSG_PowerZoomDirection, all() + str(CAMERAKEY_CameraPowerZoomDirection, "Tele1"),
         false, "no power zoom"},
        {"PowerZoomStop", GRIDMSG_PowerZoomStop, all(), true, "no zoom is moving"},
        {"EngageLatch", GRIDMSG_EngageLatch, all() + s32f(CAMERAKEY_CameraLatchIndex, 7), true, "both wait on latch 7"},
        {"CancelLatch", GRIDMSG_CancelLatch, s32f(CAMERAKEY_CameraLatchIndex, 7), true, "a valid latch"},
        {"ReleaseLatch", GRIDMSG_ReleaseLatch, s32f(CAMERAKEY_CameraLatchIndex, 7), true, "a valid latch"},
        {"EngageTrigger", GRIDMSG_EngageTrigger, all(), true, "both wait on latch 0"},
        {"CancelTrigger", GRIDMSG_CancelTrigger, nothing(), true, "always"},
        {"ReleaseTrigger", GRIDMSG_ReleaseTrigger, s32f(CAMERAKEY_CameraTriggerInterval, 10), true, "always"},
        {"Download", GRIDMSG_Download, photo(pkey), true, "saved already"},
        {"Reshoot", GRIDMSG_Reshoot, photo(pkey), true, "the camera captures again", 2},
        {"Delete", GRIDMSG_Delete, photo(pkey), true, "a tracked photo of a camera with the camera thread"},
        {"CleanNode", GRIDMSG_CleanNode, nothing(), true, "always"},
        {"RelinkPhoto", GRIDMSG_RelinkPhoto, relink, false,
         "the store was cleaned, and the simulated camera cannot list its objects"},
        {"Format", GRIDMSG_Format, all(), false, "the simulated camera cannot format"},
        {"Disconnect", GRIDMSG_Disconnect, all(), true, "both disconnect"},
        {"CameraUpdated", GRIDMSG_CameraUpdated, all(), false, "an event, not a request"},
        {"GetCamera", GRIDMSG_GetCamera, all(), false, "not a camera request"},
    };
    std::set<u16> ids;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + ": " + row.reason);
        ids.insert(row.id);
        const size_t before = received.size();
        const u32 seq = send(row.id, row.fill);
        const int at = await_reply(seq);
        ASSERT_GE(at, 0);
        EXPECT_EQ(!received[size_t(at)].nack, row.expected);
        if (row.photos > 0) {
            EXPECT_TRUE(pump_until([&] { return num_photos(before) >= row.photos; }));
        }
        pump_for(100);
        EXPECT_EQ(num_replies(seq), 1u);
    }
    EXPECT_EQ(ids.size(), 37u + 2u);
}

TEST_F(ServerThread, BadInputIsRefusedWithoutDeviceWork) {
    ASSERT_TRUE(connect(2));
    std::vector<std::string> many(5000);
    for (size_t i = 0; i < many.size(); ++i) many[i] = "Nikon|D5300|NONE_" + std::to_string(i);
    struct Bad {
        const char* name;
        std::vector<u8> msg;
        bool expected;
    };
    // Shoot is the vehicle where it can be: any device work would take a
    // picture. Positive rows are those that select no device.
    const std::vector<Bad> rows = {
        {"no body", build_bare(GRIDMSG_Shoot), false},
        {"no selection", build(GRIDMSG_Shoot, str(CAMERAKEY_PhotoOrigin, "x")), false},
        {"selection names nothing", build(GRIDMSG_Shoot, str(CAMERAKEY_CameraSelection, "Some")), false},
        {"selection of another type", build(GRIDMSG_Shoot, u32f(CAMERAKEY_CameraSelection, 1)), false},
        {"Single without a key", build(GRIDMSG_Shoot, str(CAMERAKEY_CameraSelection, "Single")), false},
        {"Single with an unknown key", build(GRIDMSG_Shoot, single("Nikon|D5300|NONE")), false},
        {"Group without a group", build(GRIDMSG_Shoot, str(CAMERAKEY_CameraSelection, "Group")), false},
        {"Multiple without keys", build(GRIDMSG_Shoot, str(CAMERAKEY_CameraSelection, "Multiple")), false},
        {"BulbTimer of another type", build(GRIDMSG_Shoot, all() + str(GRIDKEY_BulbTimer, "10")), false},
        {"PhotoOrigin of another type", build(GRIDMSG_Shoot, all() + u32f(CAMERAKEY_PhotoOrigin, 1)), false},
        {"None", build(GRIDMSG_Shoot, str(CAMERAKEY_CameraSelection, "None")), true},
        {"empty key list",
         build(
             GRIDMSG_Shoot, str(CAMERAKEY_CameraSelection, "Multiple") +
                                [](msgbuilder_t& b) { return add_astr(b, CAMERAKEY_CameraKeys, {}); }),
         true},
        {"5000 unknown keys",
         build(
             GRIDMSG_Shoot, str(CAMERAKEY_CameraSelection, "Multiple") +
                                [&](msgbuilder_t& b) { return add_astr(b, CAMERAKEY_CameraKeys, many); }),
         true},
        {"batch number as text", build(GRIDMSG_SetBatchNum, str(CAMERAKEY_PhotoBatchNum, "3")), false},
        {"sequence number missing", build(GRIDMSG_SetSequenceNum, nothing()), false},
        {"unknown focus step", build(GRIDMSG_LiveviewFocus, all() + str(CAMERAKEY_CameraLiveviewFocusStep, "Nearest")),
         false},
        {"unknown property type",
         build(GRIDMSG_SetProperty,
               all() + str(CAMERAKEY_CameraPropertyType, "Loudness") + str(CAMERAKEY_CameraPropertyValue, "1")),
         false},
        {"unknown shutter-button state",
         build(GRIDMSG_SetShutterButton, all() + str(CAMERAKEY_CameraShutterButton, "Pressed")), false},
        {"no live-view rate", build(GRIDMSG_LiveviewFPS, all()), false},
        {"Enable missing", build(GRIDMSG_EnableLiveview, all()), false},
        {"date offset missing", build(GRIDMSG_SyncClocks, all()), false},
        {"latch index -1", build(GRIDMSG_EngageLatch, all() + s32f(CAMERAKEY_CameraLatchIndex, -1)), false},
        {"latch index 100", build(GRIDMSG_EngageLatch, all() + s32f(CAMERAKEY_CameraLatchIndex, 100)), false},
        {"release latch 100", build(GRIDMSG_ReleaseLatch, s32f(CAMERAKEY_CameraLatchIndex, 100)), false},
        {"trigger interval missing", build(GRIDMSG_ReleaseTrigger, nothing()), false},
        {"rename without a name", build(GRIDMSG_RenamePhoto, str(CAMERAKEY_PhotoSelection, "All")), false},
        {"rename to nothing but separators",
         build(GRIDMSG_RenamePhoto, str(CAMERAKEY_PhotoSelection, "All") + str(CAMERAKEY_PhotoComputedName, "//")),
         false},
        {"relink of several photos",
         build(GRIDMSG_RelinkPhoto, str(CAMERAKEY_PhotoSelection, "All") + str(CAMERAKEY_PhotoKey, "k")), false},
        {"photo selection missing", build(GRIDMSG_Download, nothing()), false},
        {"options without a body", build_bare(GRIDMSG_SetOptions), false},
        {"an unknown id", build(1999, all()), false},
    };
    for (const Bad& row : rows) {
        SCOPED_TRACE(row.name);
        zwtest::StdoutCapture out;
        const int at = await_reply(send(row.msg));
        const std::string log = out.take();
        ASSERT_GE(at, 0);
        EXPECT_EQ(!received[size_t(at)].nack, row.expected);
        EXPECT_EQ(log.find("InitiateCapture"), std::string::npos);
    }
    // Extreme values reach the devices unchanged, which refuse or keep them.
    zwtest::StdoutCapture out;
    EXPECT_FALSE(ack(GRIDMSG_EngageLatch, all() + s32f(CAMERAKEY_CameraLatchIndex, -1)));
    EXPECT_FALSE(ack(GRIDMSG_SyncClocks, all() + s64f(CAMERAKEY_CameraDateTimeOffset, INT64_MAX)));
    EXPECT_FALSE(ack(GRIDMSG_PowerZoomPosition, all() + s32f(CAMERAKEY_CameraPowerZoomPosition, INT32_MIN)));
    const size_t mark = received.size();
    EXPECT_TRUE(ack(GRIDMSG_LiveviewFPS,
                    all() + s32f(CAMERAKEY_CameraLiveviewFPS, -5) + s32f(CAMERAKEY_CameraLiveviewVideoFPS, INT32_MIN)));
    EXPECT_NE(out.take().find("invalid trigger latch: -1"), std::string::npos);
    for (const Received* e : events(GRIDMSG_CameraUpdated, mark)) {
        if (e->has(CAMERAKEY_CameraLiveviewFPS)) {
            EXPECT_LT(e->u32v(CAMERAKEY_CameraLiveviewFPS), 1000u);
        }
    }
    // Still serving.
    EXPECT_TRUE(ack(GRIDMSG_SetSequenceNum, u32f(CAMERAKEY_PhotoSequenceNum, 1)));
}

namespace {

void set_metadata(int camera, const std::function<void(camerametadatarecord_t&)>& edit) {
    camerametadatarecord_t h;
    camerametadatarecord_init(h);
    string_t k;
    string_init(k);
    string_set_std(k, key_of(camera));
    ASSERT_TRUE(camerametadatarecord_open(h, k));
    edit(h);
    string_term(k);
    camerametadatarecord_term(h);
}

void set_trigger_index(int camera, s32 index) {
    set_metadata(camera, [&](camerametadatarecord_t& h) { camerametadatarecord_set_trigger_index(h, index); });
}

}  // namespace

TEST_F(ServerThread, SelectionsActInTriggerOrderAndSkipUnknownKeys) {
    ASSERT_TRUE(connect(3));
    // Trigger indexes in reverse key order.
    for (int i = 0; i < 3; ++i) set_trigger_index(i, 2 - i);
    size_t mark = received.size();
    int at = await_reply(send(GRIDMSG_LiveviewFPS, all() + s32f(CAMERAKEY_CameraLiveviewFPS, 9)));
    ASSERT_GE(at, 0);
    EXPECT_FALSE(received[size_t(at)].nack);
    std::vector<std::string> order;
    for (const Received* e : events(GRIDMSG_CameraUpdated, mark, size_t(at)))
        if (e->u32v(CAMERAKEY_CameraLiveviewFPS) == 9) order.push_back(e->str(CAMERAKEY_CameraKey));
    EXPECT_EQ(order, (std::vector<std::string>{key_of(2), key_of(1), key_of(0)}));

    // An unknown key is skipped; the known one is acted on.
    mark = received.size();
    at = await_reply(send(
        GRIDMSG_LiveviewFPS, str(CAMERAKEY_CameraSelection, "Multiple") + [](msgbuilder_t& b) {
            return add_astr(b, CAMERAKEY_CameraKeys, {"Nikon|D5300|NONE", key_of(1)});
        } + s32f(CAMERAKEY_CameraLiveviewFPS, 11)));
    ASSERT_GE(at, 0);
    EXPECT_FALSE(received[size_t(at)].nack);
    order.clear();
    for (const Received* e : events(GRIDMSG_CameraUpdated, mark, size_t(at)))
        if (e->u32v(CAMERAKEY_CameraLiveviewFPS) == 11) order.push_back(e->str(CAMERAKEY_CameraKey));
    EXPECT_EQ(order, (std::vector<std::string>{key_of(1)}));
}

// Camera 0 is lent to its download thread for about two seconds while
// requests arrive for it.
TEST_F(ServerThread, CameraLentToADownload) {
    ASSERT_TRUE(connect(2));
    set_metadata(0, [](camerametadatarecord_t& h) { camerametadatarecord_set_group(h, zw_STR("studio")); });
    use_big_photo();
    const size_t shot = received.size();
    ASSERT_TRUE(ack(GRIDMSG_Shoot, single(key_of(0))));
    const size_t lent = received.size();

    // Immediate work on the lent camera waits for it, and is answered when
    // done.
    const u32 fps17 = send(GRIDMSG_LiveviewFPS, single(key_of(0)) + s32f(CAMERAKEY_CameraLiveviewFPS, 17));
    const u32 fps18 =
        send(GRIDMSG_LiveviewFPS, str(CAMERAKEY_CameraSelection, "Group") + str(CAMERAKEY_CameraGroup, "studio") +
                                      s32f(CAMERAKEY_CameraLiveviewFPS, 18));
    // A latch may be released before the camera is back: refused at once,
    // with a line naming the camera.
    {
        zwtest::StdoutCapture out;
        EXPECT_FALSE(ack(GRIDMSG_EngageLatch, single(key_of(0)) + s32f(CAMERAKEY_CameraLatchIndex, 7)));
        EXPECT_NE(out.take().find(key_of(0) + "] EngageLatch failed: the camera is busy"), std::string::npos);
        EXPECT_TRUE(ack(GRIDMSG_CancelLatch, s32f(CAMERAKEY_CameraLatchIndex, 7)));
    }
    // Work that waits on the device until it is handed back.
    EXPECT_TRUE(ack(GRIDMSG_SetBatchNum, u32f(CAMERAKEY_PhotoBatchNum, 42)));
    const u32 shutter = send(GRIDMSG_SetShutterButton, single(key_of(0)) + str(CAMERAKEY_CameraShutterButton, "Half"));
    const u32 disconnect =
        send(GRIDMSG_Disconnect, str(CAMERAKEY_CameraSelection, "Group") + str(CAMERAKEY_CameraGroup, "studio"));
    pump_for(300);
    ASSERT_TRUE(downloaded().empty()) << "the download ended too early for this test";
    for (u32 seq : {fps17, fps18, shutter, disconnect}) EXPECT_EQ(find_reply(seq), nullptr);

    const int f17_at = await_reply(fps17);
    const int f18_at = await_reply(fps18);
    const int s_at = await_reply(shutter);
    const int d_at = await_reply(disconnect);
    ASSERT_GE(f17_at, 0);
    ASSERT_GE(f18_at, 0);
    ASSERT_GE(s_at, 0);
    ASSERT_GE(d_at, 0);
    EXPECT_FALSE(received[size_t(f17_at)].nack);
    EXPECT_FALSE(received[size_t(f18_at)].nack);
    EXPECT_LT(f17_at, f18_at);
    EXPECT_TRUE(received[size_t(s_at)].nack);  // the simulated camera has no shutter-button control
    EXPECT_FALSE(received[size_t(d_at)].nack);
    ASSERT_TRUE(pump_until([&] { return downloaded().size() == 1 && num_photos(shot) >= 2; }));
    EXPECT_EQ(statuses()[key_of(0)], "Disconnected");

    u32 batch = 0;
    std::vector<u32> fps;
    for (const Received* e : events(GRIDMSG_CameraUpdated, lent)) {
        if (e->str(CAMERAKEY_CameraKey) != key_of(0)) continue;
        const u32 f = e->u32v(CAMERAKEY_CameraLiveviewFPS);
        if (f == 17 || f == 18) fps.push_back(f);
        if (batch == 0 && e->has(CAMERAKEY_PhotoBatchNum)) batch = e->u32v(CAMERAKEY_PhotoBatchNum);
    }
    // Both done when the camera is back, in order: the last rate published is 18.
    ASSERT_FALSE(fps.empty());
    EXPECT_EQ(fps.back(), 18u);
    EXPECT_EQ(batch, 42u);
}

// A studio that shoots faster than its cameras download: a Shoot that
// reaches a camera still downloading its last photo, or still taking it,
// waits for the camera and is taken; none is answered without its photo.
TEST_F(ServerThread, ShootsForBusyCamerasWaitAndAreTaken) {
    ASSERT_TRUE(connect(2));
    use_big_photo(4u << 20);  // about 130 ms of download after each capture
    int positive = 0;
    for (int i = 0; i < 25; ++i) positive += ack(GRIDMSG_Shoot, all()) ? 1 : 0;
    EXPECT_TRUE(pump_until([&] { return downloaded().size() >= 50; }));
    EXPECT_EQ(positive, 25);
    EXPECT_EQ(downloaded().size(), 50u);

    // Two Shoots of one camera back to back: the second waits for the
    // first capture, then fires.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const u32 a = send(GRIDMSG_Shoot, single(key_of(0)));
        const u32 b = send(GRIDMSG_Shoot, single(key_of(0)));
        for (u32 seq : {a, b}) {
            const int at = await_reply(seq);
            ASSERT_GE(at, 0);
            EXPECT_FALSE(received[size_t(at)].nack);
        }
    }
    EXPECT_TRUE(pump_until([&] { return downloaded().size() >= 56; }));
    pump_for(200);
    EXPECT_EQ(downloaded().size(), 56u);
}

TEST_F(ServerThread, RequestEdgeCases) {
    ASSERT_TRUE(connect(2));

    // A bulb time on a camera that is not in bulb mode: a normal capture.
    size_t mark = received.size();
    EXPECT_TRUE(ack(GRIDMSG_Shoot, single(key_of(0)) + s64f(GRIDKEY_BulbTimer, 1000)));
    // Published when taken and again once downloaded, with the camera back.
    ASSERT_TRUE(pump_until([&] { return num_photos(mark) >= 2 && downloaded().size() == 1; }));

    // Only the video rate: the live-view rate stays.
    mark = received.size();
    ASSERT_TRUE(ack(GRIDMSG_LiveviewFPS, single(key_of(1)) + s32f(CAMERAKEY_CameraLiveviewFPS, 7)));
    int at = await_reply(send(GRIDMSG_LiveviewFPS, single(key_of(1)) + s32f(CAMERAKEY_CameraLiveviewVideoFPS, 13)));
    ASSERT_GE(at, 0);
    EXPECT_FALSE(received[size_t(at)].nack);
    const std::vector<const Received*> updates = events(GRIDMSG_CameraUpdated, mark, size_t(at));
    ASSERT_FALSE(updates.empty());
    EXPECT_EQ(updates.back()->u32v(CAMERAKEY_CameraLiveviewFPS), 7u);
    EXPECT_EQ(updates.back()->u32v(CAMERAKEY_CameraLiveviewVideoFPS), 13u);

    // A camera with a negative trigger index is skipped by EngageTrigger.
    set_trigger_index(1, -1);
    {
        zwtest::StdoutCapture out;
        EXPECT_TRUE(ack(GRIDMSG_EngageTrigger, all()));
        EXPECT_TRUE(ack(GRIDMSG_CancelTrigger, nothing()));
        const std::string log = out.take();
        EXPECT_EQ(log.find("engaging trigger latch: -1"), std::string::npos);
        size_t n = 0;
        for (size_t p = log.find("engaging trigger latch: 0"); p != std::string::npos;
             p = log.find("engaging trigger latch: 0", p + 1))
            ++n;
        EXPECT_EQ(n, 1u);
    }
    // Nothing engaged: still positive.
    EXPECT_TRUE(ack(GRIDMSG_ReleaseTrigger, s32f(CAMERAKEY_CameraTriggerInterval, 5)));

    // A photo key already linked: no camera traffic.
    const Received* p = events(GRIDMSG_PhotoUpdated, 0).back();
    zwtest::StdoutCapture out;
    EXPECT_TRUE(ack(GRIDMSG_RelinkPhoto,
                    str(CAMERAKEY_PhotoSelection, "Single") + str(CAMERAKEY_PhotoKey, p->str(CAMERAKEY_PhotoKey)) +
                        str(CAMERAKEY_CameraKey, key_of(0)) + str(CAMERAKEY_PhotoOriginalPath, "TEST_1.jpg") +
                        str(CAMERAKEY_PhotoPersistentID, "") + u32f(CAMERAKEY_PhotoStorageID, 1) +
                        str(CAMERAKEY_PhotoComputedName, "x") + str(CAMERAKEY_PhotoSessionName, "s") +
                        u32f(CAMERAKEY_PhotoSessionNum, 1) + u32f(CAMERAKEY_PhotoBatchNum, 1) +
                        u32f(CAMERAKEY_PhotoSequenceNum, 1)));
    EXPECT_EQ(out.take().find("existing objects on camera storage"), std::string::npos);
}

// A latch or trigger that selects a camera that cannot fire (here one that
// is Disconnected) fails, with one line naming that camera, and nothing is
// engaged for it; the Ready camera is latched and fires on the release as
// before.
TEST_F(ServerThread, LatchesRefuseACameraThatCannotFire) {
    ASSERT_TRUE(connect(2));
    ASSERT_TRUE(ack(GRIDMSG_Disconnect, single(key_of(1))));
    ASSERT_TRUE(pump_until([&] { return statuses()[key_of(1)] == "Disconnected"; }));
    auto latch = [](s32 index) { return s32f(CAMERAKEY_CameraLatchIndex, index); };
    const Fill interval = s32f(CAMERAKEY_CameraTriggerInterval, 0);
    const struct {
        const char* what;
        u16 engage;
        Fill fill;
        u16 release;
        Fill release_fill;
        bool ok;
        bool names_disconnected;
        int photos;  // of the Ready camera
    } rows[] = {
        {"latch, all", GRIDMSG_EngageLatch, all() + latch(4), GRIDMSG_ReleaseLatch, latch(4), false, true, 1},
        {"latch, the Ready one", GRIDMSG_EngageLatch, single(key_of(0)) + latch(5), GRIDMSG_ReleaseLatch, latch(5),
         true, false, 1},
        {"latch, the disconnected one", GRIDMSG_EngageLatch, single(key_of(1)) + latch(6), GRIDMSG_ReleaseLatch,
         latch(6), false, true, 0},
        {"trigger, all", GRIDMSG_EngageTrigger, all(), GRIDMSG_ReleaseTrigger, interval, false, true, 1},
        {"trigger, the disconnected one", GRIDMSG_EngageTrigger, single(key_of(1)), GRIDMSG_ReleaseTrigger, interval,
         false, true, 0},
    };
    size_t saved = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string name = s(msg_name(row.engage));
        const size_t mark = received.size();
        zwtest::StdoutCapture out;
        EXPECT_EQ(ack(row.engage, row.fill), row.ok);
        EXPECT_TRUE(ack(row.release, row.release_fill));
        const std::string log = out.take();
        EXPECT_EQ(zwtest::count_of(log, key_of(1) + "] " + name + " failed: the camera is disconnected"),
                  row.names_disconnected ? 1 : 0)
            << log;
        EXPECT_EQ(zwtest::count_of(log, key_of(0) + "] " + name + " failed"), 0) << log;
        if (row.engage == GRIDMSG_EngageTrigger) {  // the Ready camera's index only
            EXPECT_EQ(zwtest::count_of(log, "engaging trigger latch: "), row.photos) << log;
        }

        saved += size_t(row.photos);
        ASSERT_TRUE(pump_until([&] { return downloaded().size() == saved; }));
        // Back from its download before the next row latches it.
        ASSERT_TRUE(ack(GRIDMSG_LiveviewFPS, single(key_of(0)) + s32f(CAMERAKEY_CameraLiveviewFPS, 5)));
        // Taken since the row began (the previous row's photo may still
        // announce its save).
        std::set<std::string> taken;
        for (const Received* e : events(GRIDMSG_PhotoUpdated, mark)) {
            EXPECT_EQ(e->str(CAMERAKEY_CameraKey), key_of(0));
            if (e->str(CAMERAKEY_PhotoLocation) == "Camera") taken.insert(e->str(CAMERAKEY_PhotoKey));
        }
        EXPECT_EQ(taken.size(), size_t(row.photos));
    }
    EXPECT_EQ(statuses()[key_of(1)], "Disconnected");
}

// SetSequenceNum with RaiseOnly (the grid passing on the number of a photo
// another node took) only ever raises the next number; without it the
// number is set, lower too; a RaiseOnly that is no Bool is refused.
TEST_F(ServerThread, ARaiseOnlySequenceNumberNeverLowersIt) {
    auto next = [] {
        cameracontexthandle_t h;
        cameracontext_init(h);
        const u32 n = cameracontext_sequence_num(h);
        cameracontext_term(h);
        return n;
    };
    const Fill raise = boolf(GRIDKEY_RaiseOnly, true);
    ASSERT_TRUE(ack(GRIDMSG_SetSequenceNum, u32f(CAMERAKEY_PhotoSequenceNum, 50)));
    EXPECT_TRUE(ack(GRIDMSG_SetSequenceNum, u32f(CAMERAKEY_PhotoSequenceNum, 20) + raise));
    EXPECT_EQ(next(), 50u);
    EXPECT_TRUE(ack(GRIDMSG_SetSequenceNum, u32f(CAMERAKEY_PhotoSequenceNum, 80) + raise));
    EXPECT_EQ(next(), 80u);
    EXPECT_FALSE(ack(GRIDMSG_SetSequenceNum, u32f(CAMERAKEY_PhotoSequenceNum, 90) + str(GRIDKEY_RaiseOnly, "yes")));
    EXPECT_EQ(next(), 80u);
    EXPECT_TRUE(ack(GRIDMSG_SetSequenceNum, u32f(CAMERAKEY_PhotoSequenceNum, 10) + boolf(GRIDKEY_RaiseOnly, false)));
    EXPECT_EQ(next(), 10u);
}

TEST_F(ServerThread, RemovedCameraIsPublishedLost) {
    ASSERT_TRUE(connect(2));
    set_option("zwcamera.num_test_devices", "1");
    ASSERT_TRUE(pump_until([&] { return statuses()[key_of(1)] == "Lost"; }));
    EXPECT_EQ(statuses()[key_of(0)], "Ready");
}

TEST_F(ServerThread, ShutdownDropsOutstandingTasks) {
    ASSERT_TRUE(connect(2));
    zwtest::StdoutCapture out;
    const u32 a = send(GRIDMSG_Shoot, single(key_of(0)));
    const u32 b = send(GRIDMSG_Shoot, single(key_of(1)));
    // Handled in order: both captures are under way (they take 200 ms).
    ASSERT_TRUE(ack(GRIDMSG_SetSequenceNum, u32f(CAMERAKEY_PhotoSequenceNum, 1)));
    stop();
    pump_for(100);
    EXPECT_NE(out.take().find("discarding 2 camera tasks"), std::string::npos);
    EXPECT_EQ(find_reply(a), nullptr);
    EXPECT_EQ(find_reply(b), nullptr);
    EXPECT_FALSE(msg_endpoint_is_attached(server_id()));
}

// A stop during a download waits for it, and the saved photo is published
// before the server's node goes: its record does not stay "Camera".
TEST_F(ServerThread, ShutdownDuringADownloadPublishesTheSavedPhoto) {
    ASSERT_TRUE(connect(1));
    use_big_photo();
    // The Shoot is answered in the pass that lends the camera to its
    // download (about two seconds for this photo).
    ASSERT_TRUE(ack(GRIDMSG_Shoot, single(key_of(0))));
    ASSERT_TRUE(downloaded().empty()) << "the download ended too early for this test";
    const size_t stopped = received.size();
    msgchannel_send_eom(server_id());
    server_thread.join();
    msgchannel_dispatch(0, TIMEUNIT_Zero);
    msgnode_unsubscribe(client, server_id());

    const std::vector<std::string> files = downloaded();
    ASSERT_EQ(files.size(), 1u);
    std::set<std::string> saved;
    for (const Received* e : events(GRIDMSG_PhotoUpdated, stopped))
        if (e->str(CAMERAKEY_PhotoLocation) == "Local Disk") saved.insert(e->str(CAMERAKEY_PhotoFilename));
    EXPECT_EQ(saved, std::set<std::string>(files.begin(), files.end()));
    // The camera's count of downloads goes out with it.
    bool counted = false;
    for (const Received* e : events(GRIDMSG_CameraUpdated, stopped))
        counted = counted || e->u32v(CAMERAKEY_CameraNumDownloadsComplete) == 1;
    EXPECT_TRUE(counted);
    EXPECT_FALSE(msg_endpoint_is_attached(server_id()));
}

namespace {

bool socket_send(msgsocket_t&, const msg_t*, void*) { return true; }

std::string download_path() {
    cameracontexthandle_t h;
    cameracontext_init(h);
    string_t p;
    string_init(p);
    cameracontext_download_path(h, p);
    std::string out = s(p);
    string_term(p);
    cameracontext_term(h);
    return out;
}

}  // namespace

TEST_F(ServerThread, PathsAreTakenOnlyFromNodesOfThisProcess) {
    msgsocket_t socket;
    msgsocket_init(socket);
    ASSERT_TRUE(msgsocket_attach(socket, socket_send, nullptr));
    const std::string before = download_path();
    std::vector<u8> bytes = build(GRIDMSG_SetOptions, options(false, "/tmp/elsewhere"));
    msg_t* m = reinterpret_cast<msg_t*>(bytes.data());
    m->msg_type = MSGTYPE_Request;
    m->seq_num = 1;
    m->user_id = 1;
    EXPECT_TRUE(msgsocket_deliver(socket, server_id(), m));
    // Requests are handled in order: this reply comes after the socket's.
    ASSERT_TRUE(ack(GRIDMSG_SetSequenceNum, u32f(CAMERAKEY_PhotoSequenceNum, 1)));
    EXPECT_EQ(download_path(), before);

    ASSERT_TRUE(ack(GRIDMSG_SetOptions, options(false, download_dir)));
    EXPECT_EQ(download_path(), download_dir);
    msgsocket_detach(socket);
    msgsocket_term(socket);
}

// The server on a camera thread whose record the test can read.
class ServerAtRest : public Harness {
protected:
    void SetUp() override {
        Harness::SetUp();
        server_thread = std::thread([this] {
            context_init();
            cameraserver_init(server);
            cameraserver_run(server, server_node);
            cameraserver_term(server);
            context_term();
        });
        ASSERT_TRUE(msgnode_wait_attached(server_node, 10, TIMEUNIT_Seconds));
        ASSERT_TRUE(msgnode_subscribe(client, server_id()));
    }
    void TearDown() override {
        if (server_thread.joinable()) {
            msgnode_unsubscribe(client, server_id());
            msgchannel_send_eom(server_id());
            server_thread.join();
        }
        Harness::TearDown();
    }
    void pump() override { msgchannel_dispatch(5, TIMEUNIT_Milliseconds); }
    u64 passes() const { return server.num_passes.load(); }

    cameraserver_t server;
    std::thread server_thread;
};

// Without cameras the loop sleeps on its channel: a stretch without messages
// brings no pass every 16 ms (at most the manager's own re-check of the
// simulated cameras' options), and a request is still answered. With cameras
// the passes come again on their own.
TEST_F(ServerAtRest, WithoutCamerasTheLoopWaitsForMessages) {
    ASSERT_TRUE(ack(GRIDMSG_DetectCameras, nothing()));
    const u64 before = passes();
    pump_for(400);  // 25 passes of 16 ms
    EXPECT_LE(passes() - before, 2u);
    EXPECT_TRUE(ack(GRIDMSG_DetectCameras, nothing()));
    // The reply leaves within the pass; the pass is counted after it.
    EXPECT_TRUE(pump_until([&] { return passes() > before; })) << "no pass for the request";

    ASSERT_TRUE(connect(2));
    const u64 connected = passes();
    EXPECT_TRUE(pump_until([&] { return passes() >= connected + 10; })) << "passes without messages";
}

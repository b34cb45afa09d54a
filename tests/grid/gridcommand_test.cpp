// Camera command handlers: requests from the relay endpoint (standing for
// the API) and from network peers reach the camera server's stand-in, or are
// refused before anything leaves.
#include <gtest/gtest.h>

#include "gridops_fixture.h"

using namespace zw;
using gridtest::build;
using gridtest::Msg;

namespace {

using Fill = std::function<void(msgbuilder_t&)>;

// The string_scope_t holds the text only until this returns, so it covers the add call and nothing
// later.
void str(msgbuilder_t& b, u16 field, const char* text) {
    string_scope_t s(text);
    msgbuilder_add_str(b, field, s);
}

// The key is copied into a std::string that the closure owns, so the Fill can be stored in a table
// and run later, whatever became of the caller's pointer.
Fill single(const char* key) {
    std::string k = key;
    return [k](msgbuilder_t& b) {
        str(b, CAMERAKEY_CameraSelection, "Single");
        str(b, CAMERAKEY_CameraKey, k.c_str());
    };
}

Fill all() {
    return [](msgbuilder_t& b) { str(b, CAMERAKEY_CameraSelection, "All"); };
}

// Runs a, then b, on the same builder. An empty Fill is skipped, because calling an empty
// std::function throws. Nested calls add three or more fields, as the SetProperty row does.
Fill both(Fill a, Fill b) {
    return [a, b](msgbuilder_t& m) {
        if (a) a(m);
        if (b) b(m);
    };
}

class CommandTest : public gridtest::OpsTest {
protected:
    void SetUp() override {
        OpsTest::SetUp();
        start_server();
        attach_relay();
        // The true argument makes the record, as nothing has added this camera before. It is then
        // set Ready and put on the local node, so that requests naming "cam-1" have a camera to
        // act on.
        cam = grid_find_camera(grid, zwtest_str("cam-1"), true);
        cam->camera.status = CAMERASTATUS_Ready;
        gridnode_add_camera(*grid_local_node(grid), cam);
    }
    // Sends the request from the relay endpoint and waits for its one answer.
    void send(u16 id, const Fill& fill) {
        // Answers pile up over a test, so the wait is for growth past this count. The extra
        // pumping after the first answer gives a wrong second one time to arrive, which the exact
        // before + 1 check then catches. The ASSERT macros need this function to return void.
        size_t before = answers.size();
        relay_request(build(id, MSGTYPE_Request, fill));
        ASSERT_TRUE(pump_until([&] { return answers.size() > before; }));
        pump(20);
        ASSERT_EQ(answers.size(), before + 1);
    }
    // Looks at the newest answer only, so it must follow a send that received one.
    bool last_acked() { return !msg_is_nack(answers.back().msg()); }
    // Searches from the newest request back, under the server's mutex. The test i-- > 0 compares
    // before it decrements, so with three requests i is 2, 1, 0, and with none the unsigned index
    // never enters the body. If no request has the id, a default Msg comes back.
    Msg server_last(u16 id) {
        std::lock_guard<std::mutex> lock(server.mutex);
        for (size_t i = server.requests.size(); i-- > 0;)
            if (msg_id(server.requests[i].msg()) == id) return server.requests[i];
        return Msg{};
    }
    gridcamera_t* cam = nullptr;
};

// Each row is sent twice, first incomplete and then valid. grid_only chooses which effect proves
// that the valid one was carried out.
struct CommandRow {
    u16 id;
    Fill valid;       // a complete body
    Fill incomplete;  // a required field left out
    bool grid_only;   // carried out by the grid itself, not the camera server
};

TEST_F(CommandTest, EachCommandReachesTheCameraServerOrIsRefusedWhenIncomplete) {
    // These helpers return closures that outlive the call, so field and value are captured by
    // value. A reference capture would dangle by the time send runs the Fill.
    auto s32f = [](u16 f, s32 v) { return [f, v](msgbuilder_t& b) { msgbuilder_add_s32(b, f, v); }; };
    auto s64f = [](u16 f, s64 v) { return [f, v](msgbuilder_t& b) { msgbuilder_add_s64(b, f, v); }; };
    auto boolf = [](u16 f) { return [f](msgbuilder_t& b) { msgbuilder_add_bool(b, f, true); }; };
    auto strf = [](u16 f, const char* t) {
        std::string s = t;
        return [f, s](msgbuilder_t& b) { str(b, f, s.c_str()); };
    };
    Fill sel = single("cam-1");
    Fill none;  // no field at all: the selection is missing
    // An incomplete body is either none, which lacks everything, or the selection without its
    // value. ReleaseLatch, CancelLatch and ReleaseTrigger are complete without a selection: their
    // index or interval is enough. The rows share one camera, and the values left by the rename,
    // group, orientation and trigger index rows are read after the loop.
    const std::vector<CommandRow> rows = {
        {GRIDMSG_RenameCamera, both(sel, strf(CAMERAKEY_CameraName, "left")), sel, true},
        {GRIDMSG_Connect, sel, none, false},
        {GRIDMSG_Disconnect, sel, none, false},
        {GRIDMSG_Shoot, both(sel, s64f(GRIDKEY_BulbTimer, 100'000'000)), none, false},
        {GRIDMSG_Autofocus, sel, none, false},
        {GRIDMSG_Identify, sel, none, false},
        {GRIDMSG_LiveviewFocus, both(sel, strf(CAMERAKEY_CameraLiveviewFocusStep, "Far2")), sel, false},
        {GRIDMSG_LiveviewPosition,
         both(sel,
              both(s32f(CAMERAKEY_CameraLiveviewPositionX, INT32_MIN), s32f(CAMERAKEY_CameraLiveviewPositionY, 9))),
         both(sel, s32f(CAMERAKEY_CameraLiveviewPositionX, 1)), false},
        {GRIDMSG_EnableLiveview, both(sel, boolf(GRIDKEY_Enable)), sel, false},
        {GRIDMSG_EnableLiveviewZoom, both(sel, boolf(GRIDKEY_Enable)), sel, false},
        {GRIDMSG_EnableLiveviewDOF, both(sel, boolf(GRIDKEY_Enable)), sel, false},
        {GRIDMSG_EnableVideo, both(sel, boolf(GRIDKEY_Enable)), sel, false},
        {GRIDMSG_SetProperty,
         both(sel, both(strf(CAMERAKEY_CameraPropertyType, "ISO"), strf(CAMERAKEY_CameraPropertyValue, "400"))),
         both(sel, strf(CAMERAKEY_CameraPropertyType, "ISO")), false},
        {GRIDMSG_Format, sel, none, false},
        {GRIDMSG_SyncClocks, both(sel, s64f(CAMERAKEY_CameraDateTimeOffset, -5)), sel, false},
        {GRIDMSG_CheckClocks, sel, none, false},
        {GRIDMSG_LiveviewFPS, both(sel, s32f(CAMERAKEY_CameraLiveviewFPS, 1000)), sel, false},
        {GRIDMSG_SetShutterButton, both(sel, strf(CAMERAKEY_CameraShutterButton, "Half")), sel, false},
        {GRIDMSG_SetCameraGroup, both(sel, strf(CAMERAKEY_CameraGroup, "west")), sel, true},
        {GRIDMSG_SetCameraOrientation, both(sel, strf(CAMERAKEY_CameraOrientation, "Rotate90")), sel, true},
        {GRIDMSG_SetCameraTriggerIndex, both(sel, s32f(CAMERAKEY_CameraTriggerIndex, 7)), sel, true},
        {GRIDMSG_IncrementProperty,
         both(sel, both(strf(CAMERAKEY_CameraPropertyType, "Aperture"), s32f(CAMERAKEY_CameraPropertyStep, -2))),
         both(sel, s32f(CAMERAKEY_CameraPropertyStep, -2)), false},
        {GRIDMSG_PowerZoomPosition, both(sel, s32f(CAMERAKEY_CameraPowerZoomPosition, -1)), sel, false},
        {GRIDMSG_PowerZoomDirection, both(sel, strf(CAMERAKEY_CameraPowerZoomDirection, "Wide3")), sel, false},
        {GRIDMSG_PowerZoomStop, sel, none, false},
        {GRIDMSG_EngageLatch, both(sel, s32f(CAMERAKEY_CameraLatchIndex, 99)), sel, false},
        {GRIDMSG_ReleaseLatch, s32f(CAMERAKEY_CameraLatchIndex, 3), none, false},
        {GRIDMSG_CancelLatch, s32f(CAMERAKEY_CameraLatchIndex, 3), none, false},
        {GRIDMSG_EngageTrigger, sel, none, false},
        {GRIDMSG_ReleaseTrigger, s32f(CAMERAKEY_CameraTriggerInterval, 250), none, false},
    };
    for (const CommandRow& row : rows) {
        const char* name = string_cstr(gridmsg_to_str(row.id));
        SCOPED_TRACE(name);
        // Taken before the refused request, so one number serves both checks: the count must still
        // equal it after the refusal and, for a forwarded command, be exactly one higher after the
        // valid request.
        size_t before = server.count(row.id);
        send(row.id, row.incomplete);
        EXPECT_FALSE(last_acked());
        EXPECT_EQ(server.count(row.id), before);

        // Read after the refusal, so that growth can only be put down to the valid request.
        u32 metadata_updates = cam->update_count;
        send(row.id, row.valid);
        EXPECT_TRUE(last_acked());
        // A command the grid carries out itself must leave the server's count alone and show up as
        // a metadata update instead. Without the second check, a handler that acknowledged and did
        // nothing would pass.
        if (row.grid_only) {
            EXPECT_EQ(server.count(row.id), before);
            EXPECT_GT(cam->update_count, metadata_updates);
        } else {
            EXPECT_EQ(server.count(row.id), before + 1);
        }
    }
    // Forwarded unchanged, up to the top of its range.
    s64 bulb = 0;
    EXPECT_TRUE(msgdata_get_s64(server_last(GRIDMSG_Shoot).body(), nullptr, GRIDKEY_BulbTimer, bulb));
    EXPECT_EQ(bulb, 100'000'000);
    const camerametadata_t& m = camerametadatarecord_get(cam->camera.metadata);
    EXPECT_STREQ(string_cstr(m.name), "left");
    EXPECT_STREQ(string_cstr(m.group), "west");
    EXPECT_EQ(m.orientation, ORIENTATION_Rotate90);
    EXPECT_EQ(m.trigger_index, 7);
}

TEST_F(CommandTest, CommandsWithoutFieldsAlwaysRun) {
    // A null Fill adds no field and is still accepted here. The count can be compared with 1
    // outright, as every test gets a fresh fixture and sends each id once.
    for (u16 id : {GRIDMSG_DetectCameras, GRIDMSG_CancelTrigger}) {
        send(id, nullptr);
        EXPECT_TRUE(last_acked());
        EXPECT_EQ(server.count(id), 1u);
    }
}

TEST_F(CommandTest, EdgeCases) {
    // Shoot: bulb timer -1 and an empty origin when absent.
    send(GRIDMSG_Shoot, single("cam-1"));
    ASSERT_TRUE(last_acked());
    Msg shot = server_last(GRIDMSG_Shoot);
    s64 bulb = 0;
    // Starts non-empty so that reading back an empty origin shows the field was really written.
    // For the same reason bulb starts at 0 and not at the expected -1.
    string_scope_t origin("x");
    EXPECT_TRUE(msgdata_get_s64(shot.body(), nullptr, GRIDKEY_BulbTimer, bulb));
    EXPECT_EQ(bulb, -1);
    EXPECT_TRUE(msgdata_get_str(shot.body(), nullptr, CAMERAKEY_PhotoOrigin, origin));
    EXPECT_TRUE(string_is_empty(origin));

    // LiveviewFPS: only the video rate travels on; neither is refused.
    send(GRIDMSG_LiveviewFPS,
         both(single("cam-1"), [](msgbuilder_t& b) { msgbuilder_add_s32(b, CAMERAKEY_CameraLiveviewVideoFPS, 25); }));
    EXPECT_TRUE(last_acked());
    Msg fps = server_last(GRIDMSG_LiveviewFPS);
    s32 rate = 0;
    // The rate left out of the request must be missing from the forwarded message too, not sent as
    // a zero.
    EXPECT_FALSE(msgdata_get_s32(fps.body(), nullptr, CAMERAKEY_CameraLiveviewFPS, rate));
    EXPECT_TRUE(msgdata_get_s32(fps.body(), nullptr, CAMERAKEY_CameraLiveviewVideoFPS, rate));
    EXPECT_EQ(rate, 25);
    send(GRIDMSG_LiveviewFPS, single("cam-1"));
    EXPECT_FALSE(last_acked());
    // Still 1 after two requests: the first was forwarded, the second refused.
    EXPECT_EQ(server.count(GRIDMSG_LiveviewFPS), 1u);

    // Unknown enumeration names: acknowledged, nothing sent.
    struct Named {
        u16 id;
        u16 field;
    };
    for (Named n : {Named{GRIDMSG_SetProperty, CAMERAKEY_CameraPropertyType},
                    Named{GRIDMSG_SetShutterButton, CAMERAKEY_CameraShutterButton},
                    Named{GRIDMSG_PowerZoomDirection, CAMERAKEY_CameraPowerZoomDirection},
                    Named{GRIDMSG_SetCameraOrientation, CAMERAKEY_CameraOrientation}}) {
        SCOPED_TRACE(string_cstr(gridmsg_to_str(n.id)));
        // For SetCameraOrientation the server count is 0 even when the command succeeds, since the
        // grid carries it out. Only an unchanged update_count shows that the unknown name had no
        // effect.
        u32 updates = cam->update_count;
        send(n.id, both(single("cam-1"), [n](msgbuilder_t& b) {
                 str(b, n.field, "Sideways");
                 // SetProperty is refused without a value, which would hide the case meant here.
                 // The other three are acknowledged with this extra field present.
                 str(b, CAMERAKEY_CameraPropertyValue, "1");
             }));
        EXPECT_TRUE(last_acked());
        EXPECT_EQ(server.count(n.id), 0u);
        EXPECT_EQ(cam->update_count, updates);
    }

    // RenameCamera needs a Single selection.
    send(GRIDMSG_RenameCamera, [](msgbuilder_t& b) {
        // The list holds just one key, yet the request is refused: the kind of selection decides,
        // not how many cameras it names.
        str(b, CAMERAKEY_CameraSelection, "Multiple");
        stringarray_t keys;
        stringarray_init(keys);
        stringarray_append(keys, zw_STR("cam-1"));
        msgbuilder_add_astr(b, CAMERAKEY_CameraKeys, keys);
        // Pairs with stringarray_init and has to come after the builder has read the array.
        stringarray_term(keys);
        str(b, CAMERAKEY_CameraName, "x");
    });
    EXPECT_FALSE(last_acked());

    // A camera never seen: refused, and no record made.
    u64 cameras = array_size(grid_cameras(grid));
    send(GRIDMSG_Connect, single("never-seen"));
    EXPECT_FALSE(last_acked());
    EXPECT_EQ(array_size(grid_cameras(grid)), cameras);
    EXPECT_EQ(server.count(GRIDMSG_Connect), 0u);
}

TEST_F(CommandTest, GetCameraAnswersPresentCamerasOnly) {
    gridcamera_t* absent = grid_find_camera(grid, zwtest_str("cam-2"), true);
    // "cam-2" has a record in the grid but is Absent, so the All selection must pass over it in
    // the answer.
    absent->camera.status = CAMERASTATUS_Absent;
    send(GRIDMSG_GetCamera, all());
    ASSERT_TRUE(last_acked());
    Msg reply = answers.back();
    const msgdata_t* list = msgdata_find(reply.body(), nullptr, CAMERAKEY_CameraInfo);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(msgdata_type(list), MSGDATATYPE_Array);
    std::vector<std::string> keys;
    // Passing nullptr asks for the first item, and a null result ends the walk. An item without a
    // key is skipped, so it would show as a missing entry in the comparison below.
    for (const msgdata_t* item = msgdata_next(list, nullptr); item; item = msgdata_next(list, item)) {
        string_scope_t key;
        if (msgdata_get_str(item, nullptr, CAMERAKEY_CameraKey, key)) keys.push_back(string_cstr(key));
    }
    EXPECT_EQ(keys, std::vector<std::string>{"cam-1"});
    // The grid answers this from its own records, so nothing is sent to the server. The selection
    // is still required, as the next request shows.
    EXPECT_EQ(server.count(GRIDMSG_GetCamera), 0u);

    send(GRIDMSG_GetCamera, nullptr);
    EXPECT_FALSE(last_acked());
}

// A command from another computer is carried out by this computer's camera
// server only, and answered after it.
TEST_F(CommandTest, PeerCommandStaysOnThisComputer) {
    // Peer a sends the command, and b only looks on: any message to b would mean the command had
    // been passed along.
    gridtest::Peer& a = add_peer("10.0.0.2");
    gridtest::Peer& b = add_peer("10.0.0.3");
    // Adding the peers may already have caused traffic, so the checks compare growth and not
    // totals.
    size_t a_before = a.sent.size(), b_before = b.sent.size();
    server.refuse = false;
    // The selection is All, so nothing in the request itself limits it to this computer.
    deliver(a.node, build(GRIDMSG_Shoot, MSGTYPE_Request, both(gridtest::sender("10.0.0.2"), all()), 41));
    ASSERT_TRUE(pump_until([&] { return a.sent.size() > a_before; }));
    // Leaves time for a late message to b or a second reply to a, so that the exact counts below
    // mean something.
    pump(30);
    EXPECT_EQ(server.count(GRIDMSG_Shoot), 1u);
    EXPECT_EQ(b.sent.size(), b_before);
    ASSERT_EQ(a.sent.size(), a_before + 1);
    Msg reply = a.sent.back();
    EXPECT_EQ(msg_type(reply.msg()), MSGTYPE_Reply);
    EXPECT_EQ(msg_id(reply.msg()), GRIDMSG_Shoot);
    EXPECT_FALSE(msg_is_nack(reply.msg()));
}

}  // namespace

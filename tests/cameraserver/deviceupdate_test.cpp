// The camera server driven pass by pass on the test thread, for what the
// simulated cameras cannot produce on their own: chosen update flags, a
// live-view frame, a camera held by hand as if lent, completions of tasks
// that are gone, and a camera plugged in again under the same key.
#include <gtest/gtest.h>

#include <cstring>

#include "cameraserver/server_fixture.h"

using namespace zw;
using namespace cstest;

namespace {

bool has_dot_dot(const std::string& name) {
    size_t start = 0;
    for (;;) {
        const size_t stop = name.find_first_of("/\\", start);
        if (name.substr(start, stop == std::string::npos ? std::string::npos : stop - start) == "..") return true;
        if (stop == std::string::npos) return false;
        start = stop + 1;
    }
}

}  // namespace

TEST_F(ServerLocal, UpdateFlagsDecideWhatIsPublished) {
    ASSERT_TRUE(connect(1));
    pump_for(50);
    trdevice_t d = device(0);
    ASSERT_TRUE(trdevice_is_available(d));
    mtpdevice_t& mtp = trdevice_mtp(d);

    struct Case {
        const char* name;
        u32 flags;
        std::vector<u32> keys;  // empty: no CameraUpdated
    };
    const std::vector<Case> cases = {
        {"ShutterButton alone", CAMERAUPDATEFLAG_ShutterButton, {}},
        {"Capture alone", CAMERAUPDATEFLAG_Capture, {}},
        {"Status", CAMERAUPDATEFLAG_Status, {CAMERAKEY_CameraStatus, CAMERAKEY_PhotoBatchNum}},
        {"Status, Power and DateTime",
         CAMERAUPDATEFLAG_Status | CAMERAUPDATEFLAG_Power | CAMERAUPDATEFLAG_DateTime,
         {CAMERAKEY_CameraStatus, CAMERAKEY_CameraPowersource, CAMERAKEY_CameraDateTimeOffset}},
        {"PowerZoom with ShutterButton",
         CAMERAUPDATEFLAG_PowerZoom | CAMERAUPDATEFLAG_ShutterButton,
         {CAMERAKEY_CameraPowerZoomPosition, CAMERAKEY_CameraShutterButton}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t mark = received.size();
        mtpdevice_add_update_flags(mtp, c.flags);
        cameraserver_update_device(server, server_node, d);
        msgchannel_dispatch(0, TIMEUNIT_Zero);
        const std::vector<const Received*> updates = events(GRIDMSG_CameraUpdated, mark);
        if (c.keys.empty()) {
            EXPECT_TRUE(updates.empty());
            continue;
        }
        ASSERT_EQ(updates.size(), 1u);
        EXPECT_EQ(updates[0]->str(CAMERAKEY_CameraKey), key_of(0));
        for (u32 k : c.keys) EXPECT_TRUE(updates[0]->has(k)) << k;
    }

    // A live-view frame goes out as delivered.
    const std::string frame = "\xFF\xD8 frame bytes \xFF\xD9";
    u8* p = nullptr;
    ASSERT_TRUE(buffer_lock(mtp.camera.liveview.image, frame.size(), &p));
    std::memcpy(p, frame.data(), frame.size());
    buffer_unlock(mtp.camera.liveview.image, frame.size());
    const size_t mark = received.size();
    mtpdevice_add_update_flags(mtp, CAMERAUPDATEFLAG_LiveviewImage);
    cameraserver_update_device(server, server_node, d);
    msgchannel_dispatch(0, TIMEUNIT_Zero);
    const std::vector<const Received*> frames = events(GRIDMSG_LiveviewUpdated, mark);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->str(CAMERAKEY_CameraKey), key_of(0));
    EXPECT_EQ(frames[0]->str(CAMERAKEY_CameraSelection), "Single");
    buffer_t raw;
    buffer_init(raw);
    ASSERT_TRUE(msgdata_get_raw(frames[0]->body(), nullptr, u16(CAMERAKEY_CameraLiveviewImage), raw));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer_ptr(raw)), buffer_num_bytes(raw)), frame);
    buffer_term(raw);
    EXPECT_TRUE(events(GRIDMSG_CameraUpdated, mark).empty());
    trdevice_term(d);
}

TEST_F(ServerLocal, CompletionsOfTasksNoLongerTrackedAreIgnored) {
    ASSERT_TRUE(connect(1));
    pump_for(50);
    trdevice_t d = device(0);
    // Held by hand as if lent: the disconnect waits on the device.
    trdevice_set_available(d, false);
    const u32 seq = send(GRIDMSG_Disconnect, single(key_of(0)));
    pump_for(50);
    EXPECT_EQ(find_reply(seq), nullptr);
    ASSERT_EQ(array_size(server.tasks.tasks), 1u);
    const u32 id = array_get(server.tasks.tasks, 0)->mapping;

    trdevice_set_available(d, true);
    mtpdevice_t& mtp = trdevice_mtp(d);
    // Finished pieces of requests that are gone, in every list the server reads.
    array_append(mtp.completed_tasks, mtpdevicetask_t{id + 100, 0});
    mtpdevice_add_update_flags(mtp, CAMERAUPDATEFLAG_TaskComplete);
    array_append(d.rec->failed_tasks, id + 101);
    array_append(d.rec->completed_tasks, id + 102);
    cameraserver_update_device(server, server_node, d);
    pump_for(50);
    const Received* reply = find_reply(seq);
    ASSERT_NE(reply, nullptr);
    EXPECT_FALSE(reply->nack);
    EXPECT_TRUE(array_is_empty(server.tasks.tasks));

    // The answered request's own id once more: no second reply.
    array_append(mtp.completed_tasks, mtpdevicetask_t{id, 0});
    mtpdevice_add_update_flags(mtp, CAMERAUPDATEFLAG_TaskComplete);
    cameraserver_update_device(server, server_node, d);
    pump_for(50);
    EXPECT_EQ(num_replies(seq), 1u);
    trdevice_term(d);
}

TEST_F(ServerLocal, RenamedPhotosStayInsideTheDownloadFolder) {
    ASSERT_TRUE(connect(1));
    const size_t mark = received.size();
    ASSERT_TRUE(ack(GRIDMSG_Shoot, single(key_of(0))));
    trdevice_t d = device(0);
    ASSERT_TRUE(pump_until([&] { return downloaded().size() == 1 && trdevice_is_available(d); }));
    const std::string pkey = events(GRIDMSG_PhotoUpdated, mark).at(0)->str(CAMERAKEY_PhotoKey);
    trobject_t o;
    trobject_init(o);
    string_t k;
    string_init(k);
    string_set_std(k, pkey);
    ASSERT_TRUE(trmanager_find_object(*server.manager, k, o));
    string_term(k);
    auto computed = [&] { return s(trobject_photo(o)->computed_name); };

    struct Case {
        const char* name;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"../../x.jpg", true}, {"a\\..\\..\\b.jpg", true}, {"/etc/passwd", true}, {"sub/ok.jpg", true}, {"..", true},
        {"/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = computed();
        EXPECT_EQ(ack(GRIDMSG_RenamePhoto, photo(pkey) + str(CAMERAKEY_PhotoComputedName, c.name)), c.ok);
        const std::string now = computed();
        EXPECT_FALSE(has_dot_dot(now)) << now;
        EXPECT_FALSE(now.empty());
        if (!c.ok) {
            EXPECT_EQ(now, before);
        }
    }
    EXPECT_EQ(computed(), "_");
    ASSERT_TRUE(ack(GRIDMSG_RenamePhoto, photo(pkey) + str(CAMERAKEY_PhotoComputedName, "sub/ok.jpg")));
    EXPECT_EQ(computed(), "sub/ok.jpg");  // a sub-folder stays one

    // While the camera is held elsewhere the name waits for its return.
    trdevice_set_available(d, false);
    EXPECT_TRUE(ack(GRIDMSG_RenamePhoto, photo(pkey) + str(CAMERAKEY_PhotoComputedName, "later.jpg")));
    EXPECT_EQ(computed(), "sub/ok.jpg");
    trdevice_set_available(d, true);
    pump();
    EXPECT_EQ(computed(), "later.jpg");
    trobject_term(o);
    trdevice_term(d);
}

// The camera comes back under a new device in the same pass in which its old
// device is closed: the loss must not be the last word on it.
TEST_F(ServerLocal, ReplugPublishesTheLiveCameraLast) {
    ASSERT_TRUE(connect(1));
    pump_for(50);
    trmanager_t& mgr = *server.manager;
    trdevice_t old = device(0);
    pnpid_t id;
    pnpid_init(id);
    pnpid_copy(id, trdevice_pnpid(old));
    // What detection does with a stale camera and a fresh one of the same key.
    trdevice_t removed;
    ASSERT_TRUE(hashtable_remove(mgr.devices, array_key(old), &removed));
    trdevice_term(removed);
    ASSERT_TRUE(array_append(mgr.pending_disconnect, old));  // takes the reference
    trdevice_t fresh;
    trdevice_init(fresh);
    ASSERT_TRUE(trdevice_open(fresh, id));
    trdevice_t* slot = nullptr;
    ASSERT_TRUE(hashtable_insert(mgr.devices, fresh, slot));  // takes the reference
    pnpid_term(id);

    const size_t mark = received.size();
    pump();
    bool lost = false;
    std::string last;
    for (const Received* e : events(GRIDMSG_CameraUpdated, mark)) {
        if (e->str(CAMERAKEY_CameraKey) != key_of(0) || !e->has(CAMERAKEY_CameraStatus)) continue;
        last = e->str(CAMERAKEY_CameraStatus);
        lost = lost || last == "Lost";
    }
    EXPECT_TRUE(lost);
    EXPECT_EQ(last, "Ready");
    pump_for(100);
    EXPECT_EQ(statuses()[key_of(0)], "Ready");
}

namespace {

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

}  // namespace

namespace {

// The failed-photo count a camera last published, 0 before any.
u32 failed_photos(const std::vector<const Received*>& updates, const std::string& key) {
    u32 n = 0;
    for (const Received* e : updates)
        if (e->str(CAMERAKEY_CameraKey) == key && e->has(CAMERAKEY_CameraNumPhotosFailed))
            n = e->u32v(CAMERAKEY_CameraNumPhotosFailed);
    return n;
}

}  // namespace

// A camera that stays lent: its held work fails once the hold time is up,
// with one line naming the camera per request, and is not done when the
// camera comes back after all. The refused Shoot counts in the camera's
// failed photos, published once the camera is back.
TEST_F(ServerLocal, HeldWorkFailsWhenTheCameraStaysLent) {
    ASSERT_TRUE(connect(1));
    pump_for(50);
    trdevice_t d = device(0);
    trdevice_set_available(d, false);
    server.hold_ms = 300;
    zwtest::StdoutCapture out;
    const size_t mark = received.size();
    const u32 shoot = send(GRIDMSG_Shoot, single(key_of(0)));
    const u32 fps = send(GRIDMSG_LiveviewFPS, single(key_of(0)) + s32f(CAMERAKEY_CameraLiveviewFPS, 9));
    for (u32 seq : {shoot, fps}) {
        const int at = await_reply(seq);
        ASSERT_GE(at, 0);
        EXPECT_TRUE(received[size_t(at)].nack);
    }
    const std::string log = out.take();
    EXPECT_EQ(count_of(log, key_of(0) + "] Shoot failed: the camera was busy for 300 ms"), 1u) << log;
    EXPECT_EQ(count_of(log, key_of(0) + "] LiveviewFPS failed: the camera was busy for 300 ms"), 1u) << log;
    EXPECT_NE(log.find("camera response: Shoot - failed"), std::string::npos);

    trdevice_set_available(d, true);
    EXPECT_TRUE(pump_until([&] { return failed_photos(events(GRIDMSG_CameraUpdated, mark), key_of(0)) == 1; }));
    pump_for(300);
    EXPECT_EQ(num_photos(mark), 0u);
    for (const Received* e : events(GRIDMSG_CameraUpdated, mark)) EXPECT_NE(e->u32v(CAMERAKEY_CameraLiveviewFPS), 9u);
    EXPECT_TRUE(array_is_empty(server.held));
    EXPECT_TRUE(ack(GRIDMSG_Shoot, single(key_of(0))));
    ASSERT_TRUE(pump_until([&] { return downloaded().size() == 1; }));
    EXPECT_EQ(failed_photos(events(GRIDMSG_CameraUpdated, mark), key_of(0)), 1u);  // the refused Shoot alone
    trdevice_term(d);
}

// Work held for one camera is bounded: a request past the bound fails at
// once, naming the camera, and a Shoot so refused counts in its failed
// photos; the held ones are all done when it is back.
TEST_F(ServerLocal, HeldWorkIsBoundedPerCamera) {
    ASSERT_TRUE(connect(1));
    pump_for(50);
    trdevice_t d = device(0);
    trdevice_set_available(d, false);
    zwtest::StdoutCapture out;
    std::vector<u32> held;
    for (u32 i = 0; i < CAMERASERVER_MAX_HELD; ++i) held.push_back(send(GRIDMSG_Shoot, single(key_of(0))));
    const int over = await_reply(send(GRIDMSG_Shoot, single(key_of(0))));
    ASSERT_GE(over, 0);
    EXPECT_TRUE(received[size_t(over)].nack);
    for (u32 seq : held) EXPECT_EQ(find_reply(seq), nullptr);
    EXPECT_NE(out.take().find(key_of(0) + "] Shoot failed: 16 requests wait for the camera already"),
              std::string::npos);

    trdevice_set_available(d, true);
    for (u32 seq : held) {
        const int at = await_reply(seq);
        ASSERT_GE(at, 0);
        EXPECT_FALSE(received[size_t(at)].nack);
    }
    EXPECT_TRUE(pump_until([&] { return downloaded().size() >= held.size(); }));
    EXPECT_EQ(downloaded().size(), held.size());
    EXPECT_EQ(failed_photos(events(GRIDMSG_CameraUpdated), key_of(0)), 1u);
    trdevice_term(d);
}

// Grid actions: their local effects, their logs and the requests that reach
// the camera server's stand-in.
#include <gtest/gtest.h>

#include <algorithm>

#include "gridops_fixture.h"

using namespace zw;
using gridtest::Msg;

namespace {

// Overlapping finds count too, since each search resumes one character after the last: "aa" in
// "aaa" gives 2.
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class ActionTest : public gridtest::OpsTest {
protected:
    void SetUp() override {
        OpsTest::SetUp();
        rec.client.photo_updated = [](void* u, gridphoto_t* p) {
            gridtest::Recorder::self(u)->add("photo updated", p->info.key);
        };
        rec.client.barcode_updated = [](void* u, gridbarcode_t* b) {
            gridtest::Recorder::self(u)->add("barcode updated", b->key);
        };
        start_server();
        cam = grid_find_camera(grid, zwtest_str("c|1|1"), true);
        cam->camera.status = CAMERASTATUS_Ready;
        camerametadatarecord_set_name(cam->camera.metadata, zw_STR("north"));
        gridnode_add_camera(*grid_local_node(grid), cam);
        cameraselection_init(single);
        single.mode = CAMERASELECTION_Single;
        single.camera = cam;
        cameraselection_init(all);
        all.mode = CAMERASELECTION_All;
    }
    void TearDown() override {
        cameraselection_term(single);
        cameraselection_term(all);
        OpsTest::TearDown();
    }
    // The photo is created when the key is new, then put on the local node.
    gridphoto_t* photo(const char* key) {
        gridphoto_t* p = grid_find_photo(grid, zwtest_str(key), true);
        gridnode_add_photo(*grid_local_node(grid), p);
        return p;
    }
    // Returns the newest request with this id, or an empty Msg when none came before the wait ran
    // out, so empty bytes mean nothing arrived. The wait ends at the first match: a test that
    // expects several requests with one id must wait for their number before calling this.
    Msg server_last(u16 id) {
        pump_until([&] { return server.count(id) > 0; }, 1000);
        std::lock_guard<std::mutex> lock(server.mutex);
        // Counts down without the unsigned index wrapping: with three requests it visits 2, 1 and
        // 0.
        for (size_t i = server.requests.size(); i-- > 0;)
            if (msg_id(server.requests[i].msg()) == id) return server.requests[i];
        return Msg{};
    }
    gridcamera_t* cam = nullptr;
    gridcameraselection_t single, all;
};

TEST_F(ActionTest, CameraActionsLogAndCarryTheirValues) {
    {
        zwtest::StdoutCapture out;
        grid_shoot(grid, single);
        // Only one camera exists here, yet the log line says multiple cameras: the wording follows
        // the selection's mode and not the number of cameras.
        grid_shoot(grid, all);
        grid_identify_cameras(grid, single);
        std::string log = out.take();
        EXPECT_EQ(count(log, "SHOOT: north"), 1) << log;
        EXPECT_EQ(count(log, "SHOOT: multiple cameras"), 1) << log;
        EXPECT_EQ(count(log, "identifying camera: north"), 1) << log;
    }
    grid_set_bulb_timer(grid, 3, TIMEUNIT_Seconds);
    pump(20);
    grid_shoot(grid, single);
    // Two shots came from the captured block above and the third follows the bulb timer. Waiting
    // for all three makes server_last return the one that carries the timer, where 3 seconds
    // appear as 3000.
    ASSERT_TRUE(pump_until([&] { return server.count(GRIDMSG_Shoot) == 3; }));
    Msg shot = server_last(GRIDMSG_Shoot);
    s64 bulb = 0;
    string_scope_t origin;
    EXPECT_TRUE(msgdata_get_s64(shot.body(), nullptr, GRIDKEY_BulbTimer, bulb));
    EXPECT_EQ(bulb, 3000);
    EXPECT_TRUE(msgdata_get_str(shot.body(), nullptr, CAMERAKEY_PhotoOrigin, origin));
    EXPECT_STREQ(string_cstr(origin), "ui");

    // A rate of -1 leaves its key out of the request, so only the video rate of 10 is found.
    grid_set_liveview_fps(grid, single, -1, 10);
    Msg fps = server_last(GRIDMSG_LiveviewFPS);
    s32 rate = 0;
    EXPECT_FALSE(msgdata_get_s32(fps.body(), nullptr, CAMERAKEY_CameraLiveviewFPS, rate));
    EXPECT_TRUE(msgdata_get_s32(fps.body(), nullptr, CAMERAKEY_CameraLiveviewVideoFPS, rate));
    EXPECT_EQ(rate, 10);

    // A selection that is not set does nothing.
    gridcameraselection_t none;
    cameraselection_init(none);
    grid_connect_cameras(grid, none);
    // Gives a request time to arrive, so that the count of 0 below means something.
    pump(20);
    EXPECT_EQ(server.count(GRIDMSG_Connect), 0u);
    cameraselection_term(none);
}

// A shot on every camera first brings the batch numbers level.
TEST_F(ActionTest, ShootOnAllSetsTheHighestBatchNumberFirst) {
    // The cameras stand at 3 and 8, so the batch number sent must be 8.
    cam->camera.batch_num = 3;
    gridcamera_t* other = grid_find_camera(grid, zwtest_str("c|2|2"), true);
    other->camera.status = CAMERASTATUS_Ready;
    other->camera.batch_num = 8;
    gridnode_add_camera(*grid_local_node(grid), other);
    grid_shoot(grid, all);
    ASSERT_TRUE(pump_until([&] { return server.count(GRIDMSG_Shoot) == 1; }));
    std::vector<u16> ids = server.ids();
    auto batch = std::find(ids.begin(), ids.end(), u16(GRIDMSG_SetBatchNum));
    // Has to hold before the positions are compared, as a missing id would give the end of the
    // list as its position.
    ASSERT_NE(batch, ids.end());
    EXPECT_LT(batch - ids.begin(), std::find(ids.begin(), ids.end(), u16(GRIDMSG_Shoot)) - ids.begin());
    u32 n = 0;
    EXPECT_TRUE(msgdata_get_u32(server_last(GRIDMSG_SetBatchNum).body(), nullptr, CAMERAKEY_PhotoBatchNum, n));
    EXPECT_EQ(n, 8u);
}

TEST_F(ActionTest, PhotoActionsChangeOnlyWhatDiffers) {
    gridphoto_t* p = photo("p1");
    // The new name equals the one already shown, so neither a log line nor a request may follow.
    string_copy_cstr(p->info.computed_name, "shown");
    {
        zwtest::StdoutCapture out;
        grid_rename_photo(grid, p, zw_STR("shown"));
        pump(20);
        EXPECT_EQ(count(out.take(), "renaming photo"), 0);
        EXPECT_EQ(server.count(GRIDMSG_RenamePhoto), 0u);
    }

    // Both numbers start away from 1, so the reset to 1 by the first barcode can be seen. The
    // identical second call must then leave update_count as it was.
    p->info.sequence_num = 9;
    p->info.batch_num = 4;
    rect_t where{};
    grid_set_photo_barcode(grid, p, true, zw_STR("A"), zw_STR("QR"), where, true, true);
    EXPECT_TRUE(p->info.is_scanned);
    EXPECT_EQ(p->info.sequence_num, 1u);
    EXPECT_EQ(p->info.batch_num, 1u);
    u32 updates = p->update_count;
    grid_set_photo_barcode(grid, p, true, zw_STR("A"), zw_STR("QR"), where, true, true);
    EXPECT_EQ(p->update_count, updates);

    // An empty barcode on a photo already marked as scanned counts as no change here.
    gridphoto_t* q = photo("p2");
    q->info.is_scanned = true;
    grid_set_photo_barcode(grid, q, false, zw_STR(""), zw_STR(""), where, false, false);
    EXPECT_EQ(q->update_count, 0u);

    // Hiding: each changed photo announced once, the others untouched.
    q->info.is_hidden = true;
    gridphotoselection_t every;
    photoselection_init(every);
    every.mode = PHOTOSELECTION_All;
    // Drops what the barcode calls may have recorded, so the counts cover the hiding alone.
    rec.events.clear();
    grid_hide_photos(grid, every, true);
    EXPECT_EQ(rec.count("photo updated p1"), 1);
    EXPECT_EQ(rec.count("photo updated p2"), 0);

    // Rollback acts on a Single selection only.
    every.mode = PHOTOSELECTION_Multiple;
    // The list holds just one photo, and still the Multiple mode keeps the rollback from touching
    // it.
    array_append(every.list, p);
    grid_rollback_photo(grid, every);
    EXPECT_NE(p->info.location, PHOTOLOCATION_Deleted);
    photoselection_term(every);
}

TEST_F(ActionTest, BarcodeRecordsAndOptions) {
    rect_t where{};
    grid_create_barcode(grid, cam, zw_STR("from camera"), zw_STR("QR"), where);
    grid_create_barcode(grid, nullptr, zw_STR("typed"), zw_STR("QR"), where);
    // Empty text makes no record, which is why two barcodes are expected from three calls.
    grid_create_barcode(grid, nullptr, zw_STR(""), zw_STR("QR"), where);
    ASSERT_EQ(array_size(grid_barcodes(grid)), 2u);
    for (gridbarcode_t* b : grid_barcodes(grid)) EXPECT_STREQ(string_cstr(b->source), b->camera ? "live view" : "app");

    gridbarcodeselection_t every;
    barcodeselection_init(every);
    every.mode = GRIDSELECTION_All;
    // One of the two is hidden beforehand, so hiding all of them may announce only the other.
    array_get(grid_barcodes(grid), 0)->hidden = true;
    rec.events.clear();
    grid_hide_barcodes(grid, every, true);
    EXPECT_EQ(rec.events.size(), 1u);
    barcodeselection_term(every);

    // The same download path: no path line, the options still go out.
    gridoptions_t o;
    gridoptions_init(o);
    gridoptions_copy(o, grid.options);
    zwtest::StdoutCapture out;
    grid_set_options(grid, o);
    EXPECT_EQ(count(out.take(), "photo download path updated"), 0);
    // An empty Msg would mean that no SetOptions request came within the wait.
    EXPECT_EQ(server_last(GRIDMSG_SetOptions).bytes.empty(), false);
    gridoptions_term(o);
}

}  // namespace

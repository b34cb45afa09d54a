// The transport manager driving simulated cameras the way the camera thread
// does: detection, opening and identification, capture through trigger
// latches, downloads on lent workers, the object store, removal of cameras
// while they work, and shutdown. The only test-side piece is the loop that
// stands in for the camera server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "camera/camera_fixture.h"
#include "cameratransport/camera_loop.h"
#include "test_support.h"
#include "option_support.h"
#include "zw/camera/cameracontext.h"
#include "zw/cameratransport/test.h"
#include "zw/cameratransport/trmanager.h"
#include "zw/core/config.h"

using namespace zw;
using namespace zwtest;
namespace fs = std::filesystem;

namespace {

std::string s(const string_t& t) { return string_cstr(t); }

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

struct lost_t {
    std::string key;
    u32 status;
};

// Simulated cameras under the transport manager, on this test's thread as
// the camera thread.
class SimCameras : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        download_dir = make_temp_dir("downloads");
        set_options([&](cameraoptions_t& o) {
            o.auto_connect = true;
            string_set_cstr(o.download_path, download_dir.c_str());
        });
        trmanager_init(mgr);
        ASSERT_NE(mgr, nullptr);
        trmanager_start(*mgr);
    }
    void TearDown() override {
        if (!is_shut_down) trmanager_shutdown(*mgr);
        trmanager_term(mgr);
        CoreTest::TearDown();
    }
    void set_options(const std::function<void(cameraoptions_t&)>& edit) { EXPECT_TRUE(edit_camera_options(edit)); }

    // One pass of the camera thread's loop.
    void pass() {
        camera_loop_pass(*mgr, [&](trdevice_t& d) { lost.push_back({s(array_key(d)), trdevice_camera(d).status}); });
    }
    // Passes until done() holds; fails only after `seconds` in which nothing
    // moved: no camera came or went and no byte reached the download folder
    // (a long download on a busy machine is waited for).
    template <typename F>
    bool run_until(F&& done, int seconds = 60) {
        const auto reached = [&](std::string& progress) {
            progress = std::to_string(hashtable_size(trmanager_devices(*mgr))) + " cameras, " +
                       std::to_string(array_size(mgr->pending_disconnect)) + " pending, " +
                       std::to_string(lost.size()) + " lost, " + std::to_string(zwtest::folder_bytes(download_dir)) +
                       " bytes saved";
            return done();
        };
        return zwtest::wait_on_progress(
            reached, [&] { pass(); }, seconds);
    }
    void run_for(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) pass();
    }

    std::vector<trdevice_t> devices() {
        std::vector<trdevice_t> out;
        hashtable_foreach(trmanager_devices(*mgr), [&](trdevice_t& d) { out.push_back(d); });
        std::sort(out.begin(), out.end(), [](const trdevice_t& a, const trdevice_t& b) {
            return s(trdevice_pnpid(a).id) < s(trdevice_pnpid(b).id);
        });
        return out;  // borrowed: valid while the table holds them
    }
    bool all_available() {
        bool all = true;
        hashtable_foreach(trmanager_devices(*mgr), [&](trdevice_t& d) { all = all && trdevice_is_available(d); });
        return all;
    }
    // `n` cameras detected, identified, connected and back with the camera thread.
    bool connect(int n) {
        set_option("zwcamera.num_test_devices", std::to_string(n));
        return run_until([&] { return cameras_ready(*mgr, n); });
    }
    bool photos_saved(size_t n) {
        return run_until([&] { return files_in(download_dir).size() >= n && all_available(); }, 60);
    }

    trmanager_t* mgr = nullptr;
    std::string download_dir;
    std::vector<lost_t> lost;
    bool is_shut_down = false;
};

}  // namespace

TEST_F(SimCameras, DetectsOpensAndRemovesCameras) {
    StdoutCapture out;
    ASSERT_TRUE(connect(3));
    std::vector<trdevice_t> list = devices();
    ASSERT_EQ(list.size(), 3u);
    for (u32 i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const pnpid_t& p = trdevice_pnpid(list[i]);
        EXPECT_EQ(s(p.id), "test0" + std::to_string(i));
        EXPECT_EQ(p.port, i);
        EXPECT_EQ(s(trdevice_camera(list[i]).serial), "TEST_" + std::to_string(i) + "_" + std::to_string(i));
    }
    EXPECT_EQ(s(array_key(list[0])), "Nikon|D5300|TEST_0_0");
    std::string log = out.take();
    EXPECT_NE(log.find("detected devices: 3 new, 0 stale\nnew:   Test port=0 id=test00\nnew:   Test port=1 id=test01"
                       "\nnew:   Test port=2 id=test02"),
              std::string::npos);
    EXPECT_NE(log.find("TEST_1_1] transport opened: test01"), std::string::npos);

    // Fewer cameras: both removed ones go stale, wait in pending_disconnect
    // and are closed one per pass until they are lost.
    StdoutCapture out2;
    set_option("zwcamera.num_test_devices", "1");
    ASSERT_TRUE(run_until([&] { return !lost.empty(); }));
    EXPECT_EQ(array_size(mgr->pending_disconnect), 1u);
    EXPECT_EQ(lost.size(), 1u);
    pass();
    EXPECT_EQ(array_size(mgr->pending_disconnect), 0u);
    ASSERT_EQ(lost.size(), 2u);
    std::set<std::string> keys{lost[0].key, lost[1].key};
    EXPECT_EQ(keys, (std::set<std::string>{"Nikon|D5300|TEST_1_1", "Nikon|D5300|TEST_2_2"}));
    for (const lost_t& l : lost) EXPECT_EQ(l.status, u32(CAMERASTATUS_Lost));
    EXPECT_EQ(hashtable_size(trmanager_devices(*mgr)), 1u);
    log = out2.take();
    EXPECT_NE(log.find("detected devices: 0 new, 2 stale\nstale: Test port=1 id=test01\nstale: Test port=2 id=test02"),
              std::string::npos);
    EXPECT_NE(log.find("TEST_2_2] transport closed (lost): test02"), std::string::npos);
}

TEST_F(SimCameras, BurstOfChangesGivesOneDetectionNowAndOneWhenTheTimerEnds) {
    ASSERT_TRUE(connect(1));
    trmanager_detect(*mgr);  // as a DetectCameras request: the timer stops
    EXPECT_FALSE(stopwatch_is_running(mgr->detect_timer));

    {
        StdoutCapture out;
        set_option("zwcamera.num_test_devices", "2");
        pass();  // detected at once
        EXPECT_EQ(count_of(out.take(), "detected devices:"), 1u);
    }
    {
        StdoutCapture out;
        set_option("zwcamera.num_test_devices", "3");
        pass();
        set_option("zwcamera.num_test_devices", "4");
        pass();
        EXPECT_EQ(count_of(out.take(), "detected devices:"), 0u);  // the timer holds them
    }
    EXPECT_EQ(hashtable_size(trmanager_devices(*mgr)), 2u);
    StdoutCapture out;
    ASSERT_TRUE(run_until([&] { return hashtable_size(trmanager_devices(*mgr)) == 4; }, 5));
    run_for(2300);  // nothing else changed: no further detection
    EXPECT_EQ(count_of(out.take(), "detected devices:"), 1u);
}

TEST_F(SimCameras, LatchedCaptureFiresOnReleaseAndEveryPhotoIsSaved) {
    ASSERT_TRUE(connect(3));
    ASSERT_TRUE(trmanager_engage_latch(*mgr, 7));
    for (trdevice_t& d : devices()) ASSERT_TRUE(trdevice_latch(d, 7));
    run_for(400);
    // Held by the latch: nothing was fired.
    for (trdevice_t& d : devices()) EXPECT_FALSE(trdevice_is_available(d));
    EXPECT_TRUE(files_in(download_dir).empty());

    StdoutCapture out;
    ASSERT_TRUE(trmanager_release_latch(*mgr, 7));
    ASSERT_TRUE(photos_saved(3));
    const std::string log = out.take();
    EXPECT_EQ(count_of(log, "latch released at"), 3u);
    const std::vector<std::string> files = files_in(download_dir);
    ASSERT_EQ(files.size(), 3u);

    // Every photo is in the store once, saved, with a sequence number of its own.
    std::set<u32> sequence;
    hashtable_foreach(trmanager_objects(*mgr), [&](trobject_t& o) {
        const photo_t* p = trobject_photo(o);
        EXPECT_TRUE(trobject_mtp(o)->is_saved);
        EXPECT_NE(std::find(files.begin(), files.end(), std::string(filename_cstr(p->file))), files.end());
        sequence.insert(p->sequence_num);
    });
    EXPECT_EQ(hashtable_size(trmanager_objects(*mgr)), 3u);
    EXPECT_EQ(sequence.size(), 3u);
    for (trdevice_t& d : devices()) EXPECT_EQ(trdevice_camera(d).num_photos_taken, 1u);
}

// Twenty-five cameras on six ports share 24 download workers and write under
// one constant name: every photo must land in a file of its own.
TEST_F(SimCameras, TwentyFiveCamerasWithOneConstantName) {
    set_options([](cameraoptions_t& o) { string_set_cstr(o.filename_expression, "shot"); });
    ASSERT_TRUE(connect(25));
    StdoutCapture out;
    ASSERT_TRUE(trmanager_engage_latch(*mgr, 0));
    for (trdevice_t& d : devices()) ASSERT_TRUE(trdevice_latch(d, 0));
    ASSERT_TRUE(trmanager_release_latch(*mgr, 0));
    ASSERT_TRUE(photos_saved(25));
    const std::string log = out.take();

    const std::vector<std::string> files = files_in(download_dir);
    ASSERT_EQ(files.size(), 25u) << ::testing::PrintToString(files);  // none lost, none written twice
    std::set<std::string> contents;
    for (const std::string& f : files) {
        EXPECT_EQ(fs::path(f).filename().string().rfind("shot", 0), 0u) << f;
        contents.insert(read_file_string(f));
    }
    EXPECT_EQ(contents.size(), 25u);

    EXPECT_EQ(count_of(log, "initialising threadpool["), 6u);
    for (int port = 0; port < 6; ++port) {
        const std::string tail = "] for port: " + std::to_string(port) + "\n";
        EXPECT_EQ(count_of(log, tail), 5u) << port;  // the pool's line and four workers, never more
    }
    std::multiset<s32> port0;
    for (trdevice_t& d : devices()) {
        s32 pool = -1, index = -1;
        ASSERT_TRUE(trdevice_download_thread(d, pool, index));
        if (trdevice_pnpid(d).port == 0) port0.insert(index);
    }
    EXPECT_EQ(port0, (std::multiset<s32>{0, 0, 1, 2, 3}));  // cameras 0, 6, 12, 18, 24
}

// More latched cameras than latch workers: two share one. A cancelled latch
// fires nobody, and every camera comes back.
TEST_F(SimCameras, FortyOneLatchedCamerasCancelled) {
    ASSERT_TRUE(connect(41));
    StdoutCapture out;
    ASSERT_TRUE(trmanager_engage_latch(*mgr, 1));
    for (trdevice_t& d : devices()) ASSERT_TRUE(trdevice_latch(d, 1));
    run_for(100);
    ASSERT_TRUE(trmanager_cancel_latch(*mgr, 1));
    ASSERT_TRUE(run_until([&] { return all_available(); }));
    run_for(300);
    EXPECT_EQ(count_of(out.take(), "starting latch thread["), 40u);
    std::map<s32, int> per_worker;
    for (trdevice_t& d : devices()) {
        s32 index = -1;
        ASSERT_TRUE(trdevice_latch_thread(d, index));
        per_worker[index] += 1;
        EXPECT_EQ(trdevice_camera(d).num_photos_taken, 0u);
        EXPECT_FALSE(trdevice_transport(d).test.capture_pending);
    }
    EXPECT_EQ(per_worker.size(), 40u);
    EXPECT_EQ(per_worker[0], 2);
    EXPECT_TRUE(files_in(download_dir).empty());
}

namespace {

// A photo folder holding one file of `bytes` bytes: its download is paced at
// 30 MiB/s, so 60 MiB keep a download worker busy for two seconds.
std::string folder_with_file(size_t bytes) {
    const std::string dir = make_temp_dir("photos");
    std::vector<u8> jpeg = camtest::make_jpeg(64, 48, 1);
    jpeg.resize(std::max(bytes, jpeg.size()), 0);
    write_file_string(dir + "/big.jpg", std::string(jpeg.begin(), jpeg.end()));
    return dir;
}

}  // namespace

TEST_F(SimCameras, ShutdownWaitsForTheDownloadInProgress) {
    set_option("zwcamera.test_photo_path", folder_with_file(62914560));
    ASSERT_TRUE(connect(1));
    trdevice_t d = devices()[0];
    ASSERT_TRUE(mtpdevice_capture(trdevice_mtp(d), nullptr, 1));
    ASSERT_TRUE(run_until([&] { return !trdevice_is_available(d); }));  // lent to its download worker

    StdoutCapture out;
    const auto start = std::chrono::steady_clock::now();
    trmanager_shutdown(*mgr);
    is_shut_down = true;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const std::string log = out.take();
    EXPECT_NE(log.find("cancelling all trigger latches"), std::string::npos);
    EXPECT_NE(log.find("waiting for pending downloads to complete: 1"), std::string::npos);
    EXPECT_NE(log.find("SIMULATE 2000.00 ms download"), std::string::npos);
    EXPECT_GE(took.count(), 1000);  // most of the two seconds were still to go
    ASSERT_EQ(files_in(download_dir).size(), 1u);
    EXPECT_EQ(fs::file_size(files_in(download_dir)[0]), 62914560u);
    EXPECT_EQ(hashtable_size(trmanager_devices(*mgr)), 0u);
    EXPECT_EQ(hashtable_size(trmanager_objects(*mgr)), 0u);
    EXPECT_EQ(array_size(mgr->pinned_devices), 0u);
    EXPECT_EQ(mgr->num_threadpools, 0u);
}

// A camera removed while its download runs stays in pending_disconnect until
// the worker returns it: its photo is saved first, then it is closed and
// lost, and its objects are orphaned.
TEST_F(SimCameras, CameraRemovedDuringItsDownloadIsClosedAfterIt) {
    set_option("zwcamera.test_photo_path", folder_with_file(62914560));
    ASSERT_TRUE(connect(2));
    trdevice_t d;
    trdevice_init(d);
    trdevice_copy(d, devices()[1]);
    ASSERT_TRUE(mtpdevice_capture(trdevice_mtp(d), nullptr, 1));
    ASSERT_TRUE(run_until([&] { return !trdevice_is_available(d); }));
    // The object went to the store when the camera reported it.
    trobject_t held;
    trobject_init(held);
    ASSERT_EQ(hashtable_size(trmanager_objects(*mgr)), 1u);
    hashtable_foreach(trmanager_objects(*mgr), [&](trobject_t& o) { trobject_assign(held, o); });
    EXPECT_EQ(trobject_device(held).rec, d.rec);

    set_option("zwcamera.num_test_devices", "1");
    ASSERT_TRUE(run_until([&] { return array_size(mgr->pending_disconnect) == 1; }));
    run_for(200);
    EXPECT_FALSE(trdevice_is_available(d));
    EXPECT_EQ(array_size(mgr->pending_disconnect), 1u);  // still with its worker
    EXPECT_TRUE(lost.empty());

    ASSERT_TRUE(run_until([&] { return !lost.empty(); }));
    ASSERT_EQ(files_in(download_dir).size(), 1u);
    EXPECT_EQ(fs::file_size(files_in(download_dir)[0]), 62914560u);
    EXPECT_EQ(lost[0].key, "Nikon|D5300|TEST_1_1");
    EXPECT_EQ(lost[0].status, u32(CAMERASTATUS_Lost));
    EXPECT_FALSE(trobject_is_valid(held));
    EXPECT_EQ(hashtable_size(trmanager_objects(*mgr)), 0u);
    trobject_term(held);
    trdevice_term(d);
}

// What the camera server asks of a device, on the camera thread.
TEST_F(SimCameras, RequestsOnAvailableAndLentDevices) {
    ASSERT_TRUE(connect(1));
    trdevice_t d = devices()[0];

    // A refused shutter-button task is listed until the finish.
    trdevice_queue_shutterbutton(d, 9, CAMERASHUTTERBUTTONSTATE_Half);
    EXPECT_EQ(array_size(trdevice_failed_tasks(d)), 1u);
    EXPECT_EQ(array_get(trdevice_failed_tasks(d), 0), 9u);
    trdevice_finish_update(d);
    EXPECT_TRUE(array_is_empty(trdevice_failed_tasks(d)));

    // Batch numbers: 0 does nothing; on a lent device the number waits for
    // the next update.
    const u32 batch = trdevice_camera(d).batch_num;
    trdevice_set_batch_num(d, 0);
    EXPECT_EQ(trdevice_camera(d).batch_num, batch);
    ASSERT_TRUE(trmanager_engage_latch(*mgr, 2));
    ASSERT_TRUE(trdevice_latch(d, 2));
    trdevice_set_batch_num(d, 5);
    EXPECT_EQ(d.rec->pending_batch_num, 5u);
    ASSERT_TRUE(trmanager_cancel_latch(*mgr, 2));
    ASSERT_TRUE(run_until([&] { return trdevice_is_available(d); }));
    pass();  // the first update after its return
    EXPECT_EQ(trdevice_camera(d).batch_num, 5u);
    EXPECT_EQ(d.rec->pending_batch_num, 0u);

    // A photo already saved completes its download task at once, without
    // reaching the PTP device.
    ASSERT_TRUE(mtpdevice_capture(trdevice_mtp(d), nullptr, 1));
    ASSERT_TRUE(photos_saved(1));
    trobject_t o;
    trobject_init(o);
    hashtable_foreach(trmanager_objects(*mgr), [&](trobject_t& each) { trobject_assign(o, each); });
    ASSERT_TRUE(trobject_is_valid(o));
    trdevice_download(d, o, 77);
    EXPECT_EQ(array_size(trdevice_completed_tasks(d)), 1u);
    EXPECT_TRUE(array_is_empty(trdevice_mtp(d).pending_downloads));
    trdevice_finish_update(d);
    trobject_term(o);

    // Reopening reconnects only a device that was connected.
    ASSERT_TRUE(trdevice_reopen(d));
    EXPECT_TRUE(trdevice_mtp(d).is_connected);
    trdevice_queue_disconnect(d, 11);
    EXPECT_EQ(array_get(trdevice_completed_tasks(d), 0), 11u);
    trdevice_finish_update(d);
    EXPECT_FALSE(trdevice_mtp(d).is_connected);
    set_options([](cameraoptions_t& o) { o.auto_connect = false; });  // else opening connects anyway
    ASSERT_TRUE(trdevice_reopen(d));
    EXPECT_FALSE(trdevice_mtp(d).is_connected);
}

// A transport that failed is reopened by the next detection.
TEST_F(SimCameras, FailedTransportIsReopenedAtTheNextDetection) {
    ASSERT_TRUE(connect(1));
    trdevice_t d = devices()[0];
    trdevice_mtp(d).num_fatal_errors = 1;  // as a fatal stall leaves it
    StdoutCapture out;
    ASSERT_TRUE(run_until([&] { return transport_has_failed(trdevice_transport(d)); }, 5));
    ASSERT_TRUE(run_until([&] { return !transport_has_failed(trdevice_transport(d)); }, 5));
    const std::string log = out.take();
    EXPECT_NE(log.find("TEST_0_0] attempting to reopen transport: test00"), std::string::npos);
    EXPECT_NE(log.find("TEST_0_0] transport reopened: test00"), std::string::npos);
    EXPECT_TRUE(trdevice_mtp(d).is_connected);
}

namespace {

std::vector<long long> released_instants(const std::string& log) {
    std::vector<long long> out;
    const std::string mark = "latch released at ";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
        out.push_back(std::atoll(log.c_str() + at + mark.size()));
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Release-all with an interval: latch 2 goes 2 steps after the call, latch 5
// three steps after latch 2, going by the instants the cameras logged.
TEST_F(SimCameras, ReleaseAllPacesTheLatchesByIndex) {
    ASSERT_TRUE(connect(2));
    std::vector<trdevice_t> list = devices();
    ASSERT_TRUE(trmanager_engage_latch(*mgr, 2));
    ASSERT_TRUE(trmanager_engage_latch(*mgr, 5));
    ASSERT_TRUE(trdevice_latch(list[0], 2));
    ASSERT_TRUE(trdevice_latch(list[1], 5));
    run_for(300);  // both cameras into their latch waits
    StdoutCapture out;
    const long long call = datetime_from_ticks(i64(datetime_ticks()), TIMEUNIT_Microseconds);
    trmanager_release_all_latches(*mgr, 50);
    ASSERT_TRUE(photos_saved(2));
    const std::vector<long long> at = released_instants(out.take());
    ASSERT_EQ(at.size(), 2u);
    // A camera logs the instant it woke up, which on a loaded machine may be
    // well after its release, never before: so each is held against the
    // call, 100 ms for latch 2 and 250 ms for latch 5.
    EXPECT_GE(at[0] - call, 100000);
    EXPECT_GE(at[1] - call, 250000);
}

// A download requested while the device is with its worker is kept and
// handled at the first update after the device comes back: by then the photo
// is saved, so the task completes without reaching the PTP device.
TEST_F(SimCameras, DownloadRequestedWhileLentWaitsForTheDevice) {
    set_option("zwcamera.test_photo_path", folder_with_file(31457280));  // one second on the wire
    ASSERT_TRUE(connect(1));
    trdevice_t d = devices()[0];
    ASSERT_TRUE(mtpdevice_capture(trdevice_mtp(d), nullptr, 1));
    ASSERT_TRUE(run_until([&] { return !trdevice_is_available(d); }));
    trobject_t o;
    trobject_init(o);
    hashtable_foreach(trmanager_objects(*mgr), [&](trobject_t& each) { trobject_assign(o, each); });
    ASSERT_TRUE(trobject_is_valid(o));

    trdevice_download(d, o, 88);
    EXPECT_TRUE(array_is_empty(trdevice_completed_tasks(d)));
    EXPECT_EQ(array_size(d.rec->pending_downloads), 1u);

    // Only the worker's reply, without an update in between; waited for while
    // the photo's bytes keep reaching the download folder.
    zwtest::wait_on_progress(
        [&](std::string& progress) {
            progress = std::to_string(zwtest::folder_bytes(download_dir)) + " bytes saved";
            return trdevice_is_available(d);
        },
        [] { msgchannel_dispatch(16, TIMEUNIT_Milliseconds); }, 60);
    ASSERT_TRUE(trdevice_is_available(d));
    EXPECT_TRUE(trobject_mtp(o)->is_saved);
    trdevice_update(d);
    ASSERT_EQ(array_size(trdevice_completed_tasks(d)), 1u);
    EXPECT_EQ(array_get(trdevice_completed_tasks(d), 0), 88u);
    EXPECT_TRUE(array_is_empty(d.rec->pending_downloads));
    EXPECT_TRUE(array_is_empty(trdevice_mtp(d).pending_downloads));
    trdevice_finish_update(d);
    trobject_term(o);
}

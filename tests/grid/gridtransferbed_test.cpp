// Photo transfers between node 0 and a real child node: the child's simulated
// camera takes two photos, and node 0 collects both, one in memory and one
// through the temporary, in chunks no larger than what crosses the link
// within a fraction of a second, however large the chunk size allowed
// (50 MiB) and however fast the child was measured before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gridbed_fixture.h"
#include "gridfiles.h"
#include "gridops_fixture.h"
#include "zw/cameraserver/cameraserver.h"
#include "zw/core/log.h"
#include "zw/core/thread.h"

using namespace zw;
using namespace zwtest;

namespace {

#if defined(__SANITIZE_THREAD__)
// Under ThreadSanitizer the 120 MiB photo alone takes minutes; the road
// through the temporary is covered there by the recording-socket tests.
constexpr int k_photos = 1;
#else
constexpr int k_photos = 2;
#endif

void camera_thread_run(void* arg) {
    cameraserver_t server;
    cameraserver_init(server);
    cameraserver_run(server, *static_cast<msgnode_t*>(arg));
    cameraserver_term(server);
}

class TransferBedTest : public BedTest {};

TEST_F(TransferBedTest, NodeZeroCollectsBothPhotosInBoundedChunks) {
    grid_t& grid = bed.grid;
    grid.options.network_mode = GRIDNETWORKMODE_Master;  // options reach the child
    grid.options.camera.node_timeout = k_bed_node_timeout;
    grid.options.network_transfer_size = 52428800;
    grid.options.network_transfer_mode = NETWORKTRANSFERMODE_All;
    const std::string download = bed.dir + "/download0";
    std::filesystem::create_directories(download);
    string_copy_cstr(grid.options.camera.download_path, download.c_str());
    const u64 sizes[] = {30000000, 120ull << 20};

    msgnode_t camera_node;
    msgnode_init(camera_node);
    thread_t camera_thread;
    thread_init(camera_thread);
    thread_start(camera_thread, zw_STR("zw camera"), camera_thread_run, &camera_node);
    ASSERT_TRUE(msgnode_wait_attached(camera_node, 10, TIMEUNIT_Seconds));
    grid_attach_node(grid, grid_local_node(grid), zw_STR("thread"), msgnode_id(camera_node), nullptr, nullptr, nullptr);
    msgnode_t endpoint;
    msgnode_init(endpoint);
    std::vector<gridtest::Msg> answers;
    msgnode_attach(
        endpoint,
        [](msgnode_t&, msg_t* msg, void* userctx) {
            if (msg_type(msg) == MSGTYPE_Reply)
                static_cast<std::vector<gridtest::Msg>*>(userctx)->push_back(gridtest::copy_msg(msg));
        },
        &answers);
    gridnode_t* relay = grid_find_node(grid, zw_STR("relay"), true);
    grid_mark_internal_node(grid, relay);
    grid_set_relay_node(grid, relay);
    grid_attach_node(grid, relay, zw_STR(""), msgnode_id(endpoint), nullptr, nullptr, nullptr);
    std::shared_ptr<void> teardown(nullptr, [&](void*) {
        grid_detach_node(grid, relay);
        msgnode_detach(endpoint);
        msgnode_term(endpoint);
        grid_detach_node(grid, grid_local_node(grid));
        msgchannel_send_eom(msgnode_id(camera_node));
        thread_join(camera_thread, 0, TIMEUNIT_Infinite);
        thread_term(camera_thread);
        msgnode_term(camera_node);
    });

    // One child whose simulated camera takes its photos from a folder of
    // the two files, in turn.
    const std::string source = bed.dir + "/source";
    std::filesystem::create_directories(source);
    write_jpeg(source + "/photo1.jpg", 1, sizes[0]);
    if (k_photos == 2) write_jpeg(source + "/photo2.jpg", 2, sizes[1]);
    const std::string child_download = bed.dir + "/download1";
    std::filesystem::create_directories(child_download);
    ASSERT_TRUE(gridbed_start(bed, 1,
                              {"--network-mode", "P2P", "--cameras", "1", "--photo-path", source, "--download",
                               child_download, "--node-timeout", "20"}));
    gridnode_t* child = gridbed_add_child(bed, 1);
    ASSERT_TRUE(gridbed_pump_until(bed, [&](std::string& missing) {
        missing = "the child Ready";
        return child->status == GRIDNODESTATUS_Ready;
    }));
    ASSERT_TRUE(gridbed_pump_until_child_holds_ready(bed, 1));
    gridtest::Msg options = gridtest::build(GRIDMSG_SetOptions, MSGTYPE_Request, [&](msgbuilder_t& b) {
        msgbuilder_add_bool(b, CAMERAKEY_AutoConnect, true);
    });
    ASSERT_TRUE(msgnode_send_request(endpoint, msgnode_id(grid.node_grid), 0, options.msg()));
    auto ready_on_child = [&] {
        int n = 0;
        for (gridcamera_t* c : grid_cameras(grid)) n += c->camera.status == CAMERASTATUS_Ready && c->node == child;
        return n;
    };
    ASSERT_TRUE(gridbed_pump_until(bed, [&](std::string& missing) {
        missing = "the camera Ready on the child";
        return ready_on_child() == 1;
    }));

    // A rate measured long ago says nothing of the link now: the child is
    // measured afresh.
    child->chunk_rate = 1e12;
    child->chunk_window = 64u << 20;
    log_set_levels(LOGLEVEL_Verbose, LOGCATEGORY_Camera, true);
    StdoutCapture out;
    auto shoot = [&] {
        gridtest::Msg m = gridtest::build(GRIDMSG_Shoot, MSGTYPE_Request, [](msgbuilder_t& b) {
            msgbuilder_add_str(b, CAMERAKEY_CameraSelection, string_scope_t("All"));
        });
        ASSERT_TRUE(msgnode_send_request(endpoint, msgnode_id(grid.node_grid), 0, m.msg()));
    };
    auto on_child = [&] {
        int n = 0;
        for (gridphoto_t* p : grid_photos(grid))
            n += p->node == child && p->info.location == PHOTOLOCATION_LocalDisk && string_not_empty(p->info.hash);
        return n;
    };
    shoot();
    ASSERT_TRUE(gridbed_pump_until(bed, [&](std::string& missing) {
        missing = "the first photo on the child (" + std::to_string(folder_bytes(child_download)) + " bytes there)";
        return on_child() == 1;
    }));
    if (k_photos == 2) shoot();
    auto complete = [&] {
        int n = 0;
        for (gridphoto_t* p : grid_photos(grid)) n += p->transfer.status == GRIDTRANSFERSTATUS_Complete;
        return n;
    };
    auto fetched = [&] {
        u64 n = 0;
        for (gridphoto_t* p : grid_photos(grid)) n += p->transfer.offset;
        return n;
    };
    // The second photo may be shot while the first is still on its way.
    bool done = gridbed_pump_until(bed, [&](std::string& missing) {
        missing = std::to_string(complete()) + " of " + std::to_string(k_photos) + " transfers complete, " +
                  std::to_string(on_child()) + " photos on the child (" + std::to_string(fetched()) +
                  " bytes fetched, " + std::to_string(folder_bytes(child_download)) + " there)";
        return complete() == k_photos && array_is_empty(grid.transfer_queue);
    });
    // The request for the end of each file has its empty answer ignored.
    gridbed_pump_for(bed, 0.5);
    log_set_levels(LOGLEVEL_Verbose, LOGCATEGORY_Camera, false);
    const std::string log = out.take();
    ASSERT_TRUE(done) << log.substr(log.size() > 20000 ? log.size() - 20000 : 0);

    const size_t photos = k_photos;
    // Every chunk is at most the largest window (64 MiB), the first ones
    // small; a fetch cut short (node 0 and the child lose each other when
    // pings go unanswered on a loaded machine) starts again, so only a run
    // without one brings exactly the photos' bytes.
    const size_t fetches = count_of(log, "initiated photo network transfer for: ");
    std::vector<u64> chunks;
    for (size_t at = log.find("received transfer of "); at != std::string::npos;
         at = log.find("received transfer of ", at + 1))
        chunks.push_back(std::strtoull(log.c_str() + at + std::string("received transfer of ").size(), nullptr, 10));
    std::string transfer_lines;
    for (size_t at = 0, end; at < log.size(); at = end + 1) {
        end = std::min(log.find('\n', at), log.size());
        const std::string line = log.substr(at, end - at);
        if (line.find("transfer") != std::string::npos || line.find("node") != std::string::npos)
            transfer_lines += line + "\n";
    }
    SCOPED_TRACE(transfer_lines);
    EXPECT_GE(fetches, photos);
    ASSERT_FALSE(chunks.empty());
    EXPECT_LE(chunks.front(), 256u << 10);
    EXPECT_LE(*std::max_element(chunks.begin(), chunks.end()), 64u << 20);
    if (fetches == photos) {
        u64 total = 0;
        for (u64 n : chunks) total += n;
        EXPECT_EQ(total, k_photos == 2 ? sizes[0] + sizes[1] : sizes[0]);
    }
    EXPECT_EQ(count_of(log, "photo transfer failed"), 0u);
    // The queue empties once at the end, and once between the shots when the
    // first photo arrived before the second was shot.
    EXPECT_GE(count_of(log, "photo transfer complete: "), 1u);
    EXPECT_LE(count_of(log, "photo transfer complete: "), photos);
    EXPECT_EQ(count_of(log, "network transfer rate: "), photos);
    EXPECT_EQ(array_size(grid_photos(grid)), photos);
    for (gridphoto_t* p : grid_photos(grid)) {
        SCOPED_TRACE(string_cstr(p->info.computed_name));
        EXPECT_EQ(count_of(log, std::string("photo transfer complete for photo: ") +
                                    string_cstr(p->info.computed_name) + "\n"),
                  1u);
        EXPECT_TRUE(p->is_saved);
        EXPECT_EQ(std::string(string_cstr(p->local_hash)), std::string(string_cstr(p->info.hash)));
        const std::string local = read_file_string(filename_cstr(p->info.file));
        const int k = local.size() == sizes[0] ? 1 : 2;
        EXPECT_EQ(local.size(), sizes[k - 1]);
        EXPECT_TRUE(local == read_file_string(source + "/photo" + std::to_string(k) + ".jpg"));
    }
    for (auto& e : std::filesystem::directory_iterator(download))
        EXPECT_EQ(e.path().filename().string().find(".transfer"), std::string::npos) << e.path();
    EXPECT_TRUE(gridbed_stop(bed, 1));
}

// More photos than replies in flight, of two sizes, each in several chunks
// of a size that is no multiple of the padding's period: the memory of each
// reply is reused for later replies (of the same photo and of others), and
// every photo still arrives byte for byte. (The last chunk of the smaller
// photos is a reply above the mapped size too, shorter than the others.)
TEST_F(TransferBedTest, MorePhotosThanRepliesInFlightArriveByteIdentical) {
    const int k_shots = 6;
    const std::string source = bed.dir + "/source";
    std::filesystem::create_directories(source);
    std::vector<std::string> sources;
    for (int i = 0; i < k_shots; ++i) {
        const std::string path = source + "/photo" + std::to_string(i + 1) + ".jpg";
        write_jpeg(path, 10 + i, i % 2 ? (11ull << 19) + 45 : (7ull << 20) + 123);
        sources.push_back(read_file_string(path));
    }
    std::vector<gridnode_t*> nodes;
    ASSERT_TRUE(gridbed_start_cameras(bed, 1, 1, source, nodes));
    grid_t& grid = bed.grid;
    grid.options.network_transfer_mode = NETWORKTRANSFERMODE_None;  // fetched once all are there
    grid.options.network_transfer_size = s32((3u << 20) + 3 * 4096);
    grid.options.network_max_transfers = 2;
    auto on_child = [&] {
        std::vector<gridphoto_t*> held;
        for (gridphoto_t* p : grid_photos(grid))
            if (p->node == nodes[1] && p->info.location == PHOTOLOCATION_LocalDisk && string_not_empty(p->info.hash))
                held.push_back(p);
        return held;
    };
    for (int i = 1; i <= k_shots; ++i) {
        gridtest::Msg shoot = gridtest::build(GRIDMSG_Shoot, MSGTYPE_Request, [](msgbuilder_t& b) {
            msgbuilder_add_str(b, CAMERAKEY_CameraSelection, string_scope_t("All"));
        });
        ASSERT_TRUE(gridbed_send_request(bed, shoot));
        ASSERT_TRUE(gridbed_pump_until(bed, [&](std::string& missing) {
            missing = "photo " + std::to_string(i) + " on the child";
            return on_child().size() == size_t(i);
        }));
    }
    const std::vector<gridphoto_t*> photos = on_child();
    gridphotoselection_t all;
    photoselection_init(all);
    all.mode = PHOTOSELECTION_All;
    grid_task_transfer_photos(grid, all);
    photoselection_term(all);
    ASSERT_TRUE(gridbed_pump_until(bed, [&](std::string& missing) {
        int complete = 0;
        for (gridphoto_t* p : photos) complete += p->transfer.status == GRIDTRANSFERSTATUS_Complete;
        missing = std::to_string(complete) + " of " + std::to_string(photos.size()) + " transfers complete";
        return complete == int(photos.size());
    }));
    std::vector<int> matched(sources.size(), 0);
    for (gridphoto_t* p : photos) {
        SCOPED_TRACE(string_cstr(p->info.computed_name));
        ASSERT_TRUE(p->is_saved);
        const std::string local = read_file_string(filename_cstr(p->info.file));
        const auto at = std::find(sources.begin(), sources.end(), local);
        ASSERT_TRUE(at != sources.end()) << local.size() << " bytes that match no photo taken";
        matched[size_t(at - sources.begin())] += 1;
    }
    EXPECT_EQ(matched, std::vector<int>(sources.size(), 1));
    EXPECT_TRUE(gridbed_stop(bed, 1));
}

}  // namespace

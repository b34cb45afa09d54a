// One Shoot fans out to the simulated cameras of four child nodes: the
// request is answered once, each child's camera server takes it once, and
// every child's photos come back as records of that child. The simulated
// cameras of every process have the same serial numbers, so node 0 holds 50
// camera records for the 200 cameras (and a camera record drags its photos
// to whichever child announced it last); the photo keys are distinct.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gridbed.h"
#include "gridops_fixture.h"
#include "zw/cameraserver/cameraserver.h"
#include "zw/core/thread.h"

using namespace zw;
using namespace zwtest;

namespace {

constexpr int k_children = 4;
#if defined(__SANITIZE_THREAD__)
// Five processes of 50 cameras each are too slow under ThreadSanitizer; the
// fan-out is the same with fewer cameras.
constexpr int k_cameras = 5;
constexpr double k_slow = 4;
#else
constexpr int k_cameras = 50;
constexpr double k_slow = 1;
#endif

void camera_thread_run(void* arg) {
    cameraserver_t server;
    cameraserver_init(server);
    cameraserver_run(server, *static_cast<msgnode_t*>(arg));
    cameraserver_term(server);
}

// A 1024x683 JPEG of a gradient.
void write_jpeg(const std::string& path) {
    const int w = 1024, h = 683;
    std::vector<u8> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            u8* p = &rgb[(size_t(y) * w + x) * 3];
            p[0] = u8(x), p[1] = u8(y), p[2] = u8(x ^ y);
        }
    tjhandle t = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(t, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 85, 0);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char*>(out), std::streamsize(size));
    tjFree(out);
    tjDestroy(t);
}

size_t count_in(const std::string& text, const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

class FanoutTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        ASSERT_TRUE(gridbed_init(bed));
    }
    void TearDown() override {
        gridbed_term(bed);
        CoreTest::TearDown();
    }
    gridbed_t bed;
};

TEST_F(FanoutTest, OneShootReachesTwoHundredCamerasOnFourNodes) {
    grid_t& grid = bed.grid;
    grid.options.network_mode = GRIDNETWORKMODE_Master;
    grid.options.camera.node_timeout = 20;
    const std::string photos = bed.dir + "/source";
    std::filesystem::create_directories(photos);
    write_jpeg(photos + "/photo.jpg");

    // Node 0's camera server, without cameras.
    msgnode_t camera_node;
    msgnode_init(camera_node);
    thread_t camera_thread;
    thread_init(camera_thread);
    thread_start(camera_thread, zw_STR("zw camera"), camera_thread_run, &camera_node);
    ASSERT_TRUE(msgnode_wait_attached(camera_node, 10, TIMEUNIT_Seconds));
    grid_attach_node(grid, grid_local_node(grid), zw_STR("thread"), msgnode_id(camera_node), nullptr, nullptr, nullptr);

    // The relay endpoint stands for the API.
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
    // Taken down however the test ends, so that a failed step does not
    // leave nodes attached behind it.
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

    std::vector<gridnode_t*> nodes;
    for (int k = 1; k <= k_children; ++k) {
        std::string download = bed.dir + "/download" + std::to_string(k);
        std::filesystem::create_directories(download);
        ASSERT_TRUE(gridbed_start(bed, k,
                                  {"--network-mode", "P2P", "--cameras", std::to_string(k_cameras), "--photo-path", photos,
                                   "--download", download}));
        nodes.push_back(gridlink_add_node(bed.link, string_scope_t(bed.children[size_t(k)].endpoint.c_str())));
    }
    ASSERT_TRUE(gridbed_pump_until(
        bed,
        [&](std::string& missing) {
            missing = "every child Ready";
            for (gridnode_t* n : nodes)
                if (n->status != GRIDNODESTATUS_Ready) return false;
            return true;
        },
        20 * k_slow));
    // A child takes node 0's requests once it holds node 0 Ready, which is
    // once node 0 has answered its own ping: a full ping period more.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
         std::chrono::steady_clock::now() < end;) {
        msgchannel_dispatch(0, TIMEUNIT_Zero);
        gridlink_receive(bed.link, 2);
        grid_tick(grid);
    }

    // AutoConnect on everywhere, through the API.
    gridtest::Msg options = gridtest::build(GRIDMSG_SetOptions, MSGTYPE_Request, [&](msgbuilder_t& b) {
        msgbuilder_add_bool(b, CAMERAKEY_AutoConnect, true);
        msgbuilder_add_str(b, CAMERAKEY_DownloadPath, string_scope_t((bed.dir + "/download0").c_str()));
    });
    ASSERT_TRUE(msgnode_send_request(endpoint, msgnode_id(grid.node_grid), 0, options.msg()));

    auto ready_on_children = [&] {
        int n = 0;
        for (gridcamera_t* c : grid_cameras(grid))
            n += c->camera.status == CAMERASTATUS_Ready && c->node && c->node->is_network;
        return n;
    };
    ASSERT_TRUE(gridbed_pump_until(
        bed,
        [&](std::string& missing) {
            missing = std::to_string(ready_on_children()) + " camera records Ready on a child";
            return ready_on_children() == k_cameras;
        },
        60 * k_slow));
    // Every child announces its cameras: give the later ones their time.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(int(5 * k_slow)); std::chrono::steady_clock::now() < end;) {
        msgchannel_dispatch(0, TIMEUNIT_Zero);
        gridlink_receive(bed.link, 2);
        grid_tick(grid);
    }

    answers.clear();
    gridtest::Msg shoot = gridtest::build(GRIDMSG_Shoot, MSGTYPE_Request, [](msgbuilder_t& b) {
        msgbuilder_add_str(b, CAMERAKEY_CameraSelection, string_scope_t("All"));
    });
    ASSERT_TRUE(msgnode_send_request(endpoint, msgnode_id(grid.node_grid), 0, shoot.msg()));
    ASSERT_TRUE(gridbed_pump_until(
        bed,
        [&](std::string& missing) {
            missing = "the answer to Shoot";
            return !answers.empty() && array_is_empty(grid.tasks.tasks);
        },
        30 * k_slow));

    auto photos_back = [&] {
        std::set<std::string> keys;
        for (gridphoto_t* p : grid_photos(grid))
            if (p->info.location == PHOTOLOCATION_LocalDisk && string_not_empty(p->info.hash) && p->node &&
                p->node->is_network)
                keys.insert(string_cstr(p->info.key));
        return keys.size();
    };
    ASSERT_TRUE(gridbed_pump_until(
        bed,
        [&](std::string& missing) {
            missing = std::to_string(photos_back()) + " photos on disk at their nodes";
            return photos_back() == size_t(k_children * k_cameras);
        },
        60 * k_slow));
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_FALSE(msg_is_nack(answers[0].msg()));

    for (int k = 1; k <= k_children; ++k) EXPECT_TRUE(gridbed_stop(bed, k));
    const std::string log = "/.local/share/Pelloro/pelloro_log.txt";
    for (int k = 1; k <= k_children; ++k)
        EXPECT_EQ(count_in(read_file_string(bed.children[size_t(k)].home + log), "camera request: Shoot"), 1u) << k;

}

}  // namespace

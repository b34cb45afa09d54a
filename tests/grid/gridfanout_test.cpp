// One Shoot fans out to the simulated cameras of four child nodes: node 0
// holds every child's cameras, each on its child; the relay's request is
// answered once, after every part; each child's camera server takes it once;
// and every child's photos come back as records of that child.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gridbed_fixture.h"

using namespace zw;
using namespace zwtest;

namespace {

constexpr int k_children = 4;
constexpr int k_cameras = 50;
constexpr int k_total = k_children * k_cameras;

// Where a line stands in a log, each time.
std::vector<size_t> positions(const std::string& log, const std::string& line) {
    std::vector<size_t> at;
    for (size_t p = log.find(line); p != std::string::npos; p = log.find(line, p + 1)) at.push_back(p);
    return at;
}

class FanoutTest : public BedTest {
protected:
    void SetUp() override {
        BedTest::SetUp();
        if (HasFatalFailure()) return;
        const std::string photos = bed.dir + "/source";
        std::filesystem::create_directories(photos);
        gridbed_write_jpeg(photos + "/photo.jpg");
        ASSERT_TRUE(gridbed_start_cameras(bed, k_children, k_cameras, photos, nodes));
        EXPECT_EQ(int(array_size(grid_cameras(bed.grid))), k_total);
    }

    // The photos on disk at the child of their camera, with their hash (and
    // of batch number `batch` unless 0), at most k_cameras a child.
    size_t photos_back(u32 batch = 0) {
        std::map<int, std::set<std::string>> keys;
        for (gridphoto_t* p : grid_photos(bed.grid)) {
            const int k = p->camera ? gridbed_child_of(bed, p->camera) : 0;
            if (k && p->info.location == PHOTOLOCATION_LocalDisk && string_not_empty(p->info.hash) &&
                p->node == nodes[size_t(k)] && (batch == 0 || p->info.batch_num == batch))
                keys[k].insert(string_cstr(p->info.key));
        }
        size_t n = 0;
        for (auto& [k, set] : keys) n += std::min(set.size(), size_t(k_cameras));
        return n;
    }
    bool pump_until_photos_back(u32 batch = 0) {
        return gridbed_pump_until(bed, [&](std::string& missing) {
            missing = std::to_string(photos_back(batch)) + " photos on disk at their child";
            return photos_back(batch) == size_t(k_total);
        });
    }

    std::vector<gridnode_t*> nodes;
};

TEST_F(FanoutTest, OneShootReachesTwoHundredCamerasOnFourNodes) {
    grid_t& grid = bed.grid;
    std::vector<gridtest::Msg>& answers = bed.local.answers;
    answers.clear();
    // The answer comes once node 0's camera server and the four children
    // have answered their parts: five replies at node 0's grid at least.
    const u32 replies_before = grid.node_grid.num_replies_received;
    u32 replies_at_answer = 0;
    bed.local.on_reply = [&](const msg_t*) {
        replies_at_answer = grid.node_grid.num_replies_received - replies_before;
    };
    gridtest::Msg shoot = gridtest::build(GRIDMSG_Shoot, MSGTYPE_Request, [](msgbuilder_t& b) {
        msgbuilder_add_str(b, CAMERAKEY_CameraSelection, string_scope_t("All"));
    });
    ASSERT_TRUE(gridbed_send_request(bed, shoot));
    ASSERT_TRUE(gridbed_pump_until(bed, [&](std::string& missing) {
        missing = "the answer to Shoot (" + std::to_string(grid.node_grid.num_replies_received - replies_before) +
                  " replies at node 0)";
        return !answers.empty() && array_is_empty(grid.tasks.tasks);
    }));
    bed.local.on_reply = nullptr;
    EXPECT_GE(replies_at_answer, u32(1 + k_children));

    // Every camera's photo: 200 distinct keys, on disk at the child.
    ASSERT_TRUE(pump_until_photos_back());
    EXPECT_EQ(array_size(grid_photos(grid)), size_t(k_total));
    gridbed_pump_for(bed, 0.3);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(msg_is_nack(answers[0].msg()));

    for (int k = 1; k <= k_children; ++k) EXPECT_TRUE(gridbed_stop(bed, k));
    for (int k = 1; k <= k_children; ++k)
        EXPECT_EQ(gridbed_count_in_log(bed, k, "camera request: Shoot"), 1u) << "node " << k;
}

// A shot of node 0's own on Ready cameras at different batch numbers: every
// child is told the highest number before it shoots, and its photos carry
// it.
TEST_F(FanoutTest, ShootOnAllBringsEveryChildToTheHighestBatchNumber) {
    grid_t& grid = bed.grid;
    u32 highest = 0, i = 0;
    for (gridcamera_t* c : grid_cameras(grid)) {
        c->camera.batch_num = 10 + 7 * (i++ % 13);
        highest = std::max(highest, c->camera.batch_num);
    }
    gridcameraselection_t all;
    cameraselection_init(all);
    all.mode = CAMERASELECTION_All;
    grid_shoot(grid, all);
    cameraselection_term(all);
    EXPECT_TRUE(pump_until_photos_back(highest));

    for (int k = 1; k <= k_children; ++k) EXPECT_TRUE(gridbed_stop(bed, k));
    for (int k = 1; k <= k_children; ++k) {
        const std::string log = gridbed_log(bed, k);
        const std::vector<size_t> shoots = positions(log, "camera request: Shoot");
        const std::vector<size_t> batches = positions(log, "camera request: SetBatchNum");
        ASSERT_EQ(shoots.size(), 1u) << "node " << k;
        ASSERT_FALSE(batches.empty()) << "node " << k;
        EXPECT_LT(batches.back(), shoots[0]) << "node " << k;
    }
}

}  // namespace

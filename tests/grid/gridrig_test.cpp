// Commands across a rig of several computers on the test bed: a Master's
// command answered by whether it was carried out (a Slave that holds none of
// the cameras does not fail it), a network mode change that drops peers, and
// one sequence numbering for every node after one of them jumped ahead.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gridbed_fixture.h"

using namespace zw;
using namespace zwtest;

namespace {

class RigTest : public BedTest {
protected:
    // What child k has written to its standard output (its log as it came),
    // over all its runs.
    std::string out_of(int k) {
        std::ifstream f(bed.children[size_t(k)].home + "/stdout.txt");
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // Node 0's loop until child k writes line, after `from` bytes of its output.
    bool pump_until_child_says(int k, const std::string& line, size_t from = 0) {
        return gridbed_pump_until(bed, [&](std::string& missing) {
            missing = "node " + std::to_string(k) + " saying \"" + line + "\"";
            const std::string text = out_of(k);
            return text.size() > from && text.find(line, from) != std::string::npos;
        });
    }

    std::string addr(int k) { return gridbed_address(bed, k); }

    // Sends a request from the relay and pumps until it is answered and no
    // task is left; true for an acknowledgement.
    bool ask(gridtest::Msg request) {
        std::vector<gridtest::Msg>& answers = bed.local.answers;
        const size_t before = answers.size();
        EXPECT_TRUE(gridbed_send_request(bed, request));
        EXPECT_TRUE(gridbed_pump_until(bed, [&](std::string& missing) {
            missing = "the answer to " + std::string(string_cstr(gridmsg_to_str(msg_id(request.msg()))));
            return answers.size() > before && array_is_empty(bed.grid.tasks.tasks);
        }));
        return answers.size() > before && !msg_is_nack(answers[before].msg());
    }

    static gridtest::Msg shoot_all() {
        return gridtest::build(GRIDMSG_Shoot, MSGTYPE_Request, [](msgbuilder_t& b) {
            msgbuilder_add_str(b, CAMERAKEY_CameraSelection, string_scope_t("All"));
        });
    }

    // The photos on disk at the child of their camera, by key.
    std::map<std::string, gridphoto_t*> photos_back() {
        std::map<std::string, gridphoto_t*> out;
        for (gridphoto_t* p : grid_photos(bed.grid)) {
            const int k = p->camera ? gridbed_child_of(bed, p->camera) : 0;
            if (k && p->info.location == PHOTOLOCATION_LocalDisk && string_not_empty(p->info.hash) &&
                p->node == nodes[size_t(k)])
                out[string_cstr(p->info.key)] = p;
        }
        return out;
    }

    // Shoot All from the relay; the new photos, once `expected` are back.
    std::vector<gridphoto_t*> shoot(size_t expected, bool& answered_true) {
        std::map<std::string, gridphoto_t*> before = photos_back();
        answered_true = ask(shoot_all());
        std::vector<gridphoto_t*> fresh;
        EXPECT_TRUE(gridbed_pump_until(bed, [&](std::string& missing) {
            fresh.clear();
            for (auto& [key, p] : photos_back())
                if (!before.count(key)) fresh.push_back(p);
            missing = std::to_string(fresh.size()) + " of " + std::to_string(expected) + " photos of the shot back";
            return fresh.size() >= expected;
        }));
        return fresh;
    }

    void SetUp() override {
        BedTest::SetUp();
        if (HasFatalFailure()) return;
        photos = bed.dir + "/source";
        std::filesystem::create_directories(photos);
        gridbed_write_jpeg(photos + "/photo.jpg");
    }

    std::string photos;
    std::vector<gridnode_t*> nodes;
};

// A Master, a P2P node holding two cameras and a Slave that knows those
// cameras from the Master's snapshot but not their node: Shoot All from the
// Master fires both cameras and is answered true (the Slave's part included).
TEST_F(RigTest, MasterShootAllWithASlaveIsAnsweredTrueAndFiresEveryCamera) {
    ASSERT_TRUE(gridbed_start_cameras(bed, 1, 2, photos, nodes));
    ASSERT_TRUE(gridbed_start(bed, 2, {"--network-mode", "Slave"}));
    gridnode_t* slave = gridbed_add_child(bed, 2);
    ASSERT_NE(slave, nullptr);
    ASSERT_TRUE(pump_until_child_says(2, "grid node cameras: 2 known, 0 ready here"));
    ASSERT_TRUE(gridbed_pump_until(bed, [&](std::string& missing) {
        missing = "the Slave Ready at node 0";
        return slave->status == GRIDNODESTATUS_Ready;
    }));

    bool answered_true = false;
    std::vector<gridphoto_t*> fresh = shoot(2, answered_true);
    EXPECT_TRUE(answered_true);
    EXPECT_EQ(fresh.size(), 2u);
    EXPECT_TRUE(gridbed_stop(bed, 1));
    EXPECT_TRUE(gridbed_stop(bed, 2));
    EXPECT_EQ(gridbed_count_in_log(bed, 2, "refusing Shoot"), 0u) << gridbed_log(bed, 2);
}

// P2P to Slave while joined to two P2P peers: the mode changes, the peers
// are dropped, and the change is answered true.
TEST_F(RigTest, SetNetworkModeThatDropsPeersIsAnsweredTrue) {
    grid_t& grid = bed.grid;
    grid.options.camera.node_timeout = k_bed_node_timeout;
    ASSERT_TRUE(gridbed_start_local(bed));
    for (int k = 1; k <= 2; ++k) {
        ASSERT_TRUE(gridbed_start(bed, k, {"--network-mode", "P2P"}));
        nodes.push_back(gridbed_add_child(bed, k));
    }
    ASSERT_TRUE(gridbed_pump_until(bed, [&](std::string& missing) {
        missing = "both peers Ready";
        return nodes[0]->status == GRIDNODESTATUS_Ready && nodes[1]->status == GRIDNODESTATUS_Ready;
    }));
    for (int k = 1; k <= 2; ++k) ASSERT_TRUE(gridbed_pump_until_child_holds_ready(bed, k));

    const std::string local = string_cstr(gridnode_key(*grid_local_node(grid)));
    gridtest::Msg slave = gridtest::build(GRIDMSG_SetNetworkMode, MSGTYPE_Request, [&](msgbuilder_t& b) {
        msgbuilder_add_str(b, GRIDKEY_NodeKey, string_scope_t(local.c_str()));
        msgbuilder_add_str(b, GRIDKEY_NodeNetworkMode, string_scope_t("Slave"));
    });
    EXPECT_TRUE(ask(slave));
    EXPECT_EQ(grid.options.network_mode, GRIDNETWORKMODE_Slave);
    ASSERT_TRUE(gridbed_pump_until(bed, [&](std::string& missing) {
        missing = "both peers dropped";
        return nodes[0]->status == GRIDNODESTATUS_Disconnected && nodes[1]->status == GRIDNODESTATUS_Disconnected;
    }));
    EXPECT_TRUE(gridbed_stop(bed, 1));
    EXPECT_TRUE(gridbed_stop(bed, 2));
}

// Two P2P peers, each with one camera, driven by a Master. Node 2 is killed
// and comes back past its mark (101, as after a crash); the next Shoot All
// gives its photo 101 and node 1's the next of its own. Node 1 has seen 101,
// so from the shot after, both continue after it with one number.
TEST_F(RigTest, AfterOneNodeJumpsEveryNodeContinuesAfterTheHighestPhotoSeen) {
    ASSERT_TRUE(gridbed_start_cameras(bed, 2, 1, photos, nodes, true));
    for (int k = 1; k <= 2; ++k)
        ASSERT_TRUE(pump_until_child_says(k, "synchronising node: " + addr(3 - k) + "\n"));
    auto by_child = [&](const std::vector<gridphoto_t*>& shot) {
        std::map<int, u32> out;
        for (gridphoto_t* p : shot) out[gridbed_child_of(bed, p->camera)] = p->info.sequence_num;
        return out;
    };

    bool answered_true = false;
    std::map<int, u32> first = by_child(shoot(2, answered_true));
    EXPECT_TRUE(answered_true);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[1], first[2]);

    // Node 2 dies and resumes past its mark.
    size_t from = out_of(2).size();
    gridbed_kill(bed, 2);
    bed.children[2].args.insert(bed.children[2].args.end(), {"--sequence-num", "101"});
    ASSERT_TRUE(gridbed_restart(bed, 2));
    ASSERT_TRUE(pump_until_child_says(2, "synchronising node: " + addr(0) + "\n", from));
    ASSERT_TRUE(pump_until_child_says(2, "synchronising node: " + addr(1) + "\n", from));
    ASSERT_TRUE(pump_until_child_says(2, "1 ready here", from));

    from = out_of(1).size();
    std::map<int, u32> jumped = by_child(shoot(2, answered_true));
    EXPECT_TRUE(answered_true);
    ASSERT_EQ(jumped.size(), 2u);
    EXPECT_EQ(jumped[2], 101u);
    EXPECT_EQ(jumped[1], first[1] + 1);
    // Node 1 has seen node 2's photo.
    ASSERT_TRUE(pump_until_child_says(1, "grid node sequence number: 102\n", from));

    for (int round = 0; round < 2; ++round) {
        std::map<int, u32> after = by_child(shoot(2, answered_true));
        EXPECT_TRUE(answered_true);
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(after[1], 102u + u32(round)) << round;
        EXPECT_EQ(after[2], 102u + u32(round)) << round;
    }
    EXPECT_TRUE(gridbed_stop(bed, 1));
    EXPECT_TRUE(gridbed_stop(bed, 2));
}

}  // namespace

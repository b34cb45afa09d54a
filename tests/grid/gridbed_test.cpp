// The multi-node test bed: child nodes, the network service's sender check, unresponsive
// peers, and crashes while the camera database is saved.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zmq.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "gridbed_fixture.h"
#include "gridops_fixture.h"
#include "zw/camera/cameracontext.h"

using namespace zw;
using namespace zwtest;

namespace {

class GridBedTest : public BedTest {
protected:
    // A raw PUSH to node 0, leaving from source (empty: unbound).
    void* raw_push(const std::string& source) {
        void* push = zmq_socket(network_zmq_context(bed.network), ZMQ_PUSH);
        int linger = 0;
        zmq_setsockopt(push, ZMQ_LINGER, &linger, sizeof linger);
        std::string target = std::string(string_cstr(bed.network.endpoint));
        if (!source.empty()) target = "tcp://" + source + ":0;" + target.substr(6);
        EXPECT_EQ(zmq_connect(push, target.c_str()), 0) << target;
        return push;
    }

    // Sends one grid event claiming a sender, and pumps node 0 until it has read it.
    std::string send_claiming(void* push, const std::string& address, const std::string& endpoint) {
        gridtest::Msg m = gridtest::build(GRIDMSG_NodeUpdated, MSGTYPE_Event, [&](msgbuilder_t& b) {
            msgbuilder_add_str(b, GRIDKEY_NetworkAddress, string_scope_t(address.c_str()));
            msgbuilder_add_str(b, GRIDKEY_NetworkEndpoint, string_scope_t(endpoint.c_str()));
            msgbuilder_add_str(b, GRIDKEY_NetworkMode, string_scope_t("P2P"));
        });
        u64 before = bed.network.num_received;
        StdoutCapture out;
        EXPECT_EQ(zmq_send(push, m.bytes.data(), m.bytes.size(), 0), int(m.bytes.size()));
        gridbed_pump_until(bed, [&](std::string& missing) {
            missing = "the message at node 0";
            return bed.network.num_received > before;
        });
        return out.take();
    }

    std::string addr(int k) { return gridbed_address(bed, k); }
};

TEST_F(GridBedTest, ChildrenStartAndStop) {
    ASSERT_TRUE(gridbed_start(bed, 1));
    ASSERT_TRUE(gridbed_start(bed, 2, {"--node-timeout", "2", "--network-mode", "Master"}));
    EXPECT_EQ(bed.children[1].endpoint.rfind("tcp://" + addr(1) + ":", 0), 0u) << bed.children[1].endpoint;
    EXPECT_TRUE(gridbed_stop(bed, 1));
    EXPECT_TRUE(gridbed_stop(bed, 2));
}

TEST_F(GridBedTest, RestartKeepsAddressAndPortAndFrozenNodesStop) {
    ASSERT_TRUE(gridbed_start(bed, 1));
    std::string endpoint = bed.children[1].endpoint;
    gridbed_kill(bed, 1);
    ASSERT_TRUE(gridbed_restart(bed, 1));
    EXPECT_EQ(bed.children[1].endpoint, endpoint);
    gridbed_freeze(bed, 1);
    gridbed_thaw(bed, 1);
    gridbed_freeze(bed, 1);
    EXPECT_TRUE(gridbed_stop(bed, 1));  // a frozen node is woken to stop
}

TEST_F(GridBedTest, UnresponsivePeersAreDroppedAndRetried) {
    grid_options(bed.grid)->camera.node_timeout = 2;
    std::vector<gridnode_t*> nodes;
    for (int k = 1; k <= 2; ++k) {
        ASSERT_TRUE(gridbed_start(bed, k));
        gridbed_freeze(bed, k);  // silent: it answers no ping
        gridnode_t* node = gridbed_add_child(bed, k);
        ASSERT_NE(node, nullptr);
        EXPECT_TRUE(node->is_manual);
        nodes.push_back(node);
    }
    auto all = [&](u32 status) {
        for (gridnode_t* n : nodes)
            if (n->status != status) return false;
        return true;
    };
    // A node added by hand is connected by the next network upkeep.
    gridbed_pump_until(bed, [&](std::string& missing) {
        missing = "connections to both silent nodes";
        return all(GRIDNODESTATUS_Pending);
    });
    for (int round = 1; round <= 4; ++round) {
        EXPECT_TRUE(all(GRIDNODESTATUS_Pending)) << round;
        StdoutCapture out;
        for (gridnode_t* n : nodes) stopwatch_stop(n->response_timer);
        gridbed_pump_until(bed, [&](std::string& missing) {
            missing = "detaches of both silent nodes";
            return all(GRIDNODESTATUS_Disconnected);
        });
        for (gridnode_t* n : nodes) stopwatch_stop(n->reconnect_timer);
        gridbed_pump_until(bed, [&](std::string& missing) {
            missing = "new connections to both silent nodes";
            return all(GRIDNODESTATUS_Pending);
        });
        std::string text = out.take();
        bool disconnect_logged = round <= 3;  // the third Pending detach ends both lines
        bool reconnect_logged = round <= 2;
        for (int k = 1; k <= 2; ++k) {
            const std::string& endpoint = bed.children[size_t(k)].endpoint;
            EXPECT_EQ(text.find("disconnecting unresponsive node: " + endpoint) != std::string::npos, disconnect_logged)
                << round << text;
            EXPECT_EQ(text.find("reconnecting node: " + endpoint) != std::string::npos, reconnect_logged)
                << round << text;
        }
    }
    for (gridnode_t* n : nodes) EXPECT_FALSE(n->is_reachable);
    EXPECT_TRUE(gridbed_stop(bed, 1));
    EXPECT_TRUE(gridbed_stop(bed, 2));
}

// A child killed: node 0 holds its camera Ready until the node times out,
// but once the connection's end has reached node 0's socket (its sends are
// refused), a Shoot of that camera is answered false, naming the node,
// instead of true while nothing fires.
TEST_F(GridBedTest, AShootOfACameraWhoseNodeIsGoneAnswersFalse) {
    const std::string photos = bed.dir + "/source";
    std::filesystem::create_directories(photos);
    gridbed_write_jpeg(photos + "/photo.jpg");
    std::vector<gridnode_t*> nodes;
    ASSERT_TRUE(gridbed_start_cameras(bed, 1, 1, photos, nodes));
    gridcamera_t* camera = nullptr;
    for (gridcamera_t* c : grid_cameras(bed.grid))
        if (gridbed_child_of(bed, c) == 1) camera = c;
    ASSERT_NE(camera, nullptr);

    StdoutCapture out;
    gridbed_kill(bed, 1);
    ASSERT_TRUE(gridbed_pump_until(bed, [&](std::string& missing) {
        missing = "a send to the killed node refused";
        return nodes[1]->send_error != 0;
    }));
    ASSERT_EQ(camera->camera.status, CAMERASTATUS_Ready);
    ASSERT_EQ(camera->node, nodes[1]);
    std::vector<gridtest::Msg>& answers = bed.local.answers;
    answers.clear();
    gridtest::Msg shoot = gridtest::build(GRIDMSG_Shoot, MSGTYPE_Request, [&](msgbuilder_t& b) {
        msgbuilder_add_str(b, CAMERAKEY_CameraSelection, string_scope_t("Single"));
        msgbuilder_add_str(b, CAMERAKEY_CameraKey, camera->camera.key);
    });
    ASSERT_TRUE(gridbed_send_request(bed, shoot));
    ASSERT_TRUE(gridbed_pump_until(bed, [&](std::string& missing) {
        missing = "the answer to Shoot";
        return !answers.empty();
    }));
    const std::string log = out.take();
    EXPECT_TRUE(msg_is_nack(answers[0].msg()));
    const std::string endpoint = bed.children[1].endpoint;
    EXPECT_NE(log.find("failed to send Shoot to node: " + addr(1) + " ("), std::string::npos) << log;
    // The refused sends (pings and the Shoot) are reported once.
    size_t reports = 0;
    for (size_t at = log.find("failed to send network message to: " + endpoint); at != std::string::npos;
         at = log.find("failed to send network message to: " + endpoint, at + 1))
        ++reports;
    EXPECT_EQ(reports, 1u) << log;
}

// Two children with a camera each: child 1 shuts down, child 2 is killed.
// Child 1 told node 0 before its sockets closed: node 0 logs it once as
// gone, shows it disconnected with its camera Lost, and its retries to
// reach it log nothing. Child 2 told nothing: it is dropped as unresponsive.
TEST_F(GridBedTest, ANodeThatShutsDownIsGoneAndAKilledOneUnresponsive) {
    const std::string photos = bed.dir + "/source";
    std::filesystem::create_directories(photos);
    gridbed_write_jpeg(photos + "/photo.jpg");
    std::vector<gridnode_t*> nodes;
    ASSERT_TRUE(gridbed_start_cameras(bed, 2, 1, photos, nodes));
    const std::string stopped = bed.children[1].endpoint, killed = bed.children[2].endpoint;

    StdoutCapture out;
    ASSERT_TRUE(gridbed_stop(bed, 1));
    gridbed_kill(bed, 2);
    stopwatch_stop(nodes[2]->response_timer);  // its time-out, now
    ASSERT_TRUE(gridbed_pump_until(bed, [&](std::string& missing) {
        missing = "both children Disconnected at node 0";
        // A reply already on its way from the killed child restarts its timer.
        if (nodes[2]->status == GRIDNODESTATUS_Ready) stopwatch_stop(nodes[2]->response_timer);
        return nodes[1]->status == GRIDNODESTATUS_Disconnected && nodes[2]->status == GRIDNODESTATUS_Disconnected;
    }));
    for (gridcamera_t* c : grid_cameras(bed.grid)) {
        if (!gridbed_child_of(bed, c)) continue;
        EXPECT_EQ(c->camera.status, CAMERASTATUS_Lost) << gridbed_child_of(bed, c);
        EXPECT_EQ(c->node, nullptr);
    }
    // Node 0 tries the gone child again, and gives up on it, quietly.
    stopwatch_stop(nodes[1]->reconnect_timer);
    ASSERT_TRUE(gridbed_pump_until(bed, [&](std::string& missing) {
        missing = "a new connection to the child that shut down";
        return nodes[1]->status == GRIDNODESTATUS_Pending;
    }));
    stopwatch_stop(nodes[1]->response_timer);
    ASSERT_TRUE(gridbed_pump_until(bed, [&](std::string& missing) {
        missing = "the child that shut down dropped again";
        return nodes[1]->status == GRIDNODESTATUS_Disconnected;
    }));
    const std::string log = out.take();
    auto count = [&](const std::string& line) {
        size_t n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("disconnecting node that has gone: " + stopped), 1u) << log;
    EXPECT_EQ(count("disconnecting unresponsive node: " + stopped), 0u) << log;
    EXPECT_EQ(count("reconnecting node: " + stopped), 0u) << log;
    EXPECT_EQ(count("disconnecting node that has gone: " + killed), 0u) << log;
    EXPECT_EQ(count("disconnecting unresponsive node: " + killed), 1u) << log;
}

// Pings alone make node 0 and two children Ready to each other.
TEST_F(GridBedTest, PingsMakeNodesReady) {
    std::vector<gridnode_t*> nodes;
    for (int k = 1; k <= 2; ++k) {
        ASSERT_TRUE(gridbed_start(bed, k));
        nodes.push_back(gridbed_add_child(bed, k));
        ASSERT_NE(nodes.back(), nullptr);
    }
    u32 answered = bed.grid.node_grid.num_replies_sent;
    EXPECT_TRUE(gridbed_pump_until(bed, [&](std::string& missing) {
        int ready = 0;
        for (gridnode_t* n : nodes) ready += n->status == GRIDNODESTATUS_Ready;
        missing = std::to_string(ready) + " of 2 children Ready at node 0, and their pings answered (" +
                  std::to_string(bed.grid.node_grid.num_replies_sent - answered) + ")";
        return ready == 2 && bed.grid.node_grid.num_replies_sent >= answered + 2;
    }));
    for (gridnode_t* n : nodes) EXPECT_LT(n->latency, 1000u);
    EXPECT_TRUE(gridbed_stop(bed, 1));
    EXPECT_TRUE(gridbed_stop(bed, 2));
}

// A child whose camera server announced its cameras before the child's grid
// listened (a camera thread that started well ahead of the logic) still
// makes them known to node 0, with their serial numbers.
TEST_F(GridBedTest, CamerasAnnouncedBeforeTheGridListensReachNodeZero) {
    const int cameras = 3;
    ASSERT_TRUE(gridbed_start(bed, 1, {"--cameras", std::to_string(cameras), "--late-attach"}));
    gridnode_t* child = gridbed_add_child(bed, 1);
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(gridbed_pump_until(bed, [&](std::string& missing) {
        int known = 0;
        for (gridcamera_t* c : grid_cameras(bed.grid))
            known += c->node == child && gridbed_child_of(bed, c) == 1 && string_not_empty(c->camera.serial);
        missing = std::to_string(known) + " of " + std::to_string(cameras) +
                  " cameras of node 1 known with their serial numbers";
        return known == cameras;
    }));
    EXPECT_TRUE(gridbed_stop(bed, 1));
}

// A request of the API forwarded by node 0 (Master) to its camera server and
// to two children is answered once, after the last part; a frozen child's part
// ends with node 0's detach, and its late answer changes nothing. Every node
// runs its camera server: node 0's takes the download folder, and each child's
// sees each request its grid took.
TEST_F(GridBedTest, ForwardedRequestsAnsweredOnceAcrossProcesses) {
    grid_t& grid = bed.grid;
    grid.options.network_mode = GRIDNETWORKMODE_Master;
    // Pings leave every 2 s: a time-out of 10 s keeps a live child even on a
    // machine busy with a parallel test run (4 s did not), and still drops a
    // frozen one.
    grid.options.camera.node_timeout = 10;
    ASSERT_TRUE(gridbed_start_local(bed));
    std::vector<gridtest::Msg>& answers = bed.local.answers;

    std::vector<gridnode_t*> nodes;
    for (int k = 1; k <= 2; ++k) {
        // The children synchronise from node 0, a Master, and take its
        // options: started with its time-out, they have nothing to take.
        ASSERT_TRUE(gridbed_start(bed, k, {"--network-mode", "P2P", "--node-timeout", "10"}));
        nodes.push_back(gridbed_add_child(bed, k));
    }
    // Ready both ways: node 0 has the children's answers, and has answered their pings.
    u32 pings_answered = grid.node_grid.num_replies_sent;
    auto all_ready = [&](std::string& missing) {
        missing = "both children Ready, their pings answered (" +
                  std::to_string(grid.node_grid.num_replies_sent - pings_answered) + ")";
        for (gridnode_t* n : nodes)
            if (n->status != GRIDNODESTATUS_Ready) return false;
        return grid.node_grid.num_replies_sent >= pings_answered + 2;
    };
    ASSERT_TRUE(gridbed_pump_until(bed, all_ready));
    bool flip = grid.options.camera.auto_connect;
    auto send_options = [&] {
        flip = !flip;
        gridtest::Msg m = gridtest::build(GRIDMSG_SetOptions, MSGTYPE_Request, [&](msgbuilder_t& b) {
            msgbuilder_add_bool(b, CAMERAKEY_AutoConnect, flip);
            msgbuilder_add_str(b, CAMERAKEY_DownloadPath, string_scope_t((bed.dir + "/photos").c_str()));
        });
        return gridbed_send_request(bed, m);
    };
    auto settled = [&](size_t n) {
        return [&, n](std::string& missing) {
            missing = std::to_string(n) + " answers at the relay";
            return answers.size() >= n && array_is_empty(grid.tasks.tasks);
        };
    };

    // The two answered pings may both be one child's: each child takes node
    // 0's requests once it holds node 0 Ready.
    for (int k = 1; k <= 2; ++k) ASSERT_TRUE(gridbed_pump_until_child_holds_ready(bed, k));
    std::string missing;
    ASSERT_TRUE(all_ready(missing)) << missing;

    // Exactly once, after the server's two parts and one from each child.
    ASSERT_TRUE(send_options());
    ASSERT_TRUE(gridbed_pump_until(bed, settled(1)));
    gridbed_pump_for(bed, 0.3);
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_FALSE(msg_is_nack(answers[0].msg()));
    EXPECT_STREQ(string_cstr(grid.options.camera.download_path), (bed.dir + "/photos").c_str());
    {
        cameracontexthandle_t h;
        cameracontext_init(h);
        string_t taken;
        string_init(taken);
        cameracontext_download_path(h, taken);
        EXPECT_EQ(std::string(string_cstr(taken)), bed.dir + "/photos");
        string_term(taken);
        cameracontext_term(h);
    }

    // A frozen child: one refusal, once node 0 has given up on it.
    gridbed_freeze(bed, 2);
    ASSERT_TRUE(send_options());
    ASSERT_TRUE(gridbed_pump_until(bed, settled(2)));
    EXPECT_EQ(nodes[1]->status, GRIDNODESTATUS_Disconnected);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(msg_is_nack(answers[1].msg()));

    // Thawed: its late answer changes nothing; it is Ready again after its pings.
    gridbed_thaw(bed, 2);
    pings_answered = grid.node_grid.num_replies_sent;
    ASSERT_TRUE(gridbed_pump_until(bed, all_ready));
    gridbed_pump_for(bed, 2.5);  // as above: the child holds node 0 Ready too
    ASSERT_TRUE(all_ready(missing)) << missing;
    EXPECT_EQ(answers.size(), 2u);
    ASSERT_TRUE(send_options());
    ASSERT_TRUE(gridbed_pump_until(bed, settled(3)));
    gridbed_pump_for(bed, 0.3);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_FALSE(msg_is_nack(answers[2].msg()));

    EXPECT_TRUE(gridbed_stop(bed, 1));
    EXPECT_TRUE(gridbed_stop(bed, 2));
    // Every grid hands its camera server two copies of a SetOptions it takes:
    // the request, and the options it publishes. Child 1 took all three
    // requests; child 2 the two it answered in time, and perhaps the one it
    // read just before it stopped or after the thaw. Back from the freeze,
    // child 2 synchronises from node 0 again and may take the options it
    // missed from the snapshot: one publish more.
    const std::string line = "camera request: SetOptions";
    EXPECT_EQ(gridbed_count_in_log(bed, 1, line), 6u) << gridbed_log(bed, 1);
    const size_t frozen = gridbed_count_in_log(bed, 2, line);
    EXPECT_TRUE(frozen == 4 || frozen == 6 || frozen == 8) << frozen << gridbed_log(bed, 2);
}

TEST_F(GridBedTest, SenderMustBeTheRealSource) {
    // Claimed from another address of the block: dropped, no node.
    void* liar = raw_push(addr(8));
    std::string text = send_claiming(liar, addr(1), "tcp://" + addr(1) + ":5999");
    EXPECT_NE(text.find("ignoring message from " + addr(8) + " claiming " + addr(1)), std::string::npos) << text;
    EXPECT_EQ(grid_find_node(bed.grid, string_scope_t(addr(1).c_str()), false), nullptr);
    zmq_close(liar);

    // An unbound connection arrives from 127.0.0.1.
    void* unbound = raw_push("");
    text = send_claiming(unbound, addr(1), "tcp://" + addr(1) + ":5999");
    EXPECT_NE(text.find("ignoring message from 127.0.0.1 claiming " + addr(1)), std::string::npos) << text;
    zmq_close(unbound);

    // Sent from the claimed address: the node is created and connected, Pending.
    void* honest = raw_push(addr(1));
    send_claiming(honest, addr(1), "tcp://" + addr(1) + ":5999");
    gridnode_t* node = grid_find_node(bed.grid, string_scope_t(addr(1).c_str()), false);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->status, GRIDNODESTATUS_Pending);
    EXPECT_EQ(std::string(string_cstr(node->endpoint)), "tcp://" + addr(1) + ":5999");
    zmq_close(honest);
}

TEST_F(GridBedTest, ClaimsOfNodeZeroAndForeignEndpointsAreDropped) {
    u64 nodes = array_size(grid_nodes(bed.grid));
    void* self = raw_push(addr(0));
    std::string text = send_claiming(self, addr(0), string_cstr(bed.network.endpoint));
    EXPECT_NE(text.find("ignoring rogue NodeUpdated Event from " + addr(0)), std::string::npos) << text;
    zmq_close(self);

    void* peer = raw_push(addr(2));
    for (const char* endpoint : {"ipc:///tmp/x", "tcp://localhost:5999", "inproc://grid"})
        send_claiming(peer, addr(2), endpoint);
    zmq_close(peer);
    EXPECT_EQ(array_size(grid_nodes(bed.grid)), nodes);
    EXPECT_EQ(grid_find_node(bed.grid, string_scope_t(addr(2).c_str()), false), nullptr);
}

TEST_F(GridBedTest, BytesThatAreNoGridMessage) {
    void* peer = raw_push(addr(3));
    auto send_raw = [&](const void* bytes, size_t size) {
        u64 before = bed.network.num_received;
        StdoutCapture out;
        EXPECT_EQ(zmq_send(peer, bytes, size, 0), int(size));
        gridbed_pump_until(bed, [&](std::string& missing) {
            missing = "the bytes at node 0";
            return bed.network.num_received > before;
        });
        return out.take();
    };
    // Not a message: dropped without a word.
    std::string text = send_raw("not a message at all, just bytes", 32);
    EXPECT_EQ(text.find("Network"), std::string::npos) << text;
    // A message without sender fields: dropped with a warning.
    gridtest::Msg bare = gridtest::build(GRIDMSG_NodeUpdated, MSGTYPE_Event, [](msgbuilder_t& b) {
        msgbuilder_add_str(b, GRIDKEY_NodeName, string_scope_t("nobody"));
    });
    text = send_raw(bare.bytes.data(), bare.bytes.size());
    EXPECT_NE(text.find("incoming message does not contain node address:"), std::string::npos) << text;
    zmq_close(peer);
    EXPECT_EQ(grid_find_node(bed.grid, string_scope_t(addr(3).c_str()), false), nullptr);
}

// Node 1 saves a file over and over with the safe save, alternating two
// contents, and is killed twenty times at a point chosen by its progress:
// after a random number (2 to 5) of the saves that followed its first, each
// seen as a new file under the name, at a random point of the next save (a
// random part of the time the last one took). Every time the file holds one of the two
// contents whole, as Python's own JSON reader finds (`check` exits 0 for a
// good file).
void kill_during_saves(gridbed_t& bed, const std::vector<std::string>& options, const std::string& file,
                       const std::string& check) {
    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> saves(2, 5);
    std::uniform_real_distribution<double> part(0, 1);
    auto inode = [&] {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? u64(st.st_ino) : 0;
    };
    const std::string kept = bed.dir + "/kept";
    std::filesystem::create_directories(kept);
    std::string files;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(gridbed_start(bed, 1, options));
        const int wanted = saves(rng);
        int seen = 0;
        u64 last = inode();
        std::chrono::steady_clock::time_point at[2];
        const pid_t pid = bed.children[1].pid;
        ASSERT_TRUE(wait_on_progress(
            [&](std::string& progress) {
                const u64 now = inode();
                if (now != last) {
                    ++seen, last = now;
                    at[0] = at[1], at[1] = std::chrono::steady_clock::now();
                }
                progress = std::to_string(seen) + " saves, " + std::to_string(cpu_ticks_of(pid)) + " ticks";
                return seen >= wanted;
            },
            [] { std::this_thread::sleep_for(std::chrono::microseconds(200)); }, 60))
            << "node 1 stopped saving before kill " << i;
        std::this_thread::sleep_for((at[1] - at[0]) * part(rng));
        gridbed_kill(bed, 1);
        const std::string copy = kept + "/" + std::to_string(i);
        std::filesystem::copy_file(file, copy);
        files += " '" + copy + "'";
    }
    EXPECT_EQ(std::system(("/usr/bin/python3 -c \"" + check + "\"" + files).c_str()), 0);
}

TEST_F(GridBedTest, KilledDuringDatabaseSaves) {
    const std::string db = bed.dir + "/exercise_db.json";
    kill_during_saves(
        bed, {"--exercise", "db-save", "--db", db}, db,
        "import json,sys\n"
        "cam = lambda n: {'serial_number': '1', 'make': 'Exercise', 'model': 'Cam', 'name': n, 'group': '',"
        " 'timestamp': 1000, 'orientation': 'None', 'trigger_index': 0}\n"
        "good = ({'cameras': [cam('first')], 'nodes': []}, {'cameras': [cam('second')], 'nodes': []})\n"
        "bad = [f for f in sys.argv[1:] if json.load(open(f, encoding='utf-8')) not in good]\n"
        "print('torn after the kills:', bad) if bad else None\n"
        "sys.exit(1 if bad else 0)");
}

TEST_F(GridBedTest, KilledDuringPhotoPersists) {
    const std::string db = bed.dir + "/exercise_db.json";
    kill_during_saves(bed, {"--exercise", "photo-persist", "--db", db},
                      bed.dir + "/photos/5e0c0000-0000-4000-8000-000000000001.json",
                      "import json,sys\n"
                      "def good(f):\n"
                      "    d = json.load(open(f, encoding='utf-8-sig'))\n"
                      "    return d['PhotoKey'] == '5e0c0000-0000-4000-8000-000000000001' and"
                      " (d['PhotoComputedName'], d['PhotoSequenceNum']) in (('first', 1), ('second', 2))\n"
                      "bad = [f for f in sys.argv[1:] if not good(f)]\n"
                      "print('torn after the kills:', bad) if bad else None\n"
                      "sys.exit(1 if bad else 0)");
}

}  // namespace

// The grid tick: recounts, warnings, the local node's figures, database saves
// and traffic rates.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "grid_fixture.h"

using namespace zw;

namespace {

class GridTickTest : public gridtest::GridTest {
protected:
    void SetUp() override {
        GridTest::SetUp();
        // Gives the local node a fixed version for the peers' versions to be compared with, so the
        // version test doesn't depend on the build.
        string_copy_cstr(grid_local_node(grid)->version, "v5.1");
    }
    // A peer that answered: Ready.
    gridnode_t* ready_peer(const char* address) {
        gridnode_t* node = attach_peer(address);
        deliver(node, gridtest::build(GRIDMSG_NetworkPing, MSGTYPE_Reply, gridtest::from(address)));
        EXPECT_EQ(node->status, GRIDNODESTATUS_Ready);
        return node;
    }
    // Writes the status directly into the record, so the change flag is raised by hand to tell the
    // next tick that the cameras differ. A null node leaves the camera without a holder.
    gridcamera_t* camera(const char* key, u32 status, gridnode_t* node) {
        gridcamera_t* c = grid_find_camera(grid, zwtest_str(key), true);
        c->camera.status = status;
        if (node) gridnode_add_camera(*node, c);
        grid.cameras_changed = 1;
        return c;
    }
    bool warning(u32 i) const { return grid.warnings.flags[i] != 0; }
};

TEST_F(GridTickTest, VersionWarningLooksAtReadyNodesOnly) {
    grid_tick(grid);
    EXPECT_FALSE(warning(2));  // only the local node
    gridnode_t* pending = attach_peer("10.1.0.2");
    string_copy_cstr(pending->version, "v4.0");
    grid_tick(grid);
    EXPECT_FALSE(warning(2));
    gridnode_t* same = ready_peer("10.1.0.3");
    string_copy_cstr(same->version, "v5.1-beta-3");  // same major and minor
    grid_tick(grid);
    EXPECT_FALSE(warning(2));
    // Differs from the local v5.1 in the minor number alone, which is enough for the warning. The
    // Pending node with v4.0 is further off but was ignored.
    gridnode_t* other = ready_peer("10.1.0.4");
    string_copy_cstr(other->version, "v5.2");
    grid_tick(grid);
    EXPECT_TRUE(warning(2));
}

// The order of the two cameras matters. "100" then "unknown" is no mismatch, but "unknown" then
// "100" is: the first camera's value is taken as it stands, and a later one is passed over if it
// is unknown or empty.
TEST_F(GridTickTest, PropertyMismatchIgnoresUnknownInTheLaterCamera) {
    struct Case {
        const char* first;
        const char* second;
        bool mismatch;
    } cases[] = {{"100", "unknown", false},
                 {"unknown", "100", true},
                 {"100", "", false},
                 {"100", "200", true},
                 {"100", "100", false}};
    gridnode_t* local = grid_local_node(grid);
    int n = 0;
    for (const Case& c : cases) {
        std::string k = "cam" + std::to_string(n++);
        gridcamera_t* a = camera((k + "a").c_str(), CAMERASTATUS_Ready, local);
        gridcamera_t* b = camera((k + "b").c_str(), CAMERASTATUS_Ready, local);
        string_copy_cstr(a->camera.properties[CAMERAPROPERTYTYPE_ISO].value, c.first);
        string_copy_cstr(b->camera.properties[CAMERAPROPERTYTYPE_ISO].value, c.second);
        grid_tick(grid);
        // Property warnings start at index 5, with one flag per property type. Aperture, which no
        // case sets, is checked as well to show that a difference in ISO doesn't spill over.
        EXPECT_EQ(warning(5 + CAMERAPROPERTYTYPE_ISO), c.mismatch) << c.first << " then " << c.second;
        EXPECT_FALSE(warning(5 + CAMERAPROPERTYTYPE_Aperture));
        // Takes this pair out of the comparison, so the next case is judged by its own two
        // cameras.
        a->camera.status = CAMERASTATUS_Absent;
        b->camera.status = CAMERASTATUS_Absent;
    }
}

TEST_F(GridTickTest, CameraWarnings) {
    gridnode_t* local = grid_local_node(grid);
    gridcamera_t* a = camera("a", CAMERASTATUS_Ready, local);
    gridcamera_t* b = camera("b", CAMERASTATUS_Busy, local);
    grid_tick(grid);
    for (u32 i = 0; i < GRID_NUM_WARNINGS; ++i) EXPECT_FALSE(warning(i)) << i;
    EXPECT_EQ(rec.count("warnings"), 0);
    // Three conditions are brought about at once. Their three flags rise in the same tick, and
    // still a single callback is expected, because it reports the changed set and not each flag.
    b->camera.power.source = CAMERAPOWERSOURCE_Battery;
    b->camera.power.battery_level = 9;
    b->camera.liveview.is_enabled = true;
    b->camera.batch_num = 4;
    grid_tick(grid);
    EXPECT_TRUE(warning(0));
    EXPECT_TRUE(warning(3));
    EXPECT_TRUE(warning(4));
    EXPECT_EQ(rec.count("warnings"), 1);
    grid_tick(grid);  // nothing changed: no callback
    EXPECT_EQ(rec.count("warnings"), 1);
    // One flag rises and another falls in the same tick, which again makes one callback and a
    // total of two.
    a->camera.status = CAMERASTATUS_Lost;
    grid_tick(grid);
    EXPECT_TRUE(warning(1));
    EXPECT_FALSE(warning(3));  // only one connected camera left
    EXPECT_EQ(rec.count("warnings"), 2);
}

TEST_F(GridTickTest, RecountsAndLostCameras) {
    gridnode_t* local = grid_local_node(grid);
    local->status = GRIDNODESTATUS_Ready;  // as attached to its camera server
    gridnode_t* peer = ready_peer("10.1.0.2");
    attach_peer("10.1.0.3");  // Pending
    // An internal node has to stay out of the figures: the two network nodes are the Ready and the
    // Pending peer, and the two connected ones are the local node and the Ready peer.
    gridnode_t* api = grid_find_node(grid, zwtest_str("api"), true);
    grid_mark_internal_node(grid, api);
    gridcamera_t* on_local = camera("l1", CAMERASTATUS_Disconnected, local);
    camera("l2", CAMERASTATUS_Ready, local);
    gridcamera_t* on_peer = camera("p1", CAMERASTATUS_Ready, peer);
    camera("p2", CAMERASTATUS_Error, peer);
    camera("absent", CAMERASTATUS_Absent, nullptr);
    grid_tick(grid);
    // A reference into the grid's own figures, so the checks after the second tick read the new
    // values without fetching them again.
    const gridstats_t& s = *grid_stats(grid);
    // Ready and Error both count as connected, which gives l2, p1 and p2. The Disconnected l1 is
    // present but not connected, making four, and the Absent camera counts in neither.
    EXPECT_EQ(s.cameras_connected, 3u);
    EXPECT_EQ(s.cameras_present, 4u);
    EXPECT_EQ(s.cameras_lost, 0u);
    EXPECT_EQ(s.nodes_connected, 2u);  // local and the Ready peer
    EXPECT_EQ(s.nodes_pending, 1u);
    EXPECT_EQ(s.nodes_reserved, 0u);
    EXPECT_EQ(grid.num_network_nodes, 2);
    EXPECT_EQ(local->cameras_connected, 1u);
    EXPECT_EQ(peer->cameras_connected, 2u);

    // A camera of a network node that is Disconnected becomes Lost; a local one never.
    peer->status = GRIDNODESTATUS_Disconnected;
    local->status = GRIDNODESTATUS_Disconnected;
    // Both nodes were changed by hand, so the flags are needed for the next tick to go through
    // nodes and cameras again.
    grid.nodes_changed = grid.cameras_changed = 1;
    rec.events.clear();
    grid_tick(grid);
    EXPECT_EQ(on_peer->camera.status, CAMERASTATUS_Lost);
    EXPECT_EQ(on_local->camera.status, CAMERASTATUS_Disconnected);
    EXPECT_EQ(rec.count("camera updated p1"), 1);
    EXPECT_EQ(rec.count("camera updated l1"), 0);
    // The two are p1 and p2, both held by the peer; the local camera adds nothing although its
    // node is Disconnected as well.
    EXPECT_EQ(s.cameras_lost, 2u);
    EXPECT_TRUE(warning(1));
}

TEST_F(GridTickTest, SlaveDetachesReadyP2PPeer) {
    gridnode_t* master = ready_peer("10.1.0.2");
    gridnode_t* p2p = ready_peer("10.1.0.3");
    master->peer_network_mode = GRIDNETWORKMODE_Master;
    p2p->peer_network_mode = GRIDNETWORKMODE_P2P;
    // First shows that the same peer is kept in the grid's starting mode, so the later detachment
    // comes from switching to Slave.
    grid_tick(grid);
    EXPECT_EQ(p2p->status, GRIDNODESTATUS_Ready);
    grid.options.network_mode = GRIDNETWORKMODE_Slave;
    grid.nodes_changed = 1;
    grid_tick(grid);
    EXPECT_EQ(p2p->status, GRIDNODESTATUS_Disconnected);
    EXPECT_EQ(master->status, GRIDNODESTATUS_Ready);
    EXPECT_FALSE(gridnode_should_reconnect(*p2p));  // refused modes are not tried again
}

TEST_F(GridTickTest, DatabaseSavedAtMostOnceEveryTwoSeconds) {
    grid_tick(grid);
    EXPECT_EQ(rec.saves, 0);
    grid.database_dirty = 1;
    grid_tick(grid);
    // The first change is saved at once. The next one falls into the waiting time, and two more
    // ticks must not write it.
    EXPECT_EQ(rec.saves, 1);
    grid.database_dirty = 1;
    grid_tick(grid);
    grid_tick(grid);
    EXPECT_EQ(rec.saves, 1);
    // Stopping the timer stands for the two seconds having passed. The save that was held back now
    // happens without the flag being raised again, so the change was not lost in between.
    stopwatch_stop(grid.database_timer);
    grid_tick(grid);
    EXPECT_EQ(rec.saves, 2);
    grid_tick(grid);
    EXPECT_EQ(rec.saves, 2);
}

TEST_F(GridTickTest, TrafficRates) {
    gridnode_t* peer = ready_peer("10.1.0.2");
    grid_tick(grid);  // the first period has no elapsed time
    EXPECT_TRUE(std::isfinite(grid.stats.receive_rate));
    EXPECT_EQ(grid.stats.receive_rate, 0.0f);
    EXPECT_EQ(peer->receive_rate, 0.0f);
    // The ping reply that made the peer Ready had been counted. The first tick clears that count
    // without turning it into a rate, as there is no period to divide by.
    EXPECT_EQ(peer->bytes_received, 0u);

    rec.events.clear();
    deliver(peer, gridtest::build(GRIDMSG_NetworkPing, MSGTYPE_Event, gridtest::from("10.1.0.2")));
    EXPECT_GT(peer->bytes_received, 0u);
    peer->bytes_sent = 5000;
    grid_tick(grid);  // rate timer still running
    EXPECT_EQ(rec.count("node stats 10.1.0.2"), 0);
    // Ends the rate period without waiting. The tick then turns the byte counts into rates and
    // starts them again from 0. The rates depend on the real time elapsed, so just their sign is
    // checked.
    stopwatch_stop(grid.rate_timer);
    grid_tick(grid);
    EXPECT_GT(peer->receive_rate, 0.0f);
    EXPECT_GT(peer->send_rate, 0.0f);
    EXPECT_EQ(peer->bytes_received, 0u);
    EXPECT_EQ(peer->bytes_sent, 0u);
    EXPECT_EQ(rec.count("node stats 10.1.0.2"), 1);
    EXPECT_EQ(rec.count("node stats local"), 0);  // its rates stayed 0
    EXPECT_GT(grid.stats.send_rate, 0.0f);
    EXPECT_TRUE(std::isfinite(grid.stats.send_rate));
}

TEST_F(GridTickTest, LocalFigures) {
    gridnode_t* local = grid_local_node(grid);
    // The "photos" part doesn't exist yet, so finding it after the tick shows that the tick
    // created the download folder.
    string_scope_t folder(zwtest::make_temp_dir("grid-dl").append("/photos").c_str());
    string_copy(grid.options.camera.download_path, folder);
    grid_tick(grid);
    EXPECT_TRUE(filesys_exists_path(folder));
    EXPECT_GT(local->disk_space, 0u);
    EXPECT_GT(local->memory_usage, 0u);

    // Memory is announced only for a change above 64 KiB.
    struct Case {
        s64 delta;
        bool announced;
    } cases[] = {{65536, false}, {-65536, false}, {65537 + 4096, true}, {-(65537 + 4096), true}};
    for (const Case& c : cases) {
        grid_tick(grid);
        u64 now = grid.corestats.num_bytes;
        // Places the last announced figure a known distance from the current one, computed with
        // signed numbers because the distance may be negative. With 65537 + 4096 = 69633 the
        // change is above 65536, so the figure is replaced and announced; at 65536 it must stay as
        // it is.
        local->memory_usage = u64(s64(now) + c.delta);
        u64 before = local->memory_usage;
        rec.events.clear();
        // Makes the statistics due at the next tick, as the tick above has just started their
        // waiting time.
        stopwatch_stop(grid.statistics_timer);
        grid_tick(grid);
        // corestats moves a little between the two ticks; the margins above absorb it
        EXPECT_EQ(local->memory_usage != before, c.announced) << c.delta;
        EXPECT_EQ(rec.count("node updated local") > 0, c.announced) << c.delta;
    }

    // No download folder: nothing is created and the space reads 0.
    string_clear(grid.options.camera.download_path);
    // Asks for the space to be measured again, since the figure from the earlier folder is still
    // stored.
    grid.disk_space_changed = 1;
    grid_tick(grid);
    EXPECT_EQ(local->disk_space, 0u);
}

TEST_F(GridTickTest, StopDiscardsOutstandingTasks) {
    // Two tasks are left open on purpose; the count in the log line and the empty tracker show
    // that stopping deals with both.
    ASSERT_NE(tasktracker_create(grid.tasks), nullptr);
    ASSERT_NE(tasktracker_create(grid.tasks), nullptr);
    zwtest::StdoutCapture out;
    grid_stop(grid);
    std::string text = out.take();
    EXPECT_NE(text.find("discarding 2 GRID tasks"), std::string::npos) << text;
    EXPECT_TRUE(array_is_empty(grid.tasks.tasks));
    EXPECT_FALSE(msgnode_is_attached(grid.node_grid));
    grid_start(grid);  // for the fixture's own stop
}

}  // namespace

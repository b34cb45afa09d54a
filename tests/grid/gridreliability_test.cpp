// Photo transfer across processes when nodes crash, restart or lose the
// network: node 0 (this process) and child nodes with simulated cameras,
// persisted photos and --restore. Deadlines guard against hangs only.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gridbed.h"
#include "gridfiles.h"
#include "gridops_fixture.h"
#include "zw/cameraserver/cameraserver.h"
#include "zw/core/buffer.h"
#include "zw/core/thread.h"

using namespace zw;
using namespace zwtest;
namespace fs = std::filesystem;

namespace {

constexpr int k_cameras = 50;  // per child in the 4-node test

const char* const k_log = "/.local/share/Pelloro/pelloro_log.txt";

void camera_thread_run(void* arg) {
    cameraserver_t server;
    cameraserver_init(server);
    cameraserver_run(server, *static_cast<msgnode_t*>(arg));
    cameraserver_term(server);
}

// The photo hash as the grid writes it: FarmHash of the bytes.
std::string farmhash_of(const std::string& path) {
    std::string bytes(fs::exists(path) ? size_t(fs::file_size(path)) : 0, '\0');
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
        std::fclose(f);
    }
    buffer_t b;
    buffer_init_reference(b, bytes.data(), bytes.size());
    char text[16];
    std::snprintf(text, sizeof text, "%08X", buffer_hash(b));
    return text;
}

// Node 0's log for the length of a step; when the test has failed by then,
// the failures (which were captured with it) and the log's tail are shown.
class LogCapture {
public:
    std::string take() {
        std::string text = capture_.take();
        if (!shown_ && ::testing::Test::HasFailure()) {
            shown_ = true;
            size_t at = text.size();
            for (int n = 0; n < 60 && at > 0; ++n)
                at = text.rfind('\n', at - 1) == std::string::npos ? 0 : text.rfind('\n', at - 1);
            std::cout << "captured failures:\n";
            for (size_t f = text.find("Failure"); f != std::string::npos; f = text.find("Failure", f + 1))
                std::cout << text.substr(text.rfind('\n', f) + 1, 400) << "\n";
            std::cout << "log tail:\n" << text.substr(at) << "\n";
        }
        return text;
    }
    ~LogCapture() { take(); }

private:
    StdoutCapture capture_;
    bool shown_ = false;
};

class ReliabilityTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        ASSERT_TRUE(gridbed_init(bed));
        grid_t& grid = bed.grid;
        grid.options.network_mode = GRIDNETWORKMODE_Master;
        grid.options.camera.node_timeout = k_bed_node_timeout;
        // Node 0's camera server, without cameras, answers its share of a Shoot.
        msgnode_init(camera_node);
        thread_init(camera_thread);
        thread_start(camera_thread, zw_STR("zw camera"), camera_thread_run, &camera_node);
        ASSERT_TRUE(msgnode_wait_attached(camera_node, 10, TIMEUNIT_Seconds));
        grid_attach_node(grid, grid_local_node(grid), zw_STR("thread"), msgnode_id(camera_node), nullptr, nullptr,
                         nullptr);
        camera_running = true;
    }
    void TearDown() override {
        if (camera_running) {
            grid_detach_node(bed.grid, grid_local_node(bed.grid));
            msgchannel_send_eom(msgnode_id(camera_node));
            thread_join(camera_thread, 0, TIMEUNIT_Infinite);
        }
        thread_term(camera_thread);
        msgnode_term(camera_node);
        // Children still running are stopped gracefully, so their logs are whole.
        if (HasFailure())
            for (size_t k = 1; k < bed.children.size(); ++k)
                if (bed.children[k].pid > 0) gridbed_stop(bed, int(k));
        gridbed_term(bed);
        // A failure shows what the children logged last.
        if (HasFailure()) gridbed_show_logs(bed);
        CoreTest::TearDown();
    }

    std::string download(int k) { return bed.dir + "/download" + std::to_string(k); }
    std::string photos(int k) { return bed.dir + "/photos" + std::to_string(k); }
    std::string child_log(int k) { return read_file_string(bed.children[size_t(k)].home + k_log); }

    // A child with its own download and photo folders, persisted photos and
    // --restore; node 0 adds it as a peer.
    gridnode_t* start_child(int k, int cameras, std::vector<std::string> extra = {}) {
        fs::create_directories(download(k));
        fs::create_directories(photos(k));
        std::vector<std::string> options = {"--network-mode",   "P2P",      "--cameras",  std::to_string(cameras),
                                            "--photo-path",     photos(k),  "--download", download(k),
                                            "--persist-photos", "--restore"};
        options.insert(options.end(), extra.begin(), extra.end());
        if (!gridbed_start(bed, k, options)) return nullptr;
        return gridbed_add_child(bed, k);
    }

    void pump_for(double seconds) { gridbed_pump_for(bed, seconds); }

    // Node 0 and children 1..n (nodes[k - 1] is child k) Ready to each other.
    bool wait_ready(const std::vector<gridnode_t*>& nodes) {
        bool ok = gridbed_pump_until(bed, [&](std::string& missing) {
            size_t ready = 0;
            for (gridnode_t* n : nodes) ready += n->status == GRIDNODESTATUS_Ready;
            missing = std::to_string(ready) + " of " + std::to_string(nodes.size()) + " children Ready";
            return ready == nodes.size();
        });
        for (size_t k = 1; ok && k <= nodes.size(); ++k) ok = gridbed_pump_until_child_holds_ready(bed, int(k));
        return ok;
    }

    // AutoConnect and a naming by serial and sequence, sent on to the
    // children (node 0 is Master); node 0 downloads to its own folder.
    void set_options() {
        gridoptions_t o;
        gridoptions_init(o);
        gridoptions_copy(o, *grid_options(bed.grid));
        o.camera.auto_connect = true;
        string_copy_cstr(o.camera.download_path, download(0).c_str());
        string_copy_cstr(o.camera.filename_expression, "PEP_[X]_[S]");
        fs::create_directories(download(0));
        grid_set_options(bed.grid, o);
        gridoptions_term(o);
    }

    // Cameras Ready on a child whose serial number node 0 has heard of: what
    // the tests go on to name them by.
    int cameras_ready_on_children() {
        int n = 0;
        for (gridcamera_t* c : grid_cameras(bed.grid))
            n += c->camera.status == CAMERASTATUS_Ready && c->node && c->node->is_network &&
                 string_not_empty(c->camera.serial);
        return n;
    }

    bool wait_cameras(int n) {
        return gridbed_pump_until(bed, [&](std::string& missing) {
            missing =
                std::to_string(cameras_ready_on_children()) + " of " + std::to_string(n) + " cameras Ready on a child";
            return cameras_ready_on_children() >= n;
        });
    }

    void shoot_all() {
        gridcameraselection_t s;
        cameraselection_init(s);
        s.mode = CAMERASELECTION_All;
        grid_shoot(bed.grid, s);
        cameraselection_term(s);
    }

    // Photos of network nodes that are on disk at their holders.
    std::vector<gridphoto_t*> held_photos() {
        std::vector<gridphoto_t*> out;
        for (gridphoto_t* p : grid_photos(bed.grid))
            if (p->info.location == PHOTOLOCATION_LocalDisk && string_not_empty(p->info.hash) && p->node &&
                p->node->is_network)
                out.push_back(p);
        return out;
    }

    // n photos held: the children's download folders growing is progress.
    bool wait_held(size_t n) {
        return gridbed_pump_until(bed, [&](std::string& missing) {
            u64 written = 0;
            for (size_t k = 1; k < bed.children.size(); ++k) written += folder_bytes(download(int(k)));
            missing = std::to_string(held_photos().size()) + " of " + std::to_string(n) +
                      " photos on disk at their nodes (" + std::to_string(written) + " bytes written)";
            return held_photos().size() >= n;
        });
    }

    // Bytes node 0 has fetched of the photos it knows, for waits on transfers.
    u64 bytes_fetched() {
        u64 n = 0;
        for (gridphoto_t* p : grid_photos(bed.grid)) n += p->transfer.offset;
        return n;
    }

    // The holder's file of a photo: the file of that name in its download folder.
    std::string holder_file(int k, const gridphoto_t* p) {
        return download(k) + "/" + string_cstr(filename_name(p->info.file));
    }

    gridbed_t bed;
    msgnode_t camera_node;
    thread_t camera_thread;
    bool camera_running = false;
};

// 1. Node 0 collects every photo of one Shoot on four children.
TEST_F(ReliabilityTest, EveryPhotoOfFourNodesIsCollected) {
    grid_t& grid = bed.grid;
    grid.options.network_transfer_mode = NETWORKTRANSFERMODE_All;
    const int children = 4;
    std::vector<gridnode_t*> nodes;
    std::map<gridnode_t*, int> child_of;
    for (int k = 1; k <= children; ++k) {
        fs::create_directories(photos(k));
        write_jpeg(photos(k) + "/photo.jpg", k, 200000);
        gridnode_t* node = start_child(k, k_cameras);
        ASSERT_NE(node, nullptr);
        nodes.push_back(node);
        child_of[node] = k;
    }
    ASSERT_TRUE(wait_ready(nodes));
    set_options();
    ASSERT_TRUE(wait_cameras(children * k_cameras));

    LogCapture out;
    shoot_all();
    const size_t total = size_t(children * k_cameras);
    ASSERT_TRUE(wait_held(total));
    auto complete = [&] {
        size_t n = 0;
        for (gridphoto_t* p : held_photos()) n += p->transfer.status == GRIDTRANSFERSTATUS_Complete;
        return n;
    };
    ASSERT_TRUE(gridbed_pump_until(bed, [&](std::string& missing) {
        missing = std::to_string(complete()) + " of " + std::to_string(total) + " transfers Complete (" +
                  std::to_string(bytes_fetched()) + " bytes fetched)";
        return complete() == total && array_is_empty(grid.transfer_queue);
    }));
    std::string log = out.take();

    std::set<std::string> names;
    for (gridphoto_t* p : held_photos()) {
        SCOPED_TRACE(string_cstr(p->info.key));
        ASSERT_TRUE(p->is_saved);
        std::string local = filename_cstr(p->info.file);
        EXPECT_EQ(local.rfind(download(0) + "/", 0), 0u) << local;
        EXPECT_TRUE(names.insert(local).second) << local;
        EXPECT_EQ(farmhash_of(local), string_cstr(p->info.hash));
        // Fetched once: a fetch interrupted by a detach (a busy sanitizer
        // build can miss pings) starts again, but completes only once.
        EXPECT_EQ(count_of(log, "photo transfer complete for photo: " +
                                    std::string(string_cstr(p->info.computed_name)) + "\n"),
                  1u);
    }
    EXPECT_EQ(count_of(log, "photo saved locally as: "), total);
    EXPECT_NE(log.find("photo transfer complete: "), std::string::npos);
    EXPECT_TRUE(hidden_files(download(0)).empty());

    // Byte for byte with the holders' files.
    for (int k = 1; k <= children; ++k) EXPECT_EQ(visible_files(download(k)).size(), size_t(k_cameras)) << k;
    size_t identical = 0;
    for (gridphoto_t* p : held_photos()) {
        int k = child_of[p->node];
        std::string local = filename_cstr(p->info.file);
        for (const std::string& held : visible_files(download(k)))
            if (farmhash_of(held) == string_cstr(p->info.hash) && same_bytes(held, local)) {
                ++identical;
                break;
            }
    }
    EXPECT_EQ(identical, total);
    for (int k = 1; k <= children; ++k) EXPECT_TRUE(gridbed_stop(bed, k));
}

// The photos node 0 knows of node `holder`, once both are held.
std::vector<gridphoto_t*> photos_of(grid_t& grid, gridnode_t* holder) {
    std::vector<gridphoto_t*> out;
    for (gridphoto_t* p : grid_photos(grid))
        if (p->node == holder && p->info.location == PHOTOLOCATION_LocalDisk && string_not_empty(p->info.hash))
            out.push_back(p);
    return out;
}

std::multiset<std::string> hashes_in(const std::string& dir) {
    std::multiset<std::string> out;
    for (const std::string& f : visible_files(dir)) out.insert(farmhash_of(f));
    return out;
}

// 2. The holder dies while node 0 fetches a photo in memory and one into its
// temporary: nothing half-fetched shows, both wait, and both complete once
// the holder is back.
TEST_F(ReliabilityTest, HolderKilledMidTransfer) {
    grid_t& grid = bed.grid;
    grid.options.network_transfer_size = 1 << 20;
    grid.options.camera.node_timeout = 10;
    fs::create_directories(photos(1));
    write_jpeg(photos(1) + "/a.jpg", 1, 64ull << 20);
    write_jpeg(photos(1) + "/b.jpg", 2, 120ull << 20);
    gridnode_t* holder = start_child(1, 1);
    ASSERT_NE(holder, nullptr);
    ASSERT_TRUE(wait_ready({holder}));
    set_options();
    ASSERT_TRUE(wait_cameras(1));

    // Two shots: the camera delivers the folder's two files in turn.
    shoot_all();
    ASSERT_TRUE(wait_held(1));
    shoot_all();
    ASSERT_TRUE(wait_held(2));
    std::vector<gridphoto_t*> both = photos_of(grid, holder);
    ASSERT_EQ(both.size(), 2u);
    // (Files are hashed only while no live child waits on node 0: a node
    // that does not answer its pings is taken for dead.)
    const std::multiset<std::string> announced{string_cstr(both[0]->info.hash), string_cstr(both[1]->info.hash)};

    LogCapture out;
    gridphotoselection_t all;
    photoselection_init(all);
    all.mode = PHOTOSELECTION_All;
    grid_task_transfer_photos(grid, all);
    photoselection_term(all);
    auto offset = [&] {
        u64 most = 0;
        for (gridphoto_t* p : both)
            if (p->transfer.status == GRIDTRANSFERSTATUS_InProgress && p->transfer.offset > most)
                most = p->transfer.offset;
        return most;
    };
    ASSERT_TRUE(gridbed_pump_until(bed, [&](std::string& missing) {
        missing = "an offset past 16 MiB (" + std::to_string(offset()) + ")";
        return offset() > (16u << 20);
    }));
    for (gridphoto_t* p : both) EXPECT_EQ(p->transfer.status, GRIDTRANSFERSTATUS_InProgress);
    gridbed_kill(bed, 1);

    ASSERT_TRUE(gridbed_pump_until(bed, [&](std::string& missing) {
        missing = "the holder detached and both photos waiting";
        for (gridphoto_t* p : both)
            if (p->transfer.status != GRIDTRANSFERSTATUS_IsPending) return false;
        return holder->status != GRIDNODESTATUS_Ready;
    }));
    pump_for(1);
    EXPECT_TRUE(visible_files(download(0)).empty());
    EXPECT_TRUE(hidden_files(download(0)).empty());
    for (gridphoto_t* p : both)
        EXPECT_EQ(p->transfer.status, GRIDTRANSFERSTATUS_IsPending) << string_cstr(p->info.computed_name);
    EXPECT_EQ(hashes_in(download(1)), announced);

    ASSERT_TRUE(gridbed_restart(bed, 1));
    ASSERT_TRUE(gridbed_pump_until(bed, [&](std::string& missing) {
        missing = "both photos Complete again (" + std::to_string(bytes_fetched()) + " bytes fetched)";
        for (gridphoto_t* p : both)
            if (p->transfer.status != GRIDTRANSFERSTATUS_Complete) return false;
        return true;
    }));
    std::string log = out.take();
    for (gridphoto_t* p : both) {
        std::string name = string_cstr(p->info.computed_name);
        // Started again after the restart (more than once when the restarted
        // holder refused the first request before it held node 0 Ready), and
        // completed once.
        EXPECT_GE(count_of(log, "initiated photo network transfer for: " + name + "\n"), 2u) << name;
        EXPECT_EQ(count_of(log, "photo transfer complete for photo: " + name + "\n"), 1u) << name;
        std::string local = filename_cstr(p->info.file);
        EXPECT_EQ(farmhash_of(local), string_cstr(p->info.hash));
        bool identical = false;
        for (const std::string& held : visible_files(download(1))) identical = identical || same_bytes(held, local);
        EXPECT_TRUE(identical) << local;
    }
    EXPECT_EQ(visible_files(download(0)).size(), 2u);
    EXPECT_TRUE(hidden_files(download(0)).empty());
    EXPECT_TRUE(gridbed_stop(bed, 1));
}

// 3. The receiver dies while it writes a photo into its temporary: after its
// restart it fetches the photo again from the start, and the old temporary
// is gone.
TEST_F(ReliabilityTest, ReceiverKilledMidTransfer) {
    fs::create_directories(photos(1));
    write_jpeg(photos(1) + "/b.jpg", 3, 120ull << 20);
    gridnode_t* holder = start_child(1, 1);
    ASSERT_NE(holder, nullptr);
    gridnode_t* receiver = start_child(2, 0, {"--transfer-mode", "All", "--peer", gridbed_address(bed, 1)});
    ASSERT_NE(receiver, nullptr);
    ASSERT_TRUE(wait_ready({holder, receiver}));
    set_options();
    ASSERT_TRUE(wait_cameras(1));

    shoot_all();
    auto temporary_bytes = [&] {
        u64 most = 0;
        for (const std::string& f : hidden_files(download(2))) most = std::max<u64>(most, fs::file_size(f));
        return most;
    };
    ASSERT_TRUE(gridbed_pump_until(bed, [&](std::string& missing) {
        missing = "the receiver's temporary past 16 MiB (" + std::to_string(temporary_bytes()) +
                  "; the holder has written " + std::to_string(folder_bytes(download(1))) + " bytes)";
        return temporary_bytes() > (16u << 20);
    }));
    gridbed_kill(bed, 2);
    EXPECT_TRUE(visible_files(download(2)).empty());
    ASSERT_EQ(visible_files(download(1)).size(), 1u);
    const std::string held = visible_files(download(1))[0];

    ASSERT_TRUE(gridbed_restart(bed, 2));
    ASSERT_TRUE(gridbed_pump_until(bed, [&](std::string& missing) {
        missing = "the photo at the receiver, and no temporary (" + std::to_string(folder_bytes(download(2))) +
                  " bytes there)";
        return visible_files(download(2)).size() == 1 && hidden_files(download(2)).empty();
    }));
    EXPECT_TRUE(same_bytes(held, visible_files(download(2))[0]));
    EXPECT_TRUE(gridbed_stop(bed, 2));
    EXPECT_TRUE(gridbed_stop(bed, 1));
    EXPECT_EQ(count_of(child_log(2), "photo transfer complete for photo: "), 1u);
}

}  // namespace

namespace {

// What a child's stores hold, read by Python's own JSON reader: one sorted
// line per object file of its photo store (key, hash, file name), or per
// camera of its camera database (serial, name, group, trigger index).
std::string python_lines(const std::string& script, const std::string& arg) {
    std::string out;
    FILE* p = popen(("/usr/bin/python3 -c \"" + script + "\" '" + arg + "'").c_str(), "r");
    if (!p) return out;
    char buf[1024];
    while (fgets(buf, sizeof buf, p)) out += buf;
    EXPECT_EQ(pclose(p), 0) << out;
    return out;
}

std::string photo_store_lines(const std::string& store) {
    return python_lines(
        "import json,sys,glob,os\n"
        "rows = []\n"
        "for f in glob.glob(os.path.join(sys.argv[1], '*.json')):\n"
        "    d = json.load(open(f, encoding='utf-8-sig'))\n"
        "    rows.append('|'.join([os.path.basename(f), d.get('PhotoKey', ''), d.get('PhotoHash', ''),"
        " d.get('PhotoFilename', '')]))\n"
        "print('\\n'.join(sorted(rows)))",
        store);
}

std::string camera_db_lines(const std::string& db) {
    return python_lines(
        "import json,sys\n"
        "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
        "rows = ['|'.join([c['serial_number'], c['name'], c['group'], str(c['trigger_index'])]) for c in d['cameras']]\n"
        "print('\\n'.join(sorted(rows)))",
        db);
}

// 4. A holder killed and restarted comes back with the same photos and
// cameras: its stores agree with what it held before, and node 0 fetches
// nothing again and keeps one record per camera.
TEST_F(ReliabilityTest, RestartedNodeResynchronisesToTheSameContent) {
    grid_t& grid = bed.grid;
    grid.options.network_transfer_mode = NETWORKTRANSFERMODE_All;
    grid.options.camera.node_timeout = 10;
    const int cameras = 10;
    fs::create_directories(photos(1));
    write_jpeg(photos(1) + "/photo.jpg", 4, 150000);
    gridnode_t* holder = start_child(1, cameras);
    ASSERT_NE(holder, nullptr);
    ASSERT_TRUE(wait_ready({holder}));
    set_options();
    ASSERT_TRUE(wait_cameras(cameras));

    // Names, groups and trigger indexes set from node 0.
    std::vector<gridcamera_t*> held;
    for (gridcamera_t* c : grid_cameras(grid))
        if (c->node == holder) held.push_back(c);
    ASSERT_EQ(held.size(), size_t(cameras));
    std::set<std::string> expected_db;
    for (size_t i = 0; i < held.size(); ++i) {
        const std::string name = "Station " + std::to_string(i), group = i < 5 ? "Front" : "Back";
        grid_rename_camera(grid, held[i], string_scope_t(name.c_str()));
        gridcameraselection_t s;
        cameraselection_init(s);
        s.mode = CAMERASELECTION_Single;
        s.camera = held[i];
        grid_set_camera_group(grid, s, string_scope_t(group.c_str()));
        grid_set_camera_trigger_index(grid, s, s32(i + 1));
        cameraselection_term(s);
        expected_db.insert(std::string(string_cstr(held[i]->camera.serial)) + "|" + name + "|" + group + "|" +
                           std::to_string(i + 1));
    }
    pump_for(2);

    shoot_all();
    ASSERT_TRUE(wait_held(size_t(cameras)));
    auto complete = [&] {
        size_t n = 0;
        for (gridphoto_t* p : photos_of(grid, holder)) n += p->transfer.status == GRIDTRANSFERSTATUS_Complete;
        return n;
    };
    ASSERT_TRUE(gridbed_pump_until(bed, [&](std::string& missing) {
        missing =
            std::to_string(complete()) + " transfers Complete (" + std::to_string(bytes_fetched()) + " bytes fetched)";
        return complete() == size_t(cameras) && array_is_empty(grid.transfer_queue);
    }));

    // What the holder persisted, once every object file holds its hash.
    const std::string store = bed.children[1].home + "/.local/share/Pelloro/photos";
    std::string before;
    ASSERT_TRUE(gridbed_pump_until(bed, [&](std::string& missing) {
        before = photo_store_lines(store);
        missing = "10 object files with their hashes at the holder:\n" + before;
        size_t rows = 0;
        for (gridphoto_t* p : photos_of(grid, holder))
            rows += before.find(std::string("|") + string_cstr(p->info.hash) + "|") != std::string::npos;
        return rows == size_t(cameras) && count_of(before, "\n") == size_t(cameras);
    }));
    auto records = [&] {
        std::set<std::string> out;
        for (gridphoto_t* p : grid_photos(grid))
            out.insert(std::string(string_cstr(p->info.key)) + "|" + string_cstr(p->info.hash) + "|" +
                       filename_cstr(p->info.file) + "|" + string_cstr(p->info.computed_name) + "|" +
                       std::to_string(int(p->transfer.status)) + "|" + std::to_string(int(p->info.location)) + "|" +
                       std::to_string(p->node == holder));
        return out;
    };
    const std::set<std::string> records_before = records();
    ASSERT_EQ(records_before.size(), size_t(cameras));
    LogCapture out;
    gridbed_kill(bed, 1);
    // Its standard output (flushed line by line, unlike its log file) goes on
    // in the same file after the restart.
    const std::string out_path = bed.children[1].home + "/stdout.txt";
    const size_t before_restart = read_file_string(out_path).size();
    ASSERT_TRUE(gridbed_pump_until(bed, [&](std::string& missing) {
        missing = "the holder detached";
        return holder->status != GRIDNODESTATUS_Ready;
    }));
    ASSERT_TRUE(gridbed_restart(bed, 1));

    auto new_log = [&] {
        std::string text = read_file_string(out_path);
        return text.size() > before_restart ? text.substr(before_restart) : std::string();
    };
    const std::string node0 = "synchronising node: " + gridbed_address(bed, 0);
    auto held_ready = [&] {
        int n = 0;
        for (gridcamera_t* c : grid_cameras(grid)) n += c->node == holder && c->camera.status == CAMERASTATUS_Ready;
        return n;
    };
    ASSERT_TRUE(gridbed_pump_until(bed, [&](std::string& missing) {
        missing = "the holder Ready and synchronised both ways, with " + std::to_string(held_ready()) +
                  " cameras Ready (status " + std::to_string(int(holder->status)) + ", sync pending " +
                  std::to_string(holder->sync_pending) + ", logged " +
                  std::to_string(new_log().find(node0) != std::string::npos) + ")";
        return holder->status == GRIDNODESTATUS_Ready && !holder->sync_pending &&
               new_log().find(node0) != std::string::npos && held_ready() == cameras;
    }));
    pump_for(3);  // time for any transfer wrongly queued again to start
    const std::string log = out.take();
    EXPECT_NE(log.find(std::string("synchronising node: ") + string_cstr(holder->key) + "\n"), std::string::npos);
    EXPECT_EQ(count_of(log, "initiated photo network transfer"), 0u);

    EXPECT_EQ(photo_store_lines(store), before);
    EXPECT_EQ(records(), records_before);
    std::set<std::string> keys;
    for (gridcamera_t* c : grid_cameras(grid)) {
        SCOPED_TRACE(string_cstr(c->camera.key));
        EXPECT_TRUE(keys.insert(string_cstr(c->camera.key)).second);
        EXPECT_EQ(c->node, holder);
        EXPECT_EQ(c->camera.status, CAMERASTATUS_Ready);
    }
    EXPECT_EQ(keys.size(), size_t(cameras));

    // Its next save of the camera database: on the way out.
    ASSERT_TRUE(gridbed_stop(bed, 1));
    const std::string db = camera_db_lines(bed.children[1].home + "/pelloro_db.json");
    std::string expected;
    for (const std::string& row : expected_db) expected += row + "\n";
    EXPECT_EQ(db, expected);
}

}  // namespace

// The backup link: the backup thread as the grid's backup node, and photos
// shot with simulated cameras copied by it.
#include <zmq.h>

#include <filesystem>
#include <map>
#include <set>

#include "app_support.h"
#include "zw/core/json.h"

namespace {

namespace fs = std::filesystem;
using apptest::LogicTest;

class BackupLink : public LogicTest {
protected:
    void SetUp() override {
        LogicTest::SetUp();
        options().autoBackup = false;  // the options of an earlier test in this HOME were saved
        zwtest::StdoutCapture quiet;
        tick();
    }
    zw::options_t& options() { return ctx->options; }
    zw::appbackup_t& link() { return ctx->backup; }
    zw::gridnode_t* backup_node() { return zw::grid_find_node(ctx->grid, zw_STR("backup"), false); }
    void change_options() {
        zw::options_notify_changed(options());
        tick();
    }
};

TEST_F(BackupLink, OpeningTwiceAttachesOneNode) {
    zwtest::StdoutCapture quiet;
    zw::grid_t& grid = ctx->grid;
    const zw::u64 nodes = zw::array_size(zw::grid_nodes(grid));
    for (int i = 0; i < 3; ++i) tick(10);
    const zw::u32 connected = zw::grid_stats(grid)->nodes_connected;
    zw::appbackup_open(link());
    zw::appbackup_open(link());
    EXPECT_TRUE(link().is_open);
    EXPECT_TRUE(zw::thread_is_running(ctx->logic.backup_thread));
    zw::gridnode_t* node = backup_node();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(link().node, node);
    EXPECT_EQ(grid.backup_node, node);
    EXPECT_EQ(zw::array_size(zw::grid_nodes(grid)), nodes + 1);
    EXPECT_STREQ(zw::string_cstr(node->name), "BACKUP");
    EXPECT_TRUE(node->internal);
    EXPECT_EQ(node->status, zw::GRIDNODESTATUS_Ready);
    EXPECT_EQ(node->sync_count, 1u);  // attached once
    for (int i = 0; i < 3; ++i) tick(10);
    EXPECT_EQ(zw::grid_stats(grid)->nodes_connected, connected);  // not a network node

    // Closed, the node stays in the grid and is found again by the next open.
    zw::appbackup_close(link());
    EXPECT_FALSE(link().is_open);
    EXPECT_EQ(grid.backup_node, nullptr);
    EXPECT_EQ(node->status, zw::GRIDNODESTATUS_Disconnected);
    zw::appbackup_open(link());
    EXPECT_EQ(link().node, node);
    EXPECT_EQ(grid.backup_node, node);
    EXPECT_EQ(zw::array_size(zw::grid_nodes(grid)), nodes + 1);
}

TEST_F(BackupLink, AutoBackupOpensItAndTurningItOffLeavesItOpen) {
    zwtest::StdoutCapture quiet;
    change_options();
    EXPECT_FALSE(link().is_open);
    EXPECT_FALSE(zw::thread_is_running(ctx->logic.backup_thread));
    options().autoBackup = true;
    change_options();
    EXPECT_TRUE(link().is_open);
    options().autoBackup = false;
    change_options();
    EXPECT_TRUE(link().is_open);
    EXPECT_EQ(ctx->grid.backup_node, backup_node());
}

// The text of a member of a JSON object ("" when missing).
std::string member(zw::jsondoc_t& doc, const char* key) {
    return zw::string_cstr(zw::jsonvalue_str(zw::jsonvalue_find(zw::json_root(doc), zw::string_scope_t(key))));
}

// autoBackup on: a Shoot of two simulated cameras ends with a whole copy of
// each photo in the backup folder, announced as Complete.
TEST_F(BackupLink, ShotPhotosAreBackedUp) {
    const std::string photos = zwtest::make_temp_dir("photos");
    const std::string backup = zwtest::make_temp_dir("backup");
    zw::directory_set(options().photoPath, zw::string_scope_t(photos.c_str()));
    zw::directory_set(options().backupPath, zw::string_scope_t(backup.c_str()));
    options().autoBackup = true;
    zwtest::StdoutCapture capture;
    change_options();
    ASSERT_TRUE(link().is_open);
    void* context = zmq_ctx_new();
    void* events = zmq_socket(context, ZMQ_SUB);
    int linger = 0;
    zmq_setsockopt(events, ZMQ_LINGER, &linger, sizeof(linger));
    zmq_setsockopt(events, ZMQ_SUBSCRIBE, "", 0);
    ASSERT_EQ(zmq_connect(events, publisher.c_str()), 0);
    EXPECT_NE(ask(R"({"msg_type": "Request", "msg_id": "SetConfig", "ConfigKey": "zwcamera.num_test_devices",
                     "ConfigValue": "2"})")
                  .find("\"msg_result\": true"),
              std::string::npos);
    auto ready = [&] {
        int n = 0;
        for (const zw::gridcamera_t* c : zw::grid_cameras(ctx->grid)) n += c->camera.status == zw::CAMERASTATUS_Ready;
        return n;
    };
    ASSERT_TRUE(zwtest::wait_on_progress(
        [&](std::string& progress) {
            progress = std::to_string(zw::array_size(zw::grid_cameras(ctx->grid))) + " " + std::to_string(ready());
            return ready() == 2;
        },
        [&] { tick(10); }, 60));
    const std::string shoot = ask(R"({"msg_type": "Request", "msg_id": "Shoot", "CameraSelection": "All"})");
    EXPECT_NE(shoot.find("\"msg_result\": true"), std::string::npos) << shoot;

    std::map<std::string, std::string> files;     // photo key: file
    std::map<std::string, std::string> statuses;  // photo key: last backup status
    auto complete = [&] {
        int n = 0;
        for (const auto& [key, status] : statuses) n += status == "Complete" && !files[key].empty();
        return n;
    };
    const bool done = zwtest::wait_on_progress(
        [&](std::string& progress) {
            char buf[65536];
            for (int size; (size = zmq_recv(events, buf, sizeof(buf), ZMQ_DONTWAIT)) >= 0;) {
                zw::jsondoc_t doc;
                zw::json_init(doc);
                if (zw::json_parse(doc, zw::string_scope_t(std::string(buf, size_t(size)).c_str())) &&
                    member(doc, "msg_id") == "PhotoUpdated") {
                    const std::string key = member(doc, "PhotoKey");
                    if (!member(doc, "PhotoFilename").empty()) files[key] = member(doc, "PhotoFilename");
                    statuses[key] = member(doc, "PhotoBackupStatus");
                }
                zw::json_term(doc);
            }
            progress = std::to_string(files.size()) + " " + std::to_string(complete()) + " " +
                       std::to_string(zwtest::folder_bytes(backup));
            return complete() == 2;
        },
        [&] { tick(10); }, 60);
    zmq_close(events);
    zmq_ctx_term(context);
    const std::string log = capture.take();
    ASSERT_TRUE(done) << log;
    EXPECT_EQ(statuses.size(), 2u);
    std::set<std::string> copies;
    for (const auto& entry : fs::recursive_directory_iterator(backup))
        if (entry.is_regular_file()) copies.insert(fs::relative(entry.path(), backup).native());
    EXPECT_EQ(copies.size(), 2u);
    std::set<std::string> contents;
    for (const auto& [key, file] : files) {
        const std::string relative = fs::relative(file, photos).native();
        EXPECT_TRUE(copies.count(relative)) << relative;
        const std::string original = zwtest::read_file_string(file);
        EXPECT_GT(original.size(), 1000u);
        EXPECT_EQ(zwtest::read_file_string(backup + "/" + relative), original) << relative;
        contents.insert(original);
        EXPECT_NE(log.find("photo backed up: " + backup + "/" + relative), std::string::npos) << log;
    }
    EXPECT_EQ(contents.size(), 2u);
    EXPECT_EQ(log.find("ASSERT"), std::string::npos) << log;
}

}  // namespace

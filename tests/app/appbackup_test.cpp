// The backup link: the backup thread as the grid's backup node, and photos
// shot with simulated cameras copied by it.
#include <zmq.h>

#include <filesystem>
#include <map>
#include <regex>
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

// With autoBackup off, a photo queued for backup (here through the grid, as
// a Backup request from the API or another computer queues it) opens the
// link and is copied. Once the link is closed, as at shutdown, a backup that
// waits does not open it again.
TEST_F(BackupLink, AWaitingBackupOpensItWithAutoBackupOff) {
    zwtest::StdoutCapture quiet;
    const std::string photos = zwtest::make_temp_dir("photos");
    const std::string backup = zwtest::make_temp_dir("backup");
    zw::directory_set(options().photoPath, zw::string_scope_t(photos.c_str()));
    zw::directory_set(options().backupPath, zw::string_scope_t(backup.c_str()));
    change_options();
    ASSERT_FALSE(link().is_open);
    zw::grid_t& grid = ctx->grid;
    auto queue = [&](const char* key) {
        const std::string path = photos + "/" + key + ".jpg";
        zwtest::write_file_string(path, std::string(2000, 'p') + key);
        zw::gridphoto_t* p = zw::grid_find_photo(grid, zw::string_scope_t(key), true);
        p->info.location = zw::PHOTOLOCATION_LocalDisk;
        p->is_saved = true;
        zw::filename_set(p->info.file, zw::string_scope_t(path.c_str()));
        zw::string_copy_cstr(p->info.computed_name, (std::string(key) + ".jpg").c_str());
        zw::string_copy_cstr(p->info.extension, ".jpg");
        zw::gridnode_add_photo(*zw::grid_local_node(grid), p);
        zw::grid_backup_photo(grid, p);
        return p;
    };
    zw::gridphoto_t* first = queue("first");
    EXPECT_TRUE(zwtest::wait_on_progress(
        [&](std::string& progress) {
            progress = std::to_string(int(first->info.backup_status)) + " " + std::to_string(link().is_open);
            return first->info.backup_status == zw::PHOTOBACKUPSTATUS_Complete ||
                   first->info.backup_status == zw::PHOTOBACKUPSTATUS_Failed;
        },
        [&] { tick(10); }, 60));
    EXPECT_TRUE(link().is_open);
    EXPECT_EQ(first->info.backup_status, zw::PHOTOBACKUPSTATUS_Complete);
    EXPECT_EQ(zwtest::read_file_string(backup + "/first.jpg"), std::string(2000, 'p') + "first");

    zw::appbackup_close(link());
    zw::gridphoto_t* second = queue("second");
    for (int i = 0; i < 5; ++i) tick(10);
    EXPECT_FALSE(link().is_open);
    EXPECT_EQ(grid.backup_node, nullptr);
    EXPECT_EQ(second->info.backup_status, zw::PHOTOBACKUPSTATUS_Pending);
}

// The text of a member of a JSON object ("" when missing).
std::string member(zw::jsondoc_t& doc, const char* key) {
    return zw::string_cstr(zw::jsonvalue_str(zw::jsonvalue_find(zw::json_root(doc), zw::string_scope_t(key))));
}

// What a Shoot of the two simulated cameras left: per photo key its saved
// file and its last announced backup status.
struct Shot {
    bool done = false;  // both photos saved and finished (Complete or Failed)
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> statuses;
    std::string log;
};

class ShotBackup : public BackupLink {
protected:
    void SetUp() override {
        BackupLink::SetUp();
        options().overwriteBackup = false;
        zw::string_copy_cstr(options().filenameExpression, "PEP_[S]");
    }
    // Points the download and backup folders at photos and backup and turns
    // autoBackup on.
    void use_folders(const std::string& photos, const std::string& backup) {
        zw::directory_set(options().photoPath, zw::string_scope_t(photos.c_str()));
        zw::directory_set(options().backupPath, zw::string_scope_t(backup.c_str()));
        options().autoBackup = true;
        change_options();
    }
    // The two simulated cameras, once, Ready.
    bool two_cameras() {
        if (cameras_set) return true;
        const std::string set = ask(R"({"msg_type": "Request", "msg_id": "SetConfig",
                                        "ConfigKey": "zwcamera.num_test_devices", "ConfigValue": "2"})");
        if (set.find("\"msg_result\": true") == std::string::npos) return false;
        auto ready = [&] {
            int n = 0;
            for (const zw::gridcamera_t* c : zw::grid_cameras(ctx->grid))
                n += c->camera.status == zw::CAMERASTATUS_Ready;
            return n;
        };
        cameras_set = zwtest::wait_on_progress(
            [&](std::string& progress) {
                progress = std::to_string(zw::array_size(zw::grid_cameras(ctx->grid))) + " " + std::to_string(ready());
                return ready() == 2;
            },
            [&] { tick(10); }, 60);
        return cameras_set;
    }
    // Shoots on "All" and follows the PhotoUpdated events of the photos
    // saved in photos until both have finished their backup.
    Shot shoot(const std::string& photos, const std::string& backup) {
        Shot shot;
        zwtest::StdoutCapture capture;
        void* context = zmq_ctx_new();
        void* events = zmq_socket(context, ZMQ_SUB);
        int linger = 0;
        zmq_setsockopt(events, ZMQ_LINGER, &linger, sizeof(linger));
        zmq_setsockopt(events, ZMQ_SUBSCRIBE, "", 0);
        zmq_connect(events, publisher.c_str());
        const std::string reply = ask(R"({"msg_type": "Request", "msg_id": "Shoot", "CameraSelection": "All"})");
        EXPECT_NE(reply.find("\"msg_result\": true"), std::string::npos) << reply;
        std::map<std::string, std::string> statuses;  // of every photo heard of
        auto finished = [&] {
            int n = 0;
            for (const auto& [key, file] : shot.files) {
                const std::string& status = statuses[key];
                n += status == "Complete" || status == "Failed";
            }
            return n;
        };
        shot.done = zwtest::wait_on_progress(
            [&](std::string& progress) {
                char buf[65536];
                for (int size; (size = zmq_recv(events, buf, sizeof(buf), ZMQ_DONTWAIT)) >= 0;) {
                    zw::jsondoc_t doc;
                    zw::json_init(doc);
                    if (zw::json_parse(doc, zw::string_scope_t(std::string(buf, size_t(size)).c_str())) &&
                        member(doc, "msg_id") == "PhotoUpdated") {
                        const std::string key = member(doc, "PhotoKey");
                        const std::string file = member(doc, "PhotoFilename");
                        if (file.rfind(photos + "/", 0) == 0) shot.files[key] = file;
                        statuses[key] = member(doc, "PhotoBackupStatus");
                    }
                    zw::json_term(doc);
                }
                progress = std::to_string(shot.files.size()) + " " + std::to_string(finished()) + " " +
                           std::to_string(zwtest::folder_bytes(backup));
                return shot.files.size() == 2 && finished() == 2;
            },
            [&] { tick(10); }, 60);
        zmq_close(events);
        zmq_ctx_term(context);
        for (const auto& [key, file] : shot.files) shot.statuses[key] = statuses[key];
        shot.log = capture.take();
        return shot;
    }
    // Every file under backup, by its path relative to it.
    static std::set<std::string> copies(const std::string& backup) {
        std::set<std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(backup))
            if (entry.is_regular_file()) out.insert(fs::relative(entry.path(), backup).native());
        return out;
    }
    // Each photo of the shot is Complete, with a whole copy under its name
    // in the download folder, and the two photos differ.
    static void expect_backed_up(const Shot& shot, const std::string& photos, const std::string& backup) {
        ASSERT_TRUE(shot.done) << shot.log;
        EXPECT_EQ(shot.files.size(), 2u);
        std::set<std::string> relatives, contents;
        for (const auto& [key, file] : shot.files) {
            EXPECT_EQ(shot.statuses.at(key), "Complete") << file;
            const std::string relative = fs::relative(file, photos).native();
            relatives.insert(relative);
            const std::string original = zwtest::read_file_string(file);
            EXPECT_GT(original.size(), 1000u);
            EXPECT_TRUE(zwtest::read_file_string(backup + "/" + relative) == original) << relative;  // the bytes
            contents.insert(original);
            EXPECT_NE(shot.log.find("photo backed up: " + backup + "/" + relative), std::string::npos) << shot.log;
        }
        EXPECT_EQ(copies(backup), relatives);
        EXPECT_EQ(contents.size(), 2u);
        EXPECT_EQ(shot.log.find("ASSERT"), std::string::npos) << shot.log;
    }

    bool cameras_set = false;
};

// autoBackup on: a Shoot of two simulated cameras ends with a whole copy of
// each photo in the backup folder, announced as Complete.
TEST_F(ShotBackup, ShotPhotosAreBackedUp) {
    const std::string photos = zwtest::make_temp_dir("photos");
    const std::string backup = zwtest::make_temp_dir("backup");
    {
        zwtest::StdoutCapture quiet;
        use_folders(photos, backup);
        ASSERT_TRUE(link().is_open);
        ASSERT_TRUE(two_cameras());
    }
    expect_backed_up(shoot(photos, backup), photos, backup);
}

// Two photos given one computed name are saved as "shot.jpg" and
// "shot_1.jpg"; each backup copy takes its photo's own name, so neither is
// refused as already there nor replaces the other, with or without
// overwriting.
TEST_F(ShotBackup, PhotosSharingAComputedNameKeepTheirOwnCopies) {
    for (bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "overwrite" : "no overwrite");
        const std::string photos = zwtest::make_temp_dir("photos");
        const std::string backup = zwtest::make_temp_dir("backup");
        {
            zwtest::StdoutCapture quiet;
            zw::string_copy_cstr(options().filenameExpression, "shot");
            options().overwriteBackup = overwrite;
            use_folders(photos, backup);
            ASSERT_TRUE(two_cameras());
        }
        const Shot shot = shoot(photos, backup);
        std::set<std::string> names;
        for (const auto& [key, file] : shot.files) names.insert(fs::relative(file, photos).native());
        EXPECT_EQ(names, (std::set<std::string>{"shot.jpg", "shot_1.jpg"}));
        expect_backed_up(shot, photos, backup);
        EXPECT_EQ(shot.log.find("skipping backup"), std::string::npos) << shot.log;
    }
}

// A session name too long for a file name (the clipboard fill of the
// Session panel can give one): each photo keeps its number at the end of
// its name, and each is backed up under that name; with no number in the
// expression the second photo's "_1" stays on its copy.
TEST_F(ShotBackup, LongSessionNamesKeepTheirNumbersAndAreBackedUp) {
    const std::string session = "Autumn " + std::string(320, 'x') + " Catalogue";
    struct expression_case {
        const char* expression;
        const char* pattern;  // the names, as a regular expression
    };
    const expression_case cases[] = {
        {"[N]_[S]", "Autumn_x+_Catalogue_[0-9]+\\.jpg"},
        {"[N]", "Autumn_x+_Catalogue(_1)?\\.jpg"},
    };
    for (const expression_case& c : cases) {
        SCOPED_TRACE(c.expression);
        const std::string photos = zwtest::make_temp_dir("photos");
        const std::string backup = zwtest::make_temp_dir("backup");
        {
            zwtest::StdoutCapture quiet;
            zw::string_copy_cstr(options().filenameExpression, c.expression);
            zw::string_copy_cstr(options().sessionName, session.c_str());
            use_folders(photos, backup);
            ASSERT_TRUE(two_cameras());
        }
        const Shot shot = shoot(photos, backup);
        std::set<std::string> names;
        for (const auto& [key, file] : shot.files) {
            const std::string name = fs::relative(file, photos).native();
            names.insert(name);
            EXPECT_TRUE(std::regex_match(name, std::regex(c.pattern))) << name;
            EXPECT_LE(name.size(), zw::FILENAME_MAX_COMPONENT) << name;
        }
        EXPECT_EQ(names.size(), 2u);
        expect_backed_up(shot, photos, backup);
        EXPECT_EQ(shot.log.find("skipping backup"), std::string::npos) << shot.log;
        EXPECT_NE(shot.log.find("photo name too long, shortened to: Autumn_"), std::string::npos) << shot.log;
    }
}

}  // namespace

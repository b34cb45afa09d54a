// Photo backup: the queue handed to the backup node one photo at a time, the
// photos other nodes hold, compaction, cancelling, Backup requests from other
// computers and the replies of the backup service's stand-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "gridbackup_endpoint.h"
#include "gridops_fixture.h"

using namespace zw;
using gridtest::build;
using gridtest::Msg;
using gridtest::Peer;

namespace {

class BackupTest : public gridtest::OpsTest {
protected:
    void SetUp() override {
        OpsTest::SetUp();
        download = zwtest::make_temp_dir("download");
        backup_dir = zwtest::make_temp_dir("backup");
        string_copy_cstr(grid.options.camera.download_path, download.c_str());
        string_copy_cstr(grid.options.camera.backup_path, backup_dir.c_str());
    }
    void TearDown() override {
        endpoint.detach();
        OpsTest::TearDown();
    }

    // A photo saved here: a file of size bytes under download/<key>.jpg.
    gridphoto_t* saved(const char* key, size_t size = 1000, bool local = true) {
        std::string bytes(size, '\0');
        std::mt19937 rng{unsigned(size)};
        for (char& c : bytes) c = char(rng());
        std::string path = download + "/" + key + ".jpg";
        zwtest::write_file_string(path, bytes);
        gridphoto_t* p = grid_find_photo(grid, zwtest_str(key), true);
        p->info.location = PHOTOLOCATION_LocalDisk;
        p->is_saved = true;
        filename_set(p->info.file, zwtest_str(path.c_str()));
        string_copy_cstr(p->info.computed_name, (std::string("shot ") + key).c_str());
        string_copy_cstr(p->info.extension, ".jpg");
        if (local) gridnode_add_photo(*grid_local_node(grid), p);
        return p;
    }
    gridphotoselection_t single(gridphoto_t* p) {
        gridphotoselection_t s;
        photoselection_init(s);
        s.mode = PHOTOSELECTION_Single;
        s.photo = p;
        return s;
    }
    gridphotoselection_t all() {
        gridphotoselection_t s;
        photoselection_init(s);
        s.mode = PHOTOSELECTION_All;
        return s;
    }
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            grid_tick(grid);
            pump(2);
        }
    }
    // Published PhotoUpdated events about the photo, as the relay saw them.
    int published(gridphoto_t* p) {
        int n = 0;
        for (Msg m : relay_events) {
            string_scope_t key;
            n += msg_id(m.msg()) == GRIDMSG_PhotoUpdated &&
                 msgdata_get_str(m.body(), nullptr, CAMERAKEY_PhotoKey, key) && string_eq(key, p->info.key);
        }
        return n;
    }
    std::string copy_of(gridphoto_t* p) {
        return zwtest::read_file_string(backup_dir + "/shot_" + string_cstr(p->info.key) + ".jpg");
    }

    std::string download, backup_dir;
    gridtest::BackupEndpoint endpoint;
};

// Where grid_backup_photo sends a photo, by where it is and what it went through.
TEST_F(BackupTest, EachPhotoGoesWhereItIsHeld) {
    Peer& peer = add_peer("10.5.0.2");
    struct row_t {
        const char* name;
        u32 location;
        bool is_saved;
        int node;  // 0 none, 1 local, 2 the peer
        u32 before;
        u32 after;
        bool queued;
        bool asks_peer;
    };
    const row_t rows[] = {
        {"on the card", PHOTOLOCATION_Camera, false, 1, PHOTOBACKUPSTATUS_None, PHOTOBACKUPSTATUS_None, false, false},
        {"saved here", PHOTOLOCATION_LocalDisk, true, 1, PHOTOBACKUPSTATUS_None, PHOTOBACKUPSTATUS_Pending, true,
         false},
        {"failed before", PHOTOLOCATION_LocalDisk, true, 1, PHOTOBACKUPSTATUS_Failed, PHOTOBACKUPSTATUS_Pending, true,
         false},
        {"already complete", PHOTOLOCATION_LocalDisk, true, 1, PHOTOBACKUPSTATUS_Complete, PHOTOBACKUPSTATUS_Complete,
         false, false},
        {"held by the peer", PHOTOLOCATION_LocalDisk, false, 2, PHOTOBACKUPSTATUS_None, PHOTOBACKUPSTATUS_Pending,
         false, true},
        {"held by no node", PHOTOLOCATION_LocalDisk, false, 0, PHOTOBACKUPSTATUS_None, PHOTOBACKUPSTATUS_Failed, false,
         false},
        {"local but not saved", PHOTOLOCATION_LocalDisk, false, 1, PHOTOBACKUPSTATUS_None, PHOTOBACKUPSTATUS_Failed,
         false, false},
    };
    int n = 0;
    for (const row_t& row : rows) {
        std::string key = "p" + std::to_string(n++);
        gridphoto_t* p = saved(key.c_str(), 1000, row.node == 1);
        p->info.location = row.location;
        p->is_saved = row.is_saved;
        p->info.backup_status = photobackupstatus_t(row.before);
        if (row.node == 2) gridnode_add_photo(*peer.node, p);
        array_clear(grid.backup_queue);
        size_t asked = peer.count(GRIDMSG_Backup);
        grid_backup_photos(grid, single(p));
        EXPECT_EQ(u32(p->info.backup_status), row.after) << row.name;
        EXPECT_EQ(array_size(grid.backup_queue), row.queued ? 1u : 0u) << row.name;
        EXPECT_EQ(peer.count(GRIDMSG_Backup), asked + (row.asks_peer ? 1 : 0)) << row.name;
    }
    // The peer is asked without the file fields: the file is not here.
    Msg asked = peer.last(GRIDMSG_Backup);
    string_scope_t text;
    EXPECT_TRUE(msgdata_get_str(asked.body(), nullptr, CAMERAKEY_PhotoKey, text));
    EXPECT_FALSE(msgdata_get_str(asked.body(), nullptr, CAMERAKEY_PhotoFilename, text));
    EXPECT_FALSE(msgdata_get_str(asked.body(), nullptr, CAMERAKEY_BackupPath, text));
}

// Three photos: one In Progress at a time, the next only after the reply;
// the copies are byte-identical and the queue is emptied at the end.
TEST_F(BackupTest, OneBackupInFlightAndIdenticalCopies) {
    attach_relay();
    endpoint.hold = true;
    endpoint.attach(grid);
    gridphoto_t* photos[] = {saved("a", 70000), saved("b", 1), saved("c", 300000)};
    grid_backup_photos(grid, all());
    for (gridphoto_t* p : photos) EXPECT_EQ(p->info.backup_status, PHOTOBACKUPSTATUS_Pending);

    for (int k = 0; k < 3; ++k) {
        tick(10);
        ASSERT_TRUE(pump_until([&] { return endpoint.num_requests() == size_t(k + 1); }));
        tick(10);
        EXPECT_EQ(endpoint.num_requests(), size_t(k + 1)) << "sent before the reply";
        EXPECT_EQ(photos[k]->info.backup_status, PHOTOBACKUPSTATUS_InProgress);
        for (int j = k + 1; j < 3; ++j) EXPECT_EQ(photos[j]->info.backup_status, PHOTOBACKUPSTATUS_Pending);
        endpoint.release();
        ASSERT_TRUE(pump_until([&] { return photos[k]->info.backup_status == PHOTOBACKUPSTATUS_Complete; }));
    }
    tick();
    EXPECT_TRUE(array_is_empty(grid.backup_queue));
    EXPECT_EQ(endpoint.keys(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(pump_until([&] { return published(photos[2]) == 3; }));
    for (gridphoto_t* p : photos) {
        EXPECT_EQ(copy_of(p), zwtest::read_file_string(filename_cstr(p->info.file))) << string_cstr(p->info.key);
        // Pending, In Progress and Complete each announced once.
        EXPECT_EQ(published(p), 3) << string_cstr(p->info.key);
    }
}

// A refusal sets Failed, and a failed photo can be backed up again. A reply
// naming an unknown photo changes nothing.
TEST_F(BackupTest, RefusedBackupFailsAndCanBeRetried) {
    endpoint.attach(grid);
    endpoint.refuse = true;
    gridphoto_t* p = saved("r");
    grid_backup_photos(grid, single(p));
    tick();
    ASSERT_TRUE(pump_until([&] { return p->info.backup_status == PHOTOBACKUPSTATUS_Failed; }));
    EXPECT_EQ(copy_of(p), "");

    endpoint.refuse = false;
    grid_backup_photos(grid, single(p));
    EXPECT_EQ(p->info.backup_status, PHOTOBACKUPSTATUS_Pending);
    tick();
    ASSERT_TRUE(pump_until([&] { return p->info.backup_status == PHOTOBACKUPSTATUS_Complete; }));
    EXPECT_EQ(copy_of(p), zwtest::read_file_string(filename_cstr(p->info.file)));

    u32 before = p->update_count;
    Msg stray = build(GRIDMSG_Backup, MSGTYPE_Reply, [](msgbuilder_t& b) {
        msgbuilder_add_str(b, CAMERAKEY_PhotoSelection, string_scope_t("Single"));
        msgbuilder_add_str(b, CAMERAKEY_PhotoKey, string_scope_t("nobody"));
    });
    stray.msg()->flags = MSGFLAG_Nack;
    grid_dispatch(grid, endpoint.node(), stray.msg());
    EXPECT_EQ(p->update_count, before);
    EXPECT_EQ(grid_find_photo(grid, zwtest_str("nobody"), false), nullptr);
}

// A backup node that goes away while it runs a backup never answers it: that
// photo fails, can be backed up again, and the queue behind it goes on with
// the next backup node.
TEST_F(BackupTest, BackupNodeLostMidBackupFailsThatPhotoOnly) {
    // The lost service may have copied part of the photo already.
    grid.options.camera.overwrite_backup = true;
    endpoint.hold = true;
    endpoint.attach(grid);
    gridphoto_t* first = saved("lost1");
    gridphoto_t* second = saved("lost2");
    grid_backup_photos(grid, all());
    tick();
    ASSERT_TRUE(pump_until([&] { return endpoint.num_requests() == 1u; }));
    ASSERT_EQ(first->info.backup_status, PHOTOBACKUPSTATUS_InProgress);
    endpoint.detach();
    EXPECT_EQ(first->info.backup_status, PHOTOBACKUPSTATUS_Failed);
    EXPECT_EQ(second->info.backup_status, PHOTOBACKUPSTATUS_Pending);

    gridtest::BackupEndpoint next;
    next.attach(grid);
    tick();
    EXPECT_TRUE(pump_until([&] { return second->info.backup_status == PHOTOBACKUPSTATUS_Complete; }));
    grid_backup_photos(grid, single(first));
    tick();
    EXPECT_TRUE(pump_until([&] { return first->info.backup_status == PHOTOBACKUPSTATUS_Complete; }));
    EXPECT_EQ(copy_of(first), zwtest::read_file_string(filename_cstr(first->info.file)));
    next.detach();
}

// The queue is compacted only once more than 50 finished entries lead it.
TEST_F(BackupTest, LeadingFinishedEntriesAreRemovedInOneStep) {
    struct row_t {
        int finished;
        bool running;  // an In Progress entry after them
        size_t left;
    };
    const row_t rows[] = {{50, true, 51}, {51, true, 1}, {60, true, 1}, {60, false, 0}};
    int n = 0;
    for (const row_t& row : rows) {
        array_clear(grid.backup_queue);
        for (int i = 0; i < row.finished; ++i) {
            gridphoto_t* p = grid_find_photo(grid, zwtest_str(("f" + std::to_string(n++)).c_str()), true);
            p->info.backup_status = i % 2 ? PHOTOBACKUPSTATUS_Complete : PHOTOBACKUPSTATUS_Failed;
            array_append(grid.backup_queue, p);
        }
        gridphoto_t* last = nullptr;
        if (row.running) {
            last = saved(("run" + std::to_string(n++)).c_str());
            last->info.backup_status = PHOTOBACKUPSTATUS_InProgress;
            array_append(grid.backup_queue, last);
        }
        grid_backup_update(grid);
        ASSERT_EQ(array_size(grid.backup_queue), row.left) << row.finished;
        if (row.left) {
            EXPECT_EQ(array_get(grid.backup_queue, row.left - 1), last);
        }
    }
}

// Cancel with one In Progress and two Pending: the two return to None, the
// queue empties, the network nodes are told, and the running one still ends.
TEST_F(BackupTest, CancelLeavesTheRunningBackupToFinish) {
    start_server();
    Peer& peer = add_peer("10.5.0.3");
    endpoint.hold = true;
    endpoint.attach(grid);
    gridphoto_t* photos[] = {saved("x"), saved("y"), saved("z")};
    grid_backup_photos(grid, all());
    tick();
    ASSERT_TRUE(pump_until([&] { return endpoint.num_requests() == 1; }));

    zwtest::StdoutCapture out;
    grid_cancel_backups(grid);
    std::string text = out.take();
    EXPECT_NE(text.find("cancelled 3 pending photo backup"), std::string::npos) << text;
    EXPECT_EQ(photos[0]->info.backup_status, PHOTOBACKUPSTATUS_InProgress);
    EXPECT_EQ(photos[1]->info.backup_status, PHOTOBACKUPSTATUS_None);
    EXPECT_EQ(photos[2]->info.backup_status, PHOTOBACKUPSTATUS_None);
    EXPECT_TRUE(array_is_empty(grid.backup_queue));
    EXPECT_EQ(peer.count(GRIDMSG_CancelBackup), 1u);
    pump(20);
    EXPECT_EQ(server.count(GRIDMSG_CancelBackup), 0u);

    endpoint.release();
    ASSERT_TRUE(pump_until([&] { return photos[0]->info.backup_status == PHOTOBACKUPSTATUS_Complete; }));
    tick(5);
    EXPECT_EQ(endpoint.num_requests(), 1u);
}

// A Backup request from another computer is acknowledged at once; the photo
// then goes through this computer's queue and backup node. CancelBackup from
// it cancels here; with another selection it is refused.
TEST_F(BackupTest, RequestsFromAnotherComputer) {
    grid_set_local_address(grid, zwtest_str("10.5.0.1"), zwtest_str("tcp://10.5.0.1:5555"));
    Peer& peer = add_peer("10.5.0.4");
    endpoint.hold = true;
    endpoint.attach(grid);
    gridphoto_t* p = saved("asked");
    auto request = [&](u16 id, const char* mode, const char* key, u32 seq) {
        deliver(peer.node,
                build(id, MSGTYPE_Request,
                      gridtest::sender(peer.address, "P2P",
                                       [=](msgbuilder_t& b) {
                                           msgbuilder_add_str(b, CAMERAKEY_PhotoSelection, string_scope_t(mode));
                                           if (key) msgbuilder_add_str(b, CAMERAKEY_PhotoKey, string_scope_t(key));
                                       }),
                      seq));
    };
    auto answered = [&](u32 seq) -> int {  // 1 acknowledged, -1 refused, 0 not answered
        for (Msg m : peer.sent)
            if (msg_type(m.msg()) == MSGTYPE_Reply && m.msg()->seq_num == seq) return msg_is_nack(m.msg()) ? -1 : 1;
        return 0;
    };
    request(GRIDMSG_Backup, "Single", "asked", 71);
    EXPECT_EQ(answered(71), 1);
    EXPECT_EQ(p->info.backup_status, PHOTOBACKUPSTATUS_Pending);
    tick();
    ASSERT_TRUE(pump_until([&] { return endpoint.num_requests() == 1; }));
    EXPECT_EQ(p->info.backup_status, PHOTOBACKUPSTATUS_InProgress);
    endpoint.release();
    ASSERT_TRUE(pump_until([&] { return p->info.backup_status == PHOTOBACKUPSTATUS_Complete; }));

    request(GRIDMSG_Backup, "All", nullptr, 72);
    request(GRIDMSG_Backup, "Single", "unknown", 73);
    request(GRIDMSG_CancelBackup, "Single", "asked", 74);
    EXPECT_EQ(answered(72), -1);
    EXPECT_EQ(answered(73), -1);
    EXPECT_EQ(answered(74), -1);

    gridphoto_t* q = saved("queued");
    grid_backup_photos(grid, single(q));
    request(GRIDMSG_CancelBackup, "All", nullptr, 75);
    EXPECT_EQ(answered(75), 1);
    EXPECT_EQ(q->info.backup_status, PHOTOBACKUPSTATUS_None);
    for (Msg m : peer.sent)
        EXPECT_FALSE(msg_type(m.msg()) == MSGTYPE_Request && msg_id(m.msg()) == GRIDMSG_CancelBackup)
            << "not sent back to the asker";
}

// Without a backup node the head photo waits as Pending and is announced
// when its status changes, not on every tick.
TEST_F(BackupTest, WaitingHeadIsNotAnnouncedEveryTick) {
    attach_relay();
    gridphoto_t* p = saved("head");
    grid_backup_photos(grid, single(p));
    tick(100);
    EXPECT_EQ(p->info.backup_status, PHOTOBACKUPSTATUS_Pending);
    EXPECT_EQ(published(p), 1);
    endpoint.attach(grid);
    tick();
    ASSERT_TRUE(pump_until([&] { return p->info.backup_status == PHOTOBACKUPSTATUS_Complete; }));
    EXPECT_TRUE(pump_until([&] { return published(p) == 3; }));
    pump(20);
    EXPECT_EQ(published(p), 3);
}

}  // namespace

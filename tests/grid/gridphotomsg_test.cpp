// Photo request handlers: what they refuse, where the requests they serve go
// on to, and what they change here.
#include <gtest/gtest.h>

#include <filesystem>

#include "gridops_fixture.h"

using namespace zw;
using gridtest::build;
using gridtest::Msg;
using gridtest::Peer;

namespace {

using fill_t = std::function<void(msgbuilder_t&)>;

// Null mode or name leaves that field out, which is how the rows send incomplete requests. The
// number of keys, not the mode, picks the field: one goes out as PhotoKey, two or more as
// PhotoKeys. Only the key pointers are copied, so the strings must outlive the function; the
// callers pass literals.
fill_t photos(const char* mode, std::vector<const char*> keys = {}, const char* name = nullptr) {
    return [=](msgbuilder_t& b) {
        if (mode) msgbuilder_add_str(b, CAMERAKEY_PhotoSelection, string_scope_t(mode));
        if (keys.size() == 1) msgbuilder_add_str(b, CAMERAKEY_PhotoKey, string_scope_t(keys[0]));
        if (keys.size() > 1) {
            stringarray_t list;
            stringarray_init(list);
            for (const char* k : keys) stringarray_append(list, string_scope_t(k));
            msgbuilder_add_astr(b, CAMERAKEY_PhotoKeys, list);
            stringarray_term(list);
        }
        if (name) msgbuilder_add_str(b, CAMERAKEY_PhotoComputedName, string_scope_t(name));
    };
}

class PhotoMsgTest : public gridtest::OpsTest {
protected:
    // Points the grid's download path at a temporary directory, where photo() also puts its files.
    void SetUp() override {
        OpsTest::SetUp();
        download = zwtest::make_temp_dir("download");
        string_copy_cstr(grid.options.camera.download_path, download.c_str());
    }
    // A null node leaves the photo without an owner. With with_file a real file named after the
    // key is written, "known" giving known.jpg, and the record is marked saved, so that a deletion
    // can be seen on disk.
    gridphoto_t* photo(const char* key, gridnode_t* node, bool with_file = false) {
        gridphoto_t* p = grid_find_photo(grid, zwtest_str(key), true);
        p->info.location = PHOTOLOCATION_LocalDisk;
        string_copy_cstr(p->info.computed_name, key);
        string_copy_cstr(p->info.extension, ".jpg");
        if (node) gridnode_add_photo(*node, p);
        if (with_file) {
            std::string path = download + "/" + key + ".jpg";
            zwtest::write_file_string(path, "jpeg bytes");
            filename_set(p->info.file, zwtest_str(path.c_str()));
            p->is_saved = true;
        }
        return p;
    }
    // The photo stays null for All, where the mode alone says what is meant.
    gridphotoselection_t select(u32 mode, gridphoto_t* p = nullptr) {
        gridphotoselection_t s;
        photoselection_init(s);
        s.mode = mode;
        s.photo = p;
        return s;
    }
    // Sends one request from the relay and waits for its answer: true for an acknowledgement.
    bool ask(u16 id, const fill_t& fill) {
        // Answers pile up over the test, so a new one is recognised by the count rising above this
        // value.
        size_t before = answers.size();
        relay_request(build(id, MSGTYPE_Request, fill));
        EXPECT_TRUE(pump_until([&] { return answers.size() > before; })) << string_cstr(gridmsg_to_str(id));
        // The size is tested again because a failed EXPECT does not stop here: on a timeout the
        // last answer would belong to an earlier request, or not exist.
        return answers.size() > before && !msg_is_nack(answers.back().msg());
    }

    std::string download;
};

// Selections the handlers do not take are refused; the others acknowledged
// once the camera server has answered.
TEST_F(PhotoMsgTest, HandlersRefuseWhatTheyCannotServe) {
    // Requests that are served wait for the camera server's answer, so the rows expecting an
    // acknowledgement need it running.
    start_server();
    attach_relay();
    photo("known", grid_local_node(grid), true);
    struct row_t {
        const char* name;
        u16 id;
        fill_t fill;
        bool ack;
    };
    // The rows act on one photo in turn. Renaming changes its computed name but not its key, so
    // the later rows still find it as "known".
    const row_t rows[] = {
        {"download without data", GRIDMSG_Download, nullptr, false},
        {"download of an unknown photo", GRIDMSG_Download, photos("Single", {"unknown"}), false},
        {"download of unknown photos", GRIDMSG_Download, photos("Multiple", {"u1", "u2"}), false},
        {"download of an unknown mode", GRIDMSG_Download, photos("Some"), false},
        {"download of one photo", GRIDMSG_Download, photos("Single", {"known"}), true},
        {"reshoot of all", GRIDMSG_Reshoot, photos("All"), true},
        {"rename of all", GRIDMSG_RenamePhoto, photos("All", {}, "new"), false},
        {"rename without a name", GRIDMSG_RenamePhoto, photos("Single", {"known"}), false},
        {"rename to nothing", GRIDMSG_RenamePhoto, photos("Single", {"known"}, "/"), false},
        {"rename of one photo", GRIDMSG_RenamePhoto, photos("Single", {"known"}, "renamed"), true},
        {"relink of all", GRIDMSG_RelinkPhoto, photos("All"), false},
        {"relink of one photo", GRIDMSG_RelinkPhoto, photos("Single", {"known"}), true},
        {"backup of several", GRIDMSG_Backup, photos("Multiple", {"known", "known"}), false},
        {"backup of one photo", GRIDMSG_Backup, photos("Single", {"known"}), true},
        {"cancel of one photo", GRIDMSG_CancelBackup, photos("Single", {"known"}), false},
        {"cancel of all", GRIDMSG_CancelBackup, photos("All"), true},
    };
    for (const row_t& row : rows) EXPECT_EQ(ask(row.id, row.fill), row.ack) << row.name;
    EXPECT_STREQ(string_cstr(grid_find_photo(grid, zwtest_str("known"), false)->info.computed_name), "renamed");
    // Looked up without creating: a refused download must not leave a record for the key it named.
    EXPECT_EQ(grid_find_photo(grid, zwtest_str("unknown"), false), nullptr);
    // Refused or served, no request may leave a task behind.
    EXPECT_TRUE(array_is_empty(grid.tasks.tasks));
}

// Download of a Single photo reaches only its node; All goes to every node.
TEST_F(PhotoMsgTest, DownloadGoesToThePhotosNodeOrToAll) {
    start_server();
    Peer& a = add_peer("10.6.0.2");
    Peer& b = add_peer("10.6.0.3");
    gridphoto_t* p = photo("on a", a.node);
    grid_download_photos(grid, select(PHOTOSELECTION_Single, p));
    // A fixed number of rounds, because the zero counts below need time in which a stray message
    // could arrive.
    pump(20);
    EXPECT_EQ(a.count(GRIDMSG_Download), 1u);
    EXPECT_EQ(b.count(GRIDMSG_Download), 0u);
    EXPECT_EQ(server.count(GRIDMSG_Download), 0u);

    grid_download_photos(grid, select(PHOTOSELECTION_All));
    // The counts include the first download: a goes from 1 to 2, while b and the server get their
    // first.
    ASSERT_TRUE(pump_until([&] { return server.count(GRIDMSG_Download) == 1; }));
    EXPECT_EQ(a.count(GRIDMSG_Download), 2u);
    EXPECT_EQ(b.count(GRIDMSG_Download), 1u);
}

// RelinkPhoto goes to the photo's node only when it has a node and a storage
// id; a request from another computer for it reaches only the camera server.
TEST_F(PhotoMsgTest, RelinkNeedsANodeAndAStorageId) {
    start_server();
    Peer& a = add_peer("10.6.0.4");
    gridcamera_t* camera = grid_find_camera(grid, zwtest_str("Canon|R5|1"), true);
    // The field sent is the number of requests this row should add at the camera server, 0 or 1.
    struct row_t {
        const char* key;
        u32 storage_id;
        bool with_node;
        size_t sent;
    };
    // Each of the first two rows lacks one condition: card0 has a node but storage id 0, which
    // counts as none, and nonode has id 5 but no node. Only card5 has both.
    const row_t rows[] = {{"card0", 0, true, 0}, {"nonode", 5, false, 0}, {"card5", 5, true, 1}};
    size_t total = 0;
    for (const row_t& row : rows) {
        gridphoto_t* p = photo(row.key, row.with_node ? grid_local_node(grid) : nullptr);
        p->info.location = PHOTOLOCATION_Camera;
        p->info.storage_id = row.storage_id;
        gridcamera_add_photo(grid, camera, p);
        grid_task_relink_photo(grid, p);
        total += row.sent;
        // Waits for the expected request, then pumps on, so that one sent in excess or for a row
        // expecting none is caught by the exact count. The total runs on: 0, 0, then 1.
        if (row.sent) {
            EXPECT_TRUE(pump_until([&] { return server.count(GRIDMSG_RelinkPhoto) == total; })) << row.key;
        }
        pump(20);
        EXPECT_EQ(server.count(GRIDMSG_RelinkPhoto), total) << row.key;
    }
    // The node of card5 is this one, so the other computer has no part in relinking it.
    EXPECT_EQ(a.count(GRIDMSG_RelinkPhoto), 0u);

    deliver(a.node, build(GRIDMSG_RelinkPhoto, MSGTYPE_Request,
                          gridtest::sender(a.address, "P2P", photos("Single", {"card5"})), 9));
    // The server's second request is the one asked for by the other computer. The single message
    // counted there could be a reply or a forwarded request, as both carry the same id, hence the
    // check of its type.
    ASSERT_TRUE(
        pump_until([&] { return server.count(GRIDMSG_RelinkPhoto) == 2 && a.count(GRIDMSG_RelinkPhoto) == 1; }));
    EXPECT_EQ(msg_type(a.sent.back().msg()), MSGTYPE_Reply);  // the answer, not the request passed on
}

// Delete marks the photo deleted here at once, even when no other node
// answers; the request is refused once the silent node goes away.
TEST_F(PhotoMsgTest, DeleteMarksThePhotoWithoutWaitingForAnswers) {
    attach_relay();
    // Receives the Delete but gives no answer in this test, which keeps the request open until the
    // node is detached.
    Peer& silent = add_peer("10.6.0.5");
    gridphoto_t* p = photo("gone", grid_local_node(grid), true);
    // Copied before the request goes out, so the check on disk does not depend on what deletion
    // does to the record's file name.
    std::string file = filename_cstr(p->info.file);
    relay_request(build(GRIDMSG_Delete, MSGTYPE_Request, photos("Single", {"gone"})));
    ASSERT_TRUE(pump_until([&] { return p->info.location == PHOTOLOCATION_Deleted; }));
    EXPECT_FALSE(p->is_saved);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(silent.count(GRIDMSG_Delete), 1u);
    pump(20);
    EXPECT_TRUE(answers.empty()) << "the request waits for the silent node";
    // Detaching takes away the node still being waited for, which lets the request end, and end
    // refused.
    grid_detach_node(grid, silent.node);
    ASSERT_TRUE(pump_until([&] { return answers.size() == 1; }));
    EXPECT_TRUE(msg_is_nack(answers[0].msg()));
    // The refusal does not undo what was already done here.
    EXPECT_EQ(p->info.location, PHOTOLOCATION_Deleted);
}

}  // namespace

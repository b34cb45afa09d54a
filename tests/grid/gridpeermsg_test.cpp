// Messages from another computer against this node's own records: events,
// snapshot records and replies a peer sends may describe the peer's records,
// never take or rewrite this computer's cameras and photos, create records
// by the list, or save and settle what the peer was not asked for.
#include <gtest/gtest.h>

#include <filesystem>

#include "gridops_fixture.h"
#include "zw/core/context.h"

using namespace zw;
using gridtest::answer;
using gridtest::build;
using gridtest::Msg;
using gridtest::Peer;
using gridtest::sender;

namespace fs = std::filesystem;

namespace {

using Fill = std::function<void(msgbuilder_t&)>;
using Fields = std::vector<std::pair<u16, std::string>>;

// The returned function holds its own copy of the pairs, so it can run long after the braced list
// given here is gone. It writes them in list order, each as a string, whatever message or record
// is open at that moment.
Fill strs(Fields fields) {
    return [=](msgbuilder_t& b) {
        for (auto& [f, v] : fields) msgbuilder_add_str(b, f, string_scope_t(v.c_str()));
    };
}
Fill keys(u16 selection_field, u16 list_field, const std::string& prefix, int n) {
    return [=](msgbuilder_t& b) {
        msgbuilder_add_str(b, selection_field, string_scope_t("Multiple"));
        stringarray_t list;
        stringarray_init(list);
        for (int i = 0; i < n; ++i) stringarray_append(list, string_scope_t((prefix + std::to_string(i)).c_str()));
        msgbuilder_add_astr(b, list_field, list);
        stringarray_term(list);
    };
}
// A snapshot's array of records of one kind.
Fill records(u16 field, std::vector<Fill> items) {
    // The array and the objects in it carry the same field id. Each begin needs its own end, so an
    // object is closed before the next one opens. An item writes into the object that is open,
    // which lets strs() and keys() fill a record here as well as the top level of an event.
    return [=](msgbuilder_t& b) {
        msgbuilder_begin(b, field, MSGDATATYPE_Array);
        for (auto& item : items) {
            msgbuilder_begin(b, field, MSGDATATYPE_Object);
            item(b);
            msgbuilder_end(b, nullptr);
        }
        msgbuilder_end(b, nullptr);
    };
}

// The photos differ in owner and in whether this node asks for them: its own, the peer's that
// backup_reply() requests, the peer's that is never requested, and one of a third node.
const char* const LOCAL_PHOTO = "5e0c0000-0000-4000-8000-00000000a001";
const char* const PEER_PHOTO = "5e0c0000-0000-4000-8000-00000000a002";
const char* const PEER_PHOTO_UNASKED = "5e0c0000-0000-4000-8000-00000000a003";
const char* const OTHER_PHOTO = "5e0c0000-0000-4000-8000-00000000a004";

// Three nodes share the grid: local owns what must not change, peer sends the messages in these
// tests, and other only owns records that the peer may name. The senders below put a message
// through the grid; the saved pointers then show what it did.
class PeerMsgTest : public gridtest::OpsTest {
protected:
    void SetUp() override {
        OpsTest::SetUp();
        // Comes before context_data_dir() is read, since that directory belongs to the context set
        // up here.
        context_setup(zw_STR("Pelloro"), zw_STR("v5.1"), 1);
        data_dir = directory_cstr(context_data_dir());
        // A log left by an earlier run would be counted by saved_logs(), and a new log saved under
        // the same name would replace it without raising the count.
        for (const auto& e : fs::directory_iterator(data_dir))
            if (e.path().filename().string().rfind("pelloro_log_", 0) == 0) fs::remove(e.path());
        grid_set_local_address(grid, zwtest_str("10.8.0.1"), zwtest_str("tcp://10.8.0.1:5555"));
        local = grid_local_node(grid);
        peer = &add_peer("10.8.0.2");
        other = &add_peer("10.8.0.3");

        local_camera = camera("L|local|1", local);
        peer_camera = camera("P|peer|1", peer->node);
        local_photo = photo(LOCAL_PHOTO, local, "0000AAAA", "PEP_1.jpg");
        // Needs both the local camera and the local photo, as it links the two and sets is_saved,
        // which photo() leaves alone.
        set_local_records();
        peer_photo = photo(PEER_PHOTO, peer->node, "0000BBBB", "PEER_1.jpg");
        photo(PEER_PHOTO_UNASKED, peer->node, "0000CCCC", "PEER_2.jpg");
        photo(OTHER_PHOTO, other->node, "0000DDDD", "OTHER_1.jpg");
    }

    // The last argument of grid_find_camera() asks for the record to be made when the key is
    // unknown; lookups in the checks pass false. The camera starts Ready so that the Busy, Lost or
    // Absent sent by the rows would be a visible change.
    gridcamera_t* camera(const char* key, gridnode_t* node) {
        gridcamera_t* c = grid_find_camera(grid, zwtest_str(key), true);
        c->camera.status = CAMERASTATUS_Ready;
        gridnode_add_camera(*node, c);
        return c;
    }
    // Starts from LocalDisk and None so that a "Deleted" location or "Complete" backup taken from
    // a message can be told from the original state.
    gridphoto_t* photo(const char* key, gridnode_t* node, const char* hash, const char* name) {
        gridphoto_t* p = grid_find_photo(grid, zwtest_str(key), true);
        p->info.location = PHOTOLOCATION_LocalDisk;
        p->info.backup_status = PHOTOBACKUPSTATUS_None;
        string_copy_cstr(p->info.hash, hash);
        string_copy_cstr(p->info.computed_name, name);
        gridnode_add_photo(*node, p);
        return p;
    }
    // Looks up without creating, so the rows that dereference the result depend on SetUp having
    // made that photo.
    gridphoto_t* find_photo(const char* key) { return grid_find_photo(grid, zwtest_str(key), false); }

    // What the peer can send: an event, a snapshot in answer to this node's
    // Synchronise, or the answer to a Backup or TransferLog it was sent.
    void event(u16 id, const Fill& fill) {
        // The sender address is the peer's real one and the message arrives on the peer's node, so
        // a false claim can only lie in the fields that fill writes.
        deliver(peer->node, build(id, MSGTYPE_Event, sender(peer->address, "P2P", fill)));
    }
    void snapshot(const Fill& fill) {
        // With a synchronise still pending, last() below could return an older request than the
        // one meant. A failed ASSERT leaves only this method, so the row's checks still run after
        // it.
        ASSERT_FALSE(peer->node->sync_pending);
        grid_task_synchronise_node(grid, peer->node);
        // Raised before use: the first snapshot carries version 1, the next 2. As no number
        // repeats, the comparison at the end cannot pass on the version of an earlier snapshot.
        const u32 version = ++sync_version;
        deliver(peer->node, answer(peer->last(GRIDMSG_Synchronise), true, peer->address, "P2P", [=](msgbuilder_t& b) {
                    msgbuilder_add_u32(b, GRIDKEY_NodeSyncVersion, version);
                    fill(b);
                }));
        // Shows that the snapshot as a whole was taken in. Without this, a row could pass merely
        // because the answer was dropped before its records were looked at.
        EXPECT_EQ(peer->node->sync_version, version);
    }
    // This node asks the peer to back up its photo; the answer names another.
    void backup_reply(const char* named) {
        // A reply naming another photo leaves this one Pending, so it is put back to None first.
        // The ASSERT after the call then proves that this backup was really asked for, not left
        // over from the row before.
        peer_photo->info.backup_status = PHOTOBACKUPSTATUS_None;
        grid_backup_photo(grid, peer_photo);
        ASSERT_EQ(peer_photo->info.backup_status, PHOTOBACKUPSTATUS_Pending);
        // The answer is built from the Backup request just sent; only the photo key is the
        // caller's choice. It matches the request when named is PEER_PHOTO and differs for the
        // other keys.
        deliver(peer->node, answer(peer->last(GRIDMSG_Backup), true, peer->address, "P2P",
                                   strs({{CAMERAKEY_PhotoSelection, "Single"}, {CAMERAKEY_PhotoKey, named}})));
    }
    void log_reply(const char* named) {
        gridnodeselection_t s;
        nodeselection_init(s);
        s.mode = GRIDSELECTION_Single;
        s.node = peer->node;
        grid_transfer_logs(grid, s);
        nodeselection_term(s);
        deliver(peer->node, answer(peer->last(GRIDMSG_TransferLog), true, peer->address, "P2P", [=](msgbuilder_t& b) {
                    strs({{GRIDKEY_NodeSelection, "Single"}, {GRIDKEY_NodeKey, named}})(b);
                    buffer_t data;
                    // The buffer refers to the literal's bytes, which live as long as the program.
                    // The length 8 counts the characters of "peer log" without the closing null.
                    buffer_init_reference(data, "peer log", 8);
                    msgbuilder_add_raw(b, GRIDKEY_TransferData, data);
                }));
    }
    int saved_logs() {
        int n = 0;
        for (const auto& e : fs::directory_iterator(data_dir))
            if (e.path().filename().string().rfind("pelloro_log_", 0) == 0) n += 1;
        return n;
    }

    // This node's own records as the test sets them up, again after each row
    // so that every row starts from them.
    void set_local_records() {
        // Puts back the links as well as the values, so a row that fails does not make later ones
        // fail too. A field checked in expect_local_records_kept() has to be set here. The peer's
        // records are not restored: its camera, for one, stays Busy after the row that says so.
        gridnode_add_camera(*local, local_camera);
        local_camera->camera.status = CAMERASTATUS_Ready;
        gridnode_add_photo(*local, local_photo);
        gridcamera_add_photo(grid, local_camera, local_photo);
        string_copy_cstr(local_photo->info.hash, "0000AAAA");
        string_copy_cstr(local_photo->info.computed_name, "PEP_1.jpg");
        local_photo->info.location = PHOTOLOCATION_LocalDisk;
        local_photo->info.backup_status = PHOTOBACKUPSTATUS_None;
        local_photo->is_saved = true;
    }
    void expect_local_records_kept() {
        EXPECT_EQ(local_camera->node, local);
        EXPECT_EQ(local_camera->camera.status, CAMERASTATUS_Ready);
        // The camera's node pointer and the node's camera list are separate records of ownership.
        // Looking at both catches a move that changed only one of them.
        bool listed = false;
        for (gridcamera_t* c : local->cameras) listed = listed || c == local_camera;
        EXPECT_TRUE(listed);
        EXPECT_EQ(local_photo->node, local);
        EXPECT_EQ(local_photo->camera, local_camera);
        EXPECT_STREQ(string_cstr(local_photo->info.hash), "0000AAAA");
        EXPECT_STREQ(string_cstr(local_photo->info.computed_name), "PEP_1.jpg");
        EXPECT_EQ(local_photo->info.location, PHOTOLOCATION_LocalDisk);
        EXPECT_EQ(local_photo->info.backup_status, PHOTOBACKUPSTATUS_None);
        EXPECT_TRUE(local_photo->is_saved);
    }

    std::string data_dir;
    gridnode_t* local = nullptr;
    Peer* peer = nullptr;
    Peer* other = nullptr;
    gridcamera_t* local_camera = nullptr;
    gridcamera_t* peer_camera = nullptr;
    gridphoto_t* local_photo = nullptr;
    gridphoto_t* peer_photo = nullptr;
    u32 sync_version = 0;
};

TEST_F(PeerMsgTest, APeerDescribesItsOwnRecordsOnly) {
    // Apart from the key that picks the photo, each value differs from what set_local_records()
    // gives, for example DEADBEEF against 0000AAAA. The camera and node keys are the peer's, so
    // the message also tries to move the photo.
    const Fields rewrite_local_photo = {{CAMERAKEY_PhotoSelection, "Single"}, {CAMERAKEY_PhotoKey, LOCAL_PHOTO},
                                        {CAMERAKEY_PhotoHash, "DEADBEEF"},    {CAMERAKEY_PhotoComputedName, "FAKE.jpg"},
                                        {CAMERAKEY_PhotoLocation, "Deleted"}, {CAMERAKEY_PhotoBackupStatus, "Complete"},
                                        {CAMERAKEY_CameraKey, "P|peer|1"},    {GRIDKEY_NodeKey, "10.8.0.2"}};
    // Claims the camera for the peer through the node key and changes its status in the same
    // message.
    const Fields take_local_camera = {{CAMERAKEY_CameraSelection, "Single"},
                                      {CAMERAKEY_CameraKey, "L|local|1"},
                                      {CAMERAKEY_CameraStatus, "Busy"},
                                      {GRIDKEY_NodeKey, "10.8.0.2"}};
    // Declared ahead of the table because the checks capture these by reference: they read the
    // values the loop stores just before the send, not those from when the table was built.
    size_t cameras = 0, photos = 0, nodes = 0;  // before each row
    int logs = 0;

    struct row_t {
        const char* name;
        std::function<void()> send;
        // Null where keeping the local records is the whole expectation.
        std::function<void()> check;  // besides this node's records being kept
    };
    const std::vector<row_t> rows = {
        // A camera on this computer.
        {"CameraUpdated moving a local camera to the peer",
         [&] { event(GRIDMSG_CameraUpdated, strs(take_local_camera)); }, nullptr},
        {"CameraUpdated with a local camera Lost",
         [&] {
             // Names no node, so this tries the status by itself, without a change of owner.
             event(GRIDMSG_CameraUpdated, strs({{CAMERAKEY_CameraSelection, "Single"},
                                                {CAMERAKEY_CameraKey, "L|local|1"},
                                                {CAMERAKEY_CameraStatus, "Lost"}}));
         },
         nullptr},
        {"snapshot record taking a local camera Absent",
         [&] {
             // The same claim as in the first row, but by way of a snapshot record instead of an
             // event.
             snapshot(records(CAMERAKEY_CameraInfo, {strs({{CAMERAKEY_CameraSelection, "Single"},
                                                           {CAMERAKEY_CameraKey, "L|local|1"},
                                                           {CAMERAKEY_CameraStatus, "Absent"},
                                                           {GRIDKEY_NodeKey, "10.8.0.2"}})}));
         },
         nullptr},
        {"CameraUpdated of the peer's own camera",
         [&] {
             // The counterpart to the refusals: a status for the peer's own camera must get
             // through, which shows that such events are not simply ignored.
             event(GRIDMSG_CameraUpdated, strs({{CAMERAKEY_CameraSelection, "Single"},
                                                {CAMERAKEY_CameraKey, "P|peer|1"},
                                                {CAMERAKEY_CameraStatus, "Busy"}}));
         },
         [&] {
             EXPECT_EQ(peer_camera->camera.status, CAMERASTATUS_Busy);
             EXPECT_EQ(peer_camera->node, peer->node);
         }},

        // Key lists create nothing; a single key still announces a record.
        {"CameraUpdated with a list of unknown cameras",
         [&] { event(GRIDMSG_CameraUpdated, keys(CAMERAKEY_CameraSelection, CAMERAKEY_CameraKeys, "x|y|", 500)); },
         [&] { EXPECT_EQ(array_size(grid.camera_list), cameras); }},
        {"PhotoUpdated with a list of unknown photos",
         [&] { event(GRIDMSG_PhotoUpdated, keys(CAMERAKEY_PhotoSelection, CAMERAKEY_PhotoKeys, "photo-", 500)); },
         [&] { EXPECT_EQ(array_size(grid.photo_list), photos); }},
        {"NodeUpdated with a list of unknown nodes",
         [&] { event(GRIDMSG_NodeUpdated, keys(GRIDKEY_NodeSelection, GRIDKEY_NodeKeys, "10.9.0.", 200)); },
         [&] { EXPECT_EQ(array_size(grid.node_list), nodes); }},
        {"snapshot records with key lists",
         [&] {
             // Sends all three kinds of record in one snapshot, so each of the three grid lists
             // has to keep its length.
             snapshot([](msgbuilder_t& b) {
                 records(CAMERAKEY_CameraInfo, {keys(CAMERAKEY_CameraSelection, CAMERAKEY_CameraKeys, "s|t|", 100)})(b);
                 records(CAMERAKEY_PhotoInfo, {keys(CAMERAKEY_PhotoSelection, CAMERAKEY_PhotoKeys, "snap-", 100)})(b);
                 records(GRIDKEY_NodeInfo, {keys(GRIDKEY_NodeSelection, GRIDKEY_NodeKeys, "10.10.0.", 100)})(b);
             });
         },
         [&] {
             EXPECT_EQ(array_size(grid.camera_list), cameras);
             EXPECT_EQ(array_size(grid.photo_list), photos);
             EXPECT_EQ(array_size(grid.node_list), nodes);
         }},
        {"CameraUpdated naming one unknown camera",
         [&] {
             // Leaves one more camera in the grid for the rows that follow, which is why the loop
             // takes the list lengths anew each time.
             event(GRIDMSG_CameraUpdated, strs({{CAMERAKEY_CameraSelection, "Single"},
                                                {CAMERAKEY_CameraKey, "N|new|1"},
                                                {CAMERAKEY_CameraStatus, "Ready"}}));
         },
         [&] { EXPECT_NE(grid_find_camera(grid, zwtest_str("N|new|1"), false), nullptr); }},

        // A photo on this computer.
        {"PhotoUpdated rewriting a local photo", [&] { event(GRIDMSG_PhotoUpdated, strs(rewrite_local_photo)); },
         nullptr},
        {"snapshot record rewriting a local photo",
         [&] { snapshot(records(CAMERAKEY_PhotoInfo, {strs(rewrite_local_photo)})); }, nullptr},
        {"PhotoUpdated of the peer's own photo",
         [&] {
             event(GRIDMSG_PhotoUpdated, strs({{CAMERAKEY_PhotoSelection, "Single"},
                                               {CAMERAKEY_PhotoKey, PEER_PHOTO},
                                               {CAMERAKEY_PhotoHash, "0000BBB2"}}));
         },
         [&] { EXPECT_STREQ(string_cstr(peer_photo->info.hash), "0000BBB2"); }},

        // Replies name what was asked.
        {"TransferLog reply with the log of another node", [&] { log_reply("10.8.0.3"); },
         [&] { EXPECT_EQ(saved_logs(), logs); }},
        {"TransferLog reply with the peer's own log", [&] { log_reply("10.8.0.2"); },
         [&] { EXPECT_EQ(saved_logs(), logs + 1); }},
        {"Backup reply for a local photo", [&] { backup_reply(LOCAL_PHOTO); },
         [&] { EXPECT_EQ(peer_photo->info.backup_status, PHOTOBACKUPSTATUS_Pending); }},
        {"Backup reply for another node's photo", [&] { backup_reply(OTHER_PHOTO); },
         [&] { EXPECT_EQ(find_photo(OTHER_PHOTO)->info.backup_status, PHOTOBACKUPSTATUS_None); }},
        {"Backup reply for a photo of the peer not asked for", [&] { backup_reply(PEER_PHOTO_UNASKED); },
         [&] { EXPECT_EQ(find_photo(PEER_PHOTO_UNASKED)->info.backup_status, PHOTOBACKUPSTATUS_None); }},
        {"Backup reply for the photo asked for", [&] { backup_reply(PEER_PHOTO); },
         [&] { EXPECT_EQ(peer_photo->info.backup_status, PHOTOBACKUPSTATUS_Complete); }},
    };
    // The rows share one fixture and run in order. Lengths and the log count are taken before the
    // send, and the local records are checked before set_local_records() runs, as restoring them
    // first would hide a change.
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        cameras = array_size(grid.camera_list);
        photos = array_size(grid.photo_list);
        nodes = array_size(grid.node_list);
        logs = saved_logs();
        row.send();
        pump(5);
        expect_local_records_kept();
        if (row.check) row.check();
        // A refused message must not cost the peer its connection state: it stays Ready for the
        // next row.
        EXPECT_EQ(peer->node->status, GRIDNODESTATUS_Ready);
        set_local_records();
    }
}

}  // namespace

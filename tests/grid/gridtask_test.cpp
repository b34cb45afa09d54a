// Send rules, grid tasks and selections, with the camera server's stand-in
// as the local node and recording sockets for the other computers.
#include <gtest/gtest.h>

#include <filesystem>

#include "gridops_fixture.h"

using namespace zw;
using gridtest::answer;
using gridtest::build;
using gridtest::Msg;
using gridtest::Peer;

namespace {

// Copies the keys of a string array field into std::string values before the library array is
// released, so the result outlives it. A message without the field gives an empty vector, which a
// caller can't tell from an array with no entries.
std::vector<std::string> astr(Msg& m, u16 field) {
    stringarray_t keys;
    stringarray_init(keys);
    std::vector<std::string> out;
    if (msgdata_get_astr(m.body(), nullptr, field, keys))
        for (u64 i = 0; i < stringarray_size(keys); ++i) out.push_back(string_cstr(stringarray_get(keys, i)));
    stringarray_term(keys);
    return out;
}

// Reads a number that has to be there. A missing field fails the running test at this point but
// doesn't stop it, and n starts at 0 so the caller still compares against a defined value.
u32 number(Msg& m, u16 field) {
    u32 n = 0;
    EXPECT_TRUE(msgdata_get_u32(m.body(), nullptr, field, n));
    return n;
}

// Put in place of a peer's send callback to act as a connection that takes no message. It looks at
// none of its arguments, so whatever is sent through it fails.
bool refuse_send(msgsocket_t&, const msg_t*, void*) { return false; }

// Counts occurrences of a piece of text, not whole lines. The search resumes one character after
// each hit, so overlapping hits count too: "aa" is found twice in "aaa". The log checks pass fixed
// beginnings such as "refusing ".
size_t count_of(const std::string& text, const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

class TaskTest : public gridtest::OpsTest {
protected:
    // Finds the record for the key, creating it if needed, and writes status and batch number
    // straight into it, with no camera message involved. A null node leaves the camera known to
    // the grid but held by nobody, which is how the Lost cameras and the plain selection tests are
    // set up.
    gridcamera_t* camera(const char* key, u32 status, u32 batch, gridnode_t* node) {
        gridcamera_t* c = grid_find_camera(grid, zwtest_str(key), true);
        c->camera.status = status;
        c->camera.batch_num = batch;
        if (node) gridnode_add_camera(*node, c);
        return c;
    }
    // Works like camera(), but also marks the photo as present on disk. Rollback depends on that:
    // it picks photos by location as well as by number, and one marked Deleted is left out.
    gridphoto_t* photo(const char* key, u32 seq, u32 batch, gridnode_t* node) {
        gridphoto_t* p = grid_find_photo(grid, zwtest_str(key), true);
        p->info.sequence_num = seq;
        p->info.batch_num = batch;
        p->info.location = PHOTOLOCATION_LocalDisk;
        if (node) gridnode_add_photo(*node, p);
        return p;
    }
    // The selection is returned initialised, so the caller has to end it with
    // cameraselection_term. It holds no keys, since mode All needs none.
    gridcameraselection_t all_cameras() {
        gridcameraselection_t s;
        cameraselection_init(s);
        s.mode = CAMERASELECTION_All;
        return s;
    }
};

// Which node kinds receive which request, in each serving context.
TEST_F(TaskTest, SendRuleMatrix) {
    start_server();
    attach_relay();
    gridtest::Server backup_server;
    backup_server.start();
    // The backup node is attached to the message node of a second camera server, so its row goes
    // through a live local connection instead of a recording peer.
    gridnode_t* backup = grid_find_node(grid, zwtest_str("backup"), true);
    grid_mark_internal_node(grid, backup);
    grid_set_backup_node(grid, backup);
    grid_attach_node(grid, backup, zw_STR(""), msgnode_id(backup_server.node), nullptr, nullptr, nullptr);
    Peer& asker = add_peer("10.4.0.1");
    Peer& ready = add_peer("10.4.0.2");
    Peer& pending = add_peer("10.4.0.3", false);
    Peer& busy = add_peer("10.4.0.4");
    Peer& error = add_peer("10.4.0.5");
    // These two states are written directly into nodes that were added like the ready peer, so
    // status is what sets their rows apart from the "ready" one.
    busy.node->status = GRIDNODESTATUS_Busy;
    error.node->status = GRIDNODESTATUS_Error;

    // Requests: NetworkPing, SetOptions in P2P, SetOptions in Master, Backup, Shoot, RenameCamera.
    struct request_t {
        u16 id;
        gridnetworkmode_t mode;
    };
    const request_t requests[] = {
        {GRIDMSG_NetworkPing, GRIDNETWORKMODE_P2P},   {GRIDMSG_SetOptions, GRIDNETWORKMODE_P2P},
        {GRIDMSG_SetOptions, GRIDNETWORKMODE_Master}, {GRIDMSG_Backup, GRIDNETWORKMODE_P2P},
        {GRIDMSG_Shoot, GRIDNETWORKMODE_P2P},         {GRIDMSG_RenameCamera, GRIDNETWORKMODE_P2P}};
    // Each string has one character per entry of requests, in the same order, and '1' means the
    // send must succeed. For "ready" with no request served, "101111" says that SetOptions is held
    // back in P2P mode (second character) but goes out in Master mode (third). While a request
    // from another computer is served the same node gets "000000", so nothing is passed on from
    // peer to peer.
    struct row_t {
        const char* name;
        gridnode_t* node;
        const char* none;     // no request served
        const char* network;  // serving a request from another computer
        const char* relay;    // serving a request of the API
    };
    const row_t rows[] = {
        {"relay", relay, "000000", "000000", "000000"},
        {"backup", backup, "000100", "000100", "000100"},
        {"local", grid_local_node(grid), "011110", "011110", "011110"},
        {"ready", ready.node, "101111", "000000", "101111"},
        {"pending", pending.node, "100000", "000000", "100000"},
        {"busy", busy.node, "000000", "000000", "000000"},
        {"error", error.node, "000000", "000000", "000000"},
    };
    for (const row_t& row : rows) {
        for (int context = 0; context < 3; ++context) {
            const char* expected = context == 0 ? row.none : context == 1 ? row.network : row.relay;
            for (size_t r = 0; r < 6; ++r) {
                // The mode and the requesting node are inputs of the send rule, read from the grid
                // and not from the message, so both have to be in place before the send.
                grid.options.network_mode = requests[r].mode;
                grid.handler_requestnode = context == 0 ? nullptr : context == 1 ? asker.node : relay;
                Msg m = build(requests[r].id, MSGTYPE_Request, nullptr);
                // The queue keeps growing over the rounds because no peer answers here, so the
                // check compares with the length just before this send. For "ready" with no
                // request served, five sends succeed and four entries are added, as the ping is
                // left out.
                u64 queued = array_size(row.node->pending_requests);
                bool sent = grid_send_request(grid, row.node, m.msg());
                grid.handler_requestnode = nullptr;
                EXPECT_EQ(sent, expected[r] == '1') << row.name << " context " << context << " request " << r;
                // Pings are never queued; other requests to another computer are.
                bool queues = sent && row.node->is_network && requests[r].id != GRIDMSG_NetworkPing;
                EXPECT_EQ(array_size(row.node->pending_requests), queued + (queues ? 1 : 0)) << row.name << r;
            }
        }
    }
    grid.options.network_mode = GRIDNETWORKMODE_P2P;

    // A socket that does not take the message refuses, and the task does not wait for it.
    Peer& broken = add_peer("10.4.0.6");
    broken.node->socket.socket = refuse_send;
    // A new task already counts one pending part. The refused send therefore has to leave the
    // count at 1, and the accepted one takes it to 2; counting a refused part would leave the task
    // waiting for an answer that can't come.
    task_t<msg_t>* task = tasktracker_create(grid.tasks);
    grid.task = task;
    Msg shoot = build(GRIDMSG_Shoot, MSGTYPE_Request, nullptr);
    EXPECT_FALSE(grid_send_request(grid, broken.node, shoot.msg()));
    EXPECT_EQ(task->num_pending, 1u);
    EXPECT_TRUE(array_is_empty(broken.node->pending_requests));
    EXPECT_TRUE(grid_send_request(grid, ready.node, shoot.msg()));
    EXPECT_EQ(task->num_pending, 2u);
    // The table above left its own requests in this queue, so the newest entry is the last one.
    // Its user id carries the task's mapping, which ties the queued request to the task it was
    // sent for.
    const gridrequest_t& queued = array_get(ready.node->pending_requests, array_size(ready.node->pending_requests) - 1);
    EXPECT_EQ(msg_user_id(&queued.header), task->mapping);
    // No peer will answer these requests, so the task is taken down by hand: the grid lets go of
    // it first, then its count is zeroed and it is discarded. The queue is emptied as well, since
    // an entry in it still carries the mapping of the discarded task.
    grid.task = nullptr;
    task->num_pending = 0;
    tasktracker_discard(grid.tasks, task);
    array_clear(ready.node->pending_requests);
    // Detached while its server is still running, so the grid holds no connection to the second
    // server when that one stops.
    grid_detach_node(grid, backup);
    backup_server.stop();
}

// The Ready cameras stand at 3, 3 and 5, so both peers are told 5 before the shot. The
// Disconnected camera has 9, and taking it into account would show up as a 9 in the messages and
// in the grid's own number.
TEST_F(TaskTest, ShootOnAllBringsBatchNumbersLevelFirst) {
    Peer& a = add_peer("10.4.0.2");
    Peer& b = add_peer("10.4.0.3");
    camera("c|1|1", CAMERASTATUS_Ready, 3, a.node);
    camera("c|1|2", CAMERASTATUS_Ready, 3, b.node);
    gridcamera_t* high = camera("c|1|3", CAMERASTATUS_Ready, 5, b.node);
    camera("c|1|4", CAMERASTATUS_Disconnected, 9, b.node);  // not Ready: ignored
    gridcameraselection_t s = all_cameras();
    // Adding peers and cameras may already have sent messages; clearing them lets the exact list
    // comparison below see the shot alone.
    for (Peer* p : {&a, &b}) p->sent.clear();
    grid_task_shoot(grid, s, -1, zw_STR("api"));
    for (Peer* p : {&a, &b}) {
        ASSERT_EQ(p->ids(), (std::vector<u16>{GRIDMSG_SetBatchNum, GRIDMSG_Shoot})) << p->address;
        EXPECT_EQ(number(p->sent[0], CAMERAKEY_PhotoBatchNum), 5u);
    }
    EXPECT_EQ(grid.batch_num, 5u);

    // Level numbers, one Ready camera, or a served Shoot: no SetBatchNum.
    attach_relay();
    gridcamera_t* mid = grid_find_camera(grid, zwtest_str("c|1|2"), true);
    // Each case changes one condition of the first shot. "equal" brings the third camera down to 3
    // like the others. "one ready" leaves c|1|1 as the single Ready camera, with nothing to level
    // against. "served" restores the spread of 3 against 5 that led to SetBatchNum above, but sets
    // a requesting node.
    struct case_t {
        const char* name;
        u32 mid_status, high_status, high_batch;
        bool served;
    };
    const case_t cases[] = {{"equal", CAMERASTATUS_Ready, CAMERASTATUS_Ready, 3, false},
                            {"one ready", CAMERASTATUS_Busy, CAMERASTATUS_Busy, 5, false},
                            {"served", CAMERASTATUS_Ready, CAMERASTATUS_Ready, 5, true}};
    for (const case_t& c : cases) {
        mid->camera.status = c.mid_status;
        high->camera.status = c.high_status;
        high->camera.batch_num = c.high_batch;
        for (Peer* p : {&a, &b}) p->sent.clear();
        grid.handler_requestnode = c.served ? relay : nullptr;
        grid_task_shoot(grid, s, -1, zw_STR(""));
        grid.handler_requestnode = nullptr;
        EXPECT_EQ(a.ids(), (std::vector<u16>{GRIDMSG_Shoot})) << c.name;
    }
    cameraselection_term(s);
}

// The sequence number of another node's photo reaches this computer's camera
// server before its next shot, once, as a raise only; the server's own
// photos and an explicit SetSequenceNum need no raise.
TEST_F(TaskTest, ASequenceNumberRaisedByAnotherNodesPhotoReachesTheServerBeforeTheNextShot) {
    start_server();
    Peer& a = add_peer("10.4.2.2");
    gridcameraselection_t s = all_cameras();
    // Returns what reached the server since the last call. Pumping first gives messages time to
    // arrive, the lock is needed because the server's request list is shared under its mutex, and
    // clearing the list after copying it keeps one step's messages out of the next.
    auto to_server = [&] {
        pump(20);
        std::lock_guard<std::mutex> lock(server.mutex);
        std::vector<Msg> out = server.requests;
        server.requests.clear();
        return out;
    };
    // Gives the number of a raising SetSequenceNum, or 0 if the message doesn't carry the raise
    // flag. A 0 thus means "not a raise", whatever number the message holds.
    auto raised_to = [](Msg m) {
        bool raise = false;
        msgdata_get_bool(m.body(), nullptr, GRIDKEY_RaiseOnly, raise);
        return raise ? number(m, CAMERAKEY_PhotoSequenceNum) : 0u;
    };
    // Throws away whatever the server received during the set-up, so the counts below start from
    // nothing.
    to_server();

    grid_photo_updated(grid, photo("own", 7, 1, grid_local_node(grid)), false);  // numbered by the server
    grid_task_shoot(grid, s, -1, zw_STR(""));
    std::vector<Msg> sent = to_server();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(msg_id(sent[0].msg()), GRIDMSG_Shoot);

    // The grid's number is the next one to use: photo 101 takes it to 102. Photo 3 arrives later
    // with a lower number and must not pull it back.
    grid_photo_updated(grid, photo("peer-high", 101, 1, a.node), false);
    grid_photo_updated(grid, photo("peer-low", 3, 1, a.node), false);
    EXPECT_EQ(grid.sequence_num, 102u);
    pump(20);
    EXPECT_TRUE(to_server().empty()) << "told only before a shot";
    // Engaging the latch counts as a shot too. The first round brings the raise to 102 and then
    // the latch; the second brings the latch alone, because the server has already been told.
    for (int shot = 0; shot < 2; ++shot) {
        grid_task_engage_latch(grid, s, 1);
        sent = to_server();
        ASSERT_EQ(sent.size(), shot == 0 ? 2u : 1u) << shot;
        if (shot == 0) {
            EXPECT_EQ(msg_id(sent[0].msg()), GRIDMSG_SetSequenceNum);
            EXPECT_EQ(raised_to(sent[0]), 102u);
        }
        EXPECT_EQ(msg_id(sent.back().msg()), GRIDMSG_EngageLatch);
    }

    // A number set by hand goes to every node as it is, with no raise after.
    grid_photo_updated(grid, photo("peer-higher", 200, 1, a.node), false);
    grid_task_set_sequence_num(grid, 5);
    grid_task_shoot(grid, s, -1, zw_STR(""));
    sent = to_server();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(raised_to(sent[0]), 0u);
    EXPECT_EQ(number(sent[0], CAMERAKEY_PhotoSequenceNum), 5u);
    EXPECT_EQ(msg_id(sent[1].msg()), GRIDMSG_Shoot);
    cameraselection_term(s);
}

// A camera command answered by whether it reached the cameras: a node
// holding a selected camera that works and whose connection is gone fails it
// with a line naming the node; cameras none of which has a node refuse it;
// nodes the send rules skip stay out of it.
TEST_F(TaskTest, ACommandThatCannotReachItsCamerasFails) {
    attach_relay();
    Peer& gone = add_peer("10.4.1.2");
    Peer& busy = add_peer("10.4.1.3");
    Peer& fine = add_peer("10.4.1.4");
    // The node whose connection fails holds a Ready and a Busy camera, so a selection can hit it
    // through either. The last two cameras have no node at all, which is the refused case.
    camera("c|g|1", CAMERASTATUS_Ready, 1, gone.node);
    camera("c|g|2", CAMERASTATUS_Busy, 1, gone.node);
    camera("c|b|1", CAMERASTATUS_Ready, 1, busy.node);
    camera("c|f|1", CAMERASTATUS_Ready, 1, fine.node);
    camera("c|l|1", CAMERASTATUS_Lost, 1, nullptr);
    camera("c|l|2", CAMERASTATUS_Lost, 1, nullptr);
    gone.node->socket.socket = refuse_send;   // the peer's connection is gone
    busy.node->status = GRIDNODESTATUS_Busy;  // the send rules skip it

    struct row_t {
        const char* name;
        const char* mode;
        std::vector<const char*> keys;
        bool ok;
        const char* line;  // the one line expected, or none
    };
    const row_t rows[] = {
        {"Single, reachable", "Single", {"c|f|1"}, true, nullptr},
        {"Single, connection gone", "Single", {"c|g|1"}, false, "failed to send Shoot to node: 10.4.1.2 ("},
        {"All, one connection gone", "All", {}, false, "failed to send Shoot to node: 10.4.1.2 ("},
        {"Multiple, connection gone",
         "Multiple",
         {"c|g|2", "c|f|1"},
         false,
         "failed to send Shoot to node: 10.4.1.2 ("},
        {"Single, Lost", "Single", {"c|l|1"}, false, "refusing Shoot: no node holds the selected cameras"},
        {"Multiple, all Lost",
         "Multiple",
         {"c|l|1", "c|l|2"},
         false,
         "refusing Shoot: no node holds the selected cameras"},
        {"Multiple, one Lost", "Multiple", {"c|l|1", "c|f|1"}, true, nullptr},
        {"Single, node skipped", "Single", {"c|b|1"}, true, nullptr},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        // One key travels as CameraKey, several as the CameraKeys array, and none, as in the All
        // row, leaves both fields out.
        Msg shoot = build(GRIDMSG_Shoot, MSGTYPE_Request, [&](msgbuilder_t& b) {
            msgbuilder_add_str(b, CAMERAKEY_CameraSelection, string_scope_t(row.mode));
            if (row.keys.size() == 1) {
                msgbuilder_add_str(b, CAMERAKEY_CameraKey, string_scope_t(row.keys[0]));
            } else if (!row.keys.empty()) {
                stringarray_t keys;
                stringarray_init(keys);
                for (const char* k : row.keys) stringarray_append_cstr(keys, k);
                msgbuilder_add_astr(b, CAMERAKEY_CameraKeys, keys);
                stringarray_term(keys);
            }
        });
        answers.clear();
        // The reachable peer's recordings are kept over all rows, so a new Shoot is recognised by
        // the count rising above this value.
        const size_t asked = fine.count(GRIDMSG_Shoot);
        // Capturing starts before the request is handed over, because a refusal may be logged
        // while it is being handled.
        zwtest::StdoutCapture out;
        relay_request(shoot);
        // The reachable peer answers its part when it was sent one.
        ASSERT_TRUE(pump_until([&] { return !answers.empty() || fine.count(GRIDMSG_Shoot) > asked; }));
        // In the All row the reachable peer says yes to its part, yet the command as a whole must
        // still fail because the other part was not sent. Rows that never reach this peer are
        // answered without it.
        if (fine.count(GRIDMSG_Shoot) > asked) deliver(fine.node, answer(fine.last(GRIDMSG_Shoot), true, fine.address));
        ASSERT_TRUE(pump_until([&] { return !answers.empty(); }));
        const std::string log = out.take();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(!msg_is_nack(answers[0].msg()), row.ok);
        // Both kinds of failure line are added up, so a command reported twice, or reported once
        // as failed and once as refused, is caught as well as one that logs nothing.
        const size_t lines = count_of(log, "failed to send ") + count_of(log, "refusing ");
        EXPECT_EQ(lines, row.line ? 1u : 0u) << log;
        if (row.line) {
            EXPECT_NE(log.find(row.line), std::string::npos) << log;
        }
        // The skipped node gets nothing even in the rows that select its camera, All and "Single,
        // node skipped". In the latter the command still succeeds, since no send was attempted and
        // so none failed.
        EXPECT_EQ(busy.count(GRIDMSG_Shoot), 0u);
    }

    // Forwarded by another computer (a Master to its Slave, which sees the
    // Master's peers' cameras without their nodes): nothing is held here,
    // nothing is sent on, and the part succeeds.
    start_server();
    const size_t served = server.count(GRIDMSG_Shoot);
    zwtest::StdoutCapture out;
    // Selects the same two Lost cameras that the API's command was refused for above. The sender
    // is now another computer, and that alone must turn the refusal into a success.
    Msg shoot = build(GRIDMSG_Shoot, MSGTYPE_Request, gridtest::sender(fine.address, "Master", [](msgbuilder_t& b) {
                          msgbuilder_add_str(b, CAMERAKEY_CameraSelection, string_scope_t("Multiple"));
                          stringarray_t keys;
                          stringarray_init(keys);
                          stringarray_append_cstr(keys, "c|l|1");
                          stringarray_append_cstr(keys, "c|l|2");
                          msgbuilder_add_astr(b, CAMERAKEY_CameraKeys, keys);
                          stringarray_term(keys);
                      }));
    fine.sent.clear();
    deliver(fine.node, shoot);
    // Waits for the reply to Shoot itself, as the peer may be sent other messages in between.
    ASSERT_TRUE(pump_until([&] {
        for (auto& m : fine.sent)
            if (msg_type(m.msg()) == MSGTYPE_Reply && msg_id(m.msg()) == GRIDMSG_Shoot) return true;
        return false;
    }));
    for (auto& m : fine.sent) {
        if (msg_type(m.msg()) == MSGTYPE_Reply) {
            EXPECT_FALSE(msg_is_nack(m.msg()));
        }
    }
    EXPECT_EQ(server.count(GRIDMSG_Shoot), served);
    EXPECT_EQ(count_of(out.take(), "refusing "), 0u);
}

// Photos p1 to p5 carry sequence numbers 11 to 15 and batch numbers 21 to 25. Rolling back to p3
// deletes p3 and p5, skips p4, which is already gone, and leaves p2 alone. The numbers of p3, 13
// and 23, become the next ones to use.
TEST_F(TaskTest, RollbackDeletesFromThePhotoOnAndReusesItsNumbers) {
    start_server();
    Peer& a = add_peer("10.4.0.2");
    Peer& b = add_peer("10.4.0.3");
    std::vector<gridphoto_t*> photos;
    for (int i = 1; i <= 5; ++i) {
        std::string key = "p" + std::to_string(i);
        photos.push_back(photo(key.c_str(), 10 + u32(i), 20 + u32(i), grid_local_node(grid)));
    }
    photos[3]->info.location = PHOTOLOCATION_Deleted;  // photo four is gone already
    for (Peer* p : {&a, &b}) p->sent.clear();
    gridphotoselection_t s;
    photoselection_init(s);
    s.mode = PHOTOSELECTION_Single;
    s.photo = photos[2];
    grid_task_rollback(grid, s);
    photoselection_term(s);
    for (Peer* p : {&a, &b}) {
        // The order is part of the check: the photos are deleted before the numbers go back, so a
        // number is not handed out again while its old photo is still to be removed.
        ASSERT_EQ(p->ids(), (std::vector<u16>{GRIDMSG_Delete, GRIDMSG_SetSequenceNum, GRIDMSG_SetBatchNum}));
        EXPECT_EQ(astr(p->sent[0], CAMERAKEY_PhotoKeys), (std::vector<std::string>{"p3", "p5"}));
        EXPECT_EQ(number(p->sent[1], CAMERAKEY_PhotoSequenceNum), 13u);
        EXPECT_EQ(number(p->sent[2], CAMERAKEY_PhotoBatchNum), 23u);
    }
    EXPECT_EQ(grid.sequence_num, 13u);
    EXPECT_EQ(grid.batch_num, 23u);
    EXPECT_EQ(photos[1]->info.location, u32(PHOTOLOCATION_LocalDisk));
    EXPECT_EQ(photos[2]->info.location, u32(PHOTOLOCATION_Deleted));
    EXPECT_EQ(photos[4]->info.location, u32(PHOTOLOCATION_Deleted));
    // SetBatchNum is the last of the three messages, so once it has arrived the server's list can
    // be compared as a whole.
    ASSERT_TRUE(pump_until([&] { return server.count(GRIDMSG_SetBatchNum) == 1; }));
    EXPECT_EQ(server.ids(), (std::vector<u16>{GRIDMSG_Delete, GRIDMSG_SetSequenceNum, GRIDMSG_SetBatchNum}));

    // A Single delete still goes to every node.
    for (Peer* p : {&a, &b}) p->sent.clear();
    gridphotoselection_t one;
    photoselection_init(one);
    one.mode = PHOTOSELECTION_Single;
    one.photo = photos[0];
    grid_task_delete(grid, one);
    photoselection_term(one);
    for (Peer* p : {&a, &b}) EXPECT_EQ(p->ids(), (std::vector<u16>{GRIDMSG_Delete}));
}

// The new name is written to the camera's metadata by the grid and published to the peer, while
// the camera server is running but must not be asked to do anything about it.
TEST_F(TaskTest, RenameCameraIsTheGridsOwnWork) {
    start_server();
    Peer& a = add_peer("10.4.0.2");
    gridcamera_t* c = camera("c|1|1", CAMERASTATUS_Ready, 1, grid_local_node(grid));
    a.sent.clear();
    zwtest::StdoutCapture out;
    grid_task_rename_camera(grid, c, zw_STR("Left"));
    std::string text = out.take();
    EXPECT_NE(text.find("renaming camera \"c|1|1\" to: Left"), std::string::npos) << text;
    EXPECT_STREQ(string_cstr(camerametadata_name(camerametadatarecord_get(c->camera.metadata))), "Left");
    EXPECT_EQ(a.count(GRIDMSG_RenameCamera), 1u);
    EXPECT_EQ(a.count(GRIDMSG_CameraUpdated), 1u);  // published with the Metadata flag
    grid_task_detect_cameras(grid);                 // something the server does get, to know it had its chance
    // The detect request is sent after the rename, so by the time it shows up a rename message to
    // the server would have been seen too.
    ASSERT_TRUE(pump_until([&] { return server.count(GRIDMSG_DetectCameras) == 1; }));
    EXPECT_EQ(server.count(GRIDMSG_RenameCamera), 0u);
}

// New photo names are cleaned before they reach a file, a record or a message.
TEST_F(TaskTest, RenamedPhotosStayInsideTheDownloadFolder) {
    namespace fs = std::filesystem;
    std::string folder = zwtest::make_temp_dir("rename");
    string_copy_cstr(grid.options.camera.download_path, folder.c_str());
    Peer& a = add_peer("10.4.0.2");
    // With its extension this name has 304 characters, more than the 255 that common file systems
    // allow for one file name. The rename can only succeed if the name is shortened first.
    const std::string long_name = std::string(300, 'n') + ".jpg";
    const char* good[] = {"../../x.jpg", "a\\..\\..\\b.jpg", "/abs.jpg", long_name.c_str()};
    int i = 0;
    for (const char* name : good) {
        std::string key = "photo" + std::to_string(i++);
        gridphoto_t* p = photo(key.c_str(), 1, 1, grid_local_node(grid));
        std::string file = folder + "/" + key + ".jpg";
        // A real file is needed because the rename is checked on disk: the new path must exist
        // afterwards and the old one must be gone.
        zwtest::write_file_string(file, "jpeg");
        filename_set(p->info.file, zwtest_str(file.c_str()));
        string_copy_cstr(p->info.extension, ".jpg");
        p->is_saved = true;
        a.sent.clear();
        EXPECT_TRUE(grid_task_rename_photo(grid, p, zwtest_str(name))) << name;
        std::string result = filename_cstr(p->info.file);
        // Resolves ".." and links before comparing, so a path that merely begins with the folder's
        // text but climbs out of it is caught. The folder is resolved the same way, as a temporary
        // folder may itself lie behind a link. The added "/" keeps a sibling folder whose name
        // starts alike from passing.
        fs::path canonical = fs::weakly_canonical(result);
        std::string inside = fs::weakly_canonical(folder).string() + "/";
        EXPECT_EQ(canonical.string().rfind(inside, 0), 0u) << name << " -> " << result;
        EXPECT_TRUE(fs::exists(result)) << result;
        EXPECT_FALSE(fs::exists(folder + "/" + key + ".jpg")) << name;
        ASSERT_EQ(a.ids(), (std::vector<u16>{GRIDMSG_RenamePhoto, GRIDMSG_PhotoUpdated})) << name;
        string_scope_t sent_name;
        EXPECT_TRUE(msgdata_get_str(a.sent[0].body(), nullptr, CAMERAKEY_PhotoComputedName, sent_name));
        EXPECT_STREQ(sent_name.c_str(), string_cstr(p->info.computed_name)) << name;
        // One file name: its separators were replaced, so ".." is no folder.
        EXPECT_EQ(std::string(sent_name.c_str()).find_first_of("/\\"), std::string::npos) << name;
    }

    // Names that clean to nothing: no rename, no message, the served request refused.
    gridphoto_t* p = photo("kept", 1, 1, grid_local_node(grid));
    string_copy_cstr(p->info.computed_name, "kept");
    for (const char* name : {"", "/"}) {
        a.sent.clear();
        // A task is made current so that the refusal can be seen the way a served request sees it:
        // its result has to turn false.
        task_t<msg_t>* task = tasktracker_create(grid.tasks);
        grid.task = task;
        EXPECT_FALSE(grid_task_rename_photo(grid, p, zwtest_str(name))) << name;
        grid.task = nullptr;
        EXPECT_FALSE(task->result) << name;
        task->num_pending = 0;
        tasktracker_discard(grid.tasks, task);
        EXPECT_TRUE(a.sent.empty()) << name;
        EXPECT_STREQ(string_cstr(p->info.computed_name), "kept");
    }
}

// The same selection objects are reused from step to step, so each check depends on the call just
// before it and the steps can't be reordered freely.
TEST_F(TaskTest, Selections) {
    gridnode_t* n = grid_find_node(grid, zwtest_str("10.4.0.2"), true);
    gridcamera_t* c1 = camera("c|1|1", CAMERASTATUS_Ready, 1, nullptr);
    gridcamera_t* c2 = camera("c|1|2", CAMERASTATUS_Ready, 1, nullptr);
    // The two groups differ only in the case of one letter, so a comparison that ignores case
    // would list both cameras.
    camerametadatarecord_set_group(c1->camera.metadata, zw_STR("Front"));
    camerametadatarecord_set_group(c2->camera.metadata, zw_STR("front"));
    array_t<gridcamera_t*> cameras;
    array_init(cameras);
    gridcameraselection_t cs;
    cameraselection_init(cs);

    // Group: an empty name is not set; matching is byte for byte.
    cs.mode = CAMERASELECTION_Group;
    EXPECT_FALSE(cameraselection_is_set(cs));
    string_copy_cstr(cs.group, "Front");
    EXPECT_TRUE(cameraselection_is_set(cs));
    grid_camera_list(grid, cs, cameras);
    ASSERT_EQ(array_size(cameras), 1u);
    EXPECT_EQ(array_get(cameras, 0), c1);
    string_copy_cstr(cs.group, "Back");
    // The array still holds c1 from the call before. Finding it empty now shows that the list is
    // replaced, not added to.
    grid_camera_list(grid, cs, cameras);
    EXPECT_TRUE(array_is_empty(cameras));

    // Reading from messages, without creating records.
    auto read = [&](const std::function<void(msgbuilder_t&)>& fill) {
        Msg m = build(GRIDMSG_Shoot, MSGTYPE_Request, fill);
        return cameraselection_read_msg(grid, m.body(), cs, false);
    };
    // Captures the list by value, because the returned function runs later, when the message is
    // built and the argument is gone.
    auto keys = [](std::vector<const char*> list) {
        return [list](msgbuilder_t& b) {
            msgbuilder_add_str(b, CAMERAKEY_CameraSelection, zw_STR("Multiple"));
            stringarray_t a;
            stringarray_init(a);
            for (const char* k : list) stringarray_append_cstr(a, k);
            msgbuilder_add_astr(b, CAMERAKEY_CameraKeys, a);
            stringarray_term(a);
        };
    };
    // Guards the look-ups that follow: unknown keys alone fail the read, one known key is enough
    // for it to succeed with the unknown one dropped, and in neither case may the grid gain a
    // camera.
    u64 before = array_size(grid.camera_list);
    EXPECT_FALSE(read(keys({"x|y|1", "x|y|2"})));
    EXPECT_TRUE(read(keys({"x|y|1", "c|1|2"})));
    ASSERT_EQ(array_size(cs.list), 1u);
    EXPECT_EQ(array_get(cs.list, 0), c2);
    EXPECT_EQ(array_size(grid.camera_list), before);
    EXPECT_FALSE(read([](msgbuilder_t& b) { msgbuilder_add_str(b, CAMERAKEY_CameraSelection, zw_STR("Sideways")); }));
    EXPECT_FALSE(read(nullptr));
    // Reading accepts an empty group name although cameraselection_is_set rejects it, so a
    // successful read doesn't yet mean that the selection is set.
    EXPECT_TRUE(read([](msgbuilder_t& b) {
        msgbuilder_add_str(b, CAMERAKEY_CameraSelection, zw_STR("Group"));
        msgbuilder_add_str(b, CAMERAKEY_CameraGroup, zw_STR(""));
    }));

    // A node selection without its mode acts on its NodeKey; unknown or
    // non-IPv4 keys create nothing unless asked, and only addresses when asked.
    gridnodeselection_t ns;
    nodeselection_init(ns);
    Msg by_key = build(GRIDMSG_RemoveNode, MSGTYPE_Request,
                       [](msgbuilder_t& b) { msgbuilder_add_str(b, GRIDKEY_NodeKey, zw_STR("10.4.0.2")); });
    EXPECT_TRUE(nodeselection_read_msg(grid, by_key.body(), ns, false));
    EXPECT_EQ(ns.mode, u32(GRIDSELECTION_Single));
    EXPECT_EQ(ns.node, n);
    Msg named = build(GRIDMSG_RemoveNode, MSGTYPE_Request,
                      [](msgbuilder_t& b) { msgbuilder_add_str(b, GRIDKEY_NodeKey, zw_STR("evil.example")); });
    EXPECT_FALSE(nodeselection_read_msg(grid, named.body(), ns, true));

    // All travels without keys and reads back without a look-up.
    gridphotoselection_t ps;
    photoselection_init(ps);
    ps.mode = PHOTOSELECTION_All;
    // The builder is shared and the written message is reached through a plain pointer, so the
    // message is copied while the lock is still held and the checks work on the copy.
    msgbuilder_lock(grid.msgbuilder);
    msg_t* msg = nullptr;
    ASSERT_TRUE(gridmsg_download_write(grid, grid.msgbuilder, &msg, ps));
    Msg all = gridtest::copy_msg(msg);
    msgbuilder_unlock(grid.msgbuilder);
    string_scope_t mode;
    EXPECT_TRUE(msgdata_get_str(all.body(), nullptr, CAMERAKEY_PhotoSelection, mode));
    EXPECT_STREQ(mode.c_str(), "All");
    EXPECT_EQ(msgdata_find(all.body(), nullptr, CAMERAKEY_PhotoKey), nullptr);
    EXPECT_EQ(msgdata_find(all.body(), nullptr, CAMERAKEY_PhotoKeys), nullptr);
    // Cleared so that mode All can only come from the message and not be left over from writing
    // it.
    photoselection_clear(ps);
    EXPECT_TRUE(photoselection_read_msg(grid, all.body(), ps, false));
    EXPECT_EQ(ps.mode, u32(PHOTOSELECTION_All));
    EXPECT_TRUE(array_is_empty(ps.list));
    // Mode None is never written.
    ps.mode = PHOTOSELECTION_None;
    msgbuilder_lock(grid.msgbuilder);
    EXPECT_FALSE(gridmsg_download_write(grid, grid.msgbuilder, &msg, ps));
    msgbuilder_unlock(grid.msgbuilder);

    photoselection_term(ps);
    nodeselection_term(ns);
    cameraselection_term(cs);
    array_term(cameras);
}

}  // namespace

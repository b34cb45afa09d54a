// gridnode: one grid node in a process of its own, for the multi-node tests.
// It runs a grid and the network service on its main thread until SIGTERM,
// and prints "ready <endpoint>" once its listener is bound.
//
//   gridnode --address A [--port P] [--db PATH] [--peer ADDRESS]...
//            [--download DIR] [--fallback DIR] [--node-timeout S]
//            [--network-mode NAME] [--transfer-mode NAME] [--persist-photos]
//            [--cameras N] [--photo-path DIR] [--max-seconds S] [--restore]
//            [--transfer-size BYTES] [--shoot-once] [--late-attach]
//            [--sequence-num N] [--probe-rename MS]
//            [--exercise db-save|photo-persist|raw-serve]
//
// A --peer is added by hand: it is reached on this node's own port. The
// raw-serve exercise takes an endpoint there instead.
// --restore reads the photo store back at start (with --persist-photos, a
// restarted node knows the photos it held). --shoot-once connects the
// node's cameras and shoots once when all of them are Ready, for a node no
// other node can reach to ask it. --late-attach makes the grid listen to its
// camera server only once the server has announced every one of its cameras
// (to a listener of the node's own), as when a loaded machine starts the
// camera thread well before the grid. --sequence-num sets the node's next
// sequence number once its camera server runs, as the application does from
// the mark in its options file when it starts after a crash. The node logs
// "grid node sequence number: N" whenever its grid's number changes, and
// "grid node cameras: N known, M ready here" whenever those counts do. The
// raw-serve exercise is the
// holder side of a bare ZeroMQ transfer: it serves the files of --photo-path
// (sorted by name) over a PULL listener and a PUSH to the first --peer.
// SIGUSR1 makes a node shoot once more with its cameras (as --shoot-once).
// --probe-rename renames a camera of another node every MS milliseconds
// (one at a time) and logs "command round trip: <ms> ms" when that node's
// reply is in.
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <zmq.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "rawserve.h"

#include "zw/app/network.h"
#include "zw/cameraserver/cameraserver.h"
#include "zw/cameratransport/test.h"
#include "zw/core/config.h"
#include "zw/core/context.h"
#include "zw/core/log.h"
#include "zw/core/msgnode.h"
#include "zw/grid/grid.h"

using namespace zw;

namespace {

// Any thread may take the signal (the camera server's too): a lock-free
// atomic is safe both in the handler and across threads.
std::atomic<int> g_stop{0};
void on_signal(int) { g_stop = 1; }
std::atomic<int> g_shoot{0};
void on_shoot_signal(int) { g_shoot = 1; }

struct args_t {
    std::string address;
    unsigned port = 0;
    std::string db;
    std::vector<std::string> peers;
    std::string download;
    std::string fallback;
    unsigned node_timeout = 60;  // as the bed's k_bed_node_timeout
    std::string network_mode = "P2P";
    std::string transfer_mode = "None";
    bool persist_photos = false;
    bool restore = false;
    bool shoot_once = false;
    bool late_attach = false;
    unsigned transfer_size = 0;  // the grid's chunk size when set
    unsigned sequence_num = 0;   // the next sequence number at start when set
    unsigned cameras = 0;        // simulated cameras of the camera server
    std::string photo_path;      // their photo folder
    // A backstop only (a child also dies with its test process): as long as
    // the grid tests' CTest time-out, so a slow run is never cut short by it.
    unsigned max_seconds = 1500;
    std::string exercise;
    unsigned probe_rename_ms = 0;
};

bool parse(int argc, char** argv, args_t& a) {
    for (int i = 1; i < argc; ++i) {
        std::string k = argv[i];
        if (k == "--persist-photos") {
            a.persist_photos = true;
            continue;
        }
        if (k == "--restore") {
            a.restore = true;
            continue;
        }
        if (k == "--shoot-once") {
            a.shoot_once = true;
            continue;
        }
        if (k == "--late-attach") {
            a.late_attach = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        std::string v = argv[++i];
        if (k == "--address")
            a.address = v;
        else if (k == "--port")
            a.port = unsigned(std::stoul(v));
        else if (k == "--db")
            a.db = v;
        else if (k == "--peer")
            a.peers.push_back(v);
        else if (k == "--download")
            a.download = v;
        else if (k == "--fallback")
            a.fallback = v;
        else if (k == "--node-timeout")
            a.node_timeout = unsigned(std::stoul(v));
        else if (k == "--network-mode")
            a.network_mode = v;
        else if (k == "--transfer-mode")
            a.transfer_mode = v;
        else if (k == "--cameras")
            a.cameras = unsigned(std::stoul(v));
        else if (k == "--photo-path")
            a.photo_path = v;
        else if (k == "--transfer-size")
            a.transfer_size = unsigned(std::stoul(v));
        else if (k == "--sequence-num")
            a.sequence_num = unsigned(std::stoul(v));
        else if (k == "--max-seconds")
            a.max_seconds = unsigned(std::stoul(v));
        else if (k == "--exercise")
            a.exercise = v;
        else if (k == "--probe-rename")
            a.probe_rename_ms = unsigned(std::stoul(v));
        else
            return false;
    }
    return !a.address.empty();
}

struct node_t {
    grid_t grid;
    network_t network;
    gridclient_t client;
    string_t db;
    msgnode_t camera_node;
    thread_t camera_thread;
};

// Sets one entry of the option registry, as SetConfig does.
void set_config(const char* key, const std::string& value) {
    config_t cfg;
    config_init(cfg);
    string_t k, v;
    string_init(k);
    string_init(v);
    string_set_cstr(k, key);
    config_bind(cfg, k, v);
    string_set_cstr(v, value.c_str());
    config_set_value(cfg, v);
    config_term(cfg);
    string_term(k);
    string_term(v);
}

void camera_thread_run(void* arg) {
    msgnode_t& node = *static_cast<msgnode_t*>(arg);
    cameraserver_t server;
    cameraserver_init(server);
    cameraserver_run(server, node);
    cameraserver_term(server);
}

// The serial numbers the camera server has announced.
void on_announcement(msgnode_t&, msg_t* msg, void* userctx) {
    if (msg_type(msg) != MSGTYPE_Event || msg_id(msg) != GRIDMSG_CameraUpdated) return;
    string_scope_t serial;
    if (msgdata_get_str(msg_data(msg), nullptr, u16(CAMERAKEY_CameraSerialNumber), serial))
        static_cast<std::set<std::string>*>(userctx)->insert(string_cstr(serial));
}

// Starts the camera server on its own thread and makes it the local node's
// endpoint, as the application's first tick does: the server announced the
// cameras it found before the grid listened, so it is asked to detect them
// again. With late_attach the grid listens only once every camera has been
// announced.
void start_camera_server(node_t& n, bool late_attach, unsigned cameras) {
    std::set<std::string> announced;
    msgnode_t listener;
    msgnode_init(listener);
    if (late_attach) {
        msgnode_attach(listener, on_announcement, &announced);
        msgnode_subscribe(listener, msgnode_id(n.camera_node));
    }
    thread_start(n.camera_thread, string_scope_t("zw camera"), camera_thread_run, &n.camera_node);
    msgnode_wait_attached(n.camera_node, 0, TIMEUNIT_Infinite);
    if (late_attach) {
        while (!g_stop && announced.size() < cameras) msgchannel_dispatch(100, TIMEUNIT_Milliseconds);
        msgnode_unsubscribe(listener, msgnode_id(n.camera_node));
        msgnode_detach(listener);
    }
    msgnode_term(listener);
    if (gridnode_t* local = grid_local_node(n.grid))
        grid_attach_node(n.grid, local, zw_STR("thread"), msgnode_id(n.camera_node), nullptr, nullptr, nullptr);
    grid_task_detect_cameras(n.grid);
}

void stop_camera_server(node_t& n) {
    if (!thread_is_running(n.camera_thread)) return;
    if (gridnode_t* local = grid_local_node(n.grid)) grid_detach_node(n.grid, local);
    msgchannel_send_eom(msgnode_id(n.camera_node));
    thread_join(n.camera_thread, 0, TIMEUNIT_Infinite);
}

// Shoots All once every one of the node's own cameras is Ready.
bool shoot_when_ready(node_t& n, unsigned cameras) {
    unsigned ready = 0;
    for (gridcamera_t* c : grid_cameras(n.grid))
        ready += c->camera.status == CAMERASTATUS_Ready && c->node && c->node->is_local;
    if (ready < cameras) return false;
    gridcameraselection_t s;
    cameraselection_init(s);
    s.mode = CAMERASELECTION_All;
    grid_shoot(n.grid, s);
    cameraselection_term(s);
    log_print(LOGLEVEL_Info, LOGCATEGORY_Test, "grid node shot once with %u cameras", ready);
    return true;
}

// One RenameCamera at a time to a camera of another node, timed until that
// node's reply is in (its request has left the node's pending requests).
struct probe_t {
    unsigned every_ms = 0;
    stopwatch_t gap;
    gridnode_t* node = nullptr;
    u32 seq = 0;
    u64 sent_at = 0;
    unsigned count = 0;
};

bool probe_pending(const probe_t& p) {
    for (const gridrequest_t& r : p.node->pending_requests)
        if (msg_id(&r.header) == GRIDMSG_RenameCamera && msg_seq_num(&r.header) == p.seq) return true;
    return false;
}

void probe_step(node_t& n, probe_t& p) {
    if (p.node) {
        if (probe_pending(p)) return;
        const double ms = double(datetime_ticks() - p.sent_at) * 1000.0 / double(datetime_ticks_per_second());
        if (p.node->status == GRIDNODESTATUS_Ready)
            log_print(LOGLEVEL_Info, LOGCATEGORY_Test, "command round trip: %.1f ms", ms);
        p.node = nullptr;
        stopwatch_start(p.gap, p.every_ms, TIMEUNIT_Milliseconds);
        return;
    }
    if (stopwatch_is_running(p.gap)) return;
    for (gridcamera_t* c : grid_cameras(n.grid)) {
        if (c->camera.status != CAMERASTATUS_Ready || !c->node || !c->node->is_network ||
            c->node->status != GRIDNODESTATUS_Ready)
            continue;
        const u64 before = array_size(c->node->pending_requests);
        p.count += 1;
        grid_task_rename_camera(n.grid, c, string_scope_t(("probe " + std::to_string(p.count)).c_str()));
        if (array_size(c->node->pending_requests) != before + 1) break;
        const gridrequest_t& sent = array_get(c->node->pending_requests, before);
        if (msg_id(&sent.header) != GRIDMSG_RenameCamera) break;
        p.node = c->node;
        p.seq = msg_seq_num(&sent.header);
        p.sent_at = datetime_ticks();
        return;
    }
    stopwatch_start(p.gap, p.every_ms, TIMEUNIT_Milliseconds);
}

void save_database(void* userctx) {
    auto* n = static_cast<node_t*>(userctx);
    grid_save_camera_db(n->grid, n->db);
}

// Saves the database over and over, alternating two contents, until stopped.
int exercise_db_save(node_t& n, unsigned max_seconds) {
    gridcamera_t* camera = grid_find_camera(n.grid, zw_STR("Exercise|Cam|1"), true);
    string_copy_cstr(camera->camera.serial, "1");
    string_copy_cstr(camera->camera.make, "Exercise");
    string_copy_cstr(camera->camera.model, "Cam");
    camerametadata_t m;
    camerametadata_init(m);
    m.timestamp = 1000;
    bool ready = false;
    stopwatch_t life;
    stopwatch_init(life);
    stopwatch_start(life, max_seconds, TIMEUNIT_Seconds);
    for (u64 i = 0; !g_stop && stopwatch_is_running(life); ++i) {
        string_copy_cstr(m.name, (i & 1) ? "second" : "first");
        camerametadatarecord_store(camera->camera.metadata, m);
        grid_save_camera_db(n.grid, n.db);
        if (!ready) {
            std::printf("ready db-save\n");
            std::fflush(stdout);
            ready = true;
        }
    }
    camerametadata_term(m);
    return 0;
}

// Persists one photo over and over, alternating two contents, until stopped.
// The object file is "<key>.json" in the folder "photos" beside the database.
int exercise_photo_persist(node_t& n, const std::string& db, unsigned max_seconds) {
    std::string dir = db.substr(0, db.find_last_of('/') == std::string::npos ? 0 : db.find_last_of('/'));
    directory_set(n.grid.photo_store, string_scope_t((dir.empty() ? std::string("photos") : dir + "/photos").c_str()));
    n.grid.options.persist_photos = true;
    gridphoto_t* photo = grid_find_photo(n.grid, zw_STR("5e0c0000-0000-4000-8000-000000000001"), true);
    photo->info.location = PHOTOLOCATION_Camera;
    bool ready = false;
    stopwatch_t life;
    stopwatch_init(life);
    stopwatch_start(life, max_seconds, TIMEUNIT_Seconds);
    for (u64 i = 0; !g_stop && stopwatch_is_running(life); ++i) {
        string_copy_cstr(photo->info.computed_name, (i & 1) ? "second" : "first");
        photo->info.sequence_num = (i & 1) ? 2 : 1;
        gridphoto_persist(n.grid, photo);
        if (!ready) {
            std::printf("ready photo-persist\n");
            std::fflush(stdout);
            ready = true;
        }
    }
    return 0;
}

// The holder side of the bare transfer: the files are loaded once, and each
// request is answered with the chunk at its offset, sent from the loaded
// bytes without a copy, until stopped.
int exercise_raw_serve(const args_t& a) {
    stringarray_t listed;
    stringarray_init(listed);
    filesys_list_files(string_scope_t(a.photo_path.c_str()), false, listed);
    std::vector<std::string> files;
    for (u64 i = 0; i < stringarray_size(listed); ++i) files.push_back(string_cstr(stringarray_get(listed, i)));
    stringarray_term(listed);
    std::sort(files.begin(), files.end());
    std::vector<std::vector<char>> contents;
    for (const std::string& f : files) {
        std::vector<char> bytes;
        int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
        off_t size = fd >= 0 ? lseek(fd, 0, SEEK_END) : 0;
        if (size > 0) {
            bytes.resize(size_t(size));
            if (pread(fd, bytes.data(), bytes.size(), 0) != ssize_t(size)) bytes.clear();
        }
        if (fd >= 0) close(fd);
        contents.push_back(std::move(bytes));
    }

    void* ctx = zmq_ctx_new();
    void* pull = zmq_socket(ctx, ZMQ_PULL);
    void* push = zmq_socket(ctx, ZMQ_PUSH);
    int linger = 0;
    zmq_setsockopt(pull, ZMQ_LINGER, &linger, sizeof linger);
    zmq_setsockopt(push, ZMQ_LINGER, &linger, sizeof linger);
    std::string bind = "tcp://" + a.address + ":" + (a.port ? std::to_string(a.port) : std::string("*"));
    int rc = 0;
    if (zmq_bind(pull, bind.c_str()) != 0 || a.peers.empty() || zmq_connect(push, a.peers[0].c_str()) != 0) {
        std::fprintf(stderr, "raw-serve: cannot bind %s or connect a peer: %s\n", bind.c_str(),
                     zmq_strerror(zmq_errno()));
        rc = 3;
    } else {
        char last[256] = {};
        size_t size = sizeof last;
        zmq_getsockopt(pull, ZMQ_LAST_ENDPOINT, last, &size);
        std::printf("ready %s\n", last);
        std::fflush(stdout);
        stopwatch_t life;
        stopwatch_init(life);
        stopwatch_start(life, a.max_seconds, TIMEUNIT_Seconds);
        while (!g_stop && stopwatch_is_running(life)) {
            zwtest::rawrequest_t req;
            zmq_pollitem_t item{pull, 0, ZMQ_POLLIN, 0};
            if (zmq_poll(&item, 1, 100) <= 0) continue;
            if (zmq_recv(pull, &req, sizeof req, 0) != int(sizeof req)) continue;
            zwtest::rawreply_t head{req.file, req.offset, 0, req.tag};
            zmq_msg_t data;
            if (req.file < contents.size() && req.offset < contents[req.file].size()) {
                std::vector<char>& bytes = contents[req.file];
                head.size = uint32_t(std::min<size_t>(req.size, bytes.size() - req.offset));
                zmq_msg_init_data(&data, bytes.data() + req.offset, head.size, nullptr, nullptr);
            } else {
                zmq_msg_init(&data);
            }
            zmq_send(push, &head, sizeof head, ZMQ_SNDMORE);
            if (zmq_msg_send(&data, push, 0) < 0) zmq_msg_close(&data);
        }
    }
    zmq_close(pull);
    zmq_close(push);
    zmq_ctx_term(ctx);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    args_t a;
    if (!parse(argc, argv, a)) {
        std::fprintf(stderr, "usage: gridnode --address A [options]\n");
        return 2;
    }
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    std::signal(SIGUSR1, on_shoot_signal);

    context_init();
    context_setup(zw_STR("Pelloro"), zw_STR("v5.1"), 1);
    static node_t n;
    string_init(n.db);
    if (a.db.empty()) a.db = std::string(getenv("HOME") ? getenv("HOME") : ".") + "/pelloro_db.json";
    string_copy_cstr(n.db, a.db.c_str());
    msgnode_init(n.camera_node);
    thread_init(n.camera_thread);

    grid_init(n.grid);
    gridclient_init(n.client);
    n.client.userctx = &n;
    n.client.save_database = save_database;
    grid_add_client(n.grid, &n.client);
    grid_load_camera_db(n.grid, n.db, false);

    int rc = 0;
    if (a.exercise == "db-save") {
        rc = exercise_db_save(n, a.max_seconds);
    } else if (a.exercise == "photo-persist") {
        rc = exercise_photo_persist(n, a.db, a.max_seconds);
    } else if (a.exercise == "raw-serve") {
        rc = exercise_raw_serve(a);
    } else if (!a.exercise.empty()) {
        std::fprintf(stderr, "unknown exercise: %s\n", a.exercise.c_str());
        rc = 2;
    } else {
        gridoptions_t options;
        gridoptions_init(options);
        gridoptions_copy(options, *grid_options(n.grid));
        string_copy_cstr(options.camera.download_path, a.download.c_str());
        string_copy_cstr(options.camera.fallback_path, a.fallback.c_str());
        options.camera.node_timeout = a.node_timeout;
        options.network_mode = gridnetworkmode_from_str(string_scope_t(a.network_mode.c_str()));
        options.network_transfer_mode = networktransfermode_from_str(string_scope_t(a.transfer_mode.c_str()));
        options.persist_photos = a.persist_photos;
        if (a.transfer_size) options.network_transfer_size = s32(a.transfer_size);
        if (a.shoot_once) options.camera.auto_connect = true;
        grid_set_options(n.grid, options);
        gridoptions_term(options);
        grid_start(n.grid);
        if (a.restore) grid_restore_photos(n.grid);

        // The simulated cameras of every node of one bed need serial numbers
        // of their own: the nodes share a /24 block, so the address's last
        // number sets them apart (node k's cameras count from (k + 1) * 1000;
        // node 0's own, in the test process, from 0).
        const size_t dot = a.address.rfind('.');
        const unsigned octet =
            dot == std::string::npos ? 0 : unsigned(std::strtoul(a.address.c_str() + dot + 1, nullptr, 10));
        set_config("zwcamera.test_serial_base", std::to_string(u64(octet) * u64(TESTDRIVER_MAX_DEVICES)));
        set_config("zwcamera.num_test_devices", std::to_string(a.cameras));
        if (!a.photo_path.empty()) set_config("zwcamera.test_photo_path", a.photo_path);
        start_camera_server(n, a.late_attach, a.cameras);
        if (a.sequence_num) grid_set_sequence_num(n.grid, a.sequence_num);
        // The camera server came after the options: it learns AutoConnect now.
        if (a.shoot_once) grid_publish_options(n.grid, false);

        network_init(n.network, &n.grid, nullptr);
        if (!network_bind(n.network, string_scope_t(a.address.c_str()), a.port)) {
            rc = 3;
        } else {
            std::printf("ready %s\n", string_cstr(n.network.endpoint));
            std::fflush(stdout);
            for (const std::string& peer : a.peers) network_add_node(n.network, string_scope_t(peer.c_str()));
            stopwatch_t life;
            stopwatch_init(life);
            stopwatch_start(life, a.max_seconds, TIMEUNIT_Seconds);
            u32 sequence_num = ~0u;
            u64 known = ~0ull, ready = ~0ull;
            probe_t probe;
            probe.every_ms = a.probe_rename_ms;
            stopwatch_init(probe.gap);
            while (!g_stop) {
                if (n.grid.sequence_num != sequence_num) {
                    sequence_num = n.grid.sequence_num;
                    log_print(LOGLEVEL_Info, LOGCATEGORY_Test, "grid node sequence number: %u", sequence_num);
                }
                u64 ready_now = 0;
                for (gridcamera_t* c : grid_cameras(n.grid))
                    ready_now += c->camera.status == CAMERASTATUS_Ready && c->node && c->node->is_local;
                if (array_size(grid_cameras(n.grid)) != known || ready_now != ready) {
                    known = array_size(grid_cameras(n.grid));
                    ready = ready_now;
                    log_print(LOGLEVEL_Info, LOGCATEGORY_Test, "grid node cameras: %llu known, %llu ready here",
                              static_cast<unsigned long long>(known), static_cast<unsigned long long>(ready));
                }
                if (!stopwatch_is_running(life)) {
                    log_print(LOGLEVEL_Warning, LOGCATEGORY_Test, "grid node ran out of time");
                    break;
                }
                msgchannel_dispatch(0, TIMEUNIT_Zero);
                network_receive(n.network, 2, TIMEUNIT_Milliseconds);
                grid_tick(n.grid);
                if (g_shoot.exchange(0)) a.shoot_once = true;
                if (a.shoot_once && shoot_when_ready(n, a.cameras)) a.shoot_once = false;
                if (probe.every_ms) probe_step(n, probe);
            }
            stopwatch_term(probe.gap);
        }
        grid_stop(n.grid);
        network_close(n.network);
        network_term(n.network);
        stop_camera_server(n);
        grid_save_camera_db(n.grid, n.db);
    }
    grid_remove_client(n.grid, &n.client);
    grid_term(n.grid);
    msgnode_term(n.camera_node);
    thread_term(n.camera_thread);
    string_term(n.db);
    context_term();
    return rc;
}

// gridnode: one grid node in a process of its own, for the multi-node tests.
// It runs a grid and the link on its main thread until SIGTERM, and prints
// "ready <endpoint>" once its listener is bound.
//
//   gridnode --address A [--port P] [--db PATH] [--peer ENDPOINT]...
//            [--download DIR] [--fallback DIR] [--node-timeout S]
//            [--network-mode NAME] [--transfer-mode NAME] [--persist-photos]
//            [--cameras N] [--photo-path DIR] [--max-seconds S] [--exercise db-save|photo-persist]
#include <sys/prctl.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gridlink.h"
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

struct args_t {
    std::string address;
    unsigned port = 0;
    std::string db;
    std::vector<std::string> peers;
    std::string download;
    std::string fallback;
    unsigned node_timeout = 20;
    std::string network_mode = "P2P";
    std::string transfer_mode = "None";
    bool persist_photos = false;
    unsigned cameras = 0;    // simulated cameras of the camera server
    std::string photo_path;  // their photo folder
    unsigned max_seconds = 300;
    std::string exercise;
};

bool parse(int argc, char** argv, args_t& a) {
    for (int i = 1; i < argc; ++i) {
        std::string k = argv[i];
        if (k == "--persist-photos") {
            a.persist_photos = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        std::string v = argv[++i];
        if (k == "--address") a.address = v;
        else if (k == "--port") a.port = unsigned(std::stoul(v));
        else if (k == "--db") a.db = v;
        else if (k == "--peer") a.peers.push_back(v);
        else if (k == "--download") a.download = v;
        else if (k == "--fallback") a.fallback = v;
        else if (k == "--node-timeout") a.node_timeout = unsigned(std::stoul(v));
        else if (k == "--network-mode") a.network_mode = v;
        else if (k == "--transfer-mode") a.transfer_mode = v;
        else if (k == "--cameras") a.cameras = unsigned(std::stoul(v));
        else if (k == "--photo-path") a.photo_path = v;
        else if (k == "--max-seconds") a.max_seconds = unsigned(std::stoul(v));
        else if (k == "--exercise") a.exercise = v;
        else return false;
    }
    return !a.address.empty();
}

struct node_t {
    grid_t grid;
    gridlink_t link;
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

// Starts the camera server on its own thread and makes it the local node's
// endpoint, as the application's first tick does.
void start_camera_server(node_t& n) {
    thread_start(n.camera_thread, string_scope_t("zw camera"), camera_thread_run, &n.camera_node);
    msgnode_wait_attached(n.camera_node, 0, TIMEUNIT_Infinite);
    if (gridnode_t* local = grid_local_node(n.grid))
        grid_attach_node(n.grid, local, zw_STR("thread"), msgnode_id(n.camera_node), nullptr, nullptr, nullptr);
}

void stop_camera_server(node_t& n) {
    if (!thread_is_running(n.camera_thread)) return;
    if (gridnode_t* local = grid_local_node(n.grid)) grid_detach_node(n.grid, local);
    msgchannel_send_eom(msgnode_id(n.camera_node));
    thread_join(n.camera_thread, 0, TIMEUNIT_Infinite);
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
        grid_set_options(n.grid, options);
        gridoptions_term(options);
        grid_start(n.grid);

        // The simulated cameras of every node of one bed need serial numbers
        // of their own: the nodes share a /24 block, so the address's last
        // number sets them apart (node k's cameras count from (k + 1) * 1000;
        // node 0's own, in the test process, from 0).
        const size_t dot = a.address.rfind('.');
        const unsigned octet = dot == std::string::npos ? 0 : unsigned(std::strtoul(a.address.c_str() + dot + 1, nullptr, 10));
        set_config("zwcamera.test_serial_base", std::to_string(u64(octet) * u64(TESTDRIVER_MAX_DEVICES)));
        set_config("zwcamera.num_test_devices", std::to_string(a.cameras));
        if (!a.photo_path.empty()) set_config("zwcamera.test_photo_path", a.photo_path);
        start_camera_server(n);

        gridlink_init(n.link, n.grid);
        if (!gridlink_open(n.link, string_scope_t(a.address.c_str()), a.port)) {
            rc = 3;
        } else {
            std::printf("ready %s\n", string_cstr(n.link.endpoint));
            std::fflush(stdout);
            for (const std::string& peer : a.peers) gridlink_add_node(n.link, string_scope_t(peer.c_str()));
            stopwatch_t life;
            stopwatch_init(life);
            stopwatch_start(life, a.max_seconds, TIMEUNIT_Seconds);
            while (!g_stop) {
                if (!stopwatch_is_running(life)) {
                    log_print(LOGLEVEL_Warning, LOGCATEGORY_Test, "grid node ran out of time");
                    break;
                }
                msgchannel_dispatch(0, TIMEUNIT_Zero);
                gridlink_receive(n.link, 2);
                grid_tick(n.grid);
            }
        }
        grid_stop(n.grid);
        gridlink_close(n.link);
        gridlink_term(n.link);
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

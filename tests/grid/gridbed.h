// The multi-node test bed: the test process is node 0 with its own grid and
// network service on the test thread; nodes 1.. are gridnode processes on
// addresses of a random loopback block 127.a.b.0/24 (node k on 127.a.b.(k+1)).
// Every node binds the same port (node 0's), since a node added by hand is
// reached on the adding node's own port.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gridops_fixture.h"
#include "zw/app/network.h"
#include "zw/core/thread.h"
#include "zw/grid/grid.h"

// The grid's NodeTimeout of a bed node, for the tests that are not about
// unresponsive peers: a child starved on a loaded machine, or slowed by a
// sanitizer, answers late but answers, and its requests must not be given
// up for that. Children started without --node-timeout use the same.
constexpr unsigned k_bed_node_timeout = 60;

namespace zwtest {

struct gridbedchild_t {
    pid_t pid = 0;
    int out_fd = -1;       // the child's standard output
    std::thread drain;     // copies it to stdout.txt after the ready line
    std::string err_path;  // its standard error
    std::string home;      // its HOME
    std::string endpoint;  // from its ready line
    unsigned port = 0;
    std::vector<std::string> args;
    std::string netns;    // the network namespace it runs in ("" for the test's own)
    std::string address;  // its address there
};

// Node 0's own camera server on a thread of its own, and the relay endpoint
// standing for the API, whose replies are kept in order of arrival.
struct gridbedlocal_t {
    bool started = false;
    zw::msgnode_t camera_node;
    zw::thread_t camera_thread;
    zw::msgnode_t endpoint;
    zw::gridnode_t* relay = nullptr;
    std::vector<gridtest::Msg> answers;
    std::function<void(const zw::msg_t*)> on_reply;  // called as each reply arrives
};

struct gridbed_t {
    int a = 0, b = 0;  // the block 127.a.b.0/24
    std::string dir;
    zw::grid_t grid;
    zw::network_t network;
    std::vector<gridbedchild_t> children;  // index k for node k (0 unused)
    gridbedlocal_t local;
};

// Node 0: core context, grid and network service bound in a random block on
// a free port (up to 5 blocks are tried). The bed must outlive the test's use of node 0.
bool gridbed_init(gridbed_t& bed);
void gridbed_term(gridbed_t& bed);
// Starts node 0's camera server and relay endpoint (bed.local); they are
// taken down by gridbed_term, or before by gridbed_stop_local.
bool gridbed_start_local(gridbed_t& bed);
void gridbed_stop_local(gridbed_t& bed);
// Sends a request from the relay endpoint to node 0's grid.
bool gridbed_send_request(gridbed_t& bed, gridtest::Msg& request);
std::string gridbed_address(const gridbed_t& bed, int k);
// Adds node k to node 0 by hand (its address); connected by node 0's next
// network upkeep.
zw::gridnode_t* gridbed_add_child(gridbed_t& bed, int k);
// Spawns node k with extra gridnode options and waits for its ready line for
// as long as the child keeps running on a processor.
bool gridbed_start(gridbed_t& bed, int k, const std::vector<std::string>& options = {});
// Node 0's loop (dispatch, network receive for 2 ms, tick) until the predicate
// holds, waiting on progress (wait_on_progress): the predicate's text of what
// is missing counts what has come so far (bytes, photos, cameras Ready), and
// the wait fails, naming it, only after stall_seconds in which it did not
// change. Some steps show nothing while they run (a simulated camera's
// download of a large photo took 36 s on a loaded machine): the default
// stall allows for them several times over.
bool gridbed_pump_until(gridbed_t& bed, const std::function<bool(std::string& missing)>& predicate,
                        double stall_seconds = 120);
// Node 0's loop until child k holds node 0 Ready: it synchronises node 0
// once it takes node 0's answer to its ping, and logs it. A child takes node
// 0's requests only from then on.
bool gridbed_pump_until_child_holds_ready(gridbed_t& bed, int k);
// A fan-out bed: node 0 a Master whose camera server has no cameras, and
// children 1..n, each with `cameras` simulated cameras that deliver the files
// of photo_path, and AutoConnect on (set through the relay). True once node 0
// holds every child Ready and every camera Ready on its child; nodes[k] is
// node k (nodes[0] null). With mesh, every child is also a peer of every
// other (each adds the others by hand), as in a rig of P2P nodes.
bool gridbed_start_cameras(gridbed_t& bed, int children, int cameras, const std::string& photo_path,
                           std::vector<zw::gridnode_t*>& nodes, bool mesh = false);
// The child whose simulated camera this is: node k's serial numbers count
// from (k + 1) * 1000; 0 for any other camera.
int gridbed_child_of(const gridbed_t& bed, const zw::gridcamera_t* camera);
// A 1024x683 JPEG of a gradient.
void gridbed_write_jpeg(const std::string& path);
// Node 0's loop for a fixed time.
void gridbed_pump_for(gridbed_t& bed, double seconds);
// The log of node k ("" before it wrote one), and how often it holds line.
std::string gridbed_log(const gridbed_t& bed, int k);
size_t gridbed_count_in_log(const gridbed_t& bed, int k, const std::string& line);
// Prints the last lines each child wrote to its standard output (its log
// as it came), for a failed test.
void gridbed_show_logs(const gridbed_t& bed, size_t lines = 40);
// SIGTERM and a wait for as long as the node keeps running on a processor;
// a node idle for a minute without ending is stuck: its thread stacks are
// shown and it is killed. A non-zero exit fails and prints the node's
// standard error and the tail of its log.
bool gridbed_stop(gridbed_t& bed, int k);
void gridbed_kill(gridbed_t& bed, int k);
// Same address, port, folders and network namespace.
bool gridbed_restart(gridbed_t& bed, int k);
// Node k, when started later, runs in the named network namespace
// (/run/netns/<netns>) on `address` instead of its loopback address.
void gridbed_set_netns(gridbed_t& bed, int k, const std::string& netns, const std::string& address);
void gridbed_freeze(gridbed_t& bed, int k);
void gridbed_thaw(gridbed_t& bed, int k);

}  // namespace zwtest

// The multi-node test bed: the test process is node 0 with its own grid and
// link on the test thread; nodes 1.. are gridnode processes on addresses of a
// random loopback block 127.a.b.0/24 (node k on 127.a.b.(k+1)).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gridlink.h"
#include "zw/grid/grid.h"

namespace zwtest {

struct gridbedchild_t {
    pid_t pid = 0;
    int out_fd = -1;        // the child's standard output
    std::thread drain;      // copies it to stdout.txt after the ready line
    std::string err_path;   // its standard error
    std::string home;       // its HOME
    std::string endpoint;   // from its ready line
    unsigned port = 0;
    std::vector<std::string> args;
};

struct gridbed_t {
    int a = 0, b = 0;  // the block 127.a.b.0/24
    std::string dir;
    zw::grid_t grid;
    zw::gridlink_t link;
    std::vector<gridbedchild_t> children;  // index k for node k (0 unused)
};

// Node 0: core context, grid and link bound in a random block (up to 5 blocks
// are tried). The bed must outlive the test's use of node 0.
bool gridbed_init(gridbed_t& bed);
void gridbed_term(gridbed_t& bed);
std::string gridbed_address(const gridbed_t& bed, int k);
// Spawns node k with extra gridnode options and waits up to 10 s for its ready line.
bool gridbed_start(gridbed_t& bed, int k, const std::vector<std::string>& options = {});
// Node 0's loop (dispatch, link receive for 2 ms, tick) until the predicate
// holds or the deadline passes; a failure names what was missing.
bool gridbed_pump_until(gridbed_t& bed, const std::function<bool(std::string& missing)>& predicate,
                        double deadline_seconds = 30);
// SIGTERM and a wait of up to 10 s; after that SIGKILL. A non-zero exit fails
// and prints the node's standard error and the tail of its log.
bool gridbed_stop(gridbed_t& bed, int k);
void gridbed_kill(gridbed_t& bed, int k);
// Same address, port and folders.
bool gridbed_restart(gridbed_t& bed, int k);
void gridbed_freeze(gridbed_t& bed, int k);
void gridbed_thaw(gridbed_t& bed, int k);

}  // namespace zwtest

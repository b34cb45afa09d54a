// A ZeroMQ link between grid nodes on one machine, standing in for the
// network service in tests: one PULL listener per process, one PUSH per peer
// bound to this node's address, the sender fields checked against the
// connection's real source, and the node upkeep of reconnects and time-outs.
#pragma once

#include "zw/core/string.h"
#include "zw/grid/grid.h"

namespace zw {

struct gridlink_t {
    void* context;   // ZeroMQ context
    void* listener;  // PULL socket, null when closed
    grid_t* grid;
    string_t address;
    string_t endpoint;
    u32 port;
    u64 num_received;  // messages taken from the listener
};

void gridlink_init(gridlink_t& link, grid_t& grid);
void gridlink_term(gridlink_t& link);
// Binds the listener to address and port (0: any free port) and sets the
// grid's local address and endpoint; false, with the reason logged, on failure.
bool gridlink_open(gridlink_t& link, const string_t& address, u32 port);
// Detaches every network node and closes the listener.
void gridlink_close(gridlink_t& link);
// Reads node messages for up to budget_ms (the budget is looked at only after
// a read that found nothing), then reconnects and times out nodes.
void gridlink_receive(gridlink_t& link, s64 budget_ms);
// Opens the node's PUSH socket to endpoint and attaches it; true when a new
// connection was made.
bool gridlink_connect_node(gridlink_t& link, gridnode_t* node, const string_t& endpoint);
// A peer added by hand from its endpoint "tcp://<address>:<port>".
gridnode_t* gridlink_add_node(gridlink_t& link, const string_t& endpoint);

}  // namespace zw

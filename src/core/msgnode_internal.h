// Helpers shared by the endpoint, routing and request modules.
#pragma once

#include "zw/core/msgnode.h"

namespace zw::detail {

// The calling thread's message state; null when the core does not run.
msgtls_t* msg_tls();

// Endpoints attached on the thread of state; null when there is none.
msgnode_t* msgtls_find_node(msgtls_t& state, u32 id);
msgsocket_t* msgtls_find_socket(msgtls_t& state, u32 id);

// Releases the record being handled from channel, and detaches the thread's
// channels if its last node left during the handling.
void msgtls_read_end(msgtls_t& state, channel_t& channel);

// Counts and tracks a message delivered to node (before its handler runs).
// False for a request refused because the node has too many open: it is
// answered with a Nack here and reaches no handler.
bool msgnode_receive(msgnode_t& obj, const msg_t* msg);

// Tracking with the node's part in the exchange given by the caller, so that
// a node that sends a request to itself keeps both sides apart.
// False when the list is full (logged).
bool msgnode_track_request_as(msgnode_t& obj, const msg_t* msg, bool sender);
void msgnode_track_reply_as(msgnode_t& obj, const msg_t* msg, bool sender);

}  // namespace zw::detail

// Message endpoints, routing and dispatch, requests, replies and events.
// Implemented in three files: msgnode.cpp (endpoints and thread channels),
// msgroute.cpp (routing and dispatch) and msgrequest.cpp (requests, replies,
// events, subscriptions and end of messages).
//
// Endpoints carry process-wide 32-bit ids (never 0):
// - a node (msgnode_t) lives on the thread that attached it; messages for it
//   are handed to its handler on that thread, one at a time;
// - a socket (msgsocket_t) stands for a peer outside the process; messages
//   for it leave through its send callback, and only from the thread that
//   attached it.
//
// A thread's first attach gives it three channels: a main channel that other
// threads write into, and two local channels (A and B) for messages from the
// thread to its own nodes. The core context maps every attached node id to
// the main channel of its thread.
//
// Typical worker:
//     msgnode_init(node); msgnode_set_name(msgnode_id(node), name);
//     msgnode_attach(node, handler, &builder);
//     while (!msgchannel_is_eom()) msgchannel_dispatch(0, TIMEUNIT_Infinite);
//     msgnode_detach(node); msgnode_term(node);
// and the thread that started it waits with msgnode_wait_attached before
// sending requests, and ends it with msgchannel_send_eom and a join.
#pragma once

#include "zw/core/channel.h"
#include "zw/core/inline/array.h"
#include "zw/core/inline/hashtable.h"
#include "zw/core/msg.h"
#include "zw/core/version.h"

namespace zw {

struct tls_t;
struct msgnode_t;
struct msgsocket_t;

// Called on the node's thread for every message delivered to it. The message
// is valid only during the call: copy what is kept.
using msgnode_handler_fn = void (*)(msgnode_t& node, msg_t* msg, void* userctx);
// Carries a message out of the process; true when the message was taken.
using msgsocket_send_fn = bool (*)(msgsocket_t& socket, const msg_t* msg, void* userctx);

// Requests a node keeps open at once on each side: sent and not answered,
// received and not answered. Past it a send fails and a received request is
// refused with a Nack.
constexpr u64 MSGNODE_MAX_OUTSTANDING = 1u << 16;

struct msgnode_t {
    u32 id;
    u32 session;  // incremented at every attach
    u32 num_requests_received;
    u32 next_request_seq;
    u32 num_replies_received;
    u32 num_replies_sent;
    u32 num_events_received;
    u32 next_event_seq;
    u32 num_subscriptions;  // subscriptions this node holds
    channel_t* channel;     // main channel of its thread; null while detached
    msgnode_handler_fn handler;
    void* userctx;
    version_t subscriber_stamp;         // event map stamp the cache was copied at
    array_t<unsigned int> subscribers;  // ids subscribed to this node's events
    // Sorted by (peer, sequence number); settled entries (marker 0) are
    // dropped in batches, counted meanwhile in num_settled_*.
    array_t<msg_t> outstanding_requests;  // headers of requests sent, awaiting their reply
    array_t<msg_t> outstanding_replies;   // headers of requests received, not answered yet
    u32 num_settled_requests;
    u32 num_settled_replies;
};
inline u64 array_key(const msgnode_t& obj) { return obj.id; }

struct msgsocket_t {
    u32 id;
    u32 session;  // incremented at every attach; stamped into src_session of what leaves
    u32 num_subscriptions;
    msgsocket_send_fn socket;  // null while detached
    void* userctx;
};
inline u64 array_key(const msgsocket_t& obj) { return obj.id; }

// An entry of the channel map: where to write messages for node id.
struct msgchannel_t {
    u32 id;
    channel_t* channel;
};
inline u64 array_key(const msgchannel_t& obj) { return obj.id; }

// An entry of the event map: the subscribers of one publisher, ascending.
struct msgevent_t {
    u32 id;
    array_t<unsigned int> subscribers;
};
inline u64 array_key(const msgevent_t& obj) { return obj.id; }

// A thread's message state (tls_t::msg).
struct msgtls_t {
    s32 num_attached;           // nodes attached on this thread
    channel_t* channel;         // main channel; null until the first attach
    channel_t* channel_active;  // channel whose message is being handled
    channel_t local_a;
    channel_t local_b;
    hashtable_t<msgnode_t*> attached_nodes;      // set up with the channels
    hashtable_t<msgsocket_t*> attached_sockets;  // set up with the channels
    bool detach_pending;                         // the last node left while a message was being handled
};

// Set-up by the core context.
void msgchannel_thread_init(tls_t* tls);
void msgchannel_thread_term(tls_t* tls);

// Nodes.
void msgnode_init(msgnode_t& obj);
void msgnode_term(msgnode_t& obj);
u32 msgnode_id(const msgnode_t& obj);
u32 msgnode_num_outstanding(const msgnode_t& obj);
bool msgnode_has_outstanding(const msgnode_t& obj);
bool msgnode_attach(msgnode_t& obj, msgnode_handler_fn handler, void* userctx);
void msgnode_detach(msgnode_t& obj);
bool msgnode_is_attached(const msgnode_t& obj);
bool msg_endpoint_is_attached(u32 id);
// Waits until the node is attached on some thread; true when it is.
bool msgnode_wait_attached(const msgnode_t& obj, s64 count, u32 unit);

// Sockets.
void msgsocket_init(msgsocket_t& obj);
void msgsocket_term(msgsocket_t& obj);
u32 msgsocket_id(const msgsocket_t& obj);
u32 msgsocket_session(const msgsocket_t& obj);
bool msgsocket_attach(msgsocket_t& obj, msgsocket_send_fn function, void* userctx);
void msgsocket_detach(msgsocket_t& obj);
bool msgsocket_is_attached(const msgsocket_t& obj);

// Thread channels.
bool msgchannel_open(msgtls_t& state);
// The channel to write a message for endpoint id into: the main channel of
// the node's thread, or with local, for a node of the calling thread, the
// local channel that is not being read. Null for sockets and unknown ids.
channel_t* msgchannel_find(u32 id, bool local);
s32 msgchannel_num_attached();

// Routing. The message must be finished (its num_bytes bytes readable).
// direct lets a node of the calling thread handle it inside the call.
// After a failed route channel_last_result() tells why: CHANNELRESULT_Full
// (the destination's channel is full), Detached (no endpoint or no reader),
// Refused (a malformed message, a refused request, a socket that did not
// take it) or NoMemory.
bool msg_route(u32 dst, msg_t* msg, bool direct);
bool msg_send(u32 dst, msg_t* msg);
// A message received from the peer that socket stands for, handed to local
// endpoint dst: validated in full (refused and logged when it fails), its
// src_id becomes the socket's id so that replies leave through the socket,
// then routed with direct delivery. msg must lie whole in the received bytes
// (msg_from_bytes); msgsocket_deliver_bytes takes the bytes themselves.
bool msgsocket_deliver(msgsocket_t& socket, u32 dst, msg_t* msg);
bool msgsocket_deliver_bytes(msgsocket_t& socket, u32 dst, void* bytes, u64 len);

// Dispatch, on the thread that owns the channels.
bool msgchannel_read(channel_t& channel, msgnode_t** node, msg_t** msg, s64 count, u32 unit);
// Handles everything waiting in local channel A, then B, then the main
// channel, waiting up to (count, unit) for the main channel's first message.
void msgchannel_dispatch(s64 count, u32 unit);
void msgchannel_dispatch_channel(channel_t& channel, s64 count, u32 unit);
// The next message without calling a handler; msgchannel_consume releases it.
bool msgchannel_next(msgnode_t** node, msg_t** msg, s64 count, u32 unit);
void msgchannel_consume();
// Waiting for the main channel together with other input (poll(2),
// zmq_poll): the descriptor of the calling thread's main channel, -1 while
// the thread has no channel or no attached node. msgchannel_poll_begin is
// false when a message already waits in one of the thread's channels (then
// dispatch instead of waiting); msgchannel_poll_end ends the wait.
int msgchannel_poll_fd();
bool msgchannel_poll_begin();
void msgchannel_poll_end();

// Requests, replies and events. The messages are stamped in place.
bool msgnode_send_request(msgnode_t& obj, u32 dst, u32 user_id, msg_t* request);
// reply may be null: an empty reply is sent.
bool msgnode_send_reply(msgnode_t& obj, const msg_t* request, msg_t* reply, bool ack);
bool msgnode_send_ack(msgnode_t& obj, const msg_t* request, msg_t* reply);
bool msgnode_send_nack(msgnode_t& obj, const msg_t* request, msg_t* reply);
bool msgnode_send_event(msgnode_t& obj, msg_t* event);
// Refuses a request that arrived through socket with an empty Nack.
bool msgsocket_send_nack(msgsocket_t& obj, const msg_t* request);
void msgnode_track_request(msgnode_t& obj, const msg_t* msg);
void msgnode_track_reply(msgnode_t& obj, const msg_t* msg);

bool msg_subscribe(u32 subscriber, u32 publisher);
bool msg_unsubscribe(u32 subscriber, u32 publisher);
bool msgnode_subscribe(msgnode_t& obj, u32 publisher);
bool msgnode_unsubscribe(msgnode_t& obj, u32 publisher);
bool msgsocket_subscribe(msgsocket_t& obj, u32 publisher);
bool msgsocket_unsubscribe(msgsocket_t& obj, u32 publisher);
u64 msgnode_num_subscribers(msgnode_t& obj);

// End of messages: written into the main channel of node id's thread; from
// then on that thread's reads return at once and msgchannel_is_eom holds.
bool msgchannel_send_eom(u32 id);
bool msgchannel_is_eom();
// The end of messages has reached the calling thread's channel, even while
// messages sent before it wait unread.
bool msgchannel_has_eom();

}  // namespace zw

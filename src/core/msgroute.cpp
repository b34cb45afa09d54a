// Routing messages to their endpoints and dispatching them to node handlers.
//
// A message for a node of another thread is copied once, into that thread's
// main channel; one for a node of the calling thread goes into a local
// channel (or, with direct delivery, straight to the handler); one for a
// socket of the calling thread leaves through its send callback. Readers
// handle records in place.
#include "msgnode_internal.h"
#include "zw/core/context.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/core/msgnames.h"

namespace zw {

namespace {

void log_sent(const msg_t* msg, u32 type, u32 flags) {
    const char* what = nullptr;
    switch (type) {
    case MSGTYPE_Request: what = "sent request:\n"; break;
    case MSGTYPE_Reply: what = (flags & MSGFLAG_Nack) ? "sent nack:\n" : "sent ack:\n"; break;
    case MSGTYPE_Event: what = "sent event:\n"; break;
    default: zw_ASSERT(false); return;
    }
    string_t* text = tls_push_string();
    if (!text) return;
    string_clear(*text);
    msg_dump(msg, *text);
    log_print(LOGLEVEL_Trace, LOGCATEGORY_Message, "%s%s", what, string_cstr(*text));
    tls_pop_string();
}

}  // namespace

namespace detail {

bool msgnode_receive(msgnode_t& obj, const msg_t* msg) {
    switch (msg->msg_type) {
    case MSGTYPE_Request:
        obj.num_requests_received += 1;
        if (!msgnode_track_request_as(obj, msg, false)) {
            msgnode_send_nack(obj, msg, nullptr);
            return false;
        }
        break;
    case MSGTYPE_Reply:
        obj.num_replies_received += 1;
        msgnode_track_reply_as(obj, msg, false);
        break;
    case MSGTYPE_Event: obj.num_events_received += 1; break;
    default: zw_ASSERT(false); break;
    }
    return true;
}

}  // namespace detail

bool msg_route(u32 dst, msg_t* msg, bool direct) {
    // A record of fewer than 64 bytes would read as no record at all.
    if (msg == nullptr || msg->num_bytes < sizeof(msg_t)) {
        channel_set_last_result(CHANNELRESULT_Refused);
        return false;
    }
    msg->dst_id = dst;
    const u32 num_bytes = msg->num_bytes;
    const u32 type = msg->msg_type;
    const u32 flags = msg->flags;
    msgtls_t* state = detail::msg_tls();
    // Nobody to take it: reported like a channel without reader.
    channel_set_last_result(CHANNELRESULT_Detached);
    if (!state || dst == 0) return false;

    msgnode_t* node = direct ? detail::msgtls_find_node(*state, dst) : nullptr;
    if (node) {
        msgnode_t& obj = *node;
        if (!detail::msgnode_receive(obj, msg)) {
            channel_set_last_result(CHANNELRESULT_Refused);
            return false;
        }
        zw_ASSERT(obj.handler != nullptr);
        if (obj.handler) obj.handler(obj, msg, obj.userctx);
    } else if (channel_t* channel = msgchannel_find(dst, true)) {
        if (!channel_write(*channel, 0, msg, num_bytes)) return false;
    } else {
        msgsocket_t* socket = detail::msgtls_find_socket(*state, dst);
        if (!socket) return false;
        msg->src_session = socket->session;
        zw_ASSERT(socket->socket != nullptr);
        if (!socket->socket || !socket->socket(*socket, msg, socket->userctx)) {
            channel_set_last_result(CHANNELRESULT_Refused);
            return false;
        }
    }
    channel_set_last_result(CHANNELRESULT_Ok);

    corecounters_t& counters = context_instance().counters;
    counters.num_msgs.fetch_add(1, std::memory_order_relaxed);
    counters.msg_bytes.fetch_add(num_bytes, std::memory_order_relaxed);
    if ((flags & MSGFLAG_TransportLayer) == 0 && log_is_enabled(LOGLEVEL_Trace, LOGCATEGORY_Message)) {
        log_sent(msg, type, flags);
    }
    return true;
}

bool msg_send(u32 dst, msg_t* msg) { return msg_route(dst, msg, false); }

bool msgsocket_deliver(msgsocket_t& socket, u32 dst, msg_t* msg) {
    // Bytes from another computer reach no handler unless the whole message
    // holds; msg_validate logs the rule that failed.
    if (msg == nullptr || !msg_validate(msg)) return false;
    msg->src_id = socket.id;
    return msg_route(dst, msg, true);
}

bool msgsocket_deliver_bytes(msgsocket_t& socket, u32 dst, void* bytes, u64 len) {
    msg_t* msg = msg_from_bytes(bytes, len);
    if (msg == nullptr) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Message, "refused received frame of %llu bytes: not a message",
                  static_cast<unsigned long long>(len));
        return false;
    }
    return msgsocket_deliver(socket, dst, msg);
}

bool msgchannel_read(channel_t& channel, msgnode_t** node, msg_t** msg, s64 count, u32 unit) {
    *node = nullptr;
    *msg = nullptr;
    msgtls_t* state = detail::msg_tls();
    // Without attached nodes the channels have no reader: nothing to wait for.
    if (!state || !state->channel || state->num_attached <= 0) return false;
    void* ptr = nullptr;
    u64 num_bytes = 0;
    if (!channel_wait_read_begin(channel, &ptr, &num_bytes, count, unit)) return false;

    msg_t* record = msg_from_bytes(ptr, num_bytes);
    if (record == nullptr) {
        channel_read_end(channel);
        return false;
    }
    zw_ASSERT(record->num_bytes == num_bytes);
    msgnode_t* target = detail::msgtls_find_node(*state, record->dst_id);
    if (target == nullptr) {
        // The node detached after the message was written.
        channel_read_end(channel);
        return false;
    }
    state->channel_active = &channel;
    if (!detail::msgnode_receive(*target, record)) {
        state->channel_active = nullptr;
        channel_read_end(channel);
        return false;
    }
    *node = target;
    *msg = record;
    return true;
}

void msgchannel_dispatch_channel(channel_t& channel, s64 count, u32 unit) {
    msgtls_t* state = detail::msg_tls();
    if (!state) return;
    state->channel_active = &channel;
    msgnode_t* node = nullptr;
    msg_t* msg = nullptr;
    while (msgchannel_read(channel, &node, &msg, count, unit)) {
        msgnode_t& obj = *node;
        zw_ASSERT(obj.handler != nullptr);
        if (obj.handler) obj.handler(obj, msg, obj.userctx);
        // The handler may have detached (or freed) its node: only the
        // thread's state is touched from here on.
        detail::msgtls_read_end(*state, channel);
        count = 0;
        unit = TIMEUNIT_Zero;
    }
    state->channel_active = nullptr;
}

void msgchannel_dispatch(s64 count, u32 unit) {
    msgtls_t* state = detail::msg_tls();
    if (!state) return;
    msgtls_t& tls = *state;
    zw_ASSERT(tls.channel_active == nullptr);
    if (tls.channel_active != nullptr || tls.channel == nullptr) return;
    msgchannel_dispatch_channel(tls.local_a, 0, TIMEUNIT_Zero);
    msgchannel_dispatch_channel(tls.local_b, 0, TIMEUNIT_Zero);
    // Work sent to the thread's own nodes while B was drained waits in A:
    // do not sleep on the main channel while it is there.
    if (!channel_is_empty(tls.local_a)) {
        count = 0;
        unit = TIMEUNIT_Zero;
    }
    msgchannel_dispatch_channel(*tls.channel, count, unit);
}

bool msgchannel_next(msgnode_t** node, msg_t** msg, s64 count, u32 unit) {
    *node = nullptr;
    *msg = nullptr;
    msgtls_t* state = detail::msg_tls();
    if (!state || !state->channel) return false;
    msgtls_t& tls = *state;
    zw_ASSERT(tls.channel_active == nullptr);
    if (tls.channel_active != nullptr) return false;
    if (msgchannel_read(tls.local_a, node, msg, 0, TIMEUNIT_Zero)) return true;
    if (msgchannel_read(tls.local_b, node, msg, 0, TIMEUNIT_Zero)) return true;
    if (!channel_is_empty(tls.local_a)) {
        count = 0;
        unit = TIMEUNIT_Zero;
    }
    return msgchannel_read(*tls.channel, node, msg, count, unit);
}

int msgchannel_poll_fd() {
    msgtls_t* state = detail::msg_tls();
    if (!state || !state->channel || state->num_attached <= 0) return -1;
    return channel_poll_fd(*state->channel);
}

bool msgchannel_poll_begin() {
    msgtls_t* state = detail::msg_tls();
    if (!state || !state->channel || state->num_attached <= 0) return false;
    if (!channel_is_empty(state->local_a) || !channel_is_empty(state->local_b)) return false;
    return channel_poll_begin(*state->channel);
}

void msgchannel_poll_end() {
    msgtls_t* state = detail::msg_tls();
    if (state && state->channel) channel_poll_end(*state->channel);
}

void msgchannel_consume() {
    msgtls_t* state = detail::msg_tls();
    if (!state) return;
    msgtls_t& tls = *state;
    zw_ASSERT(tls.channel_active != nullptr);
    if (tls.channel_active == nullptr) return;
    channel_t& channel = *tls.channel_active;
    tls.channel_active = nullptr;
    detail::msgtls_read_end(tls, channel);
}

}  // namespace zw

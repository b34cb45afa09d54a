// Requests and their replies, events and their subscribers, end of messages.
//
// Both sides of a request keep a header copy while it is open: the requester
// in its outstanding requests until the reply arrives, the receiver in its
// outstanding replies until it has answered. Tracking runs on the thread of
// the node concerned, so these lists take no lock. The event map and its
// stamp live under the channel-map mutex; events are routed after it is
// released.
#include <cstring>

#include "msgnode_internal.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/core/msgcontext.h"

namespace zw {

namespace {

msg_t header_copy(const msg_t* msg) {
    msg_t h;
    std::memcpy(&h, msg, sizeof(msg_t));
    return h;
}

// Copies the node's subscriber list from the event map when it has changed.
void refresh_subscribers(msgnode_t& obj) {
    msgcontext_t& ctx = msg_context();
    std::lock_guard<std::mutex> lock(ctx.channel_map_mutex);
    if (version_eq(obj.subscriber_stamp, ctx.event_stamp)) return;
    version_copy(obj.subscriber_stamp, ctx.event_stamp);
    array_clear(obj.subscribers);
    msgevent_t* entry = nullptr;
    if (!hashtable_find(ctx.event_map, u64(obj.id), entry)) return;
    for (unsigned int id : entry->subscribers) array_append(obj.subscribers, id);
}

// Both lists are kept sorted by (peer, sequence number): the peer of a
// request this node sent is its receiver, of one it received its sender.
// One request (same peer, same number) is never tracked twice. A settled
// entry stays in place as a tombstone (marker 0) until the tombstones
// outnumber the open entries, so that settling costs a search, not a move
// of the whole list.
struct requestkey_t {
    u32 peer;
    u32 seq;
};

inline u64 key_value(requestkey_t k) { return (u64(k.peer) << 32) | k.seq; }

inline requestkey_t entry_key(const msg_t& entry, bool received) {
    return requestkey_t{received ? entry.src_id : entry.dst_id, entry.seq_num};
}

// Index of the first entry not below key; found when it has the key.
bool lower_bound(const array_t<msg_t>& list, requestkey_t key, bool received, u64& index) {
    const u64 want = key_value(key);
    u64 low = 0;
    u64 high = array_size(list);
    while (low < high) {
        const u64 mid = low + (high - low) / 2;
        if (key_value(entry_key(array_get(list, mid), received)) < want)
            low = mid + 1;
        else
            high = mid;
    }
    index = low;
    return low < array_size(list) && key_value(entry_key(array_get(list, low), received)) == want;
}

// The entry answered by reply: the same sequence number, between the same
// two endpoints. requester: the entry is a request this node received (its
// sender is the reply's receiver); otherwise a request this node sent (its
// receiver is the reply's sender), so that a reply from anywhere else
// settles nothing.
bool find_request(const array_t<msg_t>& list, const msg_t* reply, bool requester, u64& index) {
    const requestkey_t key{requester ? reply->dst_id : reply->src_id, reply->seq_num};
    return lower_bound(list, key, requester, index);
}

inline bool is_open(const msg_t& entry) { return entry.marker != 0; }

void compact(array_t<msg_t>& list, u32& settled) {
    if (settled == 0) return;
    if (settled == array_size(list)) {
        array_clear(list);
    } else {
        u64 kept = 0;
        for (u64 i = 0; i < array_size(list); ++i) {
            const msg_t& entry = array_get(list, i);
            if (!is_open(entry)) continue;
            if (kept != i) array_lock(list, kept) = entry;
            kept += 1;
        }
        array_remove(list, kept, array_size(list) - kept);
    }
    settled = 0;
}

void settle(array_t<msg_t>& list, u32& settled, const msg_t* msg, bool requester) {
    u64 index = 0;
    if (!find_request(list, msg, requester, index)) return;
    msg_t& request = array_lock(list, index);
    if (!is_open(request)) return;
    zw_ASSERT(msg_user_id(msg) == msg_user_id(&request));
    request.marker = 0;
    settled += 1;
    const u64 open = array_size(list) - settled;
    if (open == 0 || (settled > 64 && settled > open)) compact(list, settled);
}

// Takes an entry out for good (a request that never left).
void forget(array_t<msg_t>& list, u32& settled, u64 index) {
    if (!is_open(array_get(list, index))) return;
    array_lock(list, index).marker = 0;
    settled += 1;
    const u64 open = array_size(list) - settled;
    if (open == 0 || (settled > 64 && settled > open)) compact(list, settled);
}

}  // namespace

namespace detail {

bool msgnode_track_request_as(msgnode_t& obj, const msg_t* msg, bool sender) {
    if (msg_flags(msg) & MSGFLAG_TransportLayer) return true;
    zw_ASSERT(msg_type(msg) == MSGTYPE_Request);
    if (msg == nullptr || msg->msg_type != MSGTYPE_Request) return true;
    array_t<msg_t>& list = sender ? obj.outstanding_requests : obj.outstanding_replies;
    u32& settled = sender ? obj.num_settled_requests : obj.num_settled_replies;
    const bool received = !sender;
    u64 index = 0;
    if (lower_bound(list, entry_key(*msg, received), received, index)) {
        msg_t& entry = array_lock(list, index);
        // The same request again (a peer repeating itself) is tracked once.
        if (is_open(entry)) return true;
        entry = header_copy(msg);
        settled -= 1;
        return true;
    }
    if (array_size(list) - settled >= MSGNODE_MAX_OUTSTANDING) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Message, "msgnode %u: refused request %u from %u: %u requests open",
                  obj.id, msg->seq_num, msg->src_id, unsigned(array_size(list) - settled));
        return false;
    }
    return array_insert(list, header_copy(msg), index);
}

void msgnode_track_reply_as(msgnode_t& obj, const msg_t* msg, bool sender) {
    if (msg_flags(msg) & MSGFLAG_TransportLayer) return;
    zw_ASSERT(msg_type(msg) == MSGTYPE_Reply);
    if (msg == nullptr || msg->msg_type != MSGTYPE_Reply) return;
    if (sender)
        settle(obj.outstanding_replies, obj.num_settled_replies, msg, true);
    else
        settle(obj.outstanding_requests, obj.num_settled_requests, msg, false);
}

}  // namespace detail

void msgnode_track_request(msgnode_t& obj, const msg_t* msg) {
    if (msg_flags(msg) & MSGFLAG_TransportLayer) return;
    zw_ASSERT(msg_type(msg) == MSGTYPE_Request);
    if (msg == nullptr || msg->msg_type != MSGTYPE_Request) return;
    if (msg_src(msg) == obj.id) {
        detail::msgnode_track_request_as(obj, msg, true);
    } else if (msg_dst(msg) == obj.id) {
        detail::msgnode_track_request_as(obj, msg, false);
    } else {
        zw_ASSERT(msg_src(msg) == obj.id || msg_dst(msg) == obj.id);
    }
}

void msgnode_track_reply(msgnode_t& obj, const msg_t* msg) {
    if (msg_flags(msg) & MSGFLAG_TransportLayer) return;
    zw_ASSERT(msg_type(msg) == MSGTYPE_Reply);
    if (msg == nullptr || msg->msg_type != MSGTYPE_Reply) return;
    if (msg_src(msg) == obj.id) detail::msgnode_track_reply_as(obj, msg, true);
    if (msg_dst(msg) == obj.id) detail::msgnode_track_reply_as(obj, msg, false);
}

bool msgnode_send_request(msgnode_t& obj, u32 dst, u32 user_id, msg_t* request) {
    if (request == nullptr) return false;
    zw_ASSERT(request->msg_id != 0);
    if (request->msg_id == 0) return false;
    const u32 seq = obj.next_request_seq;
    request->seq_num = seq;
    request->user_id = user_id;
    request->msg_type = MSGTYPE_Request;
    request->src_id = obj.id;
    request->src_session = obj.session;
    request->dst_id = dst;
    request->dst_session = 0;
    // Numbered and tracked before it leaves: a socket may carry it out and
    // bring its reply back before the send returns.
    obj.next_request_seq = seq + 1;
    if (!detail::msgnode_track_request_as(obj, request, true)) {
        obj.next_request_seq = seq;
        return false;
    }
    if (msg_route(dst, request, false)) return true;

    u64 index = 0;
    if (lower_bound(obj.outstanding_requests, requestkey_t{dst, seq}, false, index)) {
        forget(obj.outstanding_requests, obj.num_settled_requests, index);
    }
    // The number is not used up, unless a request sent meanwhile took the next one.
    if (obj.next_request_seq == seq + 1) obj.next_request_seq = seq;
    return false;
}

bool msgnode_send_reply(msgnode_t& obj, const msg_t* request, msg_t* reply, bool ack) {
    if (request == nullptr) return false;
    zw_ASSERT(request->msg_type == MSGTYPE_Request || ack == false);
    if (request->msg_type != MSGTYPE_Request) return false;
    // The request is read before the reply is written: they may share bytes.
    const msg_t req = header_copy(request);
    msg_t empty{};
    if (reply == nullptr) {
        empty.marker = MSG_MARKER;
        empty.num_bytes = sizeof(msg_t);
        empty.data_offset = 0;
        empty.msg_id = req.msg_id;
        empty.reserved0 = req.reserved0;
        reply = &empty;
    } else {
        zw_ASSERT(request->msg_id == reply->msg_id);
    }
    if (!ack) reply->flags |= MSGFLAG_Nack;
    reply->seq_num = req.seq_num;
    reply->user_id = req.user_id;
    reply->msg_type = MSGTYPE_Reply;
    reply->src_id = obj.id;
    reply->src_session = obj.session;
    reply->dst_session = req.src_session;
    if (!msg_route(req.src_id, reply, false)) return false;
    obj.num_replies_sent += 1;
    detail::msgnode_track_reply_as(obj, reply, true);
    return true;
}

bool msgnode_send_ack(msgnode_t& obj, const msg_t* request, msg_t* reply) {
    return msgnode_send_reply(obj, request, reply, true);
}

bool msgnode_send_nack(msgnode_t& obj, const msg_t* request, msg_t* reply) {
    return msgnode_send_reply(obj, request, reply, false);
}

bool msgnode_send_event(msgnode_t& obj, msg_t* event) {
    if (event == nullptr) return false;
    zw_ASSERT(event->msg_id != 0);
    if (event->msg_id == 0) return false;
    refresh_subscribers(obj);
    event->seq_num = obj.next_event_seq;
    event->msg_type = MSGTYPE_Event;
    event->src_id = obj.id;
    event->dst_session = 0;
    bool all = true;
    bool any = false;
    // By index: a handler reached through a socket may refresh the cache.
    for (u64 i = 0; i < array_size(obj.subscribers); ++i) {
        const u32 subscriber = array_get(obj.subscribers, i);
        // A socket restamps src_session with its own; every subscriber sees the node's.
        event->src_session = obj.session;
        if (msg_route(subscriber, event, false))
            any = true;
        else
            all = false;
    }
    if (any) obj.next_event_seq += 1;
    return all;
}

bool msgsocket_send_nack(msgsocket_t& obj, const msg_t* request) {
    if (request == nullptr) return false;
    msg_t h{};
    h.marker = MSG_MARKER;
    h.num_bytes = sizeof(msg_t);
    h.seq_num = request->seq_num;
    h.user_id = request->user_id;
    h.msg_id = request->msg_id;
    h.reserved0 = request->reserved0;
    h.msg_type = MSGTYPE_Reply;
    h.flags = MSGFLAG_Nack;
    h.src_id = obj.id;
    h.src_session = obj.session;
    h.dst_session = request->src_session;
    return msg_route(request->src_id, &h, false);
}

bool msg_subscribe(u32 subscriber, u32 publisher) {
    msgcontext_t& ctx = msg_context();
    std::lock_guard<std::mutex> lock(ctx.channel_map_mutex);
    msgevent_t* entry = nullptr;
    bool created = false;
    if (!hashtable_find(ctx.event_map, u64(publisher), entry)) {
        msgevent_t fresh;
        fresh.id = publisher;
        array_init(fresh.subscribers);
        if (!hashtable_insert(ctx.event_map, fresh, entry)) return false;
        created = true;
    }
    u64 index = 0;
    if (array_find(entry->subscribers, u64(subscriber), index)) return false;
    if (!array_insert(entry->subscribers, static_cast<unsigned int>(subscriber), index)) {
        if (created) {
            array_term(entry->subscribers);
            hashtable_remove(ctx.event_map, u64(publisher));
        }
        return false;
    }
    version_increment(ctx.event_stamp);
    return true;
}

bool msg_unsubscribe(u32 subscriber, u32 publisher) {
    msgcontext_t& ctx = msg_context();
    std::lock_guard<std::mutex> lock(ctx.channel_map_mutex);
    msgevent_t* entry = nullptr;
    if (!hashtable_find(ctx.event_map, u64(publisher), entry)) return false;
    u64 index = 0;
    if (!array_find(entry->subscribers, u64(subscriber), index)) return false;
    array_remove(entry->subscribers, index, 1);
    version_increment(ctx.event_stamp);
    if (array_is_empty(entry->subscribers)) {
        array_term(entry->subscribers);
        hashtable_remove(ctx.event_map, u64(publisher));
    }
    return true;
}

bool msgnode_subscribe(msgnode_t& obj, u32 publisher) {
    if (!msg_subscribe(obj.id, publisher)) return false;
    obj.num_subscriptions += 1;
    return true;
}

bool msgnode_unsubscribe(msgnode_t& obj, u32 publisher) {
    if (!msg_unsubscribe(obj.id, publisher)) return false;
    obj.num_subscriptions -= 1;
    return true;
}

bool msgsocket_subscribe(msgsocket_t& obj, u32 publisher) {
    if (!msg_subscribe(obj.id, publisher)) return false;
    obj.num_subscriptions += 1;
    return true;
}

bool msgsocket_unsubscribe(msgsocket_t& obj, u32 publisher) {
    if (!msg_unsubscribe(obj.id, publisher)) return false;
    obj.num_subscriptions -= 1;
    return true;
}

u64 msgnode_num_subscribers(msgnode_t& obj) {
    refresh_subscribers(obj);
    return array_size(obj.subscribers);
}

bool msgchannel_send_eom(u32 id) {
    channel_t* channel = msgchannel_find(id, false);
    if (channel == nullptr) return false;
    log_print(LOGLEVEL_Trace, LOGCATEGORY_Message, "sent EOM: %u", id);
    return channel_write_eom(*channel);
}

bool msgchannel_is_eom() {
    msgtls_t* state = detail::msg_tls();
    return state && state->channel && channel_is_eom(*state->channel);
}

bool msgchannel_has_eom() {
    msgtls_t* state = detail::msg_tls();
    return state && state->channel && channel_has_eom(*state->channel);
}

}  // namespace zw

// Message endpoints: nodes, sockets and the channels of the threads that
// serve them.
//
// Nodes and sockets are attached, detached and served only on their own
// thread; other threads look up the channel map (under the channel-map mutex)
// and write into channels. Attaching and detaching take the attach mutex, then
// the channel-map mutex.
#include <chrono>
#include <cstring>
#include <random>

#include "msgnode_internal.h"
#include "zw/core/context.h"
#include "zw/core/datetime.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/core/memory.h"
#include "zw/core/msgcontext.h"
#include "zw/core/msgnames.h"

namespace zw {

namespace {

// Bytes an end-of-messages marker takes in a ring: its marker alone.
constexpr u64 EOM_RECORD_BYTES = sizeof(channelmarker_t);

u32 endpoint_id_new() {
    msgcontext_t& ctx = msg_context();
    u32 id = ctx.endpoint_counter.fetch_add(1);
    if (id == 0) id = ctx.endpoint_counter.fetch_add(1);
    return id;
}

// Where the sessions of this process's sockets start. A socket's session
// goes to the computer at its other end, which takes a session it has not
// seen for a restart of this side; a restarted process counting from the
// same number would come back unnoticed. Well below the top, so a socket
// attaches a thousand million times before its session wraps to 0, the
// number that stands for no session.
u32 socket_session_base() {
    static const u32 base = [] {
        std::random_device source;
        return u32(source()) & 0x3FFFFFFFu;
    }();
    return base;
}

// The thread stops reading its channels; records left in them stay unread.
void msgtls_detach_channels(msgtls_t& state) {
    state.detach_pending = false;
    channel_t& main = *state.channel;
    channel_detach(main);
    channel_detach(state.local_a);
    channel_detach(state.local_b);
    const bool only_eom = channel_is_eom(main) && channel_num_pending(main) == EOM_RECORD_BYTES;
    if (!channel_is_empty(main) && !only_eom) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Message, "channel detached with pending messages");
    }
    // A thread without nodes keeps no grown rings.
    if (channel_is_empty(main)) channel_clear(main);
    if (channel_is_empty(state.local_a)) channel_clear(state.local_a);
    if (channel_is_empty(state.local_b)) channel_clear(state.local_b);
}

// Logs and forgets the requests a detaching node leaves open.
void log_outstanding(array_t<msg_t>& list, u32& settled, u32 id, const char* fmt) {
    const u64 open = array_size(list) - settled;
    settled = 0;
    if (open == 0) {
        array_clear(list);
        return;
    }
    log_print(LOGLEVEL_Warning, LOGCATEGORY_Message, fmt, id, size_t(open));
    string_t* text = tls_push_string();
    for (const msg_t& entry : list) {
        if (entry.marker == 0) continue;  // settled
        msg_t header;
        std::memcpy(&header, &entry, sizeof(msg_t));
        header.data_offset = 0;
        if (!text) continue;
        string_set_char(*text, '\n');
        msg_dump(&header, *text);
        log_write_string(LOGLEVEL_Warning, LOGCATEGORY_Message, *text);
    }
    if (text) tls_pop_string();
    array_clear(list);
}

}  // namespace

namespace detail {

msgtls_t* msg_tls() {
    if (!context_is_running()) return nullptr;
    tls_t* tls = get_tls();
    return tls ? tls->msg : nullptr;
}

msgnode_t* msgtls_find_node(msgtls_t& state, u32 id) {
    if (!state.channel || id == 0) return nullptr;
    msgnode_t** found = nullptr;
    return hashtable_find(state.attached_nodes, u64(id), found) ? *found : nullptr;
}

msgsocket_t* msgtls_find_socket(msgtls_t& state, u32 id) {
    if (!state.channel || id == 0) return nullptr;
    msgsocket_t** found = nullptr;
    return hashtable_find(state.attached_sockets, u64(id), found) ? *found : nullptr;
}

void msgtls_read_end(msgtls_t& state, channel_t& channel) {
    channel_read_end(channel);
    if (state.detach_pending && state.num_attached == 0 && state.channel) msgtls_detach_channels(state);
}

}  // namespace detail

void msgchannel_thread_init(tls_t* tls) {
    if (!tls) return;
    auto* state = memory_alloc_t<msgtls_t>(memorytag("tls"));
    tls->msg = state;
    if (!state) return;
    state->num_attached = 0;
    state->channel = nullptr;
    state->channel_active = nullptr;
    channel_init(state->local_a);
    channel_init(state->local_b);
    state->detach_pending = false;
}

void msgchannel_thread_term(tls_t* tls) {
    if (!tls || !tls->msg) return;
    msgtls_t& obj = *tls->msg;
    zw_ASSERT(obj.num_attached == 0);
    zw_ASSERT(obj.channel_active == nullptr);
    if (obj.channel) {
        zw_ASSERT(hashtable_size(obj.attached_nodes) == 0);
        zw_ASSERT(hashtable_size(obj.attached_sockets) == 0);
        // A thread that leaves with nodes attached stops reading, so that
        // writers to its main channel fail instead of waiting for it.
        if (channel_is_attached(*obj.channel)) {
            channel_detach(*obj.channel);
            channel_detach(obj.local_a);
            channel_detach(obj.local_b);
        }
        hashtable_term(obj.attached_nodes);
        hashtable_term(obj.attached_sockets);
        // The channels go back to the core context for the next thread that
        // attaches.
        channel_clear(*obj.channel);
        channel_clear(obj.local_a);
        channel_clear(obj.local_b);
        msgcontext_t& ctx = msg_context();
        std::lock_guard<std::mutex> lock(ctx.channel_map_mutex);
        if (array_append(ctx.free_channels, msgfreechannels_t{obj.channel, obj.local_a, obj.local_b})) {
            channel_init(obj.local_a);
            channel_init(obj.local_b);
        }
        obj.channel = nullptr;
    }
    channel_close(obj.local_a);
    channel_close(obj.local_b);
    channel_term(obj.local_a);
    channel_term(obj.local_b);
    memory_release(tls->msg);
    tls->msg = nullptr;
}

bool msgchannel_open(msgtls_t& state) {
    if (state.channel) return true;
    {
        // The channels of a thread that has ended, if there are any.
        msgcontext_t& ctx = msg_context();
        std::lock_guard<std::mutex> lock(ctx.channel_map_mutex);
        if (array_not_empty(ctx.free_channels) && !state.local_a.impl && !state.local_b.impl) {
            const msgfreechannels_t entry = array_get(ctx.free_channels, array_size(ctx.free_channels) - 1);
            array_remove(ctx.free_channels, array_size(ctx.free_channels) - 1, 1);
            state.channel = entry.main;
            state.local_a = entry.local_a;
            state.local_b = entry.local_b;
        }
    }
    if (state.channel) {
        hashtable_init(state.attached_nodes);
        hashtable_init(state.attached_sockets);
        return true;
    }
    if (!channel_open(state.local_a)) return false;
    if (!channel_open(state.local_b)) {
        channel_close(state.local_a);
        return false;
    }
    auto* ch = memory_alloc_t<channel_t>(memorytag("rtr"), 0);
    bool ok = ch != nullptr;
    if (ok) {
        channel_init(*ch);
        ok = channel_open(*ch);
        if (ok) {
            msgcontext_t& ctx = msg_context();
            std::lock_guard<std::mutex> lock(ctx.channel_map_mutex);
            ok = array_append(ctx.channels, ch);
        }
        if (!ok) {
            channel_close(*ch);
            channel_term(*ch);
            memory_release(ch);
        }
    }
    if (!ok) {
        channel_close(state.local_a);
        channel_close(state.local_b);
        return false;
    }
    // From here on the main channel belongs to the core context.
    state.channel = ch;
    hashtable_init(state.attached_nodes);
    hashtable_init(state.attached_sockets);
    return true;
}

channel_t* msgchannel_find(u32 id, bool local) {
    if (id == 0) return nullptr;
    channel_t* channel = nullptr;
    {
        msgcontext_t& ctx = msg_context();
        std::lock_guard<std::mutex> lock(ctx.channel_map_mutex);
        msgchannel_t* entry = nullptr;
        if (hashtable_find(ctx.channel_map, u64(id), entry)) channel = entry->channel;
    }
    if (!channel || !local) return channel;
    msgtls_t* state = detail::msg_tls();
    if (!state || state->channel != channel) return channel;
    // Never the channel being read: it cannot grow under the record in hand.
    return state->channel_active == &state->local_a ? &state->local_b : &state->local_a;
}

s32 msgchannel_num_attached() {
    msgtls_t* state = detail::msg_tls();
    return state ? state->num_attached : 0;
}

// Nodes.

void msgnode_init(msgnode_t& obj) {
    obj.id = endpoint_id_new();
    zw_ASSERT(obj.id != 0);
    obj.session = 0;
    obj.num_requests_received = 0;
    obj.next_request_seq = 0;
    obj.num_replies_received = 0;
    obj.num_replies_sent = 0;
    obj.num_events_received = 0;
    obj.next_event_seq = 0;
    obj.num_subscriptions = 0;
    obj.channel = nullptr;
    obj.handler = nullptr;
    obj.userctx = nullptr;
    version_init(obj.subscriber_stamp);
    array_init(obj.subscribers);
    array_init(obj.outstanding_requests);
    array_init(obj.outstanding_replies);
    obj.num_settled_requests = 0;
    obj.num_settled_replies = 0;
}

void msgnode_term(msgnode_t& obj) {
    zw_ASSERT(obj.channel == nullptr);
    if (context_is_running()) msgnode_clear_name(obj.id);
    zw_ASSERT(obj.num_subscriptions == 0);
    array_term(obj.subscribers);
    array_term(obj.outstanding_requests);
    array_term(obj.outstanding_replies);
    version_term(obj.subscriber_stamp);
}

u32 msgnode_id(const msgnode_t& obj) { return obj.id; }
u32 msgnode_num_outstanding(const msgnode_t& obj) {
    return u32(array_size(obj.outstanding_requests) - obj.num_settled_requests);
}
bool msgnode_has_outstanding(const msgnode_t& obj) { return msgnode_num_outstanding(obj) != 0; }

bool msgnode_attach(msgnode_t& obj, msgnode_handler_fn handler, void* userctx) {
    zw_ASSERT(obj.channel == nullptr);
    zw_ASSERT(obj.handler == nullptr);
    zw_ASSERT(obj.userctx == nullptr);
    msgtls_t* state = detail::msg_tls();
    if (!state) return false;
    msgcontext_t& ctx = msg_context();
    std::lock_guard<std::mutex> attach(ctx.attach_mutex);
    if (!msgchannel_open(*state)) return false;

    msgnode_t* node = &obj;
    msgnode_t** slot = nullptr;
    if (!hashtable_insert(state->attached_nodes, node, slot)) return false;
    {
        std::lock_guard<std::mutex> lock(ctx.channel_map_mutex);
        msgchannel_t* entry = nullptr;
        if (!hashtable_insert(ctx.channel_map, msgchannel_t{obj.id, state->channel}, entry)) {
            hashtable_remove(state->attached_nodes, u64(obj.id));
            return false;
        }
    }
    if (state->num_attached++ == 0) {
        state->detach_pending = false;
        channel_attach(*state->channel);
        channel_attach(state->local_a);
        channel_attach(state->local_b);
    }
    obj.session += 1;
    obj.channel = state->channel;
    obj.handler = handler;
    obj.userctx = userctx;
    ctx.attach_cv.notify_all();
    return true;
}

void msgnode_detach(msgnode_t& obj) {
    if (obj.channel == nullptr) return;
    msgtls_t* state = detail::msg_tls();
    msgcontext_t& ctx = msg_context();
    std::lock_guard<std::mutex> attach(ctx.attach_mutex);
    // Only the thread that attached the node may detach it; checked before
    // anything changes, so that misuse leaves both threads' state intact.
    const bool exists = state != nullptr && detail::msgtls_find_node(*state, obj.id) == &obj;
    zw_ASSERT(exists);
    if (!exists) return;
    msgtls_t& tls = *state;

    obj.channel = nullptr;
    obj.handler = nullptr;
    obj.userctx = nullptr;

    zw_ASSERT(tls.num_attached > 0);
    if (tls.num_attached > 0) tls.num_attached -= 1;
    if (tls.num_attached == 0) {
        // Inside a handler the record in hand is released first.
        if (tls.channel_active)
            tls.detach_pending = true;
        else
            msgtls_detach_channels(tls);
    }

    log_outstanding(obj.outstanding_requests, obj.num_settled_requests, obj.id,
                    "msgnode detached with outstanding requests: %u (%zu messages)");
    log_outstanding(obj.outstanding_replies, obj.num_settled_replies, obj.id,
                    "msgnode detached with outstanding replies: %u (%zu messages)");

    hashtable_remove(tls.attached_nodes, u64(obj.id));
    {
        std::lock_guard<std::mutex> lock(ctx.channel_map_mutex);
        const bool removed = hashtable_remove(ctx.channel_map, u64(obj.id));
        zw_ASSERT_MSG(removed, "exists");
    }
    msgnode_clear_name(obj.id);
    ctx.attach_cv.notify_all();
}

bool msgnode_is_attached(const msgnode_t& obj) { return msg_endpoint_is_attached(obj.id); }

bool msg_endpoint_is_attached(u32 id) {
    if (!context_is_running()) return false;
    channel_t* channel = nullptr;
    {
        msgcontext_t& ctx = msg_context();
        std::lock_guard<std::mutex> lock(ctx.channel_map_mutex);
        msgchannel_t* entry = nullptr;
        if (hashtable_find(ctx.channel_map, u64(id), entry)) channel = entry->channel;
    }
    // Main channels live until the core ends.
    if (channel) return channel_is_attached(*channel);
    if (id == 0) return false;
    msgtls_t* state = detail::msg_tls();
    return state && detail::msgtls_find_socket(*state, id) != nullptr;
}

bool msgnode_wait_attached(const msgnode_t& obj, s64 count, u32 unit) {
    if (msgnode_is_attached(obj)) return true;
    const s64 us = datetime_convert(count, unit, TIMEUNIT_Microseconds);
    if (us <= 0) return false;
    msgcontext_t& ctx = msg_context();
    const u32 id = obj.id;
    auto attached = [id]() { return msg_endpoint_is_attached(id); };
    std::unique_lock<std::mutex> lock(ctx.attach_mutex);
    // Waits longer than about 35 years count as waits without limit.
    if (unit == TIMEUNIT_Infinite || us >= (s64(1) << 50)) {
        ctx.attach_cv.wait(lock, attached);
        return true;
    }
    return ctx.attach_cv.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::microseconds(us), attached);
}

// Sockets.

void msgsocket_init(msgsocket_t& obj) {
    obj.id = endpoint_id_new();
    zw_ASSERT(obj.id != 0);
    obj.session = socket_session_base();
    obj.num_subscriptions = 0;
    obj.socket = nullptr;
    obj.userctx = nullptr;
}

void msgsocket_term(msgsocket_t& obj) {
    zw_ASSERT(obj.num_subscriptions == 0);
    if (context_is_running()) msgnode_clear_name(obj.id);
    zw_ASSERT(msgsocket_is_attached(obj) == false);
}

u32 msgsocket_id(const msgsocket_t& obj) { return obj.id; }
u32 msgsocket_session(const msgsocket_t& obj) { return obj.session; }

bool msgsocket_attach(msgsocket_t& obj, msgsocket_send_fn function, void* userctx) {
    zw_ASSERT(function != nullptr);
    zw_ASSERT(obj.socket == nullptr);
    zw_ASSERT(obj.userctx == nullptr);
    // Attached sockets always have a callback: one that has one is attached.
    if (!function || obj.socket) return false;
    msgtls_t* state = detail::msg_tls();
    if (!state) return false;
    msgcontext_t& ctx = msg_context();
    std::lock_guard<std::mutex> attach(ctx.attach_mutex);
    if (!msgchannel_open(*state)) return false;
    msgsocket_t* socket = &obj;
    msgsocket_t** slot = nullptr;
    if (!hashtable_insert(state->attached_sockets, socket, slot)) return false;
    obj.session += 1;
    obj.socket = function;
    obj.userctx = userctx;
    return true;
}

void msgsocket_detach(msgsocket_t& obj) {
    msgtls_t* state = detail::msg_tls();
    msgcontext_t& ctx = msg_context();
    std::lock_guard<std::mutex> attach(ctx.attach_mutex);
    const bool exists = state != nullptr && detail::msgtls_find_socket(*state, obj.id) == &obj;
    zw_ASSERT(exists);
    if (!exists) return;
    obj.socket = nullptr;
    obj.userctx = nullptr;
    hashtable_remove(state->attached_sockets, u64(obj.id));
    msgnode_clear_name(obj.id);
}

bool msgsocket_is_attached(const msgsocket_t& obj) { return msg_endpoint_is_attached(obj.id); }

}  // namespace zw

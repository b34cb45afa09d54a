// Helpers shared by the endpoint, routing and request tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "test_support.h"
#include "zw/core/context.h"
#include "zw/core/msgbuilder.h"
#include "zw/core/msgnode.h"

namespace zwtest {

constexpr zw::u16 TEST_MSG = 2001;
constexpr zw::u16 TEST_FIELD = 1;

// A header-only message of the given type.
inline zw::msg_t header_msg(zw::u16 id, zw::u32 type = zw::MSGTYPE_Request) {
    zw::msg_t h{};
    h.marker = zw::MSG_MARKER;
    h.num_bytes = sizeof(zw::msg_t);
    h.msg_id = id;
    h.msg_type = type;
    return h;
}

// What a handler or a send callback saw of one message.
struct seen_t {
    zw::u32 type, msg_id, seq, user_id, src, src_session, dst, dst_session, flags, num_bytes;
    zw::u32 value;        // TEST_FIELD, or ~0 when absent
    zw::u32 outstanding;  // the receiving node's outstanding requests during the call
};

inline seen_t seen_of(const zw::msg_t* msg, zw::u32 outstanding = 0) {
    seen_t s{};
    s.type = msg->msg_type;
    s.msg_id = msg->msg_id;
    s.seq = msg->seq_num;
    s.user_id = msg->user_id;
    s.src = msg->src_id;
    s.src_session = msg->src_session;
    s.dst = msg->dst_id;
    s.dst_session = msg->dst_session;
    s.flags = msg->flags;
    s.num_bytes = msg->num_bytes;
    s.value = ~0u;
    s.outstanding = outstanding;
    if (const zw::msgdata_t* root = zw::msg_data(msg)) zw::msgdata_get_u32(root, nullptr, TEST_FIELD, s.value);
    return s;
}

// A node's user context: records what arrives and runs an optional action.
struct inbox_t {
    std::vector<seen_t> msgs;
    std::function<void(zw::msgnode_t&, zw::msg_t*)> on_msg;
};

inline void inbox_handler(zw::msgnode_t& node, zw::msg_t* msg, void* userctx) {
    auto* inbox = static_cast<inbox_t*>(userctx);
    inbox->msgs.push_back(seen_of(msg, zw::msgnode_num_outstanding(node)));
    if (inbox->on_msg) inbox->on_msg(node, msg);
}

// Builds messages with one U32 field (and optionally a Raw payload).
struct builder_t {
    zw::msgbuilder_t b;
    builder_t() { zw::msgbuilder_init(b); }
    ~builder_t() {
        if (b.is_locked) zw::msgbuilder_unlock(b);
        zw::msgbuilder_term(b);
    }
    zw::msg_t* make(zw::u16 id, zw::u32 value, zw::u64 raw_bytes = 0) {
        if (b.is_locked) zw::msgbuilder_unlock(b);
        zw::msgbuilder_lock(b);
        zw::msg_t* msg = nullptr;
        zw::msgbuilder_begin(b, id, zw::MSGDATATYPE_Object);
        zw::msgbuilder_add_u32(b, TEST_FIELD, value);
        if (raw_bytes) {
            zw::buffer_t raw;
            zw::buffer_init(raw);
            zw::u8* p = nullptr;
            zw::buffer_lock(raw, raw_bytes, &p);
            std::memset(p, 0x5a, raw_bytes);
            zw::buffer_unlock(raw, raw_bytes);
            zw::msgbuilder_add_raw(b, 2, raw);
            zw::buffer_term(raw);
        }
        zw::msgbuilder_end(b, &msg);
        return msg;
    }
};

// Runs f on a thread of its own inside the core and waits for it.
template <typename F>
void on_other_thread(F f) {
    std::thread t([&] {
        zw::context_init();
        f();
        zw::context_term();
    });
    t.join();
}

// Calls dispatch with a short wait until done() holds or 10 seconds pass.
inline bool dispatch_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        zw::msgchannel_dispatch(20, zw::TIMEUNIT_Milliseconds);
    }
    return true;
}

}  // namespace zwtest

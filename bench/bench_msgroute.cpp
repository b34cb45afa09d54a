// Messages routed from this thread to a worker thread's node and dispatched
// to its handler: small messages per second, 1 MiB payloads in MB/s, and
// request/reply round trips.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "zw/core/context.h"
#include "zw/core/msgbuilder.h"
#include "zw/core/msgnode.h"

using namespace zw;

namespace {

constexpr u16 BENCH_MSG = 2001;

// A worker thread with one node: answers requests with an empty ack and
// counts what it handles, until the end-of-messages marker.
struct worker_t {
    msgnode_t node;
    std::atomic<u64> handled{0};
    std::thread thread;
};

void worker_handler(msgnode_t& node, msg_t* msg, void* userctx) {
    auto* w = static_cast<worker_t*>(userctx);
    if (msg_type(msg) == MSGTYPE_Request) msgnode_send_ack(node, msg, nullptr);
    w->handled.fetch_add(1, std::memory_order_release);
}

void worker_start(worker_t& w) {
    msgnode_init(w.node);
    w.thread = std::thread([&w] {
        context_init();
        msgnode_attach(w.node, worker_handler, &w);
        while (!msgchannel_is_eom()) msgchannel_dispatch(0, TIMEUNIT_Infinite);
        msgnode_detach(w.node);
        context_term();
    });
    msgnode_wait_attached(w.node, 10, TIMEUNIT_Seconds);
}

void worker_stop(worker_t& w) {
    msgchannel_send_eom(msgnode_id(w.node));
    w.thread.join();
    msgnode_term(w.node);
}

void wait_handled(worker_t& w, u64 count) {
    while (w.handled.load(std::memory_order_acquire) < count) std::this_thread::yield();
}

// A message with one U32 field and range(0) bytes of Raw payload.
msg_t* build(msgbuilder_t& b, u64 payload) {
    msgbuilder_lock(b);
    msgbuilder_begin(b, BENCH_MSG, MSGDATATYPE_Object);
    msgbuilder_add_u32(b, 1, 7);
    if (payload) {
        buffer_t raw;
        buffer_init(raw);
        u8* p = nullptr;
        buffer_lock(raw, payload, &p);
        std::memset(p, 0x5a, payload);
        buffer_unlock(raw, payload);
        msgbuilder_add_raw(b, 2, raw);
        buffer_term(raw);
    }
    msg_t* msg = nullptr;
    msgbuilder_end(b, &msg);
    return msg;
}

// Each iteration routes one batch of events to the worker's node and waits
// until its handler has seen them all.
void BM_RouteToWorker(benchmark::State& state) {
    const u64 payload = u64(state.range(0));
    const u64 batch = payload <= 1024 ? 10000 : 16;
    context_scope_t core;
    worker_t w;
    worker_start(w);
    msgbuilder_t b;
    msgbuilder_init(b);
    msg_t* msg = build(b, payload);
    msg->msg_type = MSGTYPE_Event;
    const u32 dst = msgnode_id(w.node);
    u64 sent = 0;
    for (auto _ : state) {
        for (u64 i = 0; i < batch; ++i) {
            if (!msg_send(dst, msg)) {
                state.SkipWithError("route failed");
                break;
            }
            sent += 1;
        }
        wait_handled(w, sent);
    }
    state.SetItemsProcessed(i64(sent));
    state.SetBytesProcessed(i64(sent * msg->num_bytes));
    state.counters["msg_bytes"] = double(msg->num_bytes);
    msgbuilder_unlock(b);
    msgbuilder_term(b);
    worker_stop(w);
}
BENCHMARK(BM_RouteToWorker)->Arg(0)->Arg(1 << 20)->UseRealTime();

// One request from a node of this thread to the worker and its reply back,
// per iteration: two messages routed and dispatched.
void BM_RequestReplyRoundTrip(benchmark::State& state) {
    context_scope_t core;
    worker_t w;
    worker_start(w);
    msgnode_t node;
    msgnode_init(node);
    std::atomic<u64> replies{0};
    msgnode_attach(
        node, [](msgnode_t&, msg_t*, void* userctx) { static_cast<std::atomic<u64>*>(userctx)->fetch_add(1); },
        &replies);
    msgbuilder_t b;
    msgbuilder_init(b);
    msg_t* msg = build(b, 0);
    const u32 dst = msgnode_id(w.node);
    u64 n = 0;
    for (auto _ : state) {
        if (!msgnode_send_request(node, dst, 1, msg)) {
            state.SkipWithError("request failed");
            break;
        }
        n += 1;
        while (replies.load() < n) msgchannel_dispatch(0, TIMEUNIT_Infinite);
    }
    state.SetItemsProcessed(i64(2 * n));
    msgbuilder_unlock(b);
    msgbuilder_term(b);
    msgnode_detach(node);
    msgnode_term(node);
    worker_stop(w);
}
BENCHMARK(BM_RequestReplyRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

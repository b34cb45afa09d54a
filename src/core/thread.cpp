// Worker threads, one-shot signals and approximate float equality.
#include "zw/core/thread.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "zw/core/context.h"
#include "zw/core/datetime.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/core/memory.h"
#include "zw/core/string.h"

namespace zw {

// The thread record (tag "thr").
struct threadimpl_t {
    pthread_t thread;
    std::atomic<bool> is_running;  // from the start call until the thread has left the core
    string_t name;
    thread_fn fn;
    void* userctx;
    // Hand-over between owner and thread, guarded by g_handover: once the
    // owner detaches, the thread frees its own record before leaving the core.
    bool detached;
    bool returned;  // the thread function has returned
};

struct signal_t {
    u8 value;
    u8 is_set;
    std::mutex mutex;
    std::condition_variable cond;
};

namespace {

std::mutex g_handover;

constexpr auto JOIN_POLL_INTERVAL = std::chrono::milliseconds(16);

void record_free(threadimpl_t* rec) {
    string_term(rec->name);
    rec->is_running.~atomic();
    memory_release(rec);
}

void* thread_entry(void* arg) {
    auto* rec = static_cast<threadimpl_t*>(arg);
    context_init();
    rec->fn(rec->userctx);

    bool detached = false;
    {
        std::lock_guard<std::mutex> lock(g_handover);
        detached = rec->detached;
        rec->returned = true;
    }
    if (detached) {
        // Nobody holds the record any more; free it while still inside the
        // core, so that it is gone before a shutdown this thread may cause.
        record_free(rec);
        context_term();
        return nullptr;
    }
    context_term();
    rec->is_running.store(false, std::memory_order_release);
    return nullptr;
}

// Lets go of the handle's record: a thread still inside its function is
// detached (it frees the record itself), any other is joined and freed.
void thread_release(thread_t& obj, bool may_detach) {
    threadimpl_t* rec = obj.impl;
    obj.impl = nullptr;
    if (!rec) return;
    if (may_detach && rec->is_running.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(g_handover);
        if (!rec->returned) {
            rec->detached = true;
            pthread_detach(rec->thread);
            return;
        }
    }
    // Joining a thread whose function has returned waits only until it has
    // left the core.
    pthread_join(rec->thread, nullptr);
    record_free(rec);
}

}  // namespace

void thread_init(thread_t& obj) { obj.impl = nullptr; }

void thread_start(thread_t& obj, const string_t& name, thread_fn fn, void* userctx) {
    zw_ASSERT(thread_is_running(obj) == false);
    zw_ASSERT(obj.impl == nullptr);
    // The handle takes the new thread; an earlier one is let go properly.
    if (obj.impl) thread_release(obj, true);

    auto* rec = memory_alloc_t<threadimpl_t>(memorytag("thr"));
    if (!rec) return;
    new (&rec->is_running) std::atomic<bool>(true);
    string_init(rec->name);
    string_copy_bytes(rec->name, string_cstr(name), string_length(name));
    rec->fn = fn;
    rec->userctx = userctx;
    rec->detached = false;
    rec->returned = false;

    const int rc = pthread_create(&rec->thread, nullptr, thread_entry, rec);
    if (rc != 0) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_General, "failed to create thread: %s (%s)", string_cstr(rec->name),
                  std::strerror(rc));
        record_free(rec);
        return;
    }
    obj.impl = rec;
}

bool thread_is_running(const thread_t& obj) {
    return obj.impl != nullptr && obj.impl->is_running.load(std::memory_order_acquire);
}

void thread_join(thread_t& obj, s64 count, u32 unit) {
    if (!obj.impl) return;
    const i64 timeout = datetime_to_ticks(count, unit);
    const bool finite = timeout > 0 && unit != TIMEUNIT_Infinite && timeout != INT64_MAX;
    if (finite && thread_is_running(obj)) {
        const u64 start = datetime_ticks();
        while (thread_is_running(obj) && datetime_ticks() - start < u64(timeout)) {
            std::this_thread::sleep_for(JOIN_POLL_INTERVAL);
        }
    }
    thread_release(obj, finite);
}

void thread_term(thread_t& obj) {
    zw_ASSERT(thread_is_running(obj) == false);
    thread_release(obj, true);
}

// Signals

void signal_create(signal_t*& sig) {
    sig = memory_alloc_t<signal_t>(memorytag("sig"));
    if (!sig) return;
    sig->value = 0;
    sig->is_set = 0;
    new (&sig->mutex) std::mutex();
    new (&sig->cond) std::condition_variable();
}

void signal_destroy(signal_t*& sig) {
    if (!sig) return;
    sig->cond.~condition_variable();
    sig->mutex.~mutex();
    memory_release(sig);
    sig = nullptr;
}

void signal_reset(signal_t* sig) {
    if (!sig) return;
    std::lock_guard<std::mutex> lock(sig->mutex);
    sig->value = 0;
    sig->is_set = 0;
}

void signal_set(signal_t* sig, u8 value) {
    if (!sig) return;
    std::lock_guard<std::mutex> lock(sig->mutex);
    sig->is_set = 1;
    sig->value = value;
    sig->cond.notify_all();
}

bool signal_wait(signal_t* sig, s64 count, u32 unit) {
    if (!sig) return false;
    std::unique_lock<std::mutex> lock(sig->mutex);
    if (sig->is_set) return sig->value != 0;
    const i64 us = datetime_convert(count, unit, TIMEUNIT_Microseconds);
    // Waits beyond a century are waits without limit (and keep the deadline
    // within the clock's range).
    constexpr i64 LIMIT_US = i64(100) * 365 * 24 * 3600 * 1000000;
    if (us != 0 && unit != TIMEUNIT_Infinite && us < LIMIT_US) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
        sig->cond.wait_until(lock, deadline, [sig] { return sig->is_set != 0; });
        return sig->is_set && sig->value != 0;
    }
    sig->cond.wait(lock, [sig] { return sig->is_set != 0; });
    return sig->value != 0;
}

// Approximate equality: the tolerance grows with the smaller of the two values.

// The tolerance grows with the smaller magnitude, so that negative values
// compare as their positive counterparts do.
bool float_eq(f32 a, f32 b) {
    const f32 scale = std::max(1.0f, std::min(std::fabs(a), std::fabs(b)));
    return std::fabs(a - b) < 10.0f * FLT_EPSILON * scale;
}
bool float_ne(f32 a, f32 b) { return !float_eq(a, b); }

bool double_eq(f64 a, f64 b) {
    const f64 scale = std::max(1.0, std::min(std::fabs(a), std::fabs(b)));
    return std::fabs(a - b) < 10.0 * DBL_EPSILON * scale;
}
bool double_ne(f64 a, f64 b) { return !double_eq(a, b); }

}  // namespace zw

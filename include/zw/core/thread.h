// Worker threads that live inside the core, one-shot signals, and approximate
// floating-point equality.
#pragma once

#include "zw/core/types.h"

namespace zw {

using thread_fn = void (*)(void* userctx);

struct threadimpl_t;

struct thread_t {
    threadimpl_t* impl;  // the thread record, null when no thread exists
};

void thread_init(thread_t& obj);
// Starts a thread that enters the core, runs fn(userctx) and leaves the core.
// The name stays with the thread record.
void thread_start(thread_t& obj, const string_t& name, thread_fn fn, void* userctx);
bool thread_is_running(const thread_t& obj);
// Waits for the thread and releases it. With a positive finite time-out the
// thread is polled every 16 ms and detached if it is still running when the
// time runs out; (0, Zero) and Infinite wait until it ends.
void thread_join(thread_t& obj, s64 count, u32 unit);
void thread_term(thread_t& obj);

// A one-shot wake-up with a byte value.
struct signal_t;

void signal_create(signal_t*& sig);
void signal_destroy(signal_t*& sig);
void signal_reset(signal_t* sig);
void signal_set(signal_t* sig, u8 value);
// True when the signal is (or becomes) set with a non-zero value. A time-out
// of 0 in any unit, or the unit Infinite, waits without limit.
bool signal_wait(signal_t* sig, s64 count, u32 unit);

bool float_eq(f32 a, f32 b);
bool float_ne(f32 a, f32 b);
bool double_eq(f64 a, f64 b);
bool double_ne(f64 a, f64 b);

}  // namespace zw

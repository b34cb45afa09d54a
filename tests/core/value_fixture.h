// What the record and resource tests share: the small value they store, and
// four threads running the same churn at once.
#pragma once

#include "zw/core/memory.h"
#include "zw/core/thread.h"

namespace zwtest {

struct value_t {
    int n;
};

inline value_t* new_value(int n) {
    auto* v = zw::memory_alloc_t<value_t>(zw::memorytag("tst"));
    v->n = n;
    return v;
}

// A destructor that only frees.
inline void value_free_other(void* data, void*) { zw::memory_release(data); }

// fn(arg) on four threads at once; returns when all four have ended.
inline void run_on_four_threads(const zw::string_t& name, zw::thread_fn fn, void* arg) {
    zw::thread_t threads[4];
    for (auto& t : threads) {
        zw::thread_init(t);
        zw::thread_start(t, name, fn, arg);
    }
    for (auto& t : threads) zw::thread_join(t, 0, zw::TIMEUNIT_Infinite);
}

}  // namespace zwtest

// Statistics of the core: snapshots of the core counters with per-second
// rates, rate pairs over caller-supplied counts, and loop rate counters.
#pragma once

#include "zw/core/datetime.h"
#include "zw/core/types.h"

namespace zw {

struct corestats_t {
    u64 time;  // clock ticks of the last rate computation
    u64 num_blocks;
    u64 num_bytes;
    u64 num_allocs;
    u64 last_allocs;
    u64 alloc_bytes;
    u64 last_alloc_bytes;
    u64 allocs_per_second;
    u64 alloc_bytes_per_second;
    u64 num_msgs;
    u64 last_msgs;
    u64 msg_bytes;
    u64 last_msg_bytes;
    u64 msgs_per_second;
    u64 msg_bytes_per_second;
    u64 num_log_lines;
    u64 last_log_lines;
    u64 log_bytes;
    u64 last_log_bytes;
    u64 log_lines_per_second;
    u64 log_bytes_per_second;
};

struct ratepair_t {
    u64 count;
    u64 last_count;
    u64 bytes;
    u64 last_bytes;
    u64 count_per_second;
    u64 bytes_per_second;
};

struct ratecounter_t {
    stopwatch_t stopwatch;  // one-second periods
    u32 ticks;              // events in the current period
    f32 rate;               // events per second of the last full period
};

void corestats_init(corestats_t& s);
void corestats_term(corestats_t& s);
void corestats_update(corestats_t& s);

void ratepair_init(ratepair_t& p);
void ratepair_term(ratepair_t& p);
void ratepair_update(ratepair_t& p, u64 count, u64 bytes, f32 elapsed_seconds);

void ratecounter_init(ratecounter_t& r);
void ratecounter_term(ratecounter_t& r);
void ratecounter_start(ratecounter_t& r);
i64 ratecounter_stop(ratecounter_t& r);
bool ratecounter_tick(ratecounter_t& r);
f32 ratecounter_rate(const ratecounter_t& r);

}  // namespace zw

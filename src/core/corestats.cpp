// Core statistics and rate counters.
#include "zw/core/corestats.h"

#include "zw/core/context.h"

namespace zw {

namespace {

// Turns running totals into per-second rates. corestats_update copies the context's counters on
// each call, but its rates, like those of ratepair_update, change only once more than a second
// separates the new values from the last ones. The ratecounter functions count ticks themselves
// and close a period when a one-second stopwatch runs out. Each state has to be initialised before
// its first update.
inline u64 per_second(u64 current, u64 last, f32 seconds) {
    // A counter below its last value was zeroed by a restart of the core.
    return current >= last ? u64(f32(current - last) / seconds) : 0;
}

}  // namespace

void corestats_init(corestats_t& s) { s = corestats_t{}; }
void corestats_term(corestats_t&) {}

void corestats_update(corestats_t& s) {
    corecounters_t& c = get_context().counters;
    // Each counter is loaded once, and the copy feeds both the rate and the new last value, so no
    // increment is lost between two periods. The loads are separate and relaxed: the values need
    // not belong to one instant.
    const u64 num_blocks = c.num_blocks.load(std::memory_order_relaxed);
    const u64 num_bytes = c.num_bytes.load(std::memory_order_relaxed);
    const u64 num_allocs = c.num_allocs.load(std::memory_order_relaxed);
    const u64 alloc_bytes = c.alloc_bytes.load(std::memory_order_relaxed);
    const u64 num_msgs = c.num_msgs.load(std::memory_order_relaxed);
    const u64 msg_bytes = c.msg_bytes.load(std::memory_order_relaxed);
    const u64 num_log_lines = c.num_log_lines.load(std::memory_order_relaxed);
    const u64 log_bytes = c.log_bytes.load(std::memory_order_relaxed);
    const u64 now = datetime_ticks();

    const f32 seconds = datetime_from_ticks_f(i64(now - s.time), TIMEUNIT_Seconds);
    // The last values and the time move together, and only here. With a call every 0.5 seconds,
    // the one at 1.5 seconds is the first to pass; 600 more allocations then give 400 per second.
    if (seconds > 1.0f) {
        s.allocs_per_second = per_second(num_allocs, s.last_allocs, seconds);
        s.alloc_bytes_per_second = per_second(alloc_bytes, s.last_alloc_bytes, seconds);
        s.msgs_per_second = per_second(num_msgs, s.last_msgs, seconds);
        s.msg_bytes_per_second = per_second(msg_bytes, s.last_msg_bytes, seconds);
        s.log_lines_per_second = per_second(num_log_lines, s.last_log_lines, seconds);
        s.log_bytes_per_second = per_second(log_bytes, s.last_log_bytes, seconds);
        s.last_allocs = num_allocs;
        s.last_alloc_bytes = alloc_bytes;
        s.last_msgs = num_msgs;
        s.last_msg_bytes = msg_bytes;
        s.last_log_lines = num_log_lines;
        s.last_log_bytes = log_bytes;
        s.time = now;
    }
    s.num_blocks = num_blocks;
    s.num_bytes = num_bytes;
    s.num_allocs = num_allocs;
    s.alloc_bytes = alloc_bytes;
    s.num_msgs = num_msgs;
    s.msg_bytes = msg_bytes;
    s.num_log_lines = num_log_lines;
    s.log_bytes = log_bytes;
}

void ratepair_init(ratepair_t& p) { p = ratepair_t{}; }
void ratepair_term(ratepair_t&) {}

// The caller keeps the clock: elapsed_seconds has to run from the last call that passed one
// second, because shorter calls leave last_count and last_bytes in place.
void ratepair_update(ratepair_t& p, u64 count, u64 bytes, f32 elapsed_seconds) {
    if (elapsed_seconds > 1.0f) {
        p.count_per_second = per_second(count, p.last_count, elapsed_seconds);
        p.bytes_per_second = per_second(bytes, p.last_bytes, elapsed_seconds);
        p.last_count = count;
        p.last_bytes = bytes;
    }
    p.count = count;
    p.bytes = bytes;
}

void ratecounter_init(ratecounter_t& r) {
    stopwatch_init(r.stopwatch);
    r.ticks = 0;
    r.rate = 0.0f;
}

void ratecounter_term(ratecounter_t& r) { stopwatch_term(r.stopwatch); }

void ratecounter_start(ratecounter_t& r) {
    stopwatch_start(r.stopwatch, 1, TIMEUNIT_Seconds);
    r.ticks = 0;
}

i64 ratecounter_stop(ratecounter_t& r) { return stopwatch_stop(r.stopwatch); }

// Returns true only when a period closes and rate is new. An expired stopwatch reports exactly its
// one-second duration, so 60 ticks give a rate of 60; after ratecounter_stop the time measured
// there divides instead.
bool ratecounter_tick(ratecounter_t& r) {
    r.ticks += 1;
    if (stopwatch_is_running(r.stopwatch)) return false;
    const f32 seconds = stopwatch_elapsed_f(r.stopwatch, TIMEUNIT_Seconds);
    // A counter ticked before its first start has no period to measure: the
    // tick only starts one.
    const bool measured = seconds > 0.0f;
    if (measured) r.rate = f32(r.ticks) / seconds;
    r.ticks = 0;
    stopwatch_start(r.stopwatch, 1, TIMEUNIT_Seconds);
    return measured;
}

f32 ratecounter_rate(const ratecounter_t& r) { return r.rate; }

}  // namespace zw

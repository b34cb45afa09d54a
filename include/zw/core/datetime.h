// Clocks, time units, date-time values and stopwatches.
#pragma once

#include "zw/core/core_ag.h"
#include "zw/core/types.h"

namespace zw {

// Holds one instant in two forms, a microsecond count and calendar fields. They are plain members,
// so writing one directly leaves the other stale; change a value through the datetime_* functions.
struct datetime_t {
    i64 unix_us;
    i32 year;
    i32 month;
    i32 day;
    i32 hour;
    i32 minute;
    i32 second;
    i32 microsecond;
};

// Plain unsigned tick-style counters, while the functions below take and return signed counts in a
// caller-chosen unit.
struct stopwatch_t {
    u64 start;
    u64 duration;
    u64 elapsed;
};

i64 datetime_unix_us();
i64 datetime_unix_ms();
u64 datetime_ticks();
u32 datetime_ticks_per_second();

i64 datetime_to_ticks(i64 count, u32 unit);
i64 datetime_from_ticks(i64 ticks, u32 unit);
// A float holds whole numbers exactly only up to 16777216, so a span of 16777217 microseconds,
// about 17 seconds, is already rounded; use datetime_from_ticks where exact counts matter.
f32 datetime_from_ticks_f(i64 ticks, u32 unit);
// Both units are plain u32, so swapped arguments still compile.
i64 datetime_convert(i64 count, u32 from, u32 to);
void datetime_wait_precise(i64 count, u32 unit);
void datetime_format_duration(i64 count, u32 unit, string_t& text);
void datetime_format_hms(i64 count, u32 unit, string_t& text);

void datetime_init(datetime_t& dt);
void datetime_clear(datetime_t& dt);
void datetime_term(datetime_t& dt);
bool datetime_is_valid(const datetime_t& dt);
void datetime_now(datetime_t& dt);
void datetime_set_unix(datetime_t& dt, i64 count, u32 unit);
void datetime_set(datetime_t& dt, i32 year, i32 month, i32 day, i32 hour, i32 minute, i32 second, i32 microsecond);
void datetime_add(datetime_t& dt, i64 count, u32 unit);
i64 datetime_to_unix(const datetime_t& dt, u32 unit);
i64 datetime_diff(const datetime_t& a, const datetime_t& b, u32 unit);
void datetime_format(const datetime_t& dt, string_t& text);
bool datetime_eq(const datetime_t& a, const datetime_t& b);
bool datetime_ne(const datetime_t& a, const datetime_t& b);
bool datetime_lt(const datetime_t& a, const datetime_t& b);

void stopwatch_init(stopwatch_t& sw);
void stopwatch_term(stopwatch_t& sw);
i64 stopwatch_start(stopwatch_t& sw, i64 count, u32 unit);
i64 stopwatch_stop(stopwatch_t& sw);
// Takes a mutable stopwatch, as the elapsed and remaining queries do, so code holding a const one
// cannot call them.
bool stopwatch_is_running(stopwatch_t& sw);
i64 stopwatch_elapsed(stopwatch_t& sw, u32 unit);
f32 stopwatch_elapsed_f(stopwatch_t& sw, u32 unit);
i64 stopwatch_remaining(stopwatch_t& sw, u32 unit);

}  // namespace zw

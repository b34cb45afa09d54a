// Clocks, time units, date-time values and stopwatches.
//
// Conversions between units go through 128-bit intermediates and saturate at
// the 64-bit range, so that a tick count of a host that has been up for days
// never overflows when multiplied before dividing.
#include "zw/core/datetime.h"

#include <sched.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <thread>

#include "zw/core/debug.h"
#include "zw/core/string.h"

namespace zw {

namespace {

// Reads a monotonic clock in ticks and a wall clock in microseconds since the Unix epoch, and
// converts durations between units. Ticks drive the stopwatches and the precise wait. Date-time
// values use unix_us for comparison and arithmetic; break_down derives the local calendar fields
// from it, and datetime_set goes the other way. A stopwatch keeps its state in start, where 0
// means stopped, so asking for its time can also end it.
__extension__ typedef __int128 i128;

// The platform timebase (numerator, denominator): the monotonic clock counts nanoseconds.
std::atomic<u32> g_timebase_numer{0};
std::atomic<u32> g_timebase_denom{0};

// A denominator of 0 means the timebase is not set yet. With 1/1 the result is 1 * 1000000000 / 1,
// one tick per nanosecond, which fits in a u32.
u32 tick_rate() {
    if (g_timebase_denom.load(std::memory_order_relaxed) == 0) {
        g_timebase_numer.store(1, std::memory_order_relaxed);
        g_timebase_denom.store(1, std::memory_order_relaxed);
    }
    u32 numer = g_timebase_numer.load(std::memory_order_relaxed);
    u32 denom = g_timebase_denom.load(std::memory_order_relaxed);
    return u32(denom * 1000000000u / numer);
}

// The comparison happens in 128 bits, before the cast: casting first would wrap INT64_MAX + 1 into
// a negative number.
inline i64 saturate(i128 v) {
    if (v > i128(INT64_MAX)) return INT64_MAX;
    if (v < i128(INT64_MIN)) return INT64_MIN;
    return i64(v);
}

// Microseconds per unit for the calendar units (0 for the others).
constexpr i64 US_PER[] = {0, 1, 1000, 1000000, 60000000, 3600000000LL, 86400000000LL, 0, 0};

// Rule: a duration as microseconds. Units outside the table are reported and count as Zero.
i64 to_microseconds(i64 count, u32 unit) {
    switch (unit) {
    // Multiplying first keeps the precision: 2500 ticks at 1000000000 per second give 2, where
    // dividing first would give 0.
    case TIMEUNIT_Ticks: return saturate(i128(count) * 1000000 / tick_rate());
    case TIMEUNIT_Microseconds:
    case TIMEUNIT_Milliseconds:
    case TIMEUNIT_Seconds:
    case TIMEUNIT_Minutes:
    case TIMEUNIT_Hours:
    case TIMEUNIT_Days: return saturate(i128(count) * US_PER[unit]);
    case TIMEUNIT_Zero: return 0;
    case TIMEUNIT_Infinite: return INT64_MAX;
    default: zw_ASSERT(timeunit_is_valid(unit)); return 0;
    }
}

// Rule: microseconds as a count of the unit.
i64 from_microseconds(i64 value, u32 unit) {
    switch (unit) {
    case TIMEUNIT_Ticks: return saturate(i128(value) * tick_rate() / 1000000);
    case TIMEUNIT_Microseconds:
    case TIMEUNIT_Milliseconds:
    case TIMEUNIT_Seconds:
    case TIMEUNIT_Minutes:
    case TIMEUNIT_Hours:
    // Only units with a nonzero table entry reach this division. It cuts toward zero: 1999999
    // microseconds are 1 second.
    case TIMEUNIT_Days: return value / US_PER[unit];
    case TIMEUNIT_Zero: return 0;
    case TIMEUNIT_Infinite: return INT64_MAX;
    default: zw_ASSERT(timeunit_is_valid(unit)); return 0;
    }
}

// Sets unix_us and the calendar fields together so that they agree. If the system cannot express
// the time locally, the whole value is cleared and datetime_is_valid returns false.
void break_down(datetime_t& dt, i64 unix_us) {
    time_t seconds = time_t(unix_us / 1000000);
    struct tm tm {};
    if (!localtime_r(&seconds, &tm)) {
        datetime_clear(dt);
        return;
    }
    dt.unix_us = unix_us;
    dt.year = tm.tm_year + 1900;
    dt.month = tm.tm_mon + 1;
    dt.day = tm.tm_mday;
    dt.hour = tm.tm_hour;
    dt.minute = tm.tm_min;
    dt.second = tm.tm_sec;
    dt.microsecond = i32(unix_us % 1000000);
}

}  // namespace

// A failed clock read gives 0, which datetime_is_valid takes for unset. The wall clock can be set
// forward or back, so intervals are measured with datetime_ticks instead.
i64 datetime_unix_us() {
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) return 0;
    return i64(tv.tv_sec) * 1000000 + tv.tv_usec;
}

i64 datetime_unix_ms() { return datetime_unix_us() / 1000; }

u64 datetime_ticks() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return u64(ts.tv_sec) * 1000000000ull + u64(ts.tv_nsec);
}

u32 datetime_ticks_per_second() { return tick_rate(); }

// Even INT64_MAX days at 1000000000 ticks per second is a product near 8e32, which fits in i128.
// It then saturates to the longest tick count instead of wrapping negative.
i64 datetime_to_ticks(i64 count, u32 unit) {
    const i128 r = tick_rate();
    switch (unit) {
    case TIMEUNIT_Ticks: return count;
    case TIMEUNIT_Microseconds: return saturate(r * count / 1000000);
    case TIMEUNIT_Milliseconds: return saturate(r * count / 1000);
    case TIMEUNIT_Seconds: return saturate(r * count);
    case TIMEUNIT_Minutes: return saturate(r * count * 60);
    case TIMEUNIT_Hours: return saturate(r * count * 3600);
    case TIMEUNIT_Days: return saturate(r * count * 86400);
    case TIMEUNIT_Zero: return 0;
    case TIMEUNIT_Infinite: return INT64_MAX;
    default: zw_ASSERT(timeunit_is_valid(unit)); return 0;
    }
}

// Gives whole units only: 2999999999 ticks are 2 seconds.
i64 datetime_from_ticks(i64 ticks, u32 unit) {
    const i128 r = tick_rate();
    switch (unit) {
    case TIMEUNIT_Ticks: return ticks;
    case TIMEUNIT_Microseconds: return saturate(i128(ticks) * 1000000 / r);
    case TIMEUNIT_Milliseconds: return saturate(i128(ticks) * 1000 / r);
    case TIMEUNIT_Seconds: return saturate(ticks / r);
    case TIMEUNIT_Minutes: return saturate(ticks / (r * 60));
    case TIMEUNIT_Hours: return saturate(ticks / (r * 3600));
    case TIMEUNIT_Days: return saturate(ticks / (r * 86400));
    case TIMEUNIT_Zero: return 0;
    case TIMEUNIT_Infinite: return INT64_MAX;
    default: zw_ASSERT(timeunit_is_valid(unit)); return 0;
    }
}

// Keeps the fraction that datetime_from_ticks cuts off: 1500000000 ticks are 1.5 seconds. An f32
// holds about seven digits, so long spans lose their small parts.
f32 datetime_from_ticks_f(i64 ticks, u32 unit) {
    const f32 r = f32(tick_rate());
    const f32 t = f32(ticks);
    switch (unit) {
    case TIMEUNIT_Ticks: return t;
    case TIMEUNIT_Microseconds: return t * 1000000.0f / r;
    case TIMEUNIT_Milliseconds: return t * 1000.0f / r;
    case TIMEUNIT_Seconds: return t / r;
    case TIMEUNIT_Minutes: return t / (r * 60.0f);
    case TIMEUNIT_Hours: return t / (r * 60.0f * 60.0f);
    case TIMEUNIT_Days: return t / (r * 60.0f * 60.0f * 24.0f);
    case TIMEUNIT_Zero: return 0.0f;
    case TIMEUNIT_Infinite: return 3.4028235e38f;
    default: zw_ASSERT(timeunit_is_valid(unit)); return 0.0f;
    }
}

i64 datetime_convert(i64 count, u32 from, u32 to) {
    // Both units index US_PER below, so invalid ones have to leave here even if the assertion
    // returns.
    if (!timeunit_is_valid(from) || !timeunit_is_valid(to)) {
        zw_ASSERT(timeunit_is_valid(from) && timeunit_is_valid(to));
        return 0;
    }
    if (from == to) return count;
    // The order settles the mixed cases: Ticks goes first because its table entry is 0, then the
    // source unit before the target, so Zero to Infinite gives 0.
    if (from == TIMEUNIT_Ticks) return datetime_from_ticks(count, to);
    if (to == TIMEUNIT_Ticks) return datetime_to_ticks(count, from);
    if (from == TIMEUNIT_Zero) return 0;
    if (from == TIMEUNIT_Infinite) return INT64_MAX;
    if (to == TIMEUNIT_Zero) return 0;
    if (to == TIMEUNIT_Infinite) return INT64_MAX;
    // Each larger unit is a whole multiple of the smaller ones: 2 hours in minutes are 2 *
    // (3600000000 / 60000000) = 120. The other direction truncates, so 90 seconds become 1 minute.
    if (US_PER[from] > US_PER[to]) return saturate(i128(count) * (US_PER[from] / US_PER[to]));
    return count / (US_PER[to] / US_PER[from]);
}

void datetime_wait_precise(i64 count, u32 unit) {
    const u64 start = datetime_ticks();
    const i64 ticks = unit == TIMEUNIT_Ticks ? count : datetime_to_ticks(count, unit);
    if (ticks <= 0) return;
    const i64 ms = saturate(i128(ticks) * 1000 / tick_rate());
    // A sleep may overrun, so it is asked to end 20 ms early and the loop covers the rest: a 50 ms
    // wait sleeps for 30. Waits below 21 ms only spin and keep a core busy.
    if (ms >= 21) std::this_thread::sleep_for(std::chrono::milliseconds(ms - 20));
    // The sum is checked before it is made: a wrapped deadline would lie in the past and end the
    // wait at once.
    const u64 deadline = (u64(ticks) > UINT64_MAX - start) ? UINT64_MAX : start + u64(ticks);
    while (datetime_ticks() < deadline) {
        // spin: the clock read is the pass's one library call
    }
}

// Picks one unit and cuts the remainder: 1500 microseconds print as 1ms and 90 seconds as 1m.
// Hours are the largest unit, so two days print as 48h.
void datetime_format_duration(i64 count, u32 unit, string_t& text) {
    const i64 v = to_microseconds(count, unit);
    if (v <= 999)
        string_format(text, "%lldus", static_cast<long long>(v));
    else if (v <= 999999)
        string_format(text, "%lldms", static_cast<long long>(v / 1000));
    else if (v <= 59999999)
        string_format(text, "%llds", static_cast<long long>(v / 1000000));
    else if (v <= 3599999999LL)
        string_format(text, "%lldm", static_cast<long long>(v / 60000000));
    else
        string_format(text, "%lldh", static_cast<long long>(v / 3600000000LL));
}

// Treats the duration as a time after the epoch and lets gmtime_r split it, which adds no time
// zone shift. 90061 seconds append "1 01:01:01"; below one day the day count is left out.
void datetime_format_hms(i64 count, u32 unit, string_t& text) {
    const i64 v = to_microseconds(count, unit);
    time_t seconds = time_t(v / 1000000);
    struct tm tm {};
    if (!gmtime_r(&seconds, &tm)) return;
    if (tm.tm_yday > 0) string_append_format(text, "%d ", tm.tm_yday);
    string_append_format(text, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void datetime_init(datetime_t& dt) { dt = datetime_t{}; }
void datetime_clear(datetime_t& dt) { dt = datetime_t{}; }
void datetime_term(datetime_t&) {}
bool datetime_is_valid(const datetime_t& dt) { return dt.unix_us != 0; }

void datetime_now(datetime_t& dt) { break_down(dt, datetime_unix_us()); }

void datetime_set_unix(datetime_t& dt, i64 count, u32 unit) { break_down(dt, to_microseconds(count, unit)); }

void datetime_set(datetime_t& dt, i32 year, i32 month, i32 day, i32 hour, i32 minute, i32 second, i32 microsecond) {
    dt.year = year;
    dt.month = month;
    dt.day = day;
    dt.hour = hour;
    dt.minute = minute;
    dt.second = second;
    dt.microsecond = microsecond;
    struct tm tm {};
    tm.tm_sec = second;
    tm.tm_min = minute;
    tm.tm_hour = hour;
    tm.tm_mday = day;
    tm.tm_mon = month - 1;
    tm.tm_year = year - 1900;
    tm.tm_wday = -1;
    tm.tm_yday = -1;
    // Lets mktime work out whether daylight saving time applies on that local date.
    tm.tm_isdst = -1;
    time_t seconds = mktime(&tm);
    // -1 is also the valid second just before the epoch. A real failure shows in tm_yday, which
    // mktime overwrites when it succeeds.
    if (seconds == time_t(-1) && tm.tm_yday == -1) {
        datetime_clear(dt);
        return;
    }
    dt.unix_us = saturate(i128(seconds) * 1000000 + microsecond);
}

// Works on unix_us and rebuilds the fields, so carries need no code here: 23:59:50 plus 20 seconds
// becomes 00:00:10 of the next day. A negative count goes back in time.
void datetime_add(datetime_t& dt, i64 count, u32 unit) {
    break_down(dt, saturate(i128(dt.unix_us) + to_microseconds(count, unit)));
}

i64 datetime_to_unix(const datetime_t& dt, u32 unit) { return from_microseconds(dt.unix_us, unit); }

// The result is b minus a, positive when b is later: a at 1 second and b at 3 seconds give 2
// seconds.
i64 datetime_diff(const datetime_t& a, const datetime_t& b, u32 unit) {
    return from_microseconds(saturate(i128(b.unix_us) - a.unix_us), unit);
}

void datetime_format(const datetime_t& dt, string_t& text) {
    string_append_format(text, "%04d%02d%02d %02d:%02d:%02d.%03d", dt.year, dt.month, dt.day, dt.hour, dt.minute,
                         dt.second, dt.microsecond / 1000);
}

bool datetime_eq(const datetime_t& a, const datetime_t& b) { return a.unix_us == b.unix_us; }
bool datetime_ne(const datetime_t& a, const datetime_t& b) { return a.unix_us != b.unix_us; }
bool datetime_lt(const datetime_t& a, const datetime_t& b) { return a.unix_us < b.unix_us; }

// Stopwatch

void stopwatch_init(stopwatch_t& sw) { sw = stopwatch_t{}; }
void stopwatch_term(stopwatch_t&) {}

// Restarts a running stopwatch from zero. A count of 0 or less runs out at the first query;
// TIMEUNIT_Infinite becomes INT64_MAX ticks.
i64 stopwatch_start(stopwatch_t& sw, i64 count, u32 unit) {
    sw.start = datetime_ticks();
    sw.duration = u64(datetime_to_ticks(count, unit));
    sw.elapsed = 0;
    return i64(sw.duration);
}

// The time is not capped at the duration here, unlike on expiry. A second stop finds start at 0
// and returns the same elapsed time again.
i64 stopwatch_stop(stopwatch_t& sw) {
    if (sw.start != 0) sw.elapsed = datetime_ticks() - sw.start;
    sw.start = 0;
    sw.duration = 0;
    return i64(sw.elapsed);
}

// The query that finds the time used up also ends the stopwatch: elapsed is set to the exact
// duration, and later calls return false until the next start.
bool stopwatch_is_running(stopwatch_t& sw) {
    if (sw.start == 0) return false;
    sw.elapsed = datetime_ticks() - sw.start;
    if (i64(sw.elapsed) < i64(sw.duration)) return true;
    sw.elapsed = sw.duration;
    sw.start = 0;
    sw.duration = 0;
    return false;
}

// A stopped watch keeps its last elapsed value, so the time can still be read after stopwatch_stop
// or expiry.
static void stopwatch_measure(stopwatch_t& sw) {
    if (sw.start == 0) return;
    sw.elapsed = datetime_ticks() - sw.start;
    if (i64(sw.elapsed) >= i64(sw.duration)) {
        sw.elapsed = sw.duration;
        sw.start = 0;
        sw.duration = 0;
    }
}

i64 stopwatch_elapsed(stopwatch_t& sw, u32 unit) {
    stopwatch_measure(sw);
    return datetime_from_ticks(i64(sw.elapsed), unit);
}

f32 stopwatch_elapsed_f(stopwatch_t& sw, u32 unit) {
    stopwatch_measure(sw);
    return datetime_from_ticks_f(i64(sw.elapsed), unit);
}

// 0 stands for both stopped and run out. Two seconds into a five-second period just under 3
// seconds remain, which whole seconds report as 2.
i64 stopwatch_remaining(stopwatch_t& sw, u32 unit) {
    if (sw.start == 0) return 0;
    sw.elapsed = datetime_ticks() - sw.start;
    if (i64(sw.elapsed) < i64(sw.duration)) return datetime_from_ticks(i64(sw.duration - sw.elapsed), unit);
    sw.elapsed = sw.duration;
    sw.start = 0;
    sw.duration = 0;
    return 0;
}

}  // namespace zw

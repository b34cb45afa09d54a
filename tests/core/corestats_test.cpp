/*
 * Checks statistics that turn running totals into per-second rates. Current totals are refreshed
 * on each update, while rates and the values they are measured from move only once more than a
 * second has passed. Two tests shift a stored start time back instead of waiting, and the last one
 * runs against the real clock.
 */
#include "zw/core/corestats.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "test_support.h"
#include "zw/core/context.h"
#include "zw/core/log.h"
#include "zw/core/memory.h"

using namespace zw;

namespace {

class CoreStats : public zwtest::CoreTest {};

// Cast to u64 so that the span can be subtracted from the unsigned time fields.
u64 ticks_of(i64 count, u32 unit) { return u64(datetime_to_ticks(count, unit)); }

}  // namespace

TEST_F(CoreStats, FirstUpdateAveragesOverTheRunAndTakesTotals) {
    corestats_t s;
    corestats_init(s);
    log_print(LOGLEVEL_Info, LOGCATEGORY_Test, "one line for the counters");
    corestats_update(s);
    corecounters_t& c = get_context().counters;
    EXPECT_NE(s.time, 0u);
    EXPECT_GE(s.num_log_lines, 1u);
    EXPECT_GT(s.log_bytes, 0u);
    // Exact equality holds only while nothing allocates between the update and these reads, so no
    // allocating code may be put in between.
    EXPECT_EQ(s.num_allocs, c.num_allocs.load());
    EXPECT_EQ(s.num_blocks, c.num_blocks.load());
    // The first update also stores the totals as the base from which the next rates are measured.
    EXPECT_EQ(s.last_allocs, s.num_allocs);
    EXPECT_EQ(s.last_log_lines, s.num_log_lines);
    corestats_term(s);
}

TEST_F(CoreStats, RatesChangeOnlyAfterMoreThanASecond) {
    corestats_t s;
    corestats_init(s);
    corestats_update(s);
    const corestats_t first = s;

    // Half a second later: totals refresh, rates and the rate time stay.
    s.time = datetime_ticks() - ticks_of(500, TIMEUNIT_Milliseconds);
    const u64 half_time = s.time;
    void* blocks[10];
    // The blocks are kept until the end of the test, so num_blocks rises by 10 just like
    // num_allocs.
    for (void*& b : blocks) b = memory_alloc(100, 8, memorytag("tst"), 0);
    corestats_update(s);
    EXPECT_EQ(s.time, half_time);
    EXPECT_EQ(s.num_allocs, first.num_allocs + 10);
    EXPECT_EQ(s.num_blocks, first.num_blocks + 10);
    EXPECT_EQ(s.allocs_per_second, first.allocs_per_second);
    EXPECT_EQ(s.alloc_bytes_per_second, first.alloc_bytes_per_second);
    EXPECT_EQ(s.last_allocs, first.last_allocs);

    // Two seconds after the last computation: differences over the seconds.
    s.time = datetime_ticks() - ticks_of(2, TIMEUNIT_Seconds);
    // The half-second update left last_allocs alone, so the 10 blocks still count here: 10 / 2 = 5
    // and 1000 / 2 = 500. The little extra time can push the truncated results down to 4 and 499.
    corestats_update(s);
    // 10 allocations of 100 bytes over a little more than 2 s, truncated
    EXPECT_GE(s.allocs_per_second, 4u);
    EXPECT_LE(s.allocs_per_second, 5u);
    EXPECT_GE(s.alloc_bytes_per_second, 499u);
    EXPECT_LE(s.alloc_bytes_per_second, 500u);
    EXPECT_EQ(s.last_allocs, s.num_allocs);
    EXPECT_GT(s.time, half_time);
    for (void* b : blocks) memory_release(b);
}

TEST(RatePair, UpdatesRatesOnlyAboveOneSecond) {
    ratepair_t p;
    ratepair_init(p);
    ratepair_update(p, 10, 1000, 1.0f);  // exactly one second: only the current values
    EXPECT_EQ(p.count, 10u);
    EXPECT_EQ(p.bytes, 1000u);
    EXPECT_EQ(p.count_per_second, 0u);
    EXPECT_EQ(p.last_count, 0u);

    // The first call left last_count at 0, so the whole count goes into the rate: 30 / 2 = 15, and
    // 5000 / 2 = 2500 bytes.
    ratepair_update(p, 30, 5000, 2.0f);
    EXPECT_EQ(p.count_per_second, 15u);
    EXPECT_EQ(p.bytes_per_second, 2500u);
    EXPECT_EQ(p.last_count, 30u);
    EXPECT_EQ(p.last_bytes, 5000u);

    ratepair_update(p, 40, 6000, 0.5f);
    EXPECT_EQ(p.count_per_second, 15u);
    EXPECT_EQ(p.count, 40u);
    ratepair_term(p);
}

TEST(RateCounter, ClosesAPeriodOncePerSecond) {
    ratecounter_t r;
    ratecounter_init(r);
    EXPECT_FALSE(ratecounter_tick(r));  // not started: the tick starts a period, no rate
    EXPECT_EQ(ratecounter_rate(r), 0.0f);

    ratecounter_start(r);
    // These 59 ticks and the one after the time shift make up the 60 of the expected rate.
    for (int i = 0; i < 59; ++i) EXPECT_FALSE(ratecounter_tick(r));
    r.stopwatch.start -= ticks_of(1, TIMEUNIT_Seconds);  // the second has passed
    EXPECT_TRUE(ratecounter_tick(r));
    EXPECT_FLOAT_EQ(ratecounter_rate(r), 60.0f);
    EXPECT_EQ(r.ticks, 0u);
    EXPECT_FALSE(ratecounter_tick(r));  // the next period has begun

    ratecounter_start(r);  // a restart keeps the rate
    EXPECT_FLOAT_EQ(ratecounter_rate(r), 60.0f);
    EXPECT_GE(ratecounter_stop(r), 0);
    ratecounter_term(r);
}

TEST(RateCounter, MeasuresARealLoop) {
    ratecounter_t r;
    ratecounter_init(r);
    ratecounter_start(r);
    int periods = 0;
    // 1150 ms is enough to close one period but too short for a second one.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1150);
    while (std::chrono::steady_clock::now() < end) {
        if (ratecounter_tick(r)) periods += 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(periods, 1);
    // With a 10 ms sleep per turn the loop reaches about 100 ticks a second at most. The low bound
    // leaves room for sleeps that take longer on a busy machine.
    EXPECT_GT(ratecounter_rate(r), 40.0f);
    EXPECT_LE(ratecounter_rate(r), 101.0f);
    ratecounter_term(r);
}

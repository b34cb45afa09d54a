// Clocks, unit conversions, date-time values, texts and stopwatches.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <string>

#include "test_support.h"
#include "zw/core/datetime.h"
#include "zw/core/string.h"

using namespace zw;
using DateTimeTest = zwtest::CoreTest;

TEST_F(DateTimeTest, ZeroAndInfiniteInEveryConversion) {
    EXPECT_EQ(datetime_ticks_per_second(), 1000000000u);
    // A source unit of Zero or Infinite overrides the count: 5 of Zero is 0 and 0 of Infinite is
    // INT64_MAX, whatever the target unit. The loop needs the unit values from Ticks to Days to be
    // consecutive.
    for (u32 unit = TIMEUNIT_Ticks; unit <= TIMEUNIT_Days; ++unit) {
        EXPECT_EQ(datetime_convert(5, TIMEUNIT_Zero, unit), 0) << unit;
        EXPECT_EQ(datetime_convert(0, TIMEUNIT_Infinite, unit), INT64_MAX) << unit;
        EXPECT_EQ(datetime_from_ticks(123, TIMEUNIT_Zero), 0);
        EXPECT_EQ(datetime_from_ticks(123, TIMEUNIT_Infinite), INT64_MAX);
    }
    EXPECT_EQ(datetime_to_ticks(5, TIMEUNIT_Zero), 0);
    EXPECT_EQ(datetime_to_ticks(0, TIMEUNIT_Infinite), INT64_MAX);
    EXPECT_EQ(datetime_from_ticks_f(1, TIMEUNIT_Infinite), FLT_MAX);
    EXPECT_EQ(datetime_from_ticks_f(1, TIMEUNIT_Zero), 0.0f);
}

TEST_F(DateTimeTest, ConversionsTruncateAndNeverOverflow) {
    // Results are cut toward zero, not rounded down: -1500 us is -1 ms, not -2. 86399999999 us is
    // one short of the 86400000000 in a day and gives 0 days; 2879 minutes is one short of two
    // days and gives 1.
    struct {
        i64 count;
        u32 from, to;
        i64 expected;
    } cases[] = {
        {1500, TIMEUNIT_Microseconds, TIMEUNIT_Milliseconds, 1},
        {-1500, TIMEUNIT_Microseconds, TIMEUNIT_Milliseconds, -1},
        {3, TIMEUNIT_Minutes, TIMEUNIT_Seconds, 180},
        {2, TIMEUNIT_Days, TIMEUNIT_Minutes, 2880},
        {86399999999LL, TIMEUNIT_Microseconds, TIMEUNIT_Days, 0},
        {2879, TIMEUNIT_Minutes, TIMEUNIT_Days, 1},
        {7, TIMEUNIT_Milliseconds, TIMEUNIT_Ticks, 7000000},
        {7999999, TIMEUNIT_Ticks, TIMEUNIT_Milliseconds, 7},
        // a host up for ten days: the tick count times a million does not fit 64 bits
        {864000000000000LL, TIMEUNIT_Ticks, TIMEUNIT_Microseconds, 864000000000LL},
        {864000000000000LL, TIMEUNIT_Ticks, TIMEUNIT_Milliseconds, 864000000LL},
        {INT64_MAX, TIMEUNIT_Ticks, TIMEUNIT_Microseconds, INT64_MAX / 1000},
        {INT64_MAX / 2, TIMEUNIT_Days, TIMEUNIT_Microseconds, INT64_MAX},  // saturates
        {INT64_MAX / 2, TIMEUNIT_Seconds, TIMEUNIT_Ticks, INT64_MAX},
    };
    for (auto& c : cases) {
        EXPECT_EQ(datetime_convert(c.count, c.from, c.to), c.expected)
            << c.count << " " << string_cstr(timeunit_name(c.from)) << " -> " << string_cstr(timeunit_name(c.to));
    }
    zwtest::StdoutCapture out;
    // 9 is no valid unit. The failed check only reports, so the call still returns, with 0 ticks.
    EXPECT_EQ(datetime_to_ticks(5, 9), 0);
    EXPECT_NE(out.take().find("ASSERT: timeunit_is_valid(unit)"), std::string::npos);
}

TEST_F(DateTimeTest, DurationTexts) {
    // The text uses the largest unit that gives at least 1 and drops the rest: 59999999 us is 59s,
    // not 1m. Infinite counts as INT64_MAX microseconds here; divided by 3600000000 that is
    // 2562047788 whole hours.
    struct {
        i64 count;
        u32 unit;
        const char* text;
    } cases[] = {
        {999, TIMEUNIT_Microseconds, "999us"},
        {1000, TIMEUNIT_Microseconds, "1ms"},
        {59999999, TIMEUNIT_Microseconds, "59s"},
        {60, TIMEUNIT_Seconds, "1m"},
        {3599999999LL, TIMEUNIT_Microseconds, "59m"},
        {1, TIMEUNIT_Hours, "1h"},
        {-5, TIMEUNIT_Microseconds, "-5us"},
        {0, TIMEUNIT_Infinite, "2562047788h"},
        {2500000, TIMEUNIT_Ticks, "2ms"},
    };
    string_scope_t s;
    for (auto& c : cases) {
        datetime_format_duration(c.count, c.unit, s);
        EXPECT_STREQ(s.c_str(), c.text);
    }
    // 90061 s is 86400 + 3600 + 60 + 1, so one day and 01:01:01; a day part of zero is left out.
    // 400 days print as 35, which is 400 - 365.
    struct {
        i64 seconds;
        const char* text;
    } hms[] = {{90061, "1 01:01:01"}, {59, "00:00:59"}, {400 * 86400, "35 00:00:00"}};
    for (auto& c : hms) {
        // The marker in front shows that datetime_format_hms appends to the string, while
        // datetime_format_duration above replaces it.
        string_format(s, ">");
        datetime_format_hms(c.seconds, TIMEUNIT_Seconds, s);
        EXPECT_EQ(std::string(s.c_str()), std::string(">") + c.text);
    }
}

TEST_F(DateTimeTest, DateTimeValues) {
    datetime_t dt;
    datetime_init(dt);
    EXPECT_FALSE(datetime_is_valid(dt));
    datetime_set(dt, 2024, 2, 30, 0, 0, 0, 0);  // not normalised in the fields
    EXPECT_EQ(dt.day, 30);
    datetime_t march;
    datetime_set(march, 2024, 3, 1, 0, 0, 0, 0);
    // 2024 is a leap year, so 30 February is one day past the 29th, the same moment as 1 March.
    // Equality goes by the moment, not by the fields.
    EXPECT_TRUE(datetime_eq(dt, march));

    datetime_t a, b;
    datetime_set(a, 2024, 1, 31, 7, 5, 9, 45123);
    string_scope_t s;
    datetime_format(a, s);
    EXPECT_STREQ(s.c_str(), "20240131 07:05:09.045");

    b = a;
    // 9.045123 s plus 1.9 s is 10.945123 s, hence second 10 and microsecond 945123. The difference
    // is the second argument minus the first, cut toward zero, so 1.9 s gives 1 and -1.
    datetime_add(b, 1900, TIMEUNIT_Milliseconds);
    EXPECT_EQ(datetime_diff(a, b, TIMEUNIT_Seconds), 1);
    EXPECT_EQ(datetime_diff(b, a, TIMEUNIT_Seconds), -1);
    EXPECT_TRUE(datetime_lt(a, b));
    EXPECT_EQ(b.second, 10);
    EXPECT_EQ(b.microsecond, 945123);

    datetime_set_unix(dt, 1700000000, TIMEUNIT_Seconds);
    EXPECT_EQ(datetime_to_unix(dt, TIMEUNIT_Milliseconds), 1700000000000LL);
    datetime_now(dt);
    EXPECT_TRUE(datetime_is_valid(dt));
    EXPECT_GE(dt.year, 2024);
}

TEST_F(DateTimeTest, Stopwatches) {
    stopwatch_t sw;
    stopwatch_init(sw);
    EXPECT_FALSE(stopwatch_is_running(sw));
    EXPECT_EQ(stopwatch_remaining(sw, TIMEUNIT_Ticks), 0);

    stopwatch_start(sw, 0, TIMEUNIT_Zero);
    EXPECT_FALSE(stopwatch_is_running(sw));

    stopwatch_start(sw, 0, TIMEUNIT_Infinite);
    EXPECT_TRUE(stopwatch_is_running(sw));
    EXPECT_GT(stopwatch_remaining(sw, TIMEUNIT_Days), 1000);
    stopwatch_stop(sw);
    EXPECT_FALSE(stopwatch_is_running(sw));

    // a duration that has passed: elapsed is exactly the duration and the stopwatch stops
    EXPECT_EQ(stopwatch_start(sw, 1000, TIMEUNIT_Ticks), 1000);
    // 1000 ticks are 1 us, so a wait of 5 us is certain to pass the end. The capped value stays
    // readable after the stop, as the last check shows.
    datetime_wait_precise(5, TIMEUNIT_Microseconds);
    EXPECT_EQ(stopwatch_elapsed(sw, TIMEUNIT_Ticks), 1000);
    EXPECT_FALSE(stopwatch_is_running(sw));
    EXPECT_EQ(stopwatch_remaining(sw, TIMEUNIT_Ticks), 0);
    EXPECT_FLOAT_EQ(stopwatch_elapsed_f(sw, TIMEUNIT_Microseconds), 1.0f);
}

TEST_F(DateTimeTest, PreciseWaitNeverEndsEarly) {
    for (i64 ms : {2, 25}) {
        const u64 start = datetime_ticks();
        datetime_wait_precise(ms, TIMEUNIT_Milliseconds);
        // Only the lower bound is checked, since the system may hold a thread back for any length
        // of time. A tick is a nanosecond, hence the factor 1000000.
        EXPECT_GE(datetime_ticks() - start, u64(ms) * 1000000u);
    }
}

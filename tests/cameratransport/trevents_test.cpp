// The event queue of a transport: arrival order, constant-time taking from
// the front; once full, property changes and repeated events coalesce (one
// Warning per burst) and past a ceiling they are dropped, while objects,
// captures and cards are always kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"
#include "zw/cameratransport/trevents.h"

using namespace zw;

namespace {

class Events : public zwtest::CoreTest {};

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

constexpr u32 OBJECT_ADDED = 0x4002;

// Event i of a flood: an ObjectAdded every 100 (its handle is i), otherwise a
// change of one of 40 properties, standard or Sony Alpha.
mtpdeviceevent_t flood_event(u32 i) {
    if (i % 100 == 99) return {OBJECT_ADDED, i};
    return {i % 2 ? 0x4006u : 0xC203u, 0x5000u + i % 40};
}

}  // namespace

// 60,000 events pushed while nobody takes them, then 60,000 more in uneven
// steps of pushes and pops, three times over: every ObjectAdded comes out, in
// order; no property change is pending twice at once within a burst; each
// burst logs one Warning; the array never holds much more than what is queued,
// so each event is moved a bounded number of times (the drain is linear).
TEST_F(Events, FloodKeepsEveryObjectAndCoalescesPropertyChanges) {
    trevents_t q;
    trevents_init(q, "test");
    constexpr u32 N = 60000;
    struct step {
        u32 push, pop;
    };
    zwtest::StdoutCapture out;
    u64 pushed = 0, popped = 0;
    for (int round = 0; round < 3; ++round) {
        std::vector<u32> added, taken;
        std::set<std::pair<u32, u32>> pending;  // property changes queued and not yet taken
        u32 max_array = 0;
        auto take = [&](u32 n) {
            mtpdeviceevent_t e{};
            for (u32 i = 0; i < n && trevents_pop(q, e); ++i) {
                ++popped;
                if (e.code == OBJECT_ADDED) {
                    taken.push_back(e.param);
                } else {
                    ASSERT_EQ(pending.erase({e.code, e.param}), 1u) << "a change taken twice in a burst";
                }
            }
        };
        auto push = [&](u32 i) {
            const mtpdeviceevent_t e = flood_event(i);
            if (e.code == OBJECT_ADDED) added.push_back(e.param);
            const u64 before = trevents_size(q);
            trevents_push(q, e);
            ++pushed;
            if (e.code != OBJECT_ADDED && trevents_size(q) > before) pending.insert({e.code, e.param});
            if (q.items.size > max_array) max_array = u32(q.items.size);
        };
        u32 next = 0;
        for (; next < N; ++next) push(next);
        for (const step& s : {step{3, 2}, step{5000, 100}, step{50, 70}, step{1, 0}, step{54946, 9000}})
            for (u32 i = 0; i < s.push; ++i) {
                push(N + next++);
                if (i < s.pop) take(1);
            }
        ASSERT_EQ(next, 2 * N);
        take(2 * N);
        ASSERT_TRUE(trevents_is_empty(q));
        EXPECT_TRUE(pending.empty());
        EXPECT_EQ(taken, added) << "every ObjectAdded, in order";
        EXPECT_EQ(added.size(), 2 * N / 100);
        // Bounded by the cap, the properties and the objects queued.
        EXPECT_LE(max_array, 2 * (TREVENTS_MAX + 2 * 40 + 2 * N / 100));
    }
    const std::string text = out.take();
    EXPECT_EQ(q.num_dropped + popped, pushed);
    EXPECT_GT(q.num_dropped, pushed / 2);
    EXPECT_EQ(count(text,
                    "test event queue full (4096 events): coalescing property changes and repeated events until it is "
                    "emptied"),
              3u);
    trevents_term(q);
}

// Below the cap nothing coalesces; once full, a change already taken is
// queued again (the value changed after the poll read it), and a code no
// property can have is dropped. Clearing ends the burst.
TEST_F(Events, CoalescesOnlyWhenFullAndRequeuesATakenChange) {
    trevents_t q;
    trevents_init(q, "test");
    q.max = 8;
    zwtest::StdoutCapture out;
    for (u32 i = 0; i < 4; ++i) trevents_push(q, {0x4006, 0x5001});
    for (u32 i = 0; i < 3; ++i) trevents_push(q, {0x4002, i});
    EXPECT_EQ(trevents_size(q), 7u);
    trevents_push(q, {0xC203, 0x5001});  // another kind: not the same change
    EXPECT_EQ(trevents_size(q), 8u);
    EXPECT_FALSE(q.is_dropping);
    // Full: the queued duplicates go, the new one is coalesced.
    trevents_push(q, {0x4006, 0x5001});
    trevents_push(q, {0x4006, 0x10001});
    EXPECT_EQ(trevents_size(q), 5u);
    EXPECT_EQ(q.num_dropped, 5u);
    mtpdeviceevent_t e{};
    ASSERT_TRUE(trevents_pop(q, e));
    EXPECT_EQ(e.code, 0x4006u);
    EXPECT_EQ(e.param, 0x5001u);
    trevents_push(q, {0x4006, 0x5001});  // taken, so queued again
    trevents_push(q, {0x4006, 0x5001});
    const std::vector<std::pair<u32, u32>> want = {
        {0x4002, 0}, {0x4002, 1}, {0x4002, 2}, {0xC203, 0x5001}, {0x4006, 0x5001}};
    std::vector<std::pair<u32, u32>> got;
    while (trevents_pop(q, e)) got.push_back({e.code, e.param});
    EXPECT_EQ(got, want);
    EXPECT_EQ(q.num_dropped, 6u);
    // Emptied: the burst is over and duplicates are kept again.
    trevents_push(q, {0x4006, 0x5001});
    trevents_push(q, {0x4006, 0x5001});
    EXPECT_EQ(trevents_size(q), 2u);
    for (u32 i = 0; i < 8; ++i) trevents_push(q, {0x4006, 0x5002});
    trevents_clear(q);
    EXPECT_FALSE(q.is_dropping);
    trevents_push(q, {0x4006, 0x5002});
    trevents_push(q, {0x4006, 0x5002});
    EXPECT_EQ(trevents_size(q), 2u);
    EXPECT_EQ(count(out.take(), "test event queue full (8 events)"), 2u);
    trevents_term(q);
}

// Floods of an event that is not a property change, its parameter changing
// with every event (a faulty body, or a code this program does not know), with
// an ObjectAdded every 100, while nobody takes them; then drained: every
// ObjectAdded comes out, in order; the queue never holds more than its
// ceiling besides the objects, nor its array much more than that; each burst
// logs one Warning and, once emptied, one line with its counts.
TEST_F(Events, FloodOfOtherEventsStaysWithinTheCeilingAndKeepsEveryObject) {
    constexpr u32 N = 60000;
    for (const u32 code : {u32(MTPEVENT_StorageInfoChanged), 0xC9F1u}) {
        SCOPED_TRACE(code);
        trevents_t q;
        trevents_init(q, "test");
        zwtest::StdoutCapture out;
        std::vector<u32> added, taken;
        u64 max_array = 0, max_others = 0;
        for (u32 i = 0; i < N; ++i) {
            const mtpdeviceevent_t e = i % 100 == 99 ? mtpdeviceevent_t{OBJECT_ADDED, i} : mtpdeviceevent_t{code, i};
            if (e.code == OBJECT_ADDED) added.push_back(i);
            trevents_push(q, e);
            max_array = std::max<u64>(max_array, q.items.size);
            max_others = std::max<u64>(max_others, trevents_size(q) - added.size());
        }
        EXPECT_EQ(max_others, TREVENTS_CEILING_FACTOR * TREVENTS_MAX);
        EXPECT_LE(max_array, TREVENTS_CEILING_FACTOR * TREVENTS_MAX + N / 100);
        EXPECT_EQ(q.num_kept, added.size());
        mtpdeviceevent_t e{};
        u32 others = 0;
        while (trevents_pop(q, e)) {
            if (e.code == OBJECT_ADDED)
                taken.push_back(e.param);
            else
                ++others;
        }
        EXPECT_EQ(taken, added) << "every ObjectAdded, in order";
        EXPECT_EQ(others, TREVENTS_CEILING_FACTOR * TREVENTS_MAX);
        const u64 dropped = N - added.size() - others;
        EXPECT_EQ(q.num_dropped, dropped);
        const std::string text = out.take();
        EXPECT_EQ(count(text, "test event queue full (4096 events): coalescing property changes and repeated events"),
                  1u);
        EXPECT_EQ(count(text, "test event queue emptied: 0 events coalesced, " + std::to_string(dropped) + " dropped"),
                  1u);
        trevents_term(q);
    }
}

// Once full, an event whose code and parameter are queued coalesces, whatever
// its kind; taken, it is news again; past the ceiling (4 x 4 here) a new one
// is dropped, a property change too, while the kept kinds still queue. The
// kept kinds are never coalesced, even when repeated.
TEST_F(Events, FullQueueCoalescesRepeatsAndDropsPastTheCeiling) {
    trevents_t q;
    trevents_init(q, "test");
    q.max = 4;
    zwtest::StdoutCapture out;
    const mtpdeviceevent_t info{MTPEVENT_DeviceInfoChanged, 0};
    for (u32 i = 0; i < 3; ++i) trevents_push(q, info);
    trevents_push(q, {0xC9F1, 1});
    EXPECT_EQ(trevents_size(q), 4u);
    // Full: the queued repeats go, the new repeat is coalesced.
    trevents_push(q, info);
    trevents_push(q, {0xC9F1, 1});
    trevents_push(q, {0xC9F1, 2});  // another parameter: kept
    EXPECT_EQ(trevents_size(q), 3u);
    EXPECT_EQ(q.num_dropped, 4u);
    mtpdeviceevent_t e{};
    ASSERT_TRUE(trevents_pop(q, e));
    EXPECT_EQ(e.code, u32(MTPEVENT_DeviceInfoChanged));
    trevents_push(q, info);  // taken, so queued again
    trevents_push(q, info);
    EXPECT_EQ(trevents_size(q), 3u);
    // Up to the ceiling of 16 events besides the kept kinds, then dropped.
    for (u32 i = 10; i < 40; ++i) trevents_push(q, {0xC9F1, i});
    EXPECT_EQ(trevents_size(q), 16u);
    trevents_push(q, {0x4006, 0x5001});
    for (const u32 code :
         {u32(MTPEVENT_ObjectAdded), u32(MTPEVENT_ObjectRemoved), u32(MTPEVENT_StoreAdded), u32(MTPEVENT_StoreRemoved),
          u32(MTPEVENT_CaptureComplete), u32(MTPEVENT_Canon_ObjectAddedEx), u32(MTPEVENT_Nikon_ObjectAddedInSdram),
          u32(MTPEVENT_SonyAlpha_ObjectAdded), u32(MTPEVENT_SonyUMC_CaptureComplete)})
        for (u32 i = 0; i < 2; ++i) trevents_push(q, {code, 7});
    EXPECT_EQ(trevents_size(q), 16u + 18u);
    EXPECT_EQ(q.num_kept, 18u);
    u32 kept = 0, others = 0;
    while (trevents_pop(q, e)) (trevents_is_kept(e) ? kept : others) += 1;
    EXPECT_EQ(kept, 18u);
    EXPECT_EQ(others, 16u);
    const std::string text = out.take();
    EXPECT_EQ(count(text, "test event queue full (4 events)"), 1u);
    EXPECT_EQ(count(text, "test event queue emptied: 5 events coalesced, 18 dropped"), 1u) << text;
    trevents_term(q);
}

TEST_F(Events, MoveHandsOnInOrderAndEmptiesTheSource) {
    trevents_t from, to;
    trevents_init(from, "from");
    trevents_init(to, "to");
    for (u32 i = 0; i < 10; ++i) trevents_push(to, mtpdeviceevent_t{1, i});
    for (u32 i = 10; i < 20; ++i) trevents_push(from, mtpdeviceevent_t{2, i});
    mtpdeviceevent_t e{};
    ASSERT_TRUE(trevents_pop(from, e));  // taken before the hand-on
    trevents_move(to, from);
    EXPECT_TRUE(trevents_is_empty(from));
    EXPECT_EQ(trevents_size(to), 19u);
    for (u32 i = 0; i < 20; ++i) {
        if (i == 10) continue;
        ASSERT_TRUE(trevents_pop(to, e));
        EXPECT_EQ(e.param, i);
        EXPECT_EQ(e.code, i < 10 ? 1u : 2u);
    }
    trevents_term(from);
    trevents_term(to);
}

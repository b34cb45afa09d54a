// The capped event queue of a transport: arrival order, constant-time taking
// from the front, the oldest events dropped past the cap with one Warning per
// burst.
#include <gtest/gtest.h>

#include <deque>
#include <string>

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

}  // namespace

// Pushes and pops in uneven steps, past the cap and back to empty several
// times, against a plain model of the queue: the same events come out in the
// same order, and the queue never holds more than the cap.
TEST_F(Events, KeepsTheNewestInOrderAgainstAModel) {
    trevents_t q;
    trevents_init(q, "test");
    std::deque<u32> model;
    u32 next = 0;
    u64 dropped = 0;
    struct step {
        u32 push, pop;
    };
    zwtest::StdoutCapture out;
    for (int round = 0; round < 3; ++round) {
        for (const step& s : {step{3, 2}, step{5000, 100}, step{50, 70}, step{1, 0}, step{20000, 9000}}) {
            for (u32 i = 0; i < s.push; ++i, ++next) {
                trevents_push(q, mtpdeviceevent_t{0x4002, next});
                model.push_back(next);
                if (model.size() > TREVENTS_MAX) {
                    model.pop_front();
                    ++dropped;
                }
            }
            ASSERT_EQ(trevents_size(q), model.size());
            for (u32 i = 0; i < s.pop && !model.empty(); ++i) {
                mtpdeviceevent_t e{};
                ASSERT_TRUE(trevents_pop(q, e));
                ASSERT_EQ(e.param, model.front());
                model.pop_front();
            }
        }
        // Emptied: the burst is over.
        mtpdeviceevent_t e{};
        while (trevents_pop(q, e)) {
            ASSERT_EQ(e.param, model.front());
            model.pop_front();
        }
        ASSERT_TRUE(model.empty());
        EXPECT_FALSE(trevents_pop(q, e));
    }
    const std::string text = out.take();
    EXPECT_EQ(q.num_dropped, dropped);
    // One Warning per burst: each round fills the queue past its cap once
    // before it is emptied.
    EXPECT_EQ(count(text, "test event queue full (4096 events): dropping the oldest until it is emptied"), 3u);
    // The array holds at most the queue and the taken events not yet removed.
    EXPECT_LE(q.items.size, 2 * TREVENTS_MAX);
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

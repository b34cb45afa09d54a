// Transport names, device identities, the driver table and the transport
// record with its six callbacks.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "zw/cameratransport/transport.h"
#include "zw/core/msgnames.h"

using namespace zw;

namespace {

// Copies the text into a std::string so that EXPECT_EQ compares characters and prints both sides
// when it fails.
std::string s(const string_t& t) { return string_cstr(t); }

// The tests add no state of their own; set-up and tear-down come from CoreTest, and each test
// terminates the records it initialises.
class Transport : public zwtest::CoreTest {};

// Initialises p itself, so the caller passes a raw record and owes it one pnpid_term. The location
// is left as pnpid_init set it.
void make_pnpid(pnpid_t& p, u32 type, const char* id, u32 port) {
    pnpid_init(p);
    p.type = type;
    string_set_cstr(p.id, id);
    p.port = port;
}

// An open transport of a type with a variant (as the variants will open it).
void open_by_hand(transport_t& t, u32 type) {
    // Only the flag and the type are written. No variant is set up and no device is bound, which
    // is enough for calls that look at these two fields.
    t.is_open = 1;
    t.pnpid.type = type;
}

}  // namespace

TEST_F(Transport, NamesOfMessagesAndTypes) {
    EXPECT_EQ(transportmsg_from_str(zw_STR("latchinternal")), 1001u);
    // The lookup ignores case, as the lower-case name above and the upper-case one here both
    // resolve.
    EXPECT_EQ(transportmsg_from_str(zw_STR("DOWNLOADINTERNAL")), 1000u);
    // A name that matches nothing gives 1002, one past the last valid id, and
    // transportmsg_is_valid rejects that value below.
    EXPECT_EQ(transportmsg_from_str(zw_STR("Latch")), 1002u);
    EXPECT_EQ(s(transportmsg_to_str(999)), "Unknown");
    EXPECT_EQ(s(transportmsg_to_str(1002)), "Unknown");
    EXPECT_EQ(s(transportmsg_to_str(1000)), "DownloadInternal");
    EXPECT_FALSE(transportmsg_is_valid(999));
    EXPECT_TRUE(transportmsg_is_valid(1001));
    EXPECT_FALSE(transportmsg_is_valid(1002));

    EXPECT_EQ(s(transporttype_to_str(3)), "Unknown");
    EXPECT_EQ(s(transporttype_to_str(7)), "Unknown");
    EXPECT_EQ(s(transporttype_to_str(2)), "Test");
    EXPECT_TRUE(transporttype_is_valid(2));
    EXPECT_FALSE(transporttype_is_valid(3));
    EXPECT_EQ(transporttype_from_str(zw_STR("wpd")), 1u);
    // An unmatched type name gives 3, which is itself outside the valid range, so callers can test
    // the result with transporttype_is_valid.
    EXPECT_EQ(transporttype_from_str(zw_STR("serial")), 3u);

    // The general message table is asked for these names only after they have been registered with
    // it.
    transportmsg_register();
    EXPECT_EQ(s(msg_name(1001)), "LatchInternal");
    EXPECT_EQ(msg_find_id(zw_STR("DownloadInternal")), 1000u);
}

TEST_F(Transport, PnpidsCompareByTypeAndId) {
    pnpid_t a, b, c, d;
    make_pnpid(a, TRANSPORTTYPE_USB, "1-2-04a9.3218", 1);
    // Only the port differs from a, and the two must still compare equal.
    make_pnpid(b, TRANSPORTTYPE_USB, "1-2-04a9.3218", 7);
    make_pnpid(c, TRANSPORTTYPE_Test, "1-2-04a9.3218", 1);
    // Only the case of one hex digit differs from a (04A9 against 04a9); unlike the name lookups,
    // ids compare case-sensitively.
    make_pnpid(d, TRANSPORTTYPE_USB, "1-2-04A9.3218", 1);
    EXPECT_TRUE(pnpid_equal(a, b));
    EXPECT_FALSE(pnpid_equal(a, c));
    EXPECT_FALSE(pnpid_equal(a, d));

    pnpid_t e;
    pnpid_init(e);
    EXPECT_EQ(pnpid_type(e), TRANSPORTTYPE_Unknown);
    EXPECT_EQ(pnpid_port(e), 0xFFFFFFFFu);
    string_set_cstr(a.location, "1:2:0x11 1.2");
    pnpid_copy(e, a);
    EXPECT_TRUE(pnpid_equal(e, a));
    // Equality does not cover the port, so a copy that dropped it would still pass the check
    // above; location and port are therefore checked separately.
    EXPECT_EQ(s(pnpid_location(e)), "1:2:0x11 1.2");
    EXPECT_EQ(pnpid_port(e), 1u);
    for (pnpid_t* p : {&a, &b, &c, &d, &e}) pnpid_term(*p);
}

TEST_F(Transport, DriverTableStandIns) {
    trdrivers_t drivers;
    trdrivers_init(drivers);
    trdrivers_start(drivers);
    EXPECT_EQ(trdrivers_update(drivers), 0u);
    array_t<pnpid_t> found;
    array_init(found);
    // Finding no device counts as success: the result is true and the list stays empty.
    EXPECT_TRUE(trdrivers_detect(drivers, found));
    EXPECT_TRUE(array_is_empty(found));

    pnpid_t p;
    pnpid_init(p);
    p.type = TRANSPORTTYPE_USB;
    EXPECT_TRUE(trdrivers_accepts(drivers, p));
    p.type = TRANSPORTTYPE_Test;
    EXPECT_TRUE(trdrivers_accepts(drivers, p));
    p.type = TRANSPORTTYPE_WPD;
    EXPECT_FALSE(trdrivers_accepts(drivers, p));
    {
        zwtest::StdoutCapture out;
        // A type outside the known ones is refused like WPD but also prints an assertion. The
        // assertion does not stop the program, so the return value can still be checked.
        p.type = 9;
        EXPECT_FALSE(trdrivers_accepts(drivers, p));
        EXPECT_NE(out.take().find("ASSERT"), std::string::npos);
    }
    pnpid_term(p);
    array_term(found);
    trdrivers_stop(drivers);
    trdrivers_term(drivers);
}

TEST_F(Transport, TypesThatCannotOpen) {
    mtpdevice_t device;
    mtpdevice_init(device);
    struct Case {
        u32 type;
        bool reports;
    };
    // WPD and USB are known types whose opening fails quietly, while 5 is no known type and must
    // be reported.
    for (Case c : {Case{TRANSPORTTYPE_WPD, false}, Case{TRANSPORTTYPE_USB, false}, Case{5, true}}) {
        transport_t t;
        transport_init(t);
        pnpid_t p;
        make_pnpid(p, c.type, "id", 1);
        zwtest::StdoutCapture out;
        EXPECT_FALSE(transport_open(t, p, device)) << c.type;
        EXPECT_FALSE(transport_is_open(t));
        // Comparing with c.reports checks both directions: the message must appear for 5 and must
        // not appear for the other two.
        EXPECT_EQ(out.take().find("unknown transport type") != std::string::npos, c.reports) << c.type;
        // The identity is stored in the transport even though opening failed.
        EXPECT_TRUE(pnpid_equal(transport_pnpid(t), p));
        pnpid_term(p);
        transport_term(t);
    }
    // Set-up never ran: the device got no callbacks.
    EXPECT_EQ(device.execute, nullptr);
    mtpdevice_term(device);
}

TEST_F(Transport, OpeningAnOpenTransportIsReported) {
    mtpdevice_t device;
    mtpdevice_init(device);
    transport_t t;
    transport_init(t);
    open_by_hand(t, TRANSPORTTYPE_Test);
    pnpid_t p;
    make_pnpid(p, TRANSPORTTYPE_Test, "sim", 1);
    zwtest::StdoutCapture out;
    EXPECT_FALSE(transport_open(t, p, device));
    EXPECT_NE(out.take().find("ASSERT: !obj.is_open"), std::string::npos);
    // The refused second open leaves the transport open rather than closing it.
    EXPECT_TRUE(transport_is_open(t));
    pnpid_term(p);
    transport_term(t);
    mtpdevice_term(device);
}

TEST_F(Transport, EventsLeaveInArrivalOrder) {
    transport_t t;
    transport_init(t);
    open_by_hand(t, TRANSPORTTYPE_USB);
    // Recognisable values, so that the failed pop below can be seen to leave the output event
    // untouched.
    mtpdeviceevent_t e{0xABCD, 0x1234};
    EXPECT_FALSE(transport_has_event(&t));
    EXPECT_FALSE(transport_pop_event(e, &t));
    EXPECT_EQ(e.code, 0xABCDu);
    EXPECT_EQ(e.param, 0x1234u);
    transport_queue_event(t, {0x4002, 7});
    transport_queue_event(t, {0x400D, 0});
    transport_queue_event(t, {0x4006, 0x5007});
    EXPECT_TRUE(transport_has_event(&t));
    const mtpdeviceevent_t want[] = {{0x4002, 7}, {0x400D, 0}, {0x4006, 0x5007}};
    for (const mtpdeviceevent_t& w : want) {
        ASSERT_TRUE(transport_pop_event(e, &t));
        EXPECT_EQ(e.code, w.code);
        EXPECT_EQ(e.param, w.param);
    }
    EXPECT_FALSE(transport_has_event(&t));
    transport_term(t);
}

// A flood of events: past the cap the property changes coalesce with one
// Warning while every ObjectAdded is kept in order, and the device's poll
// takes at most TRANSPORT_EVENTS_PER_UPDATE of them between two updates; the
// rest stay announced for the next poll.
TEST_F(Transport, EventFloodIsCappedAndHandedOnInBoundedSteps) {
    transport_t t;
    transport_init(t);
    open_by_hand(t, TRANSPORTTYPE_WPD);
    // With the cap at 4096 this is 9192 events, 4596 of them objects. The objects alone exceed the
    // cap, so it limits property changes and not the whole queue.
    constexpr u32 total = 2 * TREVENTS_MAX + 1000;  // half of them objects
    std::string text;
    {
        zwtest::StdoutCapture out;
        for (u32 i = 0; i < total; ++i)
            transport_queue_event(t, i % 2 ? mtpdeviceevent_t{0x4006, 0x5000 + i % 16} : mtpdeviceevent_t{0x4002, i});
        text = out.take();
    }
    const std::string warning = "transport event queue full (4096 events): coalescing property changes";
    ASSERT_NE(text.find(warning), std::string::npos);
    // The first and last match coincide only when the text occurs once. The assertion before it is
    // needed because both searches also agree when nothing is found.
    EXPECT_EQ(text.find(warning), text.rfind(warning)) << "one Warning for the burst";
    // Odd values of i modulo 16 give 8 distinct properties, so 4596 + 8 = 4604 events remain.
    // Changes queued before the cap was reached are merged too.
    constexpr u32 kept = total / 2 + 8;  // every object, one change per property
    EXPECT_EQ(trevents_size(t.events), kept);

    u32 next = 0;  // the next object
    u32 polls = 0, changes = 0;
    while (transport_has_event(&t)) {
        ++polls;
        u32 taken = 0;
        mtpdeviceevent_t e{};
        // Pop returns false once the allowance for this poll is used up, even with events still
        // queued; the outer loop then sees them through transport_has_event.
        while (transport_pop_event(e, &t)) {
            if (e.code == 0x4002) {
                // Objects were queued at even i, so their parameters must run 0, 2, 4 and so on
                // without a gap, ending with next equal to total.
                ASSERT_EQ(e.param, next);
                next += 2;
            } else {
                ++changes;
            }
            ++taken;
        }
        EXPECT_LE(taken, TRANSPORT_EVENTS_PER_UPDATE);
        // Must be fatal: if a poll took nothing while events were still announced, the outer loop
        // would never end.
        ASSERT_GT(taken, 0u);
        // The update renews the allowance; without it the next poll would get no events.
        EXPECT_EQ(transport_update(t), 0u);
    }
    EXPECT_EQ(next, total);
    EXPECT_EQ(changes, 8u);
    // Division rounded up, since a last, partly filled poll still counts.
    EXPECT_EQ(polls, (kept + TRANSPORT_EVENTS_PER_UPDATE - 1) / TRANSPORT_EVENTS_PER_UPDATE);
    transport_term(t);
}

TEST_F(Transport, ClosedLostAndFailedTransports) {
    transport_t t;
    transport_init(t);
    mtpparams_t params{}, response{};
    mtpbuffer_t buf;
    mtpbuffer_init(buf);
    mtpdeviceevent_t e{1, 2};
    {
        zwtest::StdoutCapture out;
        EXPECT_EQ(transport_execute(0, 0x1001, params, response, &t), 0x2002u);
        EXPECT_EQ(transport_execute_read(0, 0x1001, params, response, buf, &t), 0x2002u);
        EXPECT_EQ(transport_execute_write(0, 0x1016, params, response, buf, &t), 0x2002u);
        EXPECT_FALSE(transport_has_event(&t));
        EXPECT_FALSE(transport_pop_event(e, &t));
        // One search covers all five calls, so it shows that at least one of them asserted, not
        // which.
        EXPECT_NE(out.take().find("ASSERT: obj.is_open"), std::string::npos);
    }
    EXPECT_EQ(transport_update(t), 0u);

    open_by_hand(t, TRANSPORTTYPE_WPD);
    // Being open is not enough: with no variant set up behind it, the command still ends in the
    // same error result.
    EXPECT_EQ(transport_execute(0, 0x1001, params, response, &t), 0x2002u);
    // Queued before the loss, so the failed pop below is due to the lost state and not to an empty
    // queue.
    transport_queue_event(t, {0x4002, 1});
    transport_set_lost(t);
    {
        zwtest::StdoutCapture out;
        EXPECT_FALSE(transport_pop_event(e, &t));
        EXPECT_EQ(transport_execute_read(0, 0x1001, params, response, buf, &t), 0x2002u);
        // Marking a transport lost twice trips the assertion.
        transport_set_lost(t);
        EXPECT_NE(out.take().find("ASSERT: !obj.is_lost"), std::string::npos);
    }
    // Neither failed pop, on the closed or on the lost transport, wrote to the event.
    EXPECT_EQ(e.code, 1u);
    // Cleared by hand so that the failed state is tested without the lost one.
    t.is_lost = 0;
    transport_set_failed(t);
    EXPECT_TRUE(transport_has_failed(t));
    EXPECT_EQ(transport_update(t), TRANSPORT_UPDATE_FAILED);
    transport_close(t);
    EXPECT_FALSE(transport_is_open(t));
    mtpbuffer_term(buf);
    transport_term(t);
}

TEST_F(Transport, LatchIndexGoesToTheVariant) {
    transport_t t;
    transport_init(t);
    open_by_hand(t, TRANSPORTTYPE_Test);
    transport_set_latch(12, &t);
    EXPECT_EQ(t.test.latch_index, 12);
    // The variants keep separate latch indexes; the one not selected still holds its initial -1.
    EXPECT_EQ(t.usb.latch_index, -1);
    // The type is read at each call, so changing it sends the next latch index to the other
    // variant.
    t.pnpid.type = TRANSPORTTYPE_USB;
    transport_set_latch(3, &t);
    EXPECT_EQ(t.usb.latch_index, 3);
    transport_term(t);
}

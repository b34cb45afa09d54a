// The transport record, its life cycle, the variant tables and the six
// callbacks of the PTP device.
#include "zw/cameratransport/transport.h"

#include "zw/core/debug.h"

namespace zw {

namespace {

// Routes calls to the variant that the stored pnpid's type selects. transport_open copies the
// pnpid, opens the variant and registers the callbacks with the transport itself as user data, so
// the transport must keep its address while the device can call. Those callbacks pass through
// usable first, which turns a closed or lost transport into a general error, no event or no
// effect. transport_update takes another path: it reports an earlier failure and refills the
// number of events the device may pop until the next update.
constexpr u32 GENERAL_ERROR = 0x2002;

// A closed or lost transport is an internal error; such a call has no effect.
bool check_usable(const transport_t& obj) {
    zw_ASSERT(obj.is_open);
    zw_ASSERT(!obj.is_lost);
    // The same conditions as the assertions, so the call is refused even where execution continues
    // past them.
    return obj.is_open && !obj.is_lost;
}

// What the transport hands to the variant of its type: one table per variant.
struct transportvariant_t {
    // The entries take the whole transport, so one table type fits variants whose own functions
    // take different types.
    bool (*open)(transport_t& obj);
    void (*close)(transport_t& obj);
    u32 (*update)(transport_t& obj);
    u32 (*execute)(transport_t& obj, u32 protocol, u32 code, const mtpparams_t& params, mtpparams_t& response);
    u32 (*execute_read)(transport_t& obj, u32 protocol, u32 code, const mtpparams_t& params, mtpparams_t& response,
                        mtpbuffer_t& data);
    u32 (*execute_write)(transport_t& obj, u32 protocol, u32 code, const mtpparams_t& params, mtpparams_t& response,
                         mtpbuffer_t& data);
    void (*set_latch)(transport_t& obj, s32 latch_index);
};

// The table of a variant held in the transport's member `variant`, over that
// variant's own functions.
template <auto variant, auto open, auto close, auto update, auto execute, auto execute_read, auto execute_write,
          auto set_latch>
constexpr transportvariant_t k_variant = {
    [](transport_t& obj) { return open(obj.*variant, obj.pnpid); },
    [](transport_t& obj) { close(obj.*variant, obj.is_lost); },
    [](transport_t& obj) { return update(obj.*variant, obj.events); },
    [](transport_t& obj, u32 protocol, u32 code, const mtpparams_t& params, mtpparams_t& response) {
        // The lambdas capture nothing, because variant and functions are template arguments; that
        // is what lets them convert to the plain function pointers of the table.
        return execute(obj.*variant, protocol, code, params, response);
    },
    [](transport_t& obj, u32 protocol, u32 code, const mtpparams_t& params, mtpparams_t& response, mtpbuffer_t& data) {
        return execute_read(obj.*variant, protocol, code, params, response, data);
    },
    [](transport_t& obj, u32 protocol, u32 code, const mtpparams_t& params, mtpparams_t& response, mtpbuffer_t& data) {
        return execute_write(obj.*variant, protocol, code, params, response, data);
    },
    [](transport_t& obj, s32 latch_index) { set_latch(obj.*variant, latch_index); },
};

// A reference to the one instance of the table, so variant_of can answer it without a copy.
constexpr const transportvariant_t& k_usb =
    k_variant<&transport_t::usb, usbtransport_open, usbtransport_close, usbtransport_update, usbtransport_execute,
              usbtransport_execute_read, usbtransport_execute_write, usbtransport_set_latch>;
constexpr const transportvariant_t& k_test =
    k_variant<&transport_t::test, testtransport_open, testtransport_close, testtransport_update, testtransport_execute,
              testtransport_execute_read, testtransport_execute_write, testtransport_set_latch>;

// A type without a variant on this platform (WPD): it does not open, and a
// transaction fails with a general error.
constexpr transportvariant_t k_none = {
    [](transport_t&) { return false; },
    [](transport_t&) {},
    [](transport_t&) { return u32(0); },
    [](transport_t&, u32, u32, const mtpparams_t&, mtpparams_t&) { return GENERAL_ERROR; },
    [](transport_t&, u32, u32, const mtpparams_t&, mtpparams_t&, mtpbuffer_t&) { return GENERAL_ERROR; },
    [](transport_t&, u32, u32, const mtpparams_t&, mtpparams_t&, mtpbuffer_t&) { return GENERAL_ERROR; },
    [](transport_t&, s32) {},
};

// The table of the pnpid's type; an unknown type is an internal error and
// behaves as one without a variant.
const transportvariant_t& variant_of(const transport_t& obj) {
    // Looked up at each call, so pnpid must be set before the first use and must not change type
    // while a variant is open.
    switch (obj.pnpid.type) {
    case TRANSPORTTYPE_USB: return k_usb;
    case TRANSPORTTYPE_Test: return k_test;
    case TRANSPORTTYPE_WPD: return k_none;
    default: zw_ASSERT_MSG(false, "unknown transport type"); return k_none;
    }
}

// The transport behind a device callback's user data, when it is usable.
transport_t* usable(void* transport) {
    // Must be the pointer that transport_open registered; it is not tested for null.
    transport_t& obj = *static_cast<transport_t*>(transport);
    return check_usable(obj) ? &obj : nullptr;
}

}  // namespace

void transport_init(transport_t& obj) {
    obj.is_open = 0;
    obj.is_lost = 0;
    obj.has_failed = 0;
    pnpid_init(obj.pnpid);
    trevents_init(obj.events, "transport");
    obj.events_left = TRANSPORT_EVENTS_PER_UPDATE;
    // Both variants are initialised and terminated whatever the type, which is known only at
    // transport_open.
    usbtransport_init(obj.usb);
    testtransport_init(obj.test);
}

void transport_term(transport_t& obj) {
    pnpid_term(obj.pnpid);
    trevents_term(obj.events);
    usbtransport_term(obj.usb);
    testtransport_term(obj.test);
    obj.is_open = 0;
}

bool transport_open(transport_t& obj, const pnpid_t& pnpid, mtpdevice_t& device) {
    zw_ASSERT(!obj.is_open);
    // A second open is refused and leaves the running transport as it is.
    if (obj.is_open) return false;
    // Set before the variant and the device are set up, so that callbacks arriving during
    // mtpdevice_setup are not refused as coming from a closed transport.
    obj.is_open = 1;
    obj.is_lost = 0;
    obj.has_failed = 0;
    // Must precede variant_of, which reads the type from this copy.
    pnpid_copy(obj.pnpid, pnpid);
    if (!variant_of(obj).open(obj)) {
        obj.is_open = 0;
        return false;
    }
    // If the setup fails, is_open falls back to 0 but the variant remains open until
    // transport_close.
    obj.is_open = mtpdevice_setup(device, transport_execute, transport_execute_read, transport_execute_write,
                                  transport_has_event, transport_pop_event, transport_set_latch, &obj);
    return obj.is_open;
}

void transport_close(transport_t& obj) {
    // Called whatever is_open says. The lost flag and the pnpid are kept: the variant is told of
    // the loss, and a caller can reopen with the same id.
    variant_of(obj).close(obj);
    obj.is_open = 0;
}

u32 transport_update(transport_t& obj) {
    zw_ASSERT(!obj.is_lost);
    obj.events_left = TRANSPORT_EVENTS_PER_UPDATE;
    // Comes before the test of is_open, so a failed transport is still reported after it was
    // closed.
    if (obj.has_failed) return TRANSPORT_UPDATE_FAILED;
    if (!obj.is_open) return 0;
    return variant_of(obj).update(obj);
}

void transport_set_lost(transport_t& obj) {
    // May be called once per open; a caller that doesn't know the state has to ask first.
    zw_ASSERT(!obj.is_lost);
    obj.is_lost = 1;
}

// Stays set until the next transport_open, and setting it again changes nothing.
void transport_set_failed(transport_t& obj) { obj.has_failed = 1; }

bool transport_queue_event(transport_t& obj, const mtpdeviceevent_t& event) {
    // Doesn't ask whether the transport is open: an event queued on a closed one waits, as the
    // callbacks don't hand it out.
    trevents_push(obj.events, event);
    return true;
}

u32 transport_execute(u32 protocol, u32 code, const mtpparams_t& params, mtpparams_t& response, void* transport) {
    transport_t* obj = usable(transport);
    return obj ? variant_of(*obj).execute(*obj, protocol, code, params, response) : GENERAL_ERROR;
}

u32 transport_execute_read(u32 protocol, u32 code, const mtpparams_t& params, mtpparams_t& response, mtpbuffer_t& data,
                           void* transport) {
    transport_t* obj = usable(transport);
    return obj ? variant_of(*obj).execute_read(*obj, protocol, code, params, response, data) : GENERAL_ERROR;
}

u32 transport_execute_write(u32 protocol, u32 code, const mtpparams_t& params, mtpparams_t& response, mtpbuffer_t& data,
                            void* transport) {
    transport_t* obj = usable(transport);
    return obj ? variant_of(*obj).execute_write(*obj, protocol, code, params, response, data) : GENERAL_ERROR;
}

bool transport_has_event(void* transport) {
    const transport_t* obj = usable(transport);
    // Ignores events_left, so it can answer true when transport_pop_event refuses; a loop must end
    // on the result of the pop.
    return obj && !trevents_is_empty(obj->events);
}

bool transport_pop_event(mtpdeviceevent_t& event, void* transport) {
    transport_t* obj = usable(transport);
    // Limits what one update can deliver. With a limit of N and N + 2 events queued, N are popped
    // now and 2 after the next transport_update.
    if (!obj || obj->events_left == 0) return false;
    if (!trevents_pop(obj->events, event)) return false;
    // Counted only after a successful pop, so asking an empty queue costs nothing.
    obj->events_left -= 1;
    return true;
}

void transport_set_latch(s32 latch_index, void* transport) {
    if (transport_t* obj = usable(transport)) variant_of(*obj).set_latch(*obj, latch_index);
}

}  // namespace zw

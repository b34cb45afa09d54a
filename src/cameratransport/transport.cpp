// The transport record, its life cycle, the type dispatch and the six
// callbacks of the PTP device.
#include "zw/cameratransport/transport.h"

#include "zw/core/debug.h"

namespace zw {

namespace {

constexpr u32 GENERAL_ERROR = 0x2002;

// A closed or lost transport is an internal error; such a call has no effect.
bool check_usable(const transport_t& obj) {
    zw_ASSERT_MSG(obj.is_open, "transport_is_open(obj)");
    zw_ASSERT_MSG(!obj.is_lost, "!transport_is_lost(obj)");
    return obj.is_open && !obj.is_lost;
}

// Opens the variant of the pnpid's type.
bool open_variant(transport_t& obj) {
    switch (obj.pnpid.type) {
    case TRANSPORTTYPE_USB:
        return usbtransport_open(obj.usb, obj.pnpid);
    case TRANSPORTTYPE_Test:
        return testtransport_open(obj.test, obj.pnpid);
    case TRANSPORTTYPE_WPD:
        return false;  // no variant on this platform
    default:
        zw_ASSERT_MSG(false, "transporttype_is_valid(obj.pnpid.type)");
        return false;
    }
}

// Transactions of a type without a variant (and of an unknown type).
u32 dispatch(transport_t& obj) {
    switch (obj.pnpid.type) {
    case TRANSPORTTYPE_WPD:
        return GENERAL_ERROR;
    default:
        zw_ASSERT_MSG(false, "transporttype_is_valid(obj.pnpid.type)");
        return GENERAL_ERROR;
    }
}

// A transaction on a usable transport, handed to the variant of its type.
template <typename Usb, typename Test>
u32 route(void* transport, Usb&& usb, Test&& test) {
    transport_t& obj = *static_cast<transport_t*>(transport);
    if (!check_usable(obj)) return GENERAL_ERROR;
    if (obj.pnpid.type == TRANSPORTTYPE_USB) return usb(obj.usb);
    if (obj.pnpid.type == TRANSPORTTYPE_Test) return test(obj.test);
    return dispatch(obj);
}

// A transaction with a data phase, read or written by the variant's own call.
template <auto usb_call, auto test_call>
u32 transfer(u32 protocol, u32 code, const mtpparams_t& params, mtpparams_t& response, mtpbuffer_t& data,
             void* transport) {
    return route(
        transport, [&](usbtransport_t& usb) { return usb_call(usb, protocol, code, params, response, data); },
        [&](testtransport_t& test) { return test_call(test, protocol, code, params, response, data); });
}

}  // namespace

void transport_init(transport_t& obj) {
    obj.is_open = 0;
    obj.is_lost = 0;
    obj.has_failed = 0;
    pnpid_init(obj.pnpid);
    trevents_init(obj.events, "transport");
    obj.events_left = TRANSPORT_EVENTS_PER_UPDATE;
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
    zw_ASSERT_MSG(!obj.is_open, "!transport_is_open(obj)");
    if (obj.is_open) return false;
    obj.is_open = 1;
    obj.is_lost = 0;
    obj.has_failed = 0;
    pnpid_copy(obj.pnpid, pnpid);
    if (!open_variant(obj)) {
        obj.is_open = 0;
        return false;
    }
    obj.is_open = mtpdevice_setup(device, transport_execute, transport_execute_read, transport_execute_write,
                                  transport_has_event, transport_pop_event, transport_set_latch, &obj);
    return obj.is_open;
}

void transport_close(transport_t& obj) {
    switch (obj.pnpid.type) {
    case TRANSPORTTYPE_USB:
        usbtransport_close(obj.usb, obj.is_lost);
        break;
    case TRANSPORTTYPE_Test:
        testtransport_close(obj.test, obj.is_lost);
        break;
    case TRANSPORTTYPE_WPD:
        break;
    default:
        zw_ASSERT_MSG(false, "transporttype_is_valid(obj.pnpid.type)");
        break;
    }
    obj.is_open = 0;
}

u32 transport_update(transport_t& obj) {
    zw_ASSERT_MSG(!obj.is_lost, "!transport_is_lost(obj)");
    obj.events_left = TRANSPORT_EVENTS_PER_UPDATE;
    if (obj.has_failed) return TRANSPORT_UPDATE_FAILED;
    if (!obj.is_open) return 0;
    switch (obj.pnpid.type) {
    case TRANSPORTTYPE_USB:
        return usbtransport_update(obj.usb, obj.events);
    case TRANSPORTTYPE_Test:
        return testtransport_update(obj.test, obj.events);
    case TRANSPORTTYPE_WPD:
        return 0;
    default:
        zw_ASSERT_MSG(false, "transporttype_is_valid(obj.pnpid.type)");
        return 0;
    }
}

void transport_set_lost(transport_t& obj) {
    zw_ASSERT_MSG(!obj.is_lost, "!transport_is_lost(obj)");
    obj.is_lost = 1;
}

void transport_set_failed(transport_t& obj) { obj.has_failed = 1; }

bool transport_queue_event(transport_t& obj, const mtpdeviceevent_t& event) {
    trevents_push(obj.events, event);
    return true;
}

u32 transport_execute(u32 protocol, u32 code, const mtpparams_t& params, mtpparams_t& response, void* transport) {
    return route(
        transport, [&](usbtransport_t& usb) { return usbtransport_execute(usb, protocol, code, params, response); },
        [&](testtransport_t& test) { return testtransport_execute(test, protocol, code, params, response); });
}

u32 transport_execute_read(u32 protocol, u32 code, const mtpparams_t& params, mtpparams_t& response,
                           mtpbuffer_t& data, void* transport) {
    return transfer<usbtransport_execute_read, testtransport_execute_read>(protocol, code, params, response, data,
                                                                           transport);
}

u32 transport_execute_write(u32 protocol, u32 code, const mtpparams_t& params, mtpparams_t& response,
                            mtpbuffer_t& data, void* transport) {
    return transfer<usbtransport_execute_write, testtransport_execute_write>(protocol, code, params, response, data,
                                                                             transport);
}

bool transport_has_event(void* transport) {
    transport_t& obj = *static_cast<transport_t*>(transport);
    if (!check_usable(obj)) return false;
    return !trevents_is_empty(obj.events);
}

bool transport_pop_event(mtpdeviceevent_t& event, void* transport) {
    transport_t& obj = *static_cast<transport_t*>(transport);
    if (!check_usable(obj) || obj.events_left == 0) return false;
    if (!trevents_pop(obj.events, event)) return false;
    obj.events_left -= 1;
    return true;
}

void transport_set_latch(s32 latch_index, void* transport) {
    transport_t& obj = *static_cast<transport_t*>(transport);
    if (!check_usable(obj)) return;
    switch (obj.pnpid.type) {
    case TRANSPORTTYPE_USB:
        usbtransport_set_latch(obj.usb, latch_index);
        break;
    case TRANSPORTTYPE_Test:
        testtransport_set_latch(obj.test, latch_index);
        break;
    case TRANSPORTTYPE_WPD:
        break;
    default:
        zw_ASSERT_MSG(false, "transporttype_is_valid(obj.pnpid.type)");
        break;
    }
}

}  // namespace zw

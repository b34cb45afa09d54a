// The identity of a detected device, the names of the transport messages and
// types, and the driver table through which the transport manager reaches the
// USB and the test driver.
#pragma once

#include "zw/cameratransport/cameratransport_ag.h"
#include "zw/cameratransport/test.h"
#include "zw/cameratransport/usb.h"
#include "zw/core/inline/array.h"
#include "zw/core/string.h"

namespace zw {

struct pnpid_t {
    transporttype_t type;
    string_t id;        // what detection compares
    string_t location;  // where the device is attached
    u32 port;           // USB bus number; all bits set when unknown
};

// Registers the transport message names with the message-name registry.
void transportmsg_register();

void pnpid_init(pnpid_t& obj);
void pnpid_term(pnpid_t& obj);
void pnpid_copy(pnpid_t& dst, const pnpid_t& src);
inline transporttype_t pnpid_type(const pnpid_t& obj) { return obj.type; }
inline const string_t& pnpid_id(const pnpid_t& obj) { return obj.id; }
inline const string_t& pnpid_location(const pnpid_t& obj) { return obj.location; }
inline u32 pnpid_port(const pnpid_t& obj) { return obj.port; }
// Same type and the same id text.
bool pnpid_equal(const pnpid_t& a, const pnpid_t& b);

struct trdrivers_t {
    usbdriver_t usb;
    testdriver_t test;
};

void trdrivers_init(trdrivers_t& obj);
void trdrivers_term(trdrivers_t& obj);
void trdrivers_start(trdrivers_t& obj);
void trdrivers_stop(trdrivers_t& obj);
// Change bits of both drivers: 1 a device arrived, 2 a device left.
u32 trdrivers_update(trdrivers_t& obj);
// The descriptors that announce a driver's events (a camera plugged in or
// out), at most max into fds; the count.
u32 trdrivers_poll_fds(trdrivers_t& obj, int* fds, u32 max);
// Those descriptors had news: the next update handles it at once.
void trdrivers_events_ready(trdrivers_t& obj);
// Both drivers append what they see (USB first); true when both succeeded.
bool trdrivers_detect(trdrivers_t& obj, array_t<pnpid_t>& out);
bool trdrivers_accepts(trdrivers_t& obj, const pnpid_t& pnpid);

}  // namespace zw

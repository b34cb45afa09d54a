// Device identities, transport message names and the driver table.
#include "zw/cameratransport/pnpid.h"

#include "zw/core/debug.h"
#include "zw/core/msgnames.h"

namespace zw {

// Fans each driver call out to the USB driver and the test driver and merges their answers, so
// that the transport manager deals with one table. Start comes first; then updates and detections
// may repeat until stop. An identity from detection carries its transport type, which later picks
// the one driver asked to accept it.
void transportmsg_register() {
    msg_register_name(u16(TRANSPORTMSG_DownloadInternal), transportmsg_to_str(TRANSPORTMSG_DownloadInternal));
    msg_register_name(u16(TRANSPORTMSG_LatchInternal), transportmsg_to_str(TRANSPORTMSG_LatchInternal));
}

void pnpid_init(pnpid_t& obj) {
    obj.type = TRANSPORTTYPE_Unknown;
    string_init(obj.id);
    string_init(obj.location);
    // All bits set marks an unset port, since 0 is a port the test driver hands out.
    obj.port = ~u32(0);
}

void pnpid_term(pnpid_t& obj) {
    string_term(obj.id);
    string_term(obj.location);
    obj.type = TRANSPORTTYPE_Unknown;
    obj.port = ~u32(0);
}

void pnpid_copy(pnpid_t& dst, const pnpid_t& src) {
    dst.type = src.type;
    string_copy(dst.id, src.id);
    string_copy(dst.location, src.location);
    dst.port = src.port;
}

// Location and port are left out: the same id at another port still compares equal.
bool pnpid_equal(const pnpid_t& a, const pnpid_t& b) { return a.type == b.type && string_eq(a.id, b.id); }

void trdrivers_init(trdrivers_t& obj) {
    usbdriver_init(obj.usb);
    testdriver_init(obj.test);
}

void trdrivers_term(trdrivers_t& obj) {
    // Both drivers are stopped before either is torn down.
    trdrivers_stop(obj);
    usbdriver_term(obj.usb);
    testdriver_term(obj.test);
}

void trdrivers_start(trdrivers_t& obj) {
    usbdriver_start(obj.usb);
    testdriver_start(obj.test);
}

void trdrivers_stop(trdrivers_t& obj) {
    usbdriver_stop(obj.usb);
    testdriver_stop(obj.test);
}

u32 trdrivers_update(trdrivers_t& obj) {
    // Kept in its own variable so the USB driver runs first; the operands of | have no fixed
    // order.
    const u32 usb = usbdriver_update(obj.usb);
    return usb | testdriver_update(obj.test);
}

u32 trdrivers_poll_fds(trdrivers_t& obj, int* fds, u32 max) { return usbdriver_poll_fds(obj.usb, fds, max); }

void trdrivers_events_ready(trdrivers_t& obj) { stopwatch_stop(obj.usb.hotplug_timer); }

bool trdrivers_detect(trdrivers_t& obj, array_t<pnpid_t>& out) {
    const bool usb_ok = usbdriver_detect(obj.usb, out);     // USB devices first
    const bool test_ok = testdriver_detect(obj.test, out);  // then the simulated ones
    // Joined only now, so a failed USB detection does not keep the test driver from adding its
    // devices.
    return usb_ok && test_ok;
}

bool trdrivers_accepts(trdrivers_t& obj, const pnpid_t& pnpid) {
    switch (pnpid.type) {
    case TRANSPORTTYPE_USB: return usbdriver_accepts(obj.usb, pnpid);
    case TRANSPORTTYPE_Test: return testdriver_accepts(obj.test, pnpid);
    case TRANSPORTTYPE_WPD: return false;
    default: zw_ASSERT_MSG(false, "unknown transport type"); return false;
    }
}

}  // namespace zw

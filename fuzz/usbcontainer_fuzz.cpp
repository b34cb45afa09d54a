// Fuzzes the interpretation of bytes received from a USB camera. The input is
// a sequence of packets, each a length byte and that many bytes. The first
// packet is read as the start of a data or response container (header checks,
// response parameters); all packets together are fed to event assembly as
// interrupt packets of up to 8 bytes. Checks: no read outside the bytes
// received (each packet lives in a buffer of its exact size), at most five
// response parameters, and an event buffer that never grows past its bound.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zw/cameratransport/usb.h"
#include "zw/core/context.h"
#include "zw/core/log.h"

using namespace zw;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

constexpr u64 EVENT_PACKET = 8;

// One interrupt packet as the event transfer receives it.
void feed_event(usbeventtransfer_t& ev, const u8* bytes, u64 n, trevents_t& events) {
    if (ev.phase != PTPEVENTPHASE_Pending) {
        ev.offset = 0;
        ev.phase = PTPEVENTPHASE_Pending;
        buffer_clear(ev.buffer.buffer);
        mtpbuffer_reset_raw(ev.buffer, EVENT_PACKET);
    }
    u8* room = nullptr;
    check(mtpbuffer_lock(ev.buffer, 12, &room));
    if (n > EVENT_PACKET) n = EVENT_PACKET;
    if (n) std::memcpy(room, bytes, n);
    mtpbuffer_unlock(ev.buffer, n);
    usbevent_assemble(ev, n, events);
    // A container that overruns its announced length is dropped at the packet that does it.
    check(ev.buffer.buffer.num_bytes <= USBEVENT_MAX_BYTES + EVENT_PACKET);
    check(ev.phase != PTPEVENTPHASE_Pending || ev.offset == ev.buffer.buffer.num_bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    context_init();
    const u32 all = LOGLEVEL_Info | LOGLEVEL_Error | LOGLEVEL_Warning | LOGLEVEL_Verbose | LOGLEVEL_Trace;
    log_set_levels(all, LOGCATEGORY_Camera, false);
    log_set_levels(all, LOGCATEGORY_General, false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::vector<u8>> packets;
    for (size_t i = 0; i < size;) {
        const size_t n = data[i++];
        const size_t take = n < size - i ? n : size - i;
        packets.emplace_back(data + i, data + i + take);
        i += take;
    }
    if (packets.empty()) return 0;

    // The first packet of a container, in a heap block of its exact size.
    const std::vector<u8>& first = packets[0];
    if (!first.empty()) {
        u8* bytes = static_cast<u8*>(std::malloc(first.size()));
        std::memcpy(bytes, first.data(), first.size());
        const u32 id = first.size() >= 12 ? u32(first[8]) | u32(first[9]) << 8 : 1;
        if (usbcontainer_check_header(bytes, first.size(), id) ||
            usbcontainer_check_header(bytes, first.size(), 0xFFFFFFFF)) {
            mtpparams_t response{};
            usbcontainer_response_params(bytes, first.size(), response);
            check(response.num_params <= 5);
            check(response.num_params == 0 || 12 + 4 * u64(response.num_params) <= first.size());
        }
        std::free(bytes);
    }

    usbeventtransfer_t ev{};
    ev.phase = PTPEVENTPHASE_Idle;
    mtpbuffer_init(ev.buffer);
    trevents_t events;
    trevents_init(events, "USB");
    for (const auto& p : packets) feed_event(ev, p.data(), p.size(), events);
    // Past its cap the queue coalesces property changes; other events are kept.
    check(trevents_size(events) <= TREVENTS_MAX || events.is_dropping);
    mtpbuffer_term(ev.buffer);
    trevents_term(events);
    return 0;
}

// Fuzzes the interpretation of bytes received from a USB camera. The input is
// a sequence of packets, each a length byte and that many bytes. The first
// packet is read as the start of a data or response container (header checks,
// response parameters); all packets together are fed to event assembly as
// interrupt packets of up to 8 bytes. Checks: no read outside the bytes
// received (each packet lives in a buffer of its exact size), at most five
// response parameters, an event buffer that never grows past its bound, and
// an event queue (its cap lowered so that short inputs fill it) that never
// holds more than its ceiling besides the kinds it always keeps. The same
// bytes, read as a script of pushes and pops (7 bytes each: an operation
// byte, a 16-bit code, a 32-bit parameter), drive a second queue directly:
// it stays within its ceiling plus the kept events fed and not yet taken, and
// gives those back in the order they were fed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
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
// The queues' cap here: their ceiling is a few times this.
constexpr u64 QUEUE_MAX = 4;

// The queue holds no more than its ceiling besides the kept kinds, and counts
// those right.
void check_queue(const trevents_t& q) {
    u64 kept = 0;
    for (u64 i = q.head; i < q.items.size; ++i) kept += trevents_is_kept(array_get(q.items, i));
    check(kept == q.num_kept);
    check(trevents_size(q) <= trevents_ceiling(q) + kept);
}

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
    check_queue(events);
}

// The bytes as a script of pushes and pops on a queue of its own.
void drive_queue(const uint8_t* data, size_t size) {
    trevents_t q;
    trevents_init(q, "script");
    q.max = QUEUE_MAX;
    std::deque<mtpdeviceevent_t> kept;  // fed, not yet taken
    for (size_t i = 0; i + 7 <= size; i += 7) {
        const u8 op = data[i];
        const mtpdeviceevent_t event{
            u32(data[i + 1]) | u32(data[i + 2]) << 8,
            u32(data[i + 3]) | u32(data[i + 4]) << 8 | u32(data[i + 5]) << 16 | u32(data[i + 6]) << 24};
        if (op < 0xC0) {
            trevents_push(q, event);
            if (trevents_is_kept(event)) kept.push_back(event);
        } else {
            for (u32 n = 0; n <= (op & 7u); ++n) {
                mtpdeviceevent_t e{};
                if (!trevents_pop(q, e)) {
                    check(kept.empty());
                    break;
                }
                if (!trevents_is_kept(e)) continue;
                check(!kept.empty() && kept.front().code == e.code && kept.front().param == e.param);
                kept.pop_front();
            }
        }
        check(q.num_kept == kept.size());
        check(trevents_size(q) <= trevents_ceiling(q) + kept.size());
    }
    trevents_term(q);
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
    events.max = QUEUE_MAX;
    for (const auto& p : packets) feed_event(ev, p.data(), p.size(), events);
    // Drained, the queue gives back every kept event it was fed.
    const u64 kept = events.num_kept;
    u64 taken = 0;
    mtpdeviceevent_t e{};
    while (trevents_pop(events, e)) taken += trevents_is_kept(e);
    check(taken == kept);
    mtpbuffer_term(ev.buffer);
    trevents_term(events);
    drive_queue(data, size);
    return 0;
}

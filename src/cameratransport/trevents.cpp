// The event queue of a transport: property changes coalesce once it is full.
#include "zw/cameratransport/trevents.h"

#include <cstring>

#include "zw/core/log.h"

namespace zw {

namespace {

// Taken events are removed from the front of the array once they are at
// least this many and half of it, so each event is moved at most once on
// average.
constexpr u64 COMPACT_AFTER = 64;

// Property codes are 16 bits; one bit per code for each of the two kinds of
// property change.
constexpr u64 PROPERTY_CODES = 0x10000;
constexpr u64 PENDING_WORDS = 2 * PROPERTY_CODES / 64;

void compact(trevents_t& obj) {
    if (obj.head < COMPACT_AFTER || obj.head * 2 < obj.items.size) return;
    array_remove(obj.items, 0, obj.head);
    obj.head = 0;
}

// The bit of a property change; false for a code no property can have.
bool pending_bit(const mtpdeviceevent_t& event, u64& bit) {
    if (event.param >= PROPERTY_CODES) return false;
    bit = (event.code == MTPEVENT_DevicePropChanged ? 0 : PROPERTY_CODES) + event.param;
    return true;
}

bool is_pending(trevents_t& obj, u64 bit) { return (array_get(obj.pending, bit / 64) >> (bit % 64)) & 1; }

void set_pending(trevents_t& obj, u64 bit, bool on) {
    u64& word = array_lock(obj.pending, bit / 64);
    if (on)
        word |= u64(1) << (bit % 64);
    else
        word &= ~(u64(1) << (bit % 64));
}

void clear_pending(trevents_t& obj) {
    if (obj.pending.size == 0) {
        for (u64 i = 0; i < PENDING_WORDS; ++i) array_append(obj.pending, u64(0));
        return;
    }
    std::memset(&array_lock(obj.pending, 0), 0, PENDING_WORDS * sizeof(u64));
}

// Starts a burst of coalescing: keeps the first queued change of each
// property and every other event, in order, in one pass.
void start_coalescing(trevents_t& obj) {
    log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera,
              "%s event queue full (%llu events): coalescing property changes until it is emptied", obj.name,
              (unsigned long long)obj.max);
    obj.is_dropping = true;
    clear_pending(obj);
    compact(obj);
    u64 kept = obj.head;
    for (u64 i = obj.head; i < obj.items.size; ++i) {
        const mtpdeviceevent_t event = array_get(obj.items, i);
        if (trevents_is_property_change(event)) {
            u64 bit = 0;
            if (!pending_bit(event, bit) || is_pending(obj, bit)) {
                obj.num_dropped += 1;
                continue;
            }
            set_pending(obj, bit, true);
        }
        array_lock(obj.items, kept++) = event;
    }
    array_remove(obj.items, kept, obj.items.size - kept);
}

}  // namespace

bool trevents_is_property_change(const mtpdeviceevent_t& event) {
    return event.code == MTPEVENT_DevicePropChanged || event.code == MTPEVENT_SonyAlpha_DevicePropChanged;
}

void trevents_init(trevents_t& obj, const char* name) {
    array_init(obj.items);
    obj.head = 0;
    obj.max = TREVENTS_MAX;
    obj.num_dropped = 0;
    obj.is_dropping = false;
    obj.name = name;
    array_init(obj.pending);
}

void trevents_term(trevents_t& obj) {
    array_term(obj.items);
    array_term(obj.pending);
    obj.head = 0;
    obj.is_dropping = false;
}

void trevents_push(trevents_t& obj, const mtpdeviceevent_t& event) {
    if (!obj.is_dropping && trevents_size(obj) >= obj.max) start_coalescing(obj);
    if (obj.is_dropping && trevents_is_property_change(event)) {
        u64 bit = 0;
        if (!pending_bit(event, bit) || is_pending(obj, bit)) {
            obj.num_dropped += 1;
            return;
        }
        set_pending(obj, bit, true);
    }
    array_append(obj.items, event);
}

bool trevents_pop(trevents_t& obj, mtpdeviceevent_t& event) {
    if (trevents_is_empty(obj)) return false;
    event = array_get(obj.items, obj.head);
    obj.head += 1;
    if (trevents_is_empty(obj)) {
        trevents_clear(obj);
        return true;
    }
    u64 bit = 0;
    if (obj.is_dropping && trevents_is_property_change(event) && pending_bit(event, bit)) set_pending(obj, bit, false);
    compact(obj);
    return true;
}

void trevents_move(trevents_t& obj, trevents_t& from) {
    for (u64 i = from.head; i < from.items.size; ++i) trevents_push(obj, array_get(from.items, i));
    trevents_clear(from);
}

void trevents_clear(trevents_t& obj) {
    array_clear(obj.items);
    obj.head = 0;
    // Emptied by popping, every bit was cleared already; not so when cleared
    // with events queued.
    if (obj.is_dropping && obj.pending.size) clear_pending(obj);
    obj.is_dropping = false;
}

}  // namespace zw

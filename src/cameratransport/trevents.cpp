// The event queue of a transport: the kinds that carry photos and cards are
// always kept; once full, other events coalesce, and past a ceiling they are
// dropped.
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

// The key of an event that is neither kept nor a property change: its code
// and parameter, multiplied by an odd constant (a one-to-one mapping) so that
// parameters a camera counts up in any step spread over the table's buckets.
u64 queued_key(const mtpdeviceevent_t& event) {
    return ((u64(event.code) << 32) | event.param) * 0x9E3779B97F4A7C15ull;
}

void clear_queued(trevents_t& obj) {
    for (array_t<u64>& bucket : obj.queued.buckets) array_clear(bucket);
    obj.queued.size = 0;
}

u64 num_others(const trevents_t& obj) { return trevents_size(obj) - obj.num_kept; }

// Within a burst: whether the event joins the queue, and if so marks it as
// queued. A repeat of a queued event is coalesced; past the ceiling anything
// new is dropped.
bool admit(trevents_t& obj, const mtpdeviceevent_t& event) {
    bool repeat = false;
    u64 bit = 0;
    const bool property = trevents_is_property_change(event);
    if (property) {
        repeat = !pending_bit(event, bit) || is_pending(obj, bit);
    } else {
        u64* found = nullptr;
        repeat = hashtable_find(obj.queued, queued_key(event), found);
    }
    if (repeat) {
        obj.num_dropped += 1;
        obj.burst_coalesced += 1;
        return false;
    }
    if (num_others(obj) >= trevents_ceiling(obj)) {
        obj.num_dropped += 1;
        obj.burst_overflow += 1;
        return false;
    }
    if (property) {
        set_pending(obj, bit, true);
    } else {
        u64* slot = nullptr;
        hashtable_insert(obj.queued, queued_key(event), slot);
    }
    return true;
}

// Starts a burst of coalescing: keeps the first queued copy of each event
// other than the kept kinds, and every kept one, in order, in one pass.
void start_coalescing(trevents_t& obj) {
    log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera,
              "%s event queue full (%llu events): coalescing property changes and repeated events until it is "
              "emptied",
              obj.name, (unsigned long long)obj.max);
    obj.is_dropping = true;
    obj.burst_coalesced = 0;
    obj.burst_overflow = 0;
    clear_pending(obj);
    clear_queued(obj);
    compact(obj);
    u64 kept = obj.head;
    for (u64 i = obj.head; i < obj.items.size; ++i) {
        const mtpdeviceevent_t event = array_get(obj.items, i);
        if (!trevents_is_kept(event)) {
            bool repeat = false;
            if (trevents_is_property_change(event)) {
                u64 bit = 0;
                repeat = !pending_bit(event, bit) || is_pending(obj, bit);
                if (!repeat) set_pending(obj, bit, true);
            } else {
                u64* slot = nullptr;
                repeat = !hashtable_insert(obj.queued, queued_key(event), slot);
            }
            if (repeat) {
                obj.num_dropped += 1;
                obj.burst_coalesced += 1;
                continue;
            }
        }
        array_lock(obj.items, kept++) = event;
    }
    array_remove(obj.items, kept, obj.items.size - kept);
}

// Ends a burst with the line that says what it cost.
void end_coalescing(trevents_t& obj) {
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s event queue emptied: %llu events coalesced, %llu dropped",
              obj.name, (unsigned long long)obj.burst_coalesced, (unsigned long long)obj.burst_overflow);
    obj.is_dropping = false;
}

}  // namespace

bool trevents_is_property_change(const mtpdeviceevent_t& event) {
    return event.code == MTPEVENT_DevicePropChanged || event.code == MTPEVENT_SonyAlpha_DevicePropChanged;
}

bool trevents_is_kept(const mtpdeviceevent_t& event) {
    switch (event.code) {
    case MTPEVENT_ObjectAdded:
    case MTPEVENT_ObjectRemoved:
    case MTPEVENT_StoreAdded:
    case MTPEVENT_StoreRemoved:
    case MTPEVENT_CaptureComplete:
    case MTPEVENT_Canon_ObjectAddedEx:
    case MTPEVENT_Canon_ObjectAddedEx2:
    case MTPEVENT_Canon_ObjectRemoved:
    case MTPEVENT_Nikon_ObjectAddedInSdram:
    case MTPEVENT_Nikon_CaptureCompleteRecInSdram:
    case MTPEVENT_SonyAlpha_ObjectAdded:
    case MTPEVENT_SonyAlpha_ObjectRemoved:
    case MTPEVENT_SonyAlpha_RequestObjectTransfer:  // the shot is on the card: ends a capture
    case MTPEVENT_SonyUMC_CaptureComplete: return true;
    default: return false;
    }
}

void trevents_init(trevents_t& obj, const char* name) {
    array_init(obj.items);
    obj.head = 0;
    obj.max = TREVENTS_MAX;
    obj.num_dropped = 0;
    obj.is_dropping = false;
    obj.name = name;
    array_init(obj.pending);
    hashtable_init(obj.queued);
    obj.num_kept = 0;
    obj.burst_coalesced = 0;
    obj.burst_overflow = 0;
}

void trevents_term(trevents_t& obj) {
    if (obj.is_dropping) end_coalescing(obj);
    array_term(obj.items);
    array_term(obj.pending);
    hashtable_term(obj.queued);
    obj.head = 0;
    obj.num_kept = 0;
}

void trevents_push(trevents_t& obj, const mtpdeviceevent_t& event) {
    if (trevents_is_kept(event)) {
        array_append(obj.items, event);
        obj.num_kept += 1;
        return;
    }
    if (!obj.is_dropping && trevents_size(obj) >= obj.max) start_coalescing(obj);
    if (obj.is_dropping && !admit(obj, event)) return;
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
    if (trevents_is_kept(event)) {
        obj.num_kept -= 1;
    } else if (obj.is_dropping) {
        // Taken: a later change of the same kind is news again.
        u64 bit = 0;
        if (!trevents_is_property_change(event))
            hashtable_remove(obj.queued, queued_key(event));
        else if (pending_bit(event, bit))
            set_pending(obj, bit, false);
    }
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
    obj.num_kept = 0;
    if (!obj.is_dropping) return;
    // Emptied by popping, every mark was cleared already; not so when cleared
    // with events queued.
    if (obj.pending.size) clear_pending(obj);
    clear_queued(obj);
    end_coalescing(obj);
}

}  // namespace zw

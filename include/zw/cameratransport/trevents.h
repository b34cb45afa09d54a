// The queue of events a camera sent, kept by its transport until the PTP
// device's poll takes them: oldest first, taken from the front in constant
// time, and bounded so that a camera flooding events while nobody polls it
// (a device lent for a long download) holds a bounded amount of memory
// without losing a photo.
//
// Events that must never be lost (objects added or removed, the vendors'
// object-added codes, capture complete, cards added or removed) are always
// kept, in order. Once the queue holds `max` events a burst of coalescing
// starts and lasts until the queue has been emptied: at most one change per
// property stays pending (the poll reads the property's current value
// anyway), any other event whose code and parameter are already queued is
// coalesced the same way, and the duplicates already queued are removed.
// Past the ceiling (TREVENTS_CEILING_FACTOR times `max` events besides the
// kept kinds) the other events are dropped. A burst logs one Warning when it
// starts and, when it ends, one line with what it coalesced and dropped; so
// the queue never holds more than the ceiling plus the kept events.
#pragma once

#include "zw/core/inline/array.h"
#include "zw/core/inline/hashtable.h"
#include "zw/mtp/mtpdevice.h"

namespace zw {

// Events a queue holds before it coalesces (tests lower a queue's own `max`).
constexpr u64 TREVENTS_MAX = 4096;
// Events other than the kept kinds a queue holds at most: this many times `max`.
constexpr u64 TREVENTS_CEILING_FACTOR = 4;

struct trevents_t {
    array_t<mtpdeviceevent_t> items;  // queued from `head` on
    u64 head;
    u64 max;                  // TREVENTS_MAX
    u64 num_dropped;          // events coalesced or dropped since the queue was made
    bool is_dropping;         // within a burst of coalescing: the Warning was logged
    const char* name;         // for the log lines: whose queue it is
    array_t<u64> pending;     // while coalescing: one bit per queued property change
    hashtable_t<u64> queued;  // while coalescing: the other events queued, by code and parameter
    u64 num_kept;             // events of the kept kinds queued
    u64 burst_coalesced;      // within a burst: events coalesced
    u64 burst_overflow;       // within a burst: events dropped past the ceiling
};

void trevents_init(trevents_t& obj, const char* name);
void trevents_term(trevents_t& obj);
inline u64 trevents_size(const trevents_t& obj) { return obj.items.size - obj.head; }
inline bool trevents_is_empty(const trevents_t& obj) { return obj.items.size == obj.head; }
// The most events other than the kept kinds the queue holds.
inline u64 trevents_ceiling(const trevents_t& obj) { return TREVENTS_CEILING_FACTOR * obj.max; }
// Whether the event tells that a property changed (the standard and the Sony
// Alpha code): coalesced by property.
bool trevents_is_property_change(const mtpdeviceevent_t& event);
// Whether the event is of a kind the queue never coalesces nor drops.
bool trevents_is_kept(const mtpdeviceevent_t& event);
// Appends the event; a full queue coalesces, past its ceiling it drops.
void trevents_push(trevents_t& obj, const mtpdeviceevent_t& event);
// Takes the oldest event; false (and `event` untouched) when there is none.
bool trevents_pop(trevents_t& obj, mtpdeviceevent_t& event);
// Appends every event of `from`, in order, and empties it.
void trevents_move(trevents_t& obj, trevents_t& from);
void trevents_clear(trevents_t& obj);

}  // namespace zw

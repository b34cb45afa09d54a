// The queue of events a camera sent, kept by its transport until the PTP
// device's poll takes them: oldest first, taken from the front in constant
// time, and bounded so that a camera flooding events while nobody polls it
// (a device lent for a long download) holds a bounded amount of memory
// without losing a photo. Once the queue holds `max` events it coalesces
// property changes until it has been emptied: at most one change per
// property stays pending (the poll reads the property's current value
// anyway), and the duplicates already queued are removed. Every other event
// (objects added or removed, captures, cards) is always kept. Each burst of
// coalescing, from the queue filling up until it is emptied, logs one
// Warning.
#pragma once

#include "zw/core/inline/array.h"
#include "zw/mtp/mtpdevice.h"

namespace zw {

// Events a queue holds before it coalesces (tests lower a queue's own `max`).
constexpr u64 TREVENTS_MAX = 4096;

struct trevents_t {
    array_t<mtpdeviceevent_t> items;  // queued from `head` on
    u64 head;
    u64 max;               // TREVENTS_MAX
    u64 num_dropped;       // property changes coalesced since the queue was made
    bool is_dropping;      // within a burst of coalescing: the Warning was logged
    const char* name;      // for the Warning: whose queue it is
    array_t<u64> pending;  // while coalescing: one bit per queued property change
};

void trevents_init(trevents_t& obj, const char* name);
void trevents_term(trevents_t& obj);
inline u64 trevents_size(const trevents_t& obj) { return obj.items.size - obj.head; }
inline bool trevents_is_empty(const trevents_t& obj) { return obj.items.size == obj.head; }
// Whether the event tells that a property changed (the standard and the Sony
// Alpha code): the only kind of event a full queue coalesces.
bool trevents_is_property_change(const mtpdeviceevent_t& event);
// Appends the event; a full queue coalesces property changes.
void trevents_push(trevents_t& obj, const mtpdeviceevent_t& event);
// Takes the oldest event; false (and `event` untouched) when there is none.
bool trevents_pop(trevents_t& obj, mtpdeviceevent_t& event);
// Appends every event of `from`, in order, and empties it.
void trevents_move(trevents_t& obj, trevents_t& from);
void trevents_clear(trevents_t& obj);

}  // namespace zw

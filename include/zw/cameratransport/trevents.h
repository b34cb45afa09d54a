// The queue of events a camera sent, kept by its transport until the PTP
// device's poll takes them: oldest first, taken from the front in constant
// time, and capped so that a camera flooding events while nobody polls it
// (a device lent for a long download) holds a bounded amount of memory. Once
// the queue is full each new event pushes out the oldest; the first event
// dropped in a burst is logged as a Warning, and the burst ends when the
// queue has been emptied.
#pragma once

#include "zw/core/inline/array.h"
#include "zw/mtp/mtpdevice.h"

namespace zw {

// Most events a queue holds (tests lower a queue's own `max`).
constexpr u64 TREVENTS_MAX = 4096;

struct trevents_t {
    array_t<mtpdeviceevent_t> items;  // queued from `head` on
    u64 head;
    u64 max;           // TREVENTS_MAX
    u64 num_dropped;   // events pushed out since the queue was made
    bool is_dropping;  // within a burst of drops: the Warning was logged
    const char* name;  // for the Warning: whose queue it is
};

void trevents_init(trevents_t& obj, const char* name);
void trevents_term(trevents_t& obj);
inline u64 trevents_size(const trevents_t& obj) { return obj.items.size - obj.head; }
inline bool trevents_is_empty(const trevents_t& obj) { return obj.items.size == obj.head; }
// Appends the event, dropping the oldest one when the queue is full.
void trevents_push(trevents_t& obj, const mtpdeviceevent_t& event);
// Takes the oldest event; false (and `event` untouched) when there is none.
bool trevents_pop(trevents_t& obj, mtpdeviceevent_t& event);
// Appends every event of `from`, in order, and empties it.
void trevents_move(trevents_t& obj, trevents_t& from);
void trevents_clear(trevents_t& obj);

}  // namespace zw

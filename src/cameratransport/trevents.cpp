// The capped event queue of a transport.
#include "zw/cameratransport/trevents.h"

#include "zw/core/log.h"

namespace zw {

namespace {

// Taken events are removed from the front of the array once they are at
// least this many and half of it, so each event is moved at most once on
// average.
constexpr u64 COMPACT_AFTER = 64;

void compact(trevents_t& obj) {
    if (obj.head < COMPACT_AFTER || obj.head * 2 < obj.items.size) return;
    array_remove(obj.items, 0, obj.head);
    obj.head = 0;
}

}  // namespace

void trevents_init(trevents_t& obj, const char* name) {
    array_init(obj.items);
    obj.head = 0;
    obj.max = TREVENTS_MAX;
    obj.num_dropped = 0;
    obj.is_dropping = false;
    obj.name = name;
}

void trevents_term(trevents_t& obj) {
    array_term(obj.items);
    obj.head = 0;
}

void trevents_push(trevents_t& obj, const mtpdeviceevent_t& event) {
    if (trevents_size(obj) >= obj.max) {
        obj.head += 1;
        obj.num_dropped += 1;
        if (!obj.is_dropping)
            log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera,
                      "%s event queue full (%llu events): dropping the oldest until it is emptied", obj.name,
                      (unsigned long long)obj.max);
        obj.is_dropping = true;
        compact(obj);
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
    obj.is_dropping = false;
}

}  // namespace zw

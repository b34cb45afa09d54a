// Records: small named stores shared between threads. A record has eight
// slots, each one value with its destructor and a version stamp; handles
// remember the stamp they last saw, so readers poll for changes cheaply.
#pragma once

#include <mutex>

#include "zw/core/core_ag.h"
#include "zw/core/memory.h"
#include "zw/core/types.h"
#include "zw/core/version.h"

namespace zw {

constexpr u32 RECORD_NUM_SLOTS = 8;

struct recordimplslot_t {
    std::mutex mutex;
    version_t version;
    void* data;                 // the value, null when the slot is empty
    atfree_fn atfree_function;  // destroys the value; null when empty
    void* atfree_userctx;
};

// One shared record: a reference-counted block (tag "rec") registered by name.
struct recordimpl_t {
    string_t name;
    recordimplslot_t slots[RECORD_NUM_SLOTS];
};

// A handle on a record slot.
struct record_t {
    recordimpl_t* impl;  // null when closed
    u32 slot;            // recordslot; RECORDSLOT_Unknown (8) when closed
    version_t version;   // the slot's stamp as this handle last saw it
};

// The registry is keyed by the record's name.
inline const string_t& array_key(const recordimpl_t& obj) { return obj.name; }

void record_init(record_t& obj);
void record_term(record_t& obj);
bool record_open(record_t& obj, u32 slot, const string_t& name);
bool record_is_valid(const record_t& obj);
const string_t& record_name(const record_t& obj);
bool record_has_changed(const record_t& obj);
// Locks the slot and gives its value (null when empty). The slot stays locked
// until record_unlock.
bool record_lock(record_t& obj, void** data);
// Stores into the locked slot and unlocks it. With force false and nothing
// different, only the handle's stamp is brought up to date.
void record_unlock(record_t& obj, void* data, atfree_fn function, void* userctx, bool force);

// Called by the core context.
void record_registry_init();
void record_registry_term();
// Number of records alive (for tests and diagnostics).
u64 record_registry_size();

}  // namespace zw

// Resources: named containers for heavy shared data (file contents, decoded
// images, EXIF, histograms). A resource has nine slots; each slot holds one
// value and works as a readers-writer lock: one writer locks it to fill or
// replace the value, any number of readers acquire it at once. When the last
// handle holding a slot closes, its value goes into that slot's first-in
// first-out cache (length "zw.resource_cache"), so reopening a recent resource
// by name finds the value still in memory. A handle's references can be parked
// under a 64-bit pin id and taken over by another thread.
#pragma once

#include <condition_variable>
#include <mutex>

#include "zw/core/core_ag.h"
#include "zw/core/memory.h"
#include "zw/core/types.h"
#include "zw/core/version.h"

namespace zw {

constexpr u32 RESOURCE_NUM_SLOTS = 9;

struct resourceimplslot_t {
    std::mutex mutex;
    std::condition_variable cond;  // writers and readers wait here
    bool is_locked;                // a writer holds the slot
    bool is_cached;                // the resource stands in this slot's cache list
    bool is_transient;             // the value is destroyed, not cached, when its last holder goes
    u32 num_acquired;              // readers holding the slot
    u32 ref_count;                 // handles with the slot in their mask, +1 cached, +1 per pin
    void* data;                    // the value, null when empty
    u64 size;                      // kept with the value by its writer
    version_t version;             // as the writer states it
    atfree_fn atfree_function;     // destroys the value; null when empty
    void* atfree_userctx;
};

// One resource: a reference-counted block (tag "res"). Every open handle,
// cache entry and pinned entry holds one reference.
struct resourceimpl_t {
    string_t name;
    resourceimplslot_t slots[RESOURCE_NUM_SLOTS];
};

// A handle. The mask has bit n set once the handle has locked or acquired
// slot n; it keeps that slot reference until it is closed.
struct resource_t {
    resourceimpl_t* impl;  // null when closed
    u32 mask;
};

// The name table is keyed by the resource's name.
inline const string_t& array_key(const resourceimpl_t& obj) { return obj.name; }

void resource_init(resource_t& obj);
// The same as resource_close.
void resource_term(resource_t& obj);
// Closes the handle, then attaches it to the named resource, creating it on
// first use. False for an empty name or when memory runs out.
bool resource_open(resource_t& obj, const string_t& name);
// Opens a new resource under a fresh UUID name.
bool resource_create(resource_t& obj);
// dst shares src's resource, holding none of its slots.
void resource_copy(resource_t& dst, const resource_t& src);
// The resource's name, or the shared empty string for a closed handle.
const string_t& resource_name(const resource_t& obj);
bool resource_is_valid(const resource_t& obj);
// Gives up the handle's slot references and its resource reference, then
// trims the caches. Nothing happens for a closed handle.
void resource_close(resource_t& obj);
// Closes the handle as resource_close does, except that the values of the
// slots it held are not kept for later: an entry of the cache lists goes at
// once, and a value still held elsewhere is destroyed when its last holder
// goes rather than cached. For data that has been copied where it is needed
// (decoded pixels uploaded to the renderer). A value stored into the slot
// later is cached again as usual.
void resource_discard(resource_t& obj);

// Takes the slot for writing (waits until no writer and no reader holds it)
// and gives its current value. The value may be used until resource_unlock.
bool resource_lock(resource_t& obj, u32 slot, void*& data, u64& size, version_t& version);
// Stores a value into a slot this handle locked and unlocks it. The previous
// value is not destroyed here: the writer either returns it or disposes of it.
void resource_unlock(resource_t& obj, u32 slot, void* data, u64 size, const version_t& version, atfree_fn function,
                     void* userctx);
// Takes the slot for reading (waits while a writer holds it) and gives its
// current value. The value may be used until resource_release.
bool resource_acquire(resource_t& obj, u32 slot, void*& data, u64& size, version_t& version);
void resource_release(resource_t& obj, u32 slot);

// Parks the handle's references under a pin id (table index in the low 32
// bits, slot mask in the high 32 bits); 0 on failure. The handle stays open.
u64 resource_pin(resource_t& obj);
// Closes the handle, then moves the pinned references of id into it.
bool resource_unpin(resource_t& obj, u64 id);

void resource_purge_cache();
// Switches caching off for good and empties the caches (application shutdown).
void resource_disable_cache();

// Called by the core context.
void resource_ctx_init();
void resource_ctx_term();

// Diagnostics and tests: resources alive by name, entries of a slot's cache
// list, and the size of the pinned table (reserved entry included).
u64 resource_registry_size();
u64 resource_cache_size(u32 slot);
u64 resource_pinned_size();

}  // namespace zw

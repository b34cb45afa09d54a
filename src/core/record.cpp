// Records: named shared stores with eight versioned slots.
#include "zw/core/record.h"

#include <new>

#include "zw/core/context.h"
#include "zw/core/debug.h"
#include "zw/core/inline/hashtable.h"
#include "zw/core/string.h"

namespace zw {

namespace {

// The record registry of the core context. The mutex lives as long as the
// program; the table exists while the core runs.
struct recordregistry_t {
    std::mutex mutex;
    bool active;
    hashtable_t<recordimpl_t*> table;
};
recordregistry_t g_records;

// Removes the record from the registry if it is the one registered under its
// name. Called with the registry mutex held.
void registry_remove(recordimpl_t* impl) {
    if (!g_records.active || string_is_empty(impl->name)) return;
    recordimpl_t** found = nullptr;
    if (hashtable_find(g_records.table, impl->name, found) && *found == impl) {
        hashtable_remove(g_records.table, impl->name);
    }
}

void slots_term(recordimpl_t* impl) {
    for (u32 i = RECORD_NUM_SLOTS; i-- > 0;) impl->slots[i].mutex.~mutex();
}

// Record end: the free callback of the record's block, run when the last
// reference is released.
void record_end(void* ptr, void*) {
    auto* impl = static_cast<recordimpl_t*>(ptr);
    for (recordimplslot_t& islot : impl->slots) {
        if (!islot.atfree_function) continue;
        zw_ASSERT(islot.data != nullptr);
        if (islot.data) islot.atfree_function(islot.data, islot.atfree_userctx);
        islot.data = nullptr;
        islot.atfree_function = nullptr;
        islot.atfree_userctx = nullptr;
    }
    if (string_not_empty(impl->name)) {
        std::lock_guard<std::mutex> lock(g_records.mutex);
        registry_remove(impl);
    }
    string_term(impl->name);
    slots_term(impl);
}

// Drops one reference. Dropping and taking references are serialised by the
// registry mutex, and a record whose last reference goes leaves the registry
// before the mutex is released, so nobody can find a record being destroyed.
void record_release(recordimpl_t* impl) {
    {
        std::lock_guard<std::mutex> lock(g_records.mutex);
        if (memory_refcount(impl) > 1) {
            memory_release(impl);
            return;
        }
        registry_remove(impl);
    }
    // The last reference: the destructors run outside the registry lock.
    memory_release(impl);
}

}  // namespace

void record_init(record_t& obj) {
    obj.impl = nullptr;
    obj.slot = RECORDSLOT_Unknown;
    version_init(obj.version);
}

void record_term(record_t& obj) {
    recordimpl_t* impl = obj.impl;
    obj.impl = nullptr;
    obj.slot = RECORDSLOT_Unknown;
    version_init(obj.version);
    if (impl) record_release(impl);
}

bool record_open(record_t& obj, u32 slot, const string_t& name) {
    zw_ASSERT(recordslot_is_valid(slot));
    if (obj.impl) record_term(obj);
    if (!recordslot_is_valid(slot)) return false;
    if (string_is_empty(name)) return false;

    std::lock_guard<std::mutex> lock(g_records.mutex);
    if (!g_records.active) return false;
    recordimpl_t** found = nullptr;
    if (hashtable_find(g_records.table, name, found)) {
        memory_retain(*found);
        obj.impl = *found;
        obj.slot = slot;
        version_init(obj.version);
        return true;
    }

    auto* impl = memory_alloc_t<recordimpl_t>(memorytag("rec"));
    if (!impl) return false;
    string_init(impl->name);
    for (recordimplslot_t& islot : impl->slots) {
        new (&islot.mutex) std::mutex();
        version_new(islot.version);
        islot.data = nullptr;
        islot.atfree_function = nullptr;
        islot.atfree_userctx = nullptr;
    }
    recordimpl_t** inserted = nullptr;
    if (!string_copy_bytes(impl->name, string_cstr(name), string_length(name)) ||
        !hashtable_insert(g_records.table, impl, inserted)) {
        // Not registered: destroyed without the free callback, which would
        // take the registry mutex held here.
        string_term(impl->name);
        slots_term(impl);
        memory_release(impl);
        return false;
    }
    memory_set_atfree(impl, record_end, nullptr);
    obj.impl = impl;
    obj.slot = slot;
    version_init(obj.version);
    return true;
}

bool record_is_valid(const record_t& obj) { return obj.impl != nullptr; }

const string_t& record_name(const record_t& obj) {
    zw_ASSERT(record_is_valid(obj));
    if (!obj.impl) return string_empty();
    return obj.impl->name;
}

bool record_has_changed(const record_t& obj) {
    zw_ASSERT(record_is_valid(obj));
    if (!obj.impl) return false;
    return version_ne(obj.version, obj.impl->slots[obj.slot].version);
}

bool record_lock(record_t& obj, void** data) {
    zw_ASSERT(record_is_valid(obj));
    if (!obj.impl) {
        if (data) *data = nullptr;
        return false;
    }
    recordimplslot_t& islot = obj.impl->slots[obj.slot];
    islot.mutex.lock();
    if (data) *data = islot.data;
    return true;
}

void record_unlock(record_t& obj, void* data, atfree_fn function, void* userctx, bool force) {
    zw_ASSERT(record_is_valid(obj));
    zw_ASSERT(obj.impl != nullptr);
    if (!obj.impl) return;
    zw_ASSERT(function != nullptr || userctx == nullptr);
    recordimplslot_t& islot = obj.impl->slots[obj.slot];

    // Nothing different: a reader that only looked, or a writer whose value
    // did not change. An empty slot stays empty whatever destructor is named.
    const bool same = data == islot.data &&
                      (data == nullptr || (function == islot.atfree_function && userctx == islot.atfree_userctx));
    if (!force && same) {
        version_copy(obj.version, islot.version);
        islot.mutex.unlock();
        return;
    }

    zw_ASSERT(islot.data == nullptr || islot.atfree_function == function);
    zw_ASSERT(islot.data == nullptr || islot.atfree_userctx == userctx);
    islot.data = data;
    version_increment(islot.version);
    islot.atfree_function = data ? function : nullptr;
    islot.atfree_userctx = userctx;
    version_copy(obj.version, islot.version);
    islot.mutex.unlock();
}

void record_registry_init() {
    std::lock_guard<std::mutex> lock(g_records.mutex);
    hashtable_init(g_records.table);
    g_records.active = true;
}

void record_registry_term() {
    std::lock_guard<std::mutex> lock(g_records.mutex);
    // Records still open stay allocated (the leak report names them); their
    // handles may still be closed later without touching the table.
    g_records.active = false;
    hashtable_term(g_records.table);
}

u64 record_registry_size() {
    std::lock_guard<std::mutex> lock(g_records.mutex);
    return g_records.active ? hashtable_size(g_records.table) : 0;
}

}  // namespace zw

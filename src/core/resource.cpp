// Resources: named shared slots under readers-writer locks, a first-in
// first-out cache of released values per slot, and pin ids.
#include "zw/core/resource.h"

#include <atomic>
#include <new>

#include "zw/core/config.h"
#include "zw/core/debug.h"
#include "zw/core/inline/hashtable.h"
#include "zw/core/log.h"
#include "zw/core/string.h"

namespace zw {

namespace {

// An entry of a cache list or of the pinned table. Kept in arrival order, so
// it has no key; a pinned entry may be null.
struct resourceentry_t {
    resourceimpl_t* impl;
};

// An entry of the pinned table: null while free.
struct resourcepin_t {
    resourceimpl_t* impl;
};

// The resource manager of the core context. The mutexes live as long as the
// program; the tables exist while the core runs (active).
//
// Lock order: the cache mutex, then a slot mutex (caching, trimming,
// purging); the pin mutex, then a slot mutex (pinning); the cache mutex, then
// the resource mutex (dropping the cache's reference). No slot mutex is held
// while another mutex is taken.
struct resourcemanager_t {
    std::mutex resource_mutex;  // the name table
    std::mutex cache_mutex;     // the cache lists and the option handle
    std::mutex pin_mutex;       // the pinned table
    std::atomic<bool> enabled;
    std::atomic<u64> limit;
    std::atomic<bool> active;
    config_t option;
    array_t<resourceentry_t> cache[RESOURCE_NUM_SLOTS];
    array_t<resourcepin_t> pinned;
    array_t<u32> pin_free;  // indexes of free entries of pinned, reused first
    hashtable_t<resourceimpl_t*> table;
};
resourcemanager_t g_resources;

constexpr u64 PIN_INDEX_MASK = 0xFFFFFFFFull;

inline u32 slot_bit(u32 slot) { return 1u << slot; }

// The option text read as a base-10 integer: leading digits, 0 when none.
u64 parse_limit(const string_t& text) {
    const char* p = string_cstr(text);
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '+') ++p;
    u64 value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const u64 digit = u64(*p - '0');
        if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

void log_slot_line(const char* what, u32 slot, const resourceimpl_t* impl) {
    if (slot == RESOURCESLOT_Reserved0) return;
    log_print(LOGLEVEL_Verbose, LOGCATEGORY_General, "%s %s: %s", string_cstr(resourceslot_name(slot)), what,
              string_cstr(impl->name));
}

void slot_reset(resourceimplslot_t& islot) {
    islot.is_locked = false;
    islot.is_cached = false;
    islot.is_transient = false;
    islot.num_acquired = 0;
    islot.ref_count = 0;
    islot.data = nullptr;
    islot.size = 0;
    version_init(islot.version);
    islot.atfree_function = nullptr;
    islot.atfree_userctx = nullptr;
}

// A value taken out of its slot, to be destroyed once no lock is held: its
// free callback may close other resources (a decoded image holding its
// source file), which takes the same locks again.
struct resourcefree_t {
    atfree_fn function;
    void* data;
    void* userctx;
};

// Empties the slot and hands its value to the caller to destroy.
resourcefree_t slot_take_value(resourceimplslot_t& islot) {
    resourcefree_t value{nullptr, nullptr, nullptr};
    if (islot.atfree_function) {
        zw_ASSERT(islot.data != nullptr);
        if (islot.data) value = resourcefree_t{islot.atfree_function, islot.data, islot.atfree_userctx};
    }
    slot_reset(islot);
    return value;
}

void value_free(const resourcefree_t& value) {
    if (value.function) value.function(value.data, value.userctx);
}

// Destroys the slot's value (if any) and empties the slot; no lock held.
void slot_destroy(resourceimplslot_t& islot) { value_free(slot_take_value(islot)); }

void slots_term(resourceimpl_t* impl) {
    for (u32 i = RESOURCE_NUM_SLOTS; i-- > 0;) {
        impl->slots[i].cond.~condition_variable();
        impl->slots[i].mutex.~mutex();
    }
}

// Removes the resource from the name table if it is the one registered under
// its name. Called with the resource mutex held.
void table_remove(resourceimpl_t* impl) {
    resourcemanager_t& ctx = g_resources;
    if (!ctx.active.load(std::memory_order_relaxed) || string_is_empty(impl->name)) return;
    resourceimpl_t** found = nullptr;
    if (hashtable_find(ctx.table, impl->name, found) && *found == impl) hashtable_remove(ctx.table, impl->name);
}

// Resource end: the free callback of the block, run when the last reference goes.
void resource_end(void* ptr, void*) {
    auto* impl = static_cast<resourceimpl_t*>(ptr);
    for (resourceimplslot_t& islot : impl->slots) {
        zw_ASSERT(islot.is_locked == false);
        zw_ASSERT(islot.is_cached == false);
        zw_ASSERT(islot.ref_count == 0);
        zw_ASSERT(islot.num_acquired == 0);
        slot_destroy(islot);
    }
    if (string_not_empty(impl->name)) {
        std::lock_guard<std::mutex> lock(g_resources.resource_mutex);
        table_remove(impl);
    }
    string_term(impl->name);
    slots_term(impl);
}

// Drops one reference on a resource block. Dropping and taking references by
// name are serialised by the resource mutex, and a resource whose last
// reference goes leaves the name table before the mutex is released, so
// resource_open never hands out a resource being destroyed. Other references
// are only taken by holders of one, which keeps the count above one meanwhile.
void impl_release(resourceimpl_t* impl) {
    {
        std::lock_guard<std::mutex> lock(g_resources.resource_mutex);
        if (memory_refcount(impl) > 1) {
            memory_release(impl);
            return;
        }
        table_remove(impl);
    }
    // The last reference: the values are destroyed outside the name table's lock.
    memory_release(impl);
}

// Gives back the cache's references on (impl, slot) once its entry has left
// the list. Called without the cache mutex: the value (and the resource)
// may be destroyed here.
void uncache(resourceimpl_t* impl, u32 slot) {
    resourcefree_t value{nullptr, nullptr, nullptr};
    {
        resourceimplslot_t& islot = impl->slots[slot];
        std::lock_guard<std::mutex> lock(islot.mutex);
        zw_ASSERT(islot.ref_count > 0);
        zw_ASSERT(islot.is_cached);
        islot.is_cached = false;
        if (islot.ref_count > 0) islot.ref_count -= 1;
        if (islot.ref_count == 0 && islot.num_acquired == 0) {
            zw_ASSERT(islot.is_locked == false);
            value = slot_take_value(islot);
        }
    }
    value_free(value);
    impl_release(impl);
}

// Entries taken out of the cache lists, given back after the cache mutex.
struct resourcevictim_t {
    resourceimpl_t* impl;
    u32 slot;
};

void uncache_all(array_t<resourcevictim_t>& victims, bool log_lines) {
    for (const resourcevictim_t& v : victims) {
        if (log_lines) log_slot_line("purged", v.slot, v.impl);
        uncache(v.impl, v.slot);
    }
    array_term(victims);
}

// Caching at close. The slot's last holder went and the slot reserved the
// cache's references (is_cached, one slot reference, one block reference)
// under its own mutex; here the resource enters the list, or the reservation
// is given back when caching is off, the limit is 0 or the list cannot grow.
void cache_insert(resourceimpl_t* impl, u32 slot) {
    resourcemanager_t& ctx = g_resources;
    bool cached = false;
    {
        std::lock_guard<std::mutex> lock(ctx.cache_mutex);
        if (ctx.active.load(std::memory_order_relaxed)) {
            if (config_has_changed(ctx.option)) ctx.limit.store(parse_limit(config_value(ctx.option)));
            cached =
                ctx.enabled.load() && ctx.limit.load() != 0 && array_append(ctx.cache[slot], resourceentry_t{impl});
        }
    }
    if (cached) {
        log_slot_line("cached", slot, impl);
        return;
    }
    uncache(impl, slot);
}

// Cuts every cache list to the limit as last read, oldest entries first.
void cache_trim() {
    resourcemanager_t& ctx = g_resources;
    array_t<resourcevictim_t> victims;
    array_init(victims);
    {
        std::lock_guard<std::mutex> lock(ctx.cache_mutex);
        const u64 limit = ctx.limit.load();
        for (u32 slot = 0; slot < RESOURCE_NUM_SLOTS; ++slot) {
            array_t<resourceentry_t>& list = ctx.cache[slot];
            if (array_size(list) <= limit) continue;
            const u64 excess = array_size(list) - limit;
            for (u64 i = 0; i < excess; ++i) array_append(victims, resourcevictim_t{array_get(list, i).impl, slot});
            array_remove(list, 0, excess);
        }
    }
    uncache_all(victims, true);
}

// Empties every cache list, oldest entries first.
void cache_empty(bool log_lines) {
    resourcemanager_t& ctx = g_resources;
    array_t<resourcevictim_t> victims;
    array_init(victims);
    {
        std::lock_guard<std::mutex> lock(ctx.cache_mutex);
        for (u32 slot = 0; slot < RESOURCE_NUM_SLOTS; ++slot) {
            array_t<resourceentry_t>& list = ctx.cache[slot];
            for (u64 i = 0; i < array_size(list); ++i)
                array_append(victims, resourcevictim_t{array_get(list, i).impl, slot});
            array_clear(list);
        }
    }
    uncache_all(victims, log_lines);
}

// Attaches the handle to the named resource, creating it on first use. With
// must_be_new an existing resource of that name is not taken (false).
bool open_name(resource_t& obj, const string_t& name, bool must_be_new) {
    resourcemanager_t& ctx = g_resources;
    std::lock_guard<std::mutex> lock(ctx.resource_mutex);
    if (!ctx.active.load(std::memory_order_relaxed)) return false;
    resourceimpl_t** found = nullptr;
    if (hashtable_find(ctx.table, name, found)) {
        if (must_be_new) return false;
        memory_retain(*found);
        obj.impl = *found;
        obj.mask = 0;
        return true;
    }

    auto* impl = memory_alloc_t<resourceimpl_t>(memorytag("res"));
    if (!impl) return false;
    string_init(impl->name);
    for (resourceimplslot_t& islot : impl->slots) {
        new (&islot.mutex) std::mutex();
        new (&islot.cond) std::condition_variable();
        slot_reset(islot);
    }
    resourceimpl_t** inserted = nullptr;
    // The name is copied, never shared: handles on other threads read it.
    if (!string_copy_bytes(impl->name, string_cstr(name), string_length(name)) ||
        !hashtable_insert(ctx.table, impl, inserted)) {
        // Not registered: destroyed without the free callback, which would
        // take the resource mutex held here.
        string_term(impl->name);
        slots_term(impl);
        memory_release(impl);
        return false;
    }
    memory_set_atfree(impl, resource_end, nullptr);
    obj.impl = impl;
    obj.mask = 0;
    return true;
}

}  // namespace

void resource_init(resource_t& obj) {
    obj.impl = nullptr;
    obj.mask = 0;
}

void resource_term(resource_t& obj) { resource_close(obj); }

bool resource_open(resource_t& obj, const string_t& name) {
    resource_close(obj);
    if (string_is_empty(name)) return false;
    return open_name(obj, name, false);
}

bool resource_create(resource_t& obj) {
    resource_close(obj);
    string_t name;
    string_init(name);
    bool ok = false;
    // Time-based names made on two threads in the same tick can be equal; a
    // name already in use is never taken, so the resource is always new.
    for (u32 attempt = 0; attempt < 16 && !ok; ++attempt) {
        if (!string_generate_uuid(name)) break;
        ok = open_name(obj, name, true);
        if (!ok && !g_resources.active.load()) break;
    }
    string_term(name);
    return ok;
}

void resource_copy(resource_t& dst, const resource_t& src) {
    if (&dst == &src) return;
    resource_close(dst);
    if (!src.impl) return;
    // src holds a reference, so the block cannot go away meanwhile.
    memory_retain(src.impl);
    dst.impl = src.impl;
    dst.mask = 0;
}

const string_t& resource_name(const resource_t& obj) {
    if (!obj.impl) return string_empty();
    return obj.impl->name;
}

bool resource_is_valid(const resource_t& obj) { return obj.impl != nullptr; }

void resource_close(resource_t& obj) {
    resourceimpl_t* impl = obj.impl;
    if (!impl) return;
    for (u32 slot = 0; slot < RESOURCE_NUM_SLOTS; ++slot) {
        if (!(obj.mask & slot_bit(slot))) continue;
        resourceimplslot_t& islot = impl->slots[slot];
        bool caching = false;
        resourcefree_t value{nullptr, nullptr, nullptr};
        {
            std::lock_guard<std::mutex> lock(islot.mutex);
            zw_ASSERT(islot.ref_count > 0);
            if (islot.ref_count > 0) islot.ref_count -= 1;
            if (islot.ref_count != 0) continue;
            if (!islot.is_cached && islot.data && !islot.is_transient) {
                // Reserve the cache's references while this handle still
                // holds one on the block; the list is joined below, outside
                // the slot mutex (the cache mutex always comes first).
                islot.is_cached = true;
                islot.ref_count = 1;
                memory_retain(impl);
                caching = true;
            } else if (islot.num_acquired == 0) {
                zw_ASSERT(islot.is_locked == false);
                zw_ASSERT(islot.is_cached == false);
                value = slot_take_value(islot);
            }
        }
        value_free(value);
        if (caching) cache_insert(impl, slot);
    }
    obj.impl = nullptr;
    obj.mask = 0;
    impl_release(impl);
    cache_trim();
}

void resource_discard(resource_t& obj) {
    resourceimpl_t* impl = obj.impl;
    if (!impl) return;
    for (u32 slot = 0; slot < RESOURCE_NUM_SLOTS; ++slot) {
        if (!(obj.mask & slot_bit(slot))) continue;
        resourceimplslot_t& islot = impl->slots[slot];
        std::lock_guard<std::mutex> lock(islot.mutex);
        if (islot.data) islot.is_transient = true;
    }
    // The cache's own entries go while this handle still holds the resource,
    // so that the close below finds whether it held the value last.
    resourcemanager_t& ctx = g_resources;
    array_t<resourcevictim_t> victims;
    array_init(victims);
    {
        std::lock_guard<std::mutex> lock(ctx.cache_mutex);
        for (u32 slot = 0; slot < RESOURCE_NUM_SLOTS; ++slot) {
            if (!(obj.mask & slot_bit(slot))) continue;
            array_t<resourceentry_t>& list = ctx.cache[slot];
            for (u64 i = array_size(list); i-- > 0;) {
                if (array_get(list, i).impl != impl) continue;
                array_append(victims, resourcevictim_t{impl, slot});
                array_remove(list, i, 1);
            }
        }
    }
    uncache_all(victims, false);
    resource_close(obj);
}

// Hands the slot's value to a reader or writer (under the slot's mutex) and
// counts the handle's first use of the slot.
static void slot_take(resource_t& obj, resourceimplslot_t& islot, u32 slot, void*& data, u64& size,
                      version_t& version) {
    data = islot.data;
    size = islot.size;
    version_copy(version, islot.version);
    if (!(obj.mask & slot_bit(slot))) {
        islot.ref_count += 1;
        obj.mask |= slot_bit(slot);
    }
}

bool resource_lock(resource_t& obj, u32 slot, void*& data, u64& size, version_t& version) {
    data = nullptr;
    zw_ASSERT(resourceslot_is_valid(slot));
    if (!obj.impl || !resourceslot_is_valid(slot)) return false;
    resourceimplslot_t& islot = obj.impl->slots[slot];
    std::unique_lock<std::mutex> lock(islot.mutex);
    islot.cond.wait(lock, [&islot] { return !islot.is_locked && islot.num_acquired == 0; });
    islot.is_locked = true;
    slot_take(obj, islot, slot, data, size, version);
    return true;
}

void resource_unlock(resource_t& obj, u32 slot, void* data, u64 size, const version_t& version, atfree_fn function,
                     void* userctx) {
    zw_ASSERT(resourceslot_is_valid(slot));
    zw_ASSERT(obj.impl != nullptr);
    if (!obj.impl || !resourceslot_is_valid(slot)) return;
    zw_ASSERT(function != nullptr || userctx == nullptr);
    resourceimplslot_t& islot = obj.impl->slots[slot];
    {
        std::lock_guard<std::mutex> lock(islot.mutex);
        zw_ASSERT(islot.is_locked);
        zw_ASSERT(islot.num_acquired == 0);
        // Storing into a slot that no writer locked, or that readers hold,
        // would pull the value from under its users: nothing is stored.
        if (!islot.is_locked || islot.num_acquired != 0) return;
        if (islot.data) {
            zw_ASSERT(islot.data == nullptr || islot.atfree_function == function);
            zw_ASSERT(islot.data == nullptr || islot.atfree_userctx == userctx);
        }
        islot.is_locked = false;
        islot.is_transient = false;
        islot.data = data;
        islot.size = size;
        version_copy(islot.version, version);
        islot.atfree_function = data ? function : nullptr;
        islot.atfree_userctx = data ? userctx : nullptr;
    }
    // Every reader that waited for this writer may go on now; a writer among
    // the waiters re-checks and waits again.
    islot.cond.notify_all();
}

bool resource_acquire(resource_t& obj, u32 slot, void*& data, u64& size, version_t& version) {
    data = nullptr;
    zw_ASSERT(resourceslot_is_valid(slot));
    if (!obj.impl || !resourceslot_is_valid(slot)) return false;
    resourceimplslot_t& islot = obj.impl->slots[slot];
    std::unique_lock<std::mutex> lock(islot.mutex);
    islot.cond.wait(lock, [&islot] { return !islot.is_locked; });
    islot.num_acquired += 1;
    slot_take(obj, islot, slot, data, size, version);
    return true;
}

void resource_release(resource_t& obj, u32 slot) {
    zw_ASSERT(resourceslot_is_valid(slot));
    zw_ASSERT(obj.impl != nullptr);
    if (!obj.impl || !resourceslot_is_valid(slot)) return;
    resourceimplslot_t& islot = obj.impl->slots[slot];
    {
        std::lock_guard<std::mutex> lock(islot.mutex);
        zw_ASSERT(islot.is_locked == false);
        zw_ASSERT(islot.num_acquired > 0);
        if (islot.num_acquired == 0) return;
        islot.num_acquired -= 1;
    }
    islot.cond.notify_one();
}

u64 resource_pin(resource_t& obj) {
    if (!obj.impl) return 0;
    resourcemanager_t& ctx = g_resources;
    std::lock_guard<std::mutex> lock(ctx.pin_mutex);
    if (!ctx.active.load(std::memory_order_relaxed)) return 0;
    if (array_is_empty(ctx.pinned) && !array_append(ctx.pinned, resourcepin_t{nullptr})) return 0;
    // A freed entry is taken again before the table grows.
    u64 index = 0;
    while (array_not_empty(ctx.pin_free)) {
        const u32 candidate = array_get(ctx.pin_free, array_size(ctx.pin_free) - 1);
        array_remove(ctx.pin_free, array_size(ctx.pin_free) - 1, 1);
        if (candidate < array_size(ctx.pinned) && array_get(ctx.pinned, candidate).impl == nullptr) {
            index = candidate;
            break;
        }
    }
    if (index == 0) {
        index = array_size(ctx.pinned);
        if (index > PIN_INDEX_MASK) {
            log_print(LOGLEVEL_Error, LOGCATEGORY_General, "failed to pin resource");
            return 0;
        }
        if (!array_append(ctx.pinned, resourcepin_t{nullptr})) return 0;
    }
    resourcepin_t& entry = array_lock(ctx.pinned, index);
    entry.impl = obj.impl;
    memory_retain(obj.impl);
    for (u32 slot = 0; slot < RESOURCE_NUM_SLOTS; ++slot) {
        if (!(obj.mask & slot_bit(slot))) continue;
        resourceimplslot_t& islot = obj.impl->slots[slot];
        std::lock_guard<std::mutex> slot_lock(islot.mutex);
        islot.ref_count += 1;
    }
    return index | (u64(obj.mask) << 32);
}

bool resource_unpin(resource_t& obj, u64 pin) {
    resource_close(obj);
    if (pin == 0) return false;
    resourcemanager_t& ctx = g_resources;
    std::lock_guard<std::mutex> lock(ctx.pin_mutex);
    if (!ctx.active.load(std::memory_order_relaxed)) return false;
    const u64 id = pin & PIN_INDEX_MASK;
    zw_ASSERT(id < array_size(ctx.pinned));
    if (id == 0 || id >= array_size(ctx.pinned)) return false;
    const resourcepin_t entry = array_get(ctx.pinned, id);
    zw_ASSERT(entry.impl != nullptr);
    if (!entry.impl) return false;
    obj.impl = entry.impl;
    // Only slots that exist: the pin took references on no others.
    obj.mask = u32(pin >> 32) & ((1u << RESOURCE_NUM_SLOTS) - 1);
    array_lock(ctx.pinned, id).impl = nullptr;
    zw_ASSERT(array_size(ctx.pinned) >= 2);
    while (array_size(ctx.pinned) > 1 && array_get(ctx.pinned, array_size(ctx.pinned) - 1).impl == nullptr) {
        array_remove(ctx.pinned, array_size(ctx.pinned) - 1, 1);
    }
    if (id < array_size(ctx.pinned)) {
        array_append(ctx.pin_free, u32(id));
    } else {
        // The table shrank past the entry: no free index lies beyond its end.
        while (array_not_empty(ctx.pin_free) &&
               array_get(ctx.pin_free, array_size(ctx.pin_free) - 1) >= array_size(ctx.pinned)) {
            array_remove(ctx.pin_free, array_size(ctx.pin_free) - 1, 1);
        }
    }
    return true;
}

void resource_purge_cache() { cache_empty(true); }

void resource_disable_cache() {
    g_resources.enabled.store(false);
    cache_empty(true);
}

void resource_ctx_init() {
    resourcemanager_t& ctx = g_resources;
    {
        std::lock_guard<std::mutex> lock(ctx.cache_mutex);
        ctx.enabled.store(true);
        ctx.limit.store(5);
        config_init(ctx.option);
        config_bind(ctx.option, zw_STR("zw.resource_cache"), zw_STR("5"));
        for (auto& list : ctx.cache) array_init(list);
    }
    {
        std::lock_guard<std::mutex> lock(ctx.pin_mutex);
        array_init(ctx.pinned);
        array_init(ctx.pin_free);
    }
    std::lock_guard<std::mutex> lock(ctx.resource_mutex);
    hashtable_init(ctx.table);
    ctx.active.store(true);
}

void resource_ctx_term() {
    resourcemanager_t& ctx = g_resources;
    {
        std::lock_guard<std::mutex> lock(ctx.pin_mutex);
        if (array_size(ctx.pinned) > 1) {
            log_print(LOGLEVEL_Error, LOGCATEGORY_General, "%u pinned resources",
                      static_cast<unsigned>(array_size(ctx.pinned) - 1));
        }
    }
    ctx.enabled.store(false);
    cache_empty(false);
    {
        std::lock_guard<std::mutex> lock(ctx.cache_mutex);
        config_term(ctx.option);
        for (auto& list : ctx.cache) array_term(list);
    }
    {
        // Resources still pinned stay allocated: the memory report names them.
        std::lock_guard<std::mutex> lock(ctx.pin_mutex);
        array_term(ctx.pinned);
        array_term(ctx.pin_free);
    }
    // Handles still open may be closed later without touching the tables.
    std::lock_guard<std::mutex> lock(ctx.resource_mutex);
    ctx.active.store(false);
    hashtable_term(ctx.table);
}

u64 resource_registry_size() {
    std::lock_guard<std::mutex> lock(g_resources.resource_mutex);
    return g_resources.active.load() ? hashtable_size(g_resources.table) : 0;
}

u64 resource_cache_size(u32 slot) {
    if (!resourceslot_is_valid(slot)) return 0;
    std::lock_guard<std::mutex> lock(g_resources.cache_mutex);
    return array_size(g_resources.cache[slot]);
}

u64 resource_pinned_size() {
    std::lock_guard<std::mutex> lock(g_resources.pin_mutex);
    return array_size(g_resources.pinned);
}

}  // namespace zw

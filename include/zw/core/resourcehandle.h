// The workings of a typed handle on one resource slot, shared by the file
// resource and the image library's handles. A handle H is a struct with a
// resource_t resource, a K::type* ptr, a u64 timestamp and a version_t
// version; ptr is set exactly while the handle holds the slot (acquired or
// write-locked), and timestamp (the slot's size field) and version then
// describe the held data. K names the kind: its type, its slot, its init and
// term functions and atfree, the slot's free callback (the handle's public
// one). The handle's public functions keep the checks of their callers'
// mistakes (zw_ASSERT); these functions only refuse them.
#pragma once

#include "zw/core/memory.h"
#include "zw/core/resource.h"
#include "zw/core/version.h"

namespace zw::resourcehandle {

// The body of the slot's free callback.
template <typename K>
void free_object(void* ptr) {
    if (!ptr) return;
    auto* x = static_cast<typename K::type*>(ptr);
    K::term(*x);
    memory_release(x);
}

template <typename H>
void forget(H& obj) {
    obj.ptr = nullptr;
    obj.timestamp = 0;
    version_reset(obj.version);
}

template <typename H>
void init(H& obj) {
    resource_init(obj.resource);
    obj.ptr = nullptr;
    obj.timestamp = 0;
    version_init(obj.version);
}

// Releases the data if held and closes the resource; the handle is reusable.
template <typename K, typename H>
void close(H& obj) {
    if (obj.ptr) resource_release(obj.resource, K::slot);
    resource_close(obj.resource);
    forget(obj);
}

// As close, and the data is not kept for later (resource_discard).
template <typename K, typename H>
void discard(H& obj) {
    if (obj.ptr) resource_release(obj.resource, K::slot);
    resource_discard(obj.resource);
    forget(obj);
}

template <typename K, typename H>
bool acquire(H& obj) {
    // A second acquisition would leave a reader count that is never given back.
    if (obj.ptr) return false;
    void* data = nullptr;
    u64 size = 0;
    version_t version;
    version_init(version);
    if (!resource_acquire(obj.resource, K::slot, data, size, version)) return false;
    if (!data) {
        resource_release(obj.resource, K::slot);
        return false;
    }
    obj.ptr = static_cast<typename K::type*>(data);
    obj.timestamp = size;
    version_copy(obj.version, version);
    return true;
}

// False when src holds data and dst could not acquire it.
template <typename K, typename H>
bool copy(H& dst, const H& src) {
    if (&dst == &src) return true;
    close<K>(dst);
    resource_copy(dst.resource, src.resource);
    return !src.ptr || acquire<K>(dst);
}

template <typename K, typename H>
void release(H& obj) {
    if (!obj.ptr) return;
    resource_release(obj.resource, K::slot);
    forget(obj);
}

template <typename H>
u64 pin(H& obj) {
    if (!obj.ptr) return 0;
    return resource_pin(obj.resource);
}

template <typename K, typename H>
bool unpin(H& obj, u64 id) {
    close<K>(obj);
    if (!resource_unpin(obj.resource, id)) return false;
    return acquire<K>(obj);
}

template <typename K, typename H>
bool lock(H& obj, typename K::type*& ptr, u64& timestamp, version_t& version) {
    using T = typename K::type;
    ptr = nullptr;
    timestamp = 0;
    version_reset(version);
    // Locking while this handle holds the slot would wait for itself.
    if (obj.ptr) return false;
    void* data = nullptr;
    u64 size = 0;
    version_t current;
    version_init(current);
    if (!resource_lock(obj.resource, K::slot, data, size, current)) return false;
    T* x = static_cast<T*>(data);
    if (!x) {
        x = memory_alloc_t<T>(memorytag("res"));
        if (!x) {
            // The slot stays as it was and is not left locked.
            resource_unlock(obj.resource, K::slot, nullptr, size, current, nullptr, nullptr);
            return false;
        }
        K::init(*x);
    }
    obj.ptr = x;
    obj.timestamp = size;
    version_copy(obj.version, current);
    ptr = x;
    timestamp = size;
    version_copy(version, current);
    return true;
}

template <typename K, typename H>
bool unlock(H& obj, typename K::type* ptr, u64 timestamp, const version_t& version) {
    using T = typename K::type;
    if (!obj.ptr) return false;
    T* locked = obj.ptr;
    forget(obj);
    if (ptr) {
        // Only the slot's own object is stored; another one is not ours to keep.
        resource_unlock(obj.resource, K::slot, locked, timestamp, version, K::atfree, nullptr);
        return acquire<K>(obj);
    }
    K::term(*locked);
    memory_release(locked);
    // Drops the slot's contents; the free callback named is the one the slot
    // held them with.
    resource_unlock(obj.resource, K::slot, nullptr, timestamp, version, K::atfree, nullptr);
    return false;
}

}  // namespace zw::resourcehandle

// hashtable_t: 100 sorted buckets keyed by a string (FarmHash32) or an unsigned integer.
#pragma once

#include "zw/core/inline/array.h"

namespace zw {

// Spreads elements over a fixed set of buckets by the hash or remainder of their key and keeps
// each bucket as a sorted array, so a lookup is one modulo followed by one binary search.
// hashtable_init builds the buckets and must come before any find, insert or remove. The number of
// buckets stays fixed, so a growing table gets longer buckets and is not rehashed.
constexpr u32 HASHTABLE_NUM_BUCKETS = 100;

template <typename T>
struct hashtable_t {
    u64 size;
    array_t<array_t<T>> buckets;
};

namespace detail {
inline u32 hashtable_bucket_of(const string_t& key) { return string_hash(key) % HASHTABLE_NUM_BUCKETS; }
// Key 1234 goes to bucket 34.
inline u32 hashtable_bucket_of(u64 key) { return u32(key % HASHTABLE_NUM_BUCKETS); }

template <typename T, typename K>
array_t<T>* hashtable_bucket(hashtable_t<T>& obj, const K& key) {
    zw_ASSERT(array_size(obj.buckets) > 0);
    if (array_size(obj.buckets) == 0) return nullptr;
    return &array_lock(obj.buckets, hashtable_bucket_of(key));
}
}  // namespace detail

template <typename T>
void hashtable_init(hashtable_t<T>& obj) {
    obj.size = 0;
    array_init(obj.buckets);
    obj.buckets.buffer.tag = memorytag("h[]");
    buffer_reserve(obj.buckets.buffer, HASHTABLE_NUM_BUCKETS * sizeof(array_t<T>));
    for (u32 i = 0; i < HASHTABLE_NUM_BUCKETS; ++i) {
        array_t<T> bucket;
        array_init(bucket);
        bucket.buffer.tag = memorytag("buk");
        // The bucket is copied bitwise and the table's copy becomes the owner, so the local one
        // must not be terminated.
        array_insert_internal(obj.buckets, bucket, array_size(obj.buckets));
    }
}

template <typename T>
void hashtable_term(hashtable_t<T>& obj) {
    for (auto& bucket : obj.buckets) array_term(bucket);
    array_term(obj.buckets);
    obj.size = 0;
}

template <typename T>
inline u64 hashtable_size(const hashtable_t<T>& obj) {
    return obj.size;
}

template <typename T, typename K>
bool hashtable_find(hashtable_t<T>& obj, const K& key, T*& out) {
    out = nullptr;
    array_t<T>* bucket = detail::hashtable_bucket(obj, key);
    if (!bucket) return false;
    u64 index = 0;
    if (!array_find_key(*bucket, key, index)) return false;
    out = &array_lock(*bucket, index);
    return true;
}

// False has two meanings, told apart by out: on a duplicate key it points to the element already
// stored, which is left unchanged; on failure it is null. The pointer holds until its bucket next
// changes.
template <typename T>
bool hashtable_insert(hashtable_t<T>& obj, const T& elem, T*& out) {
    out = nullptr;
    const auto& key = array_key(elem);
    array_t<T>* bucket = detail::hashtable_bucket(obj, key);
    if (!bucket) return false;
    u64 index = 0;
    if (array_find_key(*bucket, key, index)) {
        out = &array_lock(*bucket, index);
        return false;
    }
    if (!array_insert(*bucket, elem, index)) return false;
    obj.size += 1;
    out = &array_lock(*bucket, index);
    return true;
}

template <typename T, typename K>
bool hashtable_remove(hashtable_t<T>& obj, const K& key, T* removed = nullptr) {
    array_t<T>* bucket = detail::hashtable_bucket(obj, key);
    if (!bucket) return false;
    u64 index = 0;
    if (!array_find_key(*bucket, key, index)) return false;
    // The copy must precede array_remove, which overwrites the slot. It is bitwise, so ownership
    // passes to removed, whose previous contents are not released.
    if (removed)
        std::memcpy(static_cast<void*>(removed), static_cast<const void*>(&array_get(*bucket, index)), sizeof(T));
    if (!array_remove(*bucket, index, 1)) return false;
    obj.size -= 1;
    return true;
}

// Calls f(T&) for every element, bucket by bucket.
template <typename T, typename F>
void hashtable_foreach(hashtable_t<T>& obj, F&& f) {
    // The loops take begin and end once, so f must not insert into or remove from the table, nor
    // change an element's key.
    for (auto& bucket : obj.buckets)
        for (auto& elem : bucket) f(elem);
}

}  // namespace zw

// array_t: a growable array of values kept in a buffer, with a sortedness flag.
// Elements are moved bitwise; their owners construct and destroy them.
#pragma once

#include <concepts>
#include <cstring>
#include <type_traits>
#include <utility>

#include "zw/core/buffer.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/core/string.h"

namespace zw {

// Keys of sorted elements. Numbers and strings are their own keys; a struct
// that wants sorted storage declares `array_key(const T&)` in namespace zw
// (its first member: a name or an id); a pointer is keyed by what it points to.
// Elements without a key have no order: inserting them clears is_sorted.
inline u64 array_key(const u8& v) { return v; }
inline u64 array_key(const u16& v) { return v; }
inline u64 array_key(const u32& v) { return v; }
inline u64 array_key(const u64& v) { return v; }
inline s64 array_key(const s32& v) { return v; }
inline s64 array_key(const s64& v) { return v; }
inline const string_t& array_key(const string_t& s) { return s; }
// A pointer has a key exactly when its target has one: otherwise the trailing return type drops
// this overload and array_keyed turns false instead of breaking the build. Comparisons dereference
// the pointer, so stored pointers must be non-null and alive while the array is searched or
// inserted into.
template <typename T>
auto array_key(T* const& p) -> decltype(array_key(*p)) {
    return array_key(*p);
}

template <typename T>
concept array_keyed = requires(const T& e) {
    array_key(e);
};

template <typename T>
using array_key_t = std::remove_cvref_t<decltype(array_key(std::declval<const T&>()))>;

inline int array_key_compare(const string_t& a, const string_t& b) { return string_compare(a, b); }
// Compares instead of subtracting: in u64, 1 - 2 wraps to a huge positive number, which would
// place 1 after 2.
inline int array_key_compare(u64 a, u64 b) { return a < b ? -1 : (a > b ? 1 : 0); }
inline int array_key_compare(s64 a, s64 b) { return a < b ? -1 : (a > b ? 1 : 0); }

template <typename T>
struct array_t {
    u64 size;
    // True means that no key is below the one before it; equal keys are allowed. array_lock and
    // array_insert_internal leave the flag alone, so a caller that changes a key or places an
    // element through them must keep the order itself.
    bool is_sorted;
    buffer_t buffer;
};

template <typename T>
void array_init(array_t<T>& obj) {
    obj.size = 0;
    obj.is_sorted = true;
    buffer_init(obj.buffer);
    obj.buffer.tag = memorytag("a[]");
    obj.buffer.flags = BUFFERFLAG_AutoResize;
}

// Gives up the buffer but runs nothing on the elements. Elements that own memory are terminated
// first, as hashtable_term does with its buckets.
template <typename T>
void array_term(array_t<T>& obj) {
    buffer_term(obj.buffer);
    obj.size = 0;
    obj.is_sorted = true;
}

// Empties the array; the memory is kept unless the buffer says FreeOnClear.
template <typename T>
void array_clear(array_t<T>& obj) {
    buffer_clear(obj.buffer);
    obj.size = 0;
    obj.is_sorted = true;
}

template <typename T>
inline u64 array_size(const array_t<T>& obj) {
    return obj.size;
}
template <typename T>
inline bool array_is_empty(const array_t<T>& obj) {
    return obj.size == 0;
}
template <typename T>
inline bool array_not_empty(const array_t<T>& obj) {
    return obj.size != 0;
}

template <typename T>
const T& array_get(const array_t<T>& obj, u64 index) {
    zw_ASSERT(index < obj.size);
    return static_cast<const T*>(obj.buffer.ptr)[index];
}

// The reference points into the buffer, so it holds only until an insertion or removal moves the
// elements. No unlock follows it.
template <typename T>
T& array_lock(array_t<T>& obj, u64 index) {
    zw_ASSERT(index < obj.size);
    zw_ASSERT(obj.buffer.storage != BUFFERSTORAGE_ConstReference);
    return static_cast<T*>(obj.buffer.ptr)[index];
}

template <typename T>
T* begin(array_t<T>& obj) {
    zw_ASSERT(obj.buffer.storage != BUFFERSTORAGE_ConstReference);
    return static_cast<T*>(obj.buffer.ptr);
}
template <typename T>
T* end(array_t<T>& obj) {
    return static_cast<T*>(obj.buffer.ptr) + obj.size;
}
template <typename T>
const T* begin(const array_t<T>& obj) {
    return static_cast<const T*>(obj.buffer.ptr);
}
template <typename T>
const T* end(const array_t<T>& obj) {
    return static_cast<const T*>(obj.buffer.ptr) + obj.size;
}

namespace detail {
inline void array_failed() { log_print(LOGLEVEL_Error, LOGCATEGORY_General, "ARRAY OPERATION FAILED"); }
}  // namespace detail

// Places elem at index without looking at keys or is_sorted. elem is copied after the tail has
// been shifted, so it must not refer to an element of this same array.
template <typename T>
bool array_insert_internal(array_t<T>& obj, const T& elem, u64 index) {
    zw_ASSERT(index <= obj.size);
    if (index > obj.size) index = obj.size;
    u8* mem = nullptr;
    bool ok = buffer_lock(obj.buffer, (obj.size + 1) * sizeof(T), &mem);
    zw_ASSERT(ok);
    if (!ok) {
        detail::array_failed();
        return false;
    }
    T* data = reinterpret_cast<T*>(mem);
    // The ranges overlap, hence memmove. With size 5 and index 2, elements 2 to 4 move to 3 to 5
    // and slot 2 becomes free.
    std::memmove(static_cast<void*>(data + index + 1), static_cast<const void*>(data + index),
                 (obj.size - index) * sizeof(T));
    std::memcpy(static_cast<void*>(data + index), static_cast<const void*>(&elem), sizeof(T));
    obj.size += 1;
    buffer_unlock(obj.buffer, obj.size * sizeof(T));
    return true;
}

template <typename T>
bool array_insert(array_t<T>& obj, const T& elem, u64 index) {
    if (index > obj.size) index = obj.size;  // reported by array_insert_internal
    bool was_sorted = obj.is_sorted;
    if (!array_insert_internal(obj, elem, index)) return false;
    if constexpr (array_keyed<T>) {
        // Only the two neighbours need checking, since the rest was in order already. With keys
        // 10, 20, 30, inserting 25 at index 1 puts it before 20 and clears the flag; at index 2
        // the flag stays. An array already marked unsorted is not examined again.
        if (was_sorted) {
            const T* data = static_cast<const T*>(obj.buffer.ptr);
            const auto& key = array_key(data[index]);
            if (index > 0 && array_key_compare(key, array_key(data[index - 1])) < 0) obj.is_sorted = false;
            if (index + 1 < obj.size && array_key_compare(key, array_key(data[index + 1])) > 0) obj.is_sorted = false;
        }
    } else {
        obj.is_sorted = false;
    }
    return true;
}

template <typename T>
bool array_append(array_t<T>& obj, const T& elem) {
    return array_insert(obj, elem, obj.size);
}

// Closes the gap by moving the tail down; the removed elements are not destroyed, so the caller
// first copies out or releases what they own. A count of 0 succeeds without touching the buffer.
template <typename T>
bool array_remove(array_t<T>& obj, u64 index, u64 count) {
    zw_ASSERT((index + count) <= obj.size);
    if (count == 0) return true;
    if (index >= obj.size) return false;
    if (index + count > obj.size) count = obj.size - index;
    u8* mem = nullptr;
    bool ok = buffer_lock(obj.buffer, obj.size * sizeof(T), &mem);
    zw_ASSERT(ok);
    if (!ok) {
        detail::array_failed();
        return false;
    }
    T* data = reinterpret_cast<T*>(mem);
    std::memmove(static_cast<void*>(data + index), static_cast<const void*>(data + index + count),
                 (obj.size - index - count) * sizeof(T));
    obj.size -= count;
    buffer_unlock(obj.buffer, obj.size * sizeof(T));
    // Removal cannot disturb an existing order, but it does not prove one either, so a cleared
    // flag returns to true only when nothing is left.
    if (obj.size == 0) obj.is_sorted = true;
    return true;
}

// Binary search: the match, or where the key would be inserted.
template <typename T, typename K>
bool array_find_key(const array_t<T>& obj, const K& key, u64& index) {
    const T* data = static_cast<const T*>(obj.buffer.ptr);
    u64 low = 0, high = obj.size;
    while (low < high) {
        // Written this way because low + high could overflow.
        u64 mid = low + (high - low) / 2;
        int c = array_key_compare(key, array_key(data[mid]));
        if (c > 0) {
            low = mid + 1;
        } else if (c < 0) {
            high = mid;
        } else {
            index = mid;
            return true;
        }
    }
    // With keys 10, 20, 30 and key 25, mid 1 raises low to 2, then mid 2 lowers high to 2, giving
    // index 2, between 20 and 30. For an empty array the index is 0.
    index = low;
    return false;
}

// Searches like array_find_key but asserts the order first. Among equal keys the index is that of
// whichever one the halving meets first, not necessarily the front one.
template <typename T, typename K>
bool array_find(const array_t<T>& obj, const K& key, u64& index) {
    zw_ASSERT(obj.is_sorted);
    return array_find_key(obj, key, index);
}

template <typename T>
bool array_insort(array_t<T>& obj, const T& elem) {
    zw_ASSERT(obj.is_sorted);
    // Position of the first element not below the key, so an equal key goes in front.
    const T* data = static_cast<const T*>(obj.buffer.ptr);
    const auto& key = array_key(elem);
    u64 low = 0, high = obj.size;
    while (low < high) {
        u64 mid = low + (high - low) / 2;
        // Equality goes to the else branch, so the search continues to the left. For key 20 in 10,
        // 20, 20, 30 the mids are 2, 1 and 0, and low ends at 1, ahead of both equal keys.
        if (array_key_compare(key, array_key(data[mid])) > 0)
            low = mid + 1;
        else
            high = mid;
    }
    return array_insert(obj, elem, low);
}

}  // namespace zw

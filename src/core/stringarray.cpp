// String arrays: one text block, views and offsets.
#include "zw/core/stringarray.h"

#include <cstring>

namespace zw {

namespace {

// Keeps many strings in one growing text block, with a parallel array of views and an array of
// offsets into the block. New text goes to the end of the block whatever its index, so block order
// and array order may differ. Entry i of the views and entry i of the offsets belong together and
// are inserted as a pair. When the block moves, the views are pointed at it again from their
// offsets. Splitting and packed input fill the block first and then add views over it.
constexpr u32 SA_TAG = memorytag("s[]");

void repoint_views(stringarray_t& obj) {
    const char* base = reinterpret_cast<const char*>(buffer_ptr(obj.buffer));
    string_t* views = static_cast<string_t*>(obj.array.buffer.ptr);
    const u64* offsets = static_cast<const u64*>(obj.offsets.buffer.ptr);
    for (u64 i = 0; i < obj.array.size; ++i) {
        // Empty views point at the shared empty text and not into the block, so they must be left
        // as they are.
        if (string_is_empty(views[i])) continue;
        views[i].buffer.ptr = const_cast<char*>(base + offsets[i]);
    }
}

void make_view(string_t& view, const char* text, u64 length) {
    string_init(view);
    // An empty entry stays in its freshly initialised state; otherwise the view covers the text
    // and the NUL behind it.
    if (length > 0) buffer_set_reference(view.buffer, text, length + 1);
}

// Adds a view and its offset at index; false (and nothing added) on failure.
bool add_view(stringarray_t& obj, const string_t& view, u64 offset, u64 index) {
    if (!array_insert(obj.array, view, index)) return false;
    if (!array_insert(obj.offsets, offset, index)) {
        // Takes the view out again so that both arrays keep the same size and matching indexes.
        array_remove(obj.array, index, 1);
        return false;
    }
    zw_ASSERT(array_size(obj.array) == array_size(obj.offsets));
    return true;
}

}  // namespace

void stringarray_init(stringarray_t& obj) {
    buffer_init(obj.buffer);
    obj.buffer.tag = SA_TAG;
    obj.buffer.flags = BUFFERFLAG_AutoResize;
    array_init(obj.array);
    obj.array.buffer.tag = SA_TAG;
    array_init(obj.offsets);
    obj.offsets.buffer.tag = SA_TAG;
}

void stringarray_term(stringarray_t& obj) {
    array_term(obj.array);
    array_term(obj.offsets);
    buffer_term(obj.buffer);
}

void stringarray_clear(stringarray_t& obj) {
    buffer_clear(obj.buffer);
    array_clear(obj.array);
    array_clear(obj.offsets);
}

void stringarray_set_tag(stringarray_t& obj, u32 tag) { obj.buffer.tag = tag; }
void stringarray_set_flags(stringarray_t& obj, u32 flags) { obj.buffer.flags = flags; }

const string_t& stringarray_get(const stringarray_t& obj, u64 index) {
    if (index >= obj.array.size) {
        // A bad index stops at the assertion where those are active; otherwise the caller gets the
        // shared empty string.
        zw_ASSERT(index < obj.array.size);
        return string_empty();
    }
    return array_get(obj.array, index);
}

// Copies the text of s to the end of the block and adds its view at index. With "ab" and its NUL
// in the block, inserting "cd" takes offset 3 and locks 6 bytes. An empty s still uses one byte
// for its NUL.
bool stringarray_insert(stringarray_t& obj, const string_t& s, u64 index) {
    const u64 length = string_length(s);
    const u64 offset = obj.buffer.num_bytes;
    const void* old_base = obj.buffer.ptr;
    // s may be a view into this array's own block: copy its text first if so.
    const char* text = string_cstr(s);
    const char* base = reinterpret_cast<const char*>(buffer_ptr(obj.buffer));
    const bool inside = base && text >= base && text < base + offset;
    const u64 text_offset = inside ? u64(text - base) : 0;
    u8* dst = nullptr;
    if (!buffer_lock(obj.buffer, offset + length + 1, &dst)) return false;
    // After the lock, text taken from the block itself is read through its offset, because the old
    // pointer may be stale.
    std::memmove(dst + offset, inside ? reinterpret_cast<const char*>(dst) + text_offset : text, length);
    dst[offset + length] = 0;
    buffer_unlock(obj.buffer, offset + length + 1);
    // Done before the new view is added: the loop in repoint_views then covers just the existing
    // entries, whose offsets are known.
    if (obj.buffer.ptr != old_base) repoint_views(obj);

    string_t view;
    make_view(view, reinterpret_cast<const char*>(dst) + offset, length);
    if (!add_view(obj, view, offset, index)) {
        // Sets the block back to its old size, so a failed insert leaves no stray text at the end.
        buffer_unlock(obj.buffer, offset);
        return false;
    }
    return true;
}

bool stringarray_append(stringarray_t& obj, const string_t& s) { return stringarray_insert(obj, s, obj.array.size); }

bool stringarray_append_cstr(stringarray_t& obj, const char* cstr) {
    string_t s;
    // The temporary just carries the pointer for this call; stringarray_insert copies the text
    // into the block.
    string_init_cstr(s, cstr);
    return stringarray_append(obj, s);
}

// Needs a sorted array, and finds the first entry that is not less than s by halving the range.
// For a, c, c, e and a new c, the range shrinks from 0..4 to 0..2, 0..1 and 1..1, so it goes in at
// 1, before its equals.
bool stringarray_insort(stringarray_t& obj, const string_t& s) {
    zw_ASSERT(obj.array.is_sorted);
    u64 index = 0;
    const string_t* views = static_cast<const string_t*>(obj.array.buffer.ptr);
    u64 low = 0, high = obj.array.size;
    while (low < high) {
        u64 mid = low + (high - low) / 2;
        if (string_compare(s, views[mid]) > 0)
            low = mid + 1;
        else
            high = mid;
    }
    index = low;
    return stringarray_insert(obj, s, index);
}

bool stringarray_find(const stringarray_t& obj, const string_t& s, u64& index) {
    return array_find(obj.array, s, index);
}

bool stringarray_contains(const stringarray_t& obj, const string_t& s) {
    u64 index = 0;
    return stringarray_find(obj, s, index);
}

// Looks through the entries one by one, so the order does not matter. It reports the first match
// and leaves index untouched if there is none.
bool stringarray_lfind(const stringarray_t& obj, const string_t& s, u64& index) {
    for (u64 i = 0; i < obj.array.size; ++i) {
        if (string_eq(array_get(obj.array, i), s)) {
            index = i;
            return true;
        }
    }
    return false;
}

bool stringarray_lcontains(const stringarray_t& obj, const string_t& s) {
    u64 index = 0;
    return stringarray_lfind(obj, s, index);
}

// Rebuilds dst text by text, so its views refer to its own block and not to that of src. If an
// append fails, dst keeps the entries added so far.
bool stringarray_copy(stringarray_t& dst, const stringarray_t& src) {
    if (&dst == &src) return true;
    stringarray_clear(dst);
    for (u64 i = 0; i < src.array.size; ++i)
        if (!stringarray_append(dst, array_get(src.array, i))) return false;
    return true;
}

// Makes views over a run of NUL-terminated texts without copying them, so ptr must stay valid
// while the array uses it. The bytes a, b, 0, 0, c, 0 give "ab" at 0, "" at 3 and "c" at 4. Bytes
// after the last NUL get no view.
void stringarray_set_packed(stringarray_t& obj, const void* ptr, u64 num_bytes) {
    buffer_set_reference(obj.buffer, ptr, num_bytes);
    array_clear(obj.array);
    array_clear(obj.offsets);
    const char* bytes = static_cast<const char*>(ptr);
    u64 start = 0;
    for (u64 i = 0; i < num_bytes; ++i) {
        if (bytes[i] != 0) continue;
        string_t view;
        make_view(view, bytes + start, i - start);
        if (!add_view(obj, view, start, obj.array.size)) return;
        start = i + 1;
    }
}

bool stringarray_split(stringarray_t& obj, const string_t& text, const string_t& delimiters) {
    buffer_copy(obj.buffer, text.buffer);
    array_clear(obj.array);
    array_clear(obj.offsets);
    if (string_is_empty(text)) {
        buffer_clear(obj.buffer);
        return true;
    }
    // Includes the terminator, which is_delim accepts as a delimiter, so the last word is closed
    // like the others.
    const u64 num_bytes = text.buffer.num_bytes;
    u8* bytes = nullptr;
    // The loop writes NULs into the block, so it needs a writable pointer. The size stays the
    // same, which lets the lock be closed at once, and the views are made from the final address.
    if (!buffer_lock(obj.buffer, num_bytes, &bytes)) return false;
    buffer_unlock(obj.buffer, num_bytes);
    const char* delims = string_cstr(delimiters);
    const u64 num_delims = string_length(delimiters);
    // Works byte by byte: delimiters is a set, so ", " splits at a comma or at a space, not at the
    // pair.
    auto is_delim = [&](u8 c) { return c == 0 || std::memchr(delims, c, num_delims) != nullptr; };
    u64 i = 0;
    while (i < num_bytes) {
        while (i < num_bytes && is_delim(bytes[i])) ++i;
        if (i >= num_bytes) break;
        u64 start = i;
        while (i < num_bytes && !is_delim(bytes[i])) ++i;
        if (i >= num_bytes) break;  // cannot happen: the text ends with its NUL
        // Turns the delimiter into the word's terminator. "a,,b" split at ',' gives "a" at 0 and
        // "b" at 3; a run of delimiters yields no empty entries.
        bytes[i] = 0;
        string_t view;
        make_view(view, reinterpret_cast<const char*>(bytes) + start, i - start);
        if (!add_view(obj, view, start, obj.array.size)) return false;
        ++i;
    }
    return true;
}

// Compares texts position by position; how they lie in the two blocks makes no difference.
bool stringarray_eq(const stringarray_t& a, const stringarray_t& b) {
    if (a.array.size != b.array.size) return false;
    for (u64 i = 0; i < a.array.size; ++i)
        if (!string_eq(array_get(a.array, i), array_get(b.array, i))) return false;
    return true;
}

bool stringarray_ne(const stringarray_t& a, const stringarray_t& b) { return !stringarray_eq(a, b); }

}  // namespace zw

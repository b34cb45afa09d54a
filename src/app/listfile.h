// A list the application keeps in one JSON file, {"<key>": [ {...}, ... ]}:
// the camera presets and the script parameters.
#pragma once

#include <functional>

#include "zw/core/json.h"
#include "zw/core/string.h"

namespace zw {

struct listfile_t {
    const char* what;  // the list's name in the log: "camera presets"
    const char* key;   // the key of the array: "camerapresets"
    // Whether the loaded text is logged beside "<what> loaded from: <path>".
    bool log_text;
    // Whether a failed write leaves the old file as it was: the new text is
    // written beside it and takes its place only once whole. Otherwise the
    // core's safe save, which falls back to writing over the file.
    bool keep_old_on_failure;
    // Whether an empty list is written as one (the next start then finds a
    // list to load) rather than deleting the file.
    bool write_empty = false;
};

// Reads the file and hands each object of its array to read_item, which
// tells whether it took the item. A file that is there but cannot be read or
// parsed, that has no array under the key, or whose array has elements of
// which none could be taken is kept aside ("<what> kept as: %s"), so the
// user's text survives the next save of the then empty list.
void listfile_load(const listfile_t& list, const string_t& path,
                   const std::function<bool(const jsonvalue_t* item)>& read_item);

// Writes the count items, each an object filled by write_item, and saves the
// file. An empty list deletes the file, or with write_empty is written as an
// empty array, but only when the file is missing or holds such a list (the
// user emptied it): other text is never deleted or written over. True when
// the file was saved.
bool listfile_save(const listfile_t& list, const string_t& path, u64 count,
                   const std::function<void(jsonwriter_t& w, u64 index)>& write_item);

}  // namespace zw

// Whole files in memory. file_t holds one file's contents with its
// modification time; files over 100 MiB are mapped read-only instead of read.
// fileresource_t shares a file_t between threads through the resource named
// by the file's path (slot File): one copy per path, readers and writers
// serialised, released copies cached, and the file read again only when its
// modification time differs from the one it was read with.
#pragma once

#include "zw/core/buffer.h"
#include "zw/core/core_ag.h"
#include "zw/core/file.h"
#include "zw/core/filename.h"
#include "zw/core/resource.h"
#include "zw/core/types.h"
#include "zw/core/version.h"

namespace zw {

// Files larger than this are mapped; a file of exactly this size is read.
constexpr u64 FILE_MAP_THRESHOLD = 104857600ull;

// A read-only mapping of a whole file.
struct filemapping_t {
    void* addr;        // the file's first byte
    u64 num_bytes;     // the file's length
    u64 mapped_bytes;  // the length actually mapped
    int fd;            // the open descriptor, or -1
    bool owns_fd;      // the mapping opened the descriptor and closes it
};

struct file_t {
    buffer_t buffer;         // tag "fp ", FreeOnClear; a constant reference when mapped
    u64 timestamp;           // modification time read with the contents, 0 when empty
    u64 change_ns;           // the same in nanoseconds, with num_bytes what tells a change
    u64 num_bytes;           // the file's size when read
    filemapping_t* mapping;  // null unless mapped
};

void file_init(file_t& f);
void file_term(file_t& f);
// Empties the buffer, sets the timestamp to 0 and unmaps a mapping.
void file_clear(file_t& f);
bool file_load(file_t& f, const string_t& path);
bool file_load_filename(file_t& f, const filename_t& path);
// Saves buffer to path (filesys_save) and keeps it as the contents; the
// timestamp is that of the written file.
bool file_save(file_t& f, const string_t& path, const buffer_t& buffer, u32 flags);
bool file_save_filename(file_t& f, const filename_t& path, const buffer_t& buffer, u32 flags);
inline const buffer_t& file_buffer(const file_t& f) { return f.buffer; }
inline u64 file_timestamp(const file_t& f) { return f.timestamp; }
// True when info (of the same path) describes the file as it was read: the
// same modification time to the nanosecond and the same size.
inline bool file_is_current(const file_t& f, const fileinfo_t& info) {
    return info.exists && f.change_ns == info.change_ns && f.num_bytes == info.num_bytes;
}

// A handle on a file resource. ptr is set exactly while the handle holds the
// File slot (acquired or locked), and timestamp and version then describe it.
struct fileresource_t {
    resource_t resource;
    file_t* ptr;
    u64 timestamp;
    version_t version;
};

void fileresource_init(fileresource_t& r);
void fileresource_term(fileresource_t& r);
void fileresource_close(fileresource_t& r);
// Closes r, shares other's resource and, when other holds data, acquires it.
void fileresource_copy(fileresource_t& r, const fileresource_t& other);
inline bool fileresource_is_valid(const fileresource_t& r) { return r.ptr != nullptr; }
// Takes the File slot for reading; false (and not holding) when it has no file.
bool fileresource_acquire(fileresource_t& r);
void fileresource_release(fileresource_t& r);
file_t* fileresource_ptr(const fileresource_t& r);
inline u64 fileresource_timestamp(const fileresource_t& r) { return r.timestamp; }
inline const version_t& fileresource_version(const fileresource_t& r) { return r.version; }
const string_t& fileresource_name(const fileresource_t& r);
inline resource_t& fileresource_resource(fileresource_t& r) { return r.resource; }
// The pin id of the held data (0 when r holds none); the pinned entry keeps
// the data alive after every handle has closed.
u64 fileresource_pin(fileresource_t& r);
// Closes r, takes the pinned resource over and acquires its data.
bool fileresource_unpin(fileresource_t& r, u64 id);
// Takes the File slot for writing, with a file_t made for an empty slot.
bool fileresource_lock(fileresource_t& r, file_t*& file, u64& timestamp, version_t& version);
// Stores file (which must be r's locked file) or, with null, drops the
// contents; then unlocks. With a file r holds it for reading afterwards.
bool fileresource_unlock(fileresource_t& r, file_t* file, u64 timestamp, const version_t& version);
// The File slot's free callback.
void fileresource_file_atfree(void* file, void* userctx = nullptr);
// r holds the current contents of path for reading, read from disk only when
// the cached copy is missing or its modification time differs.
bool fileresource_load(fileresource_t& r, const string_t& path);
bool fileresource_load_filename(fileresource_t& r, const filename_t& path);
// Saves buffer to path; the saved bytes become the resource's contents.
bool fileresource_save(fileresource_t& r, const string_t& path, u32 flags, const buffer_t& buffer);
bool fileresource_save_filename(fileresource_t& r, const filename_t& path, u32 flags, const buffer_t& buffer);

}  // namespace zw

// Files: status queries, buffered streams, whole-file load and save (with the
// safe save through a temporary file), append, delete, rename, copy, mkdir;
// listing a directory tree, free space and the working directory. Every
// filesys_* function is declared here.
// Every operation logs in category General and returns a success flag.
#pragma once

#include <cstdio>

#include "zw/core/core_ag.h"
#include "zw/core/filename.h"
#include "zw/core/string.h"
#include "zw/core/stringarray.h"
#include "zw/core/types.h"

namespace zw {

struct fileinfo_t {
    bool exists;  // false when missing or its status cannot be read
    bool is_dir;
    u64 num_bytes;  // 0 for directories
    u64 timestamp;  // last modification, whole seconds since 1970
    u64 change_ns;  // last modification in nanoseconds since 1970, to tell changes apart
};

void fileinfo_init(fileinfo_t& info);
void fileinfo_term(fileinfo_t& info);

struct filestream_t {
    FILE* fp;
    u64 num_bytes;  // size when opened
    u64 timestamp;  // modification time when opened
    u32 flags;      // fileflag bits it was opened with
};

struct textfile_t {
    string_t text;
    u64 timestamp;
};

// Queries
bool filesys_query(fileinfo_t& info, const string_t& path);
bool filesys_exists_path(const string_t& path);
bool filesys_exists(const filename_t& f);
bool filesys_exists_directory(const directory_t& d);

// Streams
void filestream_init(filestream_t& s);
void filestream_term(filestream_t& s);
// With FILEFLAG_Exclusive and Write or Append the file must not exist yet: it is
// created by this call (O_EXCL), and an existing file fails the open quietly
// (Verbose). Direct saves pass the flag on; a safe save does not use it.
bool filestream_open(filestream_t& s, const string_t& path, u32 flags);
bool filestream_open_filename(filestream_t& s, const filename_t& f, u32 flags);
inline bool filestream_is_open(const filestream_t& s) { return s.fp != nullptr; }
// A stream that was written to is flushed and its bytes synced to the disk
// before it is closed; false, with the reason logged, when any of that fails
// (a full disk shows up here for the bytes the stream still held).
bool filestream_close(filestream_t& s);
FILE* filestream_fp(const filestream_t& s);
u64 filestream_num_bytes(const filestream_t& s);
u64 filestream_timestamp(const filestream_t& s);

// Whole files
bool filesys_load(const string_t& path, buffer_t& buffer, u64& timestamp);
bool filesys_load_text(const string_t& path, string_t& text, u64& timestamp);
bool filesys_save(const string_t& path, const buffer_t& buffer, u32 flags);
bool filesys_save_filename(const filename_t& f, const buffer_t& buffer, u32 flags);
// Adds FILEFLAG_TextTerminator and FILEFLAG_UTF8Bom to the flags.
bool filesys_save_text(const string_t& path, const string_t& text, u32 flags);
bool filesys_save_text_filename(const filename_t& f, const string_t& text, u32 flags);
bool filesys_save_direct(const string_t& path, const buffer_t& buffer, u32 flags);
bool filesys_append(const string_t& destination, const string_t& source);

void textfile_init(textfile_t& t);
void textfile_term(textfile_t& t);
void textfile_clear(textfile_t& t);
inline const string_t& textfile_text(const textfile_t& t) { return t.text; }
inline u64 textfile_timestamp(const textfile_t& t) { return t.timestamp; }
bool textfile_load(textfile_t& t, const string_t& path);
bool textfile_load_filename(textfile_t& t, const filename_t& f);

// Changing the file system
bool filesys_delete(const string_t& path);
bool filesys_delete_filename(const filename_t& f);
bool filesys_delete_directory(const directory_t& d);
bool filesys_rename(const string_t& from, const string_t& to);
// A settings file that is there but cannot be read or parsed is renamed to
// its path with ".bad" appended (kept), replacing an older one, so that the
// next save does not write over it. False when there is no such file or the
// rename failed.
bool filesys_keep_aside(const string_t& path, string_t& kept);
// Renames without ever replacing a file: false with errno EEXIST when the
// destination exists. Quiet: the caller logs.
bool filesys_rename_noreplace(const string_t& from, const string_t& to);
// Destination first.
bool filesys_copy(const string_t& destination, const string_t& source);
bool filesys_copy_filename(const filename_t& destination, const filename_t& source);
// Copies into a temporary file beside the destination (see tempfile_t) that
// takes the destination's name once whole and synced: a failure leaves
// neither a short destination nor a temporary. Without replace an existing
// destination is kept and the copy fails (errno EEXIST).
bool filesys_copy_whole(const string_t& destination, const string_t& source, bool replace);
bool filesys_mkdir(const string_t& path);
bool filesys_mkdir_directory(const directory_t& d);

// A new file written under a hidden temporary name in its target's folder,
// ".<name>.<16 hex digits>.tmp", that takes the target's name only once its
// bytes are on the disk: a failed write or a crash never leaves a short file
// under the name. The temporary is created exclusively and stays locked while
// it is in use; opening one for a target first removes the temporaries of that
// target which no living save holds (left by a process that died).
struct tempfile_t {
    filestream_t stream;  // open for writing from open to close
    string_t path;        // the temporary; empty when there is none
    int lock_fd;          // holds the lock until the temporary is renamed or removed
    u32 mode;             // access rights the file takes when closed
};

void tempfile_init(tempfile_t& t);
// Removes a temporary that never took its name.
void tempfile_term(tempfile_t& t);
// FILEFLAG_CreateDir creates the target's folder when missing.
bool tempfile_open(tempfile_t& t, const string_t& target, u32 flags);
bool tempfile_open_filename(tempfile_t& t, const filename_t& target, u32 flags);
inline FILE* tempfile_fp(const tempfile_t& t) { return t.stream.fp; }
inline const string_t& tempfile_path(const tempfile_t& t) { return t.path; }
bool tempfile_write(tempfile_t& t, const buffer_t& bytes);
// Flushes, syncs and closes the stream (see filestream_close); the file takes
// the access rights of the target it was opened for, or a new file's.
bool tempfile_close(tempfile_t& t);
// Gives the temporary the target's name (closing it first when still open)
// and makes the rename durable. Without replace an existing file is never
// replaced: false with errno EEXIST, and the temporary stays for another
// name. A failed close removes the temporary.
bool tempfile_commit(tempfile_t& t, const string_t& target, bool replace);
// Removes the temporary, open or closed.
void tempfile_discard(tempfile_t& t);

// Test hook: called by a safe save after the temporary file is complete and
// closed, right before it is renamed over the target. Null to remove it.
using filesys_safe_save_hook_fn = void (*)(const string_t& temporary, const string_t& target);
void filesys_set_safe_save_hook(filesys_safe_save_hook_fn hook);

// Adds the full paths of the files under path to out, in sorted order.
// True when out holds more strings than before.
bool filesys_list_files(const string_t& path, bool recursive, stringarray_t& out);
bool filesys_list_files_directory(const directory_t& d, bool recursive, stringarray_t& out);

// Bytes free for the user on the volume of path; 0 (and a log line) when
// the volume cannot be asked, so that a pulled card never reads as room.
u64 filesys_free_space(const string_t& path);
u64 filesys_free_space_directory(const directory_t& d);

// Changes the process's working directory; a failure is ignored.
void filesys_set_current(const string_t& path);

}  // namespace zw

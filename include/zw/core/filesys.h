// Where things are: the well-known directories of the program and the user,
// listing the files of a directory tree, free space, the working directory.
#pragma once

#include "zw/core/core_ag.h"
#include "zw/core/filename.h"
#include "zw/core/stringarray.h"
#include "zw/core/types.h"

namespace zw {

// Sets d to the directory of the given kind, or leaves it unchanged when the
// kind cannot be resolved (Temp, an unreadable working directory, 9 or more).
void directory_set_known(directory_t& d, u32 kind);
// The system's applications folder (the same as DIRECTORYTYPE_ProgramFiles).
void directory_set_applications(directory_t& d);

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

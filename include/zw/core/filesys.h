// Where things are: the well-known directories of the program and the user.
// Every filesys_* function (listing the files of a directory tree, free space,
// the working directory among them) is declared in file.h, included here.
#pragma once

#include "zw/core/core_ag.h"
#include "zw/core/file.h"
#include "zw/core/filename.h"
#include "zw/core/stringarray.h"
#include "zw/core/types.h"

namespace zw {

// Sets d to the directory of the given kind, or leaves it unchanged when the
// kind cannot be resolved (Temp, an unreadable working directory, 9 or more).
void directory_set_known(directory_t& d, u32 kind);
// The system's applications folder (the same as DIRECTORYTYPE_ProgramFiles).
void directory_set_applications(directory_t& d);

}  // namespace zw

// The memory dump with an answer: every live block as CSV ("seq, tag, size,
// ptr"), written beside the target and renamed over it, so that a failed
// dump leaves the previous one whole.
#pragma once

#include "zw/core/string.h"

namespace zw {

// False when the file could not be written.
bool memory_save_csv(const string_t& path);

}  // namespace zw

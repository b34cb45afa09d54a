// The GPU resource tracker inside the GPU context: for now only the texture
// counters that textures raise and lower and the GPU metrics read.
#pragma once

#include "zw/core/types.h"

namespace zw {

struct gputracker_t {
    u64 live_count;    // renderer textures that exist now
    u64 live_bytes;    // their pixel bytes
    u64 upload_count;  // uploads since start
    u64 upload_bytes;
};

inline void gputracker_init(gputracker_t& obj) { obj = gputracker_t{}; }
inline void gputracker_term(gputracker_t& obj) { obj = gputracker_t{}; }

}  // namespace zw

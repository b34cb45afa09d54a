// Checks of the message form shared by the message modules; they log nothing.
#pragma once

#include "zw/core/msg.h"

namespace zw::detail {

// The header and root rules: null when they hold, else the text of the
// first rule that fails. The caller vouches for the 64 header bytes; the
// root is read only once the header places it inside num_bytes.
const char* msg_check_header(const msg_t* obj);

// The node rules for node and its subtree: null when they hold, else the
// text of the rule that failed and, in *fail_depth, the depth it failed at.
const char* msgdata_check(const msgdata_t* obj, u32 depth, u32* fail_depth);

// Whether the field tree of a message whose header rules hold can be read.
inline bool msg_tree_is_readable(const msg_t* obj) {
    if (msg_check_header(obj) != nullptr) return false;
    if (obj->data_offset == 0) return true;
    u32 depth = 0;
    return msgdata_check(msg_data(obj), 0, &depth) == nullptr;
}

}  // namespace zw::detail

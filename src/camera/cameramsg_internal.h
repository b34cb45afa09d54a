// Message reading shared by the camera and photo message forms.
#pragma once

#include "zw/core/msgdata.h"
#include "zw/core/string.h"

namespace zw::detail {

// An enumeration read by name: a present key gives its value through from_str
// (the table's Unknown value for a name it does not know); false when absent.
inline bool cameramsg_get_name(const msgdata_t* body, u32 k, u32 (*from_str)(const string_t&), u32& out) {
    string_t text;
    string_init(text);
    const bool found = msgdata_get_str(body, nullptr, u16(k), text);
    if (found) out = from_str(text);
    string_term(text);
    return found;
}

}  // namespace zw::detail

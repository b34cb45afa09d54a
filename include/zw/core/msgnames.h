// Names of message ids, field ids and endpoints, for logs, dumps and the JSON
// form, and the readable dump of a message.
#pragma once

#include "zw/core/msg.h"
#include "zw/core/string.h"

namespace zw {

// Registered once at start-up by the subsystem owning the ids; 0 is never registered.
void msg_register_name(u16 id, const string_t& str);
void msg_register_field(u16 field, const string_t& str);
// The registered name, or the shared empty string. The reference stays valid
// while the core runs.
const string_t& msg_name(u16 id);
const string_t& msg_field_name(u16 field);
// The id registered under name (exact comparison), 0 when none.
u16 msg_find_id(const string_t& name);
u16 msg_find_field(const string_t& name);

// Display name of an endpoint id, shown in dumps.
// Names go when their endpoint detaches (or ends), so that the table holds
// only endpoints in use.
void msgnode_set_name(u32 id, const string_t& name);
void msgnode_clear_name(u32 id);

// Appends the readable dump of a message (header lines, then the fields).
// The field tree is shown only when it passes the node rules, so a message
// from outside can be dumped before it is validated.
void msg_dump(const msg_t* msg, string_t& out);
// Appends the dump of one node of a valid tree and its subtree.
void msgdata_dump(const msgdata_t* node, string_t& out, u32 indent);

}  // namespace zw

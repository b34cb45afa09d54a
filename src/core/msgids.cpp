// Registration of the rig's message and field ids with the message system's
// name registries.
#include "zw/core/msgids.h"

#include "zw/core/msgnames.h"

namespace zw {

// Ids without a name read "Unknown" and are left unregistered; a name already
// registered for its id is not registered again (the registry refuses a second entry).
void gridmsg_register() {
    for (u32 id = GRIDMSG_NetworkDiscovery; id < GRIDMSG_Unknown; ++id) {
        const string_t& name = gridmsg_to_str(id);
        if (!string_eq_cstr(name, "Unknown") && !string_eq(msg_name(u16(id)), name)) msg_register_name(u16(id), name);
    }
}

void gridkey_register() {
    for (u32 id = GRIDKEY_NetworkTimestamp; id < GRIDKEY_Unknown; ++id) {
        const string_t& name = gridkey_to_str(id);
        if (!string_eq_cstr(name, "Unknown") && !string_eq(msg_field_name(u16(id)), name))
            msg_register_field(u16(id), name);
    }
}

}  // namespace zw

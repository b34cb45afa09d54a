// The camera options of the process set the way the application sends them:
// as a message the camera context reads, paths included. Shared by tests and
// benchmarks.
#pragma once

#include <functional>

#include "zw/camera/cameracontext.h"
#include "zw/core/msg.h"
#include "zw/core/msgbuilder.h"

namespace zwtest {

// The camera context's options, changed by edit and set from a message.
// False when they were not set.
inline bool edit_camera_options(const std::function<void(zw::cameraoptions_t&)>& edit) {
    zw::cameracontexthandle_t ctx;
    zw::cameracontext_init(ctx);
    zw::cameraoptions_t o;
    zw::cameraoptions_init(o);
    zw::cameracontext_options(ctx, o);
    edit(o);
    zw::msgbuilder_t b;
    zw::msgbuilder_init(b);
    zw::msgbuilder_lock(b);
    zw::msg_t* m = nullptr;
    bool changed = false;
    const bool set = zw::msgbuilder_begin(b, 2000, zw::MSGDATATYPE_Object) && zw::cameraoptions_write_msg(o, b, true) &&
                     zw::msgbuilder_end(b, &m) && zw::msg_validate(m) &&
                     zw::cameracontext_set_options(ctx, zw::msg_data(m), true, changed);
    zw::msgbuilder_unlock(b);
    zw::msgbuilder_term(b);
    zw::cameraoptions_term(o);
    zw::cameracontext_term(ctx);
    return set;
}

}  // namespace zwtest

// What tests and benchmarks of the transport manager share: the camera
// options set the way the camera server sets them, and the loop that stands
// in for the camera server on the camera thread.
#pragma once

#include <chrono>
#include <functional>

#include "zw/camera/cameracontext.h"
#include "zw/cameratransport/trmanager.h"
#include "zw/core/msg.h"
#include "zw/core/msgbuilder.h"
#include "zw/core/msgnode.h"

namespace zwtest {

// The camera context's options, changed by edit and set from a message as
// the camera server sets them (paths included). False when they were not set.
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
    const bool set = zw::msgbuilder_begin(b, 2000, zw::MSGDATATYPE_Object) && zw::cameraoptions_write_msg(o, b, true) &&
                     zw::msgbuilder_end(b, &m) && zw::msg_validate(m) &&
                     zw::cameracontext_set_options(ctx, zw::msg_data(m), true);
    zw::msgbuilder_unlock(b);
    zw::msgbuilder_term(b);
    zw::cameraoptions_term(o);
    zw::cameracontext_term(ctx);
    return set;
}

// One pass of the camera thread's loop: the manager's update, an update of
// each available camera and of each lost one (shown to on_lost first), and
// 16 ms of message dispatch.
template <typename OnLost>
void camera_loop_pass(zw::trmanager_t& mgr, OnLost&& on_lost) {
    zw::trmanager_update(mgr);
    zw::hashtable_foreach(zw::trmanager_devices(mgr), [](zw::trdevice_t& d) {
        if (!zw::trdevice_is_available(d)) return;
        zw::trdevice_update(d);
        zw::trdevice_finish_update(d);
    });
    for (zw::trdevice_t& d : zw::trmanager_lost_devices(mgr)) {
        on_lost(d);
        zw::trdevice_update(d);
        zw::trdevice_finish_update(d);
    }
    zw::trmanager_clear_lost_devices(mgr);
    zw::msgchannel_dispatch(16, zw::TIMEUNIT_Milliseconds);
}

inline void camera_loop_pass(zw::trmanager_t& mgr) {
    camera_loop_pass(mgr, [](zw::trdevice_t&) {});
}

// Passes until done() holds; false when the seconds run out first.
template <typename Done, typename Pass>
bool pass_until(Done&& done, int seconds, Pass&& pass) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        pass();
    }
    return true;
}

// Exactly n cameras tracked, each available, connected and ready.
inline bool cameras_ready(zw::trmanager_t& mgr, int n) {
    if (zw::hashtable_size(zw::trmanager_devices(mgr)) != zw::u64(n)) return false;
    bool ready = true;
    zw::hashtable_foreach(zw::trmanager_devices(mgr), [&](zw::trdevice_t& d) {
        ready = ready && zw::trdevice_is_available(d) && zw::trdevice_mtp(d).is_connected &&
                zw::trdevice_camera(d).status == zw::CAMERASTATUS_Ready;
    });
    return ready;
}

}  // namespace zwtest

// What tests and benchmarks of the transport manager share: the loop that
// stands in for the camera server on the camera thread, and the camera
// options they start from.
#pragma once

#include <chrono>

#include "camera/camera_options.h"
#include "zw/cameratransport/trmanager.h"
#include "zw/core/msgnode.h"

namespace zwtest {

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

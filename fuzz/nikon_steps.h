// What the Nikon fuzz target does with a connected camera, shared with the
// seed writer so that recorded answers line up with the target's requests: a
// capture, three event polls whose events are handled, three live-view frames
// and the release of what is left.
#pragma once

#include "zw/mtp/mtpdevice.h"
#include "zw/mtp/nikon.h"

inline void nikon_fuzz_steps(zw::mtpdevice_t& device) {
    zw::mtpdevice_capture(device, nullptr, 1);
    for (int i = 0; i < 3; ++i) {
        zw::nikon_poll_events(device);
        const zw::u64 n = zw::array_size(device.queued_events);
        for (zw::u64 k = 0; k < n; ++k) {
            const zw::mtpdeviceevent_t e = zw::array_get(device.queued_events, k);
            device.hooks.handle_event(device, e.code, e.param);
        }
        zw::array_remove(device.queued_events, 0, n);
    }
    device.camera.liveview.is_enabled = true;
    for (int i = 0; i < 3; ++i) zw::nikon_read_liveview(device);
    zw::mtpdevice_flush_downloads(device);
}

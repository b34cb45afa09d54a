// What the Canon fuzz target does with a connected camera, shared with the
// seed writer so that recorded answers line up with the target's requests:
// the event stream read once while the session opens (new objects and
// transfers deferred) and once after (replayed), a capture with three event
// polls, live view switched on with three frames, and the downloads flushed.
#pragma once

#include "ptppeer_canon.h"
#include "zw/mtp/canon.h"
#include "zw/mtp/mtpdevice.h"

// The camera of the target: the scripted 5D Mark IV with live view on, so
// that the frames are read from the first one on.
inline void canon_fuzz_camera(zwtest::ptppeer_t& peer, zwtest::ptpcanon_t& canon) {
    zwtest::ptppeer_canon_camera(peer, canon, zwtest::canon_deviceinfo());
    canon.props[0xD1B0] = zwtest::canon_prop(0xD1B0, 2, {0, 1, 2});
}

inline void canon_fuzz_steps(zw::mtpdevice_t& device) {
    device.canon.opening = 1;
    zw::canon_process_getevent(device);
    device.canon.opening = 0;
    zw::canon_process_getevent(device);
    zw::mtpdevice_capture(device, nullptr, 1);
    for (int i = 0; i < 3; ++i) zw::canon_poll_events(device);
    zw::canon_enable_liveview(device, true);
    for (int i = 0; i < 3; ++i) zw::canon_read_liveview(device);
    zw::mtpdevice_flush_downloads(device);
}

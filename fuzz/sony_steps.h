// What the Sony fuzz target does with a connected camera, shared with the
// seed writer so that recorded answers line up with the target's requests:
// a disconnect and a connect that repeats the handshake and the extended
// device info, a capture with three event polls (the property dataset, the
// pending transfers and the in-memory shot), live view and its zoom switched
// on with three frames, one move of the zoom window, and the downloads
// flushed.
#pragma once

#include "ptppeer_sony.h"
#include "zw/mtp/mtpdevice.h"
#include "zw/mtp/sony.h"

// The camera of the target: the scripted ILCE-7RM4.
inline void sony_fuzz_camera(zwtest::ptppeer_t& peer, zwtest::ptpsony_t& sony) {
    zwtest::ptppeer_sony_camera(peer, sony, zwtest::sony_deviceinfo());
}

inline void sony_fuzz_steps(zw::mtpdevice_t& device) {
    zw::mtpdevice_disconnect(device);
    zw::mtpdevice_connect(device);
    zw::mtpdevice_capture(device, nullptr, 1);
    for (int i = 0; i < 3; ++i) zw::sony_poll_events(device);
    zw::sony_enable_liveview(device, true);
    zw::sony_enable_liveview_zoom(device, true);
    for (int i = 0; i < 3; ++i) zw::sony_read_liveview(device);
    zw::sony_set_liveview_position(device, 480, -360);
    zw::mtpdevice_flush_downloads(device);
}

// The frame of the vendor protocol fuzz targets: one core with a camera
// context for the whole run, every log line off (each input connects a camera
// and logs what it does, so the run's output would grow by megabytes a
// second), and for each input a device that connects to the scripted camera
// and then hears the input's bytes as the camera's answers while the target's
// steps run.
#pragma once

#include <cstdint>

#include "ptppeer.h"
#include "zw/camera/cameracontext.h"
#include "zw/core/context.h"
#include "zw/core/log.h"
#include "zw/mtp/mtpdevice.h"

inline void vendor_fuzz_init() {
    static zw::cameracontexthandle_t context;
    zw::context_init();
    for (zw::u32 c = 0; c < zw::LOGCATEGORY_Unknown; ++c) zw::log_set_levels(0xFFFFFFFFu, c, false);
    zw::cameracontext_init(context);
}

// Connects a device to `peer`, then lets `steps(device)` run against the
// answers in `data`; the device is disconnected and freed afterwards.
template <typename Steps>
void vendor_fuzz_run(zwtest::ptppeer_t& peer, const uint8_t* data, size_t size, Steps&& steps) {
    zw::mtpdevice_t device;
    zw::mtpdevice_init(device);
    if (zwtest::ptppeer_attach(peer, device) && zw::mtpdevice_connect(device)) {
        zwtest::ptppeer_set_answer_bytes(peer, zwtest::bytes_t(data, data + size));
        steps(device);
        zw::mtpdevice_disconnect(device);
    }
    zw::mtpdevice_clear_updates(device);
    zw::mtpdevice_term(device);
}

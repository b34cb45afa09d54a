// The start of the camera protocol fuzz targets: the core and a camera
// context, with every log category quiet, since every input connects a
// camera and logs what it does (the run's output would grow by megabytes a
// second).
#pragma once

#include "zw/camera/cameracontext.h"
#include "zw/core/context.h"
#include "zw/core/log.h"

inline zw::cameracontexthandle_t camera_fuzz_context;

inline void camera_fuzz_initialize() {
    zw::context_init();
    for (zw::u32 c = 0; c < zw::LOGCATEGORY_Unknown; ++c) zw::log_set_levels(0xFFFFFFFFu, c, false);
    zw::cameracontext_init(camera_fuzz_context);
}

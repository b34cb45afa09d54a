// The GUI application of the OpenGL benchmarks: an Xvfb display of their own
// (Mesa's llvmpipe behind it), a started application context and one
// zw::GUIApplication on the xcb platform, ended in reverse order.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_app.h"
#include "xvfb_display.h"
#include "zw/gui/application.h"

namespace benchgui {

struct glapp_t {
    zwtest::xvfbdisplay_t display;
    benchapp::app_t app;
    zw::GUIApplication* gui = nullptr;
    std::string error;  // why glapp_start failed
};

inline bool glapp_start(glapp_t& obj) {
    std::string why;
    if (!zwtest::xvfb_display_start(obj.display, &why)) {
        obj.error = "cannot start Xvfb: " + why;
        return false;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (!benchapp::start(obj.app, "pelloro")) {
        obj.error = "no temporary HOME";
        return false;
    }
    static int argc = 1;
    static char arg0[] = "pelloro";
    static char* argv[] = {arg0, nullptr};
    obj.gui = new zw::GUIApplication(argc, argv);
    obj.app.ctx->logic.gui = zw::gui_hooks(obj.gui);
    return true;
}

inline void glapp_stop(glapp_t& obj) {
    if (obj.gui) {
        obj.app.ctx->logic.gui = nullptr;
        delete obj.gui;
        obj.gui = nullptr;
    }
    if (obj.app.ctx) benchapp::stop(obj.app);
    zwtest::xvfb_display_stop(obj.display);
}

// bed.start() with stdout quiet; on failure says why on stderr and stops
// what had started.
template <typename Bed>
inline bool glapp_start_quietly(Bed& bed) {
    quiet_stdout_t* quiet = new quiet_stdout_t;
    const bool started = bed.start();
    delete quiet;
    if (!started) {
        std::fprintf(stderr, "%s\n", bed.error.c_str());
        bed.stop();
    }
    return started;
}

}  // namespace benchgui

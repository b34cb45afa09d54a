// The GUI application of the panel benchmarks: a started application
// context with logging silenced and one zw::GUIApplication on Qt's offscreen
// platform, ended in reverse order.
#pragma once

#include <cstdlib>

#include "bench_app.h"
#include "zw/gui/application.h"
#include "zw/core/log.h"

namespace benchgui {

// The started context and its GUI application; null (and nothing started)
// when no temporary HOME could be made.
inline zw::GUIApplication* start(benchapp::app_t& a) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!benchapp::start(a, "pelloro")) return nullptr;
    for (zw::u32 c = 0; c <= zw::LOGCATEGORY_Unknown; ++c) zw::log_set_levels(0xFF, c, false);
    static int argc = 1;
    static char arg0[] = "pelloro";
    static char* argv[] = {arg0, nullptr};
    auto* app = new zw::GUIApplication(argc, argv);
    a.ctx->logic.gui = zw::gui_hooks(app);
    return app;
}

inline void stop(benchapp::app_t& a, zw::GUIApplication* app) {
    a.ctx->logic.gui = nullptr;
    delete app;
    benchapp::stop(a);
}

}  // namespace benchgui

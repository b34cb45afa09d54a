// Pelloro: tethered photography. The program chooses its mode and runs it
// inside the application's run sequence: the scene self-tests (--test), the
// command line (--cli) or the window.
#include "zw/app/applogic.h"
#include "zw/app/args.h"
#include "zw/gui/application.h"
#include "zw/gui/platform.h"
#include "zw/gui/scene/self_tests.h"

namespace {

int run_mode(zw::applogic_t& logic, void*) {
    zw::gui_register_resources();
    if (zw::args_test()) {
        zw::applogic_set_c_locale();
        return zw::scene_run_tests(nullptr) ? 1 : 0;
    }
    if (zw::args_cli()) return zw::applogic_run_cli(logic);
    if (!zw::applogic_has_display(*zw::args_argc(), zw::args_argv())) return zw::applogic_no_display();
    return zw::gui_run(logic);
}

}  // namespace

int main(int argc, char** argv) { return zw::app_main(argc, argv, run_mode, nullptr); }

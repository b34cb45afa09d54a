// Pelloro: tethered photography.
#include "zw/app/args.h"
#include "zw/app/gui/gui_application.h"

int main(int argc, char** argv) {
    // GUI mode and the scene self-tests come from the GUI library.
    zw::applogic_set_gui_hooks(zw::gui_hooks());
    return zw::app_main(argc, argv);
}

// Entry of the GL test programs: an X server of their own (Xvfb on a free
// display number) with Mesa's llvmpipe rasterising on the calling thread,
// Qt on its xcb platform, and a HOME of their own as the shared main gives.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "test_support.h"
#include "xvfb_display.h"

int main(int argc, char** argv) {
    // Listing the tests (at build time) needs no display.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--gtest_list_tests", 0) == 0) return zwtest::run_tests(argc, argv);
    zwtest::xvfbdisplay_t display;
    std::string why;
    if (!zwtest::xvfb_display_start(display, &why)) {
        std::fprintf(stderr, "cannot start Xvfb: %s\n", why.c_str());
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("LP_NUM_THREADS", "0", 1);
    // Mesa unloads its driver when the application closes its display; the
    // blocks the driver keeps in its own globals would then show as leaks.
    // Held here, the driver stays until the process ends.
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
    const int rc = zwtest::run_tests(argc, argv);
    zwtest::xvfb_display_stop(display);
    return rc;
}

// A private X display for GL tests and benchmarks: Xvfb started on a display
// number it picks itself (-displayfd), so programs running side by side never
// share or race for one, and stopped by its process id.
#pragma once

#include <string>

namespace zwtest {

struct xvfbdisplay_t {
    int pid = -1;      // the Xvfb process, -1 when not running
    int number = -1;   // the display number
    std::string name;  // ":<number>"
};

// Starts Xvfb (one 1600x1000 screen of depth 24, no TCP) and sets DISPLAY to
// it. The server goes with this process should it end without a stop. False,
// with the reason in why, when it did not come up.
bool xvfb_display_start(xvfbdisplay_t& display, std::string* why = nullptr);
// Stops the server and waits for it; nothing when it is not running.
void xvfb_display_stop(xvfbdisplay_t& display);

}  // namespace zwtest

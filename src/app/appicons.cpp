// The application icons.
#include "zw/app/appicons.h"

namespace zw {

// Resets an icon set to its default value; loading and terminating leave it untouched.
void appicons_init(appicons_t& icons) { icons = appicons_t{}; }
void appicons_term(appicons_t&) {}
void appicons_load(appicons_t&) {}
void appicons_unload(appicons_t& icons) { icons = appicons_t{}; }
// The result is the same for every argument.
const char* appicons_file(u32) { return ""; }

}  // namespace zw

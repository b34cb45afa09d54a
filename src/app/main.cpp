// Pelloro: tethered photography. Until the application layer exists the
// program starts the core, sets it up and shuts it down again.
#include "zw/core/context.h"
#include "zw/core/log.h"

int main() {
    zw::context_init();
    zw::context_setup(zw_STR("Pelloro 5"), zw_STR("v5.1"), 1);
    zw::context_term();
    return 0;
}

// The compiled resource collections of the application layer: icons, logos
// and the style sheet's images (":/icons2/...").
#include <QtCore/qglobal.h>

#include "zw/app/platform.h"

// Q_INIT_RESOURCE declares the collection's function, which lives in the
// global namespace: it may not be used inside any namespace.
static void init_resources() {
    Q_INIT_RESOURCE(icons);
    Q_INIT_RESOURCE(logo);
    Q_INIT_RESOURCE(icons2);
}

namespace zw {

void app_register_resources() {
    static bool registered = false;
    if (registered) return;
    registered = true;
    init_resources();
}

}  // namespace zw

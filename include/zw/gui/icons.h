// The application icons: 48 entries, each an SVG file loaded once as a
// pixmap and as an icon for the whole GUI run. Entries are taken by number.
// The GUI run's table is gui_icons().
#pragma once

#include "zw/core/types.h"

class QIcon;
class QPixmap;

namespace zw {

constexpr u32 APPICONS_COUNT = 48;

struct appicon_t {
    QPixmap* pixmap;
    QIcon* icon;
};

struct appicons_t {
    appicon_t entries[APPICONS_COUNT];
};

// Loads every entry from "icons:/icons/svg/<file>"; needs the Qt GUI
// application. A file that cannot be read gives a null pixmap or an empty icon.
void appicons_load(appicons_t& icons);
void appicons_unload(appicons_t& icons);
// The entry's file name ("camera.svg").
const char* appicons_file(u32 entry);
// The process's table: GUI mode loads it for its run; empty otherwise.
appicons_t& gui_icons();

}  // namespace zw

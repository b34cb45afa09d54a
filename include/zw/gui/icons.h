// The application icons: 48 entries, each an SVG file read once as a pixmap
// and as an icon for the whole GUI run, when first asked for (reading all 48
// took a tenth of the start before the window). Entries are taken by number.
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
    appicon_t entries[APPICONS_COUNT];  // each null until first asked for
    bool loaded;
};

// Opens the table: each entry is read from "icons:/icons/svg/<file>" when
// first asked for; needs the Qt GUI application. A file that cannot be read
// gives a null pixmap or an empty icon.
void appicons_load(appicons_t& icons);
// Frees every entry read and closes the table.
void appicons_unload(appicons_t& icons);
// The entry's icon or pixmap, read on first use; null while the table is
// closed or for an entry outside it.
QIcon* appicons_icon(appicons_t& icons, u32 entry);
QPixmap* appicons_pixmap(appicons_t& icons, u32 entry);
// The entry's file name ("camera.svg").
const char* appicons_file(u32 entry);
// The process's table: GUI mode loads it for its run; empty otherwise.
appicons_t& gui_icons();

}  // namespace zw

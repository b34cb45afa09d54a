// The GUI's icons: 48 entries, each an SVG file read once as a pixmap
// and as an icon for the whole GUI run, when first asked for (reading all 48
// took a tenth of the start before the window). Entries are taken by number.
// The GUI run's table is gui_icons().
#pragma once

#include "zw/core/types.h"

class QIcon;
class QPixmap;

namespace zw {

constexpr u32 ICONS_COUNT = 48;

struct icon_t {
    QPixmap* pixmap;
    QIcon* icon;
};

struct icons_t {
    icon_t entries[ICONS_COUNT];  // each null until first asked for
    bool loaded;
};

// Opens the table: each entry is read from "icons:/icons/svg/<file>" when
// first asked for; needs the Qt GUI application. A file that cannot be read
// gives a null pixmap or an empty icon.
void icons_load(icons_t& icons);
// Frees every entry read and closes the table.
void icons_unload(icons_t& icons);
// The entry's icon or pixmap, read on first use; null while the table is
// closed or for an entry outside it.
QIcon* icons_icon(icons_t& icons, u32 entry);
QPixmap* icons_pixmap(icons_t& icons, u32 entry);
// The entry's file name ("camera.svg").
const char* icons_file(u32 entry);
// The process's table: GUI mode loads it for its run; empty otherwise.
icons_t& gui_icons();

}  // namespace zw

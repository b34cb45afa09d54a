// The GUI's icons.
#include "zw/gui/icons.h"

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace zw {

namespace {

// The file of each entry, in entry order. Several entries share a file and
// still are entries of their own.
const char* const kFiles[ICONS_COUNT] = {
    "camera-lens.svg",             // 0
    "barcode-2d.svg",              // 1
    "battery-empty.svg",           // 2
    "battery-full.svg",            // 3
    "battery.svg",                 // 4
    "battery-low.svg",             // 5
    "battery-plug.svg",            // 6
    "battery--exclamation.svg",    // 7
    "folder-open-image.svg",       // 8
    "camera.svg",                  // 9
    "cross-small.svg",             // 10
    "clock--arrow.svg",            // 11
    "clock--pencil.svg",           // 12
    "plus.svg",                    // 13
    "cross.svg",                   // 14
    "drive-download.svg",          // 15
    "minus.svg",                   // 16
    "monitor.svg",                 // 17
    "image--pencil.svg",           // 18
    "exclamation.svg",             // 19
    "location_2.svg",              // 20
    "location_3.svg",              // 21
    "location_4.svg",              // 22
    "location_1.svg",              // 23
    "drive-network.svg",           // 24
    "question-white.svg",          // 25
    "images.svg",                  // 26
    "information.svg",             // 27
    "computer-network.svg",        // 28
    "network.svg",                 // 29
    "network-ip-local.svg",        // 30
    "status.svg",                  // 31
    "status-offline.svg",          // 32
    "status-busy.svg",             // 33
    "network-wireless.svg",        // 34
    "status-away.svg",             // 35
    "status.svg",                  // 36
    "status-away.svg",             // 37
    "status-busy.svg",             // 38
    "network-status-offline.svg",  // 39
    "status-offline.svg",          // 40
    "arrow-circle-315.svg",        // 41
    "document-task.svg",           // 42
    "edit-image-center.svg",       // 43
    "arrow-circle-315.svg",        // 44
    "edit-signiture.svg",          // 45
    "trigger-index.svg",           // 46
    "image--arrow.svg",            // 47
};

// Does no range check of its own, so callers must pass an entry below ICONS_COUNT. Entry 9, for
// example, gives "icons:/icons/svg/camera.svg".
QString entry_path(u32 entry) { return QStringLiteral("icons:/icons/svg/") + QString::fromLatin1(kFiles[entry]); }

}  // namespace

// Reads no file: it only opens the table for use. Each image is made when icons_icon or
// icons_pixmap is first asked for it.
void icons_load(icons_t& icons) { icons.loaded = true; }

// Every pointer handed out earlier dangles after this. Resetting the pointers to null lets a
// second unload pass harmlessly and lets the table be loaded and filled again.
void icons_unload(icons_t& icons) {
    for (icon_t& entry : icons.entries) {
        delete entry.pixmap;
        entry.pixmap = nullptr;
        delete entry.icon;
        entry.icon = nullptr;
    }
    icons.loaded = false;
}

// The table owns the result, which stays valid until icons_unload; callers must not delete it.
// Null comes back before icons_load and for an entry of ICONS_COUNT or more.
QIcon* icons_icon(icons_t& icons, u32 entry) {
    if (!icons.loaded || entry >= ICONS_COUNT) return nullptr;
    icon_t& e = icons.entries[entry];
    // Kept per entry, not per file: 31 and 36 both name "status.svg" but get separate objects.
    if (!e.icon) e.icon = new QIcon(entry_path(entry));
    return e.icon;
}

// Ownership and null results are as for icons_icon, but the pixmap is cached apart from the icon,
// so asking for one does not make the other.
QPixmap* icons_pixmap(icons_t& icons, u32 entry) {
    if (!icons.loaded || entry >= ICONS_COUNT) return nullptr;
    icon_t& e = icons.entries[entry];
    // The test is on the pointer, so a pixmap whose file failed to load is kept as well and not
    // tried again.
    if (!e.pixmap) e.pixmap = new QPixmap(entry_path(entry));
    return e.pixmap;
}

// Works without icons_load and gives the bare file name, without the path prefix. An entry out of
// range gives an empty string, never null.
const char* icons_file(u32 entry) { return entry < ICONS_COUNT ? kFiles[entry] : ""; }

// Made on the first call and shared by all callers. It is not loaded here: icons_load has to be
// run on it separately.
icons_t& gui_icons() {
    static icons_t table{};
    return table;
}

}  // namespace zw

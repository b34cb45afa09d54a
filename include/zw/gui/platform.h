// The GUI's side of the desktop layer: its compiled resources (the icons,
// the logos, the style sheet's images and the built-in styles), conversions
// between the core's colours and Qt's, and web addresses opened through Qt.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QString>

#include "zw/core/string.h"
#include "zw/image/bitmap.h"

namespace zw {

// Registers the compiled icons (":/icons/svg/..."), logos (":/logo/..."),
// the style sheet's images (":/icons2/...") and the built-in styles
// (":/gui/..."). Harmless when called again.
void gui_register_resources();
// The built-in Qt style sheet.
QString gui_default_stylesheet();
// The built-in scene (ImGui) style, as JSON.
QByteArray gui_default_imgui_style();

colour_t colour_from_qcolor(const QColor& c);
QColor qcolor_from_colour(const colour_t& c);

// Opens a web address with Qt's desktop services while a Qt GUI
// application exists; false (nothing done) otherwise.
bool gui_open_url(const string_t& url);

}  // namespace zw

// Screenshot checks by content: the colour an icon is drawn with, whether a
// region of a grab holds a colour, and keeping a grab for a look.
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QRect>
#include <QString>
#include <cstdlib>
#include <map>
#include <string>

#include "gtest/gtest.h"
#include "zw/gui/icons.h"

namespace apptest {

// The commonest colour of the opaque pixels of an image, as 0xRRGGBB.
inline QRgb commonestColour(const QImage& image) {
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255) ++counts[image.pixel(x, y) & 0xFFFFFFu];
    QRgb best = 0;
    int most = 0;
    for (const auto& [rgb, n] : counts)
        if (n > most) best = rgb, most = n;
    return best;
}

// The commonest opaque colour of an icon entry as a view draws it (16 px).
inline QColor iconColour(zw::icons_t& icons, const char* file) {
    for (zw::u32 i = 0; i < zw::ICONS_COUNT; ++i) {
        if (std::string(zw::icons_file(i)) != file) continue;
        const QIcon* icon = zw::icons_icon(icons, i);
        if (!icon) break;
        const QImage image = icon->pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
        return QColor::fromRgb(commonestColour(image));
    }
    ADD_FAILURE() << file;
    return QColor();
}

// Whether a pixel of that part of the image is within a small distance of
// the colour (a view scales and blends an icon a little).
inline bool holdsColour(const QImage& image, const QRect& area, const QColor& colour) {
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                    std::abs(c.blue() - colour.blue()) <=
                24)
                return true;
        }
    return false;
}

// Keeps a screenshot for a look when ZW_SHOTS_DIR names a folder.
inline void keep(const QImage& shot, const char* name) {
    if (const char* dir = getenv("ZW_SHOTS_DIR")) shot.save(QString::fromUtf8(dir) + "/" + name + ".png");
}

}  // namespace apptest

// The GUI's side of the desktop layer.
#include "zw/gui/platform.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QUrl>
#include <QtCore/qglobal.h>

#include "zw/app/platform.h"

// Q_INIT_RESOURCE declares the collection's function, which lives in the
// global namespace: it may not be used inside any namespace.
static void init_resources() {
    Q_INIT_RESOURCE(icons);
    Q_INIT_RESOURCE(logo);
    Q_INIT_RESOURCE(icons2);
    Q_INIT_RESOURCE(gui);
}

namespace zw {

namespace {

QByteArray read_resource(const char* path) {
    gui_register_resources();
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

void gui_register_resources() {
    static bool registered = false;
    if (registered) return;
    registered = true;
    init_resources();
}

QString gui_default_stylesheet() { return QString::fromUtf8(read_resource(":/gui/default.qss")); }

QByteArray gui_default_imgui_style() { return read_resource(":/gui/imgui_style.json"); }

colour_t colour_from_qcolor(const QColor& c) {
    return colour_make(f32(c.redF()), f32(c.greenF()), f32(c.blueF()), f32(c.alphaF()));
}

QColor qcolor_from_colour(const colour_t& c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a); }

bool gui_open_url(const string_t& url) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    QDesktopServices::openUrl(QUrl(qstring_from_string(url)));
    return true;
}

}  // namespace zw

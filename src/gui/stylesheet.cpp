// The look of the interface: the Fusion style, three palette brushes and the
// style sheet, taken from the user's file, else the resource folder's, else
// the built-in text.
#include "zw/gui/stylesheet.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QPalette>
#include <QStyleFactory>

#include "zw/gui/platform.h"
#include "zw/app/appconstants.h"
#include "zw/app/platform.h"
#include "zw/core/context.h"
#include "zw/core/filesys.h"
#include "zw/core/log.h"

namespace zw {

namespace {

// The whole text of the file; false when it is missing, not a plain file or
// cannot be read.
bool read_style_file(const filename_t& file, QString& text) {
    const QString path = qstring_from_filename(file);
    if (!QFileInfo(path).isFile()) return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    text = QString::fromUtf8(f.readAll());
    return f.error() == QFileDevice::NoError;
}

}  // namespace

void gui_apply_stylesheet() {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    QPalette palette = QGuiApplication::palette();
    palette.setBrush(QPalette::Disabled, QPalette::Light, QBrush(QColor(0, 0, 0, 0)));
    const QBrush link(QColor(180, 180, 255));
    palette.setBrush(QPalette::All, QPalette::Link, link);
    palette.setBrush(QPalette::All, QPalette::LinkVisited, link);
    QApplication::setPalette(palette);

    string_scope_t name;
    string_format(name.s, "%s_qtstyle.qss", string_cstr(appconstants_get().product_lname));
    filename_scope_t file;
    QString text;
    filename_set_in_directory(file.f, context_data_dir(), name.s);
    bool found = read_style_file(file.f, text);
    if (found) {
        const QByteArray utf8 = text.toUtf8();
        log_print(LOGLEVEL_Info, LOGCATEGORY_App, "using custom stylesheet: %s\n%s", filename_cstr(file.f),
                  utf8.constData());
    } else {
        directory_scope_t resources;
        directory_set_known(resources, DIRECTORYTYPE_AppResource);
        filename_set_in_directory(file.f, resources.d, name.s);
        found = directory_not_empty(resources.d) && read_style_file(file.f, text);
    }
    if (found) {
        log_print(LOGLEVEL_Info, LOGCATEGORY_App, "loading stylesheet: %s", filename_cstr(file.f));
    } else {
        log_print(LOGLEVEL_Info, LOGCATEGORY_App, "loading default stylesheet");
        text = gui_default_stylesheet();
    }
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) app->setStyleSheet(text);
}

}  // namespace zw

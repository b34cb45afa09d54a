// The look of the interface: the Fusion style with its own palette and the
// built-in style sheet.
#include "zw/app/gui/gui_stylesheet.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

#include "zw/app/appconstants.h"

namespace zw {

void gui_apply_stylesheet() {
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) {
        QApplication::setStyle(style);
        QApplication::setPalette(style->standardPalette());
    }
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setStyleSheet(QString::fromUtf8(string_cstr(appconstants_get().qt_stylesheet)));
}

}  // namespace zw

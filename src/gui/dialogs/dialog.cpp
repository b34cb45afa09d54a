// The common base of the program's dialogs.
#include "zw/gui/dialogs/dialog.h"

#include <QFontMetrics>
#include <QScreen>
#include <QStyle>

namespace zw {

Dialog::Dialog(QWidget* parent, const char* title)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(title ? QString::fromUtf8(title) : QString());
}

void dialog_fit_title(QDialog& dialog) {
    const QString title = dialog.windowTitle();
    if (title.isEmpty()) return;
    // Window managers commonly draw the title in bold; the buttons and the
    // icon beside it take about a title bar's height each.
    QFont font = dialog.font();
    font.setBold(true);
    const int bar = dialog.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &dialog);
    int needed = QFontMetrics(font).horizontalAdvance(title) + 4 * bar;
    // The window frame comes around it: a few pixels each side kept free.
    if (const QScreen* screen = dialog.screen()) needed = qMin(needed, screen->availableGeometry().width() - 16);
    if (needed > dialog.maximumWidth()) return;
    if (dialog.minimumWidth() < needed) dialog.setMinimumWidth(needed);
    if (dialog.width() < needed) dialog.resize(needed, dialog.height());
}

}  // namespace zw

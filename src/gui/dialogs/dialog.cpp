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
    // A window manager draws the title in a font of its own, commonly bold
    // and larger than the program's, often spaced out, beside an icon and
    // three buttons with gaps around them (openbox cut "Rename Camera" in a
    // dialog 206 pixels wide): the title in a bold font a quarter larger,
    // six title bar heights beside it, and never narrower than a short
    // input dialog's least width.
    QFont font = dialog.font();
    font.setBold(true);
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * 1.25);
    else if (font.pixelSize() > 0)
        font.setPixelSize(font.pixelSize() * 5 / 4);
    const int bar = qMax(dialog.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &dialog), 18);
    int needed = qMax(QFontMetrics(font).horizontalAdvance(title) + 6 * bar, DIALOG_MIN_TITLED_WIDTH);
    // The window frame comes around it: a few pixels each side kept free.
    if (const QScreen* screen = dialog.screen()) needed = qMin(needed, screen->availableGeometry().width() - 16);
    if (needed > dialog.maximumWidth()) return;
    if (dialog.minimumWidth() < needed) dialog.setMinimumWidth(needed);
    if (dialog.width() < needed) dialog.resize(needed, dialog.height());
}

}  // namespace zw

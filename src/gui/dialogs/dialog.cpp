// The common base of the program's dialogs.
#include "zw/gui/dialogs/dialog.h"

namespace zw {

Dialog::Dialog(QWidget* parent, const char* title)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(title ? QString::fromUtf8(title) : QString());
}

}  // namespace zw

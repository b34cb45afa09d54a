// The dialog shown after the GUI ended abnormally.
#include "zw/app/gui/dialog_error.h"

namespace zw {

ErrorDialog::ErrorDialog(QWidget* parent) : Dialog(parent, "Error"), ui(nullptr) {}

ErrorDialog::~ErrorDialog() {}

void ErrorDialog::handleBrowse() {}

}  // namespace zw

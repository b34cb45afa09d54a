// The camera-lost popup.
#include "zw/app/gui/dialog_warning.h"

namespace zw {

// Showing, accepting and rejecting go straight to QDialog; ui and lostModel start null and must be
// set before use.
WarningDialog::WarningDialog(QWidget* parent) : Dialog(parent, "Warning"), ui(nullptr), lostModel(nullptr) {}

WarningDialog::~WarningDialog() {}

void WarningDialog::show() { QDialog::show(); }
void WarningDialog::accept() { QDialog::accept(); }
void WarningDialog::reject() { QDialog::reject(); }
void WarningDialog::checkConnection() {}

}  // namespace zw

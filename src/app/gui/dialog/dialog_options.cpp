// The options dialog.
#include "zw/app/gui/dialog_options.h"

namespace zw {

// Showing and accepting go straight to QDialog, which opens the dialog without blocking the caller
// and, on accept, hides it with the result Accepted. The constructor hands the name Options to the
// Dialog base and leaves ui null.
OptionsDialog::OptionsDialog(QWidget* parent) : Dialog(parent, "Options"), ui(nullptr) {}

OptionsDialog::~OptionsDialog() {}

void OptionsDialog::populateOptions() {}

void OptionsDialog::show() { QDialog::show(); }

void OptionsDialog::accept() { QDialog::accept(); }

void OptionsDialog::handleReset() {}

void OptionsDialog::handleApply() {}

void OptionsDialog::handleSelectPhotoPath() {}

void OptionsDialog::handleSelectCustomEditor() {}

void OptionsDialog::handleEditor(bool) {}

void OptionsDialog::handleFilenameExpression(const QString&) {}

void OptionsDialog::handleFilenameValidation(const QString&) {}

void OptionsDialog::handleInstallLightroomPlugin() {}

}  // namespace zw

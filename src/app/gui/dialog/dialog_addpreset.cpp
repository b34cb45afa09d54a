// The add-preset dialog.
#include "zw/app/gui/dialog_addpreset.h"

namespace zw {

// Sets up a titled dialog with a null ui pointer and value-initialised boxes; accept goes straight
// to QDialog, closing it as accepted.
AddPresetDialog::AddPresetDialog(QWidget* parent)
    : Dialog(parent, "Add New Camera Preset"), ui(nullptr), includeBoxes{}, valueBoxes{} {}
AddPresetDialog::~AddPresetDialog() {}
void AddPresetDialog::execForSelectedCamera() {}
void AddPresetDialog::accept() { QDialog::accept(); }
void AddPresetDialog::validateName(const QString&) {}

}  // namespace zw

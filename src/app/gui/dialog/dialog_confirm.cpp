// The confirmations of the irreversible commands.
#include "zw/app/gui/dialog_confirm.h"

namespace zw {

// Defines three modal confirmations on the common Dialog base, set apart here by their titles.
// Their exec calls QDialog directly, blocks until the dialog closes and returns its result code,
// which is Accepted after accept.
CleanDialog::CleanDialog(QWidget* parent) : Dialog(parent, "Clean Photo Downloads"), ui(nullptr) {}
CleanDialog::~CleanDialog() {}
int CleanDialog::exec() { return QDialog::exec(); }
void CleanDialog::accept() { QDialog::accept(); }

DeleteDialog::DeleteDialog(QWidget* parent) : Dialog(parent, "Delete Photos"), ui(nullptr) {}
DeleteDialog::~DeleteDialog() {}
int DeleteDialog::exec() { return QDialog::exec(); }
void DeleteDialog::accept() { QDialog::accept(); }

FormatDialog::FormatDialog(QWidget* parent) : Dialog(parent, "Format Memory Card"), ui(nullptr) {}
FormatDialog::~FormatDialog() {}
int FormatDialog::exec() { return QDialog::exec(); }
void FormatDialog::accept() { QDialog::accept(); }

}  // namespace zw

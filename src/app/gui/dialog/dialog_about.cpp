// The about box.
#include "zw/app/gui/dialog_about.h"

namespace zw {

AboutDialog::AboutDialog(QWidget* parent) : Dialog(parent, "About"), ui(nullptr) {}
AboutDialog::~AboutDialog() {}

}  // namespace zw

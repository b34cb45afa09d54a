// An extra display window.
#include "zw/app/gui/dialog_display.h"

#include "zw/app/gui/widget_display.h"

namespace zw {

// A thin QDialog whose close event goes straight to the base class; ui and displayWidget start
// null and own nothing here.
DisplayDialog::DisplayDialog(QWidget* parent) : QDialog(parent), ui(nullptr), displayWidget(nullptr) {}

DisplayDialog::~DisplayDialog() {}

void DisplayDialog::exitFullScreen() {}
void DisplayDialog::toggleFullScreen() {}
void DisplayDialog::handleResetLayout() {}
void DisplayDialog::closeEvent(QCloseEvent* event) { QDialog::closeEvent(event); }

}  // namespace zw

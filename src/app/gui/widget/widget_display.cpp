// The display pane, a placeholder until the GPU views come.
#include "zw/app/gui/widget_display.h"

namespace zw {

DisplayWidget::DisplayWidget(QWidget* parent) : QWidget(parent), buttonFullScreen(nullptr), labelPlaceholder(nullptr) {}

DisplayWidget::~DisplayWidget() {}

void DisplayWidget::handleResetLayout() {}

}  // namespace zw

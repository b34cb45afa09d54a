// The display pane, a placeholder until the GPU views come: the full-screen
// button and a line saying so.
#include "zw/app/gui/widget_display.h"

#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace zw {

DisplayWidget::DisplayWidget(QWidget* parent)
    : QWidget(parent), buttonFullScreen(new QToolButton(this)), labelPlaceholder(new QLabel(this)) {
    buttonFullScreen->setObjectName(QStringLiteral("buttonFullScreen"));
    buttonFullScreen->setText(QStringLiteral("Full Screen"));
    labelPlaceholder->setObjectName(QStringLiteral("labelPlaceholder"));
    labelPlaceholder->setTextFormat(Qt::PlainText);
    labelPlaceholder->setAlignment(Qt::AlignCenter);
    labelPlaceholder->setText(QStringLiteral("The display pane comes with the GPU views."));
    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->addWidget(buttonFullScreen, 0, Qt::AlignLeft);
    layout->addWidget(labelPlaceholder, 1);
    connect(buttonFullScreen, &QToolButton::clicked, this, &DisplayWidget::fullScreenToggled);
}

DisplayWidget::~DisplayWidget() {}

// Nothing to lay out yet.
void DisplayWidget::handleResetLayout() {}

}  // namespace zw

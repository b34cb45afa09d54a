// An extra display window.
#include "zw/gui/dialogs/display_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QVBoxLayout>

#include "ui_display_window.h"
#include "zw/gui/application.h"
#include "zw/gui/panels/display.h"
#include "zw/app/appconstants.h"
#include "zw/app/platform.h"

namespace zw {

DisplayDialog::DisplayDialog(const guideps_t& deps, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint),
      ui(new Ui::DisplayDialog),
      displayWidget(nullptr),
      deps(deps) {
    setWindowTitle(QCoreApplication::translate("DisplayDialog", "%1 Display")
                       .arg(qstring_from_string(appconstants_get().product_name)));
    ui->setupUi(this);
    // The main window's display is 0; each extra window takes the lowest
    // index free, so that the first one keeps its layout from run to run.
    displayWidget = new DisplayPanel(deps, this, DisplayPanel::lowestFreeIndex());
    // The form marks the window modal; a display window blocks nothing.
    setModal(false);

    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(displayWidget);

    // On the window itself, so that the shortcuts work while it is active.
    addAction(ui->actionFullScreen);
    addAction(ui->actionExitFullScreen);
    connect(ui->actionFullScreen, &QAction::triggered, this, &DisplayDialog::toggleFullScreen);
    connect(ui->actionExitFullScreen, &QAction::triggered, this, &DisplayDialog::exitFullScreen);
    connect(displayWidget, &DisplayPanel::fullScreenToggled, this, &DisplayDialog::toggleFullScreen);
}

DisplayDialog::~DisplayDialog() { delete ui; }

void DisplayDialog::exitFullScreen() { showNormal(); }

void DisplayDialog::toggleFullScreen() {
    if (isFullScreen()) {
        showNormal();
        return;
    }
    showFullScreen();
    Q_EMIT deps.app->statusMessage("Press ESC to exit full screen");
}

void DisplayDialog::handleResetLayout() {
    if (displayWidget) displayWidget->handleResetLayout();
}

// The pane goes at once, before the window itself is deleted later.
void DisplayDialog::closeEvent(QCloseEvent* event) {
    delete displayWidget;
    displayWidget = nullptr;
    QDialog::closeEvent(event);
}

}  // namespace zw

// An extra display window: a free-standing, non-modal window holding one
// display pane edge to edge, which F2 (or the pane's own button) switches to
// full screen and Esc back.
#pragma once

#include <QDialog>

#include "zw/gui/deps.h"

class QCloseEvent;

namespace Ui {
class DisplayDialog;
}

namespace zw {

class DisplayPanel;

class DisplayDialog : public QDialog {
    Q_OBJECT

public:
    DisplayDialog(const guideps_t& deps, QWidget* parent);
    ~DisplayDialog() override;

    // Null once the window's close event has destroyed it.
    DisplayPanel* display() const { return displayWidget; }

public Q_SLOTS:
    void exitFullScreen();
    void toggleFullScreen();
    void handleResetLayout();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    Ui::DisplayDialog* ui;
    DisplayPanel* displayWidget;
    // What the window reads of the running GUI.
    guideps_t deps;
};

}  // namespace zw

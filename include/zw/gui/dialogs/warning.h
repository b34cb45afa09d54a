// The camera-lost popup: names the lost cameras in a live table and repeats
// the alarm sound every three seconds until it is closed; it closes by itself
// once no camera is lost any more.
#pragma once

#include <QTimer>

#include "zw/gui/deps.h"
#include "zw/gui/dialogs/dialog.h"
#include "zw/gui/models/filters.h"

namespace Ui {
class WarningDialog;
}

namespace zw {

class WarningDialog : public Dialog {
    Q_OBJECT

public:
    WarningDialog(const guideps_t& deps, QWidget* parent);
    ~WarningDialog() override;

    // For the tests.
    const QTimer& alarmTimer() const { return timer; }
    const FilteredCameraModel& lostCameras() const { return lostModel; }

public Q_SLOTS:
    // Replaces QWidget::show: fills the check box from the option, focuses
    // "Close" and starts the alarm.
    virtual void show();
    // "Close": stores the check box and closes.
    void accept() override;
    // Escape or the close button: closes without storing the check box.
    void reject() override;
    // Closes without storing the check box once no lost camera is left.
    void checkConnection();

private:
    Ui::WarningDialog* ui;
    QTimer timer;
    FilteredCameraModel lostModel;
};

}  // namespace zw

// The dialog that stores the selected camera's current settings as a camera
// preset: a name, and for each of 13 settings an include box and the values
// the camera allows.
#pragma once

#include <QString>

#include "zw/gui/deps.h"
#include "zw/gui/dialogs/dialog.h"

class QCheckBox;
class QComboBox;

namespace Ui {
class AddPresetDialog;
}

namespace zw {

constexpr int ADDPRESET_ROWS = 13;

class AddPresetDialog : public Dialog {
    Q_OBJECT

public:
    AddPresetDialog(const guideps_t& deps, QWidget* parent);
    ~AddPresetDialog() override;

    // Fills the form from the camera of the application's camera selection
    // and runs the dialog; warns and returns when no camera is selected.
    void execForSelectedCamera();

    QCheckBox* includeBox(int row) const { return includeBoxes[row]; }
    QComboBox* valueBox(int row) const { return valueBoxes[row]; }

public Q_SLOTS:
    void accept() override;
    void validateName(const QString& text);

private:
    Ui::AddPresetDialog* ui;
    QCheckBox* includeBoxes[ADDPRESET_ROWS];
    QComboBox* valueBoxes[ADDPRESET_ROWS];
    // What the panel reads of the running GUI.
    guideps_t deps;
};

}  // namespace zw

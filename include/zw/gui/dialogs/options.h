// The options window of GUI mode: five tabs editing eighteen values of the
// options record, with a preview of the photo file name, the status of the
// file-name validation expression and the Lightroom plug-in installer. The
// form is the working copy: show fills it from the record, Apply and OK copy
// it back, save and notify.
#pragma once

#include <QString>

#include "zw/gui/deps.h"
#include "zw/gui/dialogs/dialog.h"

namespace Ui {
class OptionsDialog;
}

namespace zw {

class OptionsDialog : public Dialog {
    Q_OBJECT

public:
    OptionsDialog(const guideps_t& deps, QWidget* parent);
    ~OptionsDialog() override;

    // Copies the options record into the form and refreshes the preview and
    // the validation status.
    void populateOptions();

public Q_SLOTS:
    virtual void show();
    void accept() override;
    void handleReset();
    void handleApply();
    void handleSelectPhotoPath();
    void handleSelectCustomEditor();
    void handleEditor(bool isChecked);
    void handleFilenameExpression(const QString& text);
    void handleFilenameValidation(const QString& text);
    void handleInstallLightroomPlugin();

private:
    Ui::OptionsDialog* ui;
    // What the panel reads of the running GUI.
    guideps_t deps;
};

}  // namespace zw

// The options window of GUI mode: five tabs editing eighteen values of the
// options record, with a preview of the photo file name, the status of the
// file-name validation expression and the Lightroom plug-in installer. The
// form is the working copy: show fills it from the record, Apply and OK copy
// it back, save and notify. Reset fills the form with the defaults; they
// reach the record (every option that has a default, not only the form's)
// only with Apply or OK, and Cancel leaves the record as it was. The preview
// follows the numbers the next photo will take while the dialog is open.
#pragma once

#include <QString>

#include "zw/app/options.h"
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
    void fillForm(const options_t& o);
    // The record the form was filled from: the defaults after Reset, else
    // the live options.
    const options_t& shownOptions() const { return resetPending ? defaults : deps.options; }
    // Renders the preview again when the next numbers moved (on each tick).
    void followNumbering();

    Ui::OptionsDialog* ui;
    // What the panel reads of the running GUI.
    guideps_t deps;
    // The defaults Reset put on the form, waiting for Apply or OK.
    options_t defaults;
    bool resetPending = false;
    // The numbers the preview shows.
    u32 previewSequence = 0;
    u32 previewBatch = 0;
};

}  // namespace zw

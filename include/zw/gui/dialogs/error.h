// The dialog shown after the GUI ended abnormally: the product and version
// and the whole log file, for support, with a button that reveals the log's
// folder.
#pragma once

#include "zw/gui/dialogs/dialog.h"

namespace Ui {
class ErrorDialog;
}

namespace zw {

class ErrorDialog : public Dialog {
    Q_OBJECT

public:
    explicit ErrorDialog(QWidget* parent);
    ~ErrorDialog() override;

public Q_SLOTS:
    void handleBrowse();

private:
    Ui::ErrorDialog* ui;
};

}  // namespace zw

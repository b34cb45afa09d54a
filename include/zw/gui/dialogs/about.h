// The about box: the logo, the credits, the support address and the version.
#pragma once

#include "zw/gui/dialogs/dialog.h"

namespace Ui {
class AboutDialog;
}

namespace zw {

class AboutDialog : public Dialog {
    Q_OBJECT

public:
    explicit AboutDialog(QWidget* parent);
    ~AboutDialog() override;

private:
    Ui::AboutDialog* ui;
};

}  // namespace zw

// The confirmations of the irreversible commands (cleaning download folders,
// deleting photos, formatting memory cards): the action button stays
// disabled until the check box is checked, and pressing it asks once more.
// exec gives 1 only when the user confirmed twice.
#pragma once

#include "zw/gui/dialogs/dialog.h"

namespace Ui {
class CleanDialog;
class DeleteDialog;
class FormatDialog;
}  // namespace Ui

namespace zw {

class CleanDialog : public Dialog {
    Q_OBJECT

public:
    explicit CleanDialog(QWidget* parent);
    ~CleanDialog() override;

public Q_SLOTS:
    int exec() override;
    void accept() override;

private:
    Ui::CleanDialog* ui;
};

class DeleteDialog : public Dialog {
    Q_OBJECT

public:
    explicit DeleteDialog(QWidget* parent);
    ~DeleteDialog() override;

public Q_SLOTS:
    int exec() override;
    void accept() override;

private:
    Ui::DeleteDialog* ui;
};

class FormatDialog : public Dialog {
    Q_OBJECT

public:
    explicit FormatDialog(QWidget* parent);
    ~FormatDialog() override;

public Q_SLOTS:
    int exec() override;
    void accept() override;

private:
    Ui::FormatDialog* ui;
};

}  // namespace zw

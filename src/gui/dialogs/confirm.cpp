// The confirmations of the irreversible commands. The three dialogs share one
// design and differ in their texts and the name of the action button.
#include "zw/gui/dialogs/confirm.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

#include "ui_clean.h"
#include "ui_delete.h"
#include "ui_format.h"

namespace zw {

namespace {

// The texts of the second warning, translated in the form's context.
const char* const kCleanWarning =
    QT_TRANSLATE_NOOP("CleanDialog", "Please confirm you really want to clean selected nodes.");
// The macro only marks the text for extraction; the translation happens in confirm_ask, so the
// context passed there must be the same DeleteDialog or the text stays in English.
const char* const kDeleteWarning =
    QT_TRANSLATE_NOOP("DeleteDialog", "Please confirm you really want to delete selected photos.");
const char* const kFormatWarning =
    QT_TRANSLATE_NOOP("FormatDialog", "Please confirm you really want to format the memory cards.");

// The action button follows the check box; Cancel rejects.
void confirm_connect(Dialog* dialog, QCheckBox* check, QPushButton* cancel, QPushButton* action) {
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(check, &QCheckBox::toggled, action, &QWidget::setEnabled);
}

// Every run starts locked, whatever the previous run left.
void confirm_lock(QCheckBox* check, QPushButton* action) {
    // Disabled directly, as setChecked sends toggled only on a change: an already unticked box
    // would leave the button as it was.
    action->setEnabled(false);
    check->setChecked(false);
}

// The second confirmation: true only for OK.
bool confirm_ask(Dialog* dialog, const char* context, const char* text) {
    // Cancel is the default button, so Enter pressed by reflex refuses, and Esc or closing the box
    // counts as Cancel too.
    const QMessageBox::StandardButton answer =
        QMessageBox::warning(dialog, dialog->windowTitle(), QCoreApplication::translate(context, text),
                             QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
    return answer == QMessageBox::Ok;
}

}  // namespace

CleanDialog::CleanDialog(QWidget* parent) : Dialog(parent, "Clean Photo Downloads"), ui(new Ui::CleanDialog) {
    ui->setupUi(this);
    connect(ui->buttonClean, &QPushButton::clicked, this, &CleanDialog::accept);
    confirm_connect(this, ui->checkConfirmation, ui->buttonCancel, ui->buttonClean);
    confirm_lock(ui->checkConfirmation, ui->buttonClean);
}

CleanDialog::~CleanDialog() { delete ui; }

// Repeats the constructor's lock because one dialog object can run many times: a box ticked in the
// last run would otherwise leave the button enabled at once.
int CleanDialog::exec() {
    confirm_lock(ui->checkConfirmation, ui->buttonClean);
    return QDialog::exec();
}

// The action button leads here. OK in the second question makes exec return Accepted; any other
// answer rejects and closes this dialog too, without going back to the check box. The base class
// methods are named in full, since a plain accept would call this one again.
void CleanDialog::accept() {
    if (confirm_ask(this, "CleanDialog", kCleanWarning))
        QDialog::accept();
    else
        QDialog::reject();
}

DeleteDialog::DeleteDialog(QWidget* parent) : Dialog(parent, "Delete Photos"), ui(new Ui::DeleteDialog) {
    ui->setupUi(this);
    connect(ui->buttonDelete, &QPushButton::clicked, this, &DeleteDialog::accept);
    confirm_connect(this, ui->checkConfirmation, ui->buttonCancel, ui->buttonDelete);
    confirm_lock(ui->checkConfirmation, ui->buttonDelete);
}

DeleteDialog::~DeleteDialog() { delete ui; }

int DeleteDialog::exec() {
    confirm_lock(ui->checkConfirmation, ui->buttonDelete);
    return QDialog::exec();
}

// Nothing is deleted here: the caller learns the decision from the result of exec, Accepted or
// Rejected.
void DeleteDialog::accept() {
    if (confirm_ask(this, "DeleteDialog", kDeleteWarning))
        QDialog::accept();
    else
        QDialog::reject();
}

FormatDialog::FormatDialog(QWidget* parent) : Dialog(parent, "Format Memory Card"), ui(new Ui::FormatDialog) {
    ui->setupUi(this);
    // The click leads to the second question in accept, not straight to closing the dialog.
    connect(ui->buttonFormat, &QPushButton::clicked, this, &FormatDialog::accept);
    confirm_connect(this, ui->checkConfirmation, ui->buttonCancel, ui->buttonFormat);
    confirm_lock(ui->checkConfirmation, ui->buttonFormat);
}

FormatDialog::~FormatDialog() { delete ui; }

int FormatDialog::exec() {
    confirm_lock(ui->checkConfirmation, ui->buttonFormat);
    return QDialog::exec();
}

void FormatDialog::accept() {
    if (confirm_ask(this, "FormatDialog", kFormatWarning))
        QDialog::accept();
    else
        QDialog::reject();
}

}  // namespace zw

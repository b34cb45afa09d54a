// The dialog shown after the GUI ended abnormally.
#include "zw/gui/dialogs/error.h"

#include <QCoreApplication>
#include <QPushButton>

#include "ui_error.h"
#include "zw/app/appconstants.h"
#include "zw/app/platform.h"
#include "zw/core/context.h"
#include "zw/core/file.h"
#include "zw/core/filename.h"

namespace zw {

ErrorDialog::ErrorDialog(QWidget* parent) : Dialog(parent, "Error"), ui(new Ui::ErrorDialog) {
    const appconstants_t& constants = appconstants_get();
    const QString product = qstring_from_string(constants.product_name);
    setWindowTitle(QCoreApplication::translate("ErrorDialog", "%1 Error").arg(product));
    ui->setupUi(this);
    ui->labelTitle->setText(QCoreApplication::translate("ErrorDialog", "An error has caused %1 to close").arg(product));
    ui->text->setPlainText(QStringLiteral("%1 %2 (linux x64)\n").arg(product, qstring_from_string(constants.version)));

    // The log is any bytes: it is shown as plain text, invalid UTF-8 as
    // replacement characters.
    const filename_t& log = context_log_path();
    textfile_t file;
    textfile_init(file);
    if (textfile_load_filename(file, log)) {
        ui->text->appendPlainText(qstring_from_string(textfile_text(file)));
    } else {
        ui->buttonBrowse->setEnabled(false);
        ui->text->appendPlainText(QCoreApplication::translate("ErrorDialog", "Log file does not exist: "));
        ui->text->appendPlainText(qstring_from_filename(log));
    }
    textfile_term(file);
    connect(ui->buttonBrowse, &QPushButton::clicked, this, &ErrorDialog::handleBrowse);
}

ErrorDialog::~ErrorDialog() { delete ui; }

// The log file lies in the data folder.
void ErrorDialog::handleBrowse() { app_reveal_directory(context_data_dir()); }

}  // namespace zw

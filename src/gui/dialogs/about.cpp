// The about box.
#include "zw/gui/dialogs/about.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QIcon>
#include <QPushButton>

#include "ui_about.h"
#include "zw/app/appconstants.h"
#include "zw/app/platform.h"

namespace zw {

AboutDialog::AboutDialog(QWidget* parent) : Dialog(parent, "About"), ui(new Ui::AboutDialog) {
    const appconstants_t& constants = appconstants_get();
    const QString product = qstring_from_string(constants.product_name);
    setWindowTitle(QCoreApplication::translate("AboutDialog", "About %1").arg(product));
    ui->setupUi(this);
    ui->label_version->setText(qstring_from_string(constants.version));
    // A logo that cannot be loaded leaves the label empty, silently: Qt's SVG
    // engine would warn about a missing file, so a missing one is not asked for.
    const QString logoPath = qstring_from_string(constants.logo_path);
    if (QFileInfo::exists(logoPath)) {
        const QIcon logo(logoPath);
        const QPixmap pixmap = logo.pixmap(QSize(384, 128), QIcon::Normal, QIcon::Off);
        ui->label_logo->setPixmap(pixmap);
        // The word-wrapped credits below would otherwise squeeze it.
        ui->label_logo->setMinimumSize(pixmap.deviceIndependentSize().toSize());
    }
    ui->label_logo->setAlignment(Qt::AlignCenter);
    const QString url = qstring_from_string(constants.support_url).toHtmlEscaped();
    ui->label_supportWebsite->setText(QStringLiteral("<p align=\"center\"><a href=\"%1\">%1</a></p>").arg(url));
    connect(ui->button_OK, &QPushButton::clicked, this, &QWidget::close);
    // The form's size is smaller than the logo and the wrapped credits need:
    // at that size the credits would lie over the logo's bottom.
    adjustSize();
}

AboutDialog::~AboutDialog() { delete ui; }

}  // namespace zw

// The camera-lost popup.
#include "zw/gui/dialogs/warning.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QPushButton>

#include "ui_warning.h"
#include "zw/gui/application.h"
#include "zw/gui/scope.h"
#include "zw/gui/tableview.h"
#include "zw/app/appcontext.h"
#include "zw/app/options.h"

namespace zw {

namespace {

// The camera table's columns the popup shows: Status, Name, Model, Serial.
constexpr int COLUMN_SERIAL = 6;
constexpr int SHOWN_COLUMNS[] = {0, 1, 5, COLUMN_SERIAL};

}  // namespace

WarningDialog::WarningDialog(const guideps_t& deps, QWidget* parent)
    : Dialog(parent, "Warning"), ui(new Ui::WarningDialog), timer(), lostModel(deps.cameras, nullptr) {
    lostModel.setStatus(CAMERASTATUS_Lost);
    // Filters again whenever a camera's data changes, so a camera that is no longer lost leaves
    // the model and rowsRemoved reaches checkConnection.
    lostModel.setDynamicSortFilter(true);
    lostModel.setSortCaseSensitivity(Qt::CaseSensitive);

    ui->setupUi(this);
    QTableView* table = ui->table;
    tableview_setup(table, &lostModel, COLUMN_SERIAL);
    // All are hidden first, so a column added to the model later stays hidden until it is listed
    // in SHOWN_COLUMNS.
    for (int c = 0; c < lostModel.columnCount(); ++c) table->hideColumn(c);
    for (int c : SHOWN_COLUMNS) table->showColumn(c);

    GUIApplication* app = deps.app;
    connect(ui->button_Close, &QPushButton::clicked, this, &WarningDialog::accept);
    connect(&lostModel, &QAbstractItemModel::rowsInserted, this, &WarningDialog::checkConnection);
    connect(&lostModel, &QAbstractItemModel::rowsRemoved, this, &WarningDialog::checkConnection);
    connect(&timer, &QTimer::timeout, app, &GUIApplication::playCameraLostSound);
}

WarningDialog::~WarningDialog() { delete ui; }

void WarningDialog::show() {
    // The box is the inverse of the option: a stored true shows it unticked, and accept inverts it
    // back.
    ui->check_DisablePopup->setChecked(!appscope_t().options().showCameraLostPopup);
    ui->button_Close->setFocus(Qt::PopupFocusReason);
    timer.start(3000);
    // The timer repeats, so the sound plays every 3000 ms, first 3 seconds after opening, until a
    // closing path stops it.
    QDialog::show();
}

void WarningDialog::accept() {
    {
        appscope_t scope;
        options_t& options = scope.options();
        options.showCameraLostPopup = !ui->check_DisablePopup->isChecked();
        options_notify_changed(options);
    }
    timer.stop();
    QDialog::accept();
}

// Esc and the window's close button come here, so the state of the check box is dropped unsaved.
void WarningDialog::reject() {
    timer.stop();
    QDialog::reject();
}

// Closes through the base class, so that the check box is not stored.
void WarningDialog::checkConnection() {
    // Also runs when rows are inserted; the popup stays open while at least one lost camera is
    // listed.
    if (lostModel.rowCount() != 0) return;
    timer.stop();
    QDialog::accept();
}

}  // namespace zw

// The backup panel.
#include "zw/gui/panels/backup.h"

#include <unistd.h>

#include <QFileDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSignalBlocker>
#include <QTimer>

#include "ui_backup.h"
#include "internal.h"
#include "zw/gui/application.h"
#include "zw/gui/menus/photo.h"
#include "zw/gui/models/photo_table.h"
#include "zw/gui/tableview.h"
#include "zw/app/appcontext.h"
#include "zw/app/platform.h"
#include "zw/core/debug.h"
#include "zw/core/file.h"
#include "zw/core/log.h"

namespace zw {

namespace {

// Joins the backup options, a filtered table of photos and a status line. Photos come from the
// shared photo model through the filter to the table, and changes in the filter make checkStatus
// count the rows again. Options travel both ways: commitOptions writes the widgets to the shared
// options and gives notice, while populateOptions brings changes made elsewhere back into the
// widgets. The second blocks the widgets' signals so that it does not set off the first.
constexpr int COLUMN_NAME = 1;
// Column numbers of the photo table model, counted from 0: "Added" is its 17th heading and
// "Backup" its 19th.
constexpr int COLUMN_ADDED = 16;
constexpr int COLUMN_BACKUP = 18;

}  // namespace

BackupPanel::BackupPanel(const guideps_t& deps, QWidget* parent)
    : QWidget(parent),
      options(deps.options),
      ui(new Ui::BackupPanel),
      filter(deps.photos, nullptr),
      actions(deps.grid, deps.options, nullptr, deps.app),
      version{},
      menu(nullptr),
      statusDue(false) {
    version_init(version);
    ui->setupUi(this);
    GUIApplication* app = deps.app;
    zw_ASSERT(app != nullptr);

    // These settings decide which photos become rows here, and so what checkStatus counts.
    filter.showHidden(false);
    filter.showDeleted(false);
    filter.showOnCard(false);
    filter.showNotBackedUp(false);
    // Rows are filtered and sorted again when the source changes, so a photo can enter or leave
    // the table as its record changes.
    filter.setDynamicSortFilter(true);
    filter.setSortCaseSensitivity(Qt::CaseSensitive);

    QTableView* table = ui->table;
    tableview_setup(table, &filter, COLUMN_ADDED);
    QHeaderView* header = table->horizontalHeader();
    // Hiding all columns and then showing two keeps a column later added to the model out of this
    // table. Sorting by the hidden Added column still works.
    for (int column = 0; column < PHOTOMODEL_COLUMNS; ++column) table->setColumnHidden(column, true);
    table->setColumnHidden(COLUMN_NAME, false);
    table->setColumnHidden(COLUMN_BACKUP, false);
    // moveSection takes positions on screen, hence the conversion. Only the display order changes;
    // the column numbers used elsewhere stay valid.
    header->moveSection(header->visualIndex(COLUMN_BACKUP), 0);

    menu = new PhotoMenu(&actions, this);
    table->setContextMenuPolicy(Qt::CustomContextMenu);

    connect(ui->check_autoBackup, &QCheckBox::toggled, this, &BackupPanel::commitOptions);
    connect(ui->check_overwriteBackup, &QCheckBox::toggled, this, &BackupPanel::commitOptions);
    // Fires at each keystroke, so half-typed paths are stored too; populateOptions has to allow
    // for that.
    connect(ui->text_backupPath, &QLineEdit::textChanged, this, &BackupPanel::commitOptions);
    connect(table, &QAbstractItemView::activated, &actions, &Actions::photoActivate);
    connect(ui->button_backupNow, &QPushButton::clicked, &actions, &Actions::photoBackupAll);
    connect(ui->button_cancelBackup, &QPushButton::clicked, &actions, &Actions::photoCancelBackup);
    connect(ui->button_browse, &QPushButton::clicked, this, &BackupPanel::browseBackupPath);
    connect(ui->button_select, &QPushButton::clicked, this, &BackupPanel::selectBackupPath);
    connect(&filter, &QAbstractItemModel::rowsInserted, this, &BackupPanel::checkStatus);
    connect(&filter, &QAbstractItemModel::rowsRemoved, this, &BackupPanel::checkStatus);
    // A row's status changes in place; the count follows once per pass of
    // the event loop.
    connect(&filter, &QAbstractItemModel::dataChanged, this, [this] {
        // However many rows change in one pass, only the first starts a timer. The flag is cleared
        // before the count, so a later change can start the next one.
        if (statusDue) return;
        statusDue = true;
        // With the panel as context, the call is dropped if the panel is destroyed first.
        QTimer::singleShot(0, this, [this] {
            statusDue = false;
            checkStatus();
        });
    });
    connect(&filter, &QAbstractItemModel::modelReset, this, &BackupPanel::checkStatus);
    // Has to follow tableview_setup: a view gets a new selection model along with its model, and a
    // connection to an earlier one would hear nothing.
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, menu, &PhotoMenu::setPhotoSelection);
    connect(table, &QWidget::customContextMenuRequested, menu, &PhotoMenu::popupFromTable);
    if (app) {
        connect(app, &GUIApplication::optionsChanged, this, &BackupPanel::populateOptions);
        // Resets the shared source model, not the filter; the reset comes back through the filter
        // as modelReset and renews the status line.
        if (app->photoModel())
            connect(ui->button_refresh, &QToolButton::clicked, app->photoModel(), &PhotoTableModel::reset);
    }
    populateOptions();
    // Photos that were in the model before the connections were made raised no signal here, so the
    // first count is made directly.
    checkStatus();
}

BackupPanel::~BackupPanel() {
    // The menu and the table use the panel's own Actions and filter model,
    // which go before the panel's child widgets would.
    delete menu;
    ui->table->setModel(nullptr);
    // Frees only the struct of pointers; the widgets are children of the panel and go with it.
    delete ui;
    version_term(version);
}

void BackupPanel::populateOptions() {
    const options_t& o = options;
    // Nothing is touched while the options still carry the version last shown.
    if (version_eq(o.changeVersion, version)) return;
    version_copy(version, o.changeVersion);
    // Without the blockers the first setChecked would run commitOptions, which reads all three
    // widgets and would write the old values of the other two over the new options.
    const QSignalBlocker a(ui->check_autoBackup);
    const QSignalBlocker b(ui->check_overwriteBackup);
    const QSignalBlocker c(ui->text_backupPath);
    ui->check_autoBackup->setChecked(o.autoBackup);
    ui->check_overwriteBackup->setChecked(o.overwriteBackup);
    // The field keeps what is typed ("/a/" while "/a/b" is on its way): it
    // is rewritten only when it names another folder than the stored one,
    // a change made elsewhere.
    string_scope_t typed;
    widget_set_string(typed, ui->text_backupPath->text());
    directory_scope_t named;
    directory_set(named.d, typed);
    if (directory_ne(named.d, o.backupPath)) ui->text_backupPath->setText(widget_qstring(directory_path(o.backupPath)));
}

// Stores all three values whichever widget changed, so the widgets must already show the stored
// options when a signal gets here.
void BackupPanel::commitOptions() {
    options_t& o = options;
    o.autoBackup = ui->check_autoBackup->isChecked();
    o.overwriteBackup = ui->check_overwriteBackup->isChecked();
    string_scope_t path;
    widget_set_string(path, ui->text_backupPath->text());
    directory_set(o.backupPath, path);
    options_notify_changed(o);
}

void BackupPanel::checkStatus() {
    // The line says what the rows are: a failed or waiting photo is not
    // backed up.
    const int n = filter.rowCount();
    int complete = 0, progress = 0, pending = 0, failed = 0;
    for (int row = 0; row < n; ++row) {
        // Column 0 serves as well as any other: the model gives the same record for UserRole in
        // the whole row.
        const gridphoto_t* p = filter.index(row, 0).data(Qt::UserRole).value<gridphoto_t*>();
        // A row without a record adds to n but to none of the four tallies, so the line cannot
        // claim that all photos are backed up.
        const u32 status = p ? p->info.backup_status : PHOTOBACKUPSTATUS_Unknown;
        complete += status == PHOTOBACKUPSTATUS_Complete;
        progress += status == PHOTOBACKUPSTATUS_InProgress;
        pending += status == PHOTOBACKUPSTATUS_Pending;
        failed += status == PHOTOBACKUPSTATUS_Failed;
    }
    QString text;
    if (n == 0) {
        text = tr("No photos backed up");
    } else if (complete == n) {
        text = n == 1 ? tr("1 photo backed up") : tr("%1 photos backed up").arg(n);
    } else {
        // Tallies of zero are left out: 5 rows with 3 complete, 1 pending and 1 failed give "5
        // photos: 3 backed up, 1 pending, 1 failed".
        QStringList parts;
        if (complete) parts << tr("%1 backed up").arg(complete);
        if (progress) parts << tr("%1 in progress").arg(progress);
        if (pending) parts << tr("%1 pending").arg(pending);
        if (failed) parts << tr("%1 failed").arg(failed);
        // Each arg() fills the lowest marker left. For several photos the count takes %1 and the
        // list %2; for a single photo the list takes %1.
        text = (n == 1 ? tr("1 photo: %1") : tr("%1 photos: %2").arg(n)).arg(parts.join(QStringLiteral(", ")));
    }
    ui->label_status->setText(text);
}

void BackupPanel::browseBackupPath() {
    // Only an absolute path: a relative one would be made wherever the
    // program was started, and a text such as "--help" would reach the
    // file browser as an option.
    const QString text = ui->text_backupPath->text();
    if (text.isEmpty() || !text.startsWith(QLatin1Char('/'))) return;
    string_scope_t path;
    widget_set_string(path, text);
    // A folder that was typed but does not exist yet is made first, so that there is something to
    // reveal.
    if (!filesys_exists_path(path)) filesys_mkdir(path);
    app_reveal_file(path);
}

void BackupPanel::selectBackupPath() {
    // The working directory is noted here and restored at the end, so a change during the dialog
    // does not last. getcwd allocates the buffer itself, hence the free below.
    char* cwd = getcwd(nullptr, 0);
    QString start = ui->text_backupPath->text();
    if (start.isEmpty()) start = widget_qstring(directory_path(options.photoPath));
    const QString chosen =
        QFileDialog::getExistingDirectory(this, tr("Select the folder to use for backing up photos"), start,
                                          QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    // A cancelled dialog returns an empty string and leaves both field and options alone.
    if (!chosen.isEmpty()) {
        {
            // Keeps setText from committing through textChanged; the explicit call below commits
            // once.
            const QSignalBlocker blocker(ui->text_backupPath);
            ui->text_backupPath->setText(chosen);
        }
        commitOptions();
    }
    if (cwd) {
        if (chdir(cwd) != 0) log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "unable to return to folder: %s", cwd);
        free(cwd);
    }
}

}  // namespace zw

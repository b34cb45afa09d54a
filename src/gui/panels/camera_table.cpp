// The camera table panel and its property editors.
#include "zw/gui/panels/camera_table.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>

#include "ui_camera_table.h"
#include "internal.h"
#include "tables.h"
#include "zw/gui/actions.h"
#include "zw/gui/application.h"
#include "zw/gui/icons.h"
#include "zw/gui/mainwindow.h"
#include "zw/gui/menus/camera.h"
#include "zw/gui/models/camera_groups.h"
#include "zw/gui/models/camera_table.h"
#include "zw/gui/models/node_table.h"
#include "zw/app/args.h"
#include "zw/app/platform.h"
#include "zw/camera/camera.h"

namespace zw {

namespace {

// Shows the cameras in a filtered table with editing in place, next to the options for camera
// defaults. The filter widgets act directly on the panel's proxy models, while menus and buttons
// drive an Actions object of its own. For property columns the delegate opens a combo, fills it
// once from the camera's slot and hands the choice to the model. The option widgets mirror
// deps.options: handleOptionsUpdated() stores them and announces the change, and populateOptions()
// loads them with their signals blocked. The header's state is restored in the constructor and
// saved before the form is deleted.
constexpr int COLUMN_SERIAL = 6;
// The node model's name column.
constexpr int NODE_NAME_COLUMN = 1;
// The least widths of the node box and the selection label, in characters
// of the box's least contents ("X"): a few characters of a node name, the
// first words of the selection text.
constexpr int NODE_BOX_LEAST_CHARACTERS = 6;
constexpr int SELECTION_LEAST_CHARACTERS = 10;
// The clock icons of the application's icon table.
constexpr int ICON_CLOCK_CHECK = 11;
constexpr int ICON_CLOCK_SYNC = 12;

const tablemenuentry_t FORMAT_ENTRIES[] = {{"Format selected cameras", &Actions::cameraFormat},
                                           {"Format all cameras", &Actions::cameraFormatAll}};

// These texts are also the stored values: handleOptionsUpdated() saves the current text, and
// select_text() later looks for an exact match. Renaming an entry would leave options saved under
// the old name without a match. The focus mode names below work the same way.
const char* const STORAGE_NAMES[] = {"Card", "Disk", "Both", "JPEG"};
const char* const FOCUS_MODE_NAMES[] = {"Not set", "AF Single", "AF Continuous", "AF Auto", "MF"};

// Makes the item with that text current; any other text leaves the combo.
void select_text(QComboBox& combo, const string_t& text) {
    const int index = combo.findText(qstring_from_string(text), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) combo.setCurrentIndex(index);
}

}  // namespace

// The editors

CameraTableDelegate::CameraTableDelegate(grid_t& grid, QObject* parent)
    : QStyledItemDelegate(parent), grid(grid), fillPending(true) {}

CameraTableDelegate::~CameraTableDelegate() = default;

// A negative result from cameratable_column_property() marks a column that is no camera property
// and gets Qt's usual editor. fillPending is set for both kinds, so that the setEditorData() call
// that follows fills the new editor exactly once.
QWidget* CameraTableDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                           const QModelIndex& index) const {
    fillPending = true;
    if (cameratable_column_property(index.column()) < 0)
        return QStyledItemDelegate::createEditor(parent, option, index);
    auto* combo = new QComboBox(parent);
    // activated comes when the user picks an entry, even the one already current, so a single pick
    // commits the value and closes the editor. The slot finds its combo through sender().
    connect(combo, &QComboBox::activated, this, &CameraTableDelegate::closeWidgetEditor);
    return combo;
}

// The view calls this again whenever the model reports a change of the edited cell. fillPending
// lets only the first call through; without it, a camera update would rebuild the list and reopen
// the pop-up while the user is choosing.
void CameraTableDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    if (!fillPending) return;
    fillPending = false;
    auto* camera = index.data(Qt::UserRole).value<gridcamera_t*>();
    if (!camera) return;
    const int property = cameratable_column_property(index.column());
    if (property < 0) {
        QStyledItemDelegate::setEditorData(editor, index);
        return;
    }
    auto* combo = qobject_cast<QComboBox*>(editor);
    if (!combo) return;
    combo->clear();
    // A camera that is not connected gets an empty, disabled combo instead of values left from its
    // last connection.
    if (!grid_is_camera_connected(grid, camera)) {
        combo->setEnabled(false);
        return;
    }
    const camerapropertyslot_t& slot = camera->camera.properties[property];
    for (u64 i = 0; i < stringarray_size(slot.range); ++i)
        combo->addItem(qstring_from_string(stringarray_get(slot.range, i)));
    // If the value is not in the range, findText() gives -1 and the combo shows no current entry,
    // rather than one the camera does not have.
    combo->setCurrentIndex(combo->findText(qstring_from_string(slot.value), Qt::MatchExactly | Qt::MatchCaseSensitive));
    combo->setEnabled(slot.is_writeable);
    // Opened last, when the items and the current entry are in place, so the user sees the choices
    // without a further click on the combo.
    combo->showPopup();
}

// The model receives the chosen text, not the index, because the index means something only within
// the range this editor was filled from. Columns without a property, and editors that are not
// combos, take Qt's own path.
void CameraTableDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    auto* combo = qobject_cast<QComboBox*>(editor);
    if (cameratable_column_property(index.column()) < 0 || !combo) {
        QStyledItemDelegate::setModelData(editor, model, index);
        return;
    }
    model->setData(index, combo->currentText(), Qt::EditRole);
}

// Meant to run as a slot only: sender() is null on a direct call, and then nothing happens. The
// commit must come before the close, since the view reads the value out of the editor and closing
// it lets the view dispose of it.
void CameraTableDelegate::closeWidgetEditor() {
    auto* editor = qobject_cast<QWidget*>(sender());
    if (!editor) return;
    Q_EMIT commitData(editor);
    Q_EMIT closeEditor(editor);
}

// The panel

CameraTablePanel::CameraTablePanel(const guideps_t& deps, QWidget* parent)
    : QWidget(parent),
      ui(new Ui::CameraTablePanel),
      cameraModel(deps.cameras, nullptr),
      nodeModel(deps.nodes, nullptr),
      actions(nullptr),
      menuCamera(nullptr),
      menuClocks(nullptr),
      menuFormat(nullptr),
      menuColumns(nullptr),
      editors(nullptr),
      deps(deps) {
    ui->setupUi(this);
    GUIApplication* app = deps.app;

    // The table: Lost cameras shown, Absent ones hidden until asked for.
    cameraModel.showLost(true);
    cameraModel.showAbsent(false);
    cameraModel.filterGroup(false);
    cameraModel.filterNode(false);
    cameraModel.setGroup(QString());
    cameraModel.setDynamicSortFilter(true);
    cameraModel.setSortCaseSensitivity(Qt::CaseSensitive);
    QTableView& table = *ui->table;
    // setModel() creates the selection model that the connections below attach to, and gives the
    // header its columns. Both the restoring of the header and those connections must therefore
    // come after it, and a later setModel() would leave the connections on the former selection
    // model.
    table.setModel(&cameraModel);
    tables_setup_view(table);
    table.sortByColumn(COLUMN_SERIAL, Qt::AscendingOrder);
    // With every trigger allowed, a cell goes into editing as soon as it becomes current, so a
    // property's list opens straight from the table.
    table.setEditTriggers(QAbstractItemView::AllEditTriggers);
    editors = new CameraTableDelegate(deps.grid, this);
    // The view does not take ownership of a delegate; the panel, as its parent, deletes it.
    table.setItemDelegate(editors);
    QHeaderView& header = *table.horizontalHeader();
    tables_restore_header(header, deps.options.cameradbState);
    tables_finish_header(header);

    // The private command object and the four menus.
    actions = new Actions(deps.grid, deps.options, this, deps.app);
    menuClocks = new QMenu(this);
    {
        icons_t& icons = gui_icons();
        connect(menu_add_item(*menuClocks, icons, ICON_CLOCK_CHECK, "Check camera clocks"), &QAction::triggered,
                actions, &Actions::checkClocks);
        connect(menu_add_item(*menuClocks, icons, ICON_CLOCK_SYNC, "Synchronise to local time"), &QAction::triggered,
                actions, &Actions::syncClocks);
    }
    ui->buttonClocks->setMenu(menuClocks);
    menuCamera = new CameraMenu(actions, deps.app ? &deps.app->actions() : nullptr, this);
    ui->buttonCamera->setMenu(menuCamera);
    connect(table.selectionModel(), &QItemSelectionModel::selectionChanged, menuCamera,
            &CameraMenu::setCameraSelection);
    connect(&table, &QWidget::customContextMenuRequested, menuCamera, &CameraMenu::popupFromTable);
    menuFormat = tables_build_menu(this, *ui->buttonFormat, *actions, FORMAT_ENTRIES);
    menuColumns = new QMenu(this);
    tables_build_columns_menu(*menuColumns, header, &QAction::toggled, this, &CameraTablePanel::setColumnVisible);
    ui->buttonShowColumns->setMenu(menuColumns);

    for (const char* name : STORAGE_NAMES) ui->combo_defaultStorage->addItem(QString::fromUtf8(name));
    for (const char* name : FOCUS_MODE_NAMES) ui->combo_defaultFocusMode->addItem(QString::fromUtf8(name));
    ui->combo_defaultStorage->setCurrentIndex(0);
    ui->combo_defaultFocusMode->setCurrentIndex(0);
    // In this mode the box is only disabled. populateOptions() and handleOptionsUpdated() skip
    // autoConnect as well, so its stored value is neither shown nor overwritten.
    if (args_lightroom()) ui->check_autoConnect->setEnabled(false);

    connect(ui->checkFilterByGroup, &QCheckBox::toggled, &cameraModel, &FilteredCameraModel::filterGroup);
    connect(ui->comboCameraGroup, &QComboBox::currentTextChanged, &cameraModel, &FilteredCameraModel::setGroup);
    connect(ui->checkFilterByNode, &QCheckBox::toggled, &cameraModel, &FilteredCameraModel::filterNode);
    connect(ui->comboNode, &QComboBox::currentTextChanged, &cameraModel, &FilteredCameraModel::setNode);
    connect(ui->checkShowAbsent, &QCheckBox::toggled, &cameraModel, &FilteredCameraModel::showAbsent);
    connect(&table, &QAbstractItemView::activated, actions, &Actions::cameraActivate);
    if (app) connect(ui->buttonRefresh, &QToolButton::clicked, app->cameraModel(), &CameraTableModel::reset);
    // The label shows the number of rows as well as the selection, so it follows the proxy's row
    // signals too. Those also come when a filter hides or brings back cameras.
    connect(table.selectionModel(), &QItemSelectionModel::selectionChanged, this, &CameraTablePanel::updateSelection);
    connect(&cameraModel, &QAbstractItemModel::rowsInserted, this, &CameraTablePanel::updateSelection);
    connect(&cameraModel, &QAbstractItemModel::rowsRemoved, this, &CameraTablePanel::updateSelection);
    connect(ui->buttonDetect, &QPushButton::clicked, actions, &Actions::detectCameras);
    connect(ui->buttonAddDebugCamera, &QPushButton::clicked, this, &CameraTablePanel::addDebugCamera);
    // Connected only after the combos above got their entries and first index. Any earlier, those
    // changes would have run handleOptionsUpdated() and replaced the stored options with the
    // form's starting values.
    for (QCheckBox* box : {ui->check_autoConnect, ui->check_autoSynchroniseTime, ui->check_showMismatchWarning,
                           ui->check_showCameraLostPopup})
        connect(box, &QCheckBox::toggled, this, &CameraTablePanel::handleOptionsUpdated);
    for (QComboBox* combo : {ui->combo_defaultStorage, ui->combo_defaultFocusMode})
        connect(combo, &QComboBox::currentIndexChanged, this, &CameraTablePanel::handleOptionsUpdated);
    if (app) connect(app, &GUIApplication::optionsChanged, this, &CameraTablePanel::populateOptions);

    // Done after the connections, so a box that the form had ticked would also switch its filter
    // in the proxy off again.
    ui->checkShowAbsent->setChecked(false);
    ui->checkFilterByGroup->setChecked(false);
    ui->checkFilterByNode->setChecked(false);

    if (app) {
        ui->comboCameraGroup->setModel(app->cameraGroupsModel());
        nodeModel.setSourceModel(app->nodeModel());
    }
    nodeModel.showAbsent(false);
    nodeModel.showPrivate(false);
    nodeModel.setDynamicSortFilter(true);
    nodeModel.setSortCaseSensitivity(Qt::CaseSensitive);
    ui->comboNode->setModel(&nodeModel);
    ui->comboNode->setModelColumn(NODE_NAME_COLUMN);
    // The filter row sets the panel's least width, and so that of the
    // window's centre. Its least width must not follow node names, which
    // arrive and change after the window took its first size: the node box
    // keeps a few characters at least and grows to its longest entry when
    // the row has room (its list shows whole names), and its tool tip names
    // the chosen node in full. The selection label, whose least width
    // followed its text, keeps its first words at least and gives the box
    // the rest of its former room.
    QComboBox* nodes = ui->comboNode;
    nodes->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    nodes->setMinimumContentsLength(NODE_BOX_LEAST_CHARACTERS);
    // The combo is both the sender and the context object, so the lambda cannot run with a pointer
    // to a combo that is gone.
    connect(nodes, &QComboBox::currentTextChanged, nodes,
            [nodes](const QString& name) { nodes->setToolTip(widget_tooltip(name)); });
    nodes->setToolTip(widget_tooltip(nodes->currentText()));
    QLabel* selection = ui->labelSelection;
    // Polishing applies the style sheet's font first; otherwise the width of the X below could be
    // measured in a different font. At 8 pixels per X the least width becomes 10 * 8 = 80 pixels.
    selection->ensurePolished();
    const int characterWidth = selection->fontMetrics().horizontalAdvance(QLatin1Char('X'));
    selection->setMinimumWidth(SELECTION_LEAST_CHARACTERS * characterWidth);

    // Both are called once by hand, as no signal has yet brought the option widgets and the
    // selection label up to date.
    populateOptions();
    updateSelection();
}

// The header state is read from ui->table, so it has to be saved before ui is deleted.
CameraTablePanel::~CameraTablePanel() {
    saveHeaderState();
    delete ui;
}

void CameraTablePanel::saveHeaderState() { tables_save_state(*ui->table, deps.options.cameradbState); }

// sender() is the toggled menu action and tells which column is meant, so this works only when
// called through the signal.
void CameraTablePanel::setColumnVisible(bool visible) {
    tables_set_column_visible(sender(), *ui->table, deps.options.cameradbState, visible);
}

// The row count is the proxy's: it counts the cameras that pass the filters, not all that are
// known.
void CameraTablePanel::updateSelection() {
    const QString text = tables_selection_text("camera", cameraModel.rowCount(), tables_selected_rows(*ui->table));
    ui->labelSelection->setText(text);
    // A narrow row cuts the text: the tool tip keeps it whole.
    ui->labelSelection->setToolTip(text);
}

// The signals of all six controls are blocked before the first is set. Otherwise the first box to
// change would run handleOptionsUpdated(), which stores every control: if autoConnect and
// autoSynchroniseTime had both changed, setting the first box would write the old state of the
// second over its new value before it was loaded.
void CameraTablePanel::populateOptions() {
    QWidget* controls[] = {ui->check_autoConnect,         ui->check_autoSynchroniseTime, ui->check_showMismatchWarning,
                           ui->check_showCameraLostPopup, ui->combo_defaultStorage,      ui->combo_defaultFocusMode};
    for (QWidget* w : controls) w->blockSignals(true);
    {
        const options_t& options = deps.options;
        if (!args_lightroom()) ui->check_autoConnect->setChecked(options.autoConnect);
        ui->check_autoSynchroniseTime->setChecked(options.autoSynchroniseTime);
        ui->check_showMismatchWarning->setChecked(options.showMismatchWarning);
        ui->check_showCameraLostPopup->setChecked(options.showCameraLostPopup);
        select_text(*ui->combo_defaultStorage, options.defaultStorage);
        select_text(*ui->combo_defaultFocusMode, options.defaultFocusMode);
    }
    for (QWidget* w : controls) w->blockSignals(false);
}

// Stores all the controls whichever one changed, and notifies once at the end, so that listeners
// find a complete set of options.
void CameraTablePanel::handleOptionsUpdated() {
    options_t& options = deps.options;
    if (!args_lightroom()) options.autoConnect = ui->check_autoConnect->isChecked();
    options.autoSynchroniseTime = ui->check_autoSynchroniseTime->isChecked();
    options.showMismatchWarning = ui->check_showMismatchWarning->isChecked();
    options.showCameraLostPopup = ui->check_showCameraLostPopup->isChecked();
    string_from_qstring(options.defaultStorage, ui->combo_defaultStorage->currentText());
    string_from_qstring(options.defaultFocusMode, ui->combo_defaultFocusMode->currentText());
    options_notify_changed(options);
}

void CameraTablePanel::addDebugCamera() {
    if (!deps.app) return;
    gui_add_debug_camera(this);
}

}  // namespace zw

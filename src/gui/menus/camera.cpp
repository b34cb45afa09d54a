// The camera context menu, and what the context menus share.
#include "zw/gui/menus/camera.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QIcon>
#include <QItemSelectionModel>
#include <QScreen>
#include <QSet>
#include <QSortFilterProxyModel>

#include "zw/gui/actions.h"
#include "zw/gui/icons.h"
#include "zw/gui/models/presets.h"
#include "zw/gui/scope.h"
#include "zw/app/appcontext.h"

namespace zw {

// Builds the camera context menu and keeps its entries enabled or disabled to match the camera
// selection held by Actions; the helpers at the top also serve other context menus. Entry points
// first hand the new selection to Actions and then call updateForSelection, which reads it back,
// so that order matters. Plain entries trigger slots on Actions directly, while the submenu
// entries and Select in Camera Controls go through slots of the menu. The last state seen is
// cached, so an unchanged selection costs little more than a check of the preset version.
QModelIndexList menu_selection_rows(QObject* sender, const QItemSelection& selected) {
    // The selectionChanged signal carries just the newly selected part, so the selection model is
    // asked for the whole selection. Without it, the fallback works from that part alone; its set
    // folds the cells of a row into one index, in no fixed order.
    if (auto* model = qobject_cast<QItemSelectionModel*>(sender)) return model->selectedRows(0);
    QSet<QModelIndex> rows;
    for (const QModelIndex& index : selected.indexes()) rows.insert(index.siblingAtColumn(0));
    return QModelIndexList(rows.begin(), rows.end());
}

QAbstractItemView* menu_sender_view(QObject* sender) { return qobject_cast<QAbstractItemView*>(sender); }

QAction* menu_add_item(QMenu& menu, icons_t& icons, int entry, const char* text) {
    QAction* item = menu.addAction(QString::fromUtf8(text));
    // Icon 0 is a real entry, hence the test for >= 0; a negative number means no icon. A null
    // from icons_icon leaves the entry with its text alone.
    if (const QIcon* icon = entry >= 0 ? icons_icon(icons, u32(entry)) : nullptr) item->setIcon(*icon);
    return item;
}

namespace {

// The orientation submenu, in menu order.
constexpr orientation_t ORIENTATIONS[] = {ORIENTATION_None, ORIENTATION_Rotate90, ORIENTATION_Rotate180,
                                          ORIENTATION_Rotate270};

// How an entry is set for a selection: by the Shoot state, by whether the
// presets submenu has entries, or plainly on or off.
enum class Rule { Off, On, Shoot, Presets };

// The columns of the rules: a selection not of one camera, then one camera
// that is connected, disconnected, or absent or lost.
enum Column { NotSingle, Connected, Disconnected, Gone, COLUMNS };

// Member pointers let one static table serve every CameraMenu. The rules are indexed by Column and
// must follow its order: Connect's {On, Off, On, Off} is on for several cameras, off for a
// connected one, on for a disconnected one and off for one that is gone.
struct itemrule_t {
    QAction* CameraMenu::*item;
    Rule rules[COLUMNS];
};

presets_t& preset_list() {
    appscope_t scope;
    return scope.presets();
}

}  // namespace

CameraMenu::CameraMenu(Actions* a, Actions* appActions, QWidget* parent)
    : QMenu(parent),
      commands(a),
      appActions(appActions),
      lastCamera(nullptr),
      lastStatus(CAMERASTATUS_Absent),
      lastMode(CAMERAMENU_NO_MODE),
      lastShoot(true),
      presetsVersion{} {
    presetsModel = new CameraPresetsModel(this);
    presetsProxy = new QSortFilterProxyModel(this);
    presetsProxy->setSourceModel(presetsModel);
    presetsProxy->setDynamicSortFilter(true);
    presetsProxy->setSortCaseSensitivity(Qt::CaseSensitive);
    // Sorts by display text. Comparison is case-sensitive, so capitals come first: "Zoo" stands
    // before "alpha".
    presetsProxy->sort(0, Qt::AscendingOrder);

    icons_t& icons = gui_icons();

    struct entry_t {
        QAction* CameraMenu::*item;
        int icon;
        const char* text;
        void (Actions::*slot)();
    };
    // The order here is the order in the menu; the submenus and the select entry are appended
    // after it.
    static const entry_t ENTRIES[] = {
        {&CameraMenu::shootItem, 9, "Shoot", &Actions::cameraShoot},
        {&CameraMenu::autofocusItem, 0, "Auto Focus", &Actions::cameraAutofocus},
        {&CameraMenu::connectItem, 13, "Connect", &Actions::cameraConnect},
        {&CameraMenu::disconnectItem, 16, "Disconnect", &Actions::cameraDisconnect},
        {&CameraMenu::identifyItem, 25, "Identify", &Actions::cameraIdentify},
        {&CameraMenu::renameItem, 45, "Rename", &Actions::cameraRename},
        {&CameraMenu::renameNodeItem, 45, "Rename Node", &Actions::nodeRename},
        {&CameraMenu::setGroupItem, 45, "Set Group", &Actions::cameraSetGroup},
        {&CameraMenu::setTriggerIndexItem, 46, "Set Trigger Index", &Actions::cameraSetTriggerIndex},
    };
    for (const entry_t& e : ENTRIES) {
        QAction* item = menu_add_item(*this, icons, e.icon, e.text);
        connect(item, &QAction::triggered, commands, e.slot);
        this->*e.item = item;
    }

    orientationMenu = new QMenu(QStringLiteral("Set Orientation"), this);
    // The action returned by addMenu stands for the whole submenu: disabling it keeps the submenu
    // from opening.
    orientationItem = addMenu(orientationMenu);
    if (const QIcon* icon = icons_icon(icons, 41)) orientationItem->setIcon(*icon);
    presetsMenu = new QMenu(QStringLiteral("Apply Preset"), this);
    presetsItem = addMenu(presetsMenu);
    if (const QIcon* icon = icons_icon(icons, 42)) presetsItem->setIcon(*icon);
    selectItem = menu_add_item(*this, icons, -1, "Select in Camera Controls");
    connect(selectItem, &QAction::triggered, this, &CameraMenu::selectInCameraControls);

    // Must follow the creation of the last entry, as it uses all the item pointers. It also agrees
    // with lastCamera being null, which updateForSelection takes to mean that the entries are
    // already off.
    disableAll();
    // Refreshes once more just before showing, which picks up a status that changed after the
    // selection was set.
    connect(this, &QMenu::aboutToShow, this, &CameraMenu::updateForSelection);
    // The orientations are a fixed list and are filled in once; the presets submenu is filled by
    // updateForSelection.
    updateOrientationMenu();
}

CameraMenu::~CameraMenu() { version_reset(presetsVersion); }

void CameraMenu::disableAll() {
    for (QAction* item : {shootItem, autofocusItem, connectItem, disconnectItem, identifyItem, renameItem,
                          renameNodeItem, setGroupItem, setTriggerIndexItem, orientationItem, presetsItem, selectItem})
        item->setEnabled(false);
}

void CameraMenu::popupForCamera(gridcamera_t* camera, const QPoint& pos) {
    commands->selectCamera(camera);
    updateForSelection();
    popup(pos);
}

void CameraMenu::setCamera(gridcamera_t* camera) {
    commands->selectCamera(camera);
    updateForSelection();
}

void CameraMenu::setCameraSelection(const QItemSelection& selected, const QItemSelection&) {
    commands->selectCameraList(menu_selection_rows(sender(), selected));
    updateForSelection();
}

void CameraMenu::popupFromTable(const QPoint& pos) {
    QAbstractItemView* view = menu_sender_view(sender());
    if (!view) return;
    // The rows are read afresh, so the commands act on this table's selection even if something
    // else set another one in Actions since.
    commands->selectCameraList(view->selectionModel()->selectedRows(0));
    updateForSelection();
    // The position is taken in viewport coordinates, as item views deliver it with
    // customContextMenuRequested.
    popup(view->viewport()->mapToGlobal(pos));
}

void CameraMenu::applyPreset() {
    auto* item = qobject_cast<QAction*>(sender());
    if (!item) return;
    // The pointer was stored in the entry by updatePresetsMenu; an entry without one gives null
    // and does nothing.
    if (camerapreset_t* preset = item->data().value<camerapreset_t*>()) presets_apply(preset_list(), preset, *commands);
}

void CameraMenu::setOrientation() {
    auto* item = qobject_cast<QAction*>(sender());
    if (!item) return;
    commands->cameraSetOrientation(item->data().value<orientation_t>());
}

void CameraMenu::selectInCameraControls() {
    if (!appActions) return;
    appActions->setCamera(commands->selectedCamera());
}

void CameraMenu::updateForSelection() {
    const gridcameraselection_t& selection = commands->cameraSelection();
    const u32 mode = selection.mode;
    gridcamera_t* camera = selection.camera;

    version_t before;
    // The version is copied first because updatePresetsMenu overwrites presetsVersion when it
    // rebuilds the submenu.
    version_copy(before, presetsVersion);
    updatePresetsMenu();
    // A preset list that became empty or gained its first entry alters the Presets rule even when
    // the camera's state is the same.
    const bool presetsChanged = version_ne(before, presetsVersion);

    if (!camera) {
        // With lastCamera already null the entries are off, so there is nothing to do.
        if (lastCamera) {
            lastCamera = nullptr;
            lastStatus = CAMERASTATUS_Absent;
            lastMode = CAMERAMENU_NO_MODE;
            disableAll();
        }
        return;
    }

    const camerastatus_t status = camera->camera.status;
    const bool shoot = !camera->camera.mirrorlockup.is_enabled;
    // The camera pointer itself is not compared: another camera with the same status, mode and
    // shoot flag gets the same entries. A null lastCamera forces the full pass, as the entries
    // were turned off.
    if (lastCamera && status == lastStatus && mode == lastMode && shoot == lastShoot && !presetsChanged) {
        lastCamera = camera;
        return;
    }
    lastCamera = camera;
    lastStatus = status;
    lastMode = mode;
    lastShoot = shoot;
    // This entry has no row in RULES: any camera turns it on, and disableAll turns it off.
    selectItem->setEnabled(true);

    Column column;
    // The mode is tested first, so for a selection not of one camera the status plays no part in
    // the choice of column.
    if (mode != ACTIONS_CAMERA_Single)
        column = NotSingle;
    else if (status == CAMERASTATUS_Ready || status == CAMERASTATUS_Busy || status == CAMERASTATUS_Error)
        column = Connected;
    else if (status == CAMERASTATUS_Disconnected)
        column = Disconnected;
    else if (status == CAMERASTATUS_Absent || status == CAMERASTATUS_Lost)
        column = Gone;
    else
        return;  // a status this menu does not know: the entries stay as they were

    using R = Rule;
    // For a single busy camera the Connected column applies: Connect goes off, Shoot follows the
    // mirror lockup flag, Apply Preset needs a filled submenu, and the rest go on.
    static const itemrule_t RULES[] = {
        {&CameraMenu::shootItem, {R::Shoot, R::Shoot, R::Off, R::Off}},
        {&CameraMenu::autofocusItem, {R::On, R::On, R::Off, R::Off}},
        {&CameraMenu::connectItem, {R::On, R::Off, R::On, R::Off}},
        {&CameraMenu::disconnectItem, {R::On, R::On, R::Off, R::Off}},
        {&CameraMenu::identifyItem, {R::On, R::On, R::Off, R::Off}},
        {&CameraMenu::renameItem, {R::Off, R::On, R::On, R::On}},
        {&CameraMenu::renameNodeItem, {R::Off, R::On, R::On, R::Off}},
        {&CameraMenu::setGroupItem, {R::On, R::On, R::On, R::On}},
        {&CameraMenu::setTriggerIndexItem, {R::On, R::On, R::On, R::On}},
        {&CameraMenu::orientationItem, {R::On, R::On, R::On, R::On}},
        {&CameraMenu::presetsItem, {R::Presets, R::Presets, R::Off, R::Off}},
    };
    // Valid here because updatePresetsMenu has already run in this call.
    const bool presets = !presetsMenu->isEmpty();
    for (const itemrule_t& r : RULES) {
        const Rule rule = r.rules[column];
        (this->*r.item)->setEnabled(rule == R::On || (rule == R::Shoot && shoot) || (rule == R::Presets && presets));
    }
}

void CameraMenu::updatePresetsMenu() {
    const version_t& current = presets_change_counter(preset_list());
    if (version_eq(current, presetsVersion)) return;
    version_copy(presetsVersion, current);
    // Clearing deletes the entries the submenu owns, and their connections go with them.
    presetsMenu->clear();
    // Long names are cut in the middle, as the presets panel's delete list
    // does, so that the submenu stays beside its parent; the whole name is
    // the entry's tool tip.
    presetsMenu->setToolTipsVisible(true);
    const QScreen* screen = presetsMenu->screen();
    const int room = screen ? screen->availableGeometry().width() / 2 : 640;
    const QFontMetrics metrics = presetsMenu->fontMetrics();
    // With an average character of 7 pixels the limit is 420; a screen 800 wide lowers it to 400,
    // and one 1920 wide leaves it at 420.
    const int width = qMin(metrics.averageCharWidth() * 60, room);
    for (int row = 0; row < presetsProxy->rowCount(); ++row) {
        const QModelIndex index = presetsProxy->index(row, 0);
        const QString name = index.data(Qt::DisplayRole).toString();
        // A menu entry's "&" marks its shortcut letter; "&&" shows one "&".
        QString text = metrics.elidedText(name, Qt::ElideMiddle, width);
        // Doubling comes after the cut, so the added "&" is not measured and a pair cannot be
        // split.
        QAction* item = presetsMenu->addAction(text.replace(QLatin1Char('&'), QLatin1String("&&")));
        // A tool tip that looks like markup is shown as markup: the name
        // goes in escaped.
        item->setToolTip(QStringLiteral("<p style='white-space:pre-wrap'>%1</p>").arg(name.toHtmlEscaped()));
        // Carries the source model's record for applyPreset to read back.
        item->setData(index.data(Qt::UserRole));
        connect(item, &QAction::triggered, this, &CameraMenu::applyPreset);
    }
}

void CameraMenu::updateOrientationMenu() {
    orientationMenu->clear();
    for (orientation_t value : ORIENTATIONS) {
        // The length is passed along with the text, so the conversion does not search for a
        // terminator.
        const string_t& name = orientation_to_str(value);
        QAction* item =
            orientationMenu->addAction(QString::fromUtf8(string_cstr(name), qsizetype(string_length(name))));
        item->setData(QVariant::fromValue(value));
        connect(item, &QAction::triggered, this, &CameraMenu::setOrientation);
    }
}

}  // namespace zw

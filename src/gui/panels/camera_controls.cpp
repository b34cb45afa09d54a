// The camera controls panel.
#include "zw/gui/panels/camera_controls.h"

#include <QColor>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QStringList>
#include <QToolButton>

#include "ui_camera_controls.h"
#include "zw/gui/actions.h"
#include "zw/gui/application.h"
#include "zw/gui/models/camera_groups.h"
#include "zw/app/platform.h"
#include "zw/camera/cameraproperty.h"
#include "zw/core/stringarray.h"

namespace zw {

namespace {

// Drives a form that chooses which cameras the application's commands act on and shows the
// selected camera's properties. Choices go out through the shared Actions object: the selection
// widgets end in applySelection(), while buttons, property combos and steppers connect straight to
// Actions. State comes back through refresh(), which runs after a choice, when the panel is shown,
// and on camera and warning signals. It refills a combo only when the camera's version stamps
// differ from those kept in the PropertyRow. The rows are built in the constructor and indexed by
// property type, so they must exist before the first applySelection().
QString tr_camera(const char* text) { return QCoreApplication::translate("CameraControls", text); }

// The warning flag of property i is 5 + i.
constexpr u32 kFirstPropertyWarning = 5;

// Status, Metadata, PropertyValue, PropertyRange, Power, DateTime, Capture,
// Autofocus, Video, Bulb, MirrorLockup and MemoryCard.
constexpr u32 kRefreshFlags = 0x3CFD8;

// A single arg() call replaces both %1 marks with the same colour. name() gives the #rrggbb form:
// QColor(244, 129, 32) becomes #f48120.
QString label_style(const QColor& colour) {
    return QStringLiteral("QLabel { color: %1; } QGroupBox::title { color: %1; }").arg(colour.name());
}

// Leaves a widget whose state already matches alone.
void set_enabled(QWidget* w, bool enabled) {
    // Null is accepted because rows of properties without steps have no decrement and increment
    // buttons.
    if (w && w->isEnabled() != enabled) w->setEnabled(enabled);
}

}  // namespace

// The order is form, camera list, property rows, connections, first selection. The widgets get
// their starting state before they are connected, so those changes reach no slot; the closing
// applySelection() is what puts the starting choice into effect.
CameraControls::CameraControls(const guideps_t& deps, QWidget* parent)
    : QWidget(parent), ui(new Ui::CameraControls), cameraList(deps.cameras, nullptr), rows{}, labels{}, deps(deps) {
    ui->setupUi(this);
    ui->radioSingleCamera->setChecked(true);

    cameraList.showLost(false);
    cameraList.showAbsent(false);
    cameraList.filterGroup(false);
    cameraList.setDynamicSortFilter(true);
    cameraList.setSortCaseSensitivity(Qt::CaseSensitive);
    // The combo displays column 1, the same column the list is sorted by, and the dynamic sort
    // keeps the order when cameras come or change.
    cameraList.sort(1, Qt::AscendingOrder);
    ui->comboCameraList->setModel(&cameraList);
    ui->comboCameraList->setModelColumn(1);
    GUIApplication* app = deps.app;
    if (app) ui->comboCameraGroup->setModel(app->cameraGroupsModel());

    // The property rows, below the bulb timer, in the controls' order.
    auto* grid = ui->gridLayout_2;
    const int firstLine = grid->rowCount();
    for (u32 r = 0; r < CAMERA_NUM_PROPERTIES; ++r) {
        // Two orders meet here: r is the place on screen, d.type the property's own number. The
        // rows and labels arrays are indexed by type, so that selectProperty(), refreshRow() and
        // colourLabels() find them without a search. The controls order must therefore yield each
        // type once: a type left out would keep a null combo, which the connect loop and
        // clearRow() dereference.
        const camerapropertydesc_t& d = cameraproperty_desc(cameraproperty_in_controls_order(r));
        const QString stem = QString::fromLatin1(d.stem);
        const int line = firstLine + int(r);
        auto* label = new QLabel(tr_camera(d.label) + QStringLiteral(":"), this);
        label->setObjectName(QStringLiteral("label") + stem);
        label->setAlignment(Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
        grid->addWidget(label, line, 0);
        auto* combo = new QComboBox(this);
        combo->setObjectName(QStringLiteral("combo") + stem);
        combo->setMinimumWidth(120);
        combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        PropertyRow& row = rows[d.type];
        row.combo = combo;
        row.decrement = nullptr;
        row.increment = nullptr;
        // Stepped properties put their two buttons in columns 2 and 3. For the others the combo
        // spans columns 1 to 3, so both kinds of row end at the same edge.
        if (d.steps) {
            grid->addWidget(combo, line, 1);
            row.decrement = new QToolButton(this);
            row.decrement->setObjectName(QStringLiteral("buttonDecr") + stem);
            row.decrement->setMaximumWidth(35);
            grid->addWidget(row.decrement, line, 2);
            row.increment = new QToolButton(this);
            row.increment->setObjectName(QStringLiteral("buttonIncr") + stem);
            row.increment->setMaximumWidth(35);
            grid->addWidget(row.increment, line, 3);
        } else {
            grid->addWidget(combo, line, 1, 1, 3);
        }
        row.property = d.type;
        // These are the row's own copies of the slot's stamps. refreshRow() compares the two to
        // tell whether the combo is out of date.
        version_init(row.valueStamp);
        version_init(row.rangeStamp);
        labels[d.type] = label;
    }

    // currentIndexChanged is sent for changes made by code as well as by the user. That is why
    // handleCameraSelectionChanged() and the destructor block this combo's signals.
    connect(ui->comboCameraList, &QComboBox::currentIndexChanged, this, &CameraControls::handleCameraList);
    connect(ui->radioMultipleCameras, &QRadioButton::toggled, this, &CameraControls::handleMultiMode);
    connect(ui->checkLimitToGroup, &QCheckBox::toggled, this, &CameraControls::handleLimitToGroup);
    connect(ui->comboCameraGroup, &QComboBox::currentTextChanged, this, &CameraControls::handleCameraGroup);
    // Without an application there is no Actions object to command, so nothing is connected here,
    // and applySelection() and refresh() return at once.
    if (app) {
        Actions* actions = &app->actions();
        connect(ui->buttonConnect, &QPushButton::clicked, actions, &Actions::cameraConnect);
        connect(ui->buttonVideo, &QPushButton::clicked, actions, &Actions::cameraEnableVideo);
        connect(ui->buttonShoot, &QPushButton::clicked, actions, &Actions::cameraShoot);
        connect(ui->buttonDisconnect, &QPushButton::clicked, actions, &Actions::cameraDisconnect);
        connect(ui->buttonAutofocus, &QPushButton::clicked, actions, &Actions::cameraAutofocus);
        connect(ui->spinBulbTimer, &QDoubleSpinBox::valueChanged, actions, &Actions::cameraSetBulbTimer);
        for (const PropertyRow& row : rows) {
            const u32 type = row.property;
            // textActivated comes only from a choice by the user. refreshRow() can thus refill the
            // combo and move its index without sending the camera's own value back to it as a new
            // setting.
            connect(row.combo, &QComboBox::textActivated, actions,
                    [actions, type](const QString& value) { actions->setProperty(type, value); });
            if (row.decrement)
                connect(row.decrement, &QToolButton::clicked, actions,
                        [actions, type] { actions->incrementProperty(type, -1); });
            if (row.increment)
                connect(row.increment, &QToolButton::clicked, actions,
                        [actions, type] { actions->incrementProperty(type, 1); });
        }

        connect(app, &GUIApplication::optionsChanged, this, &CameraControls::handleOptionsChanged);
        connect(app, &GUIApplication::camerasChanged, this, &CameraControls::handleCamerasChanged);
        connect(actions, &Actions::cameraSelectionChanged, this, &CameraControls::handleCameraSelectionChanged);
        connect(app, &GUIApplication::cameraAdded, this, &CameraControls::cameraAdded);
        connect(app, &GUIApplication::cameraUpdated, this, &CameraControls::cameraUpdated);
        connect(app, &GUIApplication::warningsUpdated, this, &CameraControls::warningsUpdated);

        // The command object starts with the form's bulb time.
        actions->cameraSetBulbTimer(ui->spinBulbTimer->value());
    }

    // Single mode was checked before handleMultiMode() was connected, so the group widgets have to
    // be switched off here by hand.
    ui->checkLimitToGroup->setEnabled(false);
    ui->comboCameraGroup->setEnabled(false);
    applySelection();
}

CameraControls::~CameraControls() {
    {
        // The widgets are read while ui still exists. Single is tested first because the group box
        // can remain ticked while single mode is on: handleMultiMode() disables it but does not
        // clear it.
        options_t& options = deps.options;
        string_from_qstring(options.cameraSelectionGroup, ui->comboCameraGroup->currentText());
        const char* mode = ui->radioSingleCamera->isChecked()   ? "Single"
                           : ui->checkLimitToGroup->isChecked() ? "Group"
                                                                : "All";
        string_copy_cstr(options.cameraSelectionMode, mode);
    }
    // The camera list goes before the combo that shows it: the combo's
    // changes must no longer apply a choice.
    ui->comboCameraList->blockSignals(true);
    // This frees only the struct of pointers. The widgets are children of the panel and go later,
    // in the QWidget destructor, when the cameraList member has already been destroyed.
    delete ui;
}

// The refresh comes before the base handler, so the widgets already hold the camera's present
// state as the panel appears.
void CameraControls::showEvent(QShowEvent* event) {
    refresh();
    QWidget::showEvent(event);
}

void CameraControls::cameraAdded(gridcamera_t*) { refresh(); }

// The panel shows one camera, so updates of the others are dropped. An update counts if it shares
// at least one bit with the mask: flags 0x8 give 0x8 & 0x3CFD8 = 0x8 and refresh, while 0x20 gives
// 0 and is ignored.
void CameraControls::cameraUpdated(gridcamera_t* camera, uint32_t flags) {
    GUIApplication* app = deps.app;
    if (!app || camera != app->actions().selectedCamera()) return;
    if (flags & kRefreshFlags) refresh();
}

void CameraControls::warningsUpdated(gridwarnings_t warnings) { colourLabels(warnings); }

// Makes the combo follow a selection that was made elsewhere. Signals are blocked while the index
// moves, since handleCameraList() would otherwise apply the selection a second time. The former
// blocking state is put back rather than simply cleared. A camera that the list filters out is not
// found, and the combo then stays as it is.
void CameraControls::handleCameraSelectionChanged() {
    GUIApplication* app = deps.app;
    if (!app) return;
    gridcamera_t* camera = app->actions().selectedCamera();
    QComboBox* combo = ui->comboCameraList;
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemData(i, Qt::UserRole).value<gridcamera_t*>() != camera) continue;
        const bool blocked = combo->blockSignals(true);
        combo->setCurrentIndex(i);
        combo->blockSignals(blocked);
        return;
    }
}

void CameraControls::handleCamerasChanged() { refresh(); }

void CameraControls::handleCameraList(int) { applySelection(); }

// The toggled signal of the multiple-cameras button comes for both directions, so this also
// handles the return to single mode. The group combo needs two conditions, multi mode and a ticked
// group box, whereas the box needs only the first.
void CameraControls::handleMultiMode(bool isEnabled) {
    ui->checkLimitToGroup->setEnabled(isEnabled);
    ui->comboCameraGroup->setEnabled(isEnabled && ui->checkLimitToGroup->isChecked());
    applySelection();
}

// The mode need not be tested here, as the user can reach this box only in multi mode.
void CameraControls::handleLimitToGroup(bool limitToGroup) {
    ui->comboCameraGroup->setEnabled(limitToGroup);
    applySelection();
}

void CameraControls::handleCameraGroup(QString) { applySelection(); }

// The switch for mismatch warnings is itself an option, so the labels are coloured anew from the
// grid's present warnings instead of waiting for the next warningsUpdated signal.
void CameraControls::handleOptionsChanged() {
    const gridwarnings_t warnings = *grid_warnings(deps.grid);
    colourLabels(warnings);
}

// An out-of-range type is ignored, which keeps the index inside the rows array.
void CameraControls::selectProperty(u32 type) {
    if (type < CAMERA_NUM_PROPERTIES) rows[type].combo->setFocus(Qt::ShortcutFocusReason);
}

// Turns the state of the widgets into one of three Actions calls. The camera current in the list
// goes along in each of them; an empty list gives an invalid QVariant and so a null camera. The
// refresh at the end is needed because the selected camera may now be another one.
void CameraControls::applySelection() {
    GUIApplication* app = deps.app;
    if (!app) return;
    Actions& actions = app->actions();
    gridcamera_t* camera = ui->comboCameraList->currentData(Qt::UserRole).value<gridcamera_t*>();
    if (ui->radioSingleCamera->isChecked()) {
        actions.selectCamera(camera);
    } else if (ui->checkLimitToGroup->isChecked()) {
        string_scope_t group;
        string_from_qstring(group.s, ui->comboCameraGroup->currentText());
        actions.selectCameraGroup(group.s, camera);
    } else {
        actions.selectAllCameras(camera);
    }
    refresh();
}

// Takes everything from the selected camera, not from the combo. connected implies a non-null
// camera, so the code under it may dereference the pointer. Without a connection the flags stay
// false and the power text empty, which switches the matching controls off.
void CameraControls::refresh() {
    GUIApplication* app = deps.app;
    if (!app) return;
    Actions& actions = app->actions();
    gridcamera_t* camera = actions.selectedCamera();
    const bool connected = camera && grid_is_camera_connected(deps.grid, camera);
    bool autofocus = false, video = false, recording = false, bulb = false, mirrorLockup = false;
    QString power;
    if (connected) {
        const camera_t& c = camera->camera;
        autofocus = c.autofocus.is_supported;
        video = c.video.is_supported;
        recording = c.video.is_enabled;
        bulb = c.bulb.is_enabled;
        mirrorLockup = c.mirrorlockup.is_enabled;
        power = qstring_from_string(camera->power_text);
    }
    ui->buttonShoot->setEnabled(connected && !mirrorLockup);
    ui->buttonAutofocus->setEnabled(autofocus);
    ui->buttonVideo->setEnabled(video);
    ui->spinBulbTimer->setEnabled(bulb);
    ui->spinBulbTimer->setVisible(bulb);
    ui->labelBulbTimer->setEnabled(bulb);
    ui->labelBulbTimer->setVisible(bulb);
    // setChecked() does not send clicked, so following the camera's recording state does not issue
    // the video command again. It must come before the button's text is set below, which reads
    // isChecked().
    ui->buttonVideo->setChecked(recording);

    // With several cameras selected, the connection state of one says nothing about the rest, so
    // both buttons stay usable while there is a camera. In the remaining modes they exclude each
    // other: a connected camera enables only Disconnect, an unconnected one only Connect, and no
    // camera neither.
    const u32 mode = actions.cameraSelection().mode;
    if (mode == ACTIONS_CAMERA_Group || mode == ACTIONS_CAMERA_Multiple || mode == ACTIONS_CAMERA_All) {
        ui->buttonConnect->setEnabled(camera != nullptr);
        ui->buttonDisconnect->setEnabled(camera != nullptr);
    } else {
        ui->buttonConnect->setEnabled(!connected && camera != nullptr);
        ui->buttonDisconnect->setEnabled(connected);
    }
    ui->buttonVideo->setText(ui->buttonVideo->isChecked() ? tr_camera("STOP Video") : tr_camera("Video"));
    ui->labelBatteryText->setText(power);

    for (PropertyRow& row : rows) {
        if (connected)
            refreshRow(row, camera);
        else
            clearRow(row);
    }
}

// The range is handled before the value because findText() searches only the items the combo holds
// at that moment. A new value that arrives together with a new range would otherwise be looked up
// in the old list.
void CameraControls::refreshRow(PropertyRow& row, gridcamera_t* camera) {
    const camerapropertyslot_t& slot = camera->camera.properties[row.property];
    // Comparing stamps spares the combo a clear() on each refresh, which would take the items from
    // under an open pop-up.
    if (version_ne(slot.range_stamp, row.rangeStamp)) {
        version_copy(row.rangeStamp, slot.range_stamp);
        QStringList texts;
        const u64 n = stringarray_size(slot.range);
        texts.reserve(int(n));
        for (u64 i = 0; i < n; ++i) texts.push_back(qstring_from_string(stringarray_get(slot.range, i)));
        row.combo->clear();
        row.combo->addItems(texts);
    }
    if (version_ne(slot.value_stamp, row.valueStamp)) {
        version_copy(row.valueStamp, slot.value_stamp);
        // Exact and case-sensitive; no match leaves no current item.
        row.combo->setCurrentIndex(row.combo->findText(qstring_from_string(slot.value)));
    }
    set_enabled(row.combo, slot.is_writeable);
    set_enabled(row.decrement, slot.is_writeable);
    set_enabled(row.increment, slot.is_writeable);
}

// The stamps are reset along with the items. If they were kept, a camera that returned with the
// same stamps would count as already shown, and its combo would stay empty.
void CameraControls::clearRow(PropertyRow& row) {
    if (row.combo->count() > 0) row.combo->clear();
    set_enabled(row.combo, false);
    set_enabled(row.decrement, false);
    set_enabled(row.increment, false);
    version_reset(row.valueStamp);
    version_reset(row.rangeStamp);
}

// The labels are indexed by property type, and so are the flags, only shifted by 5: property 0
// reads flag 5, property 3 reads flag 8. With the option off, each label gets the normal colour
// whatever the flags say. The refresh at the end makes a warning update re-read the camera too.
void CameraControls::colourLabels(const gridwarnings_t& warnings) {
    const QString normal = label_style(QColor(255, 255, 255));
    const QString warning = label_style(QColor(244, 129, 32));
    bool show = false;
    show = deps.options.showMismatchWarning;
    for (u32 i = 0; i < CAMERA_NUM_PROPERTIES; ++i) {
        const bool flagged = show && warnings.flags[kFirstPropertyWarning + i] != 0;
        labels[i]->setStyleSheet(flagged ? warning : normal);
    }
    refresh();
}

}  // namespace zw

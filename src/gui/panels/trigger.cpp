// The trigger controls panel.
#include "zw/gui/panels/trigger.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>

#include "ui_trigger.h"
#include "zw/gui/actions.h"
#include "zw/gui/application.h"

namespace zw {

namespace {

// Connects the trigger form to the application's camera actions and shows the state of the
// selected camera. Commands flow outwards: buttons, boxes and the slider are wired directly to
// slots of Actions. State flows back through updateControls, which rereads the selected camera
// whenever the selection changes, a camera is added, or a relevant update arrives for it. Since
// the zoom controls both show and command the position, values are put into them with signals
// blocked; otherwise showing a position would send it to the camera as a new command.
QString tr_trigger(const char* text) { return QCoreApplication::translate("TriggerControls", text); }

// Status, ShutterButton and PowerZoom.
constexpr u32 kUpdateFlags = 0xc00008;

// Sets a value that differs from the control's, without its signals, so that
// showing the zoom never moves it.
template <typename Control>
void set_quietly(Control* control, int value) {
    if (control->value() == value) return;
    // The former blocking state is put back afterwards, not simply cleared, so blocking set by a
    // caller survives.
    const bool blocked = control->blockSignals(true);
    control->setValue(value);
    control->blockSignals(blocked);
}

}  // namespace

// Without an application there are no actions to connect to, so the form is built and left as it
// is.
TriggerControls::TriggerControls(const guideps_t& deps, QWidget* parent)
    : QWidget(parent), ui(new Ui::TriggerControls), deps(deps) {
    ui->setupUi(this);
    GUIApplication* app = deps.app;
    if (!app) return;
    Actions* actions = &app->actions();
    {
        const int interval = deps.options.triggerInterval;
        // Set before valueChanged is connected below, so the box does not pass the interval on by
        // itself. The direct call after it does so, exactly once.
        ui->spin_cameraTriggerInterval->setValue(interval);
        actions->cameraSetTriggerInterval(interval);
    }

    connect(ui->button_cameraPressShutterButton, &QPushButton::clicked, actions, &Actions::cameraPressShutterButton);
    connect(ui->button_cameraSetShutterButtonOff, &QPushButton::clicked, actions, &Actions::cameraSetShutterButtonOff);
    connect(ui->button_cameraSetShutterButtonHalf, &QPushButton::clicked, actions,
            &Actions::cameraSetShutterButtonHalf);
    connect(ui->button_cameraSetShutterButtonFull, &QPushButton::clicked, actions,
            &Actions::cameraSetShutterButtonFull);
    connect(ui->button_cameraEngageTrigger, &QPushButton::clicked, actions, &Actions::cameraEngageTrigger);
    connect(ui->button_cameraReleaseTrigger, &QPushButton::clicked, actions, &Actions::cameraReleaseTrigger);
    connect(ui->button_cameraCancelTrigger, &QPushButton::clicked, actions, &Actions::cameraCancelTrigger);
    connect(ui->button_cameraSynchronisedTrigger, &QPushButton::clicked, actions, &Actions::cameraSynchronisedTrigger);
    connect(ui->spin_cameraTriggerInterval, &QSpinBox::valueChanged, actions, &Actions::cameraSetTriggerInterval);
    connect(ui->spin_cameraLatchIndex, &QSpinBox::valueChanged, actions, &Actions::cameraSetLatchIndex);
    connect(ui->button_cameraEngageLatch, &QPushButton::clicked, actions, &Actions::cameraEngageLatch);
    connect(ui->button_cameraReleaseLatch, &QPushButton::clicked, actions, &Actions::cameraReleaseLatch);
    connect(ui->slider_cameraPowerZoomPosition, &QSlider::valueChanged, actions, &Actions::cameraPowerZoomPosition);
    connect(ui->spin_cameraPowerZoomPosition, &QSpinBox::valueChanged, actions, &Actions::cameraPowerZoomPosition);
    // Mirrors a drag into the box quietly. Dragging to 40 sends 40 through the slider's
    // valueChanged; if the box also signalled, the same position would be sent a second time.
    connect(ui->slider_cameraPowerZoomPosition, &QSlider::sliderMoved, this, &TriggerControls::setPowerZoomSpin);
    connect(ui->button_cameraPowerZoomWide, &QPushButton::clicked, actions, &Actions::cameraPowerZoomWide);
    connect(ui->button_cameraPowerZoomTele, &QPushButton::clicked, actions, &Actions::cameraPowerZoomTele);
    connect(ui->button_cameraPowerZoomStop, &QPushButton::clicked, actions, &Actions::cameraPowerZoomStop);
    connect(actions, &Actions::cameraSelectionChanged, this, &TriggerControls::updateControls);
    connect(app, &GUIApplication::cameraAdded, this, &TriggerControls::handleCameraAdded);
    connect(app, &GUIApplication::cameraUpdated, this, &TriggerControls::handleCameraUpdated);

    // The signals report later changes, so the state at construction is shown here.
    updateControls();
}

TriggerControls::~TriggerControls() { delete ui; }

// The added camera itself is not needed: updateControls looks up the selection afresh, which the
// addition may have affected.
void TriggerControls::handleCameraAdded(gridcamera_t*) { updateControls(); }

void TriggerControls::handleCameraUpdated(gridcamera_t* camera, uint32_t flags) {
    GUIApplication* app = deps.app;
    // One matching bit is enough: flags of 0x8 pass the mask 0xc00008, while 0x1 gives 0 and is
    // dropped. Updates of cameras other than the selected one are dropped too, since the panel
    // shows a single camera.
    if (!app || camera != app->actions().selectedCamera() || !(flags & kUpdateFlags)) return;
    updateControls();
}

// Rebuilds the whole state from the selected camera and takes nothing from the signal that led
// here, so it can be called at any time and repeatedly.
void TriggerControls::updateControls() {
    GUIApplication* app = deps.app;
    if (!app) return;
    gridcamera_t* camera = app->actions().selectedCamera();
    // The null test comes first, and the two support flags below are read only when this is true,
    // so a missing selection is not dereferenced. It simply disables the controls.
    const bool connected = camera && grid_is_camera_connected(deps.grid, camera);
    const bool shutter = connected && camera->camera.shutterbutton.is_supported;
    for (QPushButton* b : {ui->button_cameraPressShutterButton, ui->button_cameraSetShutterButtonOff,
                           ui->button_cameraSetShutterButtonHalf, ui->button_cameraSetShutterButtonFull})
        b->setEnabled(shutter);
    const bool zoom = connected && camera->camera.powerzoom.is_supported;
    // The list type is spelled out because the widgets are of different classes, from which no
    // common element type can be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{
             ui->spin_cameraPowerZoomPosition, ui->slider_cameraPowerZoomPosition, ui->button_cameraPowerZoomTele,
             ui->button_cameraPowerZoomWide, ui->button_cameraPowerZoomStop})
        w->setEnabled(zoom);

    // Without a usable zoom both controls go to 0, so they do not keep the position of the camera
    // shown before.
    int value = 0;
    if (zoom) {
        const s32 position = camera->camera.powerzoom.position;
        const s32 target = camera->camera.powerzoom.target;
        // A negative target means that no move is under way; 0 is a valid target.
        const bool moving = target >= 0;
        ui->label_cameraPowerZoomPosition->setText(QString::number(position));
        // The number is inserted after translation, so a translated text must keep its %1.
        ui->label_cameraPowerZoomStatus->setText(moving ? tr_trigger("Moving to %1").arg(target) : tr_trigger("Ready"));
        ui->buttonStatusIcon->setVisible(!moving);
        ui->buttonBusyIcon->setVisible(moving);
        // During a move the controls show where the zoom is going and the label where it is. With
        // position 30 and target 70, the label reads 30, the status "Moving to 70", and box and
        // slider stand at 70. Once the target is -1, they show the position itself and the status
        // is "Ready".
        value = moving ? target : position;
    } else {
        ui->label_cameraPowerZoomPosition->clear();
        ui->label_cameraPowerZoomStatus->clear();
        ui->buttonStatusIcon->hide();
        ui->buttonBusyIcon->hide();
    }
    // Both controls get the same value, so a position set through one also appears in the other at
    // the next refresh.
    set_quietly(ui->spin_cameraPowerZoomPosition, value);
    set_quietly(ui->slider_cameraPowerZoomPosition, value);
}

// Receives the slider's sliderMoved, which is emitted while the user drags and not by setValue, so
// refreshes from updateControls do not pass through here.
void TriggerControls::setPowerZoomSpin(int value) { set_quietly(ui->spin_cameraPowerZoomPosition, value); }

void TriggerControls::setPowerZoomSlider(int value) { set_quietly(ui->slider_cameraPowerZoomPosition, value); }

}  // namespace zw

// The options pop-up of a live view panel.
#include "zw/gui/panels/liveview_options.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSignalBlocker>

#include "ui_liveview_options.h"
#include "zw/gui/application.h"
#include "zw/app/appcontext.h"
#include "zw/app/platform.h"

namespace zw {

namespace {

// Keeps a form of check boxes, sliders and a camera list in step with one record of the shared
// options. handleOptionsChanged fills the form from the record, updateOptions writes the form
// back, and both end with optionsUpdated. An empty camera key in the record means following the
// application's selected camera; any other key is looked up in the list. Because rows come and go,
// listChanging and listChanged bracket such changes, so that an index the combo moves by itself is
// not stored as a choice.
constexpr int CAMERA_ROLE = 256;

QString percent_text(int value) { return QStringLiteral("%1 %").arg(value); }

QString tr_lv(const char* text) { return QCoreApplication::translate("LiveviewOptionsWidget", text); }

}  // namespace

LiveviewOptionsWidget::LiveviewOptionsWidget(const guideps_t& deps, int displayIndex, QWidget* parent)
    : QWidget(parent),
      ui(new Ui::LiveviewOptionsWidget),
      index(displayIndex),
      cameraModel(deps.cameras, nullptr),
      deps(deps) {
    ui->setupUi(this);
    for (QLabel* label : {ui->label_brightnessBoost, ui->label_overlayTransparency}) {
        // The label is measured with a three-digit text and then fixed, so the layout does not
        // shift when the value goes from 5 to 100.
        label->setText(QStringLiteral("000 %"));
        label->setFixedSize(label->sizeHint());
    }

    cameraModel.showLost(true);
    cameraModel.showAbsent(true);
    cameraModel.filterGroup(false);
    cameraModel.setDynamicSortFilter(true);
    cameraModel.setSortCaseSensitivity(Qt::CaseSensitive);
    cameraModel.sort(1, Qt::AscendingOrder);
    // Disabled until handleOptionsChanged, at the end of the constructor, knows whether the record
    // names a camera.
    ui->combo_cameraList->setEnabled(false);
    ui->combo_cameraList->setModel(&cameraModel);
    ui->combo_cameraList->setModelColumn(1);

    if (GUIApplication* app = deps.app) {
        connect(app, &GUIApplication::optionsChanged, this, &LiveviewOptionsWidget::handleOptionsChanged);
        // Only a panel following the active camera changes with the selection:
        // another keeps its stored camera, also while that is not listed yet.
        connect(&app->actions(), &Actions::cameraSelectionChanged, this, [this] {
            if (ui->check_useActiveCamera->isChecked()) updateOptions();
        });
    }
    // toggled also fires when code changes a box, which is why the methods that set this box or
    // the combo block their signals first.
    connect(ui->check_useActiveCamera, &QCheckBox::toggled, this, &LiveviewOptionsWidget::updateOptions);
    connect(ui->combo_cameraList, &QComboBox::currentIndexChanged, this, &LiveviewOptionsWidget::comboIndexChanged);
    // After the combo's own connections, so the combo has settled when the
    // change ends.
    for (auto about : {&QAbstractItemModel::rowsAboutToBeInserted, &QAbstractItemModel::rowsAboutToBeRemoved})
        connect(&cameraModel, about, this, &LiveviewOptionsWidget::listChanging);
    for (auto done : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(&cameraModel, done, this, &LiveviewOptionsWidget::listChanged);
    // Sorting and resets can move the current row just as insertions and removals do, so they are
    // bracketed in the same way.
    connect(&cameraModel, &QAbstractItemModel::layoutAboutToBeChanged, this, &LiveviewOptionsWidget::listChanging);
    connect(&cameraModel, &QAbstractItemModel::layoutChanged, this, &LiveviewOptionsWidget::listChanged);
    connect(&cameraModel, &QAbstractItemModel::modelAboutToBeReset, this, &LiveviewOptionsWidget::listChanging);
    connect(&cameraModel, &QAbstractItemModel::modelReset, this, &LiveviewOptionsWidget::listChanged);
    for (QCheckBox* box :
         {ui->check_mouseWheelFocus, ui->check_showIndicator, ui->check_showStatistics, ui->check_applyPhotoRotation,
          ui->check_applyCameraRotation, ui->check_applyMirror, ui->check_showOverlay})
        connect(box, &QCheckBox::toggled, this, &LiveviewOptionsWidget::updateOptions);
    connect(ui->slider_brightnessBoost, &QSlider::valueChanged, this, &LiveviewOptionsWidget::updateOptions);
    connect(ui->slider_overlayTransparency, &QSlider::valueChanged, this, &LiveviewOptionsWidget::updateOptions);
    connect(ui->button_selectOverlayImage, &QPushButton::clicked, this, &LiveviewOptionsWidget::selectOverlayImage);
    // Fills the form once all connections stand; the blockers inside keep those from writing a
    // half-filled form into the record.
    handleOptionsChanged();
}

LiveviewOptionsWidget::~LiveviewOptionsWidget() { delete ui; }

// Points into the shared options, so a write through it is seen at once by whoever reads the
// record. The index must be a valid position in that array.
liveviewoptions_t* LiveviewOptionsWidget::liveviewOptions() const { return &deps.options.liveview[index]; }

// Null for row -1, which the combo reports when nothing is current, and for a row whose data holds
// no camera.
gridcamera_t* LiveviewOptionsWidget::comboCamera(int row) const {
    if (row < 0) return nullptr;
    const QVariant v = ui->combo_cameraList->itemData(row, CAMERA_ROLE);
    return v.canConvert<gridcamera_t*>() ? v.value<gridcamera_t*>() : nullptr;
}

// A null camera ends the loop at once and gives -1, so it cannot match a row that has no camera.
int LiveviewOptionsWidget::findCamera(const gridcamera_t* camera) const {
    for (int row = 0; camera && row < ui->combo_cameraList->count(); ++row)
        if (comboCamera(row) == camera) return row;
    return -1;
}

// The record stores a key and not a pointer, so a stored camera can be found again whenever it
// enters the list.
int LiveviewOptionsWidget::findCameraKey(const string_t& key) const {
    for (int row = 0; row < ui->combo_cameraList->count(); ++row)
        if (const gridcamera_t* c = comboCamera(row); c && string_eq(c->camera.key, key)) return row;
    return -1;
}

// Gives the row the combo should show, or -1 when that camera is not listed; callers then leave
// the combo where it is.
int LiveviewOptionsWidget::recordRow(const liveviewoptions_t& r, bool useActive) const {
    if (!useActive) return findCameraKey(r.camera);
    GUIApplication* app = deps.app;
    return findCamera(app ? app->actions().selectedCamera() : nullptr);
}

void LiveviewOptionsWidget::listChanging() {
    // A second start before the end is ignored, so shownBefore keeps the camera from before the
    // first one.
    if (changingList) return;
    changingList = true;
    // Taken now, because the combo may already show another row by the time the change is over.
    shownBefore = camera();
}

void LiveviewOptionsWidget::listChanged() {
    if (!changingList) return;
    changingList = false;
    {
        // changingList is already false here, so this blocker is what keeps setCurrentIndex from
        // reaching updateOptions.
        const QSignalBlocker blocker(ui->combo_cameraList);
        const int row = recordRow(*liveviewOptions(), ui->check_useActiveCamera->isChecked());
        // This is also how a stored camera missing at the start gets selected: once its row is
        // inserted, its key is found.
        if (row >= 0) ui->combo_cameraList->setCurrentIndex(row);
    }
    // Listeners hear of a list change only if it altered the camera in effect, not for rows that
    // merely moved.
    if (camera() != shownBefore) Q_EMIT optionsUpdated();
}

void LiveviewOptionsWidget::comboIndexChanged() {
    // During a list change the new index is the combo's own reaction; storing it would replace the
    // key the user chose.
    if (!changingList) updateOptions();
}

gridcamera_t* LiveviewOptionsWidget::camera() const {
    if (ui->check_useActiveCamera->isChecked()) {
        GUIApplication* app = deps.app;
        return app ? app->actions().selectedCamera() : nullptr;
    }
    return comboCamera(ui->combo_cameraList->currentIndex());
}

void LiveviewOptionsWidget::showValues(const liveviewoptions_t& r) {
    ui->label_brightnessBoost->setText(percent_text(r.brightnessBoost));
    ui->label_overlayTransparency->setText(percent_text(r.overlayTransparency));
}

void LiveviewOptionsWidget::handleOptionsChanged() {
    const liveviewoptions_t& r = *liveviewOptions();
    const bool useActive = string_is_empty(r.camera);
    {
        // Without the blockers the first setter to change a control would run updateOptions, which
        // reads the whole form and would overwrite the record with controls not filled yet. They
        // end with this block, before optionsUpdated goes out.
        const QSignalBlocker blockers[] = {
            QSignalBlocker(ui->check_useActiveCamera),     QSignalBlocker(ui->combo_cameraList),
            QSignalBlocker(ui->check_mouseWheelFocus),     QSignalBlocker(ui->check_showIndicator),
            QSignalBlocker(ui->check_showStatistics),      QSignalBlocker(ui->check_applyPhotoRotation),
            QSignalBlocker(ui->check_applyCameraRotation), QSignalBlocker(ui->check_applyMirror),
            QSignalBlocker(ui->check_showOverlay),         QSignalBlocker(ui->slider_brightnessBoost),
            QSignalBlocker(ui->slider_overlayTransparency)};
        ui->check_mouseWheelFocus->setChecked(r.mouseWheelFocus);
        ui->check_showIndicator->setChecked(r.showIndicator);
        ui->check_showStatistics->setChecked(r.showStatistics);
        ui->check_applyPhotoRotation->setChecked(r.applyPhotoRotation);
        ui->check_applyCameraRotation->setChecked(r.applyCameraRotation);
        ui->check_applyMirror->setChecked(r.applyMirror);
        ui->check_showOverlay->setChecked(r.showOverlay);
        // The slider counts in tens: 150 is shown as 15, and updateOptions turns 15 back into 150.
        // A value between steps is rounded down, so 155 also gives 15.
        ui->slider_brightnessBoost->setValue(r.brightnessBoost / 10);
        ui->slider_overlayTransparency->setValue(r.overlayTransparency);
        showValues(r);

        ui->check_useActiveCamera->setChecked(useActive);
        ui->combo_cameraList->setEnabled(!useActive);
        // For a camera that is not listed the combo keeps its row, and the record keeps its key.
        if (const int row = recordRow(r, useActive); row >= 0) ui->combo_cameraList->setCurrentIndex(row);
    }
    Q_EMIT optionsUpdated();
}

void LiveviewOptionsWidget::updateOptions() {
    liveviewoptions_t& r = *liveviewOptions();
    {
        // Only these two need blocking: the combo's row may be set below, while the other inputs
        // are just read.
        const QSignalBlocker b1(ui->check_useActiveCamera), b2(ui->combo_cameraList);
        r.mouseWheelFocus = ui->check_mouseWheelFocus->isChecked();
        r.showIndicator = ui->check_showIndicator->isChecked();
        r.showStatistics = ui->check_showStatistics->isChecked();
        r.applyPhotoRotation = ui->check_applyPhotoRotation->isChecked();
        r.applyCameraRotation = ui->check_applyCameraRotation->isChecked();
        r.applyMirror = ui->check_applyMirror->isChecked();
        r.showOverlay = ui->check_showOverlay->isChecked();
        r.brightnessBoost = ui->slider_brightnessBoost->value() * 10;
        r.overlayTransparency = ui->slider_overlayTransparency->value();
        showValues(r);

        const bool useActive = ui->check_useActiveCamera->isChecked();
        ui->combo_cameraList->setEnabled(!useActive);
        if (useActive) {
            // The empty key is what marks following. The combo, though disabled, still moves to
            // the selected camera, so unchecking the box later starts from the camera that was on
            // show.
            string_clear(r.camera);
            if (const int row = recordRow(r, true); row >= 0) ui->combo_cameraList->setCurrentIndex(row);
        } else if (const gridcamera_t* c = comboCamera(ui->combo_cameraList->currentIndex())) {
            // Reached only with a camera in the current row; without one the stored key is left
            // alone.
            string_copy(r.camera, c->camera.key);
        }
    }
    Q_EMIT optionsUpdated();
}

void LiveviewOptionsWidget::selectOverlayImage() {
    // A native file dialog can change the working directory of the process, so it is kept here and
    // put back at the end, after a cancel too.
    const QString cwd = QDir::currentPath();
    liveviewoptions_t& r = *liveviewOptions();
    const QString stored = qstring_from_string(r.overlayImage);
    const QString start = !stored.isEmpty() && QFileInfo::exists(stored) ? stored : cwd;
    const QString path =
        QFileDialog::getOpenFileName(nullptr, tr_lv("Select Overlay Image"), start, tr_lv("All Files (*.*)"));
    // An empty path means the dialog was cancelled, and the earlier overlay stays. The path has no
    // control in the form, so it is stored here and not by updateOptions.
    if (!path.isEmpty()) {
        string_from_qstring(r.overlayImage, path);
        Q_EMIT optionsUpdated();
    }
    QDir::setCurrent(cwd);
}

}  // namespace zw

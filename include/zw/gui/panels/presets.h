// The "Presets" panel: the camera presets in a combo sorted by name, the
// stored settings of the chosen one, and buttons to add, remove and apply
// presets.
#pragma once

#include <QModelIndex>
#include <QWidget>

#include "zw/gui/deps.h"
#include "zw/gui/metatypes.h"
#include "zw/app/presets.h"

class QLabel;
class QSortFilterProxyModel;

namespace Ui {
class PresetControls;
}

namespace zw {

class AddPresetDialog;
class CameraPresetsModel;

class PresetControls : public QWidget {
    Q_OBJECT

public:
    PresetControls(const guideps_t& deps, QWidget* parent);
    ~PresetControls() override;

    QLabel* captionLabel(int row) const { return captions[row]; }
    QLabel* valueLabel(int row) const { return values[row]; }
    AddPresetDialog* addPresetDialog() const { return addDialog; }

public Q_SLOTS:
    void showAddPresetDialog();
    void applyCameraPreset();
    void deleteCameraPreset();
    void activateCameraPreset(int index);
    void updateCameraPreset(int index);
    void updateCameraPresetRow(const QModelIndex& parent, int first, int last);
    void updateCameraPresetData(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles);

private:
    camerapreset_t* presetAt(int index) const;
    void apply(camerapreset_t* preset);
    void updateButtons();

    Ui::PresetControls* ui;
    CameraPresetsModel* model;
    QSortFilterProxyModel* proxy;
    AddPresetDialog* addDialog;
    QLabel* captions[PRESETS_NUM_SETTINGS];
    QLabel* values[PRESETS_NUM_SETTINGS];
    // What the panel reads of the running GUI.
    guideps_t deps;
};

}  // namespace zw

// The options of one live view panel, in the pop-up of the panel's
// options button: which camera the panel follows (the active one or a chosen
// one), wheel focus, indicator, statistics, orientation, brightness boost and
// an overlay image. It edits the "liveview" record of its display index in
// place and never notifies the logic.
#pragma once

#include <QWidget>

#include "zw/gui/deps.h"
#include "zw/gui/models/filters.h"
#include "zw/app/options.h"

namespace Ui {
class LiveviewOptionsWidget;
}

namespace zw {

class LiveviewOptionsWidget : public QWidget {
    Q_OBJECT

public:
    LiveviewOptionsWidget(const guideps_t& deps, int index, QWidget* parent = nullptr);
    ~LiveviewOptionsWidget() override;

    // The camera the panel shows: the active camera while "Active Camera" is
    // checked, else the combo's current camera; may be null.
    gridcamera_t* camera() const;
    // The record of this panel's display index.
    liveviewoptions_t* liveviewOptions() const;

Q_SIGNALS:
    void optionsUpdated();

public Q_SLOTS:
    void updateOptions();
    void handleOptionsChanged();
    void selectOverlayImage();

private:
    gridcamera_t* comboCamera(int row) const;
    // The first combo row showing that camera, -1 when none.
    int findCamera(const gridcamera_t* camera) const;
    int findCameraKey(const string_t& key) const;
    // The row of the camera the record asks for: the active camera when
    // useActive, else the stored key's; -1 when none is listed.
    int recordRow(const liveviewoptions_t& r, bool useActive) const;
    void showValues(const liveviewoptions_t& r);
    // The list is about to gain, lose or reorder rows / has done so. The
    // combo moves its current item meanwhile; that is no choice of the user,
    // so the record is left alone and the combo goes back to the camera the
    // record asks for, announcing when the shown camera changed.
    void listChanging();
    void listChanged();
    void comboIndexChanged();

    Ui::LiveviewOptionsWidget* ui;
    int index;
    FilteredCameraModel cameraModel;
    // Set between a list change's start and end, with the camera shown
    // before it.
    bool changingList = false;
    gridcamera_t* shownBefore = nullptr;
    // What the panel reads of the running GUI.
    guideps_t deps;
};

}  // namespace zw

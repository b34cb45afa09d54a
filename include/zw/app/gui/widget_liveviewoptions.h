// The options panel of one live view pane, in the pop-up of the pane's
// options button: which camera the pane follows (the active one or a chosen
// one), wheel focus, indicator, statistics, orientation, brightness boost and
// an overlay image. It edits the "liveview" record of its display index in
// place and never notifies the logic.
#pragma once

#include <QWidget>

#include "zw/app/gui/model_filter.h"
#include "zw/app/options.h"

namespace Ui {
class LiveviewOptionsWidget;
}

namespace zw {

class LiveviewOptionsWidget : public QWidget {
    Q_OBJECT

public:
    explicit LiveviewOptionsWidget(int index, QWidget* parent = nullptr);
    ~LiveviewOptionsWidget() override;

    // The camera the pane shows: the active camera while "Active Camera" is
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
    void showValues(const liveviewoptions_t& r);

    Ui::LiveviewOptionsWidget* ui;
    int index;
    FilteredCameraModel cameraModel;
};

}  // namespace zw

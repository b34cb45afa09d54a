// The display panel: a toolbar of display toggles above a GPU window in which
// the ImGui scene draws photos, live view and camera tiles. It owns the
// scene and its settings, the window (whose content producer it is), the
// filtered camera and photo models the scene reads, the scene's context
// menus, the options pop-up and two pop-up sliders (live-view opacity and
// brightness). On an application tick it redraws only when something it
// shows changed since its last frame, or while the scene animates.
//
// Each panel has a display index under which its scene keeps its window
// layout in the options: the main window's display is 0, and each extra
// display window takes the lowest index no open display uses.
#pragma once

#include <QWidget>
#include <QWidgetAction>
#include <cstddef>
#include <utility>
#include <vector>

#include "zw/gui/actions.h"
#include "zw/gui/deps.h"
#include "zw/gui/gpu/window.h"
#include "zw/gui/models/filters.h"
#include "zw/gui/scene/scene.h"
#include "zw/core/version.h"

class QCheckBox;
class QLabel;
class QSlider;
class QToolButton;

namespace Ui {
class DisplayPanel;
}

namespace zw {

class DisplayOptionsWidget;

// A pop-up slider for a value in a range: a caption and the value ("%.2f")
// above a horizontal slider of 100 steps over the range.
class SliderAction : public QWidgetAction {
    Q_OBJECT

public:
    explicit SliderAction(QObject* parent);
    ~SliderAction() override;

    f32 value() const;
    QSlider* slider() const { return sliderWidget; }
    QLabel* valueLabel() const { return labelValue; }

Q_SIGNALS:
    void valueChanged(float value);

public Q_SLOTS:
    void setRange(float min, float max);
    void setValue(float value);
    void setText(const QString& text);
    void convertValue(int position);

private:
    f32 scale;
    QSlider* sliderWidget;
    QLabel* labelValue;
    QLabel* labelCaption;
};

class DisplayPanel : public QWidget, public GpuWindow::ContentProducer {
    Q_OBJECT

public:
    DisplayPanel(const guideps_t& deps, QWidget* parent, u32 displayIndex = 0);
    ~DisplayPanel() override;

    void produce(gpu_t* gpu, gpuview_t* view, gpuframe_t* frame, gpuinput_t* input) override;

    // The lowest display index of an extra display window (1 up) that no
    // existing panel uses.
    static u32 lowestFreeIndex();
    u32 displayIndex() const { return index; }

    // For the tests.
    GpuWindow& gpuWindow() { return window; }
    scene_t& sceneRecord() { return scene; }
    scenesettings_t& sceneSettings() { return settings; }
    SliderAction* opacityAction() const { return opacity; }
    SliderAction* brightnessAction() const { return brightness; }
    QCheckBox* backgroundCheck() const { return checkBackground; }
    QWidget* selectBackgroundButton() const { return buttonSelectBackground; }
    DisplayOptionsWidget* optionsPanel() const { return optionsWidget; }
    QToolButton* fullScreenButton() const;

Q_SIGNALS:
    // The panel's own full-screen button was clicked.
    void fullScreenToggled();

public Q_SLOTS:
    void handleReset();
    void handleUpdateOptions();
    void handleDisplayFlip();
    void handleEnableBackground(bool isEnabled);
    void handleSelectBackground();
    void handleViewPhoto(zw::gridphoto_t* photo);
    void handleScanBarcode();
    void handleCheckPoint();
    void handleResetLayout();
    void handleAdjustScene();
    // The application tick: a frame when something shown changed since the
    // last (a photo, a thumbnail, a live-view frame, a selection, a
    // setting, input, a resize) or while the scene animates.
    void handleTick();
    // Something the scene shows changed: the next tick draws it.
    void markChanged();

private:
    guideps_t deps;
    Ui::DisplayPanel* ui;
    GpuWindow window;
    QWidget* container;
    scene_t scene;
    scenesettings_t settings;
    SliderAction* opacity;
    SliderAction* brightness;
    QCheckBox* checkBackground;
    QWidget* buttonSelectBackground;
    DisplayOptionsWidget* optionsWidget;
    bool askForFile;
    u32 index;
    FilteredCameraModel cameraModel;
    FilteredPhotoModel photoModel;
    Actions actions;

    // The settings the last frame was drawn with, up to the background file.
    unsigned char drawnSettings[offsetof(scenesettings_t, backgroundFile)];
    // The live-view frame of each camera with live view on that the scene
    // keeps a record of, as the last frame saw it.
    std::vector<std::pair<gridcamera_t*, version_t>> drawnFrames;
};

}  // namespace zw

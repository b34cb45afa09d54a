// The display panel and its pop-up slider.
#include "zw/gui/panels/display.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <cstring>
#include <set>

#include "ui_display.h"
#include "internal.h"
#include "gpupanel.h"
#include "zw/gui/application.h"
#include "zw/gui/menus/camera.h"
#include "zw/gui/menus/photo.h"
#include "zw/gui/panels/display_options.h"
#include "zw/gui/scope.h"
#include "zw/app/appbarcode.h"
#include "zw/app/platform.h"
#include "zw/core/debug.h"
#include "zw/grid/grid.h"

namespace zw {

namespace {

// The display indices of the existing panels (GUI thread only).
std::multiset<u32>& used_indices() {
    // A multiset, because the index is passed in by the caller and two panels may carry the same
    // one. Each panel adds one entry, and removes one when it goes.
    static std::multiset<u32> indices;
    return indices;
}

}  // namespace

// ---- SliderAction ----

SliderAction::SliderAction(QObject* parent)
    : QWidgetAction(parent), scale(100.0f), sliderWidget(nullptr), labelValue(nullptr), labelCaption(nullptr) {
    // Created without a parent, as setDefaultWidget() below hands the holder and everything in it
    // to the action.
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    auto* row = new QHBoxLayout;
    labelCaption = new QLabel(holder);
    labelCaption->setVisible(false);
    labelValue = new QLabel(QStringLiteral("1.00"), holder);
    row->addWidget(labelCaption);
    row->addWidget(labelValue);
    layout->addLayout(row);
    sliderWidget = new QSlider(Qt::Horizontal, holder);
    sliderWidget->setMinimumWidth(200);
    // Positions 0 to 100 with the starting scale of 100 stand for 0.00 to 1.00, so position 100
    // agrees with the label's first text. The slider is connected only afterwards, so this setup
    // sends no valueChanged.
    sliderWidget->setRange(0, 100);
    sliderWidget->setValue(100);
    layout->addWidget(sliderWidget);
    setDefaultWidget(holder);
    connect(sliderWidget, &QSlider::valueChanged, this, &SliderAction::convertValue);
}

SliderAction::~SliderAction() {}

f32 SliderAction::value() const { return f32(sliderWidget->value()) / scale; }

// The slider works in whole positions, and the scale spreads any range over about 100 of them: 1
// to 3 gives a scale of 50 and positions 50 to 150. min and max must differ, or the division is by
// zero. The scale is set first because setRange() may clamp the position and so call
// convertValue(), which divides by it. The position itself is not converted, so setValue() should
// follow a change of range.
void SliderAction::setRange(float min, float max) {
    scale = 100.0f / (max - min);
    sliderWidget->setRange(int(min * scale), int(max * scale));
}

// The product is cut to a whole position, so a value can come back slightly smaller: with a scale
// of 25, 0.5 becomes 12.5, then 12, and value() returns 0.48. The slider clamps positions outside
// its range and sends nothing if the position stays the same.
void SliderAction::setValue(float value) { sliderWidget->setValue(int(value * scale)); }

// The caption is hidden for an empty text, which would otherwise leave a lone colon.
void SliderAction::setText(const QString& text) {
    labelCaption->setText(text + QLatin1Char(':'));
    labelCaption->setVisible(!text.isEmpty());
}

// Divides by the scale just as value() does, so listeners receive the same number that a later
// call to value() returns.
void SliderAction::convertValue(int position) {
    const f32 value = f32(position) / scale;
    labelValue->setText(QString::asprintf("%.2f", double(value)));
    Q_EMIT valueChanged(value);
}

// ---- DisplayPanel ----

DisplayPanel::DisplayPanel(const guideps_t& deps, QWidget* parent, u32 displayIndex)
    : QWidget(parent),
      deps(deps),
      ui(new Ui::DisplayPanel),
      window(deps.gpu, deps.logic),
      container(nullptr),
      scene{},
      settings{},
      opacity(nullptr),
      brightness(nullptr),
      checkBackground(nullptr),
      buttonSelectBackground(nullptr),
      optionsWidget(nullptr),
      askForFile(true),
      index(displayIndex),
      cameraModel(deps.cameras, nullptr),
      photoModel(deps.photos, nullptr),
      actions(deps.grid, deps.options, nullptr, deps.app) {
    // Entered at once, so that lowestFreeIndex() does not offer this index again while the panel
    // exists. The destructor takes the entry out.
    used_indices().insert(index);
    // drawnSettings is a raw byte copy of the settings last drawn. It stays zeroed until produce()
    // fills it, and handleTick() compares it with the live settings.
    std::memset(drawnSettings, 0, sizeof(drawnSettings));
    scene_init(scene, deps.gpu, deps.app ? &deps.app->actions() : nullptr);
    // The scene keeps its layout under the display's index from the start.
    scene.view_index = index;
    scenesettings_init(settings);
    ui->setupUi(this);

    opacity = new SliderAction(this);
    opacity->setRange(0.0f, 1.0f);
    opacity->setValue(1.0f);
    opacity->setText(QStringLiteral("Live View Opacity"));
    auto* menu = new QMenu(ui->buttonTransparency);
    menu->addAction(opacity);
    ui->buttonTransparency->setMenu(menu);
    ui->buttonTransparency->setPopupMode(QToolButton::InstantPopup);
    brightness = new SliderAction(this);
    // The scale becomes 100 / 4 = 25, at which the slider's initial position of 100 reads as 4.0.
    // The setValue() call that follows moves it to position 25, which is 1.0.
    brightness->setRange(0.0f, 4.0f);
    brightness->setValue(1.0f);
    brightness->setText(QStringLiteral("Live View Brightness"));
    menu = new QMenu(ui->buttonBrightness);
    menu->addAction(brightness);
    ui->buttonBrightness->setMenu(menu);
    ui->buttonBrightness->setPopupMode(QToolButton::InstantPopup);

    auto* backgroundPanel = new QWidget;
    auto* backgroundLayout = new QVBoxLayout(backgroundPanel);
    checkBackground = new QCheckBox(tr("Enable Background Image"), backgroundPanel);
    auto* select = new QPushButton(tr("Select Background ..."), backgroundPanel);
    buttonSelectBackground = select;
    backgroundLayout->addWidget(checkBackground);
    backgroundLayout->addWidget(select);
    ui->buttonBackground->setMenu(widget_popup_menu(ui->buttonBackground, backgroundPanel));
    ui->buttonBackground->setPopupMode(QToolButton::InstantPopup);
    connect(checkBackground, &QCheckBox::toggled, this, &DisplayPanel::handleEnableBackground);
    connect(select, &QPushButton::pressed, this, &DisplayPanel::handleSelectBackground);

    GUIApplication* app = deps.app;
    zw_ASSERT(app != nullptr);

    cameraModel.showLost(true);
    cameraModel.showAbsent(false);
    cameraModel.filterGroup(false);
    cameraModel.setDynamicSortFilter(true);
    cameraModel.setSortCaseSensitivity(Qt::CaseSensitive);
    if (app) cameraModel.setSourceModel(reinterpret_cast<QAbstractItemModel*>(app->cameraModel()));
    photoModel.showHidden(false);
    photoModel.showDeleted(false);
    photoModel.showOnCard(true);
    photoModel.showVideos(false);

    container = gpupanel_embed_window(window, ui->frameDisplay, this);

    // settings receives plain pointers to members of this panel and to menus that are its
    // children. Window, models and menus must therefore stay alive for as long as the scene is
    // drawn with these settings.
    settings.window = &window;
    settings.cameraMenu = new CameraMenu(&actions, deps.app ? &deps.app->actions() : nullptr, this);
    settings.photoMenu = new PhotoMenu(&actions, this);
    settings.cameraModel = &cameraModel;
    settings.photoModel = &photoModel;

    // The options widget works on the panel's settings directly through this pointer, not through
    // signals. handleTick() finds its changes by comparing bytes, and the destructor has to delete
    // the pop-up before the settings end.
    optionsWidget = new DisplayOptionsWidget(deps.options, &settings, nullptr);
    ui->buttonDisplayOptions->setMenu(widget_popup_menu(ui->buttonDisplayOptions, optionsWidget));

    // Runs before the buttons and sliders are connected, so their changes do not call
    // handleUpdateOptions() one by one; the reset calls it once itself at the end.
    handleReset();

    for (QToolButton* b : {ui->buttonHighlights, ui->buttonGrid, ui->buttonHistogram})
        connect(b, &QToolButton::clicked, this, &DisplayPanel::handleUpdateOptions);
    connect(ui->buttonFlip, &QToolButton::clicked, this, &DisplayPanel::handleDisplayFlip);
    connect(ui->buttonFullscreen, &QToolButton::clicked, this, &DisplayPanel::fullScreenToggled);
    connect(ui->buttonScanBarcode, &QToolButton::clicked, this, &DisplayPanel::handleScanBarcode);
    connect(opacity, &SliderAction::valueChanged, this, &DisplayPanel::handleUpdateOptions);
    connect(brightness, &SliderAction::valueChanged, this, &DisplayPanel::handleUpdateOptions);
    // Changes in the photo list go through scene_adjust() as well as asking for a new picture. The
    // changes of the camera list connected below only ask for the picture.
    connect(&photoModel, &QAbstractItemModel::rowsInserted, this, &DisplayPanel::handleAdjustScene);
    connect(&photoModel, &QAbstractItemModel::rowsRemoved, this, &DisplayPanel::handleAdjustScene);
    connect(&photoModel, &QAbstractItemModel::dataChanged, this, &DisplayPanel::handleAdjustScene);
    // What else the scene reads: the lists, the cameras and photos, the
    // pictures the tracker loads, the selection.
    for (QAbstractItemModel* model :
         {static_cast<QAbstractItemModel*>(&photoModel), static_cast<QAbstractItemModel*>(&cameraModel)}) {
        connect(model, &QAbstractItemModel::modelReset, this, &DisplayPanel::markChanged);
        connect(model, &QAbstractItemModel::layoutChanged, this, &DisplayPanel::markChanged);
        connect(model, &QAbstractItemModel::rowsMoved, this, &DisplayPanel::markChanged);
    }
    connect(&cameraModel, &QAbstractItemModel::rowsInserted, this, &DisplayPanel::markChanged);
    connect(&cameraModel, &QAbstractItemModel::rowsRemoved, this, &DisplayPanel::markChanged);
    connect(&cameraModel, &QAbstractItemModel::dataChanged, this, &DisplayPanel::markChanged);
    if (app) {
        connect(app, &GUIApplication::photoSaved, this, &DisplayPanel::handleViewPhoto);
        connect(app, &GUIApplication::tick, this, &DisplayPanel::handleTick);
        connect(app, &GUIApplication::optionsChanged, this, &DisplayPanel::markChanged);
        connect(app, &GUIApplication::camerasChanged, this, &DisplayPanel::markChanged);
        connect(app, &GUIApplication::cameraAdded, this, &DisplayPanel::markChanged);
        connect(app, &GUIApplication::cameraUpdated, this, &DisplayPanel::markChanged);
        connect(app, &GUIApplication::photoAdded, this, &DisplayPanel::markChanged);
        connect(app, &GUIApplication::photoUpdated, this, &DisplayPanel::markChanged);
        connect(app, &GUIApplication::photoTaken, this, &DisplayPanel::markChanged);
        connect(app, &GUIApplication::photoLoaded, this, &DisplayPanel::markChanged);
        connect(&app->actions(), &Actions::cameraSelectionChanged, this, &DisplayPanel::markChanged);
        connect(&app->actions(), &Actions::photoSelectionChanged, this, &DisplayPanel::markChanged);
    }
}

DisplayPanel::~DisplayPanel() {
    {
        // The buttons' states are saved as options while ui still exists; handleReset() reads them
        // back when the next panel is built.
        options_t& o = deps.options;
        o.showGrid = ui->buttonGrid->isChecked();
        o.showHistogram = ui->buttonHistogram->isChecked();
        o.showHighlights = ui->buttonHighlights->isChecked();
    }
    // The options pop-up writes the settings back while they still exist.
    delete ui->buttonDisplayOptions->menu();
    optionsWidget = nullptr;
    delete ui;
    ui = nullptr;
    // The window lets go of its producer before the scene and the settings are torn down, since
    // produce() draws from both.
    window.setContentProducer(nullptr);
    scene_term(scene);
    scenesettings_term(settings);
    auto& indices = used_indices();
    // Erasing through the iterator removes one entry. Erasing by value would remove every equal
    // entry and make the index look free while another panel still uses it.
    if (auto it = indices.find(index); it != indices.end()) indices.erase(it);
}

// Counts up from 1 to the first gap: with 1, 2 and 4 in use it returns 3, with none in use 1.
// Nothing is reserved here. The index is taken only when a panel is constructed with it, so two
// calls in a row return the same number.
u32 DisplayPanel::lowestFreeIndex() {
    const auto& indices = used_indices();
    u32 n = 1;
    while (indices.count(n) != 0) ++n;
    return n;
}

QToolButton* DisplayPanel::fullScreenButton() const { return ui->buttonFullscreen; }

// Draws one frame and records what it was drawn from. The pulse is written into settings first and
// the byte copy is taken after drawing, so neither the pulse nor anything the renderer changes in
// settings looks like a new change to handleTick().
void DisplayPanel::produce(gpu_t* gpu, gpuview_t* view, gpuframe_t* frame, gpuinput_t* input) {
    settings.pulse = input->pulse;
    gpu_render_scene(*gpu, *view, scene, *frame, settings);
    if (scene.animating) window.setAnimating();
    std::memcpy(drawnSettings, &settings, sizeof(drawnSettings));
    drawnFrames.clear();
    // Entries may be null or have no camera. For those with live view on, the image stamp is kept,
    // so that handleTick() can notice a newer frame.
    for (const scenecamera_t* s : scene.cameras) {
        if (s && s->camera && s->camera->camera.liveview.is_enabled)
            drawnFrames.emplace_back(s->camera, s->camera->camera.liveview.image_stamp);
    }
}

// Takes no arguments, so signals with quite different parameters can all be connected to it; Qt
// drops the arguments a slot does not accept.
void DisplayPanel::markChanged() { window.markChanged(); }

void DisplayPanel::handleTick() {
    // The settings are written by the options pop-up too; a new live-view
    // frame may come before the camera's update is told.
    if (std::memcmp(drawnSettings, &settings, sizeof(drawnSettings)) != 0) window.markChanged();
    // The list comes from the last produce() call, so only live views that were on in that drawing
    // are watched for new frames.
    for (const auto& [camera, stamp] : drawnFrames) {
        if (!version_eq(camera->camera.liveview.image_stamp, stamp)) window.markChanged();
    }
    // Called last, so that changes found by the two checks above are already marked when the
    // window handles this tick.
    window.tickUpdate();
}

// Returns flip, opacity, brightness and background to fixed values, but the three toggle buttons
// to the stored options. The chosen background file and askForFile are left alone, so ticking the
// box again does not bring up the file dialogue.
void DisplayPanel::handleReset() {
    settings.flip = false;
    {
        const options_t& o = deps.options;
        ui->buttonGrid->setChecked(o.showGrid);
        ui->buttonHistogram->setChecked(o.showHistogram);
        ui->buttonHighlights->setChecked(o.showHighlights);
    }
    opacity->setValue(1.0f);
    brightness->setValue(1.0f);
    checkBackground->setChecked(false);
    // Unchanged, the box sends nothing: the background goes off all the same.
    settings.showBackground = false;
    // Needed because setChecked() does not send clicked: without this call the grid, histogram and
    // highlight settings would keep their values from before the reset.
    handleUpdateOptions();
}

// Reads all five controls whichever one changed, so one slot serves them all and the slider's
// argument can be dropped. There is no markChanged() here: the next handleTick() sees that
// settings differ from the drawn copy.
void DisplayPanel::handleUpdateOptions() {
    settings.opacity = opacity->value();
    settings.brightness = brightness->value();
    settings.showGrid = ui->buttonGrid->isChecked();
    settings.showHighlights = ui->buttonHighlights->isChecked();
    settings.showHistogram = ui->buttonHistogram->isChecked();
}

// No widget holds the flip state; it lives in settings alone, so it is inverted here instead of
// being read in handleUpdateOptions().
void DisplayPanel::handleDisplayFlip() {
    settings.flip = !settings.flip;
    markChanged();
}

// The dialogue opens by itself only until a file has been chosen. Cancelling leaves askForFile
// set, so the next ticking of the box asks again.
void DisplayPanel::handleEnableBackground(bool isEnabled) {
    settings.showBackground = isEnabled;
    if (isEnabled && askForFile) handleSelectBackground();
}

// The working directory is remembered and put back at the end, because a file dialogue may change
// it for the whole process. The dialogue starts at the present background if that file still
// exists, otherwise in the photo folder. Cancelling returns an empty name and leaves scene and
// settings untouched.
void DisplayPanel::handleSelectBackground() {
    const QString cwd = QDir::currentPath();
    QString start;
    if (filename_not_empty(settings.backgroundFile) &&
        QFileInfo(qstring_from_filename(settings.backgroundFile)).isFile()) {
        start = qstring_from_filename(settings.backgroundFile);
    } else {
        start = qstring_from_directory(deps.options.photoPath);
    }
    const QString chosen = QFileDialog::getOpenFileName(this, tr("Select Background"), start, tr("All Files (*.*)"));
    if (!chosen.isEmpty()) {
        askForFile = false;
        filename_from_qstring(settings.backgroundFile, chosen);
        scene_set_background(scene, settings.backgroundFile);
        markChanged();
        // Picking a file also turns the background on, even if the box was clear. With its signals
        // blocked the box does not run handleEnableBackground(), so showBackground is set by hand
        // below.
        const QSignalBlocker block(checkBackground);
        checkBackground->setChecked(true);
        settings.showBackground = true;
    }
    QDir::setCurrent(cwd);
}

// A null photo and files that are no images, such as videos, leave the scene as it is.
void DisplayPanel::handleViewPhoto(gridphoto_t* photo) {
    if (photo && photo->info.is_image) {
        scene_view_photo(scene, photo);
        markChanged();
    }
}

// Tries the selected live view first and gets the answer at once. Only if live view is off, no
// frame has come yet, decoding gives null or no code is found does it request a scan of the
// scene's photo. The scope object must outlive the barcode reference, which is obtained through
// its handle.
void DisplayPanel::handleScanBarcode() {
    gridcamera_t* camera = scene.camera;
    appscope_t scope;
    appbarcode_t& barcode = *appcontext_barcode(scope.handle);
    bool found = false;
    if (camera && camera->camera.liveview.is_enabled && camera->camera.liveview.num_frames != 0) {
        if (const image_t* frame = grid_decode_liveview(deps.grid, camera, nullptr))
            found = appbarcode_scan_frame(barcode, *frame, camera);
    }
    if (!found && scene.photo) appbarcode_request_scan(barcode, scene.photo);
}

void DisplayPanel::handleCheckPoint() {}

// Resets the settings first and the scene's layout after them. The layout is not part of the
// settings that handleTick() compares, so the new picture has to be asked for explicitly.
void DisplayPanel::handleResetLayout() {
    handleReset();
    scene_reset_layout(scene);
    markChanged();
}

// The scene is adjusted before the window is marked, so the next drawing uses the new arrangement.
void DisplayPanel::handleAdjustScene() {
    scene_adjust(scene);
    markChanged();
}

}  // namespace zw

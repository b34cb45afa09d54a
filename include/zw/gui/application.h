// The application object of GUI mode: ticks the application logic from a
// timer, turns the logic's events and the grid's notifications into signals,
// owns the process-wide GUI objects, plays the notification sounds and
// releases everything in a fixed order at quit.
#pragma once

#include <QApplication>
#include <QMetaType>
#include <QSoundEffect>
#include <QSystemTrayIcon>
#include <QTimer>

#include "zw/gui/actions.h"
#include "zw/gui/gpu/context.h"
#include "zw/gui/metatypes.h"
#include "zw/app/applogic.h"
#include "zw/app/presets.h"
#include "zw/grid/grid.h"

class QMenu;

namespace zw {

struct gpuphoto_t;
class BarcodeTableModel;
class CameraTableModel;
class NodeTableModel;
class PhotoTableModel;
class CameraGroupsModel;
class MainWindow;
class WarningDialog;

class GUIApplication : public QApplication {
    Q_OBJECT

public:
    GUIApplication(int& argc, char** argv);
    ~GUIApplication() override;

    int run();

    gpu_t& gpu() { return gpuContext; }
    Actions& actions() { return appActions; }
    MainWindow* mainWindow() const { return mainWindowPtr; }
    BarcodeTableModel* barcodeModel() const { return barcodeModelPtr; }
    CameraTableModel* cameraModel() const { return cameraModelPtr; }
    NodeTableModel* nodeModel() const { return nodeModelPtr; }
    PhotoTableModel* photoModel() const { return photoModelPtr; }
    CameraGroupsModel* cameraGroupsModel() const { return cameraGroupsModelPtr; }

    // The reactions of one tick to the events the logic returned: quit,
    // the update checker, the change signals, the lost-camera sound and
    // popup, the tick signals. handleUpdate calls it after the tick.
    void handleEvents(u32 events);

    // For the tests: the timer, the tray icon and the sounds.
    QTimer& timer() { return updateTimer; }
    QSystemTrayIcon* tray() const { return trayIcon; }
    // Asking for a sound starts the loading of the sounds' files.
    QSoundEffect& soundBarcode() {
        loadSounds();
        return *barcodeSound;
    }
    QSoundEffect& soundPhoto() {
        loadSounds();
        return *photoSound;
    }
    QSoundEffect& soundLost() {
        loadSounds();
        return *lostSound;
    }
    // Whether the sounds' files were asked for, without asking.
    bool soundsAsked() const { return soundsRequested; }
    // The camera-lost popup, made on first use while the window exists (made
    // with the application, it cost the start about 6 ms before the first
    // paint); null before the run and after the quit.
    WarningDialog* cameraLostPopup();
    // The listener this object attaches to the application logic while it
    // runs (its context is this object).
    const appgui_hooks_t* logicHooks() const { return &hooks; }

Q_SIGNALS:
    void appStart();
    void tickBegin();
    void tick();
    void tickEnd();
    void optionsChanged();
    void numberingChanged();
    void nodesChanged();
    void camerasChanged();
    void networkChanged();
    void bandwidthChanged();
    void transfersChanged();
    void statusMessage(const char* cstr);
    void photoSaved(zw::gridphoto_t* photo);
    void photoTaken(zw::gridphoto_t* photo);
    void filenameValidationFailed(zw::gridphoto_t* photo);
    void cameraAdded(zw::gridcamera_t* camera);
    void cameraUpdated(zw::gridcamera_t* camera, uint32_t flags);
    void photoAdded(zw::gridphoto_t* photo);
    void photoUpdated(zw::gridphoto_t* photo);
    void photoLoaded(zw::gpuphoto_t* gp);
    void nodeAdded(zw::gridnode_t* node);
    void nodeUpdated(zw::gridnode_t* node);
    void nodeStatsUpdated(zw::gridnode_t* node);
    void warningsUpdated(zw::gridwarnings_t warnings);
    void barcodeAdded(zw::gridbarcode_t* barcode);
    void barcodeUpdated(zw::gridbarcode_t* barcode);
    void cameraGroupsUpdated();
    void loupeUpdated();

public Q_SLOTS:
    // "Exit": quit() closes the windows (the main window saves its state);
    // should a window refuse that close, the run ends all the same.
    static void exitProgram();
    void locateLog();
    void handleQuit();
    void handleUpdate();
    void playCameraLostSound();
    void playBarcodeSound();
    void playPhotoSound();
    void wakeScreensaver();
    void handleTrayActivated(QSystemTrayIcon::ActivationReason reason);
    void handleLastWindowClosed();
    void handleBarcodeAdded();
    void handlePhotoAdded();
    void showWindow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    // What the end of a run saves (the window state, the tables' headers,
    // the settings files), saved now: for a run that ends without returning
    // from its event loop.
    void saveSession();
    // The application takes no more news from the grid and the logic: for
    // a run that ends inside its event loop, while the grid takes in the
    // last news of the camera thread without the window.
    void stopListening();

private:
    void settleGpuReplies();
    void loadSounds();

    QTimer updateTimer;
    gpu_t gpuContext;
    Actions appActions;
    BarcodeTableModel* barcodeModelPtr;
    CameraTableModel* cameraModelPtr;
    NodeTableModel* nodeModelPtr;
    PhotoTableModel* photoModelPtr;
    CameraGroupsModel* cameraGroupsModelPtr;
    MainWindow* mainWindowPtr;
    WarningDialog* warningDialog;
    QSystemTrayIcon* trayIcon;
    gridclient_t gridClient;
    appgui_hooks_t hooks;
    // Owned; deleted by the destructor before the deferred deletions they
    // leave are run.
    QSoundEffect* barcodeSound;
    QSoundEffect* photoSound;
    QSoundEffect* lostSound;
    // Their files were asked for (loadSounds).
    bool soundsRequested;
    // The tray icon's menu: it has no parent, and goes with this object.
    QMenu* trayMenu;
};

// The listener of app for the logic; null for null.
const appgui_hooks_t* gui_hooks(GUIApplication* app);
// GUI mode, run by the program between the run sequence's startup and
// shutdown: the application object with the stored command line, its
// listener attached to logic, the icons and the image thread; the exit code.
int gui_run(applogic_t& logic);

}  // namespace zw

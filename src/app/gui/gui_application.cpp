// The application object of GUI mode.
#include "zw/app/gui/gui_application.h"

#include "zw/app/appcontext.h"
#include "zw/app/gui/scene_tests.h"
#include "zw/core/debug.h"

namespace zw {


// Connects the grid to the Qt side of the program. The application object registers the record
// types, then gives the grid a client whose callbacks turn grid events into Qt signals; handleQuit
// takes the client away again. The application context is acquired around each use of the grid or
// the application logic. gui_application finds the object through that logic, and gui_hooks offers
// function pointers to create, run and delete it.
void gui_register_metatypes() {
    // Qt looks types up by name when it queues a signal, so these strings must match the spelling
    // in the signal signatures, namespace included.
    qRegisterMetaType<zw::gridbarcode_t*>("zw::gridbarcode_t*");
    qRegisterMetaType<zw::gridcamera_t*>("zw::gridcamera_t*");
    qRegisterMetaType<zw::gridnode_t*>("zw::gridnode_t*");
    qRegisterMetaType<zw::gridphoto_t*>("zw::gridphoto_t*");
    qRegisterMetaType<zw::camerapreset_t*>("zw::camerapreset_t*");
    qRegisterMetaType<zw::camerastatus_t>("zw::camerastatus_t");
    qRegisterMetaType<zw::orientation_t>("zw::orientation_t");
    qRegisterMetaType<zw::gridnetworkmode_t>("zw::gridnetworkmode_t");
}

GUIApplication::GUIApplication(int& argc, char** argv)
    : QApplication(argc, argv),
      gpuContext{},
      appActions(nullptr),
      barcodeModelPtr(nullptr),
      cameraModelPtr(nullptr),
      nodeModelPtr(nullptr),
      photoModelPtr(nullptr),
      cameraGroupsModelPtr(nullptr),
      mainWindowPtr(nullptr),
      warningDialog(nullptr),
      trayIcon(nullptr) {
    // Done before the grid client is attached, so the types are known by the time a grid event can
    // raise a signal.
    gui_register_metatypes();
    gpu_init(gpuContext);
    connect(this, &QCoreApplication::aboutToQuit, this, &GUIApplication::handleQuit);
    connect(this, &QGuiApplication::lastWindowClosed, this, &GUIApplication::handleLastWindowClosed);
    connect(this, &GUIApplication::barcodeAdded, this, &GUIApplication::handleBarcodeAdded);
    connect(this, &GUIApplication::photoAdded, this, &GUIApplication::handlePhotoAdded);
    connect(&updateTimer, &QTimer::timeout, this, &GUIApplication::handleUpdate);

    appcontexthandle_t handle;
    appcontext_acquire(handle);
    gridclient_init(gridClient);
    // The lambdas capture nothing; each gets the application object back through this pointer as
    // its first argument. If the grid calls from another thread, Qt's default connections queue
    // the slot to the receiver's thread.
    gridClient.userctx = this;
    gridClient.barcode_added = [](void* u, gridbarcode_t* b) { Q_EMIT static_cast<GUIApplication*>(u)->barcodeAdded(b); };
    gridClient.camera_added = [](void* u, gridcamera_t* c) { Q_EMIT static_cast<GUIApplication*>(u)->cameraAdded(c); };
    gridClient.photo_added = [](void* u, gridphoto_t* p) { Q_EMIT static_cast<GUIApplication*>(u)->photoAdded(p); };
    gridClient.node_added = [](void* u, gridnode_t* n) { Q_EMIT static_cast<GUIApplication*>(u)->nodeAdded(n); };
    gridClient.barcode_updated = [](void* u, gridbarcode_t* b) {
        Q_EMIT static_cast<GUIApplication*>(u)->barcodeUpdated(b);
    };
    gridClient.camera_updated = [](void* u, gridcamera_t* c, u32 flags) {
        Q_EMIT static_cast<GUIApplication*>(u)->cameraUpdated(c, flags);
    };
    gridClient.photo_updated = [](void* u, gridphoto_t* p) { Q_EMIT static_cast<GUIApplication*>(u)->photoUpdated(p); };
    gridClient.node_updated = [](void* u, gridnode_t* n) { Q_EMIT static_cast<GUIApplication*>(u)->nodeUpdated(n); };
    gridClient.node_stats_updated = [](void* u, gridnode_t* n) {
        Q_EMIT static_cast<GUIApplication*>(u)->nodeStatsUpdated(n);
    };
    gridClient.warnings_updated = [](void* u, gridwarnings_t* w) {
        // The signal takes the warnings themselves and not a pointer, so a null pointer has
        // nothing to send and is dropped.
        if (w) Q_EMIT static_cast<GUIApplication*>(u)->warningsUpdated(*w);
    };
    gridClient.camera_groups_updated = [](void* u) { Q_EMIT static_cast<GUIApplication*>(u)->cameraGroupsUpdated(); };
    // Comes last, because the grid may call the client from here on and needs its callbacks in
    // place. The grid gets the address of gridClient, so the member must stay valid until
    // handleQuit removes it.
    grid_add_client(*appcontext_grid(handle), &gridClient);
    appcontext_release(handle);
}

GUIApplication::~GUIApplication() { handleQuit(); }

int GUIApplication::run() { return 0; }

void GUIApplication::handleEvents(u32) {}

void GUIApplication::locateLog() {}

void GUIApplication::handleQuit() {
    appcontexthandle_t handle;
    appcontext_acquire(handle);
    // The client leaves the grid before it is ended, so the grid is not left with a client that is
    // already terminated.
    grid_remove_client(*appcontext_grid(handle), &gridClient);
    gridclient_term(gridClient);
    appcontext_release(handle);
    updateTimer.stop();
    gpu_term(gpuContext);
}

void GUIApplication::handleUpdate() {}
void GUIApplication::playCameraLostSound() {}
void GUIApplication::playBarcodeSound() {}
void GUIApplication::playPhotoSound() {}
void GUIApplication::wakeScreensaver() {}
void GUIApplication::handleTrayActivated(QSystemTrayIcon::ActivationReason) {}
void GUIApplication::handleLastWindowClosed() {}
void GUIApplication::handleBarcodeAdded() {}
void GUIApplication::handlePhotoAdded() {}
void GUIApplication::showWindow() {}

bool GUIApplication::eventFilter(QObject* watched, QEvent* event) { return QApplication::eventFilter(watched, event); }

GUIApplication* gui_application() {
    appcontexthandle_t handle;
    appcontext_acquire(handle);
    // The context covers only the lookup, not later use of the returned object. The application
    // logic must already know the object, or the assertion below fires; the MainWindow constructor
    // depends on this.
    GUIApplication* app = applogic_gui(*appcontext_logic(handle));
    appcontext_release(handle);
    zw_ASSERT_MSG(app != nullptr, "app != nullptr");
    return app;
}

const appgui_hooks_t* gui_hooks() {
    // Being static, the table outlives the call and every caller gets the same one. The entries
    // are matched by position, so their order must follow the members of appgui_hooks_t; a caller
    // has to test for the null ones.
    static const appgui_hooks_t hooks = {
        [](int& argc, char** argv) -> GUIApplication* { return new GUIApplication(argc, argv); },
        [](GUIApplication* app) { return app->run(); },
        [](GUIApplication* app) { delete app; },
        scene_run_tests,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &hooks;
}

}  // namespace zw

// The main window of GUI mode: every panel in a dock of its own,
// the menus and window-wide shortcuts, named workspaces, and the window's
// geometry, state and workspaces kept in "<lname>_uistate.ini" in the data
// folder between runs.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

#include "zw/gui/deps.h"
#include "zw/core/string.h"
#include "zw/grid/grid.h"

class QAction;
class QCloseEvent;
class QDockWidget;
class QLabel;
class QMenu;
class QTimer;

namespace Ui {
class MainWindow;
}

namespace zw {

class AboutDialog;
class CameraControls;
class DisplayPanel;
class FilmstripPanel;
class LoupePanel;
class OptionsDialog;
class PreviewPanel;
class ScriptControls;

// Asks for a folder of photos (the dialog's parent is `parent`) and points
// one simulated camera at it; cancelling changes nothing. The working
// directory is kept.
void gui_add_debug_camera(QWidget* parent);

// One entry of the Scripts menu: the text shown and the script's full path.
struct mainwindowscript_t {
    QString text;
    QString path;
};

// The Scripts menu's entries for the files directly in folder whose
// extension is ".py" (case-sensitive), in the order of their full paths;
// the text is the file's stem with underscores shown as spaces. False when
// the folder gives no listing (missing, unreadable or empty).
bool mainwindow_list_scripts(const string_t& folder, std::vector<mainwindowscript_t>& out);

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(const guideps_t& deps, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The panels of docks closed at start are made after the window's first
    // paint, or when their dock opens; the accessors below make those they
    // return at once.

    // The twenty docks in the order they were made, all with their panels.
    const QList<QDockWidget*>& dockWidgets();
    // The dock of that title (also its object name) with its panel; null
    // when none.
    QDockWidget* dockWidget(const QString& title);
    // Makes every panel still left for later.
    void makePendingPanels();
    // How many docks still wait for their panel.
    int pendingPanelCount() const { return int(pendingPanels.size()); }

    DisplayPanel* displayWidget();
    PreviewPanel* previewWidget() const { return preview; }
    CameraControls* cameraControls() const { return cameraPanel; }
    ScriptControls* scriptControls() const { return scriptPanel; }
    FilmstripPanel* filmstripWidget() const { return filmstrip; }
    LoupePanel* loupeWidget(int index);
    // Made on their first use.
    OptionsDialog* optionsDialog();
    AboutDialog* aboutDialog();
    QMenu* switchWorkspaceMenu() const { return layoutMenu; }
    // The workspaces held in memory, sorted, "Default" among them.
    QStringList workspaceNames() const { return workspaces.keys(); }
    const QString& settingsPath() const { return settingsFile; }
    // Writes the window state and the workspaces to the settings file (the
    // close does; a run that ends without one does too).
    void writeSavedState();
    bool wasMaximised() const { return wasMaximisedFlag; }
    // The central area: the window that holds the Preview group's docks and
    // takes the window's extra space.
    QMainWindow* centreArea() const { return centre; }
    // The passive message shown over the window for a few seconds: after
    // the window went full screen, after a camera's shot failed.
    QLabel* fullScreenMessage() const { return fullScreenNote; }
    // How many GPU panels are held back until the window's first paint (see
    // show); none once they are shown.
    int heldGpuPanels() const { return int(heldPanels.size()); }

Q_SIGNALS:
    void closeDialogs();

public Q_SLOTS:
    virtual void show();
    virtual void hide();
    virtual void handleViewPhoto(zw::gridphoto_t* photo);
    virtual void handleResetLayout();
    // Opens one more display window; each lives until it is closed or the
    // window emits closeDialogs.
    virtual void handleNewDisplay();
    virtual void exitFullScreen();
    virtual void toggleFullScreen();
    virtual void checkUpdate();
    virtual void handleLoadScript();
    virtual void launchDocumentation();
    virtual void submitFeedback();
    virtual void downloadQRCodeGenerator();
    virtual void handleFilenameValidationFailed(zw::gridphoto_t* photo);
    virtual void saveLayout();
    virtual void deleteLayout();
    virtual void switchLayout();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A dock without its panel yet.
    QDockWidget* makeDockWidget(const QString& label);
    // The dock's panel is made by make, in the dock, when first needed.
    void makeLaterDock(QDockWidget* dock, std::function<QWidget*(QDockWidget*)> make);
    QDockWidget* findDock(const QString& title) const;
    void makePanel(QDockWidget* dock);
    void makeNextPendingPanel();
    void makeOpenPendingPanels();
    void buildViewMenu();
    void buildScriptsMenu();
    void buildDefaultArrangement();
    void connectActions();
    void openSavedState();
    void openWorkspace(const QString& name);
    void updateLayoutMenu();
    QStringList userWorkspaceNames() const;
    QMainWindow* hostOf(QDockWidget* dock) const;
    QByteArray saveDockState() const;
    void restoreDockState(const QByteArray& state);
    void updateDockTitleBars();
    void placeFullScreenMessage();
    // Shows text (plain text) as the passive message.
    void showNote(const QString& text);
    // A camera's failed-shot count that rose shows as a passive message
    // naming the camera.
    void handleCameraUpdated(gridcamera_t* camera);
    void holdGpuPanes();
    void showHeldGpuPanes();
    // "Minimise to System Tray": hidden where a tray can bring the window
    // back, minimised otherwise.
    void minimiseToTray();

    Ui::MainWindow* ui;
    QList<QDockWidget*> docks;
    DisplayPanel* display;
    PreviewPanel* preview;
    CameraControls* cameraPanel;
    ScriptControls* scriptPanel;
    FilmstripPanel* filmstrip;
    LoupePanel* loupe1;
    LoupePanel* loupe2;
    OptionsDialog* options;
    AboutDialog* about;
    QMenu* layoutMenu;
    QAction* layoutMenuAction;
    QString settingsFile;
    // Name to saved dock state, "Default" being the built-in arrangement of
    // this run; written to the settings file only at a real close.
    QMap<QString, QByteArray> workspaces;
    bool wasMaximisedFlag;
    // Set while a real close is under way: the quit it asks for closes the
    // window again, and that close must not save a second time.
    bool isClosing;
    QMainWindow* centre;
    QLabel* fullScreenNote;
    QTimer* fullScreenNoteTimer;
    // The failed-shot count of each camera (by key) as last seen, and the
    // camera and failures the message tells of while it shows.
    QHash<QString, u32> failedShots;
    QString noteCamera;
    u32 noteFailures;
    // Set while the docks' title bars are being changed.
    bool updatingTitleBars;
    // Whether the window was shown before.
    bool wasShown;
    // The GPU panels' window containers hidden for the first paint, and the
    // window's native windows whose first expose they wait for.
    std::vector<QPointer<QWidget>> heldPanels;
    std::vector<QPointer<QWindow>> awaitedWindows;
    // Set from the first show until the window's first expose.
    bool awaitingFirstPaint;
    // Whether the missing tray was logged.
    bool trayMissingLogged;
    // The docks whose panels are not made yet, in the order of the docks.
    std::vector<std::pair<QDockWidget*, std::function<QWidget*(QDockWidget*)>>> pendingPanels;
    // The last photo saved while the display was not made yet.
    gridphoto_t* lastSavedPhoto;
    // What the window and its panels read of the running GUI.
    guideps_t deps;
};

}  // namespace zw

// The command object: the current selections of barcodes, cameras, nodes and
// photos, a signal for every change of one, and one slot per user command,
// which hands the matching selection to a grid action. The application has
// one; each record or view panel keeps a private one of its own.
#pragma once

#include <QModelIndex>
#include <QModelIndexList>
#include <QObject>
#include <QString>
#include <QWidget>

#include "zw/gui/metatypes.h"
#include "zw/app/options.h"
#include "zw/app/presets.h"
#include "zw/grid/grid.h"

namespace zw {

class CleanDialog;
class DeleteDialog;
class FormatDialog;
class GUIApplication;
class MainWindow;

// The selection modes the grid reads.
constexpr u32 ACTIONS_CAMERA_None = 0;
constexpr u32 ACTIONS_CAMERA_Single = 1;
constexpr u32 ACTIONS_CAMERA_Group = 2;
constexpr u32 ACTIONS_CAMERA_Multiple = 3;
constexpr u32 ACTIONS_CAMERA_All = 4;
constexpr u32 ACTIONS_SELECT_None = 0;
constexpr u32 ACTIONS_SELECT_Single = 1;
constexpr u32 ACTIONS_SELECT_Multiple = 2;
constexpr u32 ACTIONS_SELECT_All = 3;

class Actions : public QObject {
    Q_OBJECT

public:
    // grid: the grid the commands act on; options: the options the trigger
    // interval and the backup folder are kept in. app: the application whose
    // main window shows the photos viewed and parents the rollback question
    // (null: none, a failed check when asked).
    Actions(grid_t& grid, options_t& options, QObject* parent = nullptr, GUIApplication* app = nullptr);
    ~Actions() override;

    gridbarcode_t* selectedBarcode() const { return barcodeSelection_.barcode; }
    gridcamera_t* selectedCamera() const { return cameraSelection_.camera; }
    gridnode_t* selectedNode() const { return nodeSelection_.node; }
    gridphoto_t* selectedPhoto() const { return photoSelection_.photo; }
    gridbarcodeselection_t& barcodeSelection() { return barcodeSelection_; }
    gridcameraselection_t& cameraSelection() { return cameraSelection_; }
    gridnodeselection_t& nodeSelection() { return nodeSelection_; }
    gridphotoselection_t& photoSelection() { return photoSelection_; }
    s32 triggerInterval() const { return triggerInterval_; }
    s32 latchIndex() const { return latchIndex_; }
    // The confirmation dialogs, made on their first use: every panel has
    // an object of its own, and few ever ask.
    CleanDialog* cleanDialog() const;
    FormatDialog* formatDialog() const;
    DeleteDialog* deleteDialog() const;

    // A camera property (camerapropertytype) of the selected cameras: set to
    // a value, or stepped through its range; the named slots are one
    // each of these, for menus, presets and scripts.
    void setProperty(u32 type, const QString& value);
    void incrementProperty(u32 type, s32 step);

Q_SIGNALS:
    void viewPhoto(zw::gridphoto_t* photo);
    void aboutToShoot();
    void barcodeSelectionChanged();
    void cameraSelectionChanged();
    void nodeSelectionChanged();
    void photoSelectionChanged();

public Q_SLOTS:
    // Selections.
    void setCamera(zw::gridcamera_t* camera);
    void selectBarcode(zw::gridbarcode_t* barcode);
    void selectBarcodeList(const QModelIndexList& selection);
    void selectCamera(zw::gridcamera_t* camera);
    void selectAllCameras(zw::gridcamera_t* camera);
    void selectCameraGroup(const zw::string_t& group, zw::gridcamera_t* camera);
    void selectCameraList(const QModelIndexList& selection);
    void selectNode(zw::gridnode_t* node);
    void selectNodeList(const QModelIndexList& selection);
    void selectPhoto(zw::gridphoto_t* photo);
    void selectPhotoList(const QModelIndexList& selection);

    // Activation from the record views.
    void barcodeActivateIndex(const QModelIndex& index);
    void cameraActivate(const QModelIndex& index);
    void nodeActivate(const QModelIndex& index);
    void photoActivate(const QModelIndex& index);

    // Camera commands.
    void detectCameras();
    void syncClocks();
    void checkClocks();
    void syncBatchNumber();
    void cameraConnect();
    void cameraDisconnect();
    void cameraShoot();
    void cameraMultiShoot();
    void cameraAutofocus();
    void cameraIdentify();
    void cameraPressShutterButton();
    void cameraSetShutterButtonOff();
    void cameraSetShutterButtonHalf();
    void cameraSetShutterButtonFull();
    void cameraPowerZoomPosition(int position);
    void cameraPowerZoomTele();
    void cameraPowerZoomWide();
    void cameraPowerZoomStop();
    void cameraRename();
    void cameraSetGroup();
    void cameraSetTriggerIndex();
    void cameraSetOrientation(zw::orientation_t orientation);
    void cameraLiveviewPosition(int x, int y);
    void cameraLiveviewFocusNear1();
    void cameraLiveviewFocusNear2();
    void cameraLiveviewFocusNear3();
    void cameraLiveviewFocusFar1();
    void cameraLiveviewFocusFar2();
    void cameraLiveviewFocusFar3();
    void cameraEnableLiveview(bool on);
    void cameraEnableLiveviewZoom(bool on);
    void cameraEnableLiveviewDOF(bool on);
    void cameraEnableVideo(bool on);
    void cameraSetBulbTimer(double seconds);
    void cameraSetLiveviewFPS(int fps);
    void cameraSetLiveviewVideoFPS(int fps);
    void cameraSetAperture(const QString& value);
    void cameraSetShutterSpeed(const QString& value);
    void cameraSetISO(const QString& value);
    void cameraSetExposure(const QString& value);
    void cameraSetQuality(const QString& value);
    void cameraSetProgramMode(const QString& value);
    void cameraSetMeteringMode(const QString& value);
    void cameraSetFocusMode(const QString& value);
    void cameraSetDriveMode(const QString& value);
    void cameraSetWhiteBalance(const QString& value);
    void cameraSetColourTemperature(const QString& value);
    void cameraSetStorage(const QString& value);
    void cameraSetMirrorLockup(const QString& value);
    void cameraSetPixelShiftMode(const QString& value);
    void cameraDecrAperture();
    void cameraDecrShutterSpeed();
    void cameraDecrISO();
    void cameraDecrExposure();
    void cameraDecrQuality();
    void cameraDecrProgramMode();
    void cameraDecrMeteringMode();
    void cameraDecrFocusMode();
    void cameraDecrDriveMode();
    void cameraDecrWhiteBalance();
    void cameraDecrColourTemperature();
    void cameraDecrStorage();
    void cameraDecrMirrorLockup();
    void cameraDecrPixelShiftMode();
    void cameraIncrAperture();
    void cameraIncrShutterSpeed();
    void cameraIncrISO();
    void cameraIncrExposure();
    void cameraIncrQuality();
    void cameraIncrProgramMode();
    void cameraIncrMeteringMode();
    void cameraIncrFocusMode();
    void cameraIncrDriveMode();
    void cameraIncrWhiteBalance();
    void cameraIncrColourTemperature();
    void cameraIncrStorage();
    void cameraIncrMirrorLockup();
    void cameraIncrPixelShiftMode();
    void cameraFormat();
    void cameraFormatAll();
    void cameraSetTriggerInterval(int interval);
    void cameraSetLatchIndex(int index);
    void cameraEngageLatch();
    void cameraReleaseLatch();
    void cameraEngageTrigger();
    void cameraReleaseTrigger();
    void cameraCancelTrigger();
    void cameraSynchronisedTrigger();

    // Node commands.
    void nodeRename();
    void nodeReconnect();
    void nodeAdd();
    void nodeRemove();
    void nodeSetNetworkMode(zw::gridnetworkmode_t mode);
    void nodeClean();
    void nodeCleanLocal();
    void nodeCleanRemote();
    void nodeCleanAll();
    void nodeTransferLog();

    // Photo commands.
    void photoHide();
    void photoUnhide();
    void photoHideAll();
    void photoUnhideAll();
    void photoDownload();
    void photoTransfer();
    void photoReshoot();
    void photoView();
    void photoRename();
    void photoRecomputeName();
    void photoScanBarcode();
    void photoDelete();
    void photoDeleteAndRollback();
    void photoBackup();
    void photoEdit();
    void photoBrowse();
    void photoDownloadAll();
    void photoTransferAll();
    void photoDeleteAll();
    void photoBackupAll();
    void photoCancelBackup();
    void photoRestoreAll();
    void photoCancelTransfers();

    // Barcode commands.
    void barcodeHide();
    void barcodeUnhide();
    void barcodeHideAll();
    void barcodeUnhideAll();
    void barcodeActivate();
    void barcodeView();

private:
    // Camera selection in mode with camera current, list emptied, group a
    // copy of group (emptied when null); a camera selects its node.
    void selectCameraAs(u32 mode, gridcamera_t* camera, const string_t* group);
    void setShutterButton(u32 state);
    void liveviewFocus(u32 step);
    // The parent of an input dialog: the sender when it is a widget.
    QWidget* dialogParent() const;
    // A text input dialog; false when cancelled, else the text as typed.
    bool askText(const char* title, const char* label, const QString& initial, string_t& out);
    // The application's main window, asserted.
    MainWindow* mainWindow() const;
    // Shows a saved image photo in the main window.
    void view(gridphoto_t* photo);
    // True when a backup folder is set; otherwise says so, brings the
    // Backup panel forward and answers false.
    bool hasBackupFolder();

    grid_t& grid_;
    options_t& options_;
    GUIApplication* app_;
    gridbarcodeselection_t barcodeSelection_;
    gridcameraselection_t cameraSelection_;
    gridnodeselection_t nodeSelection_;
    gridphotoselection_t photoSelection_;
    bool viewPhotoConnected;
    s32 triggerInterval_;
    s32 latchIndex_;
    mutable CleanDialog* cleanDialog_;
    mutable FormatDialog* formatDialog_;
    mutable DeleteDialog* deleteDialog_;
};

// Applies a preset to the cameras of the command object's camera selection:
// each setting that is not empty, in the preset's field order, through the
// matching property slot. A null preset does nothing.
void presets_apply(presets_t& presets, camerapreset_t* preset, Actions& actions);

}  // namespace zw

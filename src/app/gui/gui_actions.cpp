// The command object.
#include "zw/app/gui/gui_actions.h"

#include "zw/app/gui/dialog_confirm.h"

namespace zw {

Actions::Actions(QObject* parent)
    : QObject(parent),
      viewPhotoConnected(false),
      triggerInterval_(0),
      latchIndex_(0),
      cleanDialog_(nullptr),
      formatDialog_(nullptr),
      deleteDialog_(nullptr) {
    barcodeselection_init(barcodeSelection_);
    cameraselection_init(cameraSelection_);
    nodeselection_init(nodeSelection_);
    photoselection_init(photoSelection_);
    cleanDialog_ = new CleanDialog(nullptr);
    formatDialog_ = new FormatDialog(nullptr);
    deleteDialog_ = new DeleteDialog(nullptr);
}

Actions::~Actions() {
    delete cleanDialog_;
    delete formatDialog_;
    delete deleteDialog_;
    barcodeselection_term(barcodeSelection_);
    cameraselection_term(cameraSelection_);
    nodeselection_term(nodeSelection_);
    photoselection_term(photoSelection_);
}

void Actions::setCamera(zw::gridcamera_t*) {}
void Actions::selectBarcode(zw::gridbarcode_t*) {}
void Actions::selectBarcodeList(const QModelIndexList&) {}
void Actions::selectCamera(zw::gridcamera_t*) {}
void Actions::selectAllCameras(zw::gridcamera_t*) {}
void Actions::selectCameraGroup(const zw::string_t&, zw::gridcamera_t*) {}
void Actions::selectCameraList(const QModelIndexList&) {}
void Actions::selectNode(zw::gridnode_t*) {}
void Actions::selectNodeList(const QModelIndexList&) {}
void Actions::selectPhoto(zw::gridphoto_t*) {}
void Actions::selectPhotoList(const QModelIndexList&) {}
void Actions::barcodeActivateIndex(const QModelIndex&) {}
void Actions::cameraActivate(const QModelIndex&) {}
void Actions::nodeActivate(const QModelIndex&) {}
void Actions::photoActivate(const QModelIndex&) {}
void Actions::detectCameras() {}
void Actions::syncClocks() {}
void Actions::checkClocks() {}
void Actions::syncBatchNumber() {}
void Actions::cameraConnect() {}
void Actions::cameraDisconnect() {}
void Actions::cameraShoot() {}
void Actions::cameraMultiShoot() {}
void Actions::cameraAutofocus() {}
void Actions::cameraIdentify() {}
void Actions::cameraPressShutterButton() {}
void Actions::cameraSetShutterButtonOff() {}
void Actions::cameraSetShutterButtonHalf() {}
void Actions::cameraSetShutterButtonFull() {}
void Actions::cameraPowerZoomPosition(int) {}
void Actions::cameraPowerZoomTele() {}
void Actions::cameraPowerZoomWide() {}
void Actions::cameraPowerZoomStop() {}
void Actions::cameraRename() {}
void Actions::cameraSetGroup() {}
void Actions::cameraSetTriggerIndex() {}
void Actions::cameraSetOrientation(zw::orientation_t) {}
void Actions::cameraLiveviewPosition(int, int) {}
void Actions::cameraLiveviewFocusNear1() {}
void Actions::cameraLiveviewFocusNear2() {}
void Actions::cameraLiveviewFocusNear3() {}
void Actions::cameraLiveviewFocusFar1() {}
void Actions::cameraLiveviewFocusFar2() {}
void Actions::cameraLiveviewFocusFar3() {}
void Actions::cameraEnableLiveview(bool) {}
void Actions::cameraEnableLiveviewZoom(bool) {}
void Actions::cameraEnableLiveviewDOF(bool) {}
void Actions::cameraEnableVideo(bool) {}
void Actions::cameraSetBulbTimer(double) {}
void Actions::cameraSetLiveviewFPS(int) {}
void Actions::cameraSetLiveviewVideoFPS(int) {}
void Actions::cameraSetAperture(const QString&) {}
void Actions::cameraSetShutterSpeed(const QString&) {}
void Actions::cameraSetISO(const QString&) {}
void Actions::cameraSetExposure(const QString&) {}
void Actions::cameraSetQuality(const QString&) {}
void Actions::cameraSetProgramMode(const QString&) {}
void Actions::cameraSetMeteringMode(const QString&) {}
void Actions::cameraSetFocusMode(const QString&) {}
void Actions::cameraSetDriveMode(const QString&) {}
void Actions::cameraSetWhiteBalance(const QString&) {}
void Actions::cameraSetColourTemperature(const QString&) {}
void Actions::cameraSetStorage(const QString&) {}
void Actions::cameraSetMirrorLockup(const QString&) {}
void Actions::cameraSetPixelShiftMode(const QString&) {}
void Actions::cameraDecrAperture() {}
void Actions::cameraDecrShutterSpeed() {}
void Actions::cameraDecrISO() {}
void Actions::cameraDecrExposure() {}
void Actions::cameraDecrQuality() {}
void Actions::cameraDecrProgramMode() {}
void Actions::cameraDecrMeteringMode() {}
void Actions::cameraDecrFocusMode() {}
void Actions::cameraDecrDriveMode() {}
void Actions::cameraDecrWhiteBalance() {}
void Actions::cameraDecrColourTemperature() {}
void Actions::cameraDecrStorage() {}
void Actions::cameraDecrMirrorLockup() {}
void Actions::cameraDecrPixelShiftMode() {}
void Actions::cameraIncrAperture() {}
void Actions::cameraIncrShutterSpeed() {}
void Actions::cameraIncrISO() {}
void Actions::cameraIncrExposure() {}
void Actions::cameraIncrQuality() {}
void Actions::cameraIncrProgramMode() {}
void Actions::cameraIncrMeteringMode() {}
void Actions::cameraIncrFocusMode() {}
void Actions::cameraIncrDriveMode() {}
void Actions::cameraIncrWhiteBalance() {}
void Actions::cameraIncrColourTemperature() {}
void Actions::cameraIncrStorage() {}
void Actions::cameraIncrMirrorLockup() {}
void Actions::cameraIncrPixelShiftMode() {}
void Actions::cameraFormat() {}
void Actions::cameraFormatAll() {}
void Actions::cameraSetTriggerInterval(int) {}
void Actions::cameraSetLatchIndex(int) {}
void Actions::cameraEngageLatch() {}
void Actions::cameraReleaseLatch() {}
void Actions::cameraEngageTrigger() {}
void Actions::cameraReleaseTrigger() {}
void Actions::cameraCancelTrigger() {}
void Actions::cameraSynchronisedTrigger() {}
void Actions::nodeRename() {}
void Actions::nodeReconnect() {}
void Actions::nodeAdd() {}
void Actions::nodeRemove() {}
void Actions::nodeSetNetworkMode(zw::gridnetworkmode_t) {}
void Actions::nodeClean() {}
void Actions::nodeCleanLocal() {}
void Actions::nodeCleanRemote() {}
void Actions::nodeCleanAll() {}
void Actions::nodeTransferLog() {}
void Actions::photoHide() {}
void Actions::photoUnhide() {}
void Actions::photoHideAll() {}
void Actions::photoUnhideAll() {}
void Actions::photoDownload() {}
void Actions::photoTransfer() {}
void Actions::photoReshoot() {}
void Actions::photoView() {}
void Actions::photoRename() {}
void Actions::photoRecomputeName() {}
void Actions::photoScanBarcode() {}
void Actions::photoDelete() {}
void Actions::photoDeleteAndRollback() {}
void Actions::photoBackup() {}
void Actions::photoEdit() {}
void Actions::photoBrowse() {}
void Actions::photoDownloadAll() {}
void Actions::photoTransferAll() {}
void Actions::photoDeleteAll() {}
void Actions::photoBackupAll() {}
void Actions::photoCancelBackup() {}
void Actions::photoRestoreAll() {}
void Actions::photoCancelTransfers() {}
void Actions::barcodeHide() {}
void Actions::barcodeUnhide() {}
void Actions::barcodeHideAll() {}
void Actions::barcodeUnhideAll() {}
void Actions::barcodeActivate() {}
void Actions::barcodeView() {}

}  // namespace zw

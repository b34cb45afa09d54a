// The command object.
#include "zw/app/gui/gui_actions.h"

#include "zw/app/appcontext.h"
#include "zw/app/gui/dialog_confirm.h"
#include "zw/app/platform.h"

namespace zw {

namespace {

// The application context for the length of one command.
struct ContextScope {
    // Must stay declared before ctx: members are initialised in declaration order, and the
    // constructor passes handle to appcontext_acquire while it sets up ctx.
    appcontexthandle_t handle;
    appcontext_t* ctx;
    ContextScope() : ctx(appcontext_acquire(handle)) {}
    // Runs on every way out of the enclosing block, so a command can return early without
    // releasing the context itself.
    ~ContextScope() { appcontext_release(handle); }
    // A copy would release the same acquisition a second time when it is destroyed, so copying is
    // ruled out.
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;
    // The reference is meant for use inside the scope only; once the scope ends, the context that
    // covers it has been released.
    grid_t& grid() { return *appcontext_grid(handle); }
    options_t& options() { return *appcontext_options(handle); }
};

// The record a model index carries in role 256; null when the index has no
// model or the value does not convert.
template <typename T>
T* record_of(const QModelIndex& index) {
    // Qt::UserRole is 256. An invalid index gives an empty QVariant, which converts to a null
    // pointer, so callers test the result and not the index.
    return index.data(Qt::UserRole).value<T*>();
}

// The list rule of the barcode, node and photo selections: no index gives
// Single with nothing, one gives Single with its record, more give Multiple
// with every record found, the first as the current one.
template <typename Selection, typename T>
void select_list(Selection& s, T* Selection::*current, const QModelIndexList& indexes) {
    // Cleared on both paths, so in mode Single the list is empty and the record is found only
    // through the current pointer. Code that wants every selected record has to look at the mode
    // first.
    array_clear(s.list);
    if (indexes.size() <= 1) {
        s.mode = GRIDSELECTION_Single;
        s.*current = indexes.isEmpty() ? nullptr : record_of<T>(indexes.first());
        return;
    }
    // The mode follows the number of indexes, not the number of records found: two indexes with
    // one usable record still give Multiple, with a list of one.
    s.mode = GRIDSELECTION_Multiple;
    s.*current = nullptr;
    for (const QModelIndex& index : indexes)
        if (T* rec = record_of<T>(index)) array_append(s.list, rec);
    // The records were added in the order of the indexes, which need not be the array's sort
    // order, so the list must not claim to be sorted.
    s.list.is_sorted = false;
    // Indexes without a record were skipped, so the current record may come from a later index.
    // With records null, B and C the list is B, C and the current one is B; with none found, the
    // mode stays Multiple, the list is empty and the current record is null.
    s.*current = array_is_empty(s.list) ? nullptr : array_get(s.list, 0);
}

// Makes rec the whole selection, or selects nothing when rec is null. The member pointer names the
// field for the current record, so one template serves the barcode, node and photo selections
// although that field has a different name in each. It sends no signal; the caller emits the
// matching one afterwards.
template <typename Selection, typename T>
void select_one(Selection& s, T* Selection::*current, T* rec) {
    s.mode = GRIDSELECTION_Single;
    s.*current = rec;
    array_clear(s.list);
}

}  // namespace

// The four selections are initialised before anything is selected, because the select helpers
// clear lists that must already exist. The signals sent from here go out before anyone can connect
// to the new object, so a listener that connects later has to read the starting state itself.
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
    // The dialogs get no parent, so Qt does not delete them with another widget; the destructor
    // does.
    cleanDialog_ = new CleanDialog(nullptr);
    formatDialog_ = new FormatDialog(nullptr);
    deleteDialog_ = new DeleteDialog(nullptr);
    // A new object selects nothing, in mode Single, in all four selections.
    select_one(barcodeSelection_, &gridbarcodeselection_t::barcode, static_cast<gridbarcode_t*>(nullptr));
    Q_EMIT barcodeSelectionChanged();
    // With a null camera this leaves the node selection alone, which is why the node selection
    // gets its own reset in the next step.
    selectCamera(nullptr);
    select_one(nodeSelection_, &gridnodeselection_t::node, static_cast<gridnode_t*>(nullptr));
    Q_EMIT nodeSelectionChanged();
    select_one(photoSelection_, &gridphotoselection_t::photo, static_cast<gridphoto_t*>(nullptr));
    Q_EMIT photoSelectionChanged();
}

Actions::~Actions() {
    delete cleanDialog_;
    delete formatDialog_;
    delete deleteDialog_;
    // Ends the selections themselves; the records they point to are not deleted here.
    barcodeselection_term(barcodeSelection_);
    cameraselection_term(cameraSelection_);
    nodeselection_term(nodeSelection_);
    photoselection_term(photoSelection_);
}

// Selections

void Actions::selectCameraAs(u32 mode, gridcamera_t* camera, const string_t* group) {
    // All members are written before the first signal, so a slot on nodeSelectionChanged already
    // sees the new camera selection.
    cameraSelection_.mode = mode;
    cameraSelection_.camera = camera;
    // The modes that come through here carry no list; only selectCameraList fills one, so entries
    // from an earlier Multiple selection have to go.
    array_clear(cameraSelection_.list);
    if (group)
        string_copy(cameraSelection_.group, *group);
    else
        string_clear(cameraSelection_.group);
    // The node selection follows the camera, but a null camera leaves it as it was. The node
    // signal goes out first, so by the time cameraSelectionChanged is sent both selections agree.
    if (camera) {
        select_one(nodeSelection_, &gridnodeselection_t::node, camera->node);
        Q_EMIT nodeSelectionChanged();
    }
    Q_EMIT cameraSelectionChanged();
}

// Swaps only the current camera. Mode, list, group and the node selection stay as they are, unlike
// with selectCamera, so a Multiple or Group selection survives the change.
void Actions::setCamera(zw::gridcamera_t* camera) {
    cameraSelection_.camera = camera;
    Q_EMIT cameraSelectionChanged();
}

// Null is allowed and means that no barcode is selected; the signal is sent in that case too.
void Actions::selectBarcode(zw::gridbarcode_t* barcode) {
    select_one(barcodeSelection_, &gridbarcodeselection_t::barcode, barcode);
    Q_EMIT barcodeSelectionChanged();
}

// Sends one signal per call, however many indexes there are, and also when the selection is empty
// or the same as before.
void Actions::selectBarcodeList(const QModelIndexList& selection) {
    select_list(barcodeSelection_, &gridbarcodeselection_t::barcode, selection);
    Q_EMIT barcodeSelectionChanged();
}

void Actions::selectCamera(zw::gridcamera_t* camera) { selectCameraAs(CAMERASELECTION_Single, camera, nullptr); }

// The camera given here is just the current one within mode All; with null the mode is still All,
// but there is no current camera and the node selection stays.
void Actions::selectAllCameras(zw::gridcamera_t* camera) { selectCameraAs(CAMERASELECTION_All, camera, nullptr); }

void Actions::selectCameraGroup(const zw::string_t& group, zw::gridcamera_t* camera) {
    selectCameraAs(CAMERASELECTION_Group, camera, &group);
}

void Actions::selectCameraList(const QModelIndexList& selection) {
    if (selection.isEmpty()) {
        // An emptied table selection drops the current camera but not the selected node, since a
        // null camera does not move the node selection.
        selectCameraAs(CAMERASELECTION_Single, nullptr, nullptr);
        return;
    }
    if (selection.size() == 1) {
        // A single row takes the same path as a direct choice of one camera, so the list stays
        // empty. A row without a record arrives as null and deselects the camera.
        selectCamera(record_of<gridcamera_t>(selection.first()));
        return;
    }
    cameraSelection_.mode = CAMERASELECTION_Multiple;
    // The current camera is the record of the first index even when that is null, whereas
    // select_list takes the first record it finds. With records null, B and C the list is B, C,
    // the current camera is null and the node selection does not move.
    cameraSelection_.camera = record_of<gridcamera_t>(selection.first());
    array_clear(cameraSelection_.list);
    // A group name belongs to mode Group only, so one left from an earlier selection is removed
    // here.
    string_clear(cameraSelection_.group);
    for (const QModelIndex& index : selection)
        if (gridcamera_t* camera = record_of<gridcamera_t>(index)) array_append(cameraSelection_.list, camera);
    cameraSelection_.list.is_sorted = false;
    // Same rule and same signal order as in selectCameraAs, repeated here because that method
    // clears the list.
    if (cameraSelection_.camera) {
        select_one(nodeSelection_, &gridnodeselection_t::node, cameraSelection_.camera->node);
        Q_EMIT nodeSelectionChanged();
    }
    Q_EMIT cameraSelectionChanged();
}

// The link runs one way: choosing a node leaves the camera selection alone, while choosing a
// camera moves the node selection.
void Actions::selectNode(zw::gridnode_t* node) {
    select_one(nodeSelection_, &gridnodeselection_t::node, node);
    Q_EMIT nodeSelectionChanged();
}

void Actions::selectNodeList(const QModelIndexList& selection) {
    select_list(nodeSelection_, &gridnodeselection_t::node, selection);
    Q_EMIT nodeSelectionChanged();
}

// Replaces an earlier Multiple selection as well: the mode returns to Single and the list is
// emptied.
void Actions::selectPhoto(zw::gridphoto_t* photo) {
    select_one(photoSelection_, &gridphotoselection_t::photo, photo);
    Q_EMIT photoSelectionChanged();
}

void Actions::selectPhotoList(const QModelIndexList& selection) {
    select_list(photoSelection_, &gridphotoselection_t::photo, selection);
    Q_EMIT photoSelectionChanged();
}

void Actions::cameraSetTriggerInterval(int interval) {
    ContextScope scope;
    // The interval goes both to the shared options, under the context, and to this object's own
    // copy. Other Actions objects keep their old triggerInterval_, so after a change the copies
    // can differ between objects.
    scope.options().triggerInterval = interval;
    triggerInterval_ = interval;
}

// Touches only this object, so no context is acquired; the index is stored as given, without a
// range check.
void Actions::cameraSetLatchIndex(int index) { latchIndex_ = index; }

// Camera properties

void Actions::setProperty(u32 type, const QString& value) {
    // Held to the end of the method, so the grid is reached only under the context.
    ContextScope scope;
    string_scope_t text;
    string_from_qstring(text, value);
    // The selection goes to the grid as a whole, with mode, list and group, so which cameras are
    // meant is not decided here.
    grid_set_property(scope.grid(), cameraSelection_, type, text);
}

void Actions::incrementProperty(u32 type, s32 step) {
    ContextScope scope;
    // The step is relative and signed: the Decr methods pass -1 and the Incr methods 1. No limit
    // is checked here, so the ends of a property's range are left to the grid.
    grid_increment_property(scope.grid(), cameraSelection_, type, step);
}

// The setters differ only in the property type and pass the text on unparsed. Each property type
// here has three entry points, a setter, a Decr and an Incr method, so a new one needs a line in
// each of the three groups.
void Actions::cameraSetAperture(const QString& value) { setProperty(CAMERAPROPERTYTYPE_Aperture, value); }
void Actions::cameraSetShutterSpeed(const QString& value) { setProperty(CAMERAPROPERTYTYPE_ShutterSpeed, value); }
void Actions::cameraSetISO(const QString& value) { setProperty(CAMERAPROPERTYTYPE_ISO, value); }
void Actions::cameraSetExposure(const QString& value) { setProperty(CAMERAPROPERTYTYPE_Exposure, value); }
void Actions::cameraSetQuality(const QString& value) { setProperty(CAMERAPROPERTYTYPE_Quality, value); }
void Actions::cameraSetProgramMode(const QString& value) { setProperty(CAMERAPROPERTYTYPE_ProgramMode, value); }
void Actions::cameraSetMeteringMode(const QString& value) { setProperty(CAMERAPROPERTYTYPE_MeteringMode, value); }
void Actions::cameraSetFocusMode(const QString& value) { setProperty(CAMERAPROPERTYTYPE_FocusMode, value); }
void Actions::cameraSetDriveMode(const QString& value) { setProperty(CAMERAPROPERTYTYPE_DriveMode, value); }
void Actions::cameraSetWhiteBalance(const QString& value) { setProperty(CAMERAPROPERTYTYPE_WhiteBalance, value); }
void Actions::cameraSetColourTemperature(const QString& value) { setProperty(CAMERAPROPERTYTYPE_ColourTemperature, value); }
void Actions::cameraSetStorage(const QString& value) { setProperty(CAMERAPROPERTYTYPE_Storage, value); }
void Actions::cameraSetMirrorLockup(const QString& value) { setProperty(CAMERAPROPERTYTYPE_MirrorLockup, value); }
void Actions::cameraSetPixelShiftMode(const QString& value) { setProperty(CAMERAPROPERTYTYPE_PixelShiftMode, value); }
void Actions::cameraDecrAperture() { incrementProperty(CAMERAPROPERTYTYPE_Aperture, -1); }
void Actions::cameraDecrShutterSpeed() { incrementProperty(CAMERAPROPERTYTYPE_ShutterSpeed, -1); }
void Actions::cameraDecrISO() { incrementProperty(CAMERAPROPERTYTYPE_ISO, -1); }
void Actions::cameraDecrExposure() { incrementProperty(CAMERAPROPERTYTYPE_Exposure, -1); }
void Actions::cameraDecrQuality() { incrementProperty(CAMERAPROPERTYTYPE_Quality, -1); }
void Actions::cameraDecrProgramMode() { incrementProperty(CAMERAPROPERTYTYPE_ProgramMode, -1); }
void Actions::cameraDecrMeteringMode() { incrementProperty(CAMERAPROPERTYTYPE_MeteringMode, -1); }
void Actions::cameraDecrFocusMode() { incrementProperty(CAMERAPROPERTYTYPE_FocusMode, -1); }
void Actions::cameraDecrDriveMode() { incrementProperty(CAMERAPROPERTYTYPE_DriveMode, -1); }
void Actions::cameraDecrWhiteBalance() { incrementProperty(CAMERAPROPERTYTYPE_WhiteBalance, -1); }
void Actions::cameraDecrColourTemperature() { incrementProperty(CAMERAPROPERTYTYPE_ColourTemperature, -1); }
void Actions::cameraDecrStorage() { incrementProperty(CAMERAPROPERTYTYPE_Storage, -1); }
void Actions::cameraDecrMirrorLockup() { incrementProperty(CAMERAPROPERTYTYPE_MirrorLockup, -1); }
void Actions::cameraDecrPixelShiftMode() { incrementProperty(CAMERAPROPERTYTYPE_PixelShiftMode, -1); }
void Actions::cameraIncrAperture() { incrementProperty(CAMERAPROPERTYTYPE_Aperture, 1); }
void Actions::cameraIncrShutterSpeed() { incrementProperty(CAMERAPROPERTYTYPE_ShutterSpeed, 1); }
void Actions::cameraIncrISO() { incrementProperty(CAMERAPROPERTYTYPE_ISO, 1); }
void Actions::cameraIncrExposure() { incrementProperty(CAMERAPROPERTYTYPE_Exposure, 1); }
void Actions::cameraIncrQuality() { incrementProperty(CAMERAPROPERTYTYPE_Quality, 1); }
void Actions::cameraIncrProgramMode() { incrementProperty(CAMERAPROPERTYTYPE_ProgramMode, 1); }
void Actions::cameraIncrMeteringMode() { incrementProperty(CAMERAPROPERTYTYPE_MeteringMode, 1); }
void Actions::cameraIncrFocusMode() { incrementProperty(CAMERAPROPERTYTYPE_FocusMode, 1); }
void Actions::cameraIncrDriveMode() { incrementProperty(CAMERAPROPERTYTYPE_DriveMode, 1); }
void Actions::cameraIncrWhiteBalance() { incrementProperty(CAMERAPROPERTYTYPE_WhiteBalance, 1); }
void Actions::cameraIncrColourTemperature() { incrementProperty(CAMERAPROPERTYTYPE_ColourTemperature, 1); }
void Actions::cameraIncrStorage() { incrementProperty(CAMERAPROPERTYTYPE_Storage, 1); }
void Actions::cameraIncrMirrorLockup() { incrementProperty(CAMERAPROPERTYTYPE_MirrorLockup, 1); }
void Actions::cameraIncrPixelShiftMode() { incrementProperty(CAMERAPROPERTYTYPE_PixelShiftMode, 1); }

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
void Actions::cameraFormat() {}
void Actions::cameraFormatAll() {}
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

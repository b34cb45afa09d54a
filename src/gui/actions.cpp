// The command object.
#include "zw/gui/actions.h"

#include <QDockWidget>
#include <QInputDialog>
#include <QMessageBox>
#include <chrono>
#include <thread>

#include "zw/gui/application.h"
#include "zw/gui/dialogs/confirm.h"
#include "zw/gui/mainwindow.h"
#include "zw/gui/scope.h"
#include "zw/app/appconstants.h"
#include "zw/app/appcontext.h"
#include "zw/app/platform.h"
#include "zw/core/debug.h"
#include "zw/core/file.h"
#include "zw/core/log.h"

namespace zw {

namespace {

// A selection record of the command's own, set to a mode, for one call.
template <typename Selection, void (*Init)(Selection&), void (*Term)(Selection&)>
struct TempSelection {
    // Public, so a command can fill in more than the mode, as nodeCleanLocal does with node and
    // nodeCleanRemote with list, and then hand the record itself to the grid call.
    Selection s;
    explicit TempSelection(u32 mode) {
        // Init comes before the mode is set, since it prepares the whole record and could
        // otherwise overwrite the mode.
        Init(s);
        s.mode = mode;
    }
    // Term runs at the end of the command's scope, on early returns as well, so a command needs no
    // cleanup of its own.
    ~TempSelection() { Term(s); }
    // A copy would refer to the same list storage, and Term would then run on it twice, so copying
    // is ruled out.
    TempSelection(const TempSelection&) = delete;
    TempSelection& operator=(const TempSelection&) = delete;
};
using CameraSelection = TempSelection<gridcameraselection_t, cameraselection_init, cameraselection_term>;
using NodeSelection = TempSelection<gridnodeselection_t, nodeselection_init, nodeselection_term>;
using PhotoSelection = TempSelection<gridphotoselection_t, photoselection_init, photoselection_term>;
using BarcodeSelection = TempSelection<gridbarcodeselection_t, barcodeselection_init, barcodeselection_term>;

// Used by the commands that address the whole grid whatever the user has selected:
// cameraSelection_ is neither read nor changed, and no selection signal goes out.
struct AllCameras : CameraSelection {
    AllCameras() : CameraSelection(CAMERASELECTION_All) {}
};

// The record a model index carries in role 256; null when the index has no
// model or the value does not convert.
template <typename T>
T* record_of(const QModelIndex& index) {
    return index.data(Qt::UserRole).value<T*>();
}

// The list rule of the barcode, node and photo selections: no index gives
// Single with nothing, one gives Single with its record, more give Multiple
// with every record found, the first as the current one.
template <typename Selection, typename T>
void select_list(Selection& s, T* Selection::*current, const QModelIndexList& indexes) {
    // The list is emptied before the size is looked at, so records from an earlier Multiple
    // selection can't remain beside a Single one.
    array_clear(s.list);
    if (indexes.size() <= 1) {
        s.mode = GRIDSELECTION_Single;
        s.*current = indexes.isEmpty() ? nullptr : record_of<T>(indexes.first());
        return;
    }
    s.mode = GRIDSELECTION_Multiple;
    // Reset here and set after the loop, because the first index may carry no record. With three
    // indexes of which the first gives null, the list holds two records and the second index's
    // record becomes the current one.
    s.*current = nullptr;
    for (const QModelIndex& index : indexes)
        if (T* rec = record_of<T>(index)) array_append(s.list, rec);
    // Records are appended in the order of the indexes, which follows no sort order of the list,
    // so the flag is cleared.
    s.list.is_sorted = false;
    // If no index gave a record, the mode stays Multiple with an empty list and a null current
    // record, so code that reads the current record has to check it.
    s.*current = array_is_empty(s.list) ? nullptr : array_get(s.list, 0);
}

// Puts a barcode, node or photo selection in mode Single on one record. A null rec is valid and
// means nothing is selected, so mode Single alone doesn't prove that there is a record.
template <typename Selection, typename T>
void select_one(Selection& s, T* Selection::*current, T* rec) {
    s.mode = GRIDSELECTION_Single;
    s.*current = rec;
    array_clear(s.list);
}

}  // namespace

// The four selection records have to be initialised before the select calls in the body, which
// clear their lists and, for cameras, the group string. The three dialogs start as null and are
// built on first use.
Actions::Actions(grid_t& grid, options_t& options, QObject* parent, GUIApplication* app)
    : QObject(parent),
      grid_(grid),
      options_(options),
      app_(app),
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
    // A new object selects nothing, in mode Single, in all four selections.
    select_one(barcodeSelection_, &gridbarcodeselection_t::barcode, static_cast<gridbarcode_t*>(nullptr));
    Q_EMIT barcodeSelectionChanged();
    // With a null camera, selectCameraAs leaves the node selection alone, so the node gets its own
    // reset below.
    selectCamera(nullptr);
    select_one(nodeSelection_, &gridnodeselection_t::node, static_cast<gridnode_t*>(nullptr));
    Q_EMIT nodeSelectionChanged();
    select_one(photoSelection_, &gridphotoselection_t::photo, static_cast<gridphoto_t*>(nullptr));
    Q_EMIT photoSelectionChanged();
}

// The dialogs are created with a null parent, so Qt's parent ownership doesn't free them and it
// has to happen here. Deleting one that was never opened is a delete of null, which does nothing.
Actions::~Actions() {
    delete cleanDialog_;
    delete formatDialog_;
    delete deleteDialog_;
    barcodeselection_term(barcodeSelection_);
    cameraselection_term(cameraSelection_);
    nodeselection_term(nodeSelection_);
    photoselection_term(photoSelection_);
}

// Built on first use and then kept, so the clean commands share one dialog object, and whatever
// state its widgets hold carries over from one opening to the next. The caller must not delete it,
// as the destructor does.
CleanDialog* Actions::cleanDialog() const {
    if (!cleanDialog_) cleanDialog_ = new CleanDialog(nullptr);
    return cleanDialog_;
}

FormatDialog* Actions::formatDialog() const {
    if (!formatDialog_) formatDialog_ = new FormatDialog(nullptr);
    return formatDialog_;
}

// Shared by photoDelete and photoDeleteAll, under the same first-use and ownership rule as
// cleanDialog.
DeleteDialog* Actions::deleteDialog() const {
    if (!deleteDialog_) deleteDialog_ = new DeleteDialog(nullptr);
    return deleteDialog_;
}

// Selections

void Actions::selectCameraAs(u32 mode, gridcamera_t* camera, const string_t* group) {
    // The four fields of the record are replaced together before a signal goes out, so a slot on
    // either signal sees a consistent selection. The list is emptied because the modes set through
    // here describe the cameras by mode, current camera or group; the Multiple case is built in
    // selectCameraList.
    cameraSelection_.mode = mode;
    cameraSelection_.camera = camera;
    array_clear(cameraSelection_.list);
    // The group is cleared when none is given, so a name from an earlier Group selection doesn't
    // linger in the other modes.
    if (group)
        string_copy(cameraSelection_.group, *group);
    else
        string_clear(cameraSelection_.group);
    // The node selection follows the current camera, so node commands act on that camera's node
    // afterwards. Without a camera the node selection stays as it was.
    if (camera) {
        select_one(nodeSelection_, &gridnodeselection_t::node, camera->node);
        Q_EMIT nodeSelectionChanged();
    }
    Q_EMIT cameraSelectionChanged();
}

// Changes the current camera only. Mode, list and group stay, and, unlike with selectCameraAs, so
// does the node selection.
void Actions::setCamera(zw::gridcamera_t* camera) {
    cameraSelection_.camera = camera;
    Q_EMIT cameraSelectionChanged();
}

void Actions::selectBarcode(zw::gridbarcode_t* barcode) {
    select_one(barcodeSelection_, &gridbarcodeselection_t::barcode, barcode);
    Q_EMIT barcodeSelectionChanged();
}

void Actions::selectBarcodeList(const QModelIndexList& selection) {
    select_list(barcodeSelection_, &gridbarcodeselection_t::barcode, selection);
    Q_EMIT barcodeSelectionChanged();
}

void Actions::selectCamera(zw::gridcamera_t* camera) { selectCameraAs(CAMERASELECTION_Single, camera, nullptr); }

// The camera given is the current one within the All selection. It has no part in which cameras
// are addressed, but the node selection follows it.
void Actions::selectAllCameras(zw::gridcamera_t* camera) { selectCameraAs(CAMERASELECTION_All, camera, nullptr); }

void Actions::selectCameraGroup(const zw::string_t& group, zw::gridcamera_t* camera) {
    selectCameraAs(CAMERASELECTION_Group, camera, &group);
}

// Written out apart from select_list because cameras also have a group to clear and a node
// selection to bring along. An empty list gives Single with no camera, one index goes through
// selectCamera, and two or more are handled below.
void Actions::selectCameraList(const QModelIndexList& selection) {
    if (selection.isEmpty()) {
        selectCameraAs(CAMERASELECTION_Single, nullptr, nullptr);
        return;
    }
    if (selection.size() == 1) {
        selectCamera(record_of<gridcamera_t>(selection.first()));
        return;
    }
    cameraSelection_.mode = CAMERASELECTION_Multiple;
    // The current camera is the record of the first index itself, where select_list takes the
    // first record found. It is null if that index carries none, even when later indexes fill the
    // list.
    cameraSelection_.camera = record_of<gridcamera_t>(selection.first());
    array_clear(cameraSelection_.list);
    string_clear(cameraSelection_.group);
    for (const QModelIndex& index : selection)
        if (gridcamera_t* camera = record_of<gridcamera_t>(index)) array_append(cameraSelection_.list, camera);
    cameraSelection_.list.is_sorted = false;
    // The same coupling as in selectCameraAs: the node of the current camera becomes the selected
    // node, and its signal goes out before the camera one.
    if (cameraSelection_.camera) {
        select_one(nodeSelection_, &gridnodeselection_t::node, cameraSelection_.camera->node);
        Q_EMIT nodeSelectionChanged();
    }
    Q_EMIT cameraSelectionChanged();
}

void Actions::selectNode(zw::gridnode_t* node) {
    select_one(nodeSelection_, &gridnodeselection_t::node, node);
    Q_EMIT nodeSelectionChanged();
}

void Actions::selectNodeList(const QModelIndexList& selection) {
    select_list(nodeSelection_, &gridnodeselection_t::node, selection);
    Q_EMIT nodeSelectionChanged();
}

void Actions::selectPhoto(zw::gridphoto_t* photo) {
    select_one(photoSelection_, &gridphotoselection_t::photo, photo);
    Q_EMIT photoSelectionChanged();
}

void Actions::selectPhotoList(const QModelIndexList& selection) {
    select_list(photoSelection_, &gridphotoselection_t::photo, selection);
    Q_EMIT photoSelectionChanged();
}

// The interval is held twice: in the options, and in triggerInterval_, which is the value
// cameraReleaseTrigger passes on. The member is 0 until this is first called.
void Actions::cameraSetTriggerInterval(int interval) {
    options_.triggerInterval = interval;
    triggerInterval_ = interval;
}

// Only remembered here. The index takes effect at the next cameraEngageLatch or
// cameraReleaseLatch.
void Actions::cameraSetLatchIndex(int index) { latchIndex_ = index; }

// Camera properties

void Actions::setProperty(u32 type, const QString& value) {
    // The grid works on string_t, so the Qt text is converted first; the property commands below
    // all pass through here and act on the current camera selection, whatever its mode. The text
    // is not checked against the values a camera offers.
    string_scope_t text;
    string_from_qstring(text, value);
    grid_set_property(grid_, cameraSelection_, type, text);
}

// The step is signed: the Decr commands below pass -1 and the Incr commands 1, each for the
// property of its name. No target value is worked out here; the grid call gets the selection, the
// property type and the step.
void Actions::incrementProperty(u32 type, s32 step) { grid_increment_property(grid_, cameraSelection_, type, step); }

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
void Actions::cameraSetColourTemperature(const QString& value) {
    setProperty(CAMERAPROPERTYTYPE_ColourTemperature, value);
}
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

// Activation

void Actions::barcodeActivateIndex(const QModelIndex& index) {
    gridbarcode_t* barcode = record_of<gridbarcode_t>(index);
    // An index without a record ends here, before the selection is touched, so the barcode
    // selected earlier stays selected.
    if (!barcode) return;
    // Selecting comes first because barcodeActivate takes no argument and works on
    // barcodeSelection_.
    selectBarcode(barcode);
    barcodeActivate();
}

// Activating a camera entry has no effect: the index is ignored and the selection stays as it is.
// The same holds for nodeActivate.
void Actions::cameraActivate(const QModelIndex&) {}

void Actions::nodeActivate(const QModelIndex&) {}

void Actions::photoActivate(const QModelIndex& index) {
    gridphoto_t* photo = record_of<gridphoto_t>(index);
    if (!photo) return;
    // Photos in other locations are neither selected nor acted on.
    if (photo->info.location != PHOTOLOCATION_Camera && photo->info.location != PHOTOLOCATION_LocalDisk) return;
    // photoView and photoDownload both read photoSelection_, so the activated photo must be in it
    // before either is called.
    selectPhoto(photo);
    // A saved photo is opened and one not yet saved is downloaded. A saved photo that is not an
    // image ends up selected only, because view refuses it.
    if (photo->is_saved)
        photoView();
    else
        photoDownload();
}

// Camera commands

void Actions::detectCameras() { grid_detect_cameras(grid_); }

void Actions::syncClocks() {
    AllCameras all;
    grid_sync_clocks(grid_, all.s, 0, TIMEUNIT_Milliseconds);
}

void Actions::checkClocks() {
    AllCameras all;
    grid_check_clocks(grid_, all.s);
}

void Actions::syncBatchNumber() { grid_sync_batch_num(grid_); }

void Actions::cameraConnect() { grid_connect_cameras(grid_, cameraSelection_); }

void Actions::cameraDisconnect() { grid_disconnect_cameras(grid_, cameraSelection_); }

void Actions::cameraShoot() {
    // The signal goes out before the request, so directly connected slots have finished by the
    // time the grid is asked to shoot. cameraMultiShoot and photoReshoot keep the same order.
    Q_EMIT aboutToShoot();
    grid_shoot(grid_, cameraSelection_);
}

void Actions::cameraMultiShoot() {
    AllCameras all;
    Q_EMIT aboutToShoot();
    grid_shoot(grid_, all.s);
}

void Actions::cameraAutofocus() { grid_autofocus(grid_, cameraSelection_); }

void Actions::cameraIdentify() { grid_identify_cameras(grid_, cameraSelection_); }

// A full press and its release, sent as two requests in this order. cameraSetShutterButtonFull, by
// contrast, sends only the press, and the caller has to follow it with cameraSetShutterButtonOff.
void Actions::cameraPressShutterButton() {
    grid_set_shutter_button(grid_, cameraSelection_, CAMERASHUTTERBUTTONSTATE_Full);
    grid_set_shutter_button(grid_, cameraSelection_, CAMERASHUTTERBUTTONSTATE_Off);
}

void Actions::setShutterButton(u32 state) { grid_set_shutter_button(grid_, cameraSelection_, state); }

void Actions::cameraSetShutterButtonOff() { setShutterButton(CAMERASHUTTERBUTTONSTATE_Off); }
void Actions::cameraSetShutterButtonHalf() { setShutterButton(CAMERASHUTTERBUTTONSTATE_Half); }
void Actions::cameraSetShutterButtonFull() { setShutterButton(CAMERASHUTTERBUTTONSTATE_Full); }

void Actions::cameraPowerZoomPosition(int position) {
    log_print(LOGLEVEL_Info, LOGCATEGORY_App, "powerzoom to: %d", position);
    grid_power_zoom_position(grid_, cameraSelection_, position);
}

void Actions::cameraPowerZoomTele() {
    log_print(LOGLEVEL_Info, LOGCATEGORY_App, "powerzoom to: tele");
    grid_power_zoom_direction(grid_, cameraSelection_, CAMERAPOWERZOOMDIRECTION_Tele1);
}

void Actions::cameraPowerZoomWide() {
    log_print(LOGLEVEL_Info, LOGCATEGORY_App, "powerzoom to: wide");
    grid_power_zoom_direction(grid_, cameraSelection_, CAMERAPOWERZOOMDIRECTION_Wide1);
}

void Actions::cameraPowerZoomStop() {
    log_print(LOGLEVEL_Info, LOGCATEGORY_App, "stop powerzoom");
    grid_power_zoom_stop(grid_, cameraSelection_);
}

void Actions::cameraRename() {
    gridcamera_t* camera = cameraSelection_.camera;
    // The mode is tested as well as the pointer, because a current camera can also be set in the
    // All, Group and Multiple modes, where a rename of that one camera is not what the selection
    // says.
    if (cameraSelection_.mode != CAMERASELECTION_Single || !camera) return;
    const camerametadata_t& m = camerametadatarecord_get(camera->camera.metadata);
    string_scope_t name;
    if (!askText("Rename Camera", "Specify new name for camera:", qstring_from_string(camerametadata_name(m)), name))
        return;
    grid_rename_camera(grid_, camera, name);
}

void Actions::cameraSetGroup() {
    QString initial;
    if (cameraSelection_.mode == CAMERASELECTION_Single) {
        // Single without a camera leaves nothing to set, so no dialog is opened.
        if (!cameraSelection_.camera) return;
        // Only a Single selection has one group to show as the starting text. In the other modes
        // the field starts empty, and the group entered is set for the whole selection.
        initial = qstring_from_string(
            camerametadata_group(camerametadatarecord_get(cameraSelection_.camera->camera.metadata)));
    }
    string_scope_t group;
    if (!askText("Set Camera Group", "Specify new group for camera:", initial, group)) return;
    grid_set_camera_group(grid_, cameraSelection_, group);
}

void Actions::cameraSetTriggerIndex() {
    // Starting value in the modes that may cover several cameras; a Single selection replaces it
    // with the camera's own index.
    int initial = 0;
    if (cameraSelection_.mode == CAMERASELECTION_Single) {
        if (!cameraSelection_.camera) return;
        initial = camerametadata_trigger_index(camerametadatarecord_get(cameraSelection_.camera->camera.metadata));
    }
    bool ok = false;
    // The dialog limits the index to -1 through 99 in steps of 1. A cancel is told apart by ok and
    // not by the returned number, since getInt then returns the initial value, which is itself a
    // valid index.
    int index = QInputDialog::getInt(dialogParent(), "Set Camera Trigger Index",
                                     "Specify new trigger index for camera:", initial, -1, 99, 1, &ok);
    if (!ok) return;
    grid_set_camera_trigger_index(grid_, cameraSelection_, index);
}

void Actions::cameraSetOrientation(zw::orientation_t orientation) {
    grid_set_camera_orientation(grid_, cameraSelection_, orientation);
}

void Actions::cameraLiveviewPosition(int x, int y) { grid_liveview_position(grid_, cameraSelection_, x, y); }

void Actions::liveviewFocus(u32 step) { grid_liveview_focus(grid_, cameraSelection_, step); }

void Actions::cameraLiveviewFocusNear1() { liveviewFocus(CAMERALIVEVIEWFOCUSSTEP_Near1); }
void Actions::cameraLiveviewFocusNear2() { liveviewFocus(CAMERALIVEVIEWFOCUSSTEP_Near2); }
void Actions::cameraLiveviewFocusNear3() { liveviewFocus(CAMERALIVEVIEWFOCUSSTEP_Near3); }
void Actions::cameraLiveviewFocusFar1() { liveviewFocus(CAMERALIVEVIEWFOCUSSTEP_Far1); }
void Actions::cameraLiveviewFocusFar2() { liveviewFocus(CAMERALIVEVIEWFOCUSSTEP_Far2); }
void Actions::cameraLiveviewFocusFar3() { liveviewFocus(CAMERALIVEVIEWFOCUSSTEP_Far3); }

void Actions::cameraEnableLiveview(bool on) { grid_enable_liveview(grid_, cameraSelection_, on); }

void Actions::cameraEnableLiveviewZoom(bool on) { grid_enable_liveview_zoom(grid_, cameraSelection_, on); }

void Actions::cameraEnableLiveviewDOF(bool on) { grid_enable_liveview_dof(grid_, cameraSelection_, on); }

void Actions::cameraEnableVideo(bool on) { grid_enable_video(grid_, cameraSelection_, on); }

void Actions::cameraSetBulbTimer(double seconds) {
    // The timer is passed in whole milliseconds and the cast drops the rest: 2.5 seconds become
    // 2500, and 0.0015 seconds, or 1.5 milliseconds, become 1. No selection is passed, so this
    // doesn't depend on the cameras selected.
    grid_set_bulb_timer(grid_, s64(seconds * 1000.0), TIMEUNIT_Milliseconds);
}

// The grid call takes two rates. This command fills the first and passes -1 for the second;
// cameraSetLiveviewVideoFPS does the reverse.
void Actions::cameraSetLiveviewFPS(int fps) { grid_set_liveview_fps(grid_, cameraSelection_, fps, -1); }

void Actions::cameraSetLiveviewVideoFPS(int fps) { grid_set_liveview_fps(grid_, cameraSelection_, -1, fps); }

void Actions::cameraFormat() {
    // Anything but Accepted, closing the dialog included, ends the command before a request is
    // made.
    if (formatDialog()->exec() != QDialog::Accepted) return;
    grid_format_cameras(grid_, cameraSelection_);
}

void Actions::cameraFormatAll() {
    if (formatDialog()->exec() != QDialog::Accepted) return;
    // Built only after the user has accepted, and used instead of cameraSelection_, so the format
    // covers all cameras whatever is selected.
    AllCameras all;
    grid_format_cameras(grid_, all.s);
}

// Engaging needs both the camera selection and the latch index, releasing only the index. The
// selection may therefore change in between, but the index must not: engage with 2, set 3, and the
// release goes to latch 3.
void Actions::cameraEngageLatch() { grid_engage_latch(grid_, cameraSelection_, latchIndex_); }

void Actions::cameraReleaseLatch() { grid_release_latch(grid_, latchIndex_); }

void Actions::cameraEngageTrigger() { grid_engage_trigger(grid_, cameraSelection_); }

// Takes no selection: it goes with the cameras engaged before, not with those selected now.
void Actions::cameraReleaseTrigger() { grid_release_trigger(grid_, triggerInterval_); }

void Actions::cameraCancelTrigger() { grid_cancel_trigger(grid_); }

// The engage requests are on their way meanwhile: the worker threads and the
// network carry them while this thread sleeps.
void Actions::cameraSynchronisedTrigger() {
    cameraEngageTrigger();
    // The time is taken once the engage call has returned, so the full wait of 1000000000
    // nanoseconds, one second, lies between that return and the release. The steady clock keeps
    // the wait unaffected by changes to the system time.
    const auto engaged = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(engaged + std::chrono::nanoseconds(1000000000));
    cameraReleaseTrigger();
}

// Node commands

void Actions::nodeRename() {
    // The selected node may have come from a camera: choosing a camera with selectCameraAs or
    // selectCameraList also selects its node.
    gridnode_t* node = nodeSelection_.node;
    if (nodeSelection_.mode != GRIDSELECTION_Single || !node) return;
    string_scope_t name;
    if (!askText("Rename Node", "Specify new name for node:", qstring_from_string(node->name), name)) return;
    grid_rename_node(grid_, node, name);
}

void Actions::nodeReconnect() {
    // Tested before the array is set up, so this return has nothing to free.
    if (!nodeselection_is_set(nodeSelection_)) return;
    array_t<gridnode_t*> nodes;
    array_init(nodes);
    // The reconnect call takes a plain list of nodes, so the selection is resolved into one first.
    // The array belongs to this method and is released after the call.
    grid_node_list(grid_, nodeSelection_, nodes);
    grid_reconnect_nodes(grid_, nodes);
    array_term(nodes);
}

void Actions::nodeAdd() {
    string_scope_t address;
    if (!askText("Add Node", "Specify IP address of node:", QString(), address)) return;
    // The scope is opened after the dialog has closed, so the application context isn't held while
    // the user types.
    appscope_t scope;
    network_add_node(*appcontext_network(scope.handle), address);
}

void Actions::nodeRemove() { grid_remove_nodes(grid_, nodeSelection_); }

void Actions::nodeSetNetworkMode(zw::gridnetworkmode_t mode) { grid_set_network_mode(grid_, nodeSelection_, mode); }

void Actions::nodeClean() {
    if (cleanDialog()->exec() != QDialog::Accepted) return;
    grid_clean_nodes(grid_, nodeSelection_);
}

void Actions::nodeCleanLocal() {
    if (cleanDialog()->exec() != QDialog::Accepted) return;
    // A Single selection of the command's own, holding the local node, so the user's node
    // selection neither limits the cleaning nor changes.
    NodeSelection local(GRIDSELECTION_Single);
    local.s.node = grid_local_node(grid_);
    grid_clean_nodes(grid_, local.s);
}

void Actions::nodeCleanRemote() {
    if (cleanDialog()->exec() != QDialog::Accepted) return;
    NodeSelection remote(GRIDSELECTION_Multiple);
    // The list is gathered after the dialog was accepted, so it reflects the nodes known at that
    // moment, not those when the dialog opened. Only nodes flagged is_network go in; if there are
    // none, the call gets a Multiple selection with an empty list.
    for (gridnode_t* node : grid_nodes(grid_))
        if (node->is_network) array_append(remote.s.list, node);
    remote.s.list.is_sorted = false;
    grid_clean_nodes(grid_, remote.s);
}

void Actions::nodeCleanAll() {
    if (cleanDialog()->exec() != QDialog::Accepted) return;
    NodeSelection all(GRIDSELECTION_All);
    grid_clean_nodes(grid_, all.s);
}

void Actions::nodeTransferLog() { grid_transfer_logs(grid_, nodeSelection_); }

// Photo commands

void Actions::photoHide() { grid_hide_photos(grid_, photoSelection_, true); }

void Actions::photoUnhide() { grid_hide_photos(grid_, photoSelection_, false); }

void Actions::photoHideAll() {
    PhotoSelection all(PHOTOSELECTION_All);
    grid_hide_photos(grid_, all.s, true);
}

void Actions::photoUnhideAll() {
    PhotoSelection all(PHOTOSELECTION_All);
    grid_hide_photos(grid_, all.s, false);
}

void Actions::photoDownload() { grid_download_photos(grid_, photoSelection_); }

void Actions::photoTransfer() { grid_transfer_photos(grid_, photoSelection_); }

void Actions::photoReshoot() {
    Q_EMIT aboutToShoot();
    grid_reshoot_photos(grid_, photoSelection_);
}

void Actions::photoView() {
    // Only a Single selection can be viewed. Its photo may still be null, which view checks.
    if (photoSelection_.mode != PHOTOSELECTION_Single) return;
    view(photoSelection_.photo);
}

void Actions::photoRename() {
    gridphoto_t* photo = photoSelection_.photo;
    if (photoSelection_.mode != PHOTOSELECTION_Single || !photo) return;
    // The field starts with the name the photo has, or with its computed name when it has none, so
    // the user never starts from an empty field if either is set.
    const string_t& shown = string_not_empty(photo->info.name) ? photo->info.name : photo->info.computed_name;
    string_scope_t name;
    if (!askText("Rename Photo", "Specify new name for photo:", qstring_from_string(shown), name)) return;
    grid_rename_photo(grid_, photo, name);
}

void Actions::photoRecomputeName() {
    // With nothing selected the call is not made at all.
    if (!photoselection_is_set(photoSelection_)) return;
    grid_recompute_photo_names(grid_, photoSelection_);
}

void Actions::photoScanBarcode() {
    if (!photoselection_is_set(photoSelection_)) return;
    array_t<gridphoto_t*> photos;
    array_init(photos);
    grid_photo_list(grid_, photoSelection_, photos);
    appscope_t scope;
    // One scan request per photo, each queued with the barcode part of the application context.
    // The scope has to stay open for the whole loop, as the handle is taken from it each time.
    for (gridphoto_t* photo : photos) appbarcode_request_scan(*appcontext_barcode(scope.handle), photo);
    array_term(photos);
}

void Actions::photoDelete() {
    // A single photo is deleted without a question; the other modes ask first. The order of the
    // test matters: in mode Single the right side isn't evaluated, so the dialog doesn't open. A
    // list of one index counts as Single through select_list.
    if (photoSelection_.mode != PHOTOSELECTION_Single && deleteDialog()->exec() != QDialog::Accepted) return;
    grid_delete_photos(grid_, photoSelection_);
}

void Actions::photoDeleteAndRollback() {
    gridphoto_t* photo = photoSelection_.photo;
    // A rollback needs one photo to start from, so the other modes are refused even when they have
    // a current photo.
    if (photoSelection_.mode != PHOTOSELECTION_Single || !photo) return;
    QString title = QString::asprintf("%s Warning", string_cstr(appconstants_get().product_name));
    // The name comes from cameras, peers and API clients: shown as plain
    // text, never as markup.
    QString text = QString(
                       "This will delete photo '%1' and all subsequent photos, and rollback to before they were "
                       "taken.\nAre you sure you want to continue?")
                       .arg(qstring_from_string(photo->info.name));
    // Created on the heap because WA_DeleteOnClose is set: exec() then deletes the box itself as
    // it returns. A box on the stack must not carry that attribute.
    auto* box =
        new QMessageBox(QMessageBox::Critical, title, text, QMessageBox::Ok | QMessageBox::Cancel, mainWindow());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(true);
    box->setTextFormat(Qt::PlainText);
    // The box is gone after this call, so only the returned button may be used from here on.
    if (box->exec() != QMessageBox::Ok) return;
    grid_rollback_photo(grid_, photoSelection_);
}

void Actions::photoBackup() {
    // When no folder is set, hasBackupFolder has already told the user, so the command just ends.
    if (!hasBackupFolder()) return;
    appscope_t scope;
    // The backup part of the context is opened before the photos are handed to the grid for
    // backup; photoBackupAll keeps the same order.
    appbackup_open(*appcontext_backup(scope.handle));
    grid_backup_photos(grid_, photoSelection_);
}

void Actions::photoEdit() {
    gridphoto_t* photo = photoSelection_.photo;
    if (photoSelection_.mode != PHOTOSELECTION_Single || !photo) return;
    options_t& options = options_;
    if (options.useCustomEditor)
        app_open_filename_with(photo->info.file, options.customEditor);
    else
        app_open_filename(photo->info.file);
}

void Actions::photoBrowse() {
    gridphoto_t* photo = photoSelection_.photo;
    // The photo's own folder is shown only for a Single selection and only if that folder exists.
    // Otherwise, for a photo not on this disk for instance, the download folder is shown instead.
    if (photoSelection_.mode == PHOTOSELECTION_Single && photo &&
        filesys_exists_directory(filename_directory(photo->info.file))) {
        app_reveal_directory(filename_directory(photo->info.file));
        return;
    }
    const directory_t& downloads = options_.photoPath;
    // The download folder may not exist yet, so it is created before the file browser is pointed
    // at it.
    if (!filesys_exists_directory(downloads)) filesys_mkdir_directory(downloads);
    app_reveal_directory(downloads);
}

void Actions::photoDownloadAll() {
    PhotoSelection all(PHOTOSELECTION_All);
    grid_download_photos(grid_, all.s);
}

void Actions::photoTransferAll() {
    PhotoSelection all(PHOTOSELECTION_All);
    grid_transfer_photos(grid_, all.s);
}

void Actions::photoDeleteAll() {
    // Asked every time, unlike photoDelete, which skips the question for a single photo.
    if (deleteDialog()->exec() != QDialog::Accepted) return;
    PhotoSelection all(PHOTOSELECTION_All);
    grid_delete_photos(grid_, all.s);
}

void Actions::photoBackupAll() {
    if (!hasBackupFolder()) return;
    appscope_t scope;
    appbackup_open(*appcontext_backup(scope.handle));
    PhotoSelection all(PHOTOSELECTION_All);
    grid_backup_photos(grid_, all.s);
}

// Takes no selection, and neither do photoRestoreAll and photoCancelTransfers: these act on the
// grid as a whole, whichever photos are selected.
void Actions::photoCancelBackup() { grid_cancel_backups(grid_); }

void Actions::photoRestoreAll() { grid_restore_photos(grid_); }

void Actions::photoCancelTransfers() { grid_cancel_transfers(grid_); }

// Barcode commands

void Actions::barcodeHide() { grid_hide_barcodes(grid_, barcodeSelection_, true); }

void Actions::barcodeUnhide() { grid_hide_barcodes(grid_, barcodeSelection_, false); }

void Actions::barcodeHideAll() {
    BarcodeSelection all(GRIDSELECTION_All);
    grid_hide_barcodes(grid_, all.s, true);
}

void Actions::barcodeUnhideAll() {
    BarcodeSelection all(GRIDSELECTION_All);
    grid_hide_barcodes(grid_, all.s, false);
}

void Actions::barcodeActivate() {
    gridbarcode_t* barcode = barcodeSelection_.barcode;
    if (barcodeSelection_.mode != GRIDSELECTION_Single || !barcode) return;
    options_t& options = options_;
    // The text is copied into the options before the change is announced, so whoever reads them on
    // the notice finds the new barcode.
    string_copy(options.barcode, barcode->text);
    options_notify_changed(options);
    // Each number restarts at 1 only if its own option is on; with both off, activating a barcode
    // leaves the counting as it is.
    if (options.resetSequenceNumOnEdit) grid_set_sequence_num(grid_, 1);
    if (options.resetBatchNumOnEdit) grid_set_batch_num(grid_, 1);
}

void Actions::barcodeView() {
    gridbarcode_t* barcode = barcodeSelection_.barcode;
    if (barcodeSelection_.mode != GRIDSELECTION_Single || !barcode) return;
    // A barcode without a photo is allowed here, since view returns on null.
    view(barcode->photo);
}

// Helpers

QWidget* Actions::dialogParent() const { return qobject_cast<QWidget*>(sender()); }

bool Actions::askText(const char* title, const char* label, const QString& initial, string_t& out) {
    bool ok = false;
    QString text = QInputDialog::getText(dialogParent(), title, label, QLineEdit::Normal, initial, &ok);
    // On cancel, out is left untouched. An empty text that was accepted still returns true, so
    // callers that see true can't assume there is a name in it.
    if (!ok) return false;
    string_from_qstring(out, text);
    return true;
}

MainWindow* Actions::mainWindow() const {
    // Without an application object, or before it has a main window, the result is null if the
    // assert lets execution go on, which is why view tests it again.
    MainWindow* window = app_ ? app_->mainWindow() : nullptr;
    zw_ASSERT(window != nullptr);
    return window;
}

bool Actions::hasBackupFolder() {
    // More than a test: when the folder is missing, this also logs a warning, brings up the panel
    // and shows a message that blocks until it is closed. Call it once, at the start of a command
    // the user gave.
    if (directory_not_empty(options_.backupPath)) return true;
    log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "backup not started: no backup folder set");
    // The folder is chosen in the Backup panel.
    MainWindow* window = app_ ? app_->mainWindow() : nullptr;
    // A missing window or dock only skips this step; the message below is shown either way.
    // raise() is needed besides show(), as a dock that shares its place with others in tabs can be
    // visible and still lie behind them.
    if (QDockWidget* dock = window ? window->dockWidget(QStringLiteral("Backup")) : nullptr) {
        dock->show();
        dock->raise();
    }
    // The window is looked up directly and not through mainWindow(), which asserts that there is
    // one; here the sender's widget, or no parent at all, will do.
    QWidget* parent = window ? static_cast<QWidget*>(window) : dialogParent();
    QMessageBox box(QMessageBox::Warning, QString::asprintf("%s Warning", string_cstr(appconstants_get().product_name)),
                    QStringLiteral("No backup folder is set: nothing was backed up.\nChoose the folder under "
                                   "\"Backup Location\" in the Backup panel."),
                    QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return false;
}

void Actions::view(gridphoto_t* photo) {
    // The one gate for photoView and barcodeView: the photo must exist, be an image and be saved,
    // otherwise the request is dropped without a message.
    if (!photo || !photo->info.is_image || !photo->is_saved) return;
    log_print(LOGLEVEL_Info, LOGCATEGORY_App, "viewing: %s", string_cstr(photo->info.name));
    if (!viewPhotoConnected) {
        // The connection is made once, on the first view. Qt adds a further connection for each
        // connect call, so without the flag the third view would run handleViewPhoto three times.
        viewPhotoConnected = true;
        if (MainWindow* window = mainWindow()) connect(this, &Actions::viewPhoto, window, &MainWindow::handleViewPhoto);
    }
    // Emitted after the connection above, so that the first photo viewed reaches the window too.
    Q_EMIT viewPhoto(photo);
}

}  // namespace zw

// The command object: its selections and the requests its commands send.
#include <QCheckBox>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStatusBar>
#include <chrono>
#include <filesystem>

#include "gui_fixture.h"
#include "model_fixture.h"
#include "launcher_stub.h"
#include "zw/app/appconstants.h"
#include "zw/gui/dialogs/dialog.h"
#include "zw/gui/actions.h"
#include "zw/gui/mainwindow.h"
#include "zw/gui/panels/preview.h"
#include "zw/grid/gridmsg.h"

using namespace zw;
using apptest::field_s32;
using apptest::field_str;
using gridtest::Msg;

namespace {

// GuiTest supplies the grid, the peer and the shared actions(); this class adds a scratch model
// whose rows stand for selected table rows. A typical test selects records, notes the size of
// peer->sent, runs a command and then looks at what was sent from that mark on, so earlier traffic
// does not count.
class ActionsTest : public apptest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // Created after the base set-up and deleted before the base tear-down, so the model lives
        // within the lifetime of what GuiTest provides.
        model = new QStandardItemModel;
    }
    void TearDown() override {
        delete model;
        GuiTest::TearDown();
    }

    // Rows of the model carrying the records in role 256, as the record
    // models do; the indexes in the order given.
    template <typename T>
    QModelIndexList rows(const std::vector<T*>& records) {
        // Clearing the model makes the indexes of an earlier call invalid, so a selection has to
        // be made from one result before rows() is called again.
        model->clear();
        QModelIndexList out;
        for (T* rec : records) {
            auto* item = new QStandardItem;
            // The variant holds the exact pointer type T*, which is what a reader must ask for. A
            // null record still gets a row, one that holds a null pointer.
            item->setData(QVariant::fromValue(rec), Qt::UserRole);
            model->appendRow(item);
            // The index is taken after appendRow, because an item that is in no model has only an
            // invalid index.
            out.push_back(item->index());
        }
        return out;
    }

    // The selection signals of an object, in the order emitted.
    std::vector<std::string> order;
    // Call it once for each object in a test: a second call would connect again and enter each
    // signal twice. Tests clear order between steps, so that an expected list covers one step.
    void record_signals(Actions& a) {
        QObject::connect(&a, &Actions::barcodeSelectionChanged, [this] { order.push_back("barcode"); });
        QObject::connect(&a, &Actions::cameraSelectionChanged, [this] { order.push_back("camera"); });
        QObject::connect(&a, &Actions::nodeSelectionChanged, [this] { order.push_back("node"); });
        QObject::connect(&a, &Actions::photoSelectionChanged, [this] { order.push_back("photo"); });
    }

    gridphoto_t* photo(const char* key) {
        string_scope_t k(key);
        // The last argument lets the grid create the record when the key is new. The record
        // belongs to the grid, so tests do not free it.
        return grid_find_photo(grid(), k, true);
    }
    gridbarcode_t* barcode(const char* key) {
        string_scope_t k(key);
        return grid_find_barcode(grid(), k, true);
    }

    QStandardItemModel* model = nullptr;
};

// Selections

TEST_F(ActionsTest, NewObjectSelectsNothingInModeSingle) {
    // A fresh object instead of actions(), so nothing done to the shared one can have set a
    // selection.
    Actions a(grid(), ctx->options);
    EXPECT_EQ(a.barcodeSelection().mode, ACTIONS_SELECT_Single);
    EXPECT_EQ(a.cameraSelection().mode, ACTIONS_CAMERA_Single);
    EXPECT_EQ(a.nodeSelection().mode, ACTIONS_SELECT_Single);
    EXPECT_EQ(a.photoSelection().mode, ACTIONS_SELECT_Single);
    EXPECT_EQ(a.selectedBarcode(), nullptr);
    EXPECT_EQ(a.selectedCamera(), nullptr);
    EXPECT_EQ(a.selectedNode(), nullptr);
    EXPECT_EQ(a.selectedPhoto(), nullptr);
    EXPECT_EQ(a.triggerInterval(), 0);
    EXPECT_EQ(a.latchIndex(), 0);
    // The three confirmation dialogs exist from construction on, before any command has asked for
    // one.
    EXPECT_NE(a.cleanDialog(), nullptr);
    EXPECT_NE(a.formatDialog(), nullptr);
    EXPECT_NE(a.deleteDialog(), nullptr);
}

// The list rule of barcodes, nodes and photos over 0, 1 and 3 rows; a row
// without a record is skipped and the first found becomes current.
TEST_F(ActionsTest, ListSelectionsOfBarcodesNodesAndPhotos) {
    gridnode_t* n2 = addPeer("10.9.0.3")->node;
    gridnode_t* n3 = addPeer("10.9.0.4")->node;
    std::vector<gridnode_t*> nodes = {peer->node, n2, n3};
    std::vector<gridphoto_t*> photos = {photo("P1"), photo("P2"), photo("P3")};
    std::vector<gridbarcode_t*> barcodes = {barcode("B1"), barcode("B2"), barcode("B3")};

    struct Row {
        size_t count;
        u32 mode;
        int current;  // index of the current record, -1 for none
        // With one row the record is held as the current one alone and the list stays empty, so
        // listed is 0 for both no row and one row.
        size_t listed;
    };
    // Three rows give Multiple with records[0] current and 3 entries; one row gives Single with
    // records[0] current and no entries; no row gives Single with nothing.
    const Row table[] = {
        {0, ACTIONS_SELECT_Single, -1, 0}, {1, ACTIONS_SELECT_Single, 0, 0}, {3, ACTIONS_SELECT_Multiple, 0, 3}};
    Actions& a = actions();
    record_signals(a);
    for (const Row& r : table) {
        SCOPED_TRACE(r.count);
        // Generic over the three record types. The signal given must be the only one since the
        // last check, so selecting barcodes, nodes or photos may not disturb another selection;
        // order is then cleared for the next call.
        auto check = [&](auto& sel, auto* current, auto& records, const char* signal) {
            EXPECT_EQ(sel.mode, r.mode);
            EXPECT_EQ(current, r.current < 0 ? nullptr : records[r.current]);
            // The ASSERT keeps the loop below from reading past a list that came out too short. It
            // leaves this lambda only, so the remaining selections are still tried.
            ASSERT_EQ(array_size(sel.list), r.listed);
            for (size_t i = 0; i < r.listed; ++i) EXPECT_EQ(array_get(sel.list, i), records[i]);
            EXPECT_EQ(order, std::vector<std::string>{signal});
            order.clear();
        };
        // Takes the first r.count records; the full vector goes to check, which picks the expected
        // ones out by index.
        std::vector<gridnode_t*> n(nodes.begin(), nodes.begin() + r.count);
        QModelIndexList idx = rows(n);
        a.selectNodeList(idx);
        check(a.nodeSelection(), a.selectedNode(), nodes, "node");

        std::vector<gridphoto_t*> p(photos.begin(), photos.begin() + r.count);
        idx = rows(p);
        a.selectPhotoList(idx);
        check(a.photoSelection(), a.selectedPhoto(), photos, "photo");

        std::vector<gridbarcode_t*> b(barcodes.begin(), barcodes.begin() + r.count);
        idx = rows(b);
        a.selectBarcodeList(idx);
        check(a.barcodeSelection(), a.selectedBarcode(), barcodes, "barcode");
    }

    // Rows that carry no record (an int, nothing, an index without model):
    // skipped in a list; the first record found is the current one.
    QModelIndexList mixed = rows(std::vector<gridphoto_t*>{nullptr, photos[1], photos[2]});
    // The null record in row 0 becomes an int, which does not convert to a photo pointer.
    model->item(0)->setData(QVariant(42), Qt::UserRole);
    // The list is now an index without model, the int, P2 and P3: four rows, of which two yield a
    // record, so P2 is current and the list has 2 entries.
    mixed.push_front(QModelIndex());
    a.selectPhotoList(mixed);
    EXPECT_EQ(a.photoSelection().mode, ACTIONS_SELECT_Multiple);
    EXPECT_EQ(a.selectedPhoto(), photos[1]);
    EXPECT_EQ(array_size(a.photoSelection().list), 2u);
    // One row whose value does not convert: Single with nothing.
    a.selectPhotoList(QModelIndexList{model->index(0, 0)});
    EXPECT_EQ(a.photoSelection().mode, ACTIONS_SELECT_Single);
    EXPECT_EQ(a.selectedPhoto(), nullptr);
    // All rows without records: Multiple with an empty list, which selects
    // nothing.
    a.selectPhotoList(QModelIndexList{QModelIndex(), model->index(0, 0)});
    // The mode follows the number of rows, two here, and not the records found, zero. A caller
    // that wants to know whether something is selected has to ask photoselection_is_set and not
    // read the mode.
    EXPECT_EQ(a.photoSelection().mode, ACTIONS_SELECT_Multiple);
    EXPECT_EQ(a.selectedPhoto(), nullptr);
    EXPECT_FALSE(photoselection_is_set(a.photoSelection()));
}

// Cameras differ from the other records: choosing one through a select call also moves the node
// selection to its node. c1 and c3 sit on peer and c2 on other, so the selected node tells which
// camera was taken as current.
TEST_F(ActionsTest, CameraSelections) {
    gridtest::Peer* other = addPeer("10.9.0.3");
    gridcamera_t* c1 = peerCamera("M|X|1");
    gridcamera_t* c2 = peerCamera("M|X|2", {}, other);
    gridcamera_t* c3 = peerCamera("M|X|3");
    ASSERT_TRUE(c1 && c2 && c3);
    Actions& a = actions();
    record_signals(a);

    // Three rows: Multiple, the first row's camera current, its node the
    // single selected node, node signal first.
    string_scope_t east("east");
    // Starts from a named group, so the list selection has something to empty. This call emits
    // signals too, which is why order is cleared after it.
    a.selectCameraGroup(east, nullptr);
    order.clear();
    // c2 comes first although it was created second, so the current camera must come from the row
    // order and not from the grid's order.
    a.selectCameraList(rows(std::vector<gridcamera_t*>{c2, c1, c3}));
    EXPECT_EQ(a.cameraSelection().mode, ACTIONS_CAMERA_Multiple);
    EXPECT_EQ(a.selectedCamera(), c2);
    ASSERT_EQ(array_size(a.cameraSelection().list), 3u);
    EXPECT_EQ(array_get(a.cameraSelection().list, 0), c2);
    EXPECT_EQ(array_get(a.cameraSelection().list, 2), c3);
    EXPECT_TRUE(string_is_empty(a.cameraSelection().group));
    EXPECT_EQ(a.nodeSelection().mode, ACTIONS_SELECT_Single);
    EXPECT_EQ(a.selectedNode(), other->node);
    EXPECT_EQ(order, (std::vector<std::string>{"node", "camera"}));
    order.clear();

    // One row: exactly selectCamera.
    a.selectCameraList(rows(std::vector<gridcamera_t*>{c1}));
    EXPECT_EQ(a.cameraSelection().mode, ACTIONS_CAMERA_Single);
    EXPECT_EQ(a.selectedCamera(), c1);
    EXPECT_EQ(array_size(a.cameraSelection().list), 0u);
    // The node moves back from other to peer, since c1 is on peer.
    EXPECT_EQ(a.selectedNode(), peer->node);
    EXPECT_EQ(order, (std::vector<std::string>{"node", "camera"}));
    order.clear();

    // No row: Single with nothing; the node selection stays.
    a.selectCameraList({});
    EXPECT_EQ(a.cameraSelection().mode, ACTIONS_CAMERA_Single);
    EXPECT_EQ(a.selectedCamera(), nullptr);
    EXPECT_EQ(a.selectedNode(), peer->node);
    EXPECT_EQ(order, std::vector<std::string>{"camera"});
    order.clear();

    // A group, then setCamera keeps the group; selectCamera(nullptr) keeps
    // the node selection and empties the group.
    string_scope_t west("west");
    a.selectCameraGroup(west, c2);
    EXPECT_EQ(a.cameraSelection().mode, ACTIONS_CAMERA_Group);
    EXPECT_STREQ(string_cstr(a.cameraSelection().group), "west");
    EXPECT_EQ(a.selectedNode(), other->node);
    order.clear();
    // c3 is on peer, yet the selected node stays other: setCamera changes the current camera
    // alone, without touching the mode, the group or the node.
    a.setCamera(c3);
    EXPECT_EQ(a.cameraSelection().mode, ACTIONS_CAMERA_Group);
    EXPECT_STREQ(string_cstr(a.cameraSelection().group), "west");
    EXPECT_EQ(a.selectedCamera(), c3);
    EXPECT_EQ(a.selectedNode(), other->node);
    EXPECT_EQ(order, std::vector<std::string>{"camera"});
    order.clear();
    a.selectCamera(nullptr);
    EXPECT_EQ(a.cameraSelection().mode, ACTIONS_CAMERA_Single);
    EXPECT_TRUE(string_is_empty(a.cameraSelection().group));
    EXPECT_EQ(a.selectedNode(), other->node);
    EXPECT_EQ(order, std::vector<std::string>{"camera"});
    order.clear();

    // All with a current camera; setCamera keeps All; the signal comes even
    // when nothing changed.
    a.selectAllCameras(c1);
    EXPECT_EQ(a.cameraSelection().mode, ACTIONS_CAMERA_All);
    EXPECT_EQ(a.selectedNode(), peer->node);
    a.setCamera(c2);
    a.setCamera(c2);
    EXPECT_EQ(a.cameraSelection().mode, ACTIONS_CAMERA_All);
    EXPECT_EQ(a.selectedCamera(), c2);
    EXPECT_EQ(order, (std::vector<std::string>{"node", "camera", "camera", "camera"}));
}

// Two objects keep their own selections.
TEST_F(ActionsTest, EachObjectKeepsItsOwnSelection) {
    // The second object shares the grid and the options with actions(), so a selection stored in
    // either of those would show up in both.
    Actions pane(grid(), ctx->options);
    gridphoto_t* p1 = photo("P1");
    gridphoto_t* p2 = photo("P2");
    actions().selectPhoto(p1);
    pane.selectPhoto(p2);
    EXPECT_EQ(actions().selectedPhoto(), p1);
    EXPECT_EQ(pane.selectedPhoto(), p2);
}

TEST_F(ActionsTest, TriggerIntervalGoesToTheOptionsToo) {
    // The interval is written to the object and to the options; the latch index is checked in the
    // object alone.
    actions().cameraSetTriggerInterval(250);
    actions().cameraSetLatchIndex(3);
    EXPECT_EQ(actions().triggerInterval(), 250);
    EXPECT_EQ(ctx->options.triggerInterval, 250);
    EXPECT_EQ(actions().latchIndex(), 3);
}

// Commands

// The 14 set, decrement and increment slots give the property type in the
// camera property order and the step.
TEST_F(ActionsTest, PropertySlotsSendTypeAndStep) {
    using Set = void (Actions::*)(const QString&);
    using Step = void (Actions::*)();
    // Pointers to the three slots of one property. The row's position is the property type, so the
    // table has to keep the order of the property enumeration.
    struct Row {
        Set set;
        Step decr;
        Step incr;
    };
    // The fixed size makes an extra row fail to compile. A row left out would compile and leave
    // null member pointers, which may not be called, so a new property needs its row here.
    const Row table[CAMERA_NUM_PROPERTIES] = {
        {&Actions::cameraSetAperture, &Actions::cameraDecrAperture, &Actions::cameraIncrAperture},
        {&Actions::cameraSetShutterSpeed, &Actions::cameraDecrShutterSpeed, &Actions::cameraIncrShutterSpeed},
        {&Actions::cameraSetISO, &Actions::cameraDecrISO, &Actions::cameraIncrISO},
        {&Actions::cameraSetExposure, &Actions::cameraDecrExposure, &Actions::cameraIncrExposure},
        {&Actions::cameraSetQuality, &Actions::cameraDecrQuality, &Actions::cameraIncrQuality},
        {&Actions::cameraSetProgramMode, &Actions::cameraDecrProgramMode, &Actions::cameraIncrProgramMode},
        {&Actions::cameraSetMeteringMode, &Actions::cameraDecrMeteringMode, &Actions::cameraIncrMeteringMode},
        {&Actions::cameraSetFocusMode, &Actions::cameraDecrFocusMode, &Actions::cameraIncrFocusMode},
        {&Actions::cameraSetDriveMode, &Actions::cameraDecrDriveMode, &Actions::cameraIncrDriveMode},
        {&Actions::cameraSetWhiteBalance, &Actions::cameraDecrWhiteBalance, &Actions::cameraIncrWhiteBalance},
        {&Actions::cameraSetColourTemperature, &Actions::cameraDecrColourTemperature,
         &Actions::cameraIncrColourTemperature},
        {&Actions::cameraSetStorage, &Actions::cameraDecrStorage, &Actions::cameraIncrStorage},
        {&Actions::cameraSetMirrorLockup, &Actions::cameraDecrMirrorLockup, &Actions::cameraIncrMirrorLockup},
        {&Actions::cameraSetPixelShiftMode, &Actions::cameraDecrPixelShiftMode, &Actions::cameraIncrPixelShiftMode},
    };
    gridcamera_t* cam = peerCamera("M|X|1");
    Actions& a = actions();
    a.selectCamera(cam);
    for (u32 t = 0; t < CAMERA_NUM_PROPERTIES; ++t) {
        const char* type = string_cstr(camerapropertytype_to_str(t));
        SCOPED_TRACE(type);
        // Marks the end of what the earlier rows sent, since peer->sent keeps growing through the
        // loop.
        size_t from = peer->sent.size();
        // The value differs in each row, as in value 0 and value 1, so a request left from another
        // row cannot pass for this one.
        QString value = QString("value ") + QString::number(t);
        const Row row = table[t];
        (a.*row.set)(value);
        (a.*row.decr)();
        (a.*row.incr)();
        std::vector<Msg> set = sentTo(*peer, GRIDMSG_SetProperty, from);
        std::vector<Msg> step = sentTo(*peer, GRIDMSG_IncrementProperty, from);
        ASSERT_EQ(set.size(), 1u);
        // The decrement was called first, so step[0] carries -1 and step[1] carries 1.
        ASSERT_EQ(step.size(), 2u);
        EXPECT_EQ(field_str(set[0], CAMERAKEY_CameraPropertyType), type);
        EXPECT_EQ(field_str(set[0], CAMERAKEY_CameraPropertyValue), value.toStdString());
        EXPECT_EQ(field_str(step[0], CAMERAKEY_CameraPropertyType), type);
        EXPECT_EQ(field_s32(step[0], CAMERAKEY_CameraPropertyStep), -1);
        EXPECT_EQ(field_str(step[1], CAMERAKEY_CameraPropertyType), type);
        EXPECT_EQ(field_s32(step[1], CAMERAKEY_CameraPropertyStep), 1);
    }
    // Nothing selected: nothing sent.
    a.selectCamera(nullptr);
    // The total size is compared instead of one request id, so a message of another kind would be
    // noticed too.
    size_t from = peer->sent.size();
    a.cameraSetISO("100");
    a.cameraIncrISO();
    EXPECT_EQ(peer->sent.size(), from);
}

// One row per command that sends a request to the peer: the request id and
// the fields that carry the selection and the parameters.
struct CommandRow {
    // Shown by SCOPED_TRACE when a check of the row fails.
    const char* name;
    std::function<void(Actions&)> run;
    u16 id;
    // Fields listed here must match. A field that the row leaves out is not checked, so a short
    // list says nothing about the rest of the message.
    std::vector<std::pair<u16, std::string>> strs;
    std::vector<std::pair<u16, s32>> ints;
};

// The rows share one selection and run in table order, so a row that changes the selection or
// removes a record affects those behind it.
TEST_F(ActionsTest, CommandsSendTheirRequests) {
    gridcamera_t* cam = peerCamera("M|X|1");
    gridphoto_t* p = photo("PEER-1");
    // Ties the photo to the peer and its card, as the photo commands in the table are expected to
    // send their requests there.
    p->node = peer->node;
    p->info.location = PHOTOLOCATION_Camera;
    Actions& a = actions();
    a.selectCamera(cam);
    a.selectPhoto(p);
    a.selectNode(peer->node);
    // The latch and trigger rows take no parameters of their own: they expect 2 and 250 because of
    // these two calls.
    a.cameraSetLatchIndex(2);
    a.cameraSetTriggerInterval(250);

    // A rate of -1 leaves the camera's rate unchanged: the field stays out.
    const s32 unchanged = INT32_MIN;
    const std::pair<u16, std::string> single = {CAMERAKEY_CameraSelection, "Single"};
    const std::pair<u16, std::string> key = {CAMERAKEY_CameraKey, "M|X|1"};
    // Used by the rows that address all cameras even though a single one is selected: clock
    // synchronising, clock checking and multi-shoot.
    const std::pair<u16, std::string> all = {CAMERAKEY_CameraSelection, "All"};
    const std::pair<u16, std::string> photo_single = {CAMERAKEY_PhotoSelection, "Single"};
    // The download of all photos must say All although PEER-1 is the selected photo.
    const std::pair<u16, std::string> photo_all = {CAMERAKEY_PhotoSelection, "All"};
    const std::vector<CommandRow> table = {
        {"detectCameras", [](Actions& x) { x.detectCameras(); }, GRIDMSG_DetectCameras, {}, {}},
        {"syncClocks", [](Actions& x) { x.syncClocks(); }, GRIDMSG_SyncClocks, {all}, {}},
        {"checkClocks", [](Actions& x) { x.checkClocks(); }, GRIDMSG_CheckClocks, {all}, {}},
        {"cameraConnect", [](Actions& x) { x.cameraConnect(); }, GRIDMSG_Connect, {single, key}, {}},
        {"cameraDisconnect", [](Actions& x) { x.cameraDisconnect(); }, GRIDMSG_Disconnect, {single, key}, {}},
        {"cameraShoot", [](Actions& x) { x.cameraShoot(); }, GRIDMSG_Shoot, {single, key}, {}},
        {"cameraMultiShoot", [](Actions& x) { x.cameraMultiShoot(); }, GRIDMSG_Shoot, {all}, {}},
        {"cameraAutofocus", [](Actions& x) { x.cameraAutofocus(); }, GRIDMSG_Autofocus, {single, key}, {}},
        {"cameraIdentify", [](Actions& x) { x.cameraIdentify(); }, GRIDMSG_Identify, {single, key}, {}},
        {"cameraSetShutterButtonOff",
         [](Actions& x) { x.cameraSetShutterButtonOff(); },
         GRIDMSG_SetShutterButton,
         {single, {CAMERAKEY_CameraShutterButton, "Off"}},
         {}},
        {"cameraSetShutterButtonHalf",
         [](Actions& x) { x.cameraSetShutterButtonHalf(); },
         GRIDMSG_SetShutterButton,
         {{CAMERAKEY_CameraShutterButton, "Half"}},
         {}},
        {"cameraSetShutterButtonFull",
         [](Actions& x) { x.cameraSetShutterButtonFull(); },
         GRIDMSG_SetShutterButton,
         {{CAMERAKEY_CameraShutterButton, "Full"}},
         {}},
        {"cameraPowerZoomPosition",
         [](Actions& x) { x.cameraPowerZoomPosition(7); },
         GRIDMSG_PowerZoomPosition,
         {single},
         {{CAMERAKEY_CameraPowerZoomPosition, 7}}},
        {"cameraPowerZoomTele",
         [](Actions& x) { x.cameraPowerZoomTele(); },
         GRIDMSG_PowerZoomDirection,
         {{CAMERAKEY_CameraPowerZoomDirection, "Tele1"}},
         {}},
        {"cameraPowerZoomWide",
         [](Actions& x) { x.cameraPowerZoomWide(); },
         GRIDMSG_PowerZoomDirection,
         {{CAMERAKEY_CameraPowerZoomDirection, "Wide1"}},
         {}},
        {"cameraPowerZoomStop", [](Actions& x) { x.cameraPowerZoomStop(); }, GRIDMSG_PowerZoomStop, {single, key}, {}},
        {"cameraSetOrientation",
         [](Actions& x) { x.cameraSetOrientation(ORIENTATION_Rotate90); },
         GRIDMSG_SetCameraOrientation,
         {single, {CAMERAKEY_CameraOrientation, "Rotate90"}},
         {}},
        {"cameraLiveviewPosition",
         [](Actions& x) { x.cameraLiveviewPosition(3, -4); },
         GRIDMSG_LiveviewPosition,
         {single},
         {{CAMERAKEY_CameraLiveviewPositionX, 3}, {CAMERAKEY_CameraLiveviewPositionY, -4}}},
        {"cameraLiveviewFocusNear1",
         [](Actions& x) { x.cameraLiveviewFocusNear1(); },
         GRIDMSG_LiveviewFocus,
         {single, {CAMERAKEY_CameraLiveviewFocusStep, "Near1"}},
         {}},
        {"cameraLiveviewFocusNear2",
         [](Actions& x) { x.cameraLiveviewFocusNear2(); },
         GRIDMSG_LiveviewFocus,
         {{CAMERAKEY_CameraLiveviewFocusStep, "Near2"}},
         {}},
        {"cameraLiveviewFocusNear3",
         [](Actions& x) { x.cameraLiveviewFocusNear3(); },
         GRIDMSG_LiveviewFocus,
         {{CAMERAKEY_CameraLiveviewFocusStep, "Near3"}},
         {}},
        {"cameraLiveviewFocusFar1",
         [](Actions& x) { x.cameraLiveviewFocusFar1(); },
         GRIDMSG_LiveviewFocus,
         {{CAMERAKEY_CameraLiveviewFocusStep, "Far1"}},
         {}},
        {"cameraLiveviewFocusFar2",
         [](Actions& x) { x.cameraLiveviewFocusFar2(); },
         GRIDMSG_LiveviewFocus,
         {{CAMERAKEY_CameraLiveviewFocusStep, "Far2"}},
         {}},
        {"cameraLiveviewFocusFar3",
         [](Actions& x) { x.cameraLiveviewFocusFar3(); },
         GRIDMSG_LiveviewFocus,
         {{CAMERAKEY_CameraLiveviewFocusStep, "Far3"}},
         {}},
        {"cameraEnableLiveview",
         [](Actions& x) { x.cameraEnableLiveview(true); },
         GRIDMSG_EnableLiveview,
         {single},
         {}},
        {"cameraEnableLiveviewZoom",
         [](Actions& x) { x.cameraEnableLiveviewZoom(true); },
         GRIDMSG_EnableLiveviewZoom,
         {single},
         {}},
        {"cameraEnableLiveviewDOF",
         [](Actions& x) { x.cameraEnableLiveviewDOF(true); },
         GRIDMSG_EnableLiveviewDOF,
         {single},
         {}},
        {"cameraEnableVideo", [](Actions& x) { x.cameraEnableVideo(true); }, GRIDMSG_EnableVideo, {single}, {}},
        {"cameraSetLiveviewFPS",
         [](Actions& x) { x.cameraSetLiveviewFPS(10); },
         GRIDMSG_LiveviewFPS,
         {single},
         {{CAMERAKEY_CameraLiveviewFPS, 10}, {CAMERAKEY_CameraLiveviewVideoFPS, unchanged}}},
        {"cameraSetLiveviewVideoFPS",
         [](Actions& x) { x.cameraSetLiveviewVideoFPS(25); },
         GRIDMSG_LiveviewFPS,
         {single},
         {{CAMERAKEY_CameraLiveviewFPS, unchanged}, {CAMERAKEY_CameraLiveviewVideoFPS, 25}}},
        {"cameraEngageLatch",
         [](Actions& x) { x.cameraEngageLatch(); },
         GRIDMSG_EngageLatch,
         {single},
         {{CAMERAKEY_CameraLatchIndex, 2}}},
        {"cameraReleaseLatch",
         [](Actions& x) { x.cameraReleaseLatch(); },
         GRIDMSG_ReleaseLatch,
         {},
         {{CAMERAKEY_CameraLatchIndex, 2}}},
        {"cameraEngageTrigger", [](Actions& x) { x.cameraEngageTrigger(); }, GRIDMSG_EngageTrigger, {single, key}, {}},
        {"cameraReleaseTrigger",
         [](Actions& x) { x.cameraReleaseTrigger(); },
         GRIDMSG_ReleaseTrigger,
         {},
         {{CAMERAKEY_CameraTriggerInterval, 250}}},
        {"cameraCancelTrigger", [](Actions& x) { x.cameraCancelTrigger(); }, GRIDMSG_CancelTrigger, {}, {}},
        {"nodeSetNetworkMode",
         [](Actions& x) { x.nodeSetNetworkMode(GRIDNETWORKMODE_Master); },
         GRIDMSG_SetNetworkMode,
         {{GRIDKEY_NodeSelection, "Single"}, {GRIDKEY_NodeKey, "10.9.0.2"}},
         {}},
        {"nodeTransferLog",
         [](Actions& x) { x.nodeTransferLog(); },
         GRIDMSG_TransferLog,
         {{GRIDKEY_NodeSelection, "Single"}, {GRIDKEY_NodeKey, "10.9.0.2"}},
         {}},
        {"photoDownload",
         [](Actions& x) { x.photoDownload(); },
         GRIDMSG_Download,
         {photo_single, {CAMERAKEY_PhotoKey, "PEER-1"}},
         {}},
        {"photoReshoot",
         [](Actions& x) { x.photoReshoot(); },
         GRIDMSG_Reshoot,
         {photo_single, {CAMERAKEY_PhotoKey, "PEER-1"}},
         {}},
        {"photoDownloadAll", [](Actions& x) { x.photoDownloadAll(); }, GRIDMSG_Download, {photo_all}, {}},
        {"photoDelete",
         [](Actions& x) { x.photoDelete(); },
         GRIDMSG_Delete,
         {photo_single, {CAMERAKEY_PhotoKey, "PEER-1"}},
         {}},
        // Removing the peer last: nothing after it reaches the peer.
        {"nodeRemove",
         [](Actions& x) { x.nodeRemove(); },
         GRIDMSG_RemoveNode,
         {{GRIDKEY_NodeSelection, "Single"}, {GRIDKEY_NodeKey, "10.9.0.2"}},
         {}},
    };
    for (const CommandRow& row : table) {
        SCOPED_TRACE(row.name);
        size_t from = peer->sent.size();
        row.run(a);
        std::vector<Msg> got = sentTo(*peer, row.id, from);
        // Exactly one, so a request sent twice fails as well. The ASSERT ends the whole test, and
        // the index below needs it.
        ASSERT_EQ(got.size(), 1u);
        for (const auto& [field, text] : row.strs)
            EXPECT_EQ(field_str(got[0], field), text) << string_cstr(camerakey_to_str(field));
        for (const auto& [field, value] : row.ints)
            EXPECT_EQ(field_s32(got[0], field), value) << string_cstr(camerakey_to_str(field));
    }
}

s64 field_s64(Msg& m, u16 field) {
    // The start value differs from what the tests expect, so a get that leaves v untouched shows
    // up as a mismatch and not as a timer of 0.
    s64 v = INT64_MIN;
    msgdata_get_s64(m.body(), nullptr, field, v);
    return v;
}

TEST_F(ActionsTest, ShutterPressBulbTimerAndTriggerInterval) {
    gridcamera_t* cam = peerCamera("M|X|1");
    // An object of its own, whose interval is still 0 and which the shared object's settings do
    // not reach.
    Actions pane(grid(), ctx->options);
    pane.selectCamera(cam);

    // No interval set yet: the release hands the grid 0.
    size_t from = peer->sent.size();
    pane.cameraReleaseTrigger();
    std::vector<Msg> release = sentTo(*peer, GRIDMSG_ReleaseTrigger, from);
    ASSERT_EQ(release.size(), 1u);
    EXPECT_EQ(field_s32(release[0], CAMERAKEY_CameraTriggerInterval), 0);

    // A press is a full press, then Off, to the same camera.
    from = peer->sent.size();
    pane.cameraPressShutterButton();
    std::vector<Msg> button = sentTo(*peer, GRIDMSG_SetShutterButton, from);
    ASSERT_EQ(button.size(), 2u);
    // The order matters as much as the count: Off arriving before Full would leave the button
    // pressed.
    EXPECT_EQ(field_str(button[0], CAMERAKEY_CameraShutterButton), "Full");
    EXPECT_EQ(field_str(button[1], CAMERAKEY_CameraShutterButton), "Off");
    for (Msg& m : button) EXPECT_EQ(field_str(m, CAMERAKEY_CameraKey), "M|X|1");

    // Seconds to milliseconds, truncated; the next shot carries it, and
    // aboutToShoot comes before the shot leaves.
    pane.cameraSetBulbTimer(0.0004);
    // 0.0004 seconds are 0.4 milliseconds, cut down to 0.
    EXPECT_EQ(grid().bulb_timer, 0);
    pane.cameraSetBulbTimer(2.5);
    // 2.5 seconds become 2500 milliseconds. The value is kept in the grid and not in the command
    // object.
    EXPECT_EQ(grid().bulb_timer, 2500);
    std::vector<size_t> shots_at_signal;
    // The slot runs inside cameraShoot and counts the shots sent up to that moment. The test has
    // sent none before, so the single entry 0 proves both that the signal came once and that it
    // came ahead of the request.
    QObject::connect(&pane, &Actions::aboutToShoot,
                     [&] { shots_at_signal.push_back(sentTo(*peer, GRIDMSG_Shoot).size()); });
    from = peer->sent.size();
    pane.cameraShoot();
    std::vector<Msg> shot = sentTo(*peer, GRIDMSG_Shoot, from);
    ASSERT_EQ(shot.size(), 1u);
    EXPECT_EQ(field_s64(shot[0], GRIDKEY_BulbTimer), 2500);
    EXPECT_EQ(shots_at_signal, std::vector<size_t>{0});
}

// The release leaves at least one second after the engage.
std::vector<std::chrono::steady_clock::time_point>* g_sent_at = nullptr;

TEST_F(ActionsTest, SynchronisedTriggerWaitsOneSecond) {
    gridcamera_t* cam = peerCamera("M|X|1");
    actions().selectCamera(cam);
    actions().cameraSetTriggerInterval(40);
    // The peer's socket notes when each message leaves.
    std::vector<std::chrono::steady_clock::time_point> sent_at;
    // The socket callback is a plain function and can capture nothing, so it reaches the local
    // vector through this global pointer.
    g_sent_at = &sent_at;
    size_t from = peer->sent.size();
    // Replaces the peer's send function for the length of one command. It notes the time and then
    // passes the message on to record_sent, so peer->sent fills as usual.
    peer->node->socket.socket = [](msgsocket_t& socket, const msg_t* msg, void* userctx) {
        g_sent_at->push_back(std::chrono::steady_clock::now());
        return record_sent(socket, msg, userctx);
    };
    actions().cameraSynchronisedTrigger();
    // Put back before the first ASSERT: a failed ASSERT leaves the test at once, and the hook
    // would otherwise stay in place with a pointer to a vector that is gone.
    peer->node->socket.socket = record_sent;
    g_sent_at = nullptr;

    std::vector<u16> ids;
    for (size_t i = from; i < peer->sent.size(); ++i) ids.push_back(msg_id(peer->sent[i].msg()));
    // Read right after the call, without pumping, so the command may not return before its release
    // has been sent.
    ASSERT_EQ(ids, (std::vector<u16>{GRIDMSG_EngageTrigger, GRIDMSG_ReleaseTrigger}));
    ASSERT_EQ(sent_at.size(), 2u);
    // A lower bound alone: a slow machine can make the gap longer but not shorter, and
    // steady_clock is not moved by changes of the system time.
    EXPECT_GE(sent_at[1] - sent_at[0], std::chrono::seconds(1));
    EXPECT_EQ(field_s32(peer->sent.back(), CAMERAKEY_CameraTriggerInterval), 40);
}

// The text inputs: title, label and initial value, and the text as typed
// reaches the grid; Cancel sends nothing.
TEST_F(ActionsTest, TextInputsReachTheGrid) {
    gridcamera_t* cam = peerCamera("M|X|1");
    // The names and the group set here are what the dialogs must offer as their initial text.
    camerametadatarecord_set_name(cam->camera.metadata, string_scope_t("left"));
    camerametadatarecord_set_group(cam->camera.metadata, string_scope_t("west"));
    string_scope_t node_name("studio");
    string_copy(peer->node->name, node_name);
    gridphoto_t* p = photo("PEER-1");
    p->node = peer->node;
    string_copy_cstr(p->info.computed_name, "IMG_0001");
    Actions& a = actions();
    a.selectCamera(cam);
    a.selectNode(peer->node);
    a.selectPhoto(p);

    // Long enough to show a limit or a cut on the way from the input field to the message.
    const std::string long_text(10000, 'n');
    struct Row {
        const char* name;
        std::function<void(Actions&)> run;
        const char* title;
        const char* label;
        // Checked on both passes, since a dialog that is cancelled has to open with the current
        // value too.
        const char* initial;
        std::string typed;
        u16 id;  // the request it sends; 0: none
        u16 field;
    };
    const std::vector<Row> table = {
        {"cameraRename", [](Actions& x) { x.cameraRename(); }, "Rename Camera", "Specify new name for camera:", "left",
         "right", GRIDMSG_RenameCamera, CAMERAKEY_CameraName},
        {"cameraSetGroup", [](Actions& x) { x.cameraSetGroup(); }, "Set Camera Group",
         "Specify new group for camera:", "west", "", GRIDMSG_SetCameraGroup, CAMERAKEY_CameraGroup},
        // A Multiple selection (set after the row above): starts empty.
        {"cameraSetGroup multiple", [](Actions& x) { x.cameraSetGroup(); }, "Set Camera Group",
         "Specify new group for camera:", "", long_text, GRIDMSG_SetCameraGroup, CAMERAKEY_CameraGroup},
        {"nodeRename", [](Actions& x) { x.nodeRename(); }, "Rename Node", "Specify new name for node:", "studio",
         " hall ", GRIDMSG_RenameNode, GRIDKEY_NodeName},
        {"photoRename", [](Actions& x) { x.photoRename(); }, "Rename Photo", "Specify new name for photo:", "IMG_0001",
         "IMG_0002", GRIDMSG_RenamePhoto, CAMERAKEY_PhotoComputedName},
        {"nodeAdd", [](Actions& x) { x.nodeAdd(); }, "Add Node", "Specify IP address of node:", "", "10.9.0.77", 0, 0},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        // Cancel goes first: an accepted change could alter the record and with it the initial
        // text of the next dialog.
        for (bool accept : {false, true}) {
            QString title, label, initial;
            // Set up before the command, because the modal dialog holds the command until it is
            // answered. The texts are copied out here, as the dialog may not be used after it
            // closes.
            answerModal<QInputDialog>([&](QInputDialog* d) {
                title = d->windowTitle();
                label = d->labelText();
                initial = d->textValue();
                d->setTextValue(QString::fromStdString(row.typed));
                accept ? d->accept() : d->reject();
            });
            size_t from = peer->sent.size();
            row.run(a);
            EXPECT_EQ(title.toStdString(), row.title);
            EXPECT_EQ(label.toStdString(), row.label);
            EXPECT_EQ(initial.toStdString(), row.initial);
            // Adding a node sends the peer no request of its own, so the loop checks the dialog
            // alone; the new node is looked up after the table.
            if (!row.id) continue;
            std::vector<Msg> got = sentTo(*peer, row.id, from);
            if (!accept) {
                EXPECT_TRUE(got.empty());
                continue;
            }
            ASSERT_EQ(got.size(), 1u);
            // The text goes out exactly as typed: the blanks around hall stay, an empty group is
            // sent as an empty field, and the long text arrives with its 10000 characters.
            EXPECT_EQ(field_str(got[0], row.field), row.typed);
        }
        // Two rows of the same camera are enough for Multiple, as the mode follows the row count.
        // The next row of the table depends on it, since it expects an empty input.
        if (std::string(row.name) == "cameraSetGroup") a.selectCameraList(rows(std::vector<gridcamera_t*>{cam, cam}));
    }
    string_scope_t added("10.9.0.77");
    // The false asks for a lookup without creating, so a node found here must have been added by
    // the command.
    gridnode_t* node = grid_find_node(grid(), added, false);
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->is_manual);
}

// The parent of an input dialog is the widget that sent the command; the
// trigger index input takes -1 to 99 only.
TEST_F(ActionsTest, TriggerIndexInputIsClampedAndParentedToTheSender) {
    gridcamera_t* cam = peerCamera("M|X|1");
    Actions& a = actions();
    a.selectCamera(cam);
    QPushButton button;
    // The command has to be started by a signal: Qt knows a sender only while a slot runs for a
    // connection, and the parent of the dialog is found that way.
    QObject::connect(&button, &QPushButton::clicked, &a, &Actions::cameraSetTriggerIndex);
    struct Row {
        int typed;
        s32 sent;
    };
    // The first two rows are the limits themselves and pass unchanged; 150 lies above the range
    // and is sent as 99, and -5 lies below it and is sent as -1.
    for (Row r : {Row{-1, -1}, Row{99, 99}, Row{150, 99}, Row{-5, -1}}) {
        SCOPED_TRACE(r.typed);
        QWidget* parent = nullptr;
        QString title;
        answerModal<QInputDialog>([&](QInputDialog* d) {
            parent = d->parentWidget();
            title = d->windowTitle();
            // These checks run while the dialog is open, the one moment at which its range can be
            // read.
            EXPECT_EQ(d->intMinimum(), -1);
            EXPECT_EQ(d->intMaximum(), 99);
            EXPECT_EQ(d->intStep(), 1);
            EXPECT_EQ(d->labelText(), "Specify new trigger index for camera:");
            d->setIntValue(r.typed);
            d->accept();
        });
        size_t from = peer->sent.size();
        button.click();
        EXPECT_EQ(parent, &button);
        EXPECT_EQ(title, "Set Camera Trigger Index");
        std::vector<Msg> got = sentTo(*peer, GRIDMSG_SetCameraTriggerIndex, from);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(field_s32(got[0], CAMERAKEY_CameraTriggerIndex), r.sent);
    }
    // A direct call has no widget sender: no parent.
    QWidget* parent = &button;
    // parent starts out as the button, so the null check below can only pass if a dialog really
    // opened and this callback ran.
    answerModal<QInputDialog>([&](QInputDialog* d) {
        parent = d->parentWidget();
        d->reject();
    });
    a.cameraSetTriggerIndex();
    EXPECT_EQ(parent, nullptr);
    // Single without a camera asks nothing.
    a.selectCamera(nullptr);
    int asked = 0;
    // The answer is set up although no dialog is expected; one that did open would be counted and
    // closed instead of holding the test.
    answerModal<QInputDialog>([&](QInputDialog* d) {
        ++asked;
        d->reject();
    });
    a.cameraSetTriggerIndex();
    a.cameraRename();
    a.cameraSetGroup();
    EXPECT_EQ(asked, 0);
}

// A command object that tells how often viewPhoto is connected.
struct ViewProbe : Actions {
    ViewProbe(grid_t& grid, options_t& options, GUIApplication* app) : Actions(grid, options, nullptr, app) {}
    // receivers() is protected in QObject, hence the subclass. The text inside SIGNAL has to match
    // the declared signature, namespace included, or the count would be 0 whatever is connected.
    int viewReceivers() const { return receivers(SIGNAL(viewPhoto(zw::gridphoto_t*))); }
};

// A photo as the grid holds it: on the peer's card, or saved here.
gridphoto_t* place_photo(gridphoto_t* p, gridnode_t* node, photolocation_t location, bool saved, bool image,
                         const char* path = "/photos/IMG_1.jpg") {
    // Sets the fields that decide whether a photo is viewed or downloaded. The path is just
    // recorded; no file is written to disk.
    p->node = node;
    p->info.location = location;
    p->is_saved = saved;
    p->info.is_image = image;
    filename_set(p->info.file, string_scope_t(path));
    // The name is taken from the path, so a test that wants a different name has to set it after
    // this call, as the rollback test does.
    string_copy(p->info.name, filename_name(p->info.file));
    return p;
}

// Hiding works on the selection or on every record, and tells each change.
TEST_F(ActionsTest, HideAndUnhide) {
    std::vector<gridphoto_t*> photos = {photo("P1"), photo("P2"), photo("P3")};
    std::vector<gridbarcode_t*> barcodes = {barcode("B1"), barcode("B2")};
    QSignalSpy photo_updates(app, &GUIApplication::photoUpdated);
    QSignalSpy barcode_updates(app, &GUIApplication::barcodeUpdated);
    Actions& a = actions();
    // Puts all flags into one string, photos before the bar and barcodes behind it: 101|01 means
    // that P1, P3 and B2 are hidden.
    auto hidden = [&] {
        std::string out;
        for (gridphoto_t* p : photos) out += p->info.is_hidden ? '1' : '0';
        out += '|';
        for (gridbarcode_t* b : barcodes) out += b->hidden ? '1' : '0';
        return out;
    };
    a.selectPhotoList(rows(std::vector<gridphoto_t*>{photos[0], photos[2]}));
    a.photoHide();
    a.selectBarcode(barcodes[1]);
    a.barcodeHide();
    EXPECT_EQ(hidden(), "101|01");
    // One signal for each record changed: two photos were selected and one barcode.
    EXPECT_EQ(photo_updates.count(), 2);
    EXPECT_EQ(barcode_updates.count(), 1);
    // Goes beyond the selection, which still holds P1, P3 and B2 and is used again by the unhide
    // calls.
    a.photoHideAll();
    a.barcodeHideAll();
    EXPECT_EQ(hidden(), "111|11");
    a.photoUnhide();
    a.barcodeUnhide();
    // From 111|11 the selected records are shown again, P1 and P3 on the left and B2 on the right,
    // which leaves P2 and B1 hidden.
    EXPECT_EQ(hidden(), "010|10");
    a.photoUnhideAll();
    a.barcodeUnhideAll();
    EXPECT_EQ(hidden(), "000|00");
}

// Scanning sends the selected photos to the barcode thread, in list order
// or, for All, in the grid's order.
TEST_F(ActionsTest, ScanBarcodeSendsEachSelectedPhoto) {
    std::vector<gridphoto_t*> photos = {photo("P1"), photo("P2"), photo("P3")};
    Actions& a = actions();
    // Reads the queue of the barcode thread from a given position on. task_obj gives the address
    // of the stored photo pointer, hence the dereference.
    auto scanned = [&](size_t from) {
        std::vector<gridphoto_t*> out;
        const auto& tasks = ctx->barcode.scans.tasks;
        for (u64 i = from; i < array_size(tasks); ++i) out.push_back(*task_obj(array_get(tasks, i)));
        return out;
    };
    struct Row {
        const char* name;
        std::function<void()> select;
        std::vector<gridphoto_t*> expected;
    };
    const std::vector<Row> table = {
        {"nothing", [&] { a.selectPhoto(nullptr); }, {}},
        {"one", [&] { a.selectPhoto(photos[1]); }, {photos[1]}},
        {"list",
         [&] {
             // P3 before P1, the reverse of the grid's order, so the result shows which of the two
             // orders was followed.
             a.selectPhotoList(rows(std::vector<gridphoto_t*>{photos[2], photos[0]}));
         },
         {photos[2], photos[0]}},
        {"all", [&] { a.photoSelection().mode = ACTIONS_SELECT_All; }, photos},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        row.select();
        // Tasks of the earlier rows are still in the queue, so each row looks only behind this
        // mark.
        size_t from = array_size(ctx->barcode.scans.tasks);
        a.photoScanBarcode();
        EXPECT_EQ(scanned(from), row.expected);
    }
}

// Recompute name renames every photo of a list selection, and only those.
TEST_F(ActionsTest, RecomputeNameRenamesTheWholeSelection) {
    // A literal S followed by the sequence number in four digits, so number 3 gives S0003; the
    // expected names end in .jpg like the placed files.
    string_set_cstr(grid().options.camera.filename_expression, "S[S4]");
    std::vector<gridphoto_t*> photos = {photo("P1"), photo("P2"), photo("P3")};
    for (u32 i = 0; i < photos.size(); ++i) {
        place_photo(photos[i], peer->node, PHOTOLOCATION_Camera, false, true);
        // Numbers the photos 1, 2 and 3, so each has a name of its own and a mix-up between them
        // would show.
        photos[i]->info.sequence_num = i + 1;
    }
    Actions& a = actions();
    // Leaves out P2, whose computed name must stay empty.
    a.selectPhotoList(rows(std::vector<gridphoto_t*>{photos[2], photos[0]}));
    ASSERT_EQ(a.photoSelection().mode, ACTIONS_SELECT_Multiple);
    a.photoRecomputeName();
    EXPECT_EQ(std::string(string_cstr(photos[0]->info.computed_name)), "S0001.jpg");
    EXPECT_EQ(std::string(string_cstr(photos[1]->info.computed_name)), "");
    EXPECT_EQ(std::string(string_cstr(photos[2]->info.computed_name)), "S0003.jpg");
}

// The first view connects viewPhoto to the main window, once; only a saved
// image is viewed; a barcode views the photo it was read from.
TEST_F(ActionsTest, ViewShowsSavedImagesInTheMainWindow) {
    // One photo that may be viewed and two that may not: raw is saved but no image, and remote is
    // an image but not saved here.
    gridphoto_t* shown = place_photo(photo("L1"), grid_local_node(grid()), PHOTOLOCATION_LocalDisk, true, true);
    gridphoto_t* raw = place_photo(photo("L2"), grid_local_node(grid()), PHOTOLOCATION_LocalDisk, true, false);
    gridphoto_t* remote = place_photo(photo("R1"), peer->node, PHOTOLOCATION_Camera, false, true);
    gridbarcode_t* from_photo = barcode("B1");
    from_photo->photo = shown;
    // This barcode is given no photo, so viewing it has nothing to show.
    gridbarcode_t* typed = barcode("B2");
    // The main window is needed as the receiver of viewPhoto, so the checks run inside the running
    // application.
    runApp([&] {
        ViewProbe probe(grid(), ctx->options, app);
        std::vector<gridphoto_t*> viewed;
        probe.selectPhoto(shown);
        probe.photoView();
        EXPECT_EQ(probe.viewReceivers(), 1);
        probe.photoView();
        // Still 1 after the second view: a second connection would make the window handle each
        // view twice.
        EXPECT_EQ(probe.viewReceivers(), 1);
        EXPECT_EQ(app->mainWindow()->previewWidget()->viewed(), shown);

        // Connected after the receiver counts were checked, because this connection adds a
        // receiver itself.
        QObject::connect(&probe, &Actions::viewPhoto, [&](gridphoto_t* ph) { viewed.push_back(ph); });
        for (gridphoto_t* ph : {raw, remote}) {
            probe.selectPhoto(ph);
            probe.photoView();
        }
        // Two rows make the selection Multiple, and then nothing is viewed even though the photo
        // itself could be.
        probe.selectPhotoList(rows(std::vector<gridphoto_t*>{shown, shown}));
        probe.photoView();
        EXPECT_TRUE(viewed.empty());

        probe.selectBarcode(typed);
        probe.barcodeView();
        probe.selectBarcode(from_photo);
        probe.barcodeView();
        // Of the two barcodes just the one with a photo emits, so the list has a single entry.
        EXPECT_EQ(viewed, std::vector<gridphoto_t*>{shown});
    });
}

// Without a main window the view reports the failed check, connects
// nothing and still emits.
TEST_F(ActionsTest, ViewWithoutWindowStillEmits) {
    gridphoto_t* shown = place_photo(photo("L1"), grid_local_node(grid()), PHOTOLOCATION_LocalDisk, true, true);
    ViewProbe probe(grid(), ctx->options, app);
    // The spy is a receiver as well and is connected before the view, which explains the count of
    // 1 at the end.
    QSignalSpy spy(&probe, &Actions::viewPhoto);
    probe.selectPhoto(shown);
    // Catches what is printed during the view, as the failed check reports its condition on
    // standard output.
    zwtest::StdoutCapture capture;
    probe.photoView();
    EXPECT_NE(capture.take().find("window != nullptr"), std::string::npos);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(probe.viewReceivers(), 1);  // the spy only
}

// Activating a photo row: gone photos do nothing; one on a card downloads;
// one saved here is viewed.
TEST_F(ActionsTest, PhotoActivation) {
    struct Row {
        const char* name;
        photolocation_t location;
        bool saved;
        // Whether the photo becomes the selected one, which must also emit photoSelectionChanged
        // once.
        bool selected;
        bool downloads;
        bool views;
    };
    // The deleted row has saved set and still does nothing, so the location is weighed before the
    // saved flag. A photo on a local disk downloads or is viewed depending on that flag alone.
    const Row table[] = {
        {"orphaned", PHOTOLOCATION_Orphaned, false, false, false, false},
        {"deleted", PHOTOLOCATION_Deleted, true, false, false, false},
        {"on the card", PHOTOLOCATION_Camera, false, true, true, false},
        {"saved on another node", PHOTOLOCATION_LocalDisk, false, true, true, false},
        {"saved here", PHOTOLOCATION_LocalDisk, true, true, false, true},
    };
    runApp([&] {
        Actions& a = actions();
        int key = 0;
        for (const Row& r : table) {
            SCOPED_TRACE(r.name);
            // A new key for each row, P1 to P5, so no record carries state over from the row
            // before.
            std::string k = "P" + std::to_string(++key);
            gridphoto_t* p = place_photo(photo(k.c_str()), peer->node, r.location, r.saved, true);
            // Emptied before the spies exist, so the signal of this call is not counted and a
            // selection left from the last row cannot pass for a new one.
            a.selectPhoto(nullptr);
            QSignalSpy selected(&a, &Actions::photoSelectionChanged);
            QSignalSpy viewed(&a, &Actions::viewPhoto);
            size_t from = peer->sent.size();
            a.photoActivate(rows(std::vector<gridphoto_t*>{p}).first());
            EXPECT_EQ(a.selectedPhoto(), r.selected ? p : nullptr);
            EXPECT_EQ(selected.count(), r.selected ? 1 : 0);
            EXPECT_EQ(sentTo(*peer, GRIDMSG_Download, from).size(), r.downloads ? 1u : 0u);
            EXPECT_EQ(viewed.count(), r.views ? 1 : 0);
        }
        // An index without a record does nothing.
        QSignalSpy selected(&a, &Actions::photoSelectionChanged);
        // The spies of the loop are gone by now; this check uses its own, created after the last
        // activation.
        a.photoActivate(QModelIndex());
        EXPECT_EQ(selected.count(), 0);
    });
}

// The rollback box asks with the photo's name as plain text; Cancel sends
// nothing, OK deletes it and the photos after it.
TEST_F(ActionsTest, RollbackAsksWithTheNameAsPlainText) {
    gridphoto_t* p = place_photo(photo("R1"), peer->node, PHOTOLOCATION_LocalDisk, false, true);
    // Shown as rich text, the tags would vanish and the x turn bold. The name holds markup to
    // prove that the box prints it letter for letter.
    string_copy_cstr(p->info.name, "<b>x</b>");
    runApp([&] {
        Actions& a = actions();
        a.selectPhoto(p);
        for (bool ok : {false, true}) {
            SCOPED_TRACE(ok);
            QString text, title;
            // The start values for format, icon and parent differ from the expected ones, so the
            // checks fail if no box opened.
            Qt::TextFormat format = Qt::AutoText;
            QMessageBox::Icon icon = QMessageBox::NoIcon;
            QWidget* parent = nullptr;
            // The box is gone once the command returns, so its properties are copied out while it
            // is open.
            answerModal<QMessageBox>([&](QMessageBox* box) {
                text = box->text();
                title = box->windowTitle();
                format = box->textFormat();
                icon = box->icon();
                parent = box->parentWidget();
                EXPECT_EQ(box->standardButtons(), QMessageBox::Ok | QMessageBox::Cancel);
                box->button(ok ? QMessageBox::Ok : QMessageBox::Cancel)->click();
            });
            size_t from = peer->sent.size();
            a.photoDeleteAndRollback();
            EXPECT_EQ(text,
                      "This will delete photo '<b>x</b>' and all subsequent photos, and rollback to before they "
                      "were taken.\nAre you sure you want to continue?");
            EXPECT_EQ(title.toStdString(), std::string(string_cstr(appconstants_get().product_name)) + " Warning");
            EXPECT_EQ(format, Qt::PlainText);
            EXPECT_EQ(icon, QMessageBox::Critical);
            EXPECT_EQ(parent, app->mainWindow());
            // Cancel must leave the peer without a delete request, while OK sends one request that
            // stands for the photo and those after it.
            EXPECT_EQ(sentTo(*peer, GRIDMSG_Delete, from).size(), ok ? 1u : 0u);
        }
        // Not a single photo: nothing is asked.
        int asked = 0;
        answerModal<QMessageBox>([&](QMessageBox* box) {
            ++asked;
            box->reject();
        });
        // Two rows of one photo give Multiple, which the command must turn down without a
        // question.
        a.selectPhotoList(rows(std::vector<gridphoto_t*>{p, p}));
        a.photoDeleteAndRollback();
        EXPECT_EQ(asked, 0);
    });
}

// Activating a barcode row takes its text for the file names and resets
// only the numbers the options say.
TEST_F(ActionsTest, BarcodeActivationSetsTheBarcodeOption) {
    gridbarcode_t* b = barcode("B1");
    // Key and text differ on purpose of the check: the option must receive ABC-123 and not B1.
    string_copy_cstr(b->text, "ABC-123");
    // One reset is on and the other off, so a sequence request and the absence of a batch request
    // prove that each flag is read for itself.
    ctx->options.resetSequenceNumOnEdit = true;
    ctx->options.resetBatchNumOnEdit = false;
    Actions& a = actions();
    size_t from = peer->sent.size();
    // An index without a record must leave the option as it was. The mark was taken before this
    // call, so a request sent by it would break the count below.
    a.barcodeActivateIndex(QModelIndex());
    EXPECT_TRUE(string_is_empty(ctx->options.barcode));
    a.barcodeActivateIndex(rows(std::vector<gridbarcode_t*>{b}).first());
    EXPECT_EQ(a.selectedBarcode(), b);
    EXPECT_STREQ(string_cstr(ctx->options.barcode), "ABC-123");
    // The text has to reach both copies of the options, the application's and the grid's.
    EXPECT_STREQ(string_cstr(grid_options(grid())->camera.barcode), "ABC-123");
    std::vector<Msg> seq = sentTo(*peer, GRIDMSG_SetSequenceNum, from);
    ASSERT_EQ(seq.size(), 1u);
    u32 n = 0;
    EXPECT_TRUE(msgdata_get_u32(seq[0].body(), nullptr, CAMERAKEY_PhotoSequenceNum, n));
    // The reset starts the sequence over at 1. n began at 0, so the 1 can only come from the
    // message.
    EXPECT_EQ(n, 1u);
    EXPECT_TRUE(sentTo(*peer, GRIDMSG_SetBatchNum, from).empty());
}

// Browse and edit open folders and files through the launcher, here a
// recording xdg-open (and editor) first on PATH.
class ActionsDesktopTest : public ActionsTest {
protected:
    void SetUp() override {
        // The base set-up runs first and the launcher is installed on top; TearDown undoes the two
        // in the opposite order.
        ActionsTest::SetUp();
        launcher.install();
    }
    void TearDown() override {
        launcher.remove();
        ActionsTest::TearDown();
    }
    // The next recorded call.
    std::string next_call() {
        // Counts the calls read so far and asks the launcher for its log up to the new one. The
        // log has one line for each call.
        std::string text = launcher.calls(++seen);
        size_t begin = 0;
        // Skips the lines already read: for the third call seen is 3, the loop steps over two line
        // ends and begin lands on the third line.
        for (size_t i = 1; i < seen && begin != std::string::npos; ++i) begin = text.find('\n', begin) + 1;
        size_t end = text.find('\n', begin);
        // A line without its line end is not complete yet and gives an empty text.
        return end == std::string::npos ? "" : text.substr(begin, end - begin);
    }
    apptest::LauncherStub launcher;
    // Rises with each next_call, so a test has to read the calls in the order in which its
    // commands made them, without leaving one out.
    size_t seen = 0;
};

TEST_F(ActionsDesktopTest, BrowseRevealsThePhotoFolderOrTheDownloadFolder) {
    const std::string photos = zwtest::make_temp_dir("shots");
    // The last folder does not exist yet, so browsing has to create it. The blank in its name
    // shows that the path reaches the launcher as one argument.
    const std::string downloads = zwtest::make_temp_dir("dl") + "/not yet";
    directory_set(ctx->options.photoPath, string_scope_t(downloads.c_str()));
    gridphoto_t* here = place_photo(photo("L1"), grid_local_node(grid()), PHOTOLOCATION_LocalDisk, true, true,
                                    (photos + "/IMG_1.jpg").c_str());
    // The folder gone is not created, so browsing this photo falls back to the download folder.
    gridphoto_t* gone = place_photo(photo("L2"), grid_local_node(grid()), PHOTOLOCATION_LocalDisk, true, true,
                                    (photos + "/gone/IMG_2.jpg").c_str());
    Actions& a = actions();
    a.photoBrowse();  // nothing selected
    EXPECT_TRUE(std::filesystem::is_directory(downloads));
    EXPECT_EQ(next_call(), "[" + downloads + "]");
    a.selectPhoto(here);
    a.photoBrowse();
    // The expected path is built from the photo's own file record, so it has the form that
    // directory_cstr gives a folder.
    EXPECT_EQ(next_call(), "[" + std::string(directory_cstr(filename_directory(here->info.file))) + "]");
    a.selectPhoto(gone);
    a.photoBrowse();
    EXPECT_EQ(next_call(), "[" + downloads + "]");

    // Edit: the default application, or the custom editor when asked.
    a.selectPhoto(here);
    a.photoEdit();
    EXPECT_EQ(next_call(), "[" + photos + "/IMG_1.jpg]");
    ctx->options.useCustomEditor = true;
    // Points at an editor in the launcher's own folder, whose calls land in the same log.
    string_copy_cstr(ctx->options.customEditor, (launcher.bin + "/myeditor").c_str());
    a.photoEdit();
    EXPECT_EQ(next_call(), "[" + photos + "/IMG_1.jpg]");
}

class ActionsConfirmTest : public ActionsTest {
protected:
    // Answers the next confirmation: the dialog (check, then the action
    // button, or Cancel), then the warning box it opens (OK or Cancel).
    // asked counts the modal windows answered.
    void confirm(bool first, bool second) {
        // Call confirm before the command: its dialog is modal and holds the command until this
        // answer has run.
        answerModal<Dialog>([this, first, second](Dialog* d) {
            ++asked;
            dialog = d->objectName().toStdString();
            // After Cancel no warning box follows, so second has no effect when first is false.
            if (!first) {
                d->findChild<QPushButton*>("buttonCancel")->click();
                return;
            }
            // Set up from inside the first dialog and ahead of the click below, because that click
            // does not return until the warning box has been closed.
            answerModal<QMessageBox>([this, second](QMessageBox* box) {
                ++asked;
                box->button(second ? QMessageBox::Ok : QMessageBox::Cancel)->click();
            });
            d->findChild<QCheckBox*>("checkConfirmation")->setChecked(true);
            // The action button is named differently from form to form, so the loop clicks the
            // push buttons that are not Cancel.
            for (QPushButton* b : d->findChildren<QPushButton*>())
                if (b->objectName() != "buttonCancel") b->click();
        });
    }
    int asked = 0;
    std::string dialog;  // the form's name
    // Removes answers that found no window. One left over would otherwise answer the dialog of the
    // next pass and blur its counts.
    void forget_answers() {
        for (QTimer* t : answers) delete t;
        answers.clear();
    }
};

TEST_F(ActionsConfirmTest, DestructiveCommandsConfirmTwice) {
    gridcamera_t* cam = peerCamera("M|X|1");
    gridphoto_t* p1 = place_photo(photo("P1"), peer->node, PHOTOLOCATION_Camera, false, true);
    gridphoto_t* p2 = place_photo(photo("P2"), peer->node, PHOTOLOCATION_Camera, false, true);
    Actions& a = actions();
    a.selectCamera(cam);
    a.selectNode(peer->node);
    struct Row {
        const char* name;
        std::function<void(Actions&)> run;
        u16 id;
        // The object name of the form expected to open; it shows that the command chose the right
        // one of the three dialogs.
        const char* dialog;
    };
    const std::vector<Row> table = {
        {"cameraFormat", [](Actions& x) { x.cameraFormat(); }, GRIDMSG_Format, "FormatDialog"},
        {"cameraFormatAll", [](Actions& x) { x.cameraFormatAll(); }, GRIDMSG_Format, "FormatDialog"},
        {"nodeClean", [](Actions& x) { x.nodeClean(); }, GRIDMSG_CleanNode, "CleanDialog"},
        {"nodeCleanRemote", [](Actions& x) { x.nodeCleanRemote(); }, GRIDMSG_CleanNode, "CleanDialog"},
        {"nodeCleanAll", [](Actions& x) { x.nodeCleanAll(); }, GRIDMSG_CleanNode, "CleanDialog"},
        {"photoDelete of two",
         [&](Actions& x) {
             // Selected as part of the command, since one photo alone would be deleted without a
             // dialog. The two photos belong to the peer, so the request goes there.
             x.selectPhotoList(rows(std::vector<gridphoto_t*>{p1, p2}));
             x.photoDelete();
         },
         GRIDMSG_Delete, "DeleteDialog"},
        {"photoDeleteAll", [](Actions& x) { x.photoDeleteAll(); }, GRIDMSG_Delete, "DeleteDialog"},
    };
    struct Answer {
        bool first;
        bool second;
    };
    for (const Row& row : table) {
        // Cancel in the dialog, Cancel in the warning box, and OK in both. The fourth pairing is
        // left out, as the box does not open after a cancelled dialog.
        for (Answer answer : {Answer{false, false}, Answer{true, false}, Answer{true, true}}) {
            SCOPED_TRACE(std::string(row.name) + (answer.first ? " check" : " cancel") +
                         (answer.second ? " OK" : " cancel"));
            // Reset for each pass, so the name and the count below come from this command and not
            // from the one before.
            asked = 0;
            dialog.clear();
            confirm(answer.first, answer.second);
            size_t from = peer->sent.size();
            row.run(a);
            EXPECT_EQ(dialog, row.dialog);
            // One window when the dialog is cancelled, two when the warning box follows it.
            EXPECT_EQ(asked, answer.first ? 2 : 1);
            // Both answers must agree before the request leaves, and then it leaves once.
            EXPECT_EQ(sentTo(*peer, row.id, from).size(), answer.first && answer.second ? 1u : 0u);
            forget_answers();
        }
    }

    // A single photo is deleted without asking.
    asked = 0;
    // Armed although no question is expected: a dialog that did open would raise asked and fail
    // the check instead of blocking.
    confirm(true, true);
    a.selectPhoto(p1);
    size_t from = peer->sent.size();
    a.photoDelete();
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(sentTo(*peer, GRIDMSG_Delete, from).size(), 1u);
    forget_answers();

    // Cleaning the remote nodes with no network node cleans nothing; the
    // local node's clean stays on this computer.
    peer->node->is_network = false;
    for (auto run : {&Actions::nodeCleanRemote, &Actions::nodeCleanLocal}) {
        // Both windows would be confirmed, so the empty result comes from the choice of nodes and
        // not from a cancelled question.
        confirm(true, true);
        from = peer->sent.size();
        (a.*run)();
        EXPECT_TRUE(sentTo(*peer, GRIDMSG_CleanNode, from).empty());
        forget_answers();
    }
    // Puts the flag back, so the peer is a network node again when the fixture tears down.
    peer->node->is_network = true;
}

}  // namespace

// The camera context menu: which entries each selection enables, the two
// submenus, the selection slots and the commands its entries reach.
#include <QInputDialog>
#include <map>

#include "menu_support.h"
#include "zw/gui/actions.h"
#include "zw/gui/menus/camera.h"
#include "zw/grid/gridmsg.h"

using namespace zw;
using gridtest::Msg;

namespace {

using namespace apptest;

const std::vector<std::string> ENTRIES = {
    "Shoot",       "Auto Focus", "Connect",           "Disconnect",      "Identify",     "Rename",
    "Rename Node", "Set Group",  "Set Trigger Index", "Set Orientation", "Apply Preset", "Select in Camera Controls"};

std::string field_str(Msg& m, u16 field) {
    string_scope_t s;
    if (!msgdata_get_str(m.body(), nullptr, field, s)) return "<absent>";
    return string_cstr(s);
}

class CameraMenuTest : public MenuTest {
protected:
    void SetUp() override {
        MenuTest::SetUp();
        ASSERT_EQ(presets_count(ctx->presets), 0u);
    }
    void TearDown() override {
        while (presets_count(ctx->presets)) presets_remove(ctx->presets, presets_at(ctx->presets, 0));
        MenuTest::TearDown();
    }

    // A camera of this computer in the given status.
    gridcamera_t* camera(const char* key, camerastatus_t status) {
        gridcamera_t* c = grid_find_camera(grid(), string_scope_t(key), true);
        c->camera.status = status;
        return c;
    }

    // Shows the menu's choice for a showing without opening it.
    static void show(CameraMenu& m) { Q_EMIT m.aboutToShow(); }

    std::vector<Msg> sentSince(u16 id, size_t from) { return sentTo(*peer, id, from); }
};

TEST_F(CameraMenuTest, EntriesInOrderAllDisabledAtFirst) {
    Actions a(grid(), ctx->options);
    CameraMenu m(&a, &app->actions(), nullptr);
    EXPECT_EQ(texts(m), ENTRIES);
    EXPECT_TRUE(enabled(m).empty());
    for (const QAction* x : m.actions()) {
        SCOPED_TRACE(text_of(x));
        EXPECT_TRUE(x->shortcut().isEmpty());
        EXPECT_EQ(x->icon().isNull(), text_of(x) == "Select in Camera Controls");
    }
    EXPECT_STREQ(m.metaObject()->className(), "zw::CameraMenu");

    // The orientation entries carry their values; the presets submenu is
    // empty until the first update.
    QMenu* orientation = item(m, "Set Orientation")->menu();
    ASSERT_NE(orientation, nullptr);
    EXPECT_EQ(texts(*orientation), (std::vector<std::string>{"None", "Rotate90", "Rotate180", "Rotate270"}));
    std::vector<u32> values;
    for (const QAction* x : orientation->actions()) values.push_back(x->data().value<orientation_t>());
    EXPECT_EQ(values, (std::vector<u32>{0, 3, 2, 1}));
    ASSERT_NE(item(m, "Apply Preset")->menu(), nullptr);
    EXPECT_TRUE(item(m, "Apply Preset")->menu()->isEmpty());
}

// The rules as data: per entry its state in the columns "not a single
// camera", "a single connected camera (Ready, Busy, Error)", "a single
// Disconnected camera", "a single Absent or Lost camera". 1 enabled, 0
// disabled, S the Shoot state (mirror lock-up off), P presets listed.
const std::map<std::string, std::string> RULES = {
    {"Shoot", "SS00"},           {"Auto Focus", "1100"},   {"Connect", "1010"},
    {"Disconnect", "1100"},      {"Identify", "1100"},     {"Rename", "0111"},
    {"Rename Node", "0110"},     {"Set Group", "1111"},    {"Set Trigger Index", "1111"},
    {"Set Orientation", "1111"}, {"Apply Preset", "PP00"}, {"Select in Camera Controls", "1111"},
};

Names expected(int column, bool mirror_lockup, bool presets) {
    Names out;
    for (const auto& [name, states] : RULES) {
        const char s = states[size_t(column)];
        if (s == '1' || (s == 'S' && !mirror_lockup) || (s == 'P' && presets)) out.insert(name);
    }
    return out;
}

TEST_F(CameraMenuTest, EnableTableOverModeStatusMirrorLockupAndPresets) {
    // Ready, mirror lock-up on: the rules must not read it.
    gridcamera_t* other = camera("other", CAMERASTATUS_Ready);
    other->camera.mirrorlockup.is_enabled = true;
    struct Case {
        const char* name;
        u32 mode;
        camerastatus_t status;
        int column;
    };
    const Case cases[] = {
        {"single Absent", ACTIONS_CAMERA_Single, CAMERASTATUS_Absent, 3},
        {"single Lost", ACTIONS_CAMERA_Single, CAMERASTATUS_Lost, 3},
        {"single Disconnected", ACTIONS_CAMERA_Single, CAMERASTATUS_Disconnected, 2},
        {"single Ready", ACTIONS_CAMERA_Single, CAMERASTATUS_Ready, 1},
        {"single Busy", ACTIONS_CAMERA_Single, CAMERASTATUS_Busy, 1},
        {"single Error", ACTIONS_CAMERA_Single, CAMERASTATUS_Error, 1},
        {"group", ACTIONS_CAMERA_Group, CAMERASTATUS_Ready, 0},
        {"all", ACTIONS_CAMERA_All, CAMERASTATUS_Ready, 0},
        {"multiple", ACTIONS_CAMERA_Multiple, CAMERASTATUS_Ready, 0},
        // Only the selection's camera, the first listed, counts: a Lost first
        // camera of several still offers Connect and Disconnect.
        {"multiple, first Lost", ACTIONS_CAMERA_Multiple, CAMERASTATUS_Lost, 0},
    };
    for (const Case& c : cases) {
        for (bool mlu : {false, true}) {
            for (bool presets : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + (mlu ? ", mirror lock-up" : "") + (presets ? ", presets" : ""));
                camerapreset_t* p = presets ? presets_add(ctx->presets, string_scope_t("P")) : nullptr;
                gridcamera_t* cam = camera("cam", c.status);
                cam->camera.mirrorlockup.is_enabled = mlu;
                Actions a(grid(), ctx->options);
                CameraMenu m(&a, &app->actions(), nullptr);
                switch (c.mode) {
                case ACTIONS_CAMERA_Single: m.setCamera(cam); break;
                case ACTIONS_CAMERA_Group: a.selectCameraGroup(string_scope_t("west"), cam); break;
                case ACTIONS_CAMERA_All: a.selectAllCameras(cam); break;
                default:
                    setRows(std::vector<gridcamera_t*>{cam, other});
                    a.selectCameraList({model.index(0, 0), model.index(1, 0)});
                }
                show(m);
                EXPECT_EQ(a.cameraSelection().mode, c.mode);
                EXPECT_EQ(enabled(m), expected(c.column, mlu, presets));
                if (p) presets_remove(ctx->presets, p);
            }
        }
    }
}

TEST_F(CameraMenuTest, EmptySelectionDisablesEverythingAndOddStatusKeepsTheEntries) {
    gridcamera_t* cam = camera("cam", CAMERASTATUS_Ready);
    setRows(std::vector<gridcamera_t*>{cam});
    Actions a(grid(), ctx->options);
    CameraMenu m(&a, &app->actions(), nullptr);
    QObject::connect(view.get(), &QWidget::customContextMenuRequested, &m, &CameraMenu::popupFromTable);
    view->show();

    // A pop-up with a row selected, then one with none.
    view->selectRow(0);
    Q_EMIT view->customContextMenuRequested(QPoint(4, 4));
    EXPECT_TRUE(m.isVisible());
    EXPECT_EQ(a.selectedCamera(), cam);
    EXPECT_EQ(enabled(m), expected(1, false, false));
    m.hide();
    view->clearSelection();
    Q_EMIT view->customContextMenuRequested(QPoint(4, 4));
    EXPECT_TRUE(m.isVisible());
    EXPECT_EQ(a.selectedCamera(), nullptr);
    EXPECT_TRUE(enabled(m).empty());
    m.hide();

    // Without an item view as sender the request does nothing.
    view->selectRow(0);
    m.popupFromTable(QPoint(4, 4));
    EXPECT_FALSE(m.isVisible());
    EXPECT_EQ(a.selectedCamera(), nullptr);

    // A status beyond the known ones leaves the entries of the last camera.
    m.setCamera(cam);
    gridcamera_t* odd = camera("odd", camerastatus_t(9));
    m.setCamera(odd);
    EXPECT_EQ(enabled(m), expected(1, false, false));
    m.setCamera(camera("lost", CAMERASTATUS_Lost));
    EXPECT_EQ(enabled(m), expected(3, false, false));
}

// The whole current selection of a sending selection model; else the rows of
// the given selection, once each.
TEST_F(CameraMenuTest, SelectionSlotTakesTheModelsRowsOrTheGivenRows) {
    gridcamera_t* c0 = camera("c0", CAMERASTATUS_Ready);
    gridcamera_t* c1 = camera("c1", CAMERASTATUS_Disconnected);
    gridcamera_t* c2 = camera("c2", CAMERASTATUS_Lost);
    setRows(std::vector<gridcamera_t*>{c0, c1, c2});
    Actions a(grid(), ctx->options);
    CameraMenu m(&a, &app->actions(), nullptr);
    QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, &m,
                     &CameraMenu::setCameraSelection);
    QItemSelectionModel* sm = view->selectionModel();
    sm->select(model.index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(a.cameraSelection().mode, ACTIONS_CAMERA_Single);
    EXPECT_EQ(a.selectedCamera(), c1);
    EXPECT_EQ(enabled(m), expected(2, false, false));
    // Adding row 2 signals only row 2 as selected; the menu takes both.
    sm->select(model.index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(a.cameraSelection().mode, ACTIONS_CAMERA_Multiple);
    EXPECT_EQ(array_size(a.cameraSelection().list), 2u);
    EXPECT_EQ(enabled(m), expected(0, false, false));

    // Called directly: two cells of one row are one camera.
    m.setCameraSelection(QItemSelection(model.index(0, 0), model.index(0, 1)), {});
    EXPECT_EQ(a.cameraSelection().mode, ACTIONS_CAMERA_Single);
    EXPECT_EQ(a.selectedCamera(), c0);
    EXPECT_EQ(enabled(m), expected(1, false, false));
}

// An update whose inputs equal the last ones leaves the entries alone; a
// changed input re-applies them.
TEST_F(CameraMenuTest, UpdatesOnlyWhenAnInputChanged) {
    gridcamera_t* c1 = camera("c1", CAMERASTATUS_Ready);
    gridcamera_t* c2 = camera("c2", CAMERASTATUS_Ready);
    Actions a(grid(), ctx->options);
    CameraMenu m(&a, &app->actions(), nullptr);
    m.setCamera(c1);
    ChangeCount changes(m);
    // An entry set by hand shows whether the rules ran again.
    item(m, "Set Group")->setEnabled(false);
    const int base = changes();
    m.setCamera(c2);
    show(m);
    EXPECT_EQ(a.selectedCamera(), c2);
    EXPECT_EQ(changes(), base);
    EXPECT_FALSE(item(m, "Set Group")->isEnabled());

    // Mirror lock-up on: Shoot goes, Auto Focus stays; off again: the next
    // showing offers Shoot.
    c2->camera.mirrorlockup.is_enabled = true;
    show(m);
    EXPECT_GT(changes(), base);
    EXPECT_EQ(enabled(m), expected(1, true, false));
    c2->camera.mirrorlockup.is_enabled = false;
    show(m);
    EXPECT_EQ(enabled(m), expected(1, false, false));
}

TEST_F(CameraMenuTest, PresetsSubmenuFollowsThePresetListAndAppliesToTheMenusSelection) {
    gridcamera_t* cam = peerCamera("M|X|1");
    Actions a(grid(), ctx->options);
    CameraMenu m(&a, &app->actions(), nullptr);
    m.setCamera(cam);
    QMenu* presets = item(m, "Apply Preset")->menu();
    EXPECT_FALSE(item(m, "Apply Preset")->isEnabled());
    EXPECT_TRUE(presets->isEmpty());

    // Added since the last showing: listed, case-sensitive order, names as
    // written ("&" doubled, so that it shows instead of marking a shortcut),
    // and the entry enabled for the same camera.
    presets_add(ctx->presets, string_scope_t("alpha"));
    camerapreset_t* zeta = presets_add(ctx->presets, string_scope_t("Zeta"));
    presets_add(ctx->presets, string_scope_t("<b>日本</b>"));
    camerapreset_t* rock = presets_add(ctx->presets, string_scope_t("Rock & Roll"));
    string_copy_cstr(zeta->settings[CAMERAPROPERTYTYPE_ISO], "800");
    show(m);
    EXPECT_EQ(texts(*presets), (std::vector<std::string>{"<b>日本</b>", "Rock && Roll", "Zeta", "alpha"}));
    EXPECT_TRUE(item(m, "Apply Preset")->isEnabled());
    EXPECT_EQ(item(*presets, "Zeta")->data().value<camerapreset_t*>(), zeta);
    EXPECT_EQ(item(*presets, "Rock && Roll")->data().value<camerapreset_t*>(), rock);
    EXPECT_EQ(item(*presets, "Rock && Roll")->iconText(), "Rock & Roll");

    // The preset goes to the menu's own selection; the application's object
    // selects nothing.
    ASSERT_EQ(actions().selectedCamera(), nullptr);
    size_t from = peer->sent.size();
    item(*presets, "Zeta")->trigger();
    std::vector<Msg> set = sentSince(GRIDMSG_SetProperty, from);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(field_str(set[0], CAMERAKEY_CameraKey), "M|X|1");
    EXPECT_EQ(field_str(set[0], CAMERAKEY_CameraPropertyType), "ISO");
    EXPECT_EQ(field_str(set[0], CAMERAKEY_CameraPropertyValue), "800");
    // Without an entry as sender, nothing.
    from = peer->sent.size();
    m.applyPreset();
    EXPECT_EQ(peer->sent.size(), from);

    // Emptied: the submenu empties and its entry is disabled again.
    while (presets_count(ctx->presets)) presets_remove(ctx->presets, presets_at(ctx->presets, 0));
    show(m);
    EXPECT_TRUE(presets->isEmpty());
    EXPECT_FALSE(item(m, "Apply Preset")->isEnabled());
}

TEST_F(CameraMenuTest, OrientationEntrySetsItsValue) {
    gridcamera_t* cam = peerCamera("M|X|1");
    Actions a(grid(), ctx->options);
    CameraMenu m(&a, &app->actions(), nullptr);
    m.setCamera(cam);
    size_t from = peer->sent.size();
    item(*item(m, "Set Orientation")->menu(), "Rotate90")->trigger();
    std::vector<Msg> got = sentSince(GRIDMSG_SetCameraOrientation, from);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(field_str(got[0], CAMERAKEY_CameraOrientation), string_cstr(orientation_to_str(3)));
    EXPECT_EQ(field_str(got[0], CAMERAKEY_CameraKey), "M|X|1");
    // Without an entry as sender, nothing.
    from = peer->sent.size();
    m.setOrientation();
    EXPECT_EQ(peer->sent.size(), from);
}

TEST_F(CameraMenuTest, SelectInCameraControlsChangesTheApplicationsCameraNotItsMode) {
    gridcamera_t* c1 = camera("c1", CAMERASTATUS_Ready);
    gridcamera_t* c2 = camera("c2", CAMERASTATUS_Lost);
    actions().selectAllCameras(c1);
    QSignalSpy changed(&actions(), &Actions::cameraSelectionChanged);
    Actions a(grid(), ctx->options);
    CameraMenu m(&a, &app->actions(), nullptr);
    m.setCamera(c2);
    EXPECT_EQ(changed.count(), 0);
    item(m, "Select in Camera Controls")->trigger();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(actions().selectedCamera(), c2);
    EXPECT_EQ(actions().cameraSelection().mode, ACTIONS_CAMERA_All);
    EXPECT_EQ(a.selectedCamera(), c2);
}

// Each command entry reaches its command on the menu's object: the request
// the peer receives (the input dialogs answered).
TEST_F(CameraMenuTest, EntriesReachTheirCommands) {
    gridcamera_t* c1 = peerCamera("M|X|1");
    gridcamera_t* c2 = peerCamera("M|X|2");
    struct Row {
        const char* entry;
        bool several;
        int dialog;  // 0 none, 1 text, 2 number
        u16 id;
    };
    const Row rows[] = {
        {"Shoot", true, 0, GRIDMSG_Shoot},
        {"Auto Focus", true, 0, GRIDMSG_Autofocus},
        {"Connect", true, 0, GRIDMSG_Connect},
        {"Disconnect", true, 0, GRIDMSG_Disconnect},
        {"Identify", true, 0, GRIDMSG_Identify},
        {"Set Group", true, 1, GRIDMSG_SetCameraGroup},
        {"Set Trigger Index", true, 2, GRIDMSG_SetCameraTriggerIndex},
        {"Rename", false, 1, GRIDMSG_RenameCamera},
        {"Rename Node", false, 1, GRIDMSG_RenameNode},
    };
    setRows(std::vector<gridcamera_t*>{c1, c2});
    Actions a(grid(), ctx->options);
    CameraMenu m(&a, &app->actions(), nullptr);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.entry);
        if (r.several)
            m.setCameraSelection(QItemSelection(model.index(0, 0), model.index(1, 0)), {});
        else
            m.setCamera(c1);
        if (r.dialog)
            answerModal<QInputDialog>([&](QInputDialog* d) {
                r.dialog == 1 ? d->setTextValue("new") : d->setIntValue(5);
                d->accept();
            });
        size_t from = peer->sent.size();
        QAction* x = item(m, r.entry);
        ASSERT_TRUE(x->isEnabled());
        x->trigger();
        EXPECT_EQ(sentSince(r.id, from).size(), 1u);
    }
}

}  // namespace

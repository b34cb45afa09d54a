// The camera controls panel: which controls are enabled in each camera
// state, the selection modes it gives the application's command object, the
// property rows filled from a peer camera (and the requests the user's
// choices send it), the mismatch colours and what it stores when it goes.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFocusEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QToolButton>

#include "gui_fixture.h"
#include "model_fixture.h"
#include "option_support.h"
#include "shot_support.h"
#include "zw/gui/menus/camera.h"
#include "zw/gui/panels/camera_controls.h"
#include "zw/app/options.h"
#include "zw/grid/gridmsg.h"

using namespace zw;
using apptest::field_s32;
using apptest::field_str;
using apptest::PeerCameraState;
using apptest::PeerProperty;
using gridtest::Msg;

namespace {

// Indexed by property type, so the order must match the CAMERAPROPERTYTYPE values: ISO is index 2,
// which is also why its default values read "v2-1" and "v2-2". The tests build widget names from
// these strings, "combo" + "ISO" or "label" + "ISO", so a name changed here must still match the
// panel's object names.
const char* const kNames[CAMERA_NUM_PROPERTIES] = {
    "Aperture",  "ShutterSpeed", "ISO",          "Exposure",          "Quality", "ProgramMode",  "MeteringMode",
    "FocusMode", "DriveMode",    "WhiteBalance", "ColourTemperature", "Storage", "MirrorLockup", "PixelShiftMode"};

// Helpers shared by the tests below. withPanel supplies a live panel, camera() feeds it a peer
// camera and waits until the application has reported it, and child() and combo() find the widgets
// by object name.
class CameraControlsTest : public apptest::GuiTest {
protected:
    // Runs body with a shown panel inside the running application.
    void withPanel(const std::function<void(CameraControls&)>& body) {
        // The panel is local to the function handed to runApp, so it is destroyed as soon as body
        // returns, before runApp itself does. An ASSERT that fails inside body leaves body alone,
        // and the code after withPanel still runs.
        runApp([&] {
            app->mainWindow()->hide();  // the panel's own window takes the focus
            CameraControls panel(zw::gui_deps(app));
            panel.resize(320, 600);
            panel.show();
            body(panel);
        });
    }

    template <typename T>
    static T* child(QWidget& panel, const QString& name) {
        // findChild searches the whole widget tree below the panel by type and object name. A miss
        // is reported with the name looked for, but EXPECT does not stop the test and the caller
        // gets null.
        T* w = panel.findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
    static QComboBox* combo(QWidget& panel, u32 property) {
        return child<QComboBox>(panel, QStringLiteral("combo") + kNames[property]);
    }

    // Runs change, then the event loop until the application has reported
    // an update of a camera since.
    void updated(const std::function<void()>& change) {
        // The spy has to exist before change runs: an update emitted while change is still
        // executing is then counted, and the wait ends at once. An update of any camera satisfies
        // it, not just the one that was changed.
        QSignalSpy spy(app, &GUIApplication::cameraUpdated);
        change();
        EXPECT_TRUE(QTest::qWaitFor([&] { return spy.count() > 0; }, 30000));
    }

    // A writeable peer camera with the given properties (the defaults when
    // none are given), its update seen by the panel.
    gridcamera_t* camera(const std::string& key, PeerCameraState state, std::vector<PeerProperty> props = {}) {
        gridcamera_t* c = nullptr;
        // updated() calls this function once and before it returns, so c is set by then and props
        // can be moved. A key used before addresses the same camera again, which is how the tests
        // change the state of a camera already listed.
        updated([&] { c = peerCameraWith(key, state, std::move(props)); });
        return c;
    }

    // Check boxes and radio buttons react on their indicator and text, not on their full width. A
    // click in the centre of a stretched one can miss, so this one lands 6 pixels from the left
    // edge at half height.
    static void click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2)); }
};

// One row per camera state: Connect, Disconnect, Shoot, Auto Focus, Video and
// the bulb row, with the video button's text.
TEST_F(CameraControlsTest, ControlsFollowTheCameraState) {
    // The rows run in order on one panel, and the camera and the selection mode carry over from
    // row to row. A row moved or removed changes the starting point of those after it.
    withPanel([&](CameraControls& panel) {
        QPushButton* connectButton = child<QPushButton>(panel, "buttonConnect");
        QPushButton* disconnectButton = child<QPushButton>(panel, "buttonDisconnect");
        QPushButton* shoot = child<QPushButton>(panel, "buttonShoot");
        QPushButton* autofocus = child<QPushButton>(panel, "buttonAutofocus");
        QPushButton* video = child<QPushButton>(panel, "buttonVideo");
        QDoubleSpinBox* bulb = child<QDoubleSpinBox>(panel, "spinBulbTimer");
        QLabel* bulbLabel = child<QLabel>(panel, "labelBulbTimer");
        struct Row {
            const char* name;
            std::function<void()> setup;
            bool connect, disconnect, shoot, autofocus, video, bulb;
            const char* videoText;
        };
        // The base state for the single-camera rows: with autofocus and video supported, a
        // disabled button in a row comes from what that row changes and not from a missing
        // ability.
        PeerCameraState ready;
        ready.autofocus = true;
        ready.video = true;
        // Gives f a copy of ready to alter and returns a setup that holds the result by value,
        // since setup runs later, in the loop. The change made for one row does not leak into the
        // next.
        auto with = [&](const std::function<void(PeerCameraState&)>& f) {
            PeerCameraState s = ready;
            f(s);
            return [this, s] { camera("M|X|1", s); };
        };
        // The flags are in the order connect, disconnect, shoot, autofocus, video, bulb. "bulb
        // off" sends the same state as "single, connected", but after "bulb on", so it checks that
        // the bulb row is hidden again. Mirror lock-up takes away Shoot alone. With several
        // cameras addressed, Connect and Disconnect are both enabled, although the one camera
        // there is disconnected; in Single mode that camera enables Connect alone.
        const std::vector<Row> rows = {
            {"empty list", [] {}, false, false, false, false, false, false, "Video"},
            {"single, connected", with([](PeerCameraState&) {}), false, true, true, true, true, false, "Video"},
            {"single, disconnected", with([](PeerCameraState& s) { s.status = CAMERASTATUS_Disconnected; }), true,
             false, false, false, false, false, "Video"},
            {"mirror lock-up", with([](PeerCameraState& s) { s.mirrorLockup = true; }), false, true, false, true, true,
             false, "Video"},
            {"bulb on", with([](PeerCameraState& s) { s.bulb = true; }), false, true, true, true, true, true, "Video"},
            {"bulb off", with([](PeerCameraState&) {}), false, true, true, true, true, false, "Video"},
            {"recording", with([](PeerCameraState& s) { s.recording = true; }), false, true, true, true, true, false,
             "STOP Video"},
            {"group, disconnected",
             [&] {
                 camera("M|X|1", [] {
                     PeerCameraState s;
                     s.status = CAMERASTATUS_Disconnected;
                     return s;
                 }());
                 // Group mode takes both clicks: the radio button leaves Single, and the check box
                 // then narrows the choice to a group.
                 click(child<QRadioButton>(panel, "radioMultipleCameras"));
                 click(child<QCheckBox>(panel, "checkLimitToGroup"));
                 EXPECT_EQ(actions().cameraSelection().mode, ACTIONS_CAMERA_Group);
             },
             true, true, false, false, false, false, "Video"},
            {"all, disconnected",
             [&] {
                 // The box is still ticked from the row before, so this click unticks it and the
                 // mode goes from Group to All. The camera stays disconnected from that row too.
                 click(child<QCheckBox>(panel, "checkLimitToGroup"));
                 EXPECT_EQ(actions().cameraSelection().mode, ACTIONS_CAMERA_All);
             },
             true, true, false, false, false, false, "Video"},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            // A setup that changes the camera returns after the update has been reported, so the
            // checks below need no wait. The first row's setup does nothing and thus tests the
            // panel as built.
            row.setup();
            EXPECT_EQ(connectButton->isEnabled(), row.connect);
            EXPECT_EQ(disconnectButton->isEnabled(), row.disconnect);
            EXPECT_EQ(shoot->isEnabled(), row.shoot);
            EXPECT_EQ(autofocus->isEnabled(), row.autofocus);
            EXPECT_EQ(video->isEnabled(), row.video);
            // The text doubles as the expected checked state: the button is down exactly when it
            // reads "STOP Video".
            EXPECT_EQ(video->isChecked(), std::string(row.videoText) == "STOP Video");
            EXPECT_EQ(video->text().toStdString(), row.videoText);
            // isVisible is true only when the parents are visible as well, so these checks depend
            // on withPanel having shown the panel.
            EXPECT_EQ(bulb->isVisible(), row.bulb);
            EXPECT_EQ(bulbLabel->isVisible(), row.bulb);
            EXPECT_EQ(bulb->isEnabled(), row.bulb);
            if (std::string(row.name) == "recording") {
                // Clicking the checked button stops the recording.
                const size_t from = peer->sent.size();
                QTest::mouseClick(video, Qt::LeftButton);
                std::vector<Msg> sent = sentTo(*peer, GRIDMSG_EnableVideo, from);
                ASSERT_EQ(sent.size(), 1u);
                // Starts as true, so a message that leaves the value untouched cannot pass for a
                // request to stop.
                bool on = true;
                EXPECT_TRUE(msgdata_get_bool(sent[0].body(), nullptr, GRIDKEY_Enable, on));
                EXPECT_FALSE(on);
            }
        }
    });
}

// Follows the mode through Single, All, Group and back to Single. The selected camera is kept
// apart from the mode: it stays the same while the mode switches to All and Group, and changes
// when the list's current item does.
TEST_F(CameraControlsTest, SelectionModes) {
    withPanel([&](CameraControls& panel) {
        QComboBox* list = child<QComboBox>(panel, "comboCameraList");
        EXPECT_EQ(actions().selectedCamera(), nullptr);
        EXPECT_EQ(actions().cameraSelection().mode, ACTIONS_CAMERA_Single);

        // The first camera becomes the list's current item and the selection.
        gridcamera_t* a = camera("M|X|1", PeerCameraState{});
        // camera() waits for an update of the camera, not for the list's new row, so the row is
        // waited for on its own.
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->count() == 1; }, 30000));
        EXPECT_EQ(list->currentData(Qt::UserRole).value<gridcamera_t*>(), a);
        EXPECT_EQ(actions().selectedCamera(), a);
        gridcamera_t* b = camera("M|X|2", PeerCameraState{});
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->count() == 2; }, 30000));
        // A second camera arriving does not take the selection away from the first.
        EXPECT_EQ(actions().selectedCamera(), a);

        click(child<QRadioButton>(panel, "radioMultipleCameras"));
        EXPECT_TRUE(child<QCheckBox>(panel, "checkLimitToGroup")->isEnabled());
        // The group combo needs both steps: Multiple enables the check box, and ticking the box
        // enables the combo.
        EXPECT_FALSE(child<QComboBox>(panel, "comboCameraGroup")->isEnabled());
        EXPECT_EQ(actions().cameraSelection().mode, ACTIONS_CAMERA_All);
        EXPECT_EQ(actions().selectedCamera(), a);

        click(child<QCheckBox>(panel, "checkLimitToGroup"));
        QComboBox* groups = child<QComboBox>(panel, "comboCameraGroup");
        EXPECT_TRUE(groups->isEnabled());
        EXPECT_EQ(actions().cameraSelection().mode, ACTIONS_CAMERA_Group);
        // Compared with the combo's own text, so the check holds whichever group happens to be
        // current.
        EXPECT_EQ(string_cstr(actions().cameraSelection().group), groups->currentText().toStdString());
        EXPECT_EQ(actions().selectedCamera(), a);

        // The camera menu's entry moves the list without applying the choice
        // again: the mode stays Group.
        Actions menuActions(grid(), ctx->options);
        // The menu takes two command objects, a local one and the application's. The entry has to
        // act on the application's, because that is the one whose selection the panel's list
        // follows and the checks below read.
        CameraMenu menu(&menuActions, &app->actions(), nullptr);
        menu.setCamera(b);
        QAction* entry = nullptr;
        for (QAction* action : menu.actions())
            if (action->text() == "Select in Camera Controls") entry = action;
        ASSERT_NE(entry, nullptr);
        entry->trigger();
        EXPECT_EQ(list->currentData(Qt::UserRole).value<gridcamera_t*>(), b);
        EXPECT_EQ(actions().selectedCamera(), b);
        EXPECT_EQ(actions().cameraSelection().mode, ACTIONS_CAMERA_Group);

        // Back to Single: the list's current camera alone.
        click(child<QRadioButton>(panel, "radioSingleCamera"));
        EXPECT_EQ(actions().cameraSelection().mode, ACTIONS_CAMERA_Single);
        EXPECT_EQ(actions().selectedCamera(), b);
    });
}

// Separates what the panel shows from what it sends. The position from marks how far the peer's
// record of received messages has been examined, and it is moved on between the steps so that each
// check sees its own messages.
TEST_F(CameraControlsTest, PropertyRowsShowTheCameraAndSendOnlyUserChoices) {
    withPanel([&](CameraControls& panel) {
        PeerCameraState state;
        state.writeable = true;
        std::vector<PeerProperty> props = defaultProperties();
        // Two items differ only in case, and the value is the second of them, which puts an exact
        // comparison to the test.
        props[CAMERAPROPERTYTYPE_Aperture] = {CAMERAPROPERTYTYPE_Aperture, "f/4", {"f/2.8", "F/4", "f/4", "f/5.6"}};
        gridcamera_t* cam = camera("M|X|1", state, props);
        QComboBox* aperture = combo(panel, CAMERAPROPERTYTYPE_Aperture);
        auto items = [](QComboBox* c) {
            std::vector<std::string> out;
            for (int i = 0; i < c->count(); ++i) out.push_back(c->itemText(i).toStdString());
            return out;
        };
        // Camera order, exact case.
        EXPECT_EQ(items(aperture), (std::vector<std::string>{"f/2.8", "F/4", "f/4", "f/5.6"}));
        // "f/4" is item 2; a lookup that ignored case would stop at "F/4", item 1.
        EXPECT_EQ(aperture->currentIndex(), 2);
        for (u32 t = 0; t < CAMERA_NUM_PROPERTIES; ++t) {
            SCOPED_TRACE(kNames[t]);
            const bool shown = t != CAMERAPROPERTYTYPE_PixelShiftMode;  // the defaults leave it out
            EXPECT_EQ(combo(panel, t)->isEnabled(), shown);
            // Each default property has the value "v", its type number and "-1", for example
            // "v2-1" for ISO. The aperture is left out because its value was replaced above.
            if (shown && t != CAMERAPROPERTYTYPE_Aperture) {
                EXPECT_EQ(combo(panel, t)->currentText().toStdString(), "v" + std::to_string(t) + "-1");
            }
        }

        // Refreshes send nothing: a value outside the range leaves no item
        // current, and the peer hears nothing of it.
        size_t from = peer->sent.size();
        // None of the four items reads "f/16". The combo then has index -1 but keeps its four
        // items, since an unlisted value must not be added to the range or shown as a neighbour.
        props[CAMERAPROPERTYTYPE_Aperture].value = "f/16";
        updated([&] { peerCameraWith("M|X|1", state, props, nullptr, CAMERAUPDATEFLAG_PropertyValue); });
        EXPECT_EQ(aperture->currentIndex(), -1);
        EXPECT_EQ(aperture->count(), 4);
        updated([&] { peerCameraWith("M|X|1", state, props); });
        // Compares the whole count, not just SetProperty: filling the combos from the camera must
        // cause no message of any kind, or a refresh would write values back to the camera.
        EXPECT_EQ(peer->sent.size(), from);

        // A user's choice sends one SetProperty with its text; the steps send
        // increments of -1 and +1.
        QComboBox* iso = combo(panel, CAMERAPROPERTYTYPE_ISO);
        iso->setFocus();
        // Down moves the closed combo from "v2-1" to "v2-2" as a user would. Calling
        // setCurrentIndex instead would not emit activated, Qt's signal for a user's choice.
        QTest::keyClick(iso, Qt::Key_Down);
        std::vector<Msg> set = sentTo(*peer, GRIDMSG_SetProperty, from);
        ASSERT_EQ(set.size(), 1u);
        EXPECT_EQ(field_str(set[0], CAMERAKEY_CameraPropertyType), "ISO");
        EXPECT_EQ(field_str(set[0], CAMERAKEY_CameraPropertyValue), "v2-2");
        from = peer->sent.size();
        QTest::mouseClick(child<QToolButton>(panel, "buttonDecrShutterSpeed"), Qt::LeftButton);
        QTest::mouseClick(child<QToolButton>(panel, "buttonIncrExposure"), Qt::LeftButton);
        std::vector<Msg> steps = sentTo(*peer, GRIDMSG_IncrementProperty, from);
        ASSERT_EQ(steps.size(), 2u);
        EXPECT_EQ(field_str(steps[0], CAMERAKEY_CameraPropertyType), "ShutterSpeed");
        EXPECT_EQ(field_s32(steps[0], CAMERAKEY_CameraPropertyStep), -1);
        EXPECT_EQ(field_str(steps[1], CAMERAKEY_CameraPropertyType), "Exposure");
        EXPECT_EQ(field_s32(steps[1], CAMERAKEY_CameraPropertyStep), 1);

        // Updates the panel does not act on: a live-view frame or a pending
        // download of this camera, anything of another camera.
        gridcamera_t* other = camera("M|X|2", state);
        actions().selectCamera(cam);
        QLabel* power = child<QLabel>(panel, "labelBatteryText");
        const QString before = power->text();
        // Writes the record without announcing it, so label and record now disagree. The label
        // keeps its old text until the panel reads the record again, which shows which of the
        // updates below it acts on.
        string_copy_cstr(cam->power_text, "changed");
        Q_EMIT app->cameraUpdated(cam, CAMERAUPDATEFLAG_LiveviewImage | CAMERAUPDATEFLAG_PendingDownload);
        Q_EMIT app->cameraUpdated(other, CAMERAUPDATEFLAG_Power);
        EXPECT_EQ(power->text(), before);
        Q_EMIT app->cameraUpdated(cam, CAMERAUPDATEFLAG_Power);
        EXPECT_EQ(power->text().toStdString(), "changed");

        // A disconnect empties and disables every row; the reconnect reloads
        // every combo although the camera's stamps did not change.
        PeerCameraState off = state;
        off.status = CAMERASTATUS_Disconnected;
        // The update carries the status flag alone, so the panel has to empty the rows because of
        // the status and without any property flag.
        updated([&] { peerCameraWith("M|X|1", off, props, nullptr, CAMERAUPDATEFLAG_Status); });
        for (u32 t = 0; t < CAMERA_NUM_PROPERTIES; ++t) {
            SCOPED_TRACE(kNames[t]);
            EXPECT_EQ(combo(panel, t)->count(), 0);
            EXPECT_FALSE(combo(panel, t)->isEnabled());
        }
        EXPECT_FALSE(child<QToolButton>(panel, "buttonIncrAperture")->isEnabled());
        updated([&] { peerCameraWith("M|X|1", state, props, nullptr, CAMERAUPDATEFLAG_Status); });
        EXPECT_EQ(items(aperture), (std::vector<std::string>{"f/2.8", "F/4", "f/4", "f/5.6"}));
        EXPECT_EQ(aperture->currentIndex(), -1);  // still f/16
        EXPECT_EQ(combo(panel, CAMERAPROPERTYTYPE_ISO)->currentText().toStdString(), "v2-1");
        EXPECT_TRUE(child<QToolButton>(panel, "buttonIncrAperture")->isEnabled());
        // Counted from before the two step buttons: neither the steps nor emptying and refilling
        // the combos produced a SetProperty.
        EXPECT_EQ(sentTo(*peer, GRIDMSG_SetProperty, from).size(), 0u);
    });
}

// Two cameras that disagree on the aperture turn its label orange while the
// option asks for warnings; with the option off, every label is white at the
// next options change.
TEST_F(CameraControlsTest, MismatchColours) {
    withPanel([&](CameraControls& panel) {
        std::vector<PeerProperty> props = defaultProperties();
        camera("M|X|1", PeerCameraState{}, props);
        // The first camera keeps the default "v0-1" and the second reports "v0-2". The other
        // properties agree, so the ISO label serves as the control.
        props[CAMERAPROPERTYTYPE_Aperture].value = "v0-2";
        camera("M|X|2", PeerCameraState{}, props);
        QLabel* aperture = child<QLabel>(panel, "labelAperture");
        QLabel* iso = child<QLabel>(panel, "labelISO");
        auto colour = [](QLabel* l) { return l->palette().color(QPalette::WindowText).name().toStdString(); };
        ASSERT_TRUE(QTest::qWaitFor([&] { return colour(aperture) == "#f48120"; }, 30000))
            << aperture->styleSheet().toStdString();
        EXPECT_EQ(colour(iso), "#ffffff");
        EXPECT_EQ(aperture->styleSheet().toStdString(),
                  "QLabel { color: #f48120; } QGroupBox::title { color: #f48120; }");
        // On screen: orange text in the aperture label, none in the ISO label.
        const QImage shot = panel.grab().toImage();
        apptest::keep(shot, "camera_controls_mismatch");
        // QColor(244, 129, 32) is #f48120 in decimal. The search covers the label's own rectangle,
        // so orange elsewhere in the panel does not count.
        EXPECT_TRUE(apptest::holdsColour(shot, aperture->geometry(), QColor(244, 129, 32)));
        EXPECT_FALSE(apptest::holdsColour(shot, iso->geometry(), QColor(244, 129, 32)));

        ctx->options.showMismatchWarning = false;
        // Announces the changed option; the labels follow when the application passes the change
        // on, hence the wait.
        options_notify_changed(ctx->options);
        ASSERT_TRUE(QTest::qWaitFor([&] { return colour(aperture) == "#ffffff"; }, 30000));
        for (const char* name : kNames)
            EXPECT_EQ(colour(child<QLabel>(panel, QStringLiteral("label") + name)), "#ffffff");
        // This flag of the grid is still set, so the white labels are the option's doing and not
        // the result of the grid dropping its warning.
        EXPECT_NE(grid_warnings(grid())->flags[5], 0);
    });
}

// Selecting a property gives its combo the focus, for a shortcut.
TEST_F(CameraControlsTest, ShortcutSlotsFocusTheirCombo) {
    withPanel([&](CameraControls& panel) {
        panel.activateWindow();
        // A widget has keyboard focus only while its window is active, so without this wait
        // hasFocus and the FocusIn events below could fail for reasons unrelated to the panel.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
        struct Reasons : QObject {
            std::vector<Qt::FocusReason> seen;
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::FocusIn) seen.push_back(static_cast<QFocusEvent*>(e)->reason());
                // Returning false lets the event go on to the combo; the filter only records it.
                return false;
            }
        };
        for (u32 t = 0; t < CAMERA_NUM_PROPERTIES; ++t) {
            SCOPED_TRACE(kNames[t]);
            QComboBox* c = combo(panel, t);
            // A disabled combo cannot take the focus: enable it for the check.
            c->setEnabled(true);
            // A new recorder for each property, so exactly one entry means that this call moved
            // the focus once. The focus comes from a different combo each time, which is why a
            // FocusIn is sent at all.
            Reasons reasons;
            c->installEventFilter(&reasons);
            panel.selectProperty(t);
            EXPECT_TRUE(c->hasFocus());
            ASSERT_EQ(reasons.seen.size(), 1u);
            EXPECT_EQ(reasons.seen[0], Qt::ShortcutFocusReason);
            c->removeEventFilter(&reasons);
        }
    });
}

// Two simulated cameras through the real camera thread: the first in the
// list is selected and shows its power text; Auto Focus, Shoot, Disconnect
// and Connect reach the camera, and the buttons follow its status.
TEST_F(CameraControlsTest, SimulatedCamerasThroughTheCameraThread) {
    zwtest::set_option("zwcamera.num_test_devices", "2");
    // The shot taken below is stored under a temporary folder.
    directory_set(ctx->options.photoPath, string_scope_t(zwtest::make_temp_dir("photos").c_str()));
    withPanel([&](CameraControls& panel) {
        QComboBox* list = child<QComboBox>(panel, "comboCameraList");
        auto progress = [&](std::string& p) {
            // One line of text for the state of the run: listed cameras, photos, then the status
            // of each camera. With both cameras listed and nothing shot it begins "2 0" and goes
            // on with two status numbers.
            p = std::to_string(list->count()) + " " + std::to_string(array_size(grid_photos(grid())));
            for (const gridcamera_t* c : grid_cameras(grid())) p += " " + std::to_string(c->camera.status);
        };
        auto waitFor = [&](const std::function<bool()>& reached) {
            return zwtest::wait_on_progress(
                [&](std::string& p) {
                    // The text is renewed on each poll, before the condition is tested. Between
                    // polls qWait runs the event loop for 20 ms; without it the updates the
                    // conditions wait for would not be handled.
                    progress(p);
                    return reached();
                },
                [] { QTest::qWait(20); }, 60);
        };
        ASSERT_TRUE(waitFor([&] {
            gridcamera_t* c = actions().selectedCamera();
            // The selection is null until a camera has arrived, so it is tested before the
            // connection is asked for.
            return list->count() == 2 && c && grid_is_camera_connected(grid(), c);
        }));
        gridcamera_t* cam = actions().selectedCamera();
        EXPECT_EQ(list->currentData(Qt::UserRole).value<gridcamera_t*>(), cam);
        EXPECT_EQ(list->currentIndex(), 0);
        EXPECT_EQ(child<QLabel>(panel, "labelBatteryText")->text().toStdString(), string_cstr(cam->power_text));
        // Without this check the comparison above would also pass with two empty texts.
        EXPECT_FALSE(child<QLabel>(panel, "labelBatteryText")->text().isEmpty());
        QPushButton* connectButton = child<QPushButton>(panel, "buttonConnect");
        QPushButton* disconnectButton = child<QPushButton>(panel, "buttonDisconnect");
        QPushButton* shoot = child<QPushButton>(panel, "buttonShoot");
        QPushButton* autofocus = child<QPushButton>(panel, "buttonAutofocus");
        EXPECT_FALSE(connectButton->isEnabled());
        EXPECT_TRUE(disconnectButton->isEnabled());
        EXPECT_TRUE(shoot->isEnabled());
        // A disabled button ignores clicks, so going on would only end in the wait for the focus
        // answer running out.
        ASSERT_TRUE(autofocus->isEnabled());

        // The search starts at the present end of the log, so an earlier autofocus line cannot end
        // the wait.
        const size_t logFrom = logText().size();
        QTest::mouseClick(autofocus, Qt::LeftButton);
        // The camera refuses a shot while it focuses: wait for the answer.
        ASSERT_TRUE(waitFor([&] { return logText().find("Autofocus - ok", logFrom) != std::string::npos; }));
        ASSERT_TRUE(waitFor([&] { return cam->camera.status == CAMERASTATUS_Ready; }));
        QTest::mouseClick(shoot, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] {
            for (gridphoto_t* p : grid_photos(grid()))
                if (p->camera == cam) return true;
            return false;
        }));

        // The photo record can appear before the camera is done with the shot; the disconnect is
        // not requested until it is ready again.
        ASSERT_TRUE(waitFor([&] { return cam->camera.status == CAMERASTATUS_Ready; }));
        QTest::mouseClick(disconnectButton, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !grid_is_camera_connected(grid(), cam); }));
        EXPECT_TRUE(connectButton->isEnabled());
        EXPECT_FALSE(disconnectButton->isEnabled());
        EXPECT_FALSE(shoot->isEnabled());
        EXPECT_FALSE(autofocus->isEnabled());
        EXPECT_TRUE(child<QLabel>(panel, "labelBatteryText")->text().isEmpty());
        QTest::mouseClick(connectButton, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return grid_is_camera_connected(grid(), cam); }));
        EXPECT_TRUE(shoot->isEnabled());
        EXPECT_FALSE(connectButton->isEnabled());
    });
    // Reached even when an ASSERT in the body fails, since that leaves the body alone. The count
    // does not stay at 2 for the tests that follow.
    zwtest::set_option("zwcamera.num_test_devices", "0");
}

// The panel stores the selection mode and group when it goes, and always
// starts in Single whatever is stored.
TEST_F(CameraControlsTest, StoresTheSelectionModeWhenDestroyed) {
    runApp([&] {
        for (int limit = 0; limit < 3; ++limit) {
            SCOPED_TRACE(limit);
            {
                // The inner block ends the panel's life before the options are read, because the
                // destructor is what stores them.
                CameraControls panel(zw::gui_deps(app));
                panel.show();
                // In the last pass "All" is stored from the pass before, and the panel still has
                // to start in Single.
                EXPECT_TRUE(child<QRadioButton>(panel, "radioSingleCamera")->isChecked());
                if (limit > 0) click(child<QRadioButton>(panel, "radioMultipleCameras"));
                // The box is enabled only after the radio button above was clicked, so pass 2
                // needs both clicks: pass 0 stores "Single", pass 1 "All", pass 2 "Group".
                if (limit > 1) click(child<QCheckBox>(panel, "checkLimitToGroup"));
            }
            const char* expected[] = {"Single", "All", "Group"};
            EXPECT_STREQ(string_cstr(ctx->options.cameraSelectionMode), expected[limit]);
            // No group was picked in any pass, so the stored name is empty even in Group mode.
            EXPECT_STREQ(string_cstr(ctx->options.cameraSelectionGroup), "");
        }
    });
}

}  // namespace

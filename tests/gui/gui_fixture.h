// The GUI tests' fixture: the run sequence's start-up with a GUI application
// object as GUI mode holds it (icons loaded), a network peer whose socket
// records what the grid sends it, cameras on that peer, and answers for the
// modal dialogs a command opens. Later GUI tests extend this fixture.
#pragma once

#include <QApplication>
#include <QSoundEffect>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app_support.h"
#include "gridops_fixture.h"
#include "zw/app/appcontext.h"
#include "zw/gui/icons.h"
#include "zw/gui/application.h"
#include "zw/gui/mainwindow.h"
#include "zw/gui/platform.h"
#include "zw/app/platform.h"
#include "zw/camera/camera.h"
#include "zw/core/context.h"
#include "zw/core/log.h"

namespace apptest {

// The value a camera property of a peer camera has and the values it offers.
struct PeerProperty {
    zw::u32 type;
    std::string value;
    std::vector<std::string> range;
    bool writeable = false;
};

// What a peer camera reports besides its properties.
struct PeerCameraState {
    zw::u32 status = zw::CAMERASTATUS_Ready;
    zw::u32 batchNum = 0;
    bool writeable = false;  // every property sent
    bool shutterButton = false;
    bool powerZoom = false;
    zw::s32 zoomPosition = 0;
    zw::s32 zoomTarget = -1;  // no move under way
    bool autofocus = false;
    bool video = false;
    bool recording = false;
    bool bulb = false;
    bool mirrorLockup = false;
    zw::u32 powerSource = zw::CAMERAPOWERSOURCE_AC;
    zw::s32 batteryLevel = 100;
    zw::u32 photosFailed = 0;  // with Status
};

class GuiTest : public LogicTest {
protected:
    // Each test starts from no settings: the shutdown of the test before it
    // in the same process saved its cameras, presets and options to the same
    // data folder.
    void beforeStartup() override {
        const std::string dir = zw::directory_cstr(zw::context_data_dir());
        for (const char* name : {"pelloro5_options.json", "pelloro5_db.json", "pelloro5_presets.json",
                                 "pelloro5_scriptparameters.json", "pelloro5_uistate.ini"})
            std::filesystem::remove(dir + "/" + name);
    }

    void SetUp() override {
        LogicTest::SetUp();
        app = new zw::GUIApplication(argc, argv);
        ctx->logic.gui = zw::gui_hooks(app);
        zw::gui_register_resources();
        zw::icons_load(zw::gui_icons());
        peer = addPeer("10.9.0.2");
    }

    void TearDown() override {
        for (QTimer* t : answers) delete t;
        answers.clear();
        for (auto& p : peers)
            if (p->node->dst_id) zw::grid_detach_node(grid(), p->node);
        zw::icons_unload(zw::gui_icons());
        ctx->logic.gui = nullptr;
        delete app;
        app = nullptr;
        peers.clear();
        keys.clear();
        LogicTest::TearDown();
    }

    zw::grid_t& grid() { return ctx->grid; }
    zw::Actions& actions() { return app->actions(); }

    // Runs the application as GUI mode does, with body called once its event
    // loop runs; the loop ends after body unless body ended it. The exit code.
    // The three sounds have finished loading (each Ready or Error) before the
    // loop ends: Qt's sample cache outlives the application object, and a
    // load cut short would stay Loading for the next test's sounds.
    int runApp(const std::function<void()>& body) {
        QTimer::singleShot(0, app, [this, body] {
            body();
            EXPECT_TRUE(soundsSettled());
            QCoreApplication::quit();
        });
        return app->run();
    }

    // Runs the event loop until no sound is still loading (their status is
    // the progress); false when that stalls.
    bool soundsSettled() {
        QSoundEffect* effects[] = {&app->soundBarcode(), &app->soundPhoto(), &app->soundLost()};
        return zwtest::wait_on_progress(
            [&](std::string& progress) {
                bool settled = true;
                progress.clear();
                for (QSoundEffect* e : effects) {
                    progress += std::to_string(int(e->status()));
                    settled = settled && e->status() != QSoundEffect::Loading;
                }
                return settled;
            },
            [] { QTest::qWait(20); }, 30);
    }

    // A network peer on a recording socket, Ready after its ping answer.
    gridtest::Peer* addPeer(const std::string& address) {
        peers.push_back(std::make_unique<gridtest::Peer>());
        gridtest::Peer& p = *peers.back();
        p.address = address;
        keys.emplace_back(std::make_unique<zw::string_scope_t>(address.c_str()));
        p.node = zw::grid_find_node(grid(), *keys.back(), true);
        zw::string_scope_t endpoint(("tcp://" + address + ":5555").c_str());
        zw::grid_attach_node(grid(), p.node, endpoint, 0, record_sent, nullptr, &p.sent);
        deliver(p, gridtest::answer(p.last(zw::GRIDMSG_NetworkPing), true, address));
        EXPECT_EQ(p.node->status, zw::GRIDNODESTATUS_Ready);
        return &p;
    }

    // Hands the grid a message as if it came from the peer.
    void deliver(gridtest::Peer& p, gridtest::Msg m) {
        ASSERT_TRUE(zw::msgsocket_deliver_bytes(p.node->socket, zw::msgnode_id(grid().node_grid), m.bytes.data(),
                                                m.bytes.size()));
    }

    // A Ready camera on the peer ("make|model|serial" key), told to the grid
    // by a CameraUpdated event with its property values and ranges. Without
    // properties given, every property but Pixel Shift has three values and
    // the middle one set.
    zw::gridcamera_t* peerCamera(const std::string& key, std::vector<PeerProperty> properties = {},
                                 gridtest::Peer* on = nullptr) {
        return peerCameraWith(
            key, PeerCameraState{}, std::move(properties), on,
            zw::CAMERAUPDATEFLAG_Status | zw::CAMERAUPDATEFLAG_PropertyValue | zw::CAMERAUPDATEFLAG_PropertyRange);
    }

    // A CameraUpdated event of a peer camera carrying the groups of flags:
    // the state's fields for Status (with the failed-shot count), Power,
    // Autofocus, Video, Bulb, MirrorLockup, ShutterButton and PowerZoom, the
    // properties (the defaults when none are given) for PropertyValue and,
    // with their ranges, PropertyRange.
    zw::gridcamera_t* peerCameraWith(const std::string& key, const PeerCameraState& state,
                                     std::vector<PeerProperty> properties = {}, gridtest::Peer* on = nullptr,
                                     zw::u32 flags = kPeerCameraFlags) {
        gridtest::Peer& p = on ? *on : *peer;
        if (properties.empty()) properties = defaultProperties();
        zw::camera_t camera;
        zw::camera_init(camera);
        zw::string_copy_cstr(camera.key, key.c_str());
        camera.status = state.status;
        camera.batch_num = state.batchNum;
        camera.shutterbutton.is_supported = state.shutterButton;
        camera.powerzoom.is_supported = state.powerZoom;
        camera.powerzoom.position = state.zoomPosition;
        camera.powerzoom.target = state.zoomTarget;
        camera.autofocus.is_supported = state.autofocus;
        camera.video.is_supported = state.video;
        camera.video.is_enabled = state.recording;
        camera.bulb.is_supported = state.bulb;
        camera.bulb.is_enabled = state.bulb;
        camera.mirrorlockup.is_supported = state.mirrorLockup;
        camera.mirrorlockup.is_enabled = state.mirrorLockup;
        camera.power.source = state.powerSource;
        camera.power.battery_level = state.batteryLevel;
        camera.num_photos_failed = state.photosFailed;
        zw::u32 values = 0;
        for (const PeerProperty& prop : properties) {
            zw::camerapropertyslot_t& slot = camera.properties[prop.type];
            zw::string_copy_cstr(slot.value, prop.value.c_str());
            slot.is_writeable = state.writeable || prop.writeable;
            for (const std::string& v : prop.range) zw::stringarray_append_cstr(slot.range, v.c_str());
            values |= 1u << prop.type;
        }
        if (!(flags & zw::CAMERAUPDATEFLAG_PropertyValue)) values = 0;
        const zw::u32 ranges = (flags & zw::CAMERAUPDATEFLAG_PropertyRange) ? values : 0;
        std::string node_key = p.address;
        deliver(p, gridtest::build(zw::GRIDMSG_CameraUpdated, zw::MSGTYPE_Event,
                                   gridtest::sender(p.address, "P2P", [&](zw::msgbuilder_t& b) {
                                       zw::string_scope_t nk(node_key.c_str());
                                       zw::msgbuilder_add_str(b, zw::GRIDKEY_NodeKey, nk);
                                       zw::camera_write_msg(camera, b, flags, values, ranges);
                                   })));
        zw::camera_term(camera);
        zw::string_scope_t k(key.c_str());
        return zw::grid_find_camera(grid(), k, false);
    }

    static std::vector<PeerProperty> defaultProperties() {
        std::vector<PeerProperty> out;
        for (zw::u32 t = 0; t < zw::CAMERA_NUM_PROPERTIES; ++t) {
            if (t == zw::CAMERAPROPERTYTYPE_PixelShiftMode) continue;
            std::string base = "v" + std::to_string(t) + "-";
            out.push_back({t, base + "1", {base + "0", base + "1", base + "2"}});
        }
        return out;
    }

    // Deletes the panels of type T in the application's window, for a test of
    // a panel of its own that would share its inputs (the log, "--run" at
    // start) with them.
    template <typename T>
    void dropWindowPanels() {
        if (zw::MainWindow* w = app ? app->mainWindow() : nullptr) {
            // Panels left for later would come after the drop.
            w->makePendingPanels();
            for (T* panel : w->findChildren<T*>()) delete panel;
        }
    }

    // Answers the next modal dialog of type T: as soon as one is the active
    // modal widget, act runs with it (on the event loop the dialog runs).
    template <typename T>
    void answerModal(std::function<void(T*)> act) {
        auto* timer = new QTimer;
        timer->setInterval(10);
        answers.push_back(timer);
        QObject::connect(timer, &QTimer::timeout, [timer, act] {
            if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget())) {
                timer->stop();
                act(w);
            }
        });
        timer->start();
    }

    // Waits until the window and every window it sits in are exposed: a GPU
    // window draws only then, and Qt tells a tree of windows in no fixed
    // order.
    static bool waitOnScreen(QWindow& window, int timeout_ms = 60000) {
        return QTest::qWaitFor(
            [&] {
                for (const QWindow* w = &window; w; w = w->parent())
                    if (!w->isExposed()) return false;
                return true;
            },
            timeout_ms);
    }

    // The program's log so far, flushed (log lines a step wrote show as growth).
    static std::string logText() {
        zw::log_flush();
        return zwtest::read_file_string(zw::filename_cstr(zw::context_log_path()));
    }

    // Requests of that id the peer has been sent since the index from.
    std::vector<gridtest::Msg> sentTo(gridtest::Peer& p, zw::u16 id, size_t from = 0) {
        std::vector<gridtest::Msg> out;
        for (size_t i = from; i < p.sent.size(); ++i)
            if (zw::msg_id(p.sent[i].msg()) == id) out.push_back(p.sent[i]);
        return out;
    }

    static bool record_sent(zw::msgsocket_t&, const zw::msg_t* msg, void* userctx) {
        auto* node = static_cast<zw::gridnode_t*>(userctx);
        auto* sent = static_cast<std::vector<gridtest::Msg>*>(node->socket_userdata);
        if (sent) sent->push_back(gridtest::copy_msg(msg));
        return true;
    }

    static inline int argc = 1;
    static inline char arg0[] = "pelloro";
    static inline char* argv[] = {arg0, nullptr};

    static constexpr zw::u32 kPeerCameraFlags =
        zw::CAMERAUPDATEFLAG_Status | zw::CAMERAUPDATEFLAG_PropertyValue | zw::CAMERAUPDATEFLAG_PropertyRange |
        zw::CAMERAUPDATEFLAG_ShutterButton | zw::CAMERAUPDATEFLAG_PowerZoom | zw::CAMERAUPDATEFLAG_Power |
        zw::CAMERAUPDATEFLAG_Autofocus | zw::CAMERAUPDATEFLAG_Video | zw::CAMERAUPDATEFLAG_Bulb |
        zw::CAMERAUPDATEFLAG_MirrorLockup;

    zw::GUIApplication* app = nullptr;
    gridtest::Peer* peer = nullptr;
    std::vector<std::unique_ptr<gridtest::Peer>> peers;
    std::vector<std::unique_ptr<zw::string_scope_t>> keys;
    std::vector<QTimer*> answers;
};

}  // namespace apptest

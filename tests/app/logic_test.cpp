// The logic tick and its application events.
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>
#include <vector>

#include <zmq.h>

#include "app_support.h"
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <filesystem>

#include "zw/app/app_ag.h"
#include "zw/camera/cameracontext.h"
#include "zw/core/context.h"

namespace {

using apptest::LogicTest;

class Tick : public LogicTest {
protected:
    // The grid's first requests to the camera thread come back as messages,
    // and a message ends a tick's wait: let them pass before a test that
    // needs a wait without traffic.
    void settle() {
        for (int i = 0; i < 3; ++i) tick(50);
    }
};

TEST_F(Tick, FirstAndSecondTick) {
    zw::u32 events[3];
    {
        zwtest::StdoutCapture quiet;
        for (zw::u32& e : events) e = tick();
    }
    // The grid counts its local node as connected as soon as the first tick
    // attaches it to the camera thread: NodesChanged comes along.
    EXPECT_EQ(events[0] & ~zw::APPEVENT_NodesChanged,
              zw::APPEVENT_FirstUpdate | zw::APPEVENT_OptionsChanged | zw::APPEVENT_NetworkChanged);
    EXPECT_EQ(events[1], zw::APPEVENT_OptionsChanged);
    EXPECT_EQ(events[2], 0u);
    EXPECT_TRUE(zw::thread_is_running(ctx->logic.camera_thread));
}

TEST_F(Tick, AfterSigintEveryTickOnlyAsksToExit) {
    zwtest::StdoutCapture capture;
    tick();
    raise(SIGINT);
    EXPECT_EQ(tick(), zw::APPEVENT_ExitRequested);
    EXPECT_EQ(tick(), zw::APPEVENT_ExitRequested);
    EXPECT_NE(capture.take().find("exit due to signal interrupt"), std::string::npos);
    zw::applogic_clear_exit();
    signal(SIGINT, SIG_DFL);
}

TEST_F(Tick, LostCameras) {
    zwtest::StdoutCapture quiet;
    zw::grid_t& grid = ctx->grid;
    zw::gridcamera_t* a = zw::grid_find_camera(grid, zw_STR("A"), true);
    zw::gridcamera_t* b = zw::grid_find_camera(grid, zw_STR("B"), true);
    auto set = [&](zw::u32 sa, zw::u32 sb) {
        a->camera.status = sa;
        b->camera.status = sb;
        grid.cameras_changed = 1;
        return tick() & (zw::APPEVENT_CameraLost | zw::APPEVENT_CamerasChanged);
    };
    const zw::u32 Ready = zw::CAMERASTATUS_Ready, Lost = zw::CAMERASTATUS_Lost;
    const zw::u32 both = zw::APPEVENT_CameraLost | zw::APPEVENT_CamerasChanged;
    struct step {
        zw::u32 a, b, events;
    };
    const step steps[] = {
        {Ready, Ready, zw::APPEVENT_CamerasChanged},
        {Ready, Lost, both},                          // lose one of two
        {Lost, Lost, both},                           // more lost, warning stays
        {Ready, Lost, both},                          // fewer lost, warning stays
        {Ready, Ready, zw::APPEVENT_CamerasChanged},  // the last comes back
        {Ready, Ready, 0},
    };
    for (const step& s : steps) EXPECT_EQ(set(s.a, s.b), s.events) << s.a << " " << s.b;
}

// While the program runs, the options file holds marks ahead of the numbers
// in use, saved before the camera server's numbers come near them; a clean
// end stores the exact next numbers, those handed out after the close too.
TEST_F(Tick, TheOptionsFileKeepsTheNumberingAheadOfTheNumbersInUse) {
    zwtest::StdoutCapture quiet;
    zw::grid_t& grid = ctx->grid;
    const std::string file = zw::filename_cstr(ctx->options.optionsFile);
    const auto saved = [&] { return apptest::python_json(file, "d['sequenceNum'], d['batchNum']"); };
    std::filesystem::remove(file);
    tick();
    // No camera, no photo: nothing is written.
    EXPECT_FALSE(std::filesystem::exists(file));
    ASSERT_TRUE(zw::grid_find_camera(grid, zw_STR("A"), true));
    zw::grid_set_sequence_num(grid, 40);
    zw::grid_set_batch_num(grid, 7);
    tick();
    EXPECT_EQ(saved(), "140 107\n");
    // The camera server numbers photos ahead of what the grid has heard.
    zw::cameracontexthandle_t camera;
    zw::cameracontext_init(camera);
    ASSERT_TRUE(zwtest::wait_on_progress(
        [&](std::string& progress) {
            progress = std::to_string(zw::cameracontext_sequence_num(camera));
            return zw::cameracontext_sequence_num(camera) == 40 && zw::cameracontext_batch_num(camera) == 7;
        },
        [&] { tick(5); }, 30));
    zw::cameracontext_set_sequence_num(camera, 89);
    tick();
    EXPECT_EQ(saved(), "140 107\n");
    zw::cameracontext_set_sequence_num(camera, 95);
    tick();
    EXPECT_EQ(saved(), "195 107\n");
    zw::cameracontext_set_sequence_num(camera, 97);
    zw::cameracontext_term(camera);
    shutdown();
    EXPECT_EQ(saved(), "97 7\n");
}

// The start writes no options file. A change made in memory and pushed with
// options_notify_changed (a panel of the window, the clipboard) is saved
// once the changes stop, without the save counting as a further change.
TEST_F(Tick, AChangeMadeInMemoryIsSavedOnceTheChangesStop) {
    zwtest::StdoutCapture quiet;
    const std::string file = zw::filename_cstr(ctx->options.optionsFile);
    std::filesystem::remove(file);
    settle();
    EXPECT_FALSE(std::filesystem::exists(file)) << "the start saved the options";
    EXPECT_FALSE(ctx->options.unsaved);

    for (const char* typed : {"S", "St", "Stu", "Studio"}) {
        zw::string_copy_cstr(ctx->options.sessionName, typed);
        zw::options_notify_changed(ctx->options);
        tick();
    }
    const auto held = [&] { return std::filesystem::exists(file) ? apptest::python_json(file, "d['sessionName']") : ""; };
    ASSERT_TRUE(zwtest::wait_on_progress(
        [&](std::string& progress) {
            progress = held();
            return progress == "Studio\n";
        },
        [&] { tick(20); }, 30))
        << held();
    EXPECT_FALSE(ctx->options.unsaved);
    EXPECT_EQ(tick() & zw::APPEVENT_OptionsChanged, 0u) << "the save counted as a change";
}

TEST_F(Tick, NanBandwidthIsAChangeEveryTick) {
    zwtest::StdoutCapture quiet;
    tick();
    ctx->grid.stats.receive_rate = NAN;
    EXPECT_TRUE(tick() & zw::APPEVENT_BandwidthChanged);
    EXPECT_TRUE(tick() & zw::APPEVENT_BandwidthChanged);
}

TEST_F(Tick, FilenameValidation) {
    zw::options_t& o = ctx->options;
    zw::applogic_t& logic = ctx->logic;
    o.validateFilenames = true;
    zw::string_copy_cstr(o.filenameValidation, "PEP_[0-9]");
    zwtest::StdoutCapture capture;
    zw::applogic_compile_filename_validation(logic);
    EXPECT_TRUE(zw::applogic_validate_photo_name(logic, zw_STR("PEP_1"), zw_STR("/p/PEP_1")));
    EXPECT_FALSE(zw::applogic_validate_photo_name(logic, zw_STR("PEP_1.jpg"), zw_STR("/p/PEP_1.jpg")));
    EXPECT_FALSE(zw::applogic_validate_photo_name(logic, zw_STR("xPEP_1"), zw_STR("/p/xPEP_1")));
    std::string log = capture.take();
    EXPECT_NE(log.find("photo filename validation failed for: /p/PEP_1.jpg"), std::string::npos);

    zwtest::StdoutCapture bad;
    zw::string_copy_cstr(o.filenameValidation, "(");
    zw::applogic_compile_filename_validation(logic);
    log = bad.take();
    EXPECT_FALSE(logic.validation_active);
    EXPECT_NE(log.find("failed to compile filename validation regex: ("), std::string::npos);
    EXPECT_NE(log.find("error: "), std::string::npos);

    zwtest::StdoutCapture empty;
    zw::string_clear(o.filenameValidation);
    zw::applogic_compile_filename_validation(logic);
    EXPECT_FALSE(logic.validation_active);
    EXPECT_TRUE(zw::applogic_validate_photo_name(logic, zw_STR("anything"), zw_STR("/p/anything")));
    EXPECT_EQ(empty.take(), "");
}

TEST_F(Tick, ARequestArrivingDuringTheWaitIsAnsweredInThatTick) {
    zwtest::StdoutCapture quiet;
    tick();
    tick();
    settle();
    ASSERT_TRUE(ctx->externalapi.socket);
    const zw::u32 in = ctx->externalapi.request_in;
    auto reply = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return apptest::request(
            server, R"({"msg_type": "Request", "msg_id": "SetConfig", "ConfigKey": "a.b", "ConfigValue": "1"})");
    });
    // Another message can end a wait before the request comes (a loaded
    // machine delays the grid's first answers): the ticks go on until one
    // takes the request in, and that tick has answered it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ctx->externalapi.request_in == in && std::chrono::steady_clock::now() < deadline) tick(3000);
    EXPECT_EQ(ctx->externalapi.request_in, in + 1);
    EXPECT_EQ(ctx->externalapi.reply_out, in + 1);
    EXPECT_NE(reply.get().find("\"msg_result\": true"), std::string::npos);
}

// A request that the grid answers, taken at the start of a tick: its reply
// goes out in that tick and ends the wait, long before the budget.
TEST_F(Tick, AReplyToTheExternalApiEndsTheWait) {
    zwtest::StdoutCapture quiet;
    tick();
    tick();
    settle();
    void* socket = zw::externalapi_input_socket(ctx->externalapi);
    ASSERT_TRUE(socket);
    auto reply = std::async(std::launch::async, [&] {
        return apptest::request(
            server, R"({"msg_type": "Request", "msg_id": "GetCamera", "msg_seq_num": 1, "CameraSelection": "All"})",
            30000);
    });
    zmq_pollitem_t item{socket, 0, ZMQ_POLLIN, 0};
    ASSERT_EQ(zmq_poll(&item, 1, 30000), 1) << "the request arrived";
    const zw::u32 in = ctx->externalapi.request_in;
    const auto start = std::chrono::steady_clock::now();
    tick(20000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(ctx->externalapi.request_in, in + 1);
    EXPECT_EQ(ctx->externalapi.reply_out, in + 1);
    EXPECT_NE(reply.get().find("\"msg_id\": \"GetCamera\""), std::string::npos);
}

// With the API's socket open or closed, a message that another thread sends
// to the logic node during the wait ends it, long before the budget.
TEST_F(Tick, AMessageForTheLogicThreadEndsTheWait) {
    zwtest::StdoutCapture quiet;
    tick();
    tick();
    const zw::u32 logic_id = zw::msgnode_id(ctx->logic.logic_node);
    for (bool api : {true, false}) {
        ctx->options.enableAPI = api;
        zw::version_increment(ctx->options.changeVersion);
        tick();
        EXPECT_EQ(zw::externalapi_input_socket(ctx->externalapi) != nullptr, api);
        std::thread sender([&] {
            zw::context_init();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            zw::msg_t event{};
            event.marker = zw::MSG_MARKER;
            event.num_bytes = sizeof(zw::msg_t);
            event.msg_id = 2001;
            event.msg_type = zw::MSGTYPE_Event;
            EXPECT_TRUE(zw::msg_send(logic_id, &event));
            zw::context_term();
        });
        const auto start = std::chrono::steady_clock::now();
        tick(10000);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << api;
        sender.join();
    }
}

TEST_F(Tick, BudgetsBoundTheWait) {
    zwtest::StdoutCapture quiet;
    tick();
    tick();
    settle();
    for (bool api : {true, false}) {
        ctx->options.enableAPI = api;
        zw::version_increment(ctx->options.changeVersion);
        tick();
        // A budget of zero does not wait for input. The bound is loose, as the
        // tick's own work can take a while on a loaded machine; a tick that
        // waited for input without a budget would never end.
        auto start = std::chrono::steady_clock::now();
        tick(0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << api;
        // A tick without input waits its whole budget. A message still on
        // its way from the threads started above (a loaded machine delays
        // them) ends a wait early, as any input does: so one idle tick among
        // a few is looked for.
        bool waited = false;
        for (int i = 0; i < 20 && !waited; ++i) {
            start = std::chrono::steady_clock::now();
            tick(16);
            waited = std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(15);
        }
        EXPECT_TRUE(waited) << api;
    }
}

// Between ticks the command-line loop rests only while nothing in the tick is
// due, and never longer than the next of the tick's timers.
TEST_F(Tick, RestsOnlyWhileNothingIsDue) {
    zwtest::StdoutCapture quiet;
    EXPECT_EQ(zw::applogic_rest_ms(ctx->logic), 0) << "before the first tick";
    tick();
    EXPECT_EQ(zw::applogic_rest_ms(ctx->logic), 0) << "the second tick applies the options again";
    tick();
    settle();
    const zw::s64 ms = zw::applogic_rest_ms(ctx->logic);
    EXPECT_GT(ms, 0);
    EXPECT_LE(ms, zw::APPLOGIC_MAX_REST_MS);
    zw::version_increment(ctx->options.changeVersion);
    EXPECT_EQ(zw::applogic_rest_ms(ctx->logic), 0) << "changed options";
    tick();
    EXPECT_GT(zw::applogic_rest_ms(ctx->logic), 0);
    ctx->grid.cameras_changed = 1;
    EXPECT_EQ(zw::applogic_rest_ms(ctx->logic), 0) << "grid work";
    tick();
    EXPECT_GT(zw::applogic_rest_ms(ctx->logic), 0);
}

// Each input of the main thread that arrives during a rest makes one of the
// rest's descriptors readable, and the tick after it does the work.
TEST_F(Tick, InputEndsARest) {
    zwtest::StdoutCapture quiet;
    tick();
    tick();
    settle();
    const zw::u32 logic_id = zw::msgnode_id(ctx->logic.logic_node);
    enum Input { ApiRequest, MessageFromAThread, Signal };
    for (Input input : {ApiRequest, MessageFromAThread, Signal}) {
        SCOPED_TRACE(int(input));
        // A message still on its way from the threads started above ends a
        // rest before it begins: ticks go on until one can rest.
        zw::applogicrest_t rest{};
        for (int i = 0; i < 50 && rest.ms <= 0; ++i) {
            tick(16);
            zw::applogic_rest_begin(ctx->logic, rest);
        }
        ASSERT_GT(rest.ms, 0);
        const zw::u32 in = ctx->externalapi.request_in;
        std::future<std::string> reply;
        switch (input) {
        case ApiRequest:
            reply = std::async(std::launch::async, [&] {
                return apptest::request(
                    server,
                    R"({"msg_type": "Request", "msg_id": "SetConfig", "ConfigKey": "a.b", "ConfigValue": "1"})");
            });
            break;
        case MessageFromAThread:
            std::thread([&] {
                zw::context_init();
                zw::msg_t event{};
                event.marker = zw::MSG_MARKER;
                event.num_bytes = sizeof(zw::msg_t);
                event.msg_id = 2001;
                event.msg_type = zw::MSGTYPE_Event;
                EXPECT_TRUE(zw::msg_send(logic_id, &event));
                zw::context_term();
            }).join();
            break;
        case Signal: raise(SIGTERM); break;
        }
        // A guard against a hang, not a speed check: the rest itself would
        // have ended within a second.
        std::vector<pollfd> fds;
        for (zw::u32 i = 0; i < rest.num_fds; ++i) fds.push_back({rest.fds[i], POLLIN, 0});
        EXPECT_GT(poll(fds.data(), fds.size(), 30000), 0);
        zw::applogic_rest_end(rest);
        switch (input) {
        case ApiRequest: {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (ctx->externalapi.reply_out == in && std::chrono::steady_clock::now() < deadline) tick(100);
            EXPECT_EQ(ctx->externalapi.reply_out, in + 1);
            EXPECT_NE(reply.get().find("\"msg_result\": true"), std::string::npos);
            break;
        }
        case MessageFromAThread: tick(); break;
        case Signal:
            EXPECT_EQ(tick(), zw::APPEVENT_ExitRequested);
            EXPECT_EQ(zw::applogic_rest_ms(ctx->logic), 0);
            zw::applogic_clear_exit();
            signal(SIGTERM, zw::applogic_on_signal);
            signal(SIGINT, zw::applogic_on_signal);
            break;
        }
    }
}

}  // namespace

namespace {

using RunSequence = apptest::LogicTest;

TEST_F(RunSequence, IconsInTheDataFolderReplaceTheBuiltInOnes) {
    const std::string data = zw::directory_cstr(zw::context_data_dir());
    zwtest::write_file_string(data + "/camera.svg", "<svg/>");
    QFile icon(zw::app_icon_resource_path(":camera.svg"));
    EXPECT_TRUE(icon.exists());
    EXPECT_EQ(QFileInfo(icon).canonicalFilePath().toStdString(), std::filesystem::canonical(data + "/camera.svg"));
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Pelloro5"));
    EXPECT_EQ(QCoreApplication::organizationDomain(), QStringLiteral("zellwin.example"));
}

// Qt finds a display from any of three variables or a platform argument with
// its name; anything else would make it abort.
TEST(Display, FromTheVariablesOrAPlatformArgument) {
    const char* names[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char* name : names)
        if (const char* v = getenv(name)) saved.emplace_back(name, v);
    for (const char* name : names) unsetenv(name);
    struct display_case {
        const char* variable;
        std::vector<std::string> args;
        bool display;
    };
    const display_case cases[] = {
        {nullptr, {"pelloro"}, false},
        {"DISPLAY", {"pelloro"}, true},
        {"WAYLAND_DISPLAY", {"pelloro"}, true},
        {"QT_QPA_PLATFORM", {"pelloro"}, true},
        {nullptr, {"pelloro", "-platform", "offscreen"}, true},
        {nullptr, {"pelloro", "--platform", "offscreen"}, true},
        {nullptr, {"pelloro", "-platform"}, false},
        {nullptr, {"pelloro", "-platform=offscreen"}, false},
        {nullptr, {"pelloro", "--cli", "offscreen"}, false},
    };
    for (const display_case& c : cases) {
        if (c.variable) setenv(c.variable, ":9", 1);
        std::vector<std::string> args = c.args;
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(zw::applogic_has_display(int(args.size()), argv.data()), c.display)
            << (c.variable ? c.variable : "") << " " << args.back();
        if (c.variable) unsetenv(c.variable);
    }
    for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace

namespace {

// A presets file and a script-parameters file in the same shape, neither of
// which holds a list the program can read.
struct listshape_t {
    const char* name;
    const char* presets;
    const char* parameters;
};

class ListFiles : public apptest::LogicTest, public ::testing::WithParamInterface<listshape_t> {
protected:
    void beforeStartup() override {
        presets = zw::filename_cstr(ctx->options.presetsFile);
        parameters = zw::filename_cstr(ctx->options.scriptParametersFile);
        std::filesystem::create_directories(std::filesystem::path(presets).parent_path());
        for (const std::string& path : {presets, parameters}) std::filesystem::remove(path + ".bad");
        zwtest::write_file_string(presets, GetParam().presets);
        zwtest::write_file_string(parameters, GetParam().parameters);
    }
    void TearDown() override {
        LogicTest::TearDown();
        for (const std::string& path : {presets, parameters}) {
            std::filesystem::remove(path);
            std::filesystem::remove(path + ".bad");
        }
    }
    // The text kept aside, or else left under the file's name (where an
    // empty list may take the place of a text kept aside).
    static std::string kept(const std::string& path) {
        if (std::filesystem::exists(path + ".bad")) return zwtest::read_file_string(path + ".bad");
        return zwtest::read_file_string(path);
    }
    std::string presets, parameters;
};

// After a start and a stop, the user's text is still in the data folder,
// whether the program kept it aside or left it in place.
TEST_P(ListFiles, TextWithoutAReadableListSurvivesAStartAndAStop) {
    {
        zwtest::StdoutCapture quiet;
        shutdown();
    }
    EXPECT_EQ(kept(presets), GetParam().presets);
    EXPECT_EQ(kept(parameters), GetParam().parameters);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ListFiles,
    ::testing::Values(listshape_t{"NotJson", "camerapresets: Studio", "scriptparameters = []"},
                      listshape_t{"ObjectForTheList", R"({"camerapresets": {"name": "Studio", "iso": "100"}})",
                                  R"({"scriptparameters": {"key": "a.py|p", "value": "1"}})"},
                      listshape_t{"MissingKey", R"({"version": 2})", R"({})"},
                      listshape_t{"KeySpeltDifferently", R"({"cameraPresets": [{"name": "Studio"}]})",
                                  R"({"scriptParameters": [{"key": "a.py|p", "value": "1", "is_enabled": true}]})"},
                      listshape_t{"ListOfNonObjects", R"({"camerapresets": ["Studio", 5, [{"name": "A"}]]})",
                                  R"({"scriptparameters": ["a.py|p", null, 1]})"}),
    [](const ::testing::TestParamInfo<listshape_t>& info) { return std::string(info.param.name); });

}  // namespace

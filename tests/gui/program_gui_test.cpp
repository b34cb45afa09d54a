// The whole program with its window on an X server of its own, as a user
// sees it: found on the screen, two simulated cameras added through the
// External API, photos taken with the window's "T" key, a screenshot read
// by OCR and checked for the style's colours, and the window state saved at
// the API's Shutdown. The screenshot is kept as screenshots/main-window.png
// in the build folder for people to look at.
#include <zmq.h>

#include <QImage>
#include <QSettings>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "app_support.h"
#include "xvfb_display.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string api_request(const char* id, const std::string& fields = "") {
    return std::string("{\"msg_type\": \"Request\", \"msg_id\": \"") + id +
           "\", \"msg_seq_num\": 1, \"msg_user_id\": 1" + fields + "}";
}

// Runs a shell command; its output with the trailing newline removed, or ""
// when it failed.
std::string shell(const std::string& command) {
    std::string out;
    if (!zwtest::run_shell(command, &out)) return "";
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// The words OCR must find, in the forms it may read them.
struct ocrword_t {
    const char* shown;
    std::vector<std::string> forms;
};

bool has_word(const std::string& text, const ocrword_t& word) {
    for (const std::string& form : word.forms)
        if (text.find(form) != std::string::npos) return true;
    return false;
}

const std::vector<ocrword_t> kRequiredWords = {
    {"File", {"File"}},
    {"Edit", {"Edit"}},
    {"View", {"View"}},
    {"Workspace", {"Workspace"}},
    {"Scripts", {"Scripts"}},
    {"Help", {"Help"}},
    {"Preview", {"Preview"}},
    {"Camera Controls", {"Camera Controls"}},
    {"Loupe 1", {"Loupe 1", "Loupe1"}},
    {"Filmstrip", {"Filmstrip"}},
};
const std::vector<ocrword_t> kBackgroundTabs = {
    {"Photos", {"Photos"}},
    {"Cameras", {"Cameras"}},
    {"Backup", {"Backup"}},
    {"Live View 1", {"Live View 1", "Live View1"}},
};

// What a screenshot shows: the words OCR read and the colours inside the
// window.
struct shotcheck_t {
    std::vector<std::string> missing;  // required words not read
    int tabs = 0;                      // background tabs read
    long accent = 0;                   // pixels of the selected tabs' colour
    QRgb commonest = 0;                // the commonest colour in the window
    std::string ocr;
};

shotcheck_t check_shot(const std::string& shot, const std::string& dir, int x, int y, int w, int h) {
    shotcheck_t c;
    const std::string ocr_png = dir + "/ocr.png";
    c.ocr = shell("/usr/bin/convert " + zwtest::shell_quoted(shot) +
                  " -resize 200% -colorspace Gray -negate -threshold 50% " + zwtest::shell_quoted(ocr_png) +
                  " && OMP_THREAD_LIMIT=1 tesseract " + zwtest::shell_quoted(ocr_png) + " - --psm 11 2>/dev/null");
    for (const ocrword_t& word : kRequiredWords)
        if (!has_word(c.ocr, word)) c.missing.push_back(word.shown);
    for (const ocrword_t& word : kBackgroundTabs) c.tabs += has_word(c.ocr, word);

    const QImage image = QImage(QString::fromStdString(shot)).convertToFormat(QImage::Format_RGB32);
    std::map<QRgb, long> counts;
    const QRect window = QRect(x, y, w, h).intersected(image.rect());
    for (int py = window.top(); py <= window.bottom(); ++py)
        for (int px = window.left(); px <= window.right(); ++px) ++counts[image.pixel(px, py) & 0xffffff];
    long most = 0;
    for (const auto& [rgb, n] : counts)
        if (n > most) most = n, c.commonest = rgb;
    const auto accent = counts.find(qRgb(52, 48, 105) & 0xffffff);
    c.accent = accent == counts.end() ? 0 : accent->second;
    return c;
}

class ProgramGui : public apptest::ApiProgramTest {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(zwtest::xvfb_display_start(display, &why)) << why;
    }
    void TearDown() override {
        ApiProgramTest::TearDown();
        zwtest::xvfb_display_stop(display);
    }

    // Reads the API's events until count "Local Disk" photo updates came, for
    // as long as events keep coming; how many came.
    int awaitLocalPhotos(void* sub, int count) {
        int local = 0;
        int seen = 0;
        zwtest::wait_on_progress(
            [&](std::string& progress) {
                char buf[65536];
                int n;
                while ((n = zmq_recv(sub, buf, sizeof buf - 1, ZMQ_DONTWAIT)) >= 0) {
                    ++seen;
                    const std::string e(buf, size_t(std::min<int>(n, sizeof buf - 1)));
                    if (e.find("\"PhotoUpdated\"") != std::string::npos &&
                        e.find("\"Local Disk\"") != std::string::npos)
                        ++local;
                }
                progress = std::to_string(seen);
                return local >= count;
            },
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }, 30);
        return local;
    }

    // The program on this display as the window test runs it: Mesa's
    // llvmpipe on the calling thread, its driver preloaded (see there).
    void startOnDisplay(const std::string& home_name, const std::string& asan_extra = "") {
        useDisplay(asan_extra);
        startProgram(home_name, {"--api"});
    }

    // The environment of startOnDisplay, for a test that starts the program
    // in a home it prepared itself.
    void useDisplay(const std::string& asan_extra = "") {
        program.unset = {"QT_QPA_PLATFORM"};
        const char* asan = getenv("ASAN_OPTIONS");
        program.env = {{"LP_NUM_THREADS", "0"},
                       {"LD_PRELOAD", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"},
                       {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0" + asan_extra}};
    }

    zwtest::xvfbdisplay_t display;
};

// Another X client destroys the main window (an automation script can; a
// window manager does not), with the pointer over a GPU pane: the program
// goes on without its window, its cameras shoot and their photos are saved,
// and SIGTERM ends it with 0.
TEST_F(ProgramGui, WindowDestroyedByAnotherClientLeavesTheProgramWorking) {
    startOnDisplay("windowgone");
    const std::string found = shell("timeout 240 xdotool search --sync --all --onlyvisible --pid " +
                                    std::to_string(program.pid) + " --name '^Pelloro 5'");
    std::string wid;
    std::istringstream ids(found);
    for (std::string id; std::getline(ids, id);)
        if (shell("xdotool getwindowname " + id).rfind("Pelloro 5", 0) == 0) wid = id;
    ASSERT_FALSE(wid.empty()) << found << program.output();

    void* zmq = zmq_ctx_new();
    void* sub = zmq_socket(zmq, ZMQ_SUB);
    int linger = 0;
    zmq_setsockopt(sub, ZMQ_LINGER, &linger, sizeof linger);
    zmq_setsockopt(sub, ZMQ_SUBSCRIBE, "", 0);
    ASSERT_EQ(zmq_connect(sub, publisher.c_str()), 0);
    const std::string set = apptest::request(
        server, api_request("SetConfig", ", \"ConfigKey\": \"zwcamera.num_test_devices\", \"ConfigValue\": \"2\""));
    ASSERT_NE(set.find("\"msg_result\": true"), std::string::npos) << set;
    std::string cameras;
    auto bothReady = [&] {
        return zwtest::wait_on_progress(
            [&](std::string& progress) {
                cameras = apptest::request(server, api_request("GetCamera", ", \"CameraSelection\": \"All\""));
                progress = cameras;
                return zwtest::count_of(cameras, "\"Ready\"") == 2;
            },
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }, 60);
    };
    ASSERT_TRUE(bothReady()) << cameras;

    // The pointer over the middle of the window, where the Capture display
    // draws; then the window goes.
    ASSERT_FALSE(shell("xdotool mousemove --window " + wid + " 600 400 && echo moved").empty());
    ASSERT_FALSE(shell("xdotool windowclose " + wid + " && echo closed").empty());
    ASSERT_TRUE(bothReady()) << cameras << program.output();
    const std::string shot = apptest::request(server, api_request("Shoot", ", \"CameraSelection\": \"All\""));
    EXPECT_NE(shot.find("\"msg_result\": true"), std::string::npos) << shot;
    EXPECT_EQ(awaitLocalPhotos(sub, 2), 2) << program.output();
    zmq_close(sub);
    zmq_ctx_term(zmq);

    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(120), 0) << program.output();
    const std::string log = zwtest::read_file_string(apptest::log_path(program.home));
    EXPECT_EQ(log.find("ASSERT"), std::string::npos) << log;
}

// The X server goes away under the running program (a logout, a dropped
// forwarding): Qt ends the process at once with 1, from inside the event
// loop. What the end of a run saves is saved all the same, and the log says
// why the program ended.
TEST_F(ProgramGui, LosingTheDisplaySavesTheSessionAndSaysWhy) {
    // Qt's exit leaves everything of the run allocated: no leak of the
    // program's making.
    startOnDisplay("displaylost", ":detect_leaks=0");
    const std::string found = shell("timeout 240 xdotool search --sync --all --onlyvisible --pid " +
                                    std::to_string(program.pid) + " --name '^Pelloro 5'");
    ASSERT_FALSE(found.empty()) << program.output();
    std::string reply;
    ASSERT_TRUE(zwtest::wait_on_progress(
        [&](std::string& progress) {
            reply = apptest::request(server, api_request("GetCamera", ", \"CameraSelection\": \"All\""), 2000);
            progress = std::to_string(zwtest::cpu_ticks_of(program.pid) / 50);
            return !reply.empty();
        },
        [] {}, 30))
        << program.output();
    const std::string state_path = program.home + "/.local/share/Pelloro 5/pelloro5_uistate.ini";
    ASSERT_FALSE(fs::exists(state_path));

    zwtest::xvfb_display_stop(display);
    EXPECT_EQ(program.wait(120), 1) << program.output();
    EXPECT_EQ(program.output().find("AddressSanitizer"), std::string::npos) << program.output();
    QSettings state(QString::fromStdString(state_path), QSettings::IniFormat);
    for (const char* key : {"mainWindow/Geometry", "mainWindow/State", "mainWindow/DockingState"})
        EXPECT_FALSE(state.value(key).toByteArray().isEmpty()) << key;
    const std::string log = zwtest::read_file_string(apptest::log_path(program.home));
    EXPECT_NE(log.find("lost the connection to the display: The X11 connection broke"), std::string::npos) << log;
    EXPECT_NE(log.find("window state saved to: "), std::string::npos) << log;
    EXPECT_NE(log.find("exit: the connection to the display was lost"), std::string::npos) << log;
}

// The photo and batch numbers of the photos in the download folder of home,
// named "PEP_<sequence>_b<batch>.jpg".
std::set<std::pair<int, int>> photo_numbers(const std::string& home) {
    std::set<std::pair<int, int>> numbers;
    const fs::path folder = home + "/Pictures/Pelloro 5";
    if (!fs::exists(folder)) return numbers;
    for (const auto& entry : fs::directory_iterator(folder)) {
        int sequence = 0, batch = 0;
        if (std::sscanf(entry.path().filename().c_str(), "PEP_%d_b%d.jpg", &sequence, &batch) == 2)
            numbers.insert({sequence, batch});
    }
    return numbers;
}

// While the program runs, its options file holds numbering marks well ahead
// of the numbers in use. When the display goes, the file it leaves holds the
// exact next photo and batch numbers, as after a clean exit: the next start
// names its first photos with them.
TEST_F(ProgramGui, AfterLosingTheDisplayTheNextStartGoesOnWithTheNextNumbers) {
    program.home = zwtest::make_temp_dir("displaynumbers");
    apptest::write_api_options(program.home, server, publisher);
    const std::string options = apptest::options_path(program.home);
    zwtest::write_file_string(options, "{ \"apiServerEndpoint\": \"" + server + "\", \"apiPublisherEndpoint\": \"" +
                                           publisher + "\", \"filenameExpression\": \"PEP_[S]_b[B]\" }");
    // Qt's exit leaves everything of the run allocated.
    useDisplay(":detect_leaks=0");
    ASSERT_TRUE(program.start({"--api"}));
    const std::string found = shell("timeout 240 xdotool search --sync --all --onlyvisible --pid " +
                                    std::to_string(program.pid) + " --name '^Pelloro 5'");
    ASSERT_FALSE(found.empty()) << program.output();

    const auto ask = [&](const char* id, const std::string& fields) {
        return apptest::request(server, api_request(id, fields));
    };
    const auto shootTwice = [&](size_t photos) {
        for (int shot = 0; shot < 2; ++shot) {
            const size_t before = photo_numbers(program.home).size();
            ASSERT_NE(ask("Shoot", ", \"CameraSelection\": \"All\"").find("\"msg_result\": true"), std::string::npos);
            ASSERT_TRUE(zwtest::wait_on_progress(
                [&](std::string& progress) {
                    progress = std::to_string(photo_numbers(program.home).size());
                    return photo_numbers(program.home).size() >= before + 2;
                },
                [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }, 60))
                << program.output();
        }
        ASSERT_EQ(photo_numbers(program.home).size(), photos);
    };
    const auto camerasReady = [&] {
        ASSERT_NE(ask("SetConfig", ", \"ConfigKey\": \"zwcamera.num_test_devices\", \"ConfigValue\": \"2\"")
                      .find("\"msg_result\": true"),
                  std::string::npos);
        std::string cameras;
        ASSERT_TRUE(zwtest::wait_on_progress(
            [&](std::string& progress) {
                cameras = ask("GetCamera", ", \"CameraSelection\": \"All\"");
                progress = cameras;
                return zwtest::count_of(cameras, "\"Ready\"") == 2;
            },
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }, 60))
            << cameras << program.output();
    };
    camerasReady();
    shootTwice(4);
    // The marks stand in the file while the program runs.
    EXPECT_TRUE(zwtest::wait_on_progress(
        [&](std::string& progress) {
            progress = apptest::python_json(options, "d['sequenceNum']");
            return apptest::python_json(options, "d['sequenceNum'] > 100") == "True\n";
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }, 30));

    zwtest::xvfb_display_stop(display);
    EXPECT_EQ(program.wait(120), 1) << program.output();
    int lastSequence = 0, lastBatch = 0;
    for (const auto& [sequence, batch] : photo_numbers(program.home)) {
        lastSequence = std::max(lastSequence, sequence);
        lastBatch = std::max(lastBatch, batch);
    }
    const std::string next = std::to_string(lastSequence + 1) + " " + std::to_string(lastBatch + 1) + "\n";
    EXPECT_EQ(apptest::python_json(options, "d['sequenceNum'], d['batchNum']"), next) << program.output();
    const std::string log = zwtest::read_file_string(apptest::log_path(program.home));
    EXPECT_NE(log.find("exit: the connection to the display was lost"), std::string::npos) << log;

    // The next start, without a display: its photos take the next numbers.
    const std::set<std::pair<int, int>> first = photo_numbers(program.home);
    ASSERT_TRUE(program.start({"--cli", "--api"}));
    ASSERT_TRUE(apptest::wait_for_output(program, "opened External API req/rep server on:")) << program.output();
    camerasReady();
    shootTwice(8);
    std::set<int> sequences, batches;
    for (const auto& numbers : photo_numbers(program.home))
        if (!first.count(numbers)) sequences.insert(numbers.first), batches.insert(numbers.second);
    EXPECT_EQ(sequences, (std::set<int>{lastSequence + 1, lastSequence + 2, lastSequence + 3, lastSequence + 4}));
    EXPECT_EQ(batches, (std::set<int>{lastBatch + 1, lastBatch + 2}));
    EXPECT_NE(ask("Shutdown", "").find("\"msg_result\": true"), std::string::npos);
    EXPECT_EQ(program.wait(120), 0) << program.output();
}

// The display goes while photos download (big ones, over a second each):
// the camera thread ends first, the downloads under way finishing, and the
// grid takes in their records before the session is saved. Every photo in
// the download folder has its record in the photo store.
TEST_F(ProgramGui, LosingTheDisplayDuringADownloadKeepsEveryPhotosRecord) {
    program.home = zwtest::make_temp_dir("displaydownload");
    apptest::write_api_options(program.home, server, publisher);
    zwtest::write_file_string(apptest::options_path(program.home),
                              "{ \"apiServerEndpoint\": \"" + server + "\", \"apiPublisherEndpoint\": \"" + publisher +
                                  "\", \"persistPhotos\": true }");
    // A real JPEG with 40 MB after its end: about 1.3 s on the simulated
    // cameras' wire.
    const std::string shots = program.home + "/shots";
    fs::create_directories(shots);
    {
        QImage image(640, 480, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
        ASSERT_TRUE(image.save(QString::fromStdString(shots + "/big.jpg"), "JPG", 90));
        std::FILE* f = std::fopen((shots + "/big.jpg").c_str(), "ab");
        ASSERT_NE(f, nullptr);
        const std::vector<char> padding(40 << 20, 0);
        EXPECT_EQ(std::fwrite(padding.data(), 1, padding.size(), f), padding.size());
        std::fclose(f);
    }
    // Qt's exit leaves everything of the run allocated.
    useDisplay(":detect_leaks=0");
    ASSERT_TRUE(program.start({"--api"}));
    const std::string found = shell("timeout 240 xdotool search --sync --all --onlyvisible --pid " +
                                    std::to_string(program.pid) + " --name '^Pelloro 5'");
    ASSERT_FALSE(found.empty()) << program.output();
    const auto ask = [&](const char* id, const std::string& fields) {
        return apptest::request(server, api_request(id, fields));
    };
    // Subscribed before the cameras come: their events show that the
    // subscription has reached the publisher before the shot.
    void* zmq = zmq_ctx_new();
    void* sub = zmq_socket(zmq, ZMQ_SUB);
    int linger = 0;
    zmq_setsockopt(sub, ZMQ_LINGER, &linger, sizeof linger);
    zmq_setsockopt(sub, ZMQ_SUBSCRIBE, "", 0);
    ASSERT_EQ(zmq_connect(sub, publisher.c_str()), 0);
    int subscribed_events = 0;
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"zwcamera.test_photo_path", shots},
                                     {"zwcamera.num_test_devices", "2"}})
        ASSERT_NE(ask("SetConfig", ", \"ConfigKey\": \"" + key + "\", \"ConfigValue\": \"" + value + "\"")
                      .find("\"msg_result\": true"),
                  std::string::npos);
    std::string cameras;
    ASSERT_TRUE(zwtest::wait_on_progress(
        [&](std::string& progress) {
            cameras = ask("GetCamera", ", \"CameraSelection\": \"All\"");
            progress = cameras;
            char event[65536];
            while (zmq_recv(sub, event, sizeof event, ZMQ_DONTWAIT) >= 0) ++subscribed_events;
            return zwtest::count_of(cameras, "\"Ready\"") == 2 && subscribed_events > 0;
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }, 60))
        << cameras << program.output();

    // Both photos are announced, their downloads under way: the display goes.
    ASSERT_NE(ask("Shoot", ", \"CameraSelection\": \"All\"").find("\"msg_result\": true"), std::string::npos);
    std::set<std::string> announced;
    int seen = 0;
    EXPECT_TRUE(zwtest::wait_on_progress(
        [&](std::string& progress) {
            char buf[65536];
            int n;
            while ((n = zmq_recv(sub, buf, sizeof buf - 1, ZMQ_DONTWAIT)) >= 0) {
                ++seen;
                const std::string e(buf, size_t(std::min<int>(n, sizeof buf - 1)));
                const size_t key = e.find("\"PhotoKey\": \"");
                if (e.find("\"PhotoUpdated\"") != std::string::npos && key != std::string::npos)
                    announced.insert(e.substr(key + 13, e.find('"', key + 13) - key - 13));
            }
            progress = std::to_string(seen);
            return announced.size() >= 2;
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }, 30))
        << program.output();
    zmq_close(sub);
    zmq_ctx_term(zmq);
    zwtest::xvfb_display_stop(display);
    const std::string log_file = apptest::log_path(program.home);
    EXPECT_EQ(program.wait(120), 1) << program.output();

    std::vector<std::string> records;
    const fs::path store = program.home + "/.local/share/Pelloro 5/photos";
    if (fs::exists(store))
        for (const auto& entry : fs::recursive_directory_iterator(store))
            if (entry.is_regular_file()) records.push_back(zwtest::read_file_string(entry.path().string()));
    int photos = 0;
    for (const auto& entry : fs::directory_iterator(program.home + "/Pictures/Pelloro 5")) {
        if (entry.path().extension() != ".jpg") continue;
        ++photos;
        const std::string path = entry.path().string();
        const bool recorded = std::any_of(records.begin(), records.end(), [&](const std::string& r) {
            return r.find("\"PhotoFilename\": \"" + path + "\"") != std::string::npos &&
                   r.find("\"PhotoLocation\": \"Local Disk\"") != std::string::npos;
        });
        EXPECT_TRUE(recorded) << path << " has no record in the photo store";
    }
    EXPECT_EQ(photos, 2) << program.output();
    const std::string log = zwtest::read_file_string(log_file);
    EXPECT_NE(log.find("exit: the connection to the display was lost"), std::string::npos) << log;
}

TEST_F(ProgramGui, WindowOnScreenShootsWithItsKeyAndSavesItsState) {
    program.unset = {"QT_QPA_PLATFORM"};
    // Mesa's llvmpipe rasterises on the calling thread. Mesa unloads its
    // driver when the program closes its display, and the blocks the driver
    // keeps in its globals would then show as leaks of an unknown module:
    // preloaded, the driver stays until the process ends (ASan is told not to
    // insist on coming first).
    const char* asan = getenv("ASAN_OPTIONS");
    program.env = {{"LP_NUM_THREADS", "0"},
                   {"LD_PRELOAD", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"},
                   {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}};
    const Clock::time_point start = Clock::now();
    startProgram("guiwindow", {"--api"});

    // The seconds until the API first answers, beside those until the window
    // is found, in the same run.
    std::atomic<double> api_seconds{-1};
    std::thread api_probe([&] {
        while (program.pid > 0 && seconds_since(start) < 300) {
            if (!apptest::request(server, api_request("GetCamera", ", \"CameraSelection\": \"All\""), 500).empty()) {
                api_seconds = seconds_since(start);
                return;
            }
        }
    });
    const std::string found = shell("timeout 240 xdotool search --sync --all --onlyvisible --pid " +
                                    std::to_string(program.pid) + " --name '^Pelloro 5'");
    const double window_seconds = seconds_since(start);
    api_probe.join();
    std::string wid;
    std::istringstream ids(found);
    for (std::string id; std::getline(ids, id);)
        if (shell("xdotool getwindowname " + id).rfind("Pelloro 5", 0) == 0) wid = id;
    ASSERT_FALSE(wid.empty()) << found << program.output();
    std::printf("window found after %.2f s; the API first answered after %.2f s\n", window_seconds, api_seconds.load());
    RecordProperty("window_seconds", std::to_string(window_seconds));
    RecordProperty("api_seconds", std::to_string(api_seconds.load()));

    // The events, subscribed before there is anything to see.
    void* zmq = zmq_ctx_new();
    void* sub = zmq_socket(zmq, ZMQ_SUB);
    int linger = 0;
    zmq_setsockopt(sub, ZMQ_LINGER, &linger, sizeof linger);
    zmq_setsockopt(sub, ZMQ_SUBSCRIBE, "", 0);
    ASSERT_EQ(zmq_connect(sub, publisher.c_str()), 0);

    const std::string set = apptest::request(
        server, api_request("SetConfig", ", \"ConfigKey\": \"zwcamera.num_test_devices\", \"ConfigValue\": \"2\""));
    ASSERT_NE(set.find("\"msg_result\": true"), std::string::npos) << set;
    std::string cameras;
    auto bothReady = [&] {
        return zwtest::wait_on_progress(
            [&](std::string& progress) {
                cameras = apptest::request(server, api_request("GetCamera", ", \"CameraSelection\": \"All\""));
                progress = cameras;
                return zwtest::count_of(cameras, "\"Ready\"") == 2;
            },
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }, 60);
    };
    ASSERT_TRUE(bothReady()) << cameras;
    std::printf("cameras ready after %.2f s\n", seconds_since(start));

    // "T" shoots with the selected camera, twice; without a window manager
    // the window needs the focus given.
    int local = 0;
    for (int shot = 1; shot <= 2; ++shot) {
        SCOPED_TRACE(shot);
        ASSERT_TRUE(bothReady()) << cameras;
        ASSERT_FALSE(shell("xdotool windowfocus --sync " + wid + " && echo focused").empty());
        ASSERT_FALSE(shell("xdotool key t && echo sent").empty());
        local += awaitLocalPhotos(sub, 1);
        ASSERT_EQ(local, shot) << program.output();
    }
    std::printf("photos after %.2f s\n", seconds_since(start));
    zmq_close(sub);
    zmq_ctx_term(zmq);

    ASSERT_FALSE(shell("xdotool windowsize " + wid + " 1600 1000 && echo sized").empty());
    const std::string dir = zwtest::make_temp_dir("guishot");
    const std::string shot = dir + "/main-window.png";
    shotcheck_t check;
    std::string geometry;
    // The window redraws at its new size: shots are taken until one shows
    // everything, for as long as each shows more than the one before or the
    // program works on (half a second of its processor time at a time: the
    // Loupe's full-size photo shows nothing until it is decoded and uploaded,
    // seconds on a busy machine; an idle window takes far longer than the
    // stall to use that much).
    zwtest::wait_on_progress(
        [&](std::string& progress) {
            geometry = shell("xdotool getwindowgeometry --shell " + wid);
            std::map<std::string, int> g;
            std::istringstream lines(geometry);
            for (std::string line; std::getline(lines, line);)
                if (const size_t eq = line.find('='); eq != std::string::npos)
                    g[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
            if (shell("/usr/bin/import -window root " + zwtest::shell_quoted(shot) + " && echo shot").empty())
                return false;
            check = check_shot(shot, dir, g["X"], g["Y"], g["WIDTH"], g["HEIGHT"]);
            progress = geometry + " " + std::to_string(check.missing.size()) + " " + std::to_string(check.tabs) + " " +
                       std::to_string(check.accent > 0) + " " + std::to_string(check.commonest) + " " +
                       std::to_string(zwtest::cpu_ticks_of(program.pid) / 50);
            return g["WIDTH"] == 1600 && g["HEIGHT"] == 1000 && check.missing.empty() && check.tabs >= 3 &&
                   check.accent > 0 && check.commonest == (qRgb(110, 110, 110) & 0xffffff);
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }, 10);
    std::printf("screenshot checked after %.2f s\n", seconds_since(start));
    fs::create_directories(ZW_SCREENSHOTS_DIR);
    fs::copy_file(shot, ZW_SCREENSHOTS_DIR "/main-window.png", fs::copy_options::overwrite_existing);
    EXPECT_NE(geometry.find("WIDTH=1600"), std::string::npos) << geometry;
    EXPECT_TRUE(check.missing.empty()) << ::testing::PrintToString(check.missing) << "\n" << check.ocr;
    EXPECT_GE(check.tabs, 3) << check.ocr;
    EXPECT_GT(check.accent, 0);
    EXPECT_EQ(check.commonest, qRgb(110, 110, 110) & 0xffffff) << std::hex << check.commonest;

    const std::string reply = apptest::request(server, api_request("Shutdown"));
    EXPECT_NE(reply.find("\"msg_result\": true"), std::string::npos) << reply;
    EXPECT_EQ(program.wait(120), 0) << program.output();
    QSettings state(QString::fromStdString(program.home + "/.local/share/Pelloro 5/pelloro5_uistate.ini"),
                    QSettings::IniFormat);
    for (const char* key : {"mainWindow/Geometry", "mainWindow/State", "mainWindow/DockingState"})
        EXPECT_FALSE(state.value(key).toByteArray().isEmpty()) << key;
    const std::string log = zwtest::read_file_string(apptest::log_path(program.home));
    EXPECT_EQ(log.find("ASSERT"), std::string::npos) << log;
}

}  // namespace

// The program as a user runs it: start, serve the External API, stop.
#include <signal.h>
#include <sys/wait.h>
#include <zmq.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "app_support.h"

namespace {

namespace fs = std::filesystem;

bool has_thread(pid_t pid, const std::string& name) {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string comm = zwtest::read_file_string(task.path().string() + "/comm");
        if (comm == name + "\n") return true;
    }
    return false;
}

// Waits for the condition for as long as the program keeps running on a
// processor or writing its output: a stall of stall_seconds ends the wait.
bool wait_for(const apptest::Program& program, const std::function<bool()>& condition, int stall_seconds) {
    return zwtest::wait_on_progress(
        [&](std::string& progress) {
            if (condition()) return true;
            progress =
                std::to_string(zwtest::cpu_ticks_of(program.pid)) + " " + std::to_string(program.output().size());
            return false;
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }, stall_seconds);
}

TEST(Program, CommandLineModeStopsCleanlyOnSigterm) {
    apptest::Program program;
    program.home = zwtest::make_temp_dir("cli");
    ASSERT_TRUE(program.start({"--cli"}));
    ASSERT_TRUE(wait_for(
        program, [&] { return has_thread(program.pid, "zw camera"); }, 60))
        << program.output();
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(60), 0);
    const std::string log = zwtest::read_file_string(apptest::log_path(program.home));
    for (const char* line : {"identified OS: Linux ", "exit due to signal interrupt", "options saved to: "})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_EQ(log.find("ASSERT"), std::string::npos) << log;
    EXPECT_EQ(program.output().find("ASSERT"), std::string::npos);
}

// The forced options are written by the next save only. The run has a
// network namespace of its own.
TEST(Program, ForcedOptionsAreLoggedInOrderAndSavedAtShutdown) {
    if (geteuid() != 0 || system("unshare -n true 2>/dev/null") != 0) GTEST_SKIP() << "needs unshare -n";
    apptest::Program program;
    program.home = zwtest::make_temp_dir("forced");
    ASSERT_TRUE(program.start({"--cli", "--grid", "--api", "--lightroom"},
                              {"unshare", "-n", "sh", "-c", "ip link set lo up && exec \"$0\" \"$@\""}));
    const auto started = [&] { return program.output().find("starting camera thread") != std::string::npos; };
    ASSERT_TRUE(wait_for(program, started, 60)) << program.output();
    EXPECT_FALSE(fs::exists(apptest::options_path(program.home)));
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(60), 0);
    const std::string out = program.output();
    const size_t grid = out.find("enabling option: GRID networking");
    const size_t api = out.find("enabling option: External API");
    const size_t lightroom = out.find("enabling option: Lightroom plugin support");
    ASSERT_NE(grid, std::string::npos);
    ASSERT_NE(api, std::string::npos);
    ASSERT_NE(lightroom, std::string::npos);
    EXPECT_LT(grid, api);
    EXPECT_LT(api, lightroom);
    EXPECT_EQ(apptest::python_json(apptest::options_path(program.home),
                                   "d[\"enableNetwork\"], d[\"enableAPI\"], d[\"enableLightroomPlugin\"]"),
              "True True True\n");
    EXPECT_EQ(out.find("ASSERT"), std::string::npos);
}

// A program with the API on free loopback ports.
class ProgramApi : public apptest::ApiProgramTest {
protected:
    void SetUp() override {
        startProgram("api", {"--cli", "--api"});
        ASSERT_TRUE(apptest::wait_for_output(program, "opened External API req/rep server on:")) << program.output();
    }
};

const char* const kFailure = "{ \"msg_type\": \"Reply\", \"msg_id\": 0, \"msg_seq_num\": 0, \"msg_result\": false }";

std::string set_config(const std::string& fields) {
    return "{\"msg_type\": \"Request\", \"msg_id\": \"SetConfig\", \"msg_seq_num\": 7, \"msg_user_id\": 2" + fields +
           "}";
}

// A SetConfig with the header numbers written as given.
std::string header(const std::string& seq, const std::string& user) {
    return "{\"msg_type\": \"Request\", \"msg_id\": \"SetConfig\", \"msg_seq_num\": " + seq +
           ", \"msg_user_id\": " + user + ", \"ConfigKey\": \"zwtest.header\", \"ConfigValue\": \"1\"}";
}

TEST_F(ProgramApi, EveryTextGetsExactlyOneReply) {
    struct text_case {
        std::string text;
        std::string reply_has;
    };
    const std::vector<text_case> cases = {
        {"hello", kFailure},
        {"", kFailure},
        {set_config(", \"ConfigKey\": \"zwcamera.cache_images\", \"ConfigValue\": \"true\""), "\"msg_result\": true"},
        {"{}", kFailure},
        {"[]", kFailure},
        {"{\"msg_type\": \"Request\", \"msg_seq_num\": 1}", kFailure},
        {"{\"msg_type\": \"Request\", \"msg_id\": \"shoot\"}", kFailure},
        {"{\"msg_type\": \"Request\", \"msg_id\": 3000}", kFailure},
        {"{\"msg_type\": \"Request\", \"msg_id\": \"Bogus\"}", kFailure},
        {"{\"msg_type\": \"Event\", \"msg_id\": \"SetConfig\"}", kFailure},
        {std::string("{\"msg_type\": \"\xff\xfe\"}\0tail", 24), kFailure},
        {set_config(", \"ConfigKey\": 12, \"ConfigValue\": \"true\""), "\"msg_result\": false"},
        {set_config(", \"ConfigKey\": \"zwcamera.cache_images\""), "\"msg_result\": false"},
        // Two requests in one text are no request, nor is one with bytes after it.
        {set_config(", \"ConfigKey\": \"zwtest.two\", \"ConfigValue\": \"1\"") + "\n" +
             set_config(", \"ConfigKey\": \"zwtest.two\", \"ConfigValue\": \"2\""),
         kFailure},
        {set_config(", \"ConfigKey\": \"zwtest.two\", \"ConfigValue\": \"1\"") + " }", kFailure},
        // Header numbers that could not come back as sent make no request;
        // the largest one, and a whole number written with a fraction, do.
        {header("-1", "1"), kFailure},
        {header("4294967296", "1"), kFailure},
        {header("\"5\"", "1"), kFailure},
        {header("2.5", "1"), kFailure},
        {header("null", "1"), kFailure},
        {header("1", "-7"), kFailure},
        {header("4294967295", "5.0"), "\"msg_seq_num\": 4294967295,\n  \"msg_user_id\": 5,"},
        // A field the vocabulary knows holding null, an object that is no
        // message part, or an integer past 64 bits.
        {set_config(", \"ConfigKey\": null, \"ConfigValue\": \"1\""), kFailure},
        {set_config(", \"ConfigKey\": {\"a\": 1}, \"ConfigValue\": \"1\""), kFailure},
        {"{\"msg_type\": \"Request\", \"msg_id\": \"SetSequenceNum\", \"PhotoSequenceNum\": 18446744073709551616}",
         kFailure},
    };
    for (const text_case& c : cases) {
        const std::string reply = apptest::request(server, c.text);
        EXPECT_NE(reply.find(c.reply_has), std::string::npos) << c.text << " -> " << reply;
        if (c.reply_has == kFailure) {
            EXPECT_EQ(reply, kFailure) << c.text;
        }
    }
    const std::string out = program.output();
    EXPECT_NE(out.find("received invalid API request:\nhello"), std::string::npos);
    EXPECT_NE(out.find("set config[zwcamera.cache_images]: true"), std::string::npos);
}

TEST_F(ProgramApi, TwoClientsAtOnceBothGetTheirReplies) {
    const std::string text = set_config(", \"ConfigKey\": \"zwtest.key\", \"ConfigValue\": \"1\"");
    auto first = std::async(std::launch::async, [&] { return apptest::request(server, text); });
    auto second = std::async(std::launch::async, [&] { return apptest::request(server, text); });
    EXPECT_NE(first.get().find("\"msg_result\": true"), std::string::npos);
    EXPECT_NE(second.get().find("\"msg_result\": true"), std::string::npos);
}

TEST_F(ProgramApi, ShutdownIsAnsweredThenTheProgramEnds) {
    const std::string reply = apptest::request(
        server, "{\"msg_type\": \"Request\", \"msg_id\": \"Shutdown\", \"msg_seq_num\": 3, \"msg_user_id\": 1}");
    EXPECT_NE(reply.find("\"msg_id\": \"Shutdown\""), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"msg_result\": true"), std::string::npos) << reply;
    EXPECT_EQ(program.wait(60), 0);
    EXPECT_EQ(program.output().find("ASSERT"), std::string::npos) << program.output();
}

// A client that keeps the request queue full does not keep the program from
// ending on SIGTERM: the flood goes on until the program has ended.
TEST_F(ProgramApi, SigtermEndsTheProgramDuringAFlood) {
    std::atomic<bool> stop{false};
    std::atomic<long> answered{0};
    std::thread flood([&] {
        void* context = zmq_ctx_new();
        void* dealer = zmq_socket(context, ZMQ_DEALER);
        int linger = 0;
        zmq_setsockopt(dealer, ZMQ_LINGER, &linger, sizeof(linger));
        zmq_connect(dealer, server.c_str());
        const std::string text = set_config(", \"ConfigKey\": \"zwtest.flood\", \"ConfigValue\": \"1\"");
        char buf[512];
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        // Requests go out ahead of the replies, up to the socket's limit, so
        // that the program's queue never runs dry.
        long frames = 0;
        while (!stop && std::chrono::steady_clock::now() < end) {
            while (zmq_send(dealer, "", 0, ZMQ_SNDMORE | ZMQ_DONTWAIT) >= 0)
                zmq_send(dealer, text.data(), text.size(), 0);
            // Each reply comes as the empty delimiter and the reply.
            while (zmq_recv(dealer, buf, sizeof(buf), ZMQ_DONTWAIT) >= 0)
                if (++frames % 2 == 0) answered += 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        zmq_close(dealer);
        zmq_ctx_term(context);
    });
    EXPECT_TRUE(wait_for(
        program, [&] { return answered > 200; }, 60));
    program.signal(SIGTERM);
    const int code = program.wait(60);
    stop = true;
    flood.join();
    EXPECT_EQ(code, 0) << "the program ends while the flood goes on";
    EXPECT_NE(zwtest::read_file_string(apptest::log_path(program.home)).find("exit due to signal interrupt"),
              std::string::npos);
}

// A program killed in the middle of a session has already saved the
// numbering, at least as far as the numbers it was given, and the cameras it
// saw, each file whole.
TEST_F(ProgramApi, AKillLosesNeitherTheNumberingNorTheCameraDatabase) {
    const std::string db = program.home + "/.local/share/Pelloro 5/pelloro5_db.json";
    const std::string options = apptest::options_path(program.home);
    EXPECT_NE(
        apptest::request(server, set_config(", \"ConfigKey\": \"zwcamera.num_test_devices\", \"ConfigValue\": \"2\""))
            .find("\"msg_result\": true"),
        std::string::npos);
    const auto sequence = [&](int n) {
        return apptest::request(server,
                                "{\"msg_type\": \"Request\", \"msg_id\": \"SetSequenceNum\", \"msg_seq_num\": 1, "
                                "\"msg_user_id\": 1, \"PhotoSequenceNum\": " +
                                    std::to_string(n) + "}");
    };
    EXPECT_NE(sequence(57).find("\"msg_result\": true"), std::string::npos);
    EXPECT_NE(sequence(58).find("\"msg_result\": true"), std::string::npos);
    const auto saved = [&] {
        return apptest::python_json(options, "d['sequenceNum'] >= 58") == "True\n" &&
               apptest::python_json(db, "len(d['cameras'])") == "2\n";
    };
    EXPECT_TRUE(wait_for(program, saved, 120)) << program.output();
    program.signal(SIGKILL);
    program.wait(60);
    EXPECT_EQ(apptest::python_json(options, "d['sequenceNum'] >= 58, d['apiServerEndpoint']"), "True " + server + "\n");
    EXPECT_EQ(apptest::python_json(db, "sorted(c['model'] != '' for c in d['cameras'])"), "[True, True]\n");
}

// The External API open to other computers: the program in one network
// namespace (10.79.0.1), a client in another (10.79.0.2) and one on the
// program's own loopback. From the other computer, renaming this node,
// emptying its download folder and changing its folders give false and change
// nothing, while reading is answered; from this computer they work.
TEST(ProgramRemote, AnotherComputerMayNotRenameOrCleanThisNode) {
    const char* const address[2] = {"10.79.0.1", "10.79.0.2"};
    zwtest::netnspair_t net;
    std::string why;
    const zwtest::netnsresult_t made = zwtest::netnspair_make(net, "zwrem", address, why);
    if (made == zwtest::netnsresult_t::Refused) GTEST_SKIP() << "network namespaces are refused here: " << why;
    ASSERT_EQ(made, zwtest::netnsresult_t::Made) << why;
    struct remove_t {
        zwtest::netnspair_t& net;
        ~remove_t() { zwtest::netnspair_remove(net); }
    } remove{net};

    apptest::Program program;
    program.home = zwtest::make_temp_dir("remote");
    const std::string photos = program.home + "/photos";
    fs::create_directories(photos + "/sub");
    zwtest::write_file_string(photos + "/PEP_1.jpg", "photo");
    zwtest::write_file_string(photos + "/sub/PEP_2.jpg", "photo");
    fs::create_directories(program.home + "/.local/share/Pelloro 5");
    zwtest::write_file_string(apptest::options_path(program.home),
                              "{ \"apiServerEndpoint\": \"tcp://0.0.0.0:54544\", \"apiPublisherEndpoint\": "
                              "\"tcp://127.0.0.1:54543\", \"apiAllowRemoteClients\": true, \"photoPath\": \"" +
                                  photos + "\", \"applicationName\": \"studio\" }");
    const std::string client = program.home + "/client.py";
    zwtest::write_file_string(client,
                              "import sys, zmq\n"
                              "s = zmq.Context().socket(zmq.REQ)\n"
                              "s.linger = 0\n"
                              "s.rcvtimeo = 60000\n"
                              "s.connect(sys.argv[1])\n"
                              "s.send(sys.argv[2].encode())\n"
                              "print(s.recv().decode())\n");
    ASSERT_TRUE(program.start({"--cli", "--api"}, {"ip", "netns", "exec", net.ns[0]}));
    ASSERT_TRUE(apptest::wait_for_output(program, "opened External API req/rep server on:")) << program.output();
    // Each request from namespace k to the program's address, or to its
    // loopback from its own namespace.
    auto ask = [&](int k, const std::string& text) {
        const std::string endpoint = k == 0 ? "tcp://127.0.0.1:54544" : "tcp://10.79.0.1:54544";
        std::string out;
        EXPECT_TRUE(zwtest::run_shell("ip netns exec " + net.ns[k] + " /usr/bin/python3 " +
                                          zwtest::shell_quoted(client) + " " + zwtest::shell_quoted(endpoint) + " " +
                                          zwtest::shell_quoted(text),
                                      &out))
            << out;
        return out;
    };
    const std::string head = R"({"msg_type": "Request", "msg_seq_num": 1, "msg_user_id": 1, )";
    const std::string rename = head + R"("msg_id": "RenameNode", "NodeSelection": "Single", "NodeKey": "local", )";
    const std::string clean = head + R"("msg_id": "CleanNode", "NodeSelection": "All"})";
    const std::string set_path = head + R"("msg_id": "SetOptions", "DownloadPath": "/tmp/elsewhere"})";
    const std::string read = head + R"("msg_id": "GetCamera", "CameraSelection": "All"})";

    // The name first from this computer, then the attempts from the other one.
    EXPECT_NE(ask(0, rename + R"("NodeName": "renamed"})").find("\"msg_result\": true"), std::string::npos);
    for (const std::string& text : {rename + R"("NodeName": "stolen"})", clean, set_path}) {
        const std::string reply = ask(1, text);
        EXPECT_NE(reply.find("\"msg_result\": false"), std::string::npos) << text << "\n" << reply;
        EXPECT_TRUE(fs::exists(photos + "/PEP_1.jpg")) << text;
        EXPECT_TRUE(fs::exists(photos + "/sub/PEP_2.jpg")) << text;
    }
    EXPECT_NE(ask(1, read).find("\"msg_result\": true"), std::string::npos);
    EXPECT_NE(ask(0, clean).find("\"msg_result\": true"), std::string::npos);
    EXPECT_FALSE(fs::exists(photos + "/PEP_1.jpg"));
    EXPECT_FALSE(fs::exists(photos + "/sub/PEP_2.jpg"));

    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(120), 0);
    EXPECT_EQ(
        apptest::python_json(apptest::options_path(program.home), "d['applicationName'], d['photoPath'].rstrip('/')"),
        "renamed " + photos + "\n");
    const std::string log = zwtest::read_file_string(apptest::log_path(program.home));
    for (const char* name : {"RenameNode", "CleanNode", "SetOptions"})
        EXPECT_NE(log.find(std::string("refusing API request from another computer: ") + name), std::string::npos)
            << name;
}

// What a command prints on standard output and error, and its exit code.
std::string run_command(const std::string& command, int& code) {
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        code = -1;
        return out;
    }
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
    const int status = pclose(pipe);
    code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

std::string shell_quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The example client shoots with two simulated cameras through the API: each
// saved photo is a full-size JPEG of its own, and the program then shuts down
// cleanly when asked through the API. A first start in a fresh HOME, with
// simulated cameras, logs no Error and no size mismatch.
TEST_F(ProgramApi, ExampleClientShootsWithTwoSimulatedCameras) {
    std::string out;
    std::vector<std::string> paths;
    ASSERT_TRUE(apptest::run_api_client(server, publisher, out, paths)) << out << program.output();
    ASSERT_EQ(paths.size(), 2u) << out;
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), 2u) << out;
    std::set<std::string> contents;
    for (const std::string& path : paths) {
        int exif_code = -1;
        const std::string facts =
            run_command("exiftool -s3 -FileType -ImageWidth -ImageHeight " + shell_quoted(path), exif_code);
        EXPECT_EQ(exif_code, 0) << path;
        EXPECT_EQ(facts, "JPEG\n6000\n4000\n") << path;
        contents.insert(zwtest::read_file_string(path));
    }
    EXPECT_EQ(contents.size(), 2u) << "the two photos have the same bytes";

    const std::string reply = apptest::request(
        server, "{\"msg_type\": \"Request\", \"msg_id\": \"Shutdown\", \"msg_seq_num\": 4, \"msg_user_id\": 1}");
    EXPECT_NE(reply.find("\"msg_result\": true"), std::string::npos) << reply;
    EXPECT_EQ(program.wait(60), 0);
    const std::string log = zwtest::read_file_string(apptest::log_path(program.home));
    EXPECT_EQ(log.find("ASSERT"), std::string::npos) << log;
    EXPECT_EQ(program.output().find("ASSERT"), std::string::npos);
    EXPECT_EQ(log.find(" Error: "), std::string::npos) << log;
    EXPECT_EQ(log.find("PTP download size mismatch"), std::string::npos) << log;
}

// The client written from the API's documentation alone: it shoots with two
// simulated cameras, sees every photo saved and reads the cameras' settings.
TEST_F(ProgramApi, DocumentedClientSeesEveryPhotoSaved) {
    int code = -1;
    const std::string out = run_command("/usr/bin/python3 " + shell_quoted(ZW_EXAMPLES_DIR "/api_client_full.py") +
                                            " " + shell_quoted(server) + " " + shell_quoted(publisher),
                                        code);
    ASSERT_EQ(code, 0) << out << program.output();
    std::vector<std::string> saved;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("  /", 0) == 0) saved.push_back(line.substr(2));
    ASSERT_EQ(saved.size(), 2u) << out;
    for (const std::string& path : saved) EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
    EXPECT_NE(out.find("Nikon|D5300|"), std::string::npos) << out;
}

// A Backup asked through the API runs with AutoBackup off: the backup link
// opens for it, the copy lands in the backup folder and the photo's backup
// status reaches Complete.
TEST_F(ProgramApi, BackupThroughTheApiRunsWithAutoBackupOff) {
    const std::string backup = program.home + "/backup";
    const std::string client = program.home + "/backup_client.py";
    zwtest::write_file_string(
        client,
        "import sys, time, zmq\n"
        "server, pub, backup = sys.argv[1:4]\n"
        "ctx = zmq.Context(); sub = ctx.socket(zmq.SUB); sub.subscribe(b''); sub.connect(pub)\n"
        "sub.rcvtimeo = 60000; end = time.time() + 240\n"
        "def ask(msg_id, **f):\n"
        "    r = ctx.socket(zmq.REQ); r.linger = 0; r.rcvtimeo = 60000; r.connect(server)\n"
        "    r.send_json({'msg_type': 'Request', 'msg_id': msg_id, 'msg_seq_num': 1, 'msg_user_id': 1, **f})\n"
        "    x = r.recv_json(); r.close(); return x\n"
        "print('options', ask('SetOptions', BackupPath=backup, AutoBackup=False)['msg_result'])\n"
        "ask('SetConfig', ConfigKey='zwcamera.num_test_devices', ConfigValue='1')\n"
        "while time.time() < end and not any(c.get('CameraStatus') == 'Ready' for c in\n"
        "        ask('GetCamera', CameraSelection='All').get('CameraInfo', [])): time.sleep(0.2)\n"
        "print('shoot', ask('Shoot', CameraSelection='All')['msg_result'])\n"
        "key = None\n"
        "while key is None and time.time() < end:\n"
        "    e = sub.recv_json()\n"
        "    if e.get('msg_id') == 'PhotoUpdated' and e.get('PhotoLocation') == 'Local Disk' and e.get('PhotoFilename'):\n"
        "        key = e['PhotoKey']; print('saved', e['PhotoFilename'])\n"
        "print('backup', ask('Backup', PhotoSelection='Single', PhotoKey=key)['msg_result'])\n"
        "status = None\n"
        "while status not in ('Complete', 'Failed') and time.time() < end:\n"
        "    e = sub.recv_json()\n"
        "    if e.get('msg_id') == 'PhotoUpdated' and e.get('PhotoKey') == key and e.get('PhotoBackupStatus'):\n"
        "        status = e['PhotoBackupStatus']; print('status', status, flush=True)\n");
    int code = -1;
    const std::string out = run_command("/usr/bin/python3 " + shell_quoted(client) + " " + shell_quoted(server) + " " +
                                            shell_quoted(publisher) + " " + shell_quoted(backup),
                                        code);
    ASSERT_EQ(code, 0) << out << program.output();
    for (const char* line : {"options True\n", "shoot True\n", "backup True\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    EXPECT_EQ(out.substr(out.rfind("status ")), "status Complete\n") << out;
    const size_t saved = out.find("saved ");
    ASSERT_NE(saved, std::string::npos) << out;
    const std::string photo = out.substr(saved + 6, out.find('\n', saved) - saved - 6);
    const std::string copy = backup + "/" + fs::path(photo).filename().string();
    const std::string original = zwtest::read_file_string(photo);
    EXPECT_GT(original.size(), 1000u);
    EXPECT_TRUE(zwtest::read_file_string(copy) == original) << copy;
    EXPECT_NE(program.output().find("photo backed up: " + copy), std::string::npos) << program.output();
}

}  // namespace

namespace {

// The script of --run is started once the program is up; a missing file, a
// folder or an empty path runs nothing, and the program goes on until
// SIGTERM.
TEST(ProgramScripts, RunWithoutARunnableScript) {
    struct run_case {
        std::string path;
        std::string logged;
    };
    const std::string folder = zwtest::make_temp_dir("run-folder");
    for (const run_case& c :
         {run_case{"/nonexistent/script.py", "script file does not exist: /nonexistent/script.py"},
          run_case{folder, "script file does not exist: " + folder}, run_case{"", "starting camera thread"}}) {
        apptest::Program program;
        program.home = zwtest::make_temp_dir("run");
        ASSERT_TRUE(program.start({"--cli", "--run", c.path}));
        ASSERT_TRUE(apptest::wait_for_output(program, c.logged)) << program.output();
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait(60), 0);
        const std::string log = zwtest::read_file_string(apptest::log_path(program.home));
        EXPECT_EQ(log.find("starting script"), std::string::npos) << c.path;
        EXPECT_EQ(log.find("running script from command line") == std::string::npos, c.path.empty()) << c.path;
    }
}

// A script that never looks at check_status does not keep the program from
// ending on SIGTERM: it is stopped at the shutdown.
TEST(ProgramScripts, SigtermEndsAScriptThatLoops) {
    apptest::Program program;
    program.home = zwtest::make_temp_dir("loop");
    const std::string path = program.home + "/loop.py";
    zwtest::write_file_string(path, "while True:\n    pass\n");
    ASSERT_TRUE(program.start({"--cli", "--run", path}));
    ASSERT_TRUE(apptest::wait_for_output(program, "starting script: " + path)) << program.output();
    EXPECT_TRUE(has_thread(program.pid, "zw script"));
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(120), 0);
    const std::string log = zwtest::read_file_string(apptest::log_path(program.home));
    EXPECT_NE(log.find("running script from command line: " + path), std::string::npos);
    EXPECT_NE(log.find("KeyboardInterrupt"), std::string::npos) << log;
    EXPECT_EQ(log.find("ASSERT"), std::string::npos) << log;
}

// The exit code once the program has ended, for as long as it gets on with
// its ending (runs on a processor or writes its output); -1 when it stalled.
int exit_code(apptest::Program& program) {
    int code = -1;
    zwtest::wait_on_progress(
        [&](std::string& progress) {
            int status = 0;
            if (waitpid(program.pid, &status, WNOHANG) == program.pid) {
                program.pid = -1;
                code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return true;
            }
            progress =
                std::to_string(zwtest::cpu_ticks_of(program.pid)) + " " + std::to_string(program.output().size());
            return false;
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }, 60);
    return code;
}

// A script that swallows the first KeyboardInterrupt of the shutdown does not
// keep the program from ending: the shutdown names the script it waits for
// and interrupts it again, and the program ends with 0.
TEST(ProgramScripts, AScriptThatSwallowsAnInterruptStillEnds) {
    apptest::Program program;
    program.home = zwtest::make_temp_dir("swallow");
    const std::string path = program.home + "/swallow.py";
    zwtest::write_file_string(path,
                              "import time\n"
                              "try:\n"
                              "    while True:\n"
                              "        time.sleep(0.05)\n"
                              "except KeyboardInterrupt:\n"
                              "    print('swallowed')\n"
                              "while True:\n"
                              "    time.sleep(0.05)\n");
    ASSERT_TRUE(program.start({"--cli", "--run", path}));
    ASSERT_TRUE(apptest::wait_for_output(program, "starting script: " + path)) << program.output();
    program.signal(SIGTERM);
    EXPECT_EQ(exit_code(program), 0) << program.output();
    const std::string log = zwtest::read_file_string(apptest::log_path(program.home));
    EXPECT_NE(log.find("] swallowed\n"), std::string::npos) << log;
    EXPECT_EQ(zwtest::count_of(log, "waiting for script to end: " + path), 1) << log;
    EXPECT_NE(log.find("KeyboardInterrupt"), std::string::npos) << log;
    EXPECT_EQ(log.find("ASSERT"), std::string::npos) << log;
}

// A script that catches every interrupt cannot hold the program for ever:
// after 10 s of interrupts one SIGTERM's shutdown goes on without it, names
// it in a Warning, has saved the settings and ends with 0, the script's
// thread still in the interpreter. The photo number the script set during
// the run is in the options file at the end.
TEST(ProgramScripts, AScriptThatCatchesEveryInterruptIsLeftBehind) {
    apptest::Program program;
    program.home = zwtest::make_temp_dir("catchall");
    const std::string path = program.home + "/catchall.py";
    zwtest::write_file_string(path,
                              "import apphooks, json, time\n"
                              "apphooks.send_request(json.dumps({'msg_type': 'Request', 'msg_id': 'SetSequenceNum',\n"
                              "                                  'msg_seq_num': 1, 'msg_user_id': 1,\n"
                              "                                  'PhotoSequenceNum': 57}))\n"
                              "print('numbered', json.loads(apphooks.recv_reply())['msg_result'])\n"
                              "while True:\n"
                              "    try:\n"
                              "        time.sleep(0.2)\n"
                              "    except KeyboardInterrupt:\n"
                              "        pass\n");
    ASSERT_TRUE(program.start({"--cli", "--run", path}));
    ASSERT_TRUE(apptest::wait_for_output(program, "] numbered True\n")) << program.output();
    const auto sent = std::chrono::steady_clock::now();
    program.signal(SIGTERM);
    // The bound is 12 s from the join; the rest is room for a loaded machine.
    EXPECT_EQ(program.wait(120), 0) << program.output();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    EXPECT_GE(seconds, 10.0) << "the script was given its time";
    const std::string log = zwtest::read_file_string(apptest::log_path(program.home));
    EXPECT_EQ(zwtest::count_of(log, "waiting for script to end: " + path), 1) << log;
    EXPECT_EQ(zwtest::count_of(log, "Warning:  0] script did not end, shutting down without it: " + path), 1)
        << log;
    EXPECT_EQ(apptest::python_json(apptest::options_path(program.home), "d['sequenceNum']"), "57\n");
    EXPECT_EQ(log.find("ASSERT"), std::string::npos) << log;
    EXPECT_EQ(program.output().find("Sanitizer"), std::string::npos) << program.output();
}

// A script that swallows every interrupt holds the shutdown; once the API's
// Shutdown has begun it, one SIGTERM ends the program.
TEST(ProgramScripts, AfterShutdownOneSigtermEndsAStuckProgram) {
    apptest::Program program;
    program.home = zwtest::make_temp_dir("stuck");
    std::string server, publisher;
    apptest::write_api_options(program.home, server, publisher);
    const std::string path = program.home + "/stubborn.py";
    zwtest::write_file_string(path,
                              "import time\n"
                              "while True:\n"
                              "    try:\n"
                              "        time.sleep(0.05)\n"
                              "    except BaseException:\n"
                              "        pass\n");
    ASSERT_TRUE(program.start({"--cli", "--api", "--run", path}));
    ASSERT_TRUE(apptest::wait_for_output(program, "starting script: " + path)) << program.output();
    const std::string reply = apptest::request(
        server, "{\"msg_type\": \"Request\", \"msg_id\": \"Shutdown\", \"msg_seq_num\": 1, \"msg_user_id\": 1}");
    EXPECT_NE(reply.find("\"msg_result\": true"), std::string::npos) << reply;
    // The shutdown has come to the script and waits for it.
    ASSERT_TRUE(apptest::wait_for_output(program, "waiting for script to end: " + path)) << program.output();
    program.signal(SIGTERM);
    EXPECT_EQ(exit_code(program), 128 + SIGTERM) << program.output();
}

// Runs the example script in the program with that HOME until the program
// ends, for as long as it makes progress: its exit code, -1 when it hung.
int run_example_script(const std::string& home, std::string& output) {
    apptest::Program program;
    program.home = home;
    if (!program.start({"--cli", "--run", ZW_EXAMPLES_DIR "/shoot_simulated.py"})) return -1;
    int code = -1;
    zwtest::wait_on_progress(
        [&](std::string& progress) {
            int status = 0;
            if (waitpid(program.pid, &status, WNOHANG) == program.pid) {
                program.pid = -1;
                code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return true;
            }
            progress =
                std::to_string(zwtest::cpu_ticks_of(program.pid)) + " " + std::to_string(program.output().size());
            return false;
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }, 120);
    output = program.output();
    return code;
}

std::set<std::string> photo_names(const std::string& home) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(home + "/Pictures/Pelloro 5"))
        if (entry.path().extension() == ".jpg") names.insert(entry.path().filename().string());
    return names;
}

// The numbering goes on from the stored number across runs: two runs in one
// HOME, starting from a stored 43, name their photos 43 to 46, and the options
// file keeps the next number after each.
TEST(ProgramScripts, NumberingGoesOnFromTheStoredNumberAcrossRuns) {
    const std::string home = zwtest::make_temp_dir("numbering");
    const std::string options = apptest::options_path(home);
    fs::create_directories(fs::path(options).parent_path());
    zwtest::write_file_string(options, "{\"sequenceNum\": 43}");
    const std::set<std::string> after[] = {{"PEP_43.jpg", "PEP_44.jpg"},
                                           {"PEP_43.jpg", "PEP_44.jpg", "PEP_45.jpg", "PEP_46.jpg"}};
    const char* next[] = {"45\n", "47\n"};
    for (int run = 0; run < 2; ++run) {
        std::string output;
        ASSERT_EQ(run_example_script(home, output), 0) << "run " << run << "\n" << output;
        EXPECT_EQ(photo_names(home), after[run]) << "run " << run;
        EXPECT_EQ(apptest::python_json(options, "d['sequenceNum']"), next[run]) << "run " << run;
    }
}

// Photo numbers are never handed out twice, whatever ends a run: after a run
// killed as its last photos land, and a run shut down while its photos may
// still arrive, the next run names every photo with a number of its own,
// never with the suffix a taken name gets.
TEST(ProgramNumbering, NoNumberIsUsedTwiceAfterAKillOrAShutdownDuringTheShoot) {
    const std::string home = zwtest::make_temp_dir("renumber");
    std::string server, publisher;
    apptest::write_api_options(home, server, publisher);
    const std::string photos = home + "/Pictures/Pelloro 5";
    const auto ask = [&](const std::string& msg_id, const std::string& fields) {
        return apptest::request(server, "{\"msg_type\": \"Request\", \"msg_id\": \"" + msg_id +
                                            "\", \"msg_seq_num\": 1, \"msg_user_id\": 1" + fields + "}");
    };
    const auto count = [&] { return fs::exists(photos) ? photo_names(home).size() : size_t(0); };
    enum ending { Kill, ShutdownAtOnce, Shutdown };
    for (ending end : {Kill, ShutdownAtOnce, Shutdown}) {
        apptest::Program program;
        program.home = home;
        ASSERT_TRUE(program.start({"--cli", "--api"}));
        ASSERT_TRUE(apptest::wait_for_output(program, "opened External API req/rep server on:")) << program.output();
        EXPECT_NE(ask("SetConfig", ", \"ConfigKey\": \"zwcamera.num_test_devices\", \"ConfigValue\": \"2\"")
                      .find("\"msg_result\": true"),
                  std::string::npos);
        ASSERT_TRUE(wait_for(
            program,
            [&] {
                return zwtest::count_of(ask("GetCamera", ", \"CameraSelection\": \"All\""),
                                        "\"CameraStatus\": \"Ready\"") == 2;
            },
            120))
            << program.output();
        for (int shot = 0; shot < 3; ++shot) {
            const size_t before = count();
            EXPECT_NE(ask("Shoot", ", \"CameraSelection\": \"All\"").find("\"msg_result\": true"), std::string::npos);
            if (end == ShutdownAtOnce && shot == 2) break;
            ASSERT_TRUE(wait_for(
                program, [&] { return count() >= before + 2; }, 120))
                << program.output();
        }
        if (end == Kill) {
            program.signal(SIGKILL);
            program.wait(60);
        } else {
            EXPECT_NE(ask("Shutdown", "").find("\"msg_result\": true"), std::string::npos);
            EXPECT_EQ(program.wait(120), 0);
        }
    }
    const std::set<std::string> names = photo_names(home);
    EXPECT_GE(names.size(), 16u);
    for (const std::string& name : names) {
        const bool numbered =
            name.rfind("PEP_", 0) == 0 && name.size() > 8 && name.find_first_not_of("0123456789", 4) == name.size() - 4;
        EXPECT_TRUE(numbered) << name;
    }
}

// The example script shoots with two simulated cameras, prints where the
// photos went (into the log) and shuts the program down.
TEST(ProgramScripts, ExampleScriptShootsWithTwoSimulatedCameras) {
    apptest::Program program;
    program.home = zwtest::make_temp_dir("example");
    ASSERT_TRUE(program.start({"--cli", "--run", ZW_EXAMPLES_DIR "/shoot_simulated.py"}));
    int code = -1;
    const bool ended = zwtest::wait_on_progress(
        [&](std::string& progress) {
            int status = 0;
            if (waitpid(program.pid, &status, WNOHANG) == program.pid) {
                program.pid = -1;
                code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return true;
            }
            progress =
                std::to_string(zwtest::cpu_ticks_of(program.pid)) + " " + std::to_string(program.output().size());
            return false;
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }, 120);
    ASSERT_TRUE(ended) << program.output();
    EXPECT_EQ(code, 0) << program.output();
    const std::string log = zwtest::read_file_string(apptest::log_path(program.home));
    std::vector<std::string> photos;
    for (const auto& entry : fs::directory_iterator(program.home + "/Pictures/Pelloro 5"))
        if (entry.path().extension() == ".jpg") photos.push_back(entry.path().string());
    EXPECT_EQ(photos.size(), 2u) << log;
    for (const std::string& photo : photos) EXPECT_NE(log.find("]   " + photo + "\n"), std::string::npos) << photo;
    for (const char* line : {"running script from command line: ", "starting script: ", "] script completed\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_EQ(log.find("ASSERT"), std::string::npos) << log;
}

}  // namespace

namespace {

// The reply that reaches a client waiting on its socket while the program
// ends: waited for as long as the program runs on a processor or writes its
// output, and for a moment after its end; "" when none came. code gets the
// exit code (-1 when the program did not end).
std::string reply_while_it_ends(apptest::Program& program, void* socket, int& code) {
    std::string reply;
    code = -1;
    const auto take = [&](long timeout_ms) {
        zmq_pollitem_t item{socket, 0, ZMQ_POLLIN, 0};
        if (zmq_poll(&item, 1, timeout_ms) <= 0) return false;
        zmq_msg_t msg;
        zmq_msg_init(&msg);
        if (zmq_msg_recv(&msg, socket, ZMQ_DONTWAIT) >= 0)
            reply.assign(static_cast<const char*>(zmq_msg_data(&msg)), zmq_msg_size(&msg));
        zmq_msg_close(&msg);
        return !reply.empty();
    };
    zwtest::wait_on_progress(
        [&](std::string& progress) {
            if (reply.empty()) take(0);
            int status = 0;
            if (program.pid > 0 && waitpid(program.pid, &status, WNOHANG) == program.pid) {
                program.pid = -1;
                code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (program.pid < 0) return true;
            progress =
                std::to_string(zwtest::cpu_ticks_of(program.pid)) + " " + std::to_string(program.output().size());
            return false;
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }, 60);
    // A reply that left before the end is in this process's hands within moments.
    if (reply.empty()) take(5000);
    return reply;
}

// A request still waiting when the program stops gets its reply: a Shoot
// held behind the download of its camera's last photo is answered false
// (with its own header numbers) when SIGTERM, SIGINT or a script's Shutdown
// ends the program, and the client has that reply before the program is gone.
// One case per ending, each a test of its own: a sanitizer build on a
// loaded machine takes minutes for one.
class ProgramStop : public ::testing::TestWithParam<const char*> {};

TEST_P(ProgramStop, AShootHeldAtTheEndIsAnsweredFalse) {
    // 200 MiB: at the simulated cameras' 30 MiB/s its download outlasts the
    // time the second Shoot needs to come.
    const std::string photos = zwtest::make_temp_dir("held-photos");
    {
        std::string jpeg = "\xff\xd8\xff\xd9";
        jpeg.resize(size_t(200) << 20, '\0');
        zwtest::write_file_string(photos + "/big.jpg", jpeg);
    }
    {
        const std::string how = GetParam();
        apptest::Program program;
        program.home = zwtest::make_temp_dir("held");
        std::string server, publisher;
        apptest::write_api_options(program.home, server, publisher);
        // The script sends Shutdown once the file named by ZW_SHUTDOWN_NOW is there.
        const std::string trigger = program.home + "/shutdown-now";
        const std::string script = program.home + "/stopper.py";
        zwtest::write_file_string(script,
                                  "import apphooks, json, os, time\n"
                                  "while apphooks.check_status() and not os.path.exists(os.environ['ZW_SHUTDOWN_NOW']):\n"
                                  "    time.sleep(0.05)\n"
                                  "if apphooks.check_status():\n"
                                  "    apphooks.send_request(json.dumps({'msg_type': 'Request', 'msg_id': 'Shutdown',\n"
                                  "                                      'msg_seq_num': 1, 'msg_user_id': 1}))\n"
                                  "    apphooks.recv_reply()\n");
        program.env = {{"ZW_SHUTDOWN_NOW", trigger}};
        ASSERT_TRUE(program.start({"--cli", "--api", "--run", script}));
        ASSERT_TRUE(apptest::wait_for_output(program, "opened External API req/rep server on:")) << program.output();
        const auto ask = [&](const std::string& msg_id, const std::string& fields) {
            return apptest::request(server, "{\"msg_type\": \"Request\", \"msg_id\": \"" + msg_id +
                                                "\", \"msg_seq_num\": 1, \"msg_user_id\": 1" + fields + "}");
        };
        EXPECT_NE(ask("SetConfig", ", \"ConfigKey\": \"zwcamera.test_photo_path\", \"ConfigValue\": \"" + photos + "\"")
                      .find("\"msg_result\": true"),
                  std::string::npos);
        EXPECT_NE(ask("SetConfig", ", \"ConfigKey\": \"zwcamera.num_test_devices\", \"ConfigValue\": \"1\"")
                      .find("\"msg_result\": true"),
                  std::string::npos);
        ASSERT_TRUE(wait_for(
            program,
            [&] {
                return ask("GetCamera", ", \"CameraSelection\": \"All\"").find("\"CameraStatus\": \"Ready\"") !=
                       std::string::npos;
            },
            120))
            << program.output();
        ASSERT_NE(ask("Shoot", ", \"CameraSelection\": \"All\"").find("\"msg_result\": true"), std::string::npos);

        // The second Shoot waits for the first photo's download.
        void* context = zmq_ctx_new();
        void* socket = zmq_socket(context, ZMQ_REQ);
        int linger = 0;
        zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof(linger));
        ASSERT_EQ(zmq_connect(socket, server.c_str()), 0);
        const std::string held =
            R"({"msg_type": "Request", "msg_id": "Shoot", "msg_seq_num": 6, "msg_user_id": 9, "CameraSelection": "All"})";
        ASSERT_GE(zmq_send(socket, held.data(), held.size(), 0), 0);
        ASSERT_TRUE(wait_for(
            program, [&] { return zwtest::count_of(program.output(), "camera request: Shoot") == 2; }, 120))
            << program.output();

        if (how == "SIGTERM") program.signal(SIGTERM);
        if (how == "SIGINT") program.signal(SIGINT);
        if (how == "Shutdown") zwtest::write_file_string(trigger, "");
        int code = -1;
        const std::string reply = reply_while_it_ends(program, socket, code);
        zmq_close(socket);
        zmq_ctx_term(context);
        EXPECT_EQ(code, 0) << program.output();
        EXPECT_EQ(reply,
                  "{\n  \"msg_type\": \"Reply\",\n  \"msg_id\": \"Shoot\",\n  \"msg_seq_num\": 6,\n  \"msg_user_id\": "
                  "9,\n  \"msg_result\": false\n}");
        const std::string log = zwtest::read_file_string(apptest::log_path(program.home));
        EXPECT_NE(log.find("discarding 1 API requests"), std::string::npos) << log;
        EXPECT_EQ(log.find("ASSERT"), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, ProgramStop, ::testing::Values("SIGTERM", "SIGINT", "Shutdown"));

}  // namespace

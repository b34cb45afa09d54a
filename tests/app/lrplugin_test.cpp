// The Lightroom link against a fake plug-in (fake_lrplugin.py), and the
// plug-in's installation.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zmq.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include "app_support.h"
#include "zw/app/app_ag.h"
#include "zw/core/file.h"
#include "zw/core/filesys.h"

namespace {

namespace fs = std::filesystem;

const char* const kFailure = "{ \"msg_type\": \"Reply\", \"msg_id\": 0, \"msg_seq_num\": 0, \"msg_result\": false }";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The fake plug-in as a child process: commands go to its standard input,
// its reports come from its standard output (see fake_lrplugin.py).
class FakePlugin {
public:
    ~FakePlugin() { stop(); }

    // Listens on the ports given (0: free ones); false when it did not start.
    bool start(int request = 0, int publisher = 0) {
        stop();
        reports.clear();
        lines.clear();
        int to_child[2], from_child[2];
        if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return false;
        zwtest::childexec_t exec;
        zwtest::childexec_prepare(
            exec, {"/usr/bin/python3", ZW_FAKE_LRPLUGIN, std::to_string(request), std::to_string(publisher)}, {});
        pid_ = fork();
        if (pid_ == 0) {
            dup2(to_child[0], 0);
            dup2(from_child[1], 1);
            execve(exec.argv[0], exec.argv.data(), exec.envp.data());
            _exit(127);
        }
        close(to_child[0]);
        close(from_child[1]);
        in_ = to_child[1];
        out_ = from_child[0];
        fcntl(out_, F_SETFL, O_NONBLOCK);
        if (pid_ < 0) return false;
        for (int i = 0; i < 600 && reports.empty(); ++i) {
            pollfd item{out_, POLLIN, 0};
            poll(&item, 1, 100);
            pump();
        }
        return !reports.empty() && std::sscanf(reports[0].c_str(), "ports %d %d", &request_port, &publisher_port) == 2;
    }

    // Ends it and waits for it to be gone: its ports are closed.
    void stop() {
        if (pid_ > 0) {
            command("quit");
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
        for (int* fd : {&in_, &out_}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
    }

    void command(const std::string& line) {
        const std::string text = line + "\n";
        if (in_ >= 0) {
            EXPECT_EQ(write(in_, text.data(), text.size()), ssize_t(text.size()));
        }
    }

    // Writes the bytes on the request connection in one write.
    void send(const std::string& bytes) {
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        for (unsigned char c : bytes) {
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        command("send " + hex);
    }

    // Takes what it has reported so far, without waiting.
    void pump() {
        char buf[65536];
        ssize_t n;
        while (out_ >= 0 && (n = read(out_, buf, sizeof(buf))) > 0) partial_.append(buf, size_t(n));
        size_t end;
        while ((end = partial_.find('\n')) != std::string::npos) {
            std::string report = partial_.substr(0, end);
            partial_.erase(0, end + 1);
            if (report.rfind("line ", 0) == 0)
                lines.push_back(report.substr(5));
            else
                reports.push_back(report);
        }
    }

    size_t count(const std::string& report) const { return size_t(std::count(reports.begin(), reports.end(), report)); }
    std::string request_endpoint() const { return "tcp://127.0.0.1:" + std::to_string(request_port); }
    std::string publisher_endpoint() const { return "tcp://127.0.0.1:" + std::to_string(publisher_port); }

    int request_port = 0;
    int publisher_port = 0;
    std::vector<std::string> reports;  // all but the lines
    std::vector<std::string> lines;    // received on the publisher connection, without the newline

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string partial_;
};

// The running logic with the link on, and the fake plug-in listening.
class Lightroom : public apptest::LogicTest {
protected:
    void SetUp() override {
        LogicTest::SetUp();
        ASSERT_TRUE(fake.start());
        use_endpoints(fake.request_endpoint(), fake.publisher_endpoint());
        ctx->options.enableLightroomPlugin = true;
    }

    void use_endpoints(const std::string& server, const std::string& publisher) {
        zw::string_copy_cstr(ctx->options.lightroomServerEndpoint, server.c_str());
        zw::string_copy_cstr(ctx->options.lightroomPublisherEndpoint, publisher.c_str());
        zw::version_increment(ctx->options.changeVersion);
    }

    // Runs step until done holds; false once nothing the fake reports or the
    // link counts has moved for 30 s.
    bool until(const std::function<bool()>& done, const std::function<void()>& step) {
        return zwtest::wait_on_progress(
            [&](std::string& progress) {
                fake.pump();
                const zw::lrplugin_t& link = ctx->lrplugin;
                progress = std::to_string(fake.reports.size()) + " " + std::to_string(fake.lines.size()) + " " +
                           std::to_string(link.request_in) + " " + std::to_string(link.reply_out) + " " +
                           std::to_string(link.events_out) + " " + std::to_string(link.is_connected);
                return done();
            },
            step, 30);
    }
    bool until(const std::function<bool()>& done) {
        return until(done, [&] { tick(5); });
    }

    void connect() {
        ASSERT_TRUE(until([&] { return ctx->lrplugin.is_connected && fake.count("accepted publisher") > 0; }));
        // The link's publisher socket takes up the connection on its own I/O
        // thread, after the plug-in accepted it, and drops what is sent to it
        // before: an event that arrives shows the way open.
        const size_t seen = fake.lines.size();
        ASSERT_TRUE(until(
            [&] {
                for (size_t i = seen; i < fake.lines.size(); ++i)
                    if (contains(fake.lines[i], "\"msg_id\": \"CameraUpdated\"")) return true;
                return false;
            },
            [&] {
                apptest::relay_event(ctx->grid, zw::GRIDMSG_CameraUpdated);
                tick(5);
            }));
    }

    // The first reply line the fake receives after the lines it has now.
    std::string reply_after(size_t seen) {
        std::string reply;
        EXPECT_TRUE(until([&] {
            for (size_t i = seen; i < fake.lines.size() && reply.empty(); ++i)
                if (contains(fake.lines[i], "\"msg_type\": \"Reply\"")) reply = fake.lines[i];
            return !reply.empty();
        }));
        return reply;
    }

    // Sends one frame and returns the reply line it got.
    std::string exchange(const std::string& frame) {
        const size_t seen = fake.lines.size();
        fake.send(frame);
        return reply_after(seen);
    }

    // Sends one frame and waits until the link's socket has something to read.
    void send_and_wait_readable(const std::string& frame) {
        const size_t sent = fake.count("sent");
        fake.send(frame);
        ASSERT_TRUE(until([&] { return fake.count("sent") > sent; },
                          [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }));
        wait_readable();
    }

    void wait_readable() {
        zmq_pollitem_t item{ctx->lrplugin.socket, 0, ZMQ_POLLIN, 0};
        ASSERT_TRUE(until([&] { return zmq_poll(&item, 1, 0) == 1; }, [&] { zmq_poll(&item, 1, 10); }));
    }

    FakePlugin fake;
};

const char* const kSetSequenceNum =
    R"({"msg_type": "Request", "msg_id": "SetSequenceNum", "msg_seq_num": 41, "msg_user_id": 9, "PhotoSequenceNum": 3})";
const char* const kGetCamera =
    R"({"msg_type": "Request", "msg_id": "GetCamera", "msg_seq_num": 2, "CameraSelection": "All"})";

TEST_F(Lightroom, ConnectionFollowsThePluginAcrossARestart) {
    zwtest::StdoutCapture capture;
    connect();
    EXPECT_EQ(apptest::config_value("zwcamera.cache_images"), "true");

    fake.stop();
    ASSERT_TRUE(until([&] { return !ctx->lrplugin.is_connected; }));
    EXPECT_EQ(apptest::config_value("zwcamera.cache_images"), "false");

    // The plug-in starts again on its ports: the link's sockets reconnect,
    // and replies and events, addressed as before, reach the new connection.
    const int request_port = fake.request_port;
    ASSERT_TRUE(fake.start(request_port, fake.publisher_port));
    connect();
    EXPECT_EQ(apptest::config_value("zwcamera.cache_images"), "true");
    const std::string reply = exchange(kSetSequenceNum);
    for (const char* part :
         {"\"msg_id\": \"SetSequenceNum\"", "\"msg_seq_num\": 41", "\"msg_user_id\": 9", "\"msg_result\": true"})
        EXPECT_TRUE(contains(reply, part)) << part << " in " << reply;
    const size_t seen = fake.lines.size();
    apptest::relay_event(ctx->grid, zw::GRIDMSG_CameraUpdated);
    ASSERT_TRUE(until([&] {
        for (size_t i = seen; i < fake.lines.size(); ++i)
            if (contains(fake.lines[i], "\"msg_id\": \"CameraUpdated\"")) return true;
        return false;
    }));
    // Every text is one line: one JSON object per line.
    for (const std::string& line : fake.lines) {
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.front(), '{') << line;
        EXPECT_EQ(line.back(), '}') << line;
    }

    const std::string log = capture.take();
    for (const std::string& line :
         {"opened Lightroom plugin request server on:  " + fake.request_endpoint(),
          "opened Lightroom plugin event publisher on: " + fake.publisher_endpoint(),
          std::string("lightroom plugin: connected"), std::string("lightroom plugin: disconnected")})
        EXPECT_TRUE(contains(log, line)) << line;
}

TEST_F(Lightroom, EveryFrameGetsOneReplyLine) {
    zwtest::StdoutCapture capture;
    connect();
    const std::string set_sequence = kSetSequenceNum;
    struct frame_case {
        std::string frame;
        std::vector<std::string> reply_has;  // empty: the fixed failure reply
    };
    const std::vector<frame_case> cases = {
        {set_sequence, {"\"msg_id\": \"SetSequenceNum\"", "\"msg_seq_num\": 41", "\"msg_user_id\": 9"}},
        {set_sequence + "\n", {"\"msg_id\": \"SetSequenceNum\"", "\"msg_result\": true"}},
        {set_sequence.substr(0, 40), {}},
        {set_sequence.substr(40), {}},
        {set_sequence + "\n" + set_sequence, {}},
        {"hello", {}},
        {R"({"msg_type": "Request", "msg_id": "SetConfig", "msg_seq_num": 5, "msg_user_id": 6,)"
         R"( "ConfigKey": "zwtest.lr", "ConfigValue": "1"})",
         {"\"msg_id\": \"SetConfig\"", "\"msg_seq_num\": 5", "\"msg_user_id\": 6", "\"msg_result\": false"}},
        {R"({"msg_type": "Request", "msg_id": "Shutdown", "msg_seq_num": 7})",
         {"\"msg_id\": \"Shutdown\"", "\"msg_seq_num\": 7", "\"msg_result\": false"}},
    };
    for (const frame_case& c : cases) {
        const std::string reply = exchange(c.frame);
        if (c.reply_has.empty()) {
            EXPECT_EQ(reply, kFailure) << c.frame;
        }
        for (const std::string& part : c.reply_has) EXPECT_TRUE(contains(reply, part)) << c.frame << " -> " << reply;
    }
    EXPECT_EQ(ctx->lrplugin.request_in, zw::u32(cases.size()));
    EXPECT_EQ(ctx->lrplugin.reply_out, ctx->lrplugin.request_in);
    EXPECT_EQ(apptest::config_value("zwtest.lr"), "");
    EXPECT_TRUE(contains(capture.take(), "ignoring Lightroom request to shutdown"));
}

// The link is read directly here, without ticks, so that the grid answers a
// forwarded request only when this thread's messages are dispatched.
TEST_F(Lightroom, ReadingWaitsForTheReplyAndStopsAtANotification) {
    zwtest::StdoutCapture quiet;
    connect();
    zw::lrplugin_t& link = ctx->lrplugin;
    const zw::u32 in = link.request_in;
    auto dispatch_until_replied = [&] {
        ASSERT_TRUE(until([&] { return link.reply_out == link.request_in; },
                          [] { zw::msgchannel_dispatch(10, zw::TIMEUNIT_Milliseconds); }));
    };

    send_and_wait_readable(kGetCamera);
    zw::lrplugin_read(link);
    EXPECT_EQ(link.request_in, in + 1);
    EXPECT_EQ(link.reply_out, in);
    EXPECT_EQ(zw::lrplugin_input_socket(link), nullptr);
    // The next request waits while the first one has no reply.
    send_and_wait_readable("hello");
    zw::lrplugin_read(link);
    EXPECT_EQ(link.request_in, in + 1);
    dispatch_until_replied();
    zw::lrplugin_read(link);
    EXPECT_EQ(link.request_in, in + 2);
    EXPECT_EQ(link.reply_out, in + 2);

    // Behind a pending request: the plug-in's request connection goes and
    // comes back (two notifications), then a request. Each notification
    // ends a read.
    send_and_wait_readable(kGetCamera);
    zw::lrplugin_read(link);
    EXPECT_EQ(link.request_in, in + 3);
    const size_t accepted = fake.count("accepted request");
    fake.command("drop");
    ASSERT_TRUE(until([&] { return fake.count("accepted request") > accepted; },
                      [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }));
    send_and_wait_readable("hello");
    dispatch_until_replied();
    zw::lrplugin_read(link);
    EXPECT_FALSE(link.is_connected);
    EXPECT_EQ(link.request_in, in + 3);
    wait_readable();
    zw::lrplugin_read(link);
    EXPECT_TRUE(link.is_connected);
    EXPECT_EQ(link.request_in, in + 3);
    wait_readable();
    zw::lrplugin_read(link);
    EXPECT_EQ(link.request_in, in + 4);
    EXPECT_EQ(link.reply_out, in + 4);
}

// True while the thread sleeps in poll(2).
bool sleeps_in_poll(pid_t tid) {
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    const std::string call = zwtest::read_file_string(task + "/syscall");
    const std::string stat = zwtest::read_file_string(task + "/stat");
    const size_t name_end = stat.rfind(')');
    const bool sleeping = name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] == 'S';
    return sleeping &&
           (call.rfind(std::to_string(SYS_poll) + " ", 0) == 0 || call.rfind(std::to_string(SYS_ppoll) + " ", 0) == 0);
}

// The request socket is one of the inputs the tick's wait polls: a request
// that arrives while the tick waits is taken, and answered, in that wait.
TEST_F(Lightroom, ARequestEndsTheTicksWait) {
    zwtest::StdoutCapture quiet;
    connect();
    for (int i = 0; i < 3; ++i) tick(50);
    zw::lrplugin_t& link = ctx->lrplugin;
    const size_t seen = fake.lines.size();
    const pid_t tick_thread = pid_t(syscall(SYS_gettid));
    // Another input (a message from the camera thread) can end a wait before
    // the request comes: the request is then taken by the next ticks, and the
    // test tries again.
    bool taken_in_the_wait = false;
    for (int attempt = 0; attempt < 5 && !taken_in_the_wait; ++attempt) {
        const zw::u32 in = link.request_in;
        // Sent once the tick sleeps in its last wait, the only poll of a tick
        // that sleeps; answered at once, as the link may not set options.
        std::thread plugin([&] {
            for (int i = 0; i < 60000 && !sleeps_in_poll(tick_thread); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            fake.send(
                R"({"msg_type": "Request", "msg_id": "SetConfig", "msg_seq_num": 41, "ConfigKey": "k", "ConfigValue": "v"})");
        });
        tick(10000);
        plugin.join();
        taken_in_the_wait = link.request_in == in + 1 && link.reply_out == in + 1;
        ASSERT_TRUE(until([&] { return link.request_in == in + 1 && link.reply_out == in + 1; }));
    }
    EXPECT_TRUE(taken_in_the_wait);
    EXPECT_TRUE(contains(reply_after(seen), "\"msg_seq_num\": 41"));
}

// A new request endpoint while the plug-in is connected: the link counts it
// as gone until the new socket's notification says otherwise.
TEST_F(Lightroom, ANewRequestEndpointFollowsThePluginThere) {
    zwtest::StdoutCapture quiet;
    connect();
    // Nobody listens there.
    use_endpoints("tcp://127.0.0.1:" + std::to_string(apptest::free_port()), fake.publisher_endpoint());
    tick();
    EXPECT_FALSE(ctx->lrplugin.is_connected);
    EXPECT_EQ(apptest::config_value("zwcamera.cache_images"), "false");
    // A second plug-in listens there.
    FakePlugin other;
    ASSERT_TRUE(other.start());
    use_endpoints(other.request_endpoint(), fake.publisher_endpoint());
    ASSERT_TRUE(until([&] { return ctx->lrplugin.is_connected; }));
    EXPECT_EQ(apptest::config_value("zwcamera.cache_images"), "true");
    ASSERT_TRUE(until([&] {
        other.pump();
        return other.count("accepted request") == 1;
    }));
}

// A plug-in that keeps sending. Queued requests are taken at most
// LRPLUGIN_MAX_READS a read, the rest on the following reads; while a flood
// lasts the ticks go on and an External API request is answered; every
// request taken gets its reply. Each frame is an invalid request, answered at
// once with the failure reply.
TEST_F(Lightroom, AFloodingPluginDoesNotHoldTheTick) {
    zwtest::StdoutCapture quiet;
    connect();
    zw::lrplugin_t& link = ctx->lrplugin;
    const zw::u32 in = link.request_in;
    auto sent_so_far = [&] { return fake.count("sent"); };
    auto all_answered = [&](size_t sent) {
        zmq_pollitem_t item{link.socket, 0, ZMQ_POLLIN, 0};
        return fake.count("sent") >= sent && link.reply_out == link.request_in && zmq_poll(&item, 1, 0) == 0;
    };

    // Queued while nothing reads: separate writes, each acknowledged.
    constexpr size_t kQueued = 100;
    const size_t sent_before = sent_so_far();
    for (size_t i = 0; i < kQueued; ++i) fake.send("hello");
    ASSERT_TRUE(until([&] { return sent_so_far() >= sent_before + kQueued; },
                      [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }));
    wait_readable();
    int reads = 0;
    ASSERT_TRUE(until([&] { return all_answered(sent_before + kQueued); },
                      [&] {
                          const zw::u32 before = link.request_in;
                          zw::lrplugin_read(link);
                          reads += 1;
                          EXPECT_LE(link.request_in - before, zw::LRPLUGIN_MAX_READS);
                          zmq_pollitem_t item{link.socket, 0, ZMQ_POLLIN, 0};
                          // A read stops short of the queue's end only at the bound.
                          if (zmq_poll(&item, 1, 0) == 1) {
                              EXPECT_EQ(link.request_in - before, zw::LRPLUGIN_MAX_READS);
                          }
                      }));
    const zw::u32 frames = link.request_in - in;
    EXPECT_GE(reads, int((frames + zw::LRPLUGIN_MAX_READS - 1) / zw::LRPLUGIN_MAX_READS));
    EXPECT_LE(frames, zw::u32(kQueued));

    // A flood while the logic ticks: the External API's request is answered.
    std::atomic<bool> stop{false};
    std::atomic<size_t> flooded{0};
    std::thread flood([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!stop && flooded < 3000 && std::chrono::steady_clock::now() < end) {
            fake.send("hello");
            flooded += 1;
        }
    });
    ASSERT_TRUE(until([&] { return link.request_in - in > frames + 2 * zw::LRPLUGIN_MAX_READS; }));
    const zw::u32 api_replies = ctx->externalapi.reply_out;
    auto reply = std::async(std::launch::async, [&] { return apptest::request(server, kGetCamera, 60000); });
    const bool answered = until([&] { return ctx->externalapi.reply_out != api_replies; });
    stop = true;
    flood.join();
    EXPECT_TRUE(answered);
    EXPECT_NE(reply.get().find("\"msg_result\": true"), std::string::npos);
    // The rest of the flood is read on the following ticks, and answered:
    // one failure line reaches the plug-in for each frame taken.
    ASSERT_TRUE(until([&] { return all_answered(sent_before + kQueued + flooded); }));
    auto failures = [&] { return size_t(std::count(fake.lines.begin(), fake.lines.end(), std::string(kFailure))); };
    EXPECT_TRUE(until([&] { return failures() >= size_t(link.request_in - in); }));
    EXPECT_EQ(failures(), size_t(link.request_in - in));
}

// A GetCamera with its own sequence number.
std::string get_camera(int seq) {
    return R"({"msg_type": "Request", "msg_id": "GetCamera", "msg_seq_num": )" + std::to_string(seq) +
           R"(, "CameraSelection": "All"})";
}

// A plug-in busy elsewhere stops reading its replies until the link's sends
// fail; the reply it missed is given up, and once it reads again the next
// request gets its reply.
TEST_F(Lightroom, ABusyPluginGetsItsRepliesAgainOnceItReads) {
    zwtest::StdoutCapture capture;
    connect();
    zw::lrplugin_t& link = ctx->lrplugin;
    fake.command("hold");
    // Events pile up in the link's queue and the connection until a send fails.
    bool failed = false;
    ASSERT_TRUE(until([&] { return failed; },
                      [&] {
                          const zw::u32 before = link.events_out;
                          for (int i = 0; i < 50; ++i) apptest::relay_event(ctx->grid, zw::GRIDMSG_CameraUpdated);
                          tick(1);
                          failed = link.events_out - before < 50;
                      }));
    const zw::u32 in = link.request_in;
    fake.send(get_camera(31));
    ASSERT_TRUE(until([&] { return link.request_in == in + 1 && link.reply_out == link.request_in; }));
    // It reads again: what the link queued reaches it, then a new request
    // gets its reply.
    fake.command("release");
    ASSERT_TRUE(until([&] { return fake.lines.size() >= link.events_out; }));
    const std::string reply = exchange(get_camera(32));
    EXPECT_TRUE(contains(reply, "\"msg_seq_num\": 32")) << reply;
    EXPECT_TRUE(contains(reply, "\"msg_result\": true")) << reply;
    // One Warning for the run of failed sends.
    const std::string log = capture.take();
    EXPECT_EQ(zwtest::count_of(log, "failed to send Lightroom plugin"), 1) << log;
}

// The plug-in's connections go while a request waits for its reply, and come
// back a while later (a reload, or Lightroom restarting): each way, the link
// reads on, and replies and events reach the new connections.
TEST_F(Lightroom, TheLinkAnswersAgainAfterItsConnectionsComeBack) {
    zwtest::StdoutCapture quiet;
    connect();
    zw::lrplugin_t& link = ctx->lrplugin;
    const std::vector<std::vector<std::string>> cases = {{"publisher"}, {"request"}, {"request", "publisher"}};
    int seq = 100;
    for (const std::vector<std::string>& roles : cases) {
        const std::string which = roles.size() == 2 ? "both" : roles[0];
        send_and_wait_readable(get_camera(++seq));
        zw::lrplugin_read(link);
        ASSERT_EQ(link.reply_out + 1, link.request_in) << which;
        for (const std::string& role : roles) {
            const size_t closed = fake.count("closed " + role);
            fake.command("unlisten " + role);
            fake.command("drop " + role);
            ASSERT_TRUE(until([&] { return fake.count("closed " + role) > closed; },
                              [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }))
                << which;
            // The link's socket has the connection's end to read.
            void* socket = role == "request" ? link.socket : link.publisher_socket;
            zmq_pollitem_t item{socket, 0, ZMQ_POLLIN, 0};
            ASSERT_TRUE(until([&] { return zmq_poll(&item, 1, 0) == 1; }, [&] { zmq_poll(&item, 1, 10); })) << which;
        }
        // The grid's reply comes while the connections are gone.
        ASSERT_TRUE(until([&] { return link.reply_out == link.request_in; },
                          [] { zw::msgchannel_dispatch(10, zw::TIMEUNIT_Milliseconds); }))
            << which;
        for (const std::string& role : roles) {
            const size_t accepted = fake.count("accepted " + role);
            fake.command("listen " + role);
            ASSERT_TRUE(until([&] { return fake.count("accepted " + role) > accepted; })) << which;
        }
        ASSERT_TRUE(until([&] { return link.is_connected; })) << which;
        // The reply that waited may reach the new connection first: the
        // plug-in tells them apart by their numbers.
        const size_t asked = fake.lines.size();
        fake.send(get_camera(++seq));
        const std::string number = "\"msg_seq_num\": " + std::to_string(seq);
        EXPECT_TRUE(until([&] {
            for (size_t i = asked; i < fake.lines.size(); ++i)
                if (contains(fake.lines[i], "\"msg_type\": \"Reply\"") && contains(fake.lines[i], number)) return true;
            return false;
        })) << which;
        const size_t seen = fake.lines.size();
        apptest::relay_event(ctx->grid, zw::GRIDMSG_CameraUpdated);
        EXPECT_TRUE(until([&] {
            for (size_t i = seen; i < fake.lines.size(); ++i)
                if (contains(fake.lines[i], "\"msg_id\": \"CameraUpdated\"")) return true;
            return false;
        })) << which;
    }
}

// Log entries of a capture, without the tick's once-a-second rate line and
// the camera thread's own entries; bytes: their size.
int entries_of(const std::string& log, size_t* bytes = nullptr) {
    static const std::regex header(R"(\[\d\d:\d\d:\d\d\.\d\d\d +(\w+) +\w+: *\d+\] (app logic:)?)");
    int n = 0;
    if (bytes) *bytes = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), header); it != std::sregex_iterator(); ++it) {
        if ((*it)[1] == "Camera" || (*it)[2].matched) continue;
        n += 1;
        const size_t start = size_t(it->position());
        const size_t end = log.find("\n[", start);
        if (bytes) *bytes += (end == std::string::npos ? log.size() : end + 1) - start;
    }
    return n;
}

// A flood of junk frames from the plug-in adds a handful of log lines: the
// first refusal with the reader's detail, then one count line.
TEST_F(Lightroom, AFloodOfJunkFramesLogsAHandfulOfLines) {
    {
        zwtest::StdoutCapture quiet;
        connect();
    }
    zw::lrplugin_t& link = ctx->lrplugin;
    ctx->api.refusals.quiet_ms = 3600 * 1000;
    const std::vector<std::string> junk = {
        "hello",
        R"({"msg_type": "Request", "msg_id": "SetCon)",
        "{}",
        "[1, 2]",
        R"({"msg_type": "Request", "msg_id": "Bogus"})",
        R"({"msg_type": "Event", "msg_id": "SetConfig"})",
        std::string("\0\xff junk", 7),
    };
    constexpr size_t kFrames = 3000;
    zwtest::StdoutCapture capture;
    const zw::u32 in = link.request_in;
    const size_t sent_before = fake.count("sent");
    std::thread flood([&] {
        for (size_t i = 0; i < kFrames; ++i) fake.send(junk[i % junk.size()]);
    });
    auto failures = [&] { return size_t(std::count(fake.lines.begin(), fake.lines.end(), std::string(kFailure))); };
    const bool answered = until([&] {
        return fake.count("sent") >= sent_before + kFrames && link.reply_out == link.request_in &&
               failures() >= size_t(link.request_in - in);
    });
    flood.join();
    ASSERT_TRUE(answered);
    // The fake's last "sent" says the bytes reached this computer, not that
    // the link read them: what came late would be refused after the counts
    // are flushed, each then logged. The link reads a connection's end after
    // its data, so once the end of the request connection is read (with no
    // listener to come back to), so is every frame of the flood.
    fake.command("unlisten request");
    fake.command("drop request");
    ASSERT_TRUE(until([&] { return !link.is_connected && link.reply_out == link.request_in; }));
    ctx->api.refusals.quiet_ms = 0;
    ASSERT_TRUE(until([&] { return zw::refusals_pending(ctx->api.refusals) == 0; }));
    const std::string log = capture.take();
    const int frames = int(link.request_in - in);
    EXPECT_GT(frames, int(kFrames) / 2);
    const int lines = entries_of(log);
    EXPECT_LE(lines, 6) << log;
    EXPECT_EQ(zwtest::count_of(log, "received invalid API request:\nhello"), 1) << log;
    EXPECT_EQ(zwtest::count_of(log, "JSON parse failed at character 0:\nhello"), 1) << log;
    EXPECT_EQ(zwtest::count_of(
                  log, "received " + std::to_string(frames - 1) + " more invalid API requests from the Lightroom link"),
              1)
        << log;
    RecordProperty("flood_frames", frames);
    RecordProperty("flood_log_lines", lines);
    size_t bytes = 0;
    entries_of(log, &bytes);
    RecordProperty("flood_log_bytes", int(bytes));
}

// A request still waiting for the camera thread when the program ends is
// settled: the camera thread ends first and its answer goes out (a request
// it never answered would be discarded with a false reply).
TEST_F(Lightroom, ARequestPendingAtCloseIsSettled) {
    zwtest::StdoutCapture capture;
    connect();
    send_and_wait_readable(kGetCamera);
    zw::lrplugin_read(ctx->lrplugin);
    EXPECT_EQ(ctx->lrplugin.reply_out + 1, ctx->lrplugin.request_in);
    shutdown();
    const std::string log = capture.take();
    EXPECT_EQ(ctx->lrplugin.reply_out, ctx->lrplugin.request_in);
    EXPECT_FALSE(ctx->lrplugin.is_connected);
    EXPECT_EQ(apptest::config_value("zwcamera.cache_images"), "false");
    EXPECT_TRUE(contains(log, "closed Lightroom plugin"));
    EXPECT_TRUE(contains(log, "sending API reply:\n{ \"msg_type\": \"Reply\", \"msg_id\": \"GetCamera\"")) << log;
    EXPECT_FALSE(contains(log, "ASSERT")) << log;
}

// The program started by the plug-in ends on the plug-in's Shutdown.
TEST(LightroomProgram, ShutdownFromThePluginEndsTheProgram) {
    FakePlugin fake;
    ASSERT_TRUE(fake.start());
    apptest::Program program;
    program.home = zwtest::make_temp_dir("lightroom");
    fs::create_directories(program.home + "/.local/share/Pelloro 5");
    zwtest::write_file_string(apptest::options_path(program.home),
                              "{ \"lightroomServerEndpoint\": \"" + fake.request_endpoint() +
                                  "\", \"lightroomPublisherEndpoint\": \"" + fake.publisher_endpoint() + "\" }");
    ASSERT_TRUE(program.start({"--cli", "--lightroom"}));
    auto wait = [&](const std::function<bool()>& done) {
        return zwtest::wait_on_progress(
            [&](std::string& progress) {
                fake.pump();
                progress = program.output();
                return done();
            },
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }, 60);
    };
    ASSERT_TRUE(wait([&] {
        return contains(program.output(), "lightroom plugin: connected") && fake.count("accepted publisher") > 0;
    })) << program.output();
    fake.send(R"({"msg_type": "Request", "msg_id": "Shutdown", "msg_seq_num": 3, "msg_user_id": 1})");
    std::string reply;
    ASSERT_TRUE(wait([&] {
        for (const std::string& line : fake.lines)
            if (contains(line, "\"msg_type\": \"Reply\"")) reply = line;
        return !reply.empty();
    })) << program.output();
    EXPECT_TRUE(contains(reply, "\"msg_id\": \"Shutdown\"")) << reply;
    EXPECT_TRUE(contains(reply, "\"msg_result\": true")) << reply;
    EXPECT_EQ(program.wait(60), 0);
    const std::string out = program.output();
    EXPECT_TRUE(contains(out, "opened Lightroom plugin request server on:  " + fake.request_endpoint())) << out;
    EXPECT_TRUE(contains(out, "opened Lightroom plugin event publisher on: " + fake.publisher_endpoint()));
    EXPECT_FALSE(contains(out, "ASSERT")) << out;
}

using Install = apptest::AppTest;

std::string program_folder() { return fs::canonical("/proc/self/exe").parent_path().string(); }

TEST_F(Install, CopiesThePluginIntoTheDataFolder) {
    zw::directory_scope_t resources;
    zw::directory_set_known(resources, zw::DIRECTORYTYPE_AppResource);
    const std::string manifest = std::string(zw::directory_cstr(resources)) + "/lightroom/Pelloro5.lrplugin/Info.lua";
    ASSERT_TRUE(fs::exists(manifest));
    const std::string home = zwtest::home();
    const std::string data = zwtest::make_temp_dir("xdg");
    struct place_case {
        const char* xdg_data_home;  // null: unset
        std::string modules;
    };
    const std::vector<place_case> cases = {
        {data.c_str(), data + "/Adobe/Lightroom/Modules/Pelloro5.lrplugin"},
        {nullptr, home + "/.local/share/Adobe/Lightroom/Modules/Pelloro5.lrplugin"},
    };
    const std::string saved = std::getenv("XDG_DATA_HOME");
    for (const place_case& c : cases) {
        if (c.xdg_data_home)
            setenv("XDG_DATA_HOME", c.xdg_data_home, 1);
        else
            unsetenv("XDG_DATA_HOME");
        zwtest::StdoutCapture capture;
        EXPECT_TRUE(zw::lrplugin_install());
        const std::string log = capture.take();
        EXPECT_TRUE(contains(log, "installing Lightroom plugin to: " + c.modules)) << log;
        EXPECT_TRUE(contains(log, "copying plugin file:  " + c.modules + "/Info.lua")) << log;
        EXPECT_EQ(zwtest::read_file_string(c.modules + "/Info.lua"), zwtest::read_file_string(manifest));
        EXPECT_EQ(zwtest::read_file_string(c.modules + "/PE5Location.txt"), program_folder());
    }
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

TEST_F(Install, OverwritesItsOwnFilesKeepsOthersAndAlwaysWritesTheLocation) {
    const std::string source = zwtest::make_temp_dir("source");
    const std::string modules = zwtest::make_temp_dir("modules") + "/Pelloro5.lrplugin";
    zw::directory_scope_t from, to;
    zw::directory_set(from, zw::string_scope_t(source.c_str()));
    zw::directory_set(to, zw::string_scope_t(modules.c_str()));
    zwtest::StdoutCapture quiet;

    // Only the folder's own files are copied; the folder is made.
    zwtest::write_file_string(source + "/Info.lua", "one");
    fs::create_directories(source + "/sub");
    zwtest::write_file_string(source + "/sub/Nested.lua", "nested");
    EXPECT_TRUE(zw::lrplugin_install_folder(from, to));
    EXPECT_EQ(zwtest::read_file_string(modules + "/Info.lua"), "one");
    EXPECT_FALSE(fs::exists(modules + "/sub"));
    EXPECT_EQ(zwtest::read_file_string(modules + "/PE5Location.txt"), program_folder());

    // Again, over an older install beside a file of the user's.
    zwtest::write_file_string(source + "/Info.lua", "two");
    zwtest::write_file_string(modules + "/Mine.lua", "mine");
    zwtest::write_file_string(modules + "/PE5Location.txt", "/somewhere/else/entirely");
    EXPECT_TRUE(zw::lrplugin_install_folder(from, to));
    EXPECT_EQ(zwtest::read_file_string(modules + "/Info.lua"), "two");
    EXPECT_EQ(zwtest::read_file_string(modules + "/Mine.lua"), "mine");
    EXPECT_EQ(zwtest::read_file_string(modules + "/PE5Location.txt"), program_folder());

    // No files to copy (only a sub-folder, or no folder at all) is a failed
    // install, yet the location is written.
    fs::remove(source + "/sub/Nested.lua");
    fs::create_directories(source + "/sub/deeper");
    for (const std::string& empty : {source + "/sub", source + "/missing"}) {
        const std::string other = zwtest::make_temp_dir("other");
        zw::directory_set(from, zw::string_scope_t(empty.c_str()));
        zw::directory_set(to, zw::string_scope_t(other.c_str()));
        EXPECT_FALSE(zw::lrplugin_install_folder(from, to)) << empty;
        EXPECT_EQ(zwtest::read_file_string(other + "/PE5Location.txt"), program_folder()) << empty;
    }
}

}  // namespace

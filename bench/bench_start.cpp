// Start-up time of the program with its window beside the command line's, in
// one run: the built program started as `pelloro --cli --api` until its
// External API answers, then as `pelloro --api` on an Xvfb display of its
// own until its main window is mapped and painted, a few rounds in turn.
// Each start has a new HOME. Counters (medians over the rounds, seconds from
// the fork): cli_api_s; gui_mapped_s (the main window mapped), gui_painted_s
// (its first paint: most of the window shows drawn panels, neither the
// black of an unpainted GL window nor the server's background), gui_api_s;
// painted_per_cli = gui_painted_s / cli_api_s (goal at most 2).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zmq.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "xvfb_display.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 3;
constexpr double kGiveUpSeconds = 120;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// One started program: its HOME with the API on free loopback ports.
struct child_t {
    pid_t pid = -1;
    std::string home;
    std::string server;
    Clock::time_point start;
};

bool child_start(child_t& c, const std::vector<std::string>& args) {
    char pattern[] = "/tmp/bench_start_XXXXXX";
    if (!mkdtemp(pattern)) return false;
    c.home = pattern;
    c.server = "tcp://127.0.0.1:" + std::to_string(free_port());
    const std::string publisher = "tcp://127.0.0.1:" + std::to_string(free_port());
    fs::create_directories(c.home + "/.local/share/Pelloro 5");
    std::ofstream(c.home + "/.local/share/Pelloro 5/pelloro5_options.json")
        << "{ \"apiServerEndpoint\": \"" << c.server << "\", \"apiPublisherEndpoint\": \"" << publisher << "\" }";
    std::vector<std::string> env = {"HOME=" + c.home, "XDG_DATA_HOME=" + c.home + "/.local/share",
                                    "XDG_CONFIG_HOME=" + c.home + "/.config", "XDG_CACHE_HOME=" + c.home + "/.cache"};
    for (const char* keep : {"PATH", "DISPLAY", "LANG", "LP_NUM_THREADS"})
        if (const char* v = getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    std::vector<std::string> all = {ZW_PELLORO_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string out = c.home + "/program-output.txt";
    c.start = Clock::now();
    c.pid = fork();
    if (c.pid < 0) return false;
    if (c.pid == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return true;
}

void child_stop(child_t& c) {
    if (c.pid > 0) {
        kill(c.pid, SIGTERM);
        bool ended = false;
        for (int i = 0; i < 600 && !ended; ++i) {
            ended = waitpid(c.pid, nullptr, WNOHANG) == c.pid;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!ended) {
            kill(c.pid, SIGKILL);
            waitpid(c.pid, nullptr, 0);
        }
        c.pid = -1;
    }
    std::error_code ec;
    if (!c.home.empty()) fs::remove_all(c.home, ec);
}

bool child_running(const child_t& c) { return c.pid > 0 && waitpid(c.pid, nullptr, WNOHANG) == 0; }

// Seconds from the start until the API answered a request, sent once and
// delivered as soon as the program binds its port; -1 when it never did.
double await_api(const child_t& c, const std::atomic<bool>& stop) {
    void* context = zmq_ctx_new();
    void* socket = zmq_socket(context, ZMQ_REQ);
    int linger = 0, reconnect_ms = 5, timeout_ms = 100;
    zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
    zmq_setsockopt(socket, ZMQ_RECONNECT_IVL, &reconnect_ms, sizeof reconnect_ms);
    zmq_setsockopt(socket, ZMQ_RCVTIMEO, &timeout_ms, sizeof timeout_ms);
    const std::string text =
        R"({"msg_type": "Request", "msg_id": "GetCamera", "msg_seq_num": 1, "msg_user_id": 1, "CameraSelection": "All"})";
    double seconds = -1;
    if (zmq_connect(socket, c.server.c_str()) == 0 && zmq_send(socket, text.data(), text.size(), 0) >= 0) {
        char buf[256];
        while (!stop && seconds_since(c.start) < kGiveUpSeconds) {
            if (zmq_recv(socket, buf, sizeof buf, 0) >= 0) {
                seconds = seconds_since(c.start);
                break;
            }
        }
    }
    zmq_close(socket);
    zmq_ctx_term(context);
    return seconds;
}

// The window's title and process, as Qt sets them.
std::string window_text_property(Display* dpy, Window w, const char* name) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, 1024, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) == Success &&
        data) {
        if (format == 8) text.assign(reinterpret_cast<char*>(data), count);
        if (format == 32 && count > 0) text = std::to_string(*reinterpret_cast<unsigned long*>(data));
        XFree(data);
    }
    return text;
}

// Whether the window shows its painted frame and panels: at least a quarter
// of its pixels are neither black nor white. An unpainted window shows
// black, or the server's background; the painted window of the default
// arrangement has two fifths of drawn panels, menus and tabs around the
// GPU panes, which stay black while they show nothing.
//
// The look must cost the program little: it shares the program's two cores
// and is taken every few milliseconds. A full read of the window through the
// X socket (about 3 MB) with a function call a pixel cost this benchmark 0.24
// to 0.35 s of CPU for three starts and delayed the first paint it measured
// by 0.03-0.1 s. The window is read into shared memory instead, and one pixel
// in 4 x 4 is counted: 0.07 s for three starts.
struct windowlook_t {
    XImage* image = nullptr;
    XShmSegmentInfo shm{};
    bool shared = false;  // MIT-SHM works with this server
    bool tried = false;
};

void windowlook_release(Display* dpy, windowlook_t& look) {
    if (look.image) {
        XShmDetach(dpy, &look.shm);
        XSync(dpy, False);
        XDestroyImage(look.image);
        shmdt(look.shm.shmaddr);
        look.image = nullptr;
    }
}

// An image of width x height in shared memory, kept while the size holds.
XImage* windowlook_image(Display* dpy, windowlook_t& look, int width, int height) {
    if (look.image && look.image->width == width && look.image->height == height) return look.image;
    windowlook_release(dpy, look);
    if (!look.tried) {
        look.tried = true;
        look.shared = XShmQueryExtension(dpy);
    }
    if (!look.shared) return nullptr;
    const int screen = DefaultScreen(dpy);
    look.image = XShmCreateImage(dpy, DefaultVisual(dpy, screen), unsigned(DefaultDepth(dpy, screen)), ZPixmap, nullptr,
                                 &look.shm, unsigned(width), unsigned(height));
    if (!look.image) return nullptr;
    look.shm.shmid = shmget(IPC_PRIVATE, size_t(look.image->bytes_per_line) * size_t(height), IPC_CREAT | 0600);
    look.shm.shmaddr = look.image->data = static_cast<char*>(shmat(look.shm.shmid, nullptr, 0));
    look.shm.readOnly = False;
    const bool attached = look.shm.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(dpy, &look.shm);
    XSync(dpy, False);
    shmctl(look.shm.shmid, IPC_RMID, nullptr);  // goes with the last detach
    if (!attached) {
        XDestroyImage(look.image);
        look.image = nullptr;
        look.shared = false;
    }
    return look.image;
}

bool window_painted(Display* dpy, Window w, windowlook_t& look) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(dpy, w, &attributes) || attributes.map_state != IsViewable) return false;
    // The part on the screen: the server refuses to read beyond it.
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    const int left = std::max(0, -x), top = std::max(0, -y);
    const int width = std::min(attributes.width, DisplayWidth(dpy, DefaultScreen(dpy)) - x) - left;
    const int height = std::min(attributes.height, DisplayHeight(dpy, DefaultScreen(dpy)) - y) - top;
    if (width <= 0 || height <= 0) return false;
    // Shared memory where the server gives it, else a copy through the socket.
    XImage* shared = windowlook_image(dpy, look, width, height);
    const bool in_shared = shared && XShmGetImage(dpy, w, shared, left, top, AllPlanes);
    XImage* image =
        in_shared ? shared : XGetImage(dpy, w, left, top, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!image) return false;
    const bool direct = image->bits_per_pixel == 32;  // read in place, not a call a pixel
    constexpr int kStep = 4;
    long drawn = 0, total = 0;
    for (int row = 0; row < height; row += kStep) {
        const auto* line = reinterpret_cast<const uint32_t*>(image->data + size_t(row) * size_t(image->bytes_per_line));
        for (int col = 0; col < width; col += kStep) {
            const unsigned long p = (direct ? line[col] : XGetPixel(image, col, row)) & 0xffffff;
            drawn += p != 0 && p != 0xffffff;
            ++total;
        }
    }
    if (!in_shared) XDestroyImage(image);
    return total > 0 && drawn * 4 >= total;
}

struct guistart_t {
    double mapped = -1;
    double painted = -1;
    double api = -1;
};

// The program's window on the display: seconds to its mapping and to its
// first paint, and to its API's first answer.
guistart_t gui_start(Display* dpy) {
    guistart_t r;
    child_t c;
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    XSync(dpy, True);
    if (!child_start(c, {"--api"})) {
        child_stop(c);
        return r;
    }
    std::atomic<bool> stop{false};
    std::thread api([&] { r.api = await_api(c, stop); });
    const std::string pid = std::to_string(c.pid);
    windowlook_t look;
    Window window = 0;
    while (r.painted < 0 && child_running(c) && seconds_since(c.start) < kGiveUpSeconds) {
        while (XPending(dpy)) {
            XEvent event;
            XNextEvent(dpy, &event);
            if (event.type != MapNotify || window || event.xmap.override_redirect) continue;
            const Window w = event.xmap.window;
            if (window_text_property(dpy, w, "_NET_WM_PID") == pid &&
                window_text_property(dpy, w, "_NET_WM_NAME").rfind("Pelloro 5", 0) == 0) {
                window = w;
                r.mapped = seconds_since(c.start);
            }
        }
        if (window && window_painted(dpy, window, look)) r.painted = seconds_since(c.start);
        if (r.painted < 0) std::this_thread::sleep_for(std::chrono::milliseconds(window ? 5 : 2));
    }
    // The API is waited for too, so that both come from the same start.
    if (r.painted < 0) {
        std::fprintf(stderr, "no painted window after %.2f s (%s)\n", seconds_since(c.start),
                     child_running(c) ? "running" : "the program ended");
        stop = true;
    }
    api.join();
    windowlook_release(dpy, look);
    XSelectInput(dpy, DefaultRootWindow(dpy), NoEventMask);
    child_stop(c);
    return r;
}

double cli_start() {
    child_t c;
    double seconds = -1;
    if (child_start(c, {"--cli", "--api"})) {
        std::atomic<bool> stop{false};
        seconds = await_api(c, stop);
    }
    child_stop(c);
    return seconds;
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A window that went between the event and the read is not an error here.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

void BM_StartWindowBesideCli(benchmark::State& state) {
    XSetErrorHandler(ignore_x_error);
    zwtest::xvfbdisplay_t display;
    std::string why;
    if (!zwtest::xvfb_display_start(display, &why)) {
        state.SkipWithError(("no Xvfb: " + why).c_str());
        return;
    }
    Display* dpy = XOpenDisplay(display.name.c_str());
    if (!dpy) {
        zwtest::xvfb_display_stop(display);
        state.SkipWithError("cannot open the Xvfb display");
        return;
    }
    std::vector<double> cli, mapped, painted, gui_api;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            cli.push_back(cli_start());
            const guistart_t g = gui_start(dpy);
            mapped.push_back(g.mapped);
            painted.push_back(g.painted);
            gui_api.push_back(g.api);
            std::fprintf(stderr, "round %d: cli api %.2f s; window mapped %.2f s, painted %.2f s, api %.2f s\n",
                         round + 1, cli.back(), g.mapped, g.painted, g.api);
        }
    }
    XCloseDisplay(dpy);
    zwtest::xvfb_display_stop(display);
    if (std::count(painted.begin(), painted.end(), -1.0) || std::count(cli.begin(), cli.end(), -1.0))
        state.SkipWithError("a start did not come to its API or window");
    state.counters["cli_api_s"] = median(cli);
    state.counters["gui_mapped_s"] = median(mapped);
    state.counters["gui_painted_s"] = median(painted);
    state.counters["gui_api_s"] = median(gui_api);
    state.counters["painted_per_cli"] = median(cli) > 0 ? median(painted) / median(cli) : 0.0;
}
BENCHMARK(BM_StartWindowBesideCli)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

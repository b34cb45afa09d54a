/*
 * Runs a test program inside a throwaway home folder and gives its tests helpers for waiting,
 * files, shell commands, network namespaces and captured output. run_tests points the environment
 * at the folder and records its path before the first test starts, because make_temp_dir builds on
 * that path. The namespace functions work through shell commands and judge them by exit status.
 * The output capture and the file size limit change state of the whole process, so each puts it
 * back in its destructor.
 */
#include "test_support.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace zwtest {

static std::string g_home;

#if defined(__SANITIZE_THREAD__)
constexpr double k_stall_scale = 4;
#else
constexpr double k_stall_scale = 1;
#endif

int count_of(const std::string& text, const std::string& what) {
    // An empty text is found at every position and would advance the search by nothing, so the
    // loop would never end.
    if (what.empty()) return 0;
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Each round asks first and checks the stall afterwards, so work that finishes during a long step
// still counts as success. Changed text restarts the stall clock. The loop has no pause of its
// own: step has to supply one, or it spins.
bool wait_on_progress(const std::function<bool(std::string& progress)>& reached, const std::function<void()>& step,
                      double stall_seconds, std::string* progress) {
    using clock = std::chrono::steady_clock;
    const auto stall = std::chrono::duration<double>(stall_seconds * k_stall_scale);
    std::string now, before;
    auto moved = clock::now();
    for (bool first = true;; first = false) {
        now.clear();
        if (reached(now)) break;
        if (first || now != before) {
            before = now;
            moved = clock::now();
        } else if (clock::now() - moved > stall) {
            if (progress) *progress = now;
            return false;
        }
        step();
    }
    if (progress) *progress = now;
    return true;
}

unsigned long long folder_bytes(const std::string& dir) {
    unsigned long long n = 0;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(dir, ec)) {
        // A file that vanishes between the listing and this call sets ec; file_size then returns
        // the largest value, which must not be added.
        const std::uintmax_t size = e.is_regular_file(ec) ? e.file_size(ec) : 0;
        if (!ec) n += size;
    }
    return n;
}

unsigned long long cpu_ticks_of(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The fields after the command's name, which may hold spaces: state,
    // then ten more before user time and system time.
    const size_t end = text.rfind(')');
    if (end == std::string::npos) return 0;
    std::istringstream in(text.substr(end + 2));
    std::string field;
    for (int i = 0; i < 11 && in >> field; ++i) {}
    unsigned long long user = 0, system = 0;
    in >> user >> system;
    return user + system;
}

bool run_shell(const std::string& command, std::string* out) {
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return false;
    std::string text;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    const int status = pclose(p);
    if (out) *out = text;
    return status == 0;
}

std::string shell_quoted(const std::string& text) {
    std::string q = "'";
    // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote
    // and opens them again: it's becomes 'it'\''s'.
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

netnsresult_t netnspair_make(netnspair_t& pair, const std::string& prefix, const char* const address[2],
                             std::string& why) {
    if (!run_shell("unshare -n true", &why)) return netnsresult_t::Refused;
    const std::string id = std::to_string(getpid());
    for (int i = 0; i < 2; ++i) pair.ns[i] = pair.veth[i] = prefix + id + (i == 0 ? "a" : "b");
    netnspair_remove(pair);  // a leftover of a crashed run that had this process id
    // Set before the first command and after netnspair_remove, which clears it, so a make that
    // stops halfway still counts as something to remove.
    pair.is_made = true;
    if (!run_shell("ip netns add " + pair.ns[0], &why) || !run_shell("ip netns add " + pair.ns[1], &why) ||
        !run_shell("ip link add " + pair.veth[0] + " type veth peer name " + pair.veth[1], &why))
        return netnsresult_t::Refused;
    for (int i = 0; i < 2; ++i) {
        const std::string in = "ip -n " + pair.ns[i] + " ";
        // The end has to be moved first, because the later commands run inside the namespace and
        // would not find it there.
        if (!run_shell("ip link set " + pair.veth[i] + " netns " + pair.ns[i], &why) ||
            !run_shell(in + "addr add " + address[i] + "/24 dev " + pair.veth[i], &why) ||
            !run_shell(in + "link set " + pair.veth[i] + " up", &why) || !run_shell(in + "link set lo up", &why))
            return netnsresult_t::Failed;
    }
    return netnsresult_t::Made;
}

// Failures are ignored, as some of the names may not exist. Deleting one end of a veth pair
// deletes the other too, so veth[0] is enough.
void netnspair_remove(netnspair_t& pair) {
    for (int i = 0; i < 2; ++i)
        if (!pair.ns[i].empty()) run_shell("ip netns del " + pair.ns[i]);
    if (!pair.veth[0].empty()) run_shell("ip link del " + pair.veth[0]);
    pair.is_made = false;
}

void set_home(const std::string& h) { g_home = h; }

// A test still running near its ctest time-out shows where it is: ctest
// kills a process that overstays without a word, so shortly before, the
// stacks of every thread go to the error output (through gdb). The wait is
// ZWTEST_HANG_SECONDS, 270 unless set: short of the usual 300 s time-out.
static void watch_for_hang() {
    const char* given = std::getenv("ZWTEST_HANG_SECONDS");
    const int seconds = given ? std::atoi(given) : 270;
    if (seconds <= 0) return;
    // Where Yama restricts ptrace, a process may trace only its descendants; gdb is started below
    // this one, so it needs this permission.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    std::thread([seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        std::fprintf(stderr, "\n*** test process still running after %d s; its threads:\n", seconds);
        // The order of the redirections counts: gdb's output is sent to the error output first,
        // and only then are gdb's own errors thrown away.
        const std::string command = "env -u LD_PRELOAD gdb -p " + std::to_string(getpid()) +
                                    " -batch -nx -q -ex 'thread apply all bt 40' 1>&2 2>/dev/null";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "*** no stacks: gdb could not attach\n");
    }).detach();
}

int run_tests(int argc, char** argv) {
    char tmpl[] = "/tmp/zwtest-home-XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (!made) {
        perror("mkdtemp");
        return 2;
    }
    std::string h = made;
    setenv("HOME", h.c_str(), 1);
    // The XDG variables take precedence over HOME, so values inherited from the user would lead
    // out of the temporary folder.
    setenv("XDG_DATA_HOME", (h + "/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (h + "/.config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (h + "/.cache").c_str(), 1);
    unsetenv("SNAP_USER_COMMON");
    set_home(h);

    testing::InitGoogleTest(&argc, argv);
    if (!testing::GTEST_FLAG(list_tests)) watch_for_hang();
    int rc = RUN_ALL_TESTS();

    std::error_code ec;
    std::filesystem::remove_all(h, ec);
    return rc;
}
const std::string& home() { return g_home; }

std::string make_temp_dir(const char* name) {
    static std::atomic<int> counter{0};
    std::string dir = g_home + "/tmp-" + name + "-" + std::to_string(counter++);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    return dir;
}

std::string read_file_string(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file_string(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

StdoutCapture::StdoutCapture() : active_(true) {
    // Text still in the buffer was printed before the capture and would otherwise land in it.
    fflush(stdout);
    testing::internal::CaptureStdout();
}

StdoutCapture::~StdoutCapture() {
    if (active_) take();
}

std::string StdoutCapture::take() {
    if (active_) {
        fflush(stdout);
        text_ = testing::internal::GetCapturedStdout();
        active_ = false;
        // An assertion that failed while the output was captured printed its
        // message into the capture: it is shown again, or it would be lost.
        if (testing::Test::HasFailure()) {
            for (size_t at = text_.find(": Failure\n"); at != std::string::npos;
                 at = text_.find(": Failure\n", at + 1)) {
                // Shows the text from the start of the failure's line up to the next line that
                // begins with a square bracket, as gtest's status lines do, and at most 2000
                // characters.
                const size_t begin = text_.rfind('\n', at) == std::string::npos ? 0 : text_.rfind('\n', at) + 1;
                size_t end = text_.find("\n[", at);
                end = std::min(end == std::string::npos ? text_.size() : end, begin + 2000);
                std::fprintf(stderr, "%s\n", text_.substr(begin, end - begin).c_str());
            }
        }
    }
    return text_;
}

void childexec_prepare(childexec_t& c, std::vector<std::string> args,
                       const std::vector<std::pair<std::string, std::string>>& set) {
    c.args = std::move(args);
    c.env.clear();
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        // The = belongs to the comparison: without it, setting PATH would also drop PATHEXT.
        for (const auto& [name, value] : set) replaced = replaced || entry.rfind(name + "=", 0) == 0;
        if (!replaced) c.env.push_back(entry);
    }
    for (const auto& [name, value] : set) c.env.push_back(name + "=" + value);
    c.argv.clear();
    c.envp.clear();
    // Pointers are taken only when both lists are complete, since a growing vector moves its
    // strings. They point into this c, so a copy of it would still point here.
    for (std::string& a : c.args) c.argv.push_back(a.data());
    c.argv.push_back(nullptr);
    for (std::string& e : c.env) c.envp.push_back(e.data());
    c.envp.push_back(nullptr);
}

FileSizeLimit::FileSizeLimit(unsigned long long max_bytes) {
    // Done before the limit is lowered, as SIGXFSZ by default kills the process.
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit r{};
    getrlimit(RLIMIT_FSIZE, &r);
    old_soft_ = r.rlim_cur;
    // Only the soft limit moves; the hard one stays, so the destructor can raise it again without
    // privileges.
    r.rlim_cur = rlim_t(max_bytes);
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &r), 0);
}

FileSizeLimit::~FileSizeLimit() {
    rlimit r{};
    getrlimit(RLIMIT_FSIZE, &r);
    r.rlim_cur = rlim_t(old_soft_);
    setrlimit(RLIMIT_FSIZE, &r);
    signal(SIGXFSZ, old_handler_);
}

}  // namespace zwtest

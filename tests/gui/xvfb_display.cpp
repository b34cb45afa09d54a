// A private X display for GL tests and benchmarks.
#include "xvfb_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zwtest {

namespace {

// Reads the display number Xvfb writes to its -displayfd descriptor once it
// accepts connections. The server may take long on a loaded machine: the
// read waits while the process lives, up to a generous bound.
bool read_display_number(int fd, int pid, int& number, std::string& why) {
    std::string text;
    for (int waited_ms = 0; waited_ms < 120000;) {
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, 100);
        if (r < 0 && errno != EINTR) {
            why = std::string("poll: ") + std::strerror(errno);
            return false;
        }
        if (r > 0) {
            char buf[32];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) {
                text.append(buf, size_t(n));
                if (text.find('\n') != std::string::npos) break;
                continue;
            }
            if (n == 0) break;  // the server closed it (ended, or wrote without newline)
        } else {
            waited_ms += 100;
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            why = "Xvfb ended before it was ready";
            return false;
        }
    }
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || end == text.c_str() || v < 0) {
        why = "Xvfb gave no display number";
        return false;
    }
    number = int(v);
    return true;
}

}  // namespace

bool xvfb_display_start(xvfbdisplay_t& display, std::string* why) {
    std::string reason;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        if (why) *why = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    // Everything the child needs is made before the fork.
    const std::string fd_text = std::to_string(fds[1]);
    // -noreset: by default the server resets when its last client leaves,
    // and a client connecting during the reset is refused. A process that
    // ends one application and starts the next (the GUI benchmark makes a
    // window several times over) then found no display and aborted.
    std::vector<std::string> args = {"Xvfb",         "-displayfd", fd_text, "-screen", "0",
                                     "1600x1000x24", "-nolisten",  "tcp",   "-noreset"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid < 0) {
        if (why) *why = std::string("fork: ") + std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        // The server ends with the test process, even when that one crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        fcntl(fds[1], F_SETFD, 0);  // the write end survives exec
        const int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        execvp("Xvfb", argv.data());
        _exit(127);
    }
    close(fds[1]);
    int number = -1;
    const bool ok = read_display_number(fds[0], pid, number, reason);
    close(fds[0]);
    if (!ok) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        if (why) *why = reason;
        return false;
    }
    display.pid = pid;
    display.number = number;
    display.name = ":" + std::to_string(number);
    setenv("DISPLAY", display.name.c_str(), 1);
    return true;
}

void xvfb_display_stop(xvfbdisplay_t& display) {
    if (display.pid <= 0) return;
    kill(display.pid, SIGTERM);
    int status = 0;
    while (waitpid(display.pid, &status, 0) < 0 && errno == EINTR) {}
    display.pid = -1;
    display.number = -1;
    display.name.clear();
}

}  // namespace zwtest

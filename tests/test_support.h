// Helpers shared by the tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "zw/core/context.h"

namespace zwtest {

void set_home(const std::string& home);
// The temporary HOME of this test process.
const std::string& home();
// A fresh empty folder inside the temporary HOME.
std::string make_temp_dir(const char* name);
// The whole file as bytes ("" when it cannot be read).
std::string read_file_string(const std::string& path);
// Writes the file anew with the bytes of text.
void write_file_string(const std::string& path, const std::string& text);

// How many times `what` occurs in `text` (occurrences do not overlap): log
// lines counted in a captured log.
int count_of(const std::string& text, const std::string& what);

// Waits on work done by other processes or threads by its progress, not by a
// fixed time: `reached` is asked until it holds, with `step` run between two
// asks; it names in `progress` how far the awaited thing has come (bytes
// transferred, saves done, nodes Ready). The wait ends in failure only after
// stall_seconds in which that text stayed the same, so a busy machine that
// keeps advancing is waited for and a stuck one is not. Under
// ThreadSanitizer the stall allowed is four times longer. On failure
// `progress` holds the last text.
bool wait_on_progress(const std::function<bool(std::string& progress)>& reached, const std::function<void()>& step,
                      double stall_seconds, std::string* progress = nullptr);

// Bytes in the files of a folder, hidden temporaries too: what has been
// written there so far, for a wait on its progress.
unsigned long long folder_bytes(const std::string& dir);

// Time a live process has run on a processor, in clock ticks (0 when it is
// gone): it grows while a process starting or stopping gets on with it.
unsigned long long cpu_ticks_of(int pid);

// Runs a shell command; `out` gets what it printed, its errors included.
// True when it exited with 0.
bool run_shell(const std::string& command, std::string* out = nullptr);
// The text in single quotes for a shell command line.
std::string shell_quoted(const std::string& text);

// Two named network namespaces joined by a veth pair: end k lies in ns[k]
// with address[k]/24, and each namespace has lo up. The names hold the
// prefix and this process's id, so pairs of tests running at the same time
// never meet (an interface name holds at most 15 characters: a prefix of up
// to 6).
struct netnspair_t {
    std::string ns[2];
    std::string veth[2];
    bool is_made = false;  // something may need removing
};
enum class netnsresult_t { Made, Refused, Failed };
// Refused: this machine gives no namespaces (a test skips); Failed: a later
// step failed. `why` holds the failed command's output.
netnsresult_t netnspair_make(netnspair_t& pair, const std::string& prefix, const char* const address[2],
                             std::string& why);
// Removes the namespaces (the pair goes with them) and a pair not yet moved
// into them; also after a failed make.
void netnspair_remove(netnspair_t& pair);

// A test that runs with the core started (one reference on this thread).
// Runs the tests of the process with a temporary HOME of its own (removed at
// the end), so that no test reads or writes the real user's folders; the
// shared test main, and test programs with a main of their own.
int run_tests(int argc, char** argv);

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override { zw::context_init(); }
    void TearDown() override { zw::context_term(); }
};

// Captures standard output for the lifetime of the object.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    // Stops capturing (if still capturing) and returns what was written.
    std::string take();

private:
    bool active_;
    std::string text_;
};

// What a forked child needs to exec, made before the fork: between fork and
// exec a child of a threaded process may call nothing that allocates (another
// thread can hold the allocator's lock at the fork, and the child would wait
// on it for ever).
struct childexec_t {
    std::vector<std::string> args;  // args[0] is the program
    std::vector<std::string> env;   // NAME=value
    std::vector<char*> argv, envp;  // null-terminated views of the two
};

// This process's environment with the given variables set, and the program
// with its arguments.
void childexec_prepare(childexec_t& c, std::vector<std::string> args,
                       const std::vector<std::pair<std::string, std::string>>& set);

// A full disk for the lifetime of the object: files of this process cannot
// grow past max_bytes, and a write past it fails with EFBIG (SIGXFSZ is
// ignored meanwhile). The limit and the signal's handling are restored after.
class FileSizeLimit {
public:
    explicit FileSizeLimit(unsigned long long max_bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    unsigned long long old_soft_;
    void (*old_handler_)(int);
};

}  // namespace zwtest

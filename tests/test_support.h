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

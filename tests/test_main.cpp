// Test entry: every test process runs with a temporary HOME of its own, so no
// test ever reads or writes the real user's folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support.h"

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/zwtest-home-XXXXXX";
    const char* home = mkdtemp(tmpl);
    if (!home) {
        perror("mkdtemp");
        return 2;
    }
    std::string h = home;
    setenv("HOME", h.c_str(), 1);
    setenv("XDG_DATA_HOME", (h + "/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (h + "/.config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (h + "/.cache").c_str(), 1);
    unsetenv("SNAP_USER_COMMON");
    zwtest::set_home(h);

    testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();

    std::error_code ec;
    std::filesystem::remove_all(h, ec);
    return rc;
}

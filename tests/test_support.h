// Helpers shared by the tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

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

// A test that runs with the core started (one reference on this thread).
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

}  // namespace zwtest

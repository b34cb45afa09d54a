#include "test_support.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace zwtest {

static std::string g_home;

void set_home(const std::string& h) { g_home = h; }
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
    }
    return text_;
}

}  // namespace zwtest

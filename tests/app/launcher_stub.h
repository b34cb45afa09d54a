// A recording launcher for the tests that open files and folders: an
// "xdg-open" and an editor "myeditor" first on PATH, each writing its
// arguments as one line "[a][b]" to a record file.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "test_support.h"

namespace apptest {

struct LauncherStub {
    std::string bin;
    std::string record;
    std::string old_path;

    void install() {
        bin = zwtest::make_temp_dir("bin");
        record = bin + "/record.txt";
        const std::string script =
            "#!/bin/sh\n{ for a in \"$@\"; do printf '[%s]' \"$a\"; done; printf '\\n'; } >> '" + record + "'\n";
        for (const char* name : {"xdg-open", "myeditor"}) {
            zwtest::write_file_string(bin + "/" + name, script);
            chmod((bin + "/" + name).c_str(), 0755);
        }
        old_path = getenv("PATH");
        setenv("PATH", (bin + ":" + old_path).c_str(), 1);
    }
    void remove() { setenv("PATH", old_path.c_str(), 1); }

    // The recorded calls, once count lines are there, or once the record
    // stopped growing for 10 s.
    std::string calls(size_t count) const {
        std::string text;
        zwtest::wait_on_progress(
            [&](std::string& progress) {
                text = zwtest::read_file_string(record);
                progress = std::to_string(text.size());
                return size_t(std::count(text.begin(), text.end(), '\n')) >= count;
            },
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(25)); }, 10);
        return text;
    }
};

}  // namespace apptest

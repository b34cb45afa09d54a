// The offscreen platform with one screen of a chosen size, for tests that
// check that windows fit a screen smaller or larger than the default one. It
// takes effect for the application object made while it is held.
#pragma once

#include <QPoint>
#include <QRect>
#include <QWidget>
#include <cstdlib>
#include <string>

#include "test_support.h"

namespace apptest {

class OffscreenScreen {
public:
    OffscreenScreen(int width, int height) {
        if (const char* old = std::getenv("QT_QPA_PLATFORM")) {
            had = true;
            saved = old;
        }
        const std::string config = zwtest::make_temp_dir("screen") + "/screen.json";
        zwtest::write_file_string(config, R"({"screens": [{"name": "Screen", "x": 0, "y": 0, "width": )" +
                                              std::to_string(width) + R"(, "height": )" + std::to_string(height) +
                                              R"(, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
    }
    ~OffscreenScreen() {
        if (had)
            setenv("QT_QPA_PLATFORM", saved.c_str(), 1);
        else
            unsetenv("QT_QPA_PLATFORM");
    }
    OffscreenScreen(const OffscreenScreen&) = delete;
    OffscreenScreen& operator=(const OffscreenScreen&) = delete;

private:
    bool had = false;
    std::string saved;
};

// Where a widget lies on the screen.
inline QRect screen_rect(const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

}  // namespace apptest

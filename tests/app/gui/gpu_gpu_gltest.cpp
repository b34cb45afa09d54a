// The GPU context on a real OpenGL context (Xvfb, llvmpipe).
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <cstdlib>
#include <string>

// The test main gave the process an X display of its own and Qt's xcb platform.
TEST(GpuDisplay, OwnDisplayAndXcb) {
    const char* display = std::getenv("DISPLAY");
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display[0], ':');
    EXPECT_STREQ(std::getenv("QT_QPA_PLATFORM"), "xcb");
}

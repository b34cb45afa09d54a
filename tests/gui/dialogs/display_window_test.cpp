// Display windows: full screen with F2, Esc and the pane's own button, the
// pane gone after the close event, windows opened from "View > New Display"
// that live apart, and the window's closeDialogs closing every one of them.
#include <QAction>
#include <QPointer>
#include <QToolButton>
#include <set>
#include <string>
#include <vector>

#include "gui_fixture.h"
#include "shot_support.h"
#include "zw/gui/dialogs/display_window.h"
#include "zw/gui/mainwindow.h"
#include "zw/gui/panels/display.h"

using namespace zw;

namespace {

class DisplayTest : public apptest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        QObject::connect(app, &GUIApplication::statusMessage, app,
                         [this](const char* text) { messages.push_back(text); });
    }

    // The display windows open now.
    static std::vector<DisplayDialog*> displays() {
        std::vector<DisplayDialog*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<DisplayDialog*>(w); d && d->isVisible()) out.push_back(d);
        return out;
    }

    std::vector<std::string> messages;
};

// The window as built, then a table of switches: F2 and the pane's button
// toggle full screen and say how to leave only on the way in; Esc returns to
// the place and size before, and in the normal state leaves it open.
TEST_F(DisplayTest, FullScreenSwitches) {
    runApp([&] {
        // Offscreen, the main window's embedded GPU windows keep the
        // activation: the display window is looked at on its own.
        app->mainWindow()->hide();
        DisplayDialog d(zw::gui_deps(app), nullptr);
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Pelloro 5 Display"));
        EXPECT_EQ(d.size(), QSize(700, 500));
        EXPECT_FALSE(d.isModal());
        const Qt::WindowFlags flags = d.windowFlags();
        for (Qt::WindowType hint : {Qt::WindowTitleHint, Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint,
                                    Qt::WindowMaximizeButtonHint, Qt::WindowCloseButtonHint})
            EXPECT_TRUE(flags & hint) << hint;
        ASSERT_NE(d.display(), nullptr);
        EXPECT_EQ(d.display()->parent(), &d);
        d.show();
        d.activateWindow();
        // The bound is a hang guard only: activation comes within a few events.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&d, 60000));
        // The pane fills the window edge to edge.
        EXPECT_EQ(d.display()->geometry(), d.rect());
        apptest::keep(d.grab().toImage(), "display");
        const QRect normal = d.geometry();

        struct step {
            const char* what;
            bool full;
            size_t messages;
        };
        const step steps[] = {{"F2", true, 1},      {"F2", false, 1},    {"F2", true, 2},
                              {"Esc", false, 2},    {"Esc", false, 2},   {"button", true, 3},
                              {"button", false, 3}, {"button", true, 4}, {"Esc", false, 4}};
        for (const step& s : steps) {
            SCOPED_TRACE(s.what);
            const std::string what = s.what;
            if (what == "F2")
                QTest::keyClick(&d, Qt::Key_F2);
            else if (what == "Esc")
                QTest::keyClick(&d, Qt::Key_Escape);
            else
                d.display()->fullScreenButton()->click();
            EXPECT_EQ(d.isFullScreen(), s.full);
            EXPECT_TRUE(d.isVisible());
            EXPECT_EQ(messages.size(), s.messages);
            if (!s.full) {
                EXPECT_EQ(d.geometry(), normal);
            }
        }
        EXPECT_EQ(messages.back(), "Press ESC to exit full screen");
        EXPECT_EQ(d.display()->fullScreenButton()->toolTip(), QStringLiteral("Fullscreen Display"));
    });
}

// The window's "New Display Window" opens one more window each time, without parent and
// deleted on close. Closing one destroys its pane in the close event (a reset
// that comes later does nothing) and leaves the other working; closeDialogs
// closes and deletes every one still open.
TEST_F(DisplayTest, NewDisplayWindowsLiveApartUntilCloseDialogs) {
    runApp([&] {
        MainWindow* window = app->mainWindow();
        auto* newDisplay = window->findChild<QAction*>("actionNewDisplay");
        ASSERT_NE(newDisplay, nullptr);
        EXPECT_EQ(newDisplay->text(), QStringLiteral("New Display Window"));
        newDisplay->trigger();
        newDisplay->trigger();
        std::vector<DisplayDialog*> open = displays();
        ASSERT_EQ(open.size(), 2u);
        QPointer<DisplayDialog> first = open[0], second = open[1];
        for (DisplayDialog* d : open) {
            EXPECT_EQ(d->parent(), nullptr);
            EXPECT_TRUE(d->testAttribute(Qt::WA_DeleteOnClose));
            ASSERT_NE(d->display(), nullptr);
        }
        EXPECT_NE(first->display(), second->display());
        // Display indices: the main window's is 0, extra windows take the
        // lowest free one from 1, and a closed window's index is taken again.
        const u32 firstIndex = first->display()->displayIndex();
        EXPECT_EQ(std::set<u32>({firstIndex, second->display()->displayIndex()}), std::set<u32>({1u, 2u}));

        QPointer<DisplayPanel> firstPane = first->display();
        first->close();
        EXPECT_TRUE(firstPane.isNull());
        EXPECT_EQ(first->display(), nullptr);
        first->handleResetLayout();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(first.isNull());

        ASSERT_FALSE(second.isNull());
        ASSERT_NE(second->display(), nullptr);
        second->handleResetLayout();
        second->toggleFullScreen();
        EXPECT_TRUE(second->isFullScreen());
        second->exitFullScreen();
        EXPECT_FALSE(second->isFullScreen());

        newDisplay->trigger();
        open = displays();
        ASSERT_EQ(open.size(), 2u);
        QPointer<DisplayDialog> third = open[0] == second ? open[1] : open[0];
        ASSERT_NE(third->display(), nullptr);
        EXPECT_EQ(third->display()->displayIndex(), firstIndex);
        Q_EMIT window->closeDialogs();
        EXPECT_TRUE(displays().empty());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(second.isNull());
        EXPECT_TRUE(third.isNull());
        EXPECT_TRUE(window->isVisible());
    });
}

}  // namespace

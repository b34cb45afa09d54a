// The main window when the program was started minimised and a system tray
// is there: on the test's own X server, a window of the test owns the tray
// selection, so that Qt sees a tray.
#include <xcb/xcb.h>

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <cstring>
#include <filesystem>

#include "gui_fixture.h"
#include "zw/gui/dialogs/error.h"
#include "zw/gui/mainwindow.h"

using namespace zw;

namespace {

// A stand-in system tray: a window that owns "_NET_SYSTEM_TRAY_S0".
struct faketray_t {
    xcb_connection_t* conn = nullptr;
    xcb_window_t window = 0;

    bool start() {
        conn = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(conn)) return false;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
        window = xcb_generate_id(conn);
        xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        const char* name = "_NET_SYSTEM_TRAY_S0";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, uint16_t(std::strlen(name)), name), nullptr);
        if (!atom) return false;
        xcb_set_selection_owner(conn, window, atom->atom, XCB_CURRENT_TIME);
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(conn, xcb_get_selection_owner(conn, atom->atom), nullptr);
        const bool owned = owner && owner->owner == window;
        free(owner);
        free(atom);
        return owned;
    }
    void stop() {
        if (!conn) return;
        if (window) xcb_destroy_window(conn, window);
        xcb_disconnect(conn);
        conn = nullptr;
    }
};

class MainWindowTrayTest : public apptest::GuiTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(tray.start());
        GuiTest::SetUp();
    }
    void TearDown() override {
        GuiTest::TearDown();
        tray.stop();
    }
    faketray_t tray;
};

// Started minimised with a tray: the window starts hidden; a close hides it,
// writes nothing and keeps the program running; shown again, "Exit" ends the
// run with 0, its quit passing the window (which hides instead of refusing
// the close), and still nothing is written.
TEST_F(MainWindowTrayTest, MinimisedCloseHidesAndExitStillEnds) {
    const std::string uistate = std::string(directory_cstr(context_data_dir())) + "/pelloro5_uistate.ini";
    ctx->options.startMinimised = true;
    bool startedHidden = false, hiddenByClose = false, runningAfterClose = false, shownAgain = false;
    bool trayAvailable = false;
    std::vector<std::string> openAtExit;
    QTimer::singleShot(0, app, [&] {
        trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
        MainWindow* w = app->mainWindow();
        startedHidden = !w->isVisible();
        w->show();
        EXPECT_TRUE(w->isVisible());
        w->close();
        hiddenByClose = !w->isVisible();
        // What the close left behind (a quit, a deferred delete) has been
        // handled once the posted events have gone through.
        QPointer<MainWindow> alive(w);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        runningAfterClose = !alive.isNull() && app->mainWindow() == w;
        w->show();
        shownAgain = w->isVisible();
        EXPECT_TRUE(soundsSettled());
        w->findChild<QAction*>("actionExit")->trigger();
    });
    // A hang guard only: a window that refused its close would cancel the
    // quit; the error dialog of the failed run is then closed.
    QTimer::singleShot(60000, app, [&] {
        for (QWidget* t : QApplication::topLevelWidgets())
            if (t->isVisible())
                openAtExit.push_back(t->metaObject()->className() + (" " + t->objectName().toStdString()));
        answerModal<ErrorDialog>([](ErrorDialog* d) { d->reject(); });
        QCoreApplication::exit(7);
    });
    EXPECT_EQ(app->run(), 0);
    ctx->options.startMinimised = false;
    EXPECT_TRUE(trayAvailable);
    EXPECT_TRUE(openAtExit.empty()) << ::testing::PrintToString(openAtExit);
    EXPECT_TRUE(startedHidden);
    EXPECT_TRUE(hiddenByClose);
    EXPECT_TRUE(runningAfterClose);
    EXPECT_TRUE(shownAgain);
    EXPECT_FALSE(std::filesystem::exists(uistate));
}

// With a tray, "Minimise to System Tray" hides the window; the tray's
// "Show Window" brings it back.
TEST_F(MainWindowTrayTest, MinimiseToTrayHides) {
    runApp([&] {
        ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
        MainWindow* w = app->mainWindow();
        ASSERT_TRUE(w->isVisible());
        w->findChild<QAction*>("actionMinimiseToSystemTray")->trigger();
        EXPECT_FALSE(w->isVisible());
        ASSERT_NE(app->tray(), nullptr);
        EXPECT_TRUE(app->tray()->isVisible());
        QAction* show = nullptr;
        for (QAction* a : app->tray()->contextMenu()->actions())
            if (a->text() == "Show Window") show = a;
        ASSERT_NE(show, nullptr);
        show->trigger();
        EXPECT_TRUE(w->isVisible());
    });
}

}  // namespace

// The log panel against the real core log and its channel: lines from the
// test thread and from a second thread, the pause buffer, the level menu and
// the line history.
#include <QCheckBox>
#include <QGroupBox>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTextBlock>
#include <QWidgetAction>
#include <atomic>
#include <thread>

#include "gui_fixture.h"
#include "launcher_stub.h"
#include "zw/gui/panels/log.h"
#include "zw/core/channel.h"
#include "zw/core/context.h"

using namespace zw;

namespace {

class LogPanelTest : public apptest::GuiTest {
protected:
    void TearDown() override {
        delete panel;
        panel = nullptr;
        GuiTest::TearDown();
    }

    // The panel with lineHistory lines, its view emptied of what the log
    // held before.
    void make(int history) {
        ctx->options.lineHistory = history;
        dropWindowPanels<LogPanel>();  // one reader of the log
        panel = new LogPanel(zw::gui_deps(app), nullptr);
        drain();
        text()->clear();
    }
    // Reads the channel empty: one call stops after 5 ms, which a busy
    // machine may spend on a few lines.
    void drain() {
        while (!channel_is_empty(*log_channel())) panel->consumeLog();
    }
    QPlainTextEdit* text() { return panel->findChild<QPlainTextEdit*>("textLog"); }
    QCheckBox* pause() { return panel->findChild<QCheckBox*>("checkPause"); }
    QSpinBox* history() { return panel->findChild<QSpinBox*>("spinLineHistory"); }

    // The view's lines that hold marker, with the text after the marker.
    std::vector<std::string> lines(const std::string& marker) {
        std::vector<std::string> out;
        for (QTextBlock b = text()->document()->begin(); b.isValid(); b = b.next()) {
            const std::string t = b.text().toStdString();
            const size_t at = t.find(marker);
            if (at != std::string::npos) out.push_back(t.substr(at + marker.size()));
        }
        return out;
    }
    static void logLines(const char* marker, int from, int to) {
        for (int i = from; i <= to; ++i) log_print(LOGLEVEL_Info, LOGCATEGORY_App, "%s%d", marker, i);
    }

    LogPanel* panel = nullptr;
};

// The view keeps lineHistory blocks: with 3, five lines leave the last two
// and the empty block after the final newline.
TEST_F(LogPanelTest, ViewKeepsTheLineHistory) {
    make(3);
    zwtest::StdoutCapture quiet;
    logLines("hist-", 1, 5);
    drain();
    QTextDocument* doc = text()->document();
    ASSERT_EQ(doc->blockCount(), 3);
    EXPECT_NE(doc->findBlockByNumber(0).text().toStdString().find("hist-4"), std::string::npos);
    EXPECT_NE(doc->findBlockByNumber(1).text().toStdString().find("hist-5"), std::string::npos);
    EXPECT_EQ(doc->findBlockByNumber(2).text(), "");
    EXPECT_EQ(text()->maximumBlockCount(), 3);
    EXPECT_TRUE(text()->isReadOnly());
    EXPECT_FALSE(text()->isUndoRedoEnabled());
}

// Paused with lineHistory 4: ten lines, then resume shows the first four on
// lines of their own, and later lines follow on theirs. A pause and resume
// with nothing in between changes nothing.
TEST_F(LogPanelTest, PauseKeepsTheFirstLinesUpToTheHistory) {
    make(4);
    history()->setValue(100);  // the view itself keeps more than the pause
    ctx->options.lineHistory = 4;
    zwtest::StdoutCapture quiet;
    pause()->setChecked(true);
    logLines("pause-", 1, 10);
    drain();
    EXPECT_TRUE(lines("pause-").empty());
    pause()->setChecked(false);
    EXPECT_EQ(lines("pause-"), (std::vector<std::string>{"1", "2", "3", "4"}));
    logLines("pause-", 11, 12);
    drain();
    EXPECT_EQ(lines("pause-"), (std::vector<std::string>{"1", "2", "3", "4", "11", "12"}));
    const QString before = text()->toPlainText();
    pause()->setChecked(true);
    pause()->setChecked(false);
    EXPECT_EQ(text()->toPlainText(), before);
    // A new pause counts again from its first line.
    pause()->setChecked(true);
    logLines("pause-", 13, 20);
    drain();
    pause()->setChecked(false);
    EXPECT_EQ(lines("pause-"), (std::vector<std::string>{"1", "2", "3", "4", "11", "12", "13", "14", "15", "16"}));
}

// 50,000 lines from a second thread appear over several ticks of the
// running application, in order, none lost or merged; a line of invalid
// UTF-8 is one line too.
TEST_F(LogPanelTest, BurstFromAnotherThreadArrivesWhole) {
    constexpr int COUNT = 50000;
    zwtest::StdoutCapture quiet;
    runApp([&] {
        make(1000000);
        const u64 dropped = log_channel_dropped();
        int ticks = 0;
        QObject::connect(app, &GUIApplication::tick, panel, [&] { ++ticks; });
        std::atomic<bool> done{false};
        std::thread writer([&done] {
            log_print(LOGLEVEL_Info, LOGCATEGORY_App, "burst-bad \xff\xfe end");
            for (int i = 0; i < COUNT; ++i) {
                // The log drops lines that find its ring full; the writer
                // waits for the panel rather than lose them.
                while (channel_num_pending(*log_channel()) > (256u << 10))
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                log_print(LOGLEVEL_Info, LOGCATEGORY_App, "burst-%d", i);
            }
            done = true;
        });
        const bool all = zwtest::wait_on_progress(
            [&](std::string& progress) {
                progress = std::to_string(text()->document()->blockCount());
                return done && channel_is_empty(*log_channel());
            },
            [] { QTest::qWait(50); }, 60);
        writer.join();
        ASSERT_TRUE(all) << lines("burst-").size();
        const std::vector<std::string> got = lines("burst-");
        EXPECT_EQ(got[0], "bad \uFFFD\uFFFD end");
        for (int i = 0; i < COUNT; ++i) ASSERT_EQ(got[size_t(i) + 1], std::to_string(i)) << i;
        EXPECT_GT(ticks, 1);
        EXPECT_EQ(log_channel_dropped(), dropped);
    });
}

// The menu: Info, Verbose and Trace with ten category boxes each, checked
// as the log says; building it changes no level. Unchecking Trace under
// Camera switches those lines off for the file and the panel; a box whose
// level was off when the menu was built switches it on and off again.
TEST_F(LogPanelTest, LevelMenuSwitchesLevelsPerCategory) {
    log_set_levels(LOGLEVEL_Trace, LOGCATEGORY_Camera, true);
    log_set_levels(LOGLEVEL_Verbose, LOGCATEGORY_Image, false);
    bool before[3][12];
    const u32 levels[3] = {LOGLEVEL_Info, LOGLEVEL_Verbose, LOGLEVEL_Trace};
    for (int l = 0; l < 3; ++l)
        for (u32 c = 0; c < 12; ++c) before[l][c] = log_is_enabled(levels[l], c);
    make(100);
    for (int l = 0; l < 3; ++l)
        for (u32 c = 0; c < 12; ++c) EXPECT_EQ(log_is_enabled(levels[l], c), before[l][c]) << l << " " << c;

    QMenu* menu = panel->findChild<QPushButton*>("buttonLogLevels")->menu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    auto* action = qobject_cast<QWidgetAction*>(menu->actions()[0]);
    ASSERT_NE(action, nullptr);
    const QList<QGroupBox*> groups = action->defaultWidget()->findChildren<QGroupBox*>();
    ASSERT_EQ(groups.size(), 3);
    const QStringList names = {"App",      "Camera", "Database", "Font",    "General",
                               "Graphics", "Image",  "Message",  "Network", "Script"};
    const int categories[] = {0, 1, 2, 4, 5, 6, 7, 8, 9, 10};
    QCheckBox* traceCamera = nullptr;
    QCheckBox* verboseImage = nullptr;
    for (int l = 0; l < 3; ++l) {
        EXPECT_EQ(groups[l]->title(), (QStringList{"Info", "Verbose", "Trace"}[l]));
        const QList<QCheckBox*> boxes = groups[l]->findChildren<QCheckBox*>();
        ASSERT_EQ(boxes.size(), 10);
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(boxes[i]->text(), names[i]);
            EXPECT_EQ(boxes[i]->isChecked(), before[l][categories[i]]) << l << " " << i;
            const auto data = boxes[i]->property("loglevel").value<logwidgetdata_t>();
            EXPECT_EQ(data.level, int(levels[l]));
            EXPECT_EQ(data.category, categories[i]);
        }
        if (l == 1) verboseImage = boxes[6];
        if (l == 2) traceCamera = boxes[1];
    }
    ASSERT_TRUE(traceCamera->isChecked());
    traceCamera->setChecked(false);
    EXPECT_FALSE(log_is_enabled(LOGLEVEL_Trace, LOGCATEGORY_Camera));
    EXPECT_TRUE(log_is_enabled(LOGLEVEL_Trace, LOGCATEGORY_App) == before[2][0]);
    zwtest::StdoutCapture quiet;
    log_print(LOGLEVEL_Trace, LOGCATEGORY_Camera, "trace-camera-off");
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "info-camera-on");
    drain();
    EXPECT_TRUE(lines("trace-camera-off").empty());
    EXPECT_EQ(lines("info-camera-on").size(), 1u);
    const std::string file = logText();
    EXPECT_EQ(file.find("trace-camera-off"), std::string::npos);
    EXPECT_NE(file.find("info-camera-on"), std::string::npos);
    traceCamera->setChecked(true);
    EXPECT_TRUE(log_is_enabled(LOGLEVEL_Trace, LOGCATEGORY_Camera));

    // A level that was off when the menu was built switches on and off.
    ASSERT_FALSE(verboseImage->isChecked());
    verboseImage->setChecked(true);
    EXPECT_TRUE(log_is_enabled(LOGLEVEL_Verbose, LOGCATEGORY_Image));
    log_print(LOGLEVEL_Verbose, LOGCATEGORY_Image, "verbose-image-on");
    drain();
    EXPECT_EQ(lines("verbose-image-on").size(), 1u);
    verboseImage->setChecked(false);
    EXPECT_FALSE(log_is_enabled(LOGLEVEL_Verbose, LOGCATEGORY_Image));
}

// A typed line history applies on Return or when focus leaves, not per
// digit; the arrows apply at once.
TEST_F(LogPanelTest, LineHistoryAppliesWhenEditingEnds) {
    make(4000);
    QWidget window;
    panel->setParent(&window);
    auto* other = new QPushButton(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QSpinBox* spin = history();
    EXPECT_EQ(spin->value(), 4000);
    EXPECT_EQ(spin->toolTip(), "The maximum number of lines that will be stored");
    spin->setFocus();
    spin->selectAll();
    QTest::keyClicks(spin, "25");
    EXPECT_EQ(ctx->options.lineHistory, 4000);
    EXPECT_EQ(text()->maximumBlockCount(), 4000);
    QTest::keyClick(spin, Qt::Key_Return);
    EXPECT_EQ(ctx->options.lineHistory, 25);
    EXPECT_EQ(text()->maximumBlockCount(), 25);
    QTest::keyClick(spin, Qt::Key_Up);
    EXPECT_EQ(ctx->options.lineHistory, 26);
    spin->selectAll();
    QTest::keyClicks(spin, "300");
    EXPECT_EQ(ctx->options.lineHistory, 26);
    other->setFocus();
    QTRY_VERIFY(!spin->hasFocus());
    EXPECT_EQ(ctx->options.lineHistory, 300);
    EXPECT_EQ(text()->maximumBlockCount(), 300);
    panel->setParent(nullptr);
}

// "Locate Log File" flushes the log and reveals the data folder.
TEST_F(LogPanelTest, LocateLogFileRevealsTheDataFolder) {
    make(100);
    apptest::LauncherStub launcher;
    launcher.install();
    zwtest::StdoutCapture quiet;
    log_print(LOGLEVEL_Info, LOGCATEGORY_App, "flushed-before-reveal");
    const std::string path = filename_cstr(context_log_path());
    QTest::mouseClick(panel->findChild<QPushButton*>("buttonBrowse"), Qt::LeftButton);
    EXPECT_NE(zwtest::read_file_string(path).find("flushed-before-reveal"), std::string::npos);
    const std::string calls = launcher.calls(1);
    launcher.remove();
    EXPECT_EQ(calls, "[" + std::string(directory_cstr(context_data_dir())) + "]\n");
}

}  // namespace

// The error dialog after an abnormal end of the GUI: shown by the run after a
// non-zero exit code with the version line and the real log file, the log's
// folder revealed by "Browse Log", and the texts for a missing, empty or
// garbled log.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gui_fixture.h"
#include "launcher_stub.h"
#include "shot_support.h"
#include "zw/gui/dialogs/error.h"

using namespace zw;

namespace {

const std::string VERSION_LINE = "Pelloro 5 v5.1 (linux x64)\n";

class ErrorTest : public apptest::GuiTest {
protected:
    // Runs the application until it exits with code; act answers the error
    // dialog should one come.
    int runUntilExit(int code, const std::function<void(ErrorDialog*)>& act) {
        answerModal<ErrorDialog>([act](ErrorDialog* d) {
            act(d);
            if (d->isVisible()) d->reject();
        });
        QTimer::singleShot(0, app, [this, code] {
            EXPECT_TRUE(soundsSettled());
            QCoreApplication::exit(code);
        });
        return app->run();
    }

    static std::string editorText(ErrorDialog* d) {
        return d->findChild<QPlainTextEdit*>("text")->toPlainText().toStdString();
    }
};

// Exit code 3: the dialog comes up modal with its title and heading, the
// version line and then the log as it was, drawn; "Browse Log" reveals the
// data folder; the run returns 3.
TEST_F(ErrorTest, NonZeroExitShowsTheLog) {
    apptest::LauncherStub launcher;
    launcher.install();
    std::string title, heading, text, log;
    bool browse = false;
    QImage shot;
    const int code = runUntilExit(3, [&](ErrorDialog* d) {
        title = d->windowTitle().toStdString();
        heading = d->findChild<QLabel*>("labelTitle")->text().toStdString();
        text = editorText(d);
        log = logText();
        auto* editor = d->findChild<QPlainTextEdit*>("text");
        EXPECT_TRUE(editor->isReadOnly());
        shot = editor->viewport()->grab().toImage();
        auto* button = d->findChild<QPushButton*>("buttonBrowse");
        browse = button->isEnabled();
        button->click();
        EXPECT_TRUE(d->findChild<QPushButton*>("buttonClose")->isDefault());
        d->findChild<QPushButton*>("buttonClose")->click();
    });
    const std::string calls = launcher.calls(1);
    launcher.remove();
    EXPECT_EQ(code, 3);
    EXPECT_EQ(title, "Pelloro 5 Error");
    EXPECT_EQ(heading, "An error has caused Pelloro 5 to close");
    ASSERT_EQ(text.substr(0, VERSION_LINE.size() + 1), VERSION_LINE + "\n");
    const std::string shown = text.substr(VERSION_LINE.size() + 1);
    EXPECT_GT(shown.size(), 100u);
    // The log as loaded, without its byte-order mark.
    const std::string bom = "\xef\xbb\xbf";
    if (log.compare(0, bom.size(), bom) == 0) log.erase(0, bom.size());
    EXPECT_EQ(log.substr(0, shown.size()), shown);
    EXPECT_TRUE(browse);
    EXPECT_EQ(calls, "[" + std::string(directory_cstr(context_data_dir())) + "]\n");
    apptest::keep(shot, "error");
    // Text is drawn: many pixels far from the editor's background.
    ASSERT_FALSE(shot.isNull());
    const int background = qGray(shot.pixel(shot.width() - 1, 0));  // right of the short version line
    int ink = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) ink += std::abs(qGray(shot.pixel(x, y)) - background) > 80;
    EXPECT_GT(ink, 500);
}

// Exit code 0 shows nothing.
TEST_F(ErrorTest, ZeroExitShowsNothing) {
    bool shown = false;
    EXPECT_EQ(runUntilExit(0, [&](ErrorDialog*) { shown = true; }), 0);
    EXPECT_FALSE(shown);
}

// The log file missing, empty, or holding markup and bytes that are not
// UTF-8: the text shown, and whether "Browse Log" is enabled. The support
// links are the product's own.
TEST_F(ErrorTest, MissingEmptyOrGarbledLog) {
    const std::string path = filename_cstr(context_log_path());
    const std::string aside = path + ".aside";
    struct log_case {
        const char* name;
        bool present;
        std::string bytes;
        std::string shown;
        bool browse;
    };
    const log_case cases[] = {
        {"missing", false, "", VERSION_LINE + "\nLog file does not exist: \n" + path, false},
        {"empty", true, "", VERSION_LINE + "\n", true},
        {"garbled", true, "<b>bold</b> \xff\xfe end\nnext",
         VERSION_LINE + "\n<b>bold</b> \xef\xbf\xbd\xef\xbf\xbd end\nnext", true},
    };
    // The program's own log goes on into the same file under another name.
    log_flush();
    ASSERT_EQ(std::rename(path.c_str(), aside.c_str()), 0);
    for (const log_case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.present) zwtest::write_file_string(path, c.bytes);
        ErrorDialog d(nullptr);
        EXPECT_EQ(editorText(&d), c.shown);
        EXPECT_EQ(d.findChild<QPushButton*>("buttonBrowse")->isEnabled(), c.browse);
        std::remove(path.c_str());
        if (c.present) continue;
        auto* support = d.findChild<QLabel*>("label_2");
        EXPECT_TRUE(support->text().contains("<a href=\"mailto:support@zellwin.example\">support@zellwin.example</a>"));
        EXPECT_TRUE(support->openExternalLinks());
        auto* site = d.findChild<QLabel*>("label_3");
        EXPECT_TRUE(
            site->text().contains("<a href=\"https://pelloro.zellwin.example/\">https://pelloro.zellwin.example/</a>"));
        EXPECT_TRUE(site->openExternalLinks());
    }
    ASSERT_EQ(std::rename(aside.c_str(), path.c_str()), 0);
}

}  // namespace

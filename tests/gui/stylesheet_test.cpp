// The style sheet: where its text comes from (the user's data folder, the
// resource folder beside the program, the built-in text), what the log says,
// the palette changes that hold after every call, and the built-in text's
// images. This program lives in a folder of its own (see the tests'
// CMakeLists), so the "resources" folder it puts beside itself is its own;
// its tests take turns with that folder (a resource lock).
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPalette>
#include <QRegularExpression>
#include <QStyle>
#include <filesystem>

#include "gui_fixture.h"
#include "zw/app/appconstants.h"
#include "zw/gui/platform.h"
#include "zw/gui/stylesheet.h"

using namespace zw;
namespace fs = std::filesystem;

namespace {

const char* const kName = "pelloro5_qtstyle.qss";

class StyleTest : public apptest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        data = directory_cstr(context_data_dir());
        resources = fs::canonical("/proc/self/exe").parent_path() / "resources";
        removeFiles();
        before = QGuiApplication::palette();
    }
    void TearDown() override {
        removeFiles();
        GuiTest::TearDown();
    }
    void removeFiles() {
        std::error_code ec;
        fs::remove_all(data / kName, ec);
        fs::remove_all(resources, ec);
    }
    void putResourceFile(const std::string& text) {
        fs::create_directories(resources);
        zwtest::write_file_string((resources / kName).string(), text);
    }
    // Applies the style sheet; the log lines it wrote.
    std::string apply() {
        const size_t from = logText().size();
        gui_apply_stylesheet();
        return logText().substr(from);
    }
    static std::string inForce() { return qApp->styleSheet().toStdString(); }

    // Fusion, the three brushes, every other brush as it was.
    void expectStyleAndPalette() {
        const QPalette p = QGuiApplication::palette();
        EXPECT_EQ(p.brush(QPalette::Disabled, QPalette::Light).color(), QColor(0, 0, 0, 0));
        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            SCOPED_TRACE(int(g));
            EXPECT_EQ(p.brush(g, QPalette::Link).color(), QColor(180, 180, 255));
            EXPECT_EQ(p.brush(g, QPalette::LinkVisited).color(), QColor(180, 180, 255));
            for (int r = 0; r < QPalette::NColorRoles; ++r) {
                const auto role = QPalette::ColorRole(r);
                if (role == QPalette::Link || role == QPalette::LinkVisited) continue;
                if (g == QPalette::Disabled && role == QPalette::Light) continue;
                EXPECT_EQ(p.brush(g, role), before.brush(g, role)) << "role " << r;
            }
        }
        // While a style sheet is set the application's style is the sheet's
        // wrapper; without one it is the style that was set.
        qApp->setStyleSheet(QString());
        EXPECT_EQ(QApplication::style()->name().toLower().toStdString(), "fusion");
    }

    fs::path data;
    fs::path resources;
    QPalette before;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(StyleTest, NoFileAnywhereLoadsTheBuiltInText) {
    const std::string log = apply();
    EXPECT_TRUE(contains(log, "loading default stylesheet")) << log;
    EXPECT_FALSE(contains(log, "using custom stylesheet")) << log;
    EXPECT_EQ(inForce(), gui_default_stylesheet().toStdString());
    expectStyleAndPalette();
}

TEST_F(StyleTest, DataFolderFileWinsOverTheResourceFolder) {
    // Text Qt cannot parse is applied all the same.
    const std::string mine = "QLabel { color: #123456; }\n/* the user's */ QWidget { bad: ";
    zwtest::write_file_string((data / kName).string(), mine);
    putResourceFile("QLabel { color: #654321; }");
    const std::string log = apply();
    const std::string path = (data / kName).string();
    EXPECT_TRUE(contains(log, "using custom stylesheet: " + path + "\n" + mine)) << log;
    EXPECT_TRUE(contains(log, "loading stylesheet: " + path)) << log;
    EXPECT_LT(log.find("using custom stylesheet"), log.find("loading stylesheet"));
    EXPECT_EQ(inForce(), mine);
    expectStyleAndPalette();
}

TEST_F(StyleTest, UnreadableDataFileFallsThroughToTheResourceFolder) {
    fs::create_directories(data / kName);  // root reads any file: a folder cannot be read as one
    const std::string theirs = "QLabel { color: #654321; }";
    putResourceFile(theirs);
    const std::string log = apply();
    EXPECT_TRUE(contains(log, "loading stylesheet: " + (resources / kName).string())) << log;
    EXPECT_FALSE(contains(log, "using custom stylesheet")) << log;
    EXPECT_FALSE(contains(log, "loading default stylesheet")) << log;
    EXPECT_EQ(inForce(), theirs);
    expectStyleAndPalette();
}

TEST_F(StyleTest, SecondCallReplacesTheWholeStyleSheet) {
    zwtest::write_file_string((data / kName).string(), "QLabel { color: #111111; }");
    apply();
    zwtest::write_file_string((data / kName).string(), "QPushButton { color: #222222; }");
    apply();
    EXPECT_EQ(inForce(), "QPushButton { color: #222222; }");
    expectStyleAndPalette();
}

// Every image the built-in text names is there to read: the ":/icons2/..."
// collection and the "icons" search path the start-up set.
TEST_F(StyleTest, EveryImageOfTheBuiltInTextResolves) {
    const QString text = gui_default_stylesheet();
    QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
    int count = 0;
    for (auto it = url.globalMatch(text); it.hasNext(); ++count) {
        const QString path = it.next().captured(1).trimmed();
        SCOPED_TRACE(path.toStdString());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll().contains("<svg"));
    }
    EXPECT_GE(count, 30);
}

}  // namespace

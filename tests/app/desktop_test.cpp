// The desktop layer, with a recording xdg-open first on PATH.
#include <signal.h>

#include <QCoreApplication>
#include <filesystem>

#include "app_support.h"
#include "launcher_stub.h"
#include "zw/app/cliapplication.h"
#include "zw/app/platform.h"

namespace {

namespace fs = std::filesystem;

// Checks the desktop functions by what a recording launcher stub receives, with no real desktop
// program involved. SetUp installs the stub after the base fixture is up, and TearDown removes it
// before the base goes down. The path tests compare the stub's whole record, one bracketed line
// per launch, so earlier launches stay in the expected text. The other tests read captured
// standard output or compare process state before and after the calls.
class Desktop : public apptest::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        launcher.install();
        bin = launcher.bin;
    }
    void TearDown() override {
        launcher.remove();
        AppTest::TearDown();
    }
    std::string calls(size_t count) { return launcher.calls(count); }
    apptest::LauncherStub launcher;
    std::string bin;
};

TEST_F(Desktop, PathsReachTheLauncherAsOneArgument) {
    const std::string folder = zwtest::make_temp_dir("my photos");
    // Spaces, both kinds of quotes and a dollar sign: a shell would split or expand this name if
    // it were passed on unquoted.
    const std::string file = folder + "/it's a \"quoted\" $name.jpg";
    zwtest::write_file_string(file, "x");
    zwtest::StdoutCapture quiet;
    zw::app_open_file(zw::string_scope_t(file.c_str()));
    EXPECT_EQ(calls(1), "[" + file + "]\n");
    zw::app_reveal_file(zw::string_scope_t(file.c_str()));
    EXPECT_EQ(calls(2), "[" + file + "]\n[" + folder + "]\n");
    // The two launches run side by side: their lines may come in either order.
    zw::app_open_file_with(zw::string_scope_t(file.c_str()), zw::string_scope_t((bin + "/myeditor").c_str()));
    zw::app_launch_application_args(zw::string_scope_t((bin + "/myeditor").c_str()), zw::string_scope_t("a b; c"));
    const std::string all = calls(4);
    const std::string first = "[" + file + "]\n[" + folder + "]\n";
    // The first two launches were already seen in this order, so only the tail can vary. Stopping
    // here also guards the substr below, which throws if the record is shorter than first.
    ASSERT_EQ(all.substr(0, first.size()), first);
    const std::string rest = all.substr(first.size());
    EXPECT_TRUE(rest == "[" + file + "]\n[a b; c]\n" || rest == "[a b; c]\n[" + file + "]\n") << rest;
}

TEST_F(Desktop, AProgramThatCannotStartIsLoggedOnce) {
    zwtest::StdoutCapture capture;
    zw::app_launch_application(zw_STR("/nonexistent/editor"));
    const std::string log = capture.take();
    EXPECT_NE(log.find("failed to start: /nonexistent/editor"), std::string::npos) << log;
}

TEST_F(Desktop, QuietStandIns) {
    // A path starting with a colon gets "icons" put in front; one without it comes back unchanged.
    EXPECT_EQ(zw::app_icon_resource_path(":/a.svg"), QStringLiteral("icons:/a.svg"));
    EXPECT_EQ(zw::app_icon_resource_path("a.svg"), QStringLiteral("a.svg"));

    struct sigaction before {
    }, after{};
    // A null new action only reads the current handler, so the comparison below shows whether
    // starting the reporter replaced it.
    sigaction(SIGSEGV, nullptr, &before);
    const QStringList paths = QCoreApplication::libraryPaths();
    zwtest::StdoutCapture capture;
    zw::crashreporter_t reporter;
    zw::crashreporter_init(reporter);
    zw::crashreporter_start(reporter);
    zw::macos_disable_app_nap();
    zw::macos_disable_app_nap();
    zw::macos_enable_app_nap();
    zw::macos_enable_app_nap();
    zw::app_set_library_paths();
    EXPECT_EQ(capture.take(), "");
    sigaction(SIGSEGV, nullptr, &after);
    EXPECT_EQ(before.sa_handler, after.sa_handler);
    EXPECT_EQ(QCoreApplication::libraryPaths(), paths);
    // The dump path is filled in even though no dump file exists there.
    EXPECT_TRUE(zw::string_eq(
        reporter.dump_path,
        zw::string_scope_t((zw::directory_cstr(zw::context_data_dir()) + std::string("/pelloro5_crash.dmp")).c_str())));
    EXPECT_FALSE(fs::exists(zw::string_cstr(reporter.dump_path)));
    zw::crashreporter_term(reporter);
}

TEST_F(Desktop, BrowsePhotosCreatesTheFolderAndOpensIt) {
    // Only the parent exists at this point, so the folder found later was made by browsePhotos.
    const std::string photos = zwtest::make_temp_dir("pictures") + "/Pelloro 5";
    zw::directory_set(ctx->options.photoPath, zw::string_scope_t(photos.c_str()));
    // These live outside the block so that they outlive app, which is built from them.
    int argc = 1;
    char name[] = "pelloro";
    char* argv[] = {name, nullptr};
    {
        zw::CLIApplication app(argc, argv);
        zwtest::StdoutCapture quiet;
        app.browsePhotos();
    }
    EXPECT_TRUE(fs::is_directory(photos));
    EXPECT_EQ(calls(1), "[" + photos + "]\n");
}

}  // namespace

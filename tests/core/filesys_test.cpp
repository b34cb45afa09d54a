/*
 * Checks how folders are resolved, files listed, free space read and the data folder laid out on a
 * Linux system. The folder tests go through known(), which asks for one folder kind and returns
 * the resulting path, while EnvVar objects hold the environment variables that steer the answer.
 * Expected paths come from the test's own input, from /proc/self/exe or from statvfs. The
 * environment, the working directory and the folder beside the program are shared by the whole
 * process, so the tests put them back.
 */
#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "test_support.h"
#include "zw/core/context.h"
#include "zw/core/file.h"
#include "zw/core/filesys.h"

using namespace zw;
namespace fs = std::filesystem;

namespace {

// Sets (or unsets, with null) an environment variable for one scope.
class EnvVar {
public:
    // The old value is copied into a std::string before setenv runs, since the pointer from getenv
    // may not outlive a change of the environment.
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // A variable that was unset before is unset again, not set to "". Nested objects for one name
    // unwind in reverse order, so an inner scope gives the outer value back.
    ~EnvVar() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name has to outlive the object; string literals do.
    const char* name_;
    std::optional<std::string> old_;
};

// The directory starts out as before, so a kind that cannot be resolved shows up as "/before" in
// the result and not as an empty path. The result is copied into the std::string before d goes out
// of scope.
std::string known(u32 kind, const char* before = "/before") {
    directory_scope_t d;
    string_scope_t b(before);
    directory_set(d, b);
    directory_set_known(d, kind);
    return directory_cstr(d);
}

// The parent folder must exist already: a stream that fails to open writes nothing and reports
// nothing. The temporary stream closes the file by the end of the statement.
void touch(const std::string& path) { std::ofstream(path) << "x"; }

class Filesys : public zwtest::CoreTest {};

}  // namespace

TEST_F(Filesys, HomeAndDataFolders) {
    {
        EnvVar home("HOME", "/home/me/");
        EnvVar snap("SNAP_USER_COMMON", nullptr);
        EXPECT_EQ(known(DIRECTORYTYPE_Home), "/home/me");
        {
            // When both variables are set, SNAP_USER_COMMON wins over HOME.
            EnvVar snap_set("SNAP_USER_COMMON", "/snap/pelloro/common");
            EXPECT_EQ(known(DIRECTORYTYPE_Home), "/snap/pelloro/common");
        }

        struct Case {
            const char* xdg;
            const char* expected;
        };
        // An absolute XDG_DATA_HOME is taken without its trailing slash. In the other cases the
        // path is built from HOME: "/home/me/" gives "/home/me/.local/share", with a single slash
        // at the joint.
        const Case cases[] = {
            {"/data/xdg/", "/data/xdg"},
            {nullptr, "/home/me/.local/share"},
            {"", "/home/me/.local/share"},
            {"relative/xdg", "/home/me/.local/share"},  // not absolute: ignored
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
            EnvVar xdg("XDG_DATA_HOME", c.xdg);
            EXPECT_EQ(known(DIRECTORYTYPE_AppData), c.expected);
            EXPECT_EQ(known(DIRECTORYTYPE_LocalAppData), c.expected);
        }
    }
    EnvVar home("HOME", nullptr);
    EnvVar xdg("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(known(DIRECTORYTYPE_Home), "");
    // Without HOME there is nothing to put in front, so the result is a relative path.
    EXPECT_EQ(known(DIRECTORYTYPE_AppData), ".local/share");
}

TEST_F(Filesys, UnresolvableKindsLeaveTheDirectoryAsItWas) {
    zwtest::StdoutCapture cap;
    // The assertion is printed and the call still returns, leaving the directory untouched.
    EXPECT_EQ(known(DIRECTORYTYPE_Temp), "/before");
    EXPECT_NE(cap.take().find("ASSERT: kind != DIRECTORYTYPE_Temp"), std::string::npos);
    EXPECT_EQ(known(9), "/before");
    EXPECT_EQ(known(1000), "/before");
}

TEST_F(Filesys, ProgramFoldersAndWorkingDirectory) {
    const std::string exe_dir = fs::read_symlink("/proc/self/exe").parent_path().native();
    EXPECT_EQ(known(DIRECTORYTYPE_Exe), exe_dir);
    EXPECT_EQ(known(DIRECTORYTYPE_AppBundle), exe_dir);
    EXPECT_EQ(known(DIRECTORYTYPE_ProgramFiles), "/usr/bin");
    directory_scope_t apps;
    directory_set_applications(apps);
    EXPECT_STREQ(directory_cstr(apps), "/usr/bin");

    // run from the build folder, the resources come from the source tree;
    // a folder installed beside the program wins
    const std::string installed = exe_dir + "/resources";
    // With an error code, remove does not throw when the folder is missing, the usual case.
    std::error_code ec;
    fs::remove(installed, ec);  // a leftover empty folder of an interrupted run
    const std::string from_source = known(DIRECTORYTYPE_AppResource);
    EXPECT_EQ(fs::path(from_source).filename(), "resources");
    EXPECT_TRUE(fs::exists(from_source + "/.keep"));
    // create_directory returns false for a folder that already exists, so this stops the test if
    // the cleanup above left one behind.
    ASSERT_TRUE(fs::create_directory(installed));
    EXPECT_EQ(known(DIRECTORYTYPE_AppResource), installed);
    // Left in place, the folder would win over the source tree in later lookups too.
    fs::remove(installed);

    const std::string old_cwd = fs::current_path().native();
    const std::string dir = zwtest::make_temp_dir("cwd");
    filesys_set_current(string_scope_t(dir.c_str()));
    EXPECT_EQ(known(DIRECTORYTYPE_Current), dir);
    filesys_set_current(zw_STR("/no/such/folder"));  // ignored
    EXPECT_EQ(known(DIRECTORYTYPE_Current), dir);
    filesys_set_current(string_scope_t(old_cwd.c_str()));
}

TEST_F(Filesys, ListFiles) {
    const std::string dir = zwtest::make_temp_dir("list");
    fs::create_directories(dir + "/sub");
    fs::create_directories(dir + "/empty");
    touch(dir + "/sub/b.txt");
    touch(dir + "/a.txt");
    directory_scope_t d;
    directory_set(d, string_scope_t((dir + "/").c_str()));

    stringarray_t out;
    stringarray_init(out);
    EXPECT_TRUE(filesys_list_files_directory(d, false, out));
    ASSERT_EQ(stringarray_size(out), 1u);
    EXPECT_EQ(std::string(string_cstr(stringarray_get(out, 0))), dir + "/a.txt");

    stringarray_clear(out);
    // Listing appends to the array and does not clear it. After two equal calls the order is a, a,
    // b, b and not a, b, a, b, so the array is sorted as a whole.
    EXPECT_TRUE(filesys_list_files(string_scope_t(dir.c_str()), true, out));
    EXPECT_TRUE(filesys_list_files(string_scope_t(dir.c_str()), true, out));  // added again
    ASSERT_EQ(stringarray_size(out), 4u);
    const std::string a = dir + "/a.txt", b = dir + "/sub/b.txt";
    const std::string expected[] = {a, a, b, b};
    for (u64 i = 0; i < 4; ++i) EXPECT_EQ(std::string(string_cstr(stringarray_get(out, i))), expected[i]);

    EXPECT_FALSE(filesys_list_files(string_scope_t(a.c_str()), true, out));  // a regular file
    EXPECT_FALSE(filesys_list_files(string_scope_t((dir + "/empty").c_str()), true, out));
    EXPECT_FALSE(filesys_list_files(zw_STR(""), true, out));
    EXPECT_EQ(stringarray_size(out), 4u);
    stringarray_term(out);
}

TEST_F(Filesys, FreeSpace) {
    EXPECT_EQ(filesys_free_space(zw_STR("")), 0u);
    {
        // A volume that cannot be asked (a card pulled out) has no room, and says so.
        zwtest::StdoutCapture out;
        EXPECT_EQ(filesys_free_space(zw_STR("/no/such/volume")), 0u);
        EXPECT_NE(out.take().find("failed to query free space (err No such file or directory): /no/such/volume"),
                  std::string::npos);
    }
    const std::string& home = zwtest::home();
    struct statvfs st;
    ASSERT_EQ(statvfs(home.c_str(), &st), 0);
    // Both factors are widened before multiplying, so the product is formed in 64 bits.
    const u64 expected = u64(st.f_bavail) * u64(st.f_frsize);
    const u64 got = filesys_free_space(string_scope_t(home.c_str()));
    // other programs write meanwhile: allow a little drift
    EXPECT_NEAR(double(got), double(expected), 64.0 * 1024 * 1024);
    // On a volume with less than 64 MiB left, a wrong 0 would pass the tolerance above.
    EXPECT_GT(got, 0u);
}

TEST(ContextSetup, DataFolderAndLogFileFollowTheProductName) {
    const std::string data_home = zwtest::home() + "/.local/share";
    EnvVar xdg("XDG_DATA_HOME", data_home.c_str());
    context_init();
    context_setup(zw_STR("Pelloro 5"), zw_STR("v5.1"), 1);
    // The folder keeps the product name as given, while the file names use it in lower case
    // without the space: "Pelloro 5" becomes "pelloro5".
    const std::string data_dir = data_home + "/Pelloro 5";
    EXPECT_STREQ(directory_cstr(context_data_dir()), data_dir.c_str());
    EXPECT_STREQ(filename_cstr(context_log_path()), (data_dir + "/pelloro5_log.txt").c_str());
    EXPECT_TRUE(fs::is_regular_file(data_dir + "/pelloro5_log.txt"));
    EXPECT_FALSE(fs::exists(data_dir + "/pelloro5_crash.dmp"));  // only the path is kept
    context_term();

    // with flag 2 only, no log file is opened and the log path stays empty
    fs::remove_all(data_dir);
    // The data folder was deleted just before, so finding it below proves that this setup made it,
    // and a missing log file cannot be confused with one from the first run.
    context_init();
    context_setup(zw_STR("Pelloro 5"), zw_STR("v5.1"), 2);
    EXPECT_TRUE(fs::is_directory(data_dir));
    EXPECT_FALSE(filename_not_empty(context_log_path()));
    EXPECT_STREQ(string_cstr(context_instance().crash_path), (data_dir + "/pelloro5_crash.dmp").c_str());
    EXPECT_FALSE(fs::exists(data_dir + "/pelloro5_log.txt"));
    context_term();
}

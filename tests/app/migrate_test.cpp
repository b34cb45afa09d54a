// Presets and camera database of the two previous major versions.
#include <filesystem>

#include "app_support.h"
#include "zw/app/options.h"

namespace {

namespace fs = std::filesystem;

// Checks that options_migrate_from fills in the current presets and database files from an earlier
// version's folder, each only where it is missing. SetUp points folder at a fresh temporary
// directory and removes both current files; put then plants earlier files there, and migrate runs
// the copy and can hand back what it logged. Short texts such as p4 or d3 serve as file contents,
// so reading a current file back shows which version it came from.
class Migrate : public apptest::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        appdata = zwtest::make_temp_dir("appdata");
        zw::directory_set(folder.d, zw::string_scope_t(appdata.c_str()));
        fs::create_directories(zw::string_cstr(zw::directory_path(zw::filename_directory(ctx->options.presetsFile))));
        // fs::remove only returns false when the file does not exist, so this works whether or not
        // the base SetUp left one.
        fs::remove(presets());
        fs::remove(database());
    }
    std::string presets() { return zw::filename_cstr(ctx->options.presetsFile); }
    std::string database() { return zw::filename_cstr(ctx->options.databaseFile); }
    // For example, "Pelloro 4", "pelloro4" and "db" give appdata/Pelloro 4/pelloro4_db.json.
    void put(const char* version, const char* lname, const std::string& kind, const std::string& text) {
        const std::string dir = appdata + "/" + version;
        fs::create_directories(dir);
        zwtest::write_file_string(dir + "/" + lname + "_" + kind + ".json", text);
    }
    bool migrate(std::string* log = nullptr) {
        zwtest::StdoutCapture capture;
        bool result = zw::options_migrate_from(ctx->options, folder);
        if (log) *log = capture.take();
        return result;
    }
    std::string appdata;
    zw::directory_scope_t folder;
};

TEST_F(Migrate, VersionFourWinsOverThree) {
    put("Pelloro 4", "pelloro4", "presets", "p4");
    put("Pelloro 4", "pelloro4", "db", "d4");
    put("Pelloro 3", "pelloro3", "presets", "p3");
    put("Pelloro 3", "pelloro3", "db", "d3");
    EXPECT_TRUE(migrate());
    EXPECT_EQ(zwtest::read_file_string(presets()), "p4");
    EXPECT_EQ(zwtest::read_file_string(database()), "d4");
}

TEST_F(Migrate, OnlyVersionThreeIsCopiedAndLogged) {
    put("Pelloro 3", "pelloro3", "presets", "p3");
    put("Pelloro 3", "pelloro3", "db", "d3");
    std::string log;
    EXPECT_TRUE(migrate(&log));
    EXPECT_EQ(zwtest::read_file_string(database()), "d3");
    EXPECT_NE(log.find("migrated camera presets from: " + appdata + "/Pelloro 3/pelloro3_presets.json"),
              std::string::npos);
    EXPECT_NE(log.find("migrated camera DB from: " + appdata + "/Pelloro 3/pelloro3_db.json"), std::string::npos);
}

TEST_F(Migrate, CurrentFilesAreNeverReplaced) {
    put("Pelloro 4", "pelloro4", "presets", "p4");
    put("Pelloro 4", "pelloro4", "db", "d4");
    zwtest::write_file_string(presets(), "mine");
    EXPECT_TRUE(migrate());  // the database only
    EXPECT_EQ(zwtest::read_file_string(presets()), "mine");
    EXPECT_EQ(zwtest::read_file_string(database()), "d4");

    // A second start: the earlier files changed, nothing is copied.
    put("Pelloro 4", "pelloro4", "db", "changed");
    std::string log;
    // The first run copied the database and presets already held "mine", so both current files
    // exist and the result is false.
    EXPECT_FALSE(migrate(&log));
    EXPECT_EQ(zwtest::read_file_string(database()), "d4");
    EXPECT_EQ(log.find("migrated"), std::string::npos);
}

TEST_F(Migrate, NothingToMigrate) {
    std::string log;
    EXPECT_FALSE(migrate(&log));
    // SetUp removed both files, so one found here would have been created by the migration itself.
    EXPECT_FALSE(fs::exists(presets()));
    EXPECT_FALSE(fs::exists(database()));
    EXPECT_EQ(log, "");
}

}  // namespace

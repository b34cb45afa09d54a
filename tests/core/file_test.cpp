/*
 * Runs the file functions against a real temporary folder and checks the outcome on disk with
 * std::filesystem, stat and read_file_string, so that most results do not rest on the functions
 * under test. Log lines are checked by opening a StdoutCapture before a call and taking its text
 * afterwards. The safe-save tests install a hook that the save calls once its temporary file is
 * complete and before the rename. That hook can record both files in the shared g_seen, end the
 * process or remove the temporary file, and HookScope resets the record and takes the hook out
 * again.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <algorithm>
#include <sys/file.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_support.h"
#include "zw/core/buffer.h"
#include "zw/core/file.h"
#include "zw/core/log.h"

using namespace zw;
using zwtest::read_file_string;
using zwtest::write_file_string;
namespace fs = std::filesystem;

namespace {

// Lists hidden files too, so a leftover temporary file shows up. The error_code keeps a missing
// folder from throwing: it gives an empty list, the same as an empty folder. The order is whatever
// the file system returns, so sort before comparing more than one name.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().native());
    return names;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class File : public zwtest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        // Several tests compare entries(dir) with an exact list, so this folder has to start out
        // empty.
        dir = zwtest::make_temp_dir("file");
    }
    std::string dir;
};

// Strings made from std::string for the duration of a statement.
struct S : string_scope_t {
    // A temporary S lives until the end of the full expression, long enough for the call it is
    // passed to, so nothing may keep a reference to it. The text goes through c_str, so a NUL
    // inside it would end it.
    explicit S(const std::string& text) : string_scope_t(text.c_str()) {}
};

}  // namespace

TEST_F(File, QueryReportsKindSizeAndTime) {
    const std::string path = dir + "/q.bin";
    write_file_string(path, "12345");
    // The system's own stat supplies the expected time, independent of filesys_query.
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);

    fileinfo_t info;
    fileinfo_init(info);
    EXPECT_TRUE(filesys_query(info, S(path)));
    EXPECT_TRUE(info.exists);
    EXPECT_FALSE(info.is_dir);
    EXPECT_EQ(info.num_bytes, 5u);
    EXPECT_EQ(info.timestamp, u64(st.st_mtime));

    // The same info is used again on purpose: the 5 bytes of the file before must not survive in
    // the folder's result.
    EXPECT_TRUE(filesys_query(info, S(dir)));
    EXPECT_TRUE(info.is_dir);
    EXPECT_EQ(info.num_bytes, 0u);

    // A failed query also clears the record. Without that, is_dir from the query before would
    // still be set.
    EXPECT_FALSE(filesys_query(info, S(dir + "/missing")));
    EXPECT_FALSE(info.exists || info.is_dir || info.num_bytes || info.timestamp);
    EXPECT_FALSE(filesys_exists_path(zw_STR("")));
}

TEST_F(File, SaveTextWritesBomAndNoTerminator) {
    const std::string path = dir + "/t.txt";
    // With no flags given the mark is still written: filesys_save_text adds it by itself, while
    // filesys_save needs FILEFLAG_UTF8Bom for it.
    ASSERT_TRUE(filesys_save_text(S(path), zw_STR("abc"), 0));
    EXPECT_EQ(read_file_string(path),
              "\xEF\xBB\xBF"
              "abc");

    // the bytes are loaded as they are, byte order mark included
    string_scope_t text;
    u64 timestamp = 0;
    ASSERT_TRUE(filesys_load_text(S(path), text, timestamp));
    EXPECT_STREQ(text.c_str(),
                 "\xEF\xBB\xBF"
                 "abc");
    // Three bytes of byte order mark and three letters make 6; the length counts bytes of the
    // file, mark included.
    EXPECT_EQ(string_length(text), 6u);
    EXPECT_NE(timestamp, 0u);

    textfile_t tf;
    textfile_init(tf);
    ASSERT_TRUE(textfile_load(tf, S(path)));
    EXPECT_EQ(string_length(textfile_text(tf)), 6u);
    EXPECT_EQ(textfile_timestamp(tf), timestamp);
    textfile_term(tf);
}

TEST_F(File, SaveFlagsShapeTheBytes) {
    const u8 with_nul[] = {'x', 'y', 0};
    const u8 no_nul[] = {'x', 'y'};
    struct Case {
        const u8* bytes;
        u64 n;
        u32 flags;
        std::string expected;
    };
    // FILEFLAG_TextTerminator removes one closing zero byte if there is one: x, y, 0 is saved as
    // "xy", and x, y stays "xy". Without the flag all three bytes are written. The first expected
    // string needs its explicit length 3, or it would end before the zero.
    const Case cases[] = {
        {with_nul, 3, 0, std::string("xy\0", 3)},
        {with_nul, 3, FILEFLAG_TextTerminator, "xy"},
        {no_nul, 2, FILEFLAG_TextTerminator, "xy"},
        {no_nul, 2, FILEFLAG_UTF8Bom, "\xEF\xBB\xBFxy"},
        {no_nul, 2, FILEFLAG_SafeSave | FILEFLAG_UTF8Bom | FILEFLAG_TextTerminator, "\xEF\xBB\xBFxy"},
        {no_nul, 0, 0, ""},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(i);
        // Each row gets its own file, so a save that writes nothing cannot pass on the bytes of
        // the row before.
        const std::string path = dir + "/f" + std::to_string(i++);
        buffer_t buf;
        buffer_init_reference(buf, c.bytes, c.n);
        EXPECT_TRUE(filesys_save(S(path), buf, c.flags));
        EXPECT_EQ(read_file_string(path), c.expected);
        buffer_term(buf);
    }
}

TEST_F(File, LoadEdgeCases) {
    // The checks below read log lines, so the general category is opened down to Verbose first.
    log_set_levels(LOGLEVEL_Verbose, LOGCATEGORY_General, true);
    buffer_t buf;
    buffer_init(buf);
    // Known contents make it visible whether a load that brings no data touches the buffer.
    buffer_set(buf, "keep", 4);
    u64 timestamp = 0;

    // zero-length file: success, a Warning, the buffer as it was
    const std::string empty = dir + "/empty";
    write_file_string(empty, "");
    {
        zwtest::StdoutCapture cap;
        EXPECT_TRUE(filesys_load(S(empty), buf, timestamp));
        EXPECT_TRUE(contains(cap.take(), "file is zero sized: " + empty));
    }
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer_ptr(buf)), buffer_num_bytes(buf)), "keep");
    // The time is filled in even though no byte was loaded.
    EXPECT_NE(timestamp, 0u);

    {
        zwtest::StdoutCapture cap;
        EXPECT_FALSE(filesys_load(S(dir), buf, timestamp));
        EXPECT_TRUE(contains(cap.take(), "file is actually a directory: " + dir));
    }
    {
        zwtest::StdoutCapture cap;
        EXPECT_FALSE(filesys_load(S(dir + "/nope"), buf, timestamp));
        const std::string out = cap.take();
        EXPECT_TRUE(contains(out, "file does not exist: " + dir + "/nope"));
        // A missing file is logged, but not as an error; callers may well try a path that need not
        // exist.
        EXPECT_FALSE(contains(out, "Error"));
    }

    // read as text, a NUL ends the text: one line says where
    {
        // The length 14 is 4 + 1 + 4 + 1 + 4 and keeps both NUL bytes in the file. The text ends
        // at the first one, at offset 4, so "head" is all that is loaded.
        write_file_string(dir + "/nul.txt", std::string("head\0tail\0more", 14));
        string_t text;
        string_init(text);
        zwtest::StdoutCapture cap;
        EXPECT_TRUE(filesys_load_text(S(dir + "/nul.txt"), text, timestamp));
        EXPECT_STREQ(string_cstr(text), "head");
        string_term(text);
        const std::string out = cap.take();
        EXPECT_TRUE(contains(out, "text file holds a NUL byte at 4: cut there: " + dir + "/nul.txt")) << out;
        // The second search starts one past the first hit, so a second report, say for the NUL at
        // offset 9, would be found.
        EXPECT_EQ(out.find("NUL byte", out.find("NUL byte") + 1), std::string::npos) << out;
        EXPECT_FALSE(contains(out, "ASSERT")) << out;
    }

    // a whole file replaces the contents
    write_file_string(dir + "/data", std::string("\x01\x00\x02", 3));
    ASSERT_TRUE(filesys_load(S(dir + "/data"), buf, timestamp));
    // Both sides are built with a length, since the data has a zero in the middle and a comparison
    // of C strings would stop there.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer_ptr(buf)), buffer_num_bytes(buf)),
              std::string("\x01\x00\x02", 3));
    buffer_term(buf);
}

TEST_F(File, DirectSaveFailsWhenTheDataCannotReachTheDisk) {
    // /dev/full accepts the buffered write and refuses it on flush
    buffer_t buf;
    buffer_init_reference(buf, "settings", 8);
    zwtest::StdoutCapture cap;
    EXPECT_FALSE(filesys_save_direct(zw_STR("/dev/full"), buf, FILEFLAG_Write));
    EXPECT_TRUE(contains(cap.take(), "/dev/full"));
    // a stream's close reports the same, with the file's name
    zwtest::StdoutCapture close_cap;  // before the write: it flushes every stream
    filestream_t s;
    filestream_init(s);
    ASSERT_TRUE(filestream_open(s, zw_STR("/dev/full"), FILEFLAG_Write));
    // All 8 bytes count as written because they have only reached the stream's own buffer. The
    // full disk shows at the flush, so the result of filestream_close is the one that tells
    // whether the data was stored.
    EXPECT_EQ(std::fwrite("settings", 1, 8, filestream_fp(s)), 8u);
    EXPECT_FALSE(filestream_close(s));
    EXPECT_TRUE(contains(close_cap.take(), "failed to flush file (err No space left on device): /dev/full"));
    // The stream counts as closed even when its close failed, so there is nothing to close again.
    EXPECT_FALSE(filestream_is_open(s));
    buffer_term(buf);
}

namespace {

struct HookSeen {
    int calls = 0;
    std::string temp;
    std::string temp_content;
    std::string target_content;
    unsigned mode = 0;
};
// The hook is a plain function that gets only the two names, with no room for a context, so what
// it sees goes into this global.
HookSeen g_seen;

// Reads both files during the call, because afterwards the temporary file is gone and the target
// has the new content.
void record_hook(const string_t& temp, const string_t& target) {
    g_seen.calls++;
    g_seen.temp = string_cstr(temp);
    g_seen.temp_content = read_file_string(g_seen.temp);
    g_seen.target_content = read_file_string(string_cstr(target));
    struct stat st;
    if (stat(string_cstr(temp), &st) == 0) g_seen.mode = st.st_mode & 0777;
}

// _exit runs no destructors or exit handlers and flushes no streams, so no clean-up code gets a
// chance, as in a real crash. The code 0 sets it apart from the _exit(1) that follows a save which
// returns.
void crash_hook(const string_t&, const string_t&) { _exit(0); }

void remove_temp_hook(const string_t& temp, const string_t&) { unlink(string_cstr(temp)); }

// The record is reset before the hook goes in, so calls counts the saves of this scope alone. The
// destructor removes the hook even when an ASSERT leaves the test early, so later tests save
// without it.
struct HookScope {
    explicit HookScope(filesys_safe_save_hook_fn fn) {
        g_seen = HookSeen{};
        filesys_set_safe_save_hook(fn);
    }
    ~HookScope() { filesys_set_safe_save_hook(nullptr); }
};

}  // namespace

TEST_F(File, SafeSaveWritesAPrivateTempBesideTheTargetThenRenames) {
    const std::string shared_tmp = zwtest::make_temp_dir("shared-tmp");
    // The text is copied at once, since setenv may invalidate the pointer that getenv returned.
    // After that, saved only tells whether the variable was set.
    const char* saved = std::getenv("TMPDIR");
    const std::string saved_text = saved ? saved : "";
    setenv("TMPDIR", shared_tmp.c_str(), 1);

    const std::string target = dir + "/options.json";
    write_file_string(target, "old");
    // The mode is set explicitly, so the later check for 0644 does not depend on the umask the
    // tests run under.
    chmod(target.c_str(), 0644);
    {
        HookScope hook(record_hook);
        ASSERT_TRUE(filesys_save_text(S(target), zw_STR("new"), FILEFLAG_SafeSave));
    }
    ASSERT_EQ(g_seen.calls, 1);
    // while the temporary file exists the target still holds the old content
    EXPECT_EQ(g_seen.target_content, "old");
    EXPECT_EQ(g_seen.temp_content, "\xEF\xBB\xBFnew");
    EXPECT_EQ(fs::path(g_seen.temp).parent_path().native(), dir);
    // Position dir.size() + 1 is the first character after the separator, so the name begins with
    // a dot, which hides it, and then the target's own name.
    EXPECT_EQ(g_seen.temp.find(".options.json."), dir.size() + 1);

    EXPECT_EQ(read_file_string(target), "\xEF\xBB\xBFnew");
    EXPECT_FALSE(fs::exists(g_seen.temp));
    EXPECT_EQ(entries(dir), std::vector<std::string>{"options.json"});
    EXPECT_TRUE(entries(shared_tmp).empty()) << "nothing goes through the shared temporary folder";
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "an existing target keeps its access rights";

    // two saves never pick the same temporary name
    std::string first;
    {
        HookScope hook(record_hook);
        ASSERT_TRUE(filesys_save_text(S(target), zw_STR("a"), FILEFLAG_SafeSave));
        // The first name has to be kept here, because the hook overwrites g_seen.temp in the
        // second save.
        first = g_seen.temp;
        ASSERT_TRUE(filesys_save_text(S(target), zw_STR("b"), FILEFLAG_SafeSave));
    }
    EXPECT_NE(first, g_seen.temp);

    // a new file gets the access rights a direct save would give it
    for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(002)}) {
        SCOPED_TRACE(mask);
        // The umask belongs to the whole process, so the old one is put back as soon as both files
        // exist.
        const mode_t old_mask = umask(mask);
        const std::string fresh = dir + "/fresh" + std::to_string(mask) + ".json";
        const std::string direct = dir + "/direct" + std::to_string(mask) + ".json";
        ASSERT_TRUE(filesys_save_text(S(fresh), zw_STR("{}"), FILEFLAG_SafeSave));
        ASSERT_TRUE(filesys_save_text(S(direct), zw_STR("{}"), 0));
        umask(old_mask);
        struct stat direct_st;
        ASSERT_EQ(stat(fresh.c_str(), &st), 0);
        ASSERT_EQ(stat(direct.c_str(), &direct_st), 0);
        // The mask takes bits from 0666: 022 gives 0644, 077 gives 0600 and 002 gives 0664.
        EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
        EXPECT_EQ(st.st_mode & 0777, direct_st.st_mode & 0777);
    }

    // A variable that was not set is removed again rather than set to empty text, which is a
    // different state.
    if (saved)
        setenv("TMPDIR", saved_text.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST_F(File, CrashBeforeRenameLeavesTheOldFileIntact) {
    const std::string target = dir + "/presets.json";
    write_file_string(target, "old settings");
    // The block runs in a child process, so its hook never reaches this one. Exit code 0 can only
    // come from crash_hook; a save that skipped the hook would go on to _exit(1) and fail the
    // test.
    EXPECT_EXIT(
        {
            filesys_set_safe_save_hook(crash_hook);
            filesys_save_text(S(target), zw_STR("new settings"), FILEFLAG_SafeSave);
            _exit(1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file_string(target), "old settings");
    // the crash leaves the complete new text in a hidden temporary file
    const auto names = entries(dir);
    ASSERT_EQ(names.size(), 2u);
    for (const auto& n : names) {
        if (n == "presets.json") continue;
        EXPECT_EQ(n[0], '.');
        EXPECT_EQ(read_file_string(dir + "/" + n), "\xEF\xBB\xBFnew settings");
    }

    // The next save of the same target removes the leftover; temporary files
    // of other targets, and one of a save still writing, stay.
    const std::string other = dir + "/.other.json.0123456789abcdef.tmp";
    // The name follows the pattern of a real leftover of this target: a dot, the target's name, a
    // token and .tmp. Only the lock taken below tells it from an abandoned file.
    const std::string busy = dir + "/.presets.json.fedcba9876543210.tmp";
    write_file_string(other, "x");
    write_file_string(busy, "y");
    // A flock belongs to the open file, not to the process, so this descriptor blocks a second
    // open of the same file even though the save runs in the same process.
    const int busy_fd = open(busy.c_str(), O_RDONLY);
    ASSERT_GE(busy_fd, 0);
    ASSERT_EQ(flock(busy_fd, LOCK_EX), 0);  // as a save in progress holds it
    {
        zwtest::StdoutCapture cap;
        ASSERT_TRUE(filesys_save_text(S(target), zw_STR("newer"), FILEFLAG_SafeSave));
        EXPECT_TRUE(contains(cap.take(), "removing unfinished temp file: " + dir + "/.presets.json."));
    }
    close(busy_fd);
    EXPECT_EQ(read_file_string(target), "\xEF\xBB\xBFnewer");
    // Listed in sorted order, as found is sorted before the comparison; the dot comes before the
    // letters. The leftover of the crashed save is missing here because the save removed it.
    const std::vector<std::string> expected = {".other.json.0123456789abcdef.tmp", ".presets.json.fedcba9876543210.tmp",
                                               "presets.json"};
    std::vector<std::string> found = entries(dir);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
}

TEST_F(File, SafeSaveFallBacks) {
    // the temporary file vanishes before the rename: rename, then copy fail, the direct save writes the target
    const std::string target = dir + "/db.json";
    {
        HookScope hook(remove_temp_hook);
        zwtest::StdoutCapture cap;
        EXPECT_TRUE(filesys_save_text(S(target), zw_STR("direct"), FILEFLAG_SafeSave));
        const std::string out = cap.take();
        const auto rename_at = out.find("failed to rename from temp filename, fallback to temp copy: " + target);
        const auto copy_at = out.find("failed to copy from temp filename, fallback to direct save: " + target);
        EXPECT_NE(rename_at, std::string::npos);
        EXPECT_NE(copy_at, std::string::npos);
        // Finding both messages is not enough: the copy may only be tried after the rename has
        // failed.
        EXPECT_LT(rename_at, copy_at);
    }
    EXPECT_EQ(read_file_string(target),
              "\xEF\xBB\xBF"
              "direct");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"db.json"});

    // a missing folder: the temporary file cannot be made, and neither can the target
    const std::string deep = dir + "/a/b/c.json";
    {
        zwtest::StdoutCapture cap;
        // The direct save needs the same missing folder, so the last fallback fails as well and
        // the whole call reports it.
        EXPECT_FALSE(filesys_save_text(S(deep), zw_STR("x"), FILEFLAG_SafeSave));
        EXPECT_TRUE(contains(cap.take(), "failed to save to temp filename, fallback to direct save: " + deep));
    }
    EXPECT_FALSE(fs::exists(dir + "/a"));
    // with CreateDir the folders are made and the save still goes through the rename
    {
        zwtest::StdoutCapture cap;
        EXPECT_TRUE(filesys_save_text(S(deep), zw_STR("x"), FILEFLAG_SafeSave | FILEFLAG_CreateDir));
        // Each fallback logs a warning, so their absence shows that the first route, temporary
        // file and rename, did the work.
        EXPECT_FALSE(contains(cap.take(), "Warning"));
    }
    EXPECT_EQ(read_file_string(deep), "\xEF\xBB\xBFx");
    EXPECT_EQ(entries(dir + "/a/b"), std::vector<std::string>{"c.json"});

    // a path that names no file gets no temporary name
    {
        zwtest::StdoutCapture cap;
        // The path ends in a separator, so there is no file name to derive a temporary name from,
        // and the direct save cannot open a folder for writing.
        EXPECT_FALSE(filesys_save_text(S(dir + "/"), zw_STR("x"), FILEFLAG_SafeSave));
        EXPECT_TRUE(contains(cap.take(), "failed to get temp filename, fallback to direct save: " + dir + "/"));
    }
    // a directory in the way of the target is left alone and no temporary file stays
    fs::create_directory(dir + "/taken");
    EXPECT_FALSE(filesys_save_text(S(dir + "/taken"), zw_STR("x"), FILEFLAG_SafeSave));
    EXPECT_TRUE(fs::is_directory(dir + "/taken"));
    EXPECT_EQ(entries(dir).size(), 3u);  // db.json, a, taken
}

TEST_F(File, StreamsOpenWithModesAndCreateFolders) {
    filestream_t s;
    filestream_init(s);
    const std::string path = dir + "/x/y/z/log.txt";
    ASSERT_TRUE(filestream_open(s, S(path), FILEFLAG_Write | FILEFLAG_CreateDir));
    EXPECT_TRUE(fs::is_directory(dir + "/x/y/z"));
    fputs("one", filestream_fp(s));
    filestream_close(s);
    EXPECT_FALSE(filestream_is_open(s));
    // Closing a stream that is already closed is allowed.
    filestream_close(s);

    ASSERT_TRUE(filestream_open(s, S(path), FILEFLAG_Append));
    EXPECT_EQ(filestream_num_bytes(s), 3u);
    fputs("two", filestream_fp(s));
    // filestream_term closes an open stream too. Its buffered "two" has to reach the file before
    // the next line reads it.
    filestream_term(s);
    EXPECT_EQ(read_file_string(path), "onetwo");

    // without CreateDir a missing folder is not made
    EXPECT_FALSE(filestream_open(s, S(dir + "/no/file"), FILEFLAG_Write));
    EXPECT_FALSE(fs::exists(dir + "/no"));
    filestream_term(s);
}

TEST_F(File, AppendAddsOneFileToAnother) {
    const std::string src = dir + "/src", dst = dir + "/dst", empty = dir + "/empty";
    write_file_string(src, "tail");
    write_file_string(empty, "");
    // The destination comes first. The first call creates it and the second adds to it, hence the
    // doubled text.
    EXPECT_TRUE(filesys_append(S(dst), S(src)));
    EXPECT_TRUE(filesys_append(S(dst), S(src)));
    EXPECT_EQ(read_file_string(dst), "tailtail");

    // An empty source is a success with nothing to do, so the destination is not even created.
    EXPECT_TRUE(filesys_append(S(dir + "/never"), S(empty)));
    EXPECT_FALSE(fs::exists(dir + "/never"));
    EXPECT_FALSE(filesys_append(S(dst), S(dir + "/missing")));
    EXPECT_EQ(read_file_string(dst), "tailtail");
}

TEST_F(File, DeleteRemovesFilesAndTreesButNeverTheRoot) {
    // with a working guard these never reach the removal; each must be refused
    for (const char* root : {"/", "//", "/.", "/tmp/..", "/../.."}) {
        SCOPED_TRACE(root);
        zwtest::StdoutCapture cap;
        // All five spellings lead to the root: "/tmp/.." goes up from /tmp, and going up from "/"
        // stays there. A plain comparison with "/" would let four of them through.
        EXPECT_FALSE(filesys_delete(S(root)));
        EXPECT_TRUE(contains(cap.take(), "file remove all error: system : 95 (Operation not supported)"));
    }
    EXPECT_TRUE(fs::exists("/usr"));

    {
        zwtest::StdoutCapture cap;
        // Nothing to delete returns false but logs nothing, unlike the refusal above.
        EXPECT_FALSE(filesys_delete(S(dir + "/missing")));
        EXPECT_TRUE(cap.take().empty());
    }
    fs::create_directories(dir + "/tree/a/b");
    write_file_string(dir + "/tree/a/b/f", "x");
    write_file_string(dir + "/tree/g", "x");
    EXPECT_TRUE(filesys_delete(S(dir + "/tree")));
    EXPECT_FALSE(fs::exists(dir + "/tree"));

    write_file_string(dir + "/file", "x");
    EXPECT_TRUE(filesys_delete(S(dir + "/file")));
    EXPECT_FALSE(fs::exists(dir + "/file"));

    // a link is removed, never what it points to
    fs::create_directory(dir + "/kept");
    write_file_string(dir + "/kept/f", "x");
    // The link points to a folder with a file in it, so a recursive delete that followed the link
    // would take kept/f along.
    fs::create_directory_symlink(dir + "/kept", dir + "/link");
    EXPECT_TRUE(filesys_delete(S(dir + "/link")));
    EXPECT_TRUE(fs::exists(dir + "/kept/f"));
}

TEST_F(File, RenameCopyAndMkdir) {
    const std::string a = dir + "/a", b = dir + "/b";
    write_file_string(a, "A");
    write_file_string(b, "B");
    // Renaming a file to itself succeeds and leaves it in place, which the next rename depends on.
    EXPECT_TRUE(filesys_rename(S(a), S(a)));
    EXPECT_TRUE(filesys_rename(S(a), S(b)));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(read_file_string(b), "A");
    EXPECT_FALSE(filesys_rename(S(a), S(b)));  // source gone

    fs::create_directory(dir + "/d");
    {
        zwtest::StdoutCapture cap;
        // Folders are refused without a log line, so the return value is the only sign.
        EXPECT_FALSE(filesys_rename(S(dir + "/d"), S(dir + "/e")));
        EXPECT_TRUE(cap.take().empty());
    }
    EXPECT_TRUE(fs::is_directory(dir + "/d"));
    EXPECT_FALSE(fs::exists(dir + "/e"));

    write_file_string(a, "new");
    // The argument order is the reverse of filesys_rename, which takes the source first. Swapping
    // them here would overwrite the source.
    EXPECT_TRUE(filesys_copy(S(b), S(a)));  // destination first, overwrites
    EXPECT_EQ(read_file_string(b), "new");
    EXPECT_EQ(read_file_string(a), "new");
    {
        zwtest::StdoutCapture cap;
        EXPECT_FALSE(filesys_copy(S(b), S(dir + "/missing")));
        EXPECT_TRUE(contains(cap.take(), "file copy error: "));
    }

    EXPECT_TRUE(filesys_mkdir(S(dir + "/m/n/o")));
    EXPECT_TRUE(fs::is_directory(dir + "/m/n/o"));
    {
        zwtest::StdoutCapture cap;
        // An existing folder gives false: the result says whether a folder was made, not whether
        // it is there. Like the empty path, this is not logged.
        EXPECT_FALSE(filesys_mkdir(S(dir + "/m/n")));
        EXPECT_FALSE(filesys_mkdir(zw_STR("")));
        EXPECT_TRUE(cap.take().empty());
    }
    {
        zwtest::StdoutCapture cap;
        // b is a plain file, so no folder can be made below it. This is a real failure and is
        // logged.
        EXPECT_FALSE(filesys_mkdir(S(b + "/sub")));
        EXPECT_TRUE(contains(cap.take(), "file mkdir error: "));
    }
}

TEST_F(File, ExclusiveSaveCreatesOnlyANewFile) {
    const std::string path = dir + "/sub/photo.jpg";
    buffer_t one;
    buffer_init_reference(one, "one", 3);
    buffer_t two;
    buffer_init_reference(two, "two", 3);
    ASSERT_TRUE(filesys_save(S(path), one, FILEFLAG_Exclusive | FILEFLAG_CreateDir));
    EXPECT_EQ(read_file_string(path), "one");

    // the second writer of the same name is refused and the first file stays whole
    zwtest::StdoutCapture out;
    EXPECT_FALSE(filesys_save(S(path), two, FILEFLAG_Exclusive));
    // A taken name is an expected answer for an exclusive save, so the open failure is not logged.
    EXPECT_FALSE(contains(out.take(), "failed to open file"));
    EXPECT_EQ(read_file_string(path), "one");

    // a dangling link counts as taken: nothing is written through it
    const std::string link = dir + "/link.jpg";
    ASSERT_EQ(::symlink((dir + "/target.jpg").c_str(), link.c_str()), 0);
    EXPECT_FALSE(filesys_save(S(link), two, FILEFLAG_Exclusive));
    // fs::exists follows links, and would say that link.jpg does not exist either. The check is
    // therefore on the target, which a write through the link would have created.
    EXPECT_FALSE(fs::exists(dir + "/target.jpg"));

    // without the flag the file is replaced as before
    EXPECT_TRUE(filesys_save(S(path), two, 0));
    EXPECT_EQ(read_file_string(path), "two");
}

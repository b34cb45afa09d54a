/*
 * Checks how path text is normalised and split into folder, name, stem and extension, how folders
 * are joined, and how names from outside text are cleaned and cut to length. The Filename fixture
 * holds one filename_t that the tests set and then compare part by part, mostly through tables of
 * input and expected output. Many tables load an old value before each row, so a part that a
 * setter fails to replace or clear shows up. The last tests work on plain strings, where cleaning
 * changes the text in place and the return value tells whether a usable name is left.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support.h"
#include "zw/core/filename.h"

using namespace zw;

namespace {

class Filename : public zwtest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        filename_init(f);
    }
    // Ends f before the base class tears down, the reverse of the order in SetUp.
    void TearDown() override {
        filename_term(f);
        CoreTest::TearDown();
    }

    void set(const char* path) {
        string_scope_t s(path);
        filename_set(f, s);
    }

    // Compares all five parts together, because each setter has to keep the full path and the
    // parts derived from it in step.
    void expect_parts(const char* path, const char* dir, const char* name, const char* stem, const char* ext) {
        EXPECT_STREQ(filename_cstr(f), path);
        EXPECT_STREQ(directory_cstr(filename_directory(f)), dir);
        EXPECT_STREQ(string_cstr(filename_name(f)), name);
        EXPECT_STREQ(string_cstr(filename_stem(f)), stem);
        EXPECT_STREQ(string_cstr(filename_extension(f)), ext);
    }

    filename_t f;
};

struct PartsCase {
    const char* input;
    const char* path;
    const char* dir;
    const char* name;
    const char* stem;
    const char* ext;
};

}  // namespace

TEST_F(Filename, SetSplitsNormalisedPathIntoParts) {
    // The extension runs from the last dot and includes it, so "archive.tar.gz" has the stem
    // "archive.tar". A dot at the very start does not begin an extension: ".profile" is all stem.
    // Backslashes count as separators, and ".." at the root stays at the root.
    const PartsCase cases[] = {
        {"/a/b/photo.JPG", "/a/b/photo.JPG", "/a/b", "photo.JPG", "photo", ".JPG"},
        {"a//./b/../c.txt", "a/c.txt", "a", "c.txt", "c", ".txt"},
        {"C:\\x\\y.txt", "C:/x/y.txt", "C:/x", "y.txt", "y", ".txt"},
        {"/x/archive.tar.gz", "/x/archive.tar.gz", "/x", "archive.tar.gz", "archive.tar", ".gz"},
        {"/home/.profile", "/home/.profile", "/home", ".profile", ".profile", ""},
        {"/x/name.", "/x/name.", "/x", "name.", "name", "."},
        {"photo", "photo", "", "photo", "photo", ""},
        {"/top.jpg", "/top.jpg", "/", "top.jpg", "top", ".jpg"},
        {"/a/../../b.raw", "/b.raw", "/", "b.raw", "b", ".raw"},
        // names that do not name a file empty all five parts
        {"", "", "", "", "", ""},
        {"a/b/", "", "", "", "", ""},
        {"/", "", "", "", "", ""},
        {"a\\b\\", "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        set("/old/value.bin");
        set(c.input);
        expect_parts(c.path, c.dir, c.name, c.stem, c.ext);
        EXPECT_EQ(filename_not_empty(f), c.path[0] != 0);
    }
}

TEST_F(Filename, SetInJoinsDirectoryAndName) {
    // The join comes first and the normalising second, so "sub/.." cancels out and the folder is
    // /out.
    filename_set_in(f, zw_STR("/out"), zw_STR("sub/../shot.cr2"));
    expect_parts("/out/shot.cr2", "/out", "shot.cr2", "shot", ".cr2");

    // no emptying step: an empty name leaves the folder with a trailing separator
    filename_set_in(f, zw_STR("/out"), zw_STR(""));
    // Unlike filename_set, which empties a path ending in a separator, this keeps the folder and
    // leaves just the name parts empty.
    expect_parts("/out/", "/out", "", "", "");

    directory_scope_t d;
    directory_set(d, zw_STR("/data/x/"));
    filename_format_in_directory(f, d, "%s_%d.json", "rec", 7);
    expect_parts("/data/x/rec_7.json", "/data/x", "rec_7.json", "rec_7", ".json");

    filename_format(f, "/tmp//%s.%s", "a", "b");
    expect_parts("/tmp/a.b", "/tmp", "a.b", "a", ".b");
}

TEST_F(Filename, SettersReplaceOnePart) {
    // The setters share one signature, so the table can hold them as function pointers and run the
    // same checks on each.
    struct Case {
        void (*setter)(filename_t&, const string_t&);
        const char* arg;
        const char* path;
        const char* dir;
        const char* name;
    };
    // An extension may be given with or without its dot, and an empty one removes the dot as well.
    // A new folder is normalised first: "x\y\..\" becomes "x".
    const Case cases[] = {
        {filename_set_extension, "png", "/a/b.png", "/a", "b.png"},
        {filename_set_extension, ".png", "/a/b.png", "/a", "b.png"},
        {filename_set_extension, "", "/a/b", "/a", "b"},
        {filename_set_stem, "b_2", "/a/b_2.jpg", "/a", "b_2.jpg"},
        {filename_set_name, "c.png", "/a/c.png", "/a", "c.png"},
        {filename_set_directory, "/x", "/x/b.jpg", "/x", "b.jpg"},
        {filename_set_directory, "x\\y\\..\\", "x/b.jpg", "x", "b.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        set("/a/b.jpg");
        string_scope_t arg(c.arg);
        c.setter(f, arg);
        EXPECT_STREQ(filename_cstr(f), c.path);
        EXPECT_STREQ(directory_cstr(filename_directory(f)), c.dir);
        EXPECT_STREQ(string_cstr(filename_name(f)), c.name);
    }
    set("/a/b.jpg");
    filename_set_extension(f, zw_STR("tar.gz"));
    // The parts are worked out anew from the whole name, so the extension reads back as ".gz" and
    // not as the "tar.gz" that was set.
    expect_parts("/a/b.tar.gz", "/a", "b.tar.gz", "b.tar", ".gz");
}

TEST_F(Filename, CopyAndCompare) {
    set("/a/b.jpg");
    filename_scope_t g;
    filename_copy(g, f);
    EXPECT_TRUE(filename_eq(g, f));
    EXPECT_STREQ(string_cstr(filename_stem(g.f)), "b");
    filename_set_stem(g, zw_STR("c"));
    EXPECT_TRUE(filename_ne(g, f));
    EXPECT_STREQ(filename_cstr(f), "/a/b.jpg");  // the shared text was not changed
    filename_clear(g);
    EXPECT_FALSE(filename_not_empty(g));
    EXPECT_STREQ(string_cstr(filename_extension(g.f)), "");
}

TEST_F(Filename, DirectorySetFollowsTheDirectoryConvention) {
    // A folder is kept without a trailing separator, except for the root itself. A path that
    // cancels out to nothing, such as "a/..", is empty rather than ".".
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {".", ""},
        {"a/..", ""},
        {"./x/..", ""},
        {"/", "/"},
        {"/x/y/", "/x/y"},
        {"/x//y", "/x/y"},
        {"/Users/me/./Pictures/../Movies", "/Users/me/Movies"},
        {"C:\\p\\d1", "C:/p/d1"},
        {"rel/dir/", "rel/dir"},
    };
    directory_scope_t d;
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        // A previous value is in place before each row, so the rows that expect empty text prove
        // that it was cleared.
        directory_set(d, zw_STR("/previous"));
        string_scope_t s(in);
        directory_set(d, s);
        EXPECT_STREQ(directory_cstr(d), out);
        EXPECT_EQ(directory_not_empty(d), out[0] != 0);
    }
}

TEST_F(Filename, DirectoryJoinKeepsTrailingSeparator) {
    // A relative path is added to /data and normalised, so "../x" gives "/x"; an absolute path
    // replaces the folder. The separator at the end survives here, and joining empty text even
    // adds one, which directory_set would have removed.
    const std::pair<const char*, const char*> cases[] = {
        {"photos", "/data/photos"}, {"../x", "/x"}, {"/abs", "/abs"}, {"sub/", "/data/sub/"}, {"", "/data/"},
    };
    directory_scope_t d;
    for (const auto& [rel, out] : cases) {
        SCOPED_TRACE(rel);
        directory_set(d, zw_STR("/data"));
        string_scope_t s(rel);
        directory_join(d, s);
        EXPECT_STREQ(directory_cstr(d), out);
    }
    // "a" joined with ".." cancels out, which counts as an empty folder.
    directory_set_join(d, zw_STR("a"), zw_STR(".."));
    EXPECT_FALSE(directory_not_empty(d));

    directory_scope_t base, joined;
    directory_set(base, zw_STR("/data"));
    directory_copy_join(joined, base, zw_STR("Pelloro 5"));
    EXPECT_STREQ(directory_cstr(joined), "/data/Pelloro 5");
    EXPECT_STREQ(directory_cstr(base), "/data");
    EXPECT_TRUE(directory_ne(joined, base));
}

TEST_F(Filename, TempNamesAreNewUuidsInTheTempDirectory) {
    const char* saved = std::getenv("TMPDIR");
    const std::string saved_text = saved ? saved : "";
    // The doubled separator at the end checks that the variable's text is normalised like other
    // folders.
    setenv("TMPDIR", "/var/tmp/zw//", 1);
    filename_scope_t g;
    filename_set_temp(f);
    filename_set_temp(g);
    EXPECT_STREQ(directory_cstr(filename_directory(f)), "/var/tmp/zw");
    EXPECT_TRUE(directory_eq(filename_directory(f), filename_directory(g.f)));
    // A UUID in text form has 32 hex digits and 4 hyphens, 36 characters, and no dot, hence no
    // extension.
    EXPECT_EQ(string_length(filename_name(f)), 36u);
    EXPECT_STREQ(string_cstr(filename_extension(f)), "");
    EXPECT_TRUE(filename_ne(f, g));

    unsetenv("TMPDIR");
    // The other variables that can name a temporary folder must go as well, or one of them could
    // be used in place of the fallback /tmp.
    unsetenv("TMP");
    unsetenv("TEMP");
    unsetenv("TEMPDIR");
    filename_set_temp(f);
    EXPECT_STREQ(directory_cstr(filename_directory(f)), "/tmp");
    if (saved) setenv("TMPDIR", saved_text.c_str(), 1);
}

TEST_F(Filename, ExecutableIsThisTestProgram) {
    filename_set_executable(f);
    std::error_code ec;
    // On Linux this link leads to the running program, which gives an expected path that does not
    // come from the code under test.
    EXPECT_EQ(std::filesystem::read_symlink("/proc/self/exe", ec).native(), filename_cstr(f));
    // The name is that of the built test program, so renaming the build target means changing this
    // line.
    EXPECT_STREQ(string_cstr(filename_name(f)), "core_filename_test");
}

TEST_F(Filename, MakeSafeCleansNamesBuiltFromOutsideText) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // Separators at both ends are dropped, while a space, colon or tab becomes "_", so "/a
    // b:c\t.jpg\" turns into "a_b_c_.jpg". A component that is "." or ".." becomes "_", so the
    // result cannot climb out of its folder; "..." is an ordinary name and stays.
    const Case cases[] = {
        {"PEP_1.jpg", "PEP_1.jpg"},
        {"/a b:c\t.jpg\\", "a_b_c_.jpg"},
        {"sub/photo.jpg", "sub/photo.jpg"},
        {"../../x.jpg", "_/_/x.jpg"},
        {"x\\..\\..\\etc\\passwd", "x\\_\\_\\etc\\passwd"},
        {"a/./b/.../c", "a/_/b/.../c"},
        {"..", "_"},
        {"///", ""},
    };
    for (const Case& c : cases) {
        string_scope_t s(c.input.c_str());
        // The result is false exactly when nothing is left, as for "///".
        EXPECT_EQ(filename_make_safe(s), !c.expected.empty()) << c.input;
        EXPECT_EQ(std::string(s.c_str()), c.expected) << c.input;
    }
}

// A name component that fits is never cut, so a name cleaned once (a saved
// "_1" name among them) is left as it is. A longer one loses its middle:
// its beginning, its end (the number) and its extension stay, and no
// character is split. The last component is cut to leave room for a "_N".
TEST_F(Filename, MakeSafeCutsOnlyWhatDoesNotFitAndKeepsTheEnd) {
    const auto s = [](u64 n, char c) { return std::string(n, c); };
    const auto times = [](u64 n, const std::string& text) {
        std::string out;
        for (u64 i = 0; i < n; ++i) out += text;
        return out;
    };
    const std::string euro = "\xE2\x82\xAC", smile = "\xF0\x9F\x98\x80";
    struct Case {
        const char* what;
        std::string input;
        std::string expected;
        u64 max_last;  // the longest last component kept as it is
    };
    // A last component is kept up to max_last, but once it is cut it goes down to 244 bytes. With
    // 150 + 97 + 9 = 256 bytes, 12 leave the middle and 138 + 97 + 9 = 244 remain. A folder needs
    // no room for a number and keeps 155 + 100 = 255.
    const Case cases[] = {
        {"short", "PEP_1.jpg", "PEP_1.jpg", FILENAME_MAX_COMPONENT},
        {"exactly 255 bytes", s(251, 'a') + ".jpg", s(251, 'a') + ".jpg", FILENAME_MAX_COMPONENT},
        {"a saved name with its _1", s(240, 'a') + "_1.jpg", s(240, 'a') + "_1.jpg", FILENAME_MAX_COMPONENT},
        {"256 bytes: the middle goes", s(150, 'h') + s(97, 'm') + "_0042.jpg",
         s(138, 'h') + s(97, 'm') + "_0042.jpg", FILENAME_MAX_COMPONENT},
        {"no extension", s(200, 'h') + s(100, 't'), s(144, 'h') + s(100, 't'), FILENAME_MAX_COMPONENT},
        {"a folder keeps 255 bytes", s(200, 'h') + s(100, 't') + "/x.jpg", s(155, 'h') + s(100, 't') + "/x.jpg",
         FILENAME_MAX_COMPONENT},
        {"a folder that fits", s(255, 'f') + "/x.jpg", s(255, 'f') + "/x.jpg", FILENAME_MAX_COMPONENT},
        // 1 + 60 * 3 + 30 * 4 + 3 bytes: the head ends before the euro sign
        // that byte 120 is inside of, the tail starts after the emoji that
        // byte 182 is inside of.
        {"multi-byte characters at both cuts", "x" + times(60, euro) + times(30, smile) + "_07.jpg",
         "x" + times(39, euro) + times(29, smile) + "_07.jpg", FILENAME_MAX_COMPONENT},
        {"a new name at its bound", s(240, 'a') + ".jpg", s(240, 'a') + ".jpg", FILENAME_MAX_NAME},
        {"a new name over it", s(241, 'a') + "_7.jpg", s(238, 'a') + "_7.jpg", FILENAME_MAX_NAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        string_scope_t name(c.input.c_str());
        // Starts as true, so a call that forgets to write the flag fails on the rows that need no
        // cut.
        bool shortened = true;
        EXPECT_TRUE(filename_make_safe_within(name, c.max_last, shortened));
        EXPECT_EQ(std::string(name.c_str()), c.expected);
        // These inputs hold nothing that cleaning would replace, so any difference in the text
        // comes from the cut.
        EXPECT_EQ(shortened, c.expected != c.input);
        // Cleaning again changes nothing, whichever the bound.
        filename_make_safe_within(name, c.max_last, shortened);
        EXPECT_FALSE(shortened);
        EXPECT_TRUE(filename_make_safe(name));
        EXPECT_EQ(std::string(name.c_str()), c.expected);
    }
}

// The "_N" of a taken name fits beside a long stem: the stem loses its
// middle rather than its end or the file its name.
TEST_F(Filename, NumberedStemsFitTheBound) {
    // The base is 150 + 93 + 5 = 248 bytes. "_12.jpg" adds 7 and just reaches 255;
    // "_4294967295.jpg" adds 15, so 8 bytes have to go, and they come out of the run of h.
    const std::string head(150, 'h'), tail = std::string(93, 't') + "_0007";
    struct Case {
        std::string base;
        u64 n;
        std::string expected;  // the name
    };
    const Case cases[] = {
        {"shot", 1, "shot_1.jpg"},
        {head + tail, 12, head + tail + "_12.jpg"},           // 255 bytes
        {head + tail + "x", 12, head.substr(1) + tail + "x_12.jpg"},  // one more: one byte goes
        {head + tail, 4294967295u, head.substr(8) + tail + "_4294967295.jpg"},
    };
    for (const Case& c : cases) {
        // Set afresh for each row, as this gives the folder and the .jpg that must outlast the
        // change of stem.
        filename_set(f, zw_STR("/d/photo.jpg"));
        filename_set_numbered_stem(f, string_scope_t(c.base.c_str()), c.n);
        EXPECT_EQ(std::string(string_cstr(filename_name(f))), c.expected) << c.base.size() << " " << c.n;
        EXPECT_STREQ(directory_cstr(filename_directory(f)), "/d");
        EXPECT_LE(string_length(filename_name(f)), FILENAME_MAX_COMPONENT);
    }
}

// One file name: no sub-folder, and a name that is only an extension (a
// hidden file) or nothing is refused.
TEST_F(Filename, MakeSafeNameMakesOneFileName) {
    // Separators inside the text become "_" and those at the ends are dropped, so no sub-folder
    // can result. The colon is replaced too, while ? * < > | stay. ".a.jpg" passes because "a"
    // stands before its extension; ".jpg" and "..jpg" have only dots there and are refused.
    const struct {
        const char* input;
        const char* expected;
        bool ok;
    } cases[] = {
        {"keeper.jpg", "keeper.jpg", true},
        {"a\\b.jpg", "a_b.jpg", true},
        {"/c/d.jpg/", "c_d.jpg", true},
        {"q?*:<>|\\.jpg", "q?*_<>|_.jpg", true},
        {".a.jpg", ".a.jpg", true},
        {".jpg", ".jpg", false},
        {"\\.jpg", ".jpg", false},
        {"..jpg", "..jpg", false},
        {"", "", false},
        {"//", "", false},
    };
    for (const auto& c : cases) {
        string_scope_t s(c.input);
        EXPECT_EQ(filename_make_safe_name(s), c.ok) << c.input;
        // The text is rewritten even when the name is refused, so callers have to go by the return
        // value and not by whether the text is empty.
        EXPECT_STREQ(s.c_str(), c.expected) << c.input;
    }
}

TEST_F(Filename, SafeComponentsAreSingleUnchangedNames) {
    // The table keeps only a pointer to this text, so the string has to outlive it. 300 bytes are
    // more than a component may have.
    const std::string long_name(300, 'a');
    // This function only tests and repairs nothing: a name that cleaning would alter, such as "a
    // b" or "c:x", is refused. "..." passes because only "." and ".." have a special meaning in a
    // path.
    const struct {
        const char* name;
        bool safe;
    } cases[] = {
        {"3f2c9a4e-0d1b-11ef-9a3c-0242ac120002", true},
        {"photo_1.jpg", true},
        {"...", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../x", false},
        {"a/b", false},
        {"a\\b", false},
        {"/abs", false},
        {"a b", false},
        {"c:x", false},
        {"tab\there", false},
        {long_name.c_str(), false},
    };
    for (const auto& c : cases) {
        string_scope_t s(c.name);
        EXPECT_EQ(filename_is_safe_component(s), c.safe) << c.name;
    }
}

// Script parameters and their file, read back by Python's JSON reader.
#include <filesystem>

#include "app_support.h"
#include "zw/app/scriptparameters.h"

namespace {

namespace fs = std::filesystem;

// Fixture around one parameter list and one JSON path. The helpers take plain C strings and give
// back text, so a single comparison covers presence, value and flag. Tests fill the list with
// set() or load(), write it with save(), then look at it through get() or at the file through
// saved().
class ScriptParameters : public apptest::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        dir = zwtest::make_temp_dir("scriptparameters");
        // SetUp only builds the path and writes no file there; load(), save() and saved() share
        // it, so a save replaces whatever a test wrote as input.
        path = dir + "/pelloro5_scriptparameters.json";
        zw::scriptparameters_init(list);
    }
    void TearDown() override {
        zw::scriptparameters_term(list);
        AppTest::TearDown();
    }
    // The stored key joins the script's file name and the parameter name with a bar:
    // "/home/a/shoot.py" with "count" is saved as "shoot.py|count".
    void set(const char* script, const char* name, bool on, const char* value) {
        zw::filename_scope_t f;
        zw::filename_set(f, zw::string_scope_t(script));
        zw::scriptparameters_set(list, f, zw::string_scope_t(name), on, zw::string_scope_t(value));
    }
    // "value on" of a stored parameter, or what the outputs held before.
    std::string get(const char* script, const char* name) {
        zw::filename_scope_t f;
        zw::filename_set(f, zw::string_scope_t(script));
        // Both outputs start with recognisable values, so a lookup that misses but still writes to
        // one of them breaks the expected "missing untouched on".
        zw::string_scope_t value("untouched");
        bool on = true;
        const bool found = zw::scriptparameters_get(list, f, zw::string_scope_t(name), on, value);
        return std::string(found ? "found " : "missing ") + value.c_str() + (on ? " on" : " off");
    }
    // Returns what the load prints to stdout, because the tests judge success, warnings and
    // failure by that text.
    std::string load() {
        zwtest::StdoutCapture capture;
        zw::scriptparameters_load(list, zw::string_scope_t(path.c_str()));
        return capture.take();
    }
    std::string save() {
        zwtest::StdoutCapture capture;
        zw::scriptparameters_save(list, zw::string_scope_t(path.c_str()));
        return capture.take();
    }
    // Python prints the entries as a list of tuples, so expected strings use its syntax: single
    // quotes, True and False, and a newline at the end.
    std::string saved() {
        return apptest::python_json(path, "[(p['key'], p['value'], p['is_enabled']) for p in d['scriptparameters']]");
    }

    std::string dir, path;
    zw::scriptparameters_t list;
};

TEST_F(ScriptParameters, SetAndGet) {
    set("/home/a/shoot.py", "count", true, "3");
    set("/home/a/shoot.py", "a|b", false, "x|y");
    struct get_case {
        const char* script;
        const char* name;
        const char* expected;
    };
    // Lookup goes by the whole key: "a" misses although "shoot.py|a|b" is stored, so a bar inside
    // a name does not cut it short.
    const get_case cases[] = {
        {"/home/a/shoot.py", "count", "found 3 on"},
        {"/elsewhere/shoot.py", "count", "found 3 on"},  // the key holds the file name only
        {"/home/a/shoot.py", "a|b", "found x|y off"},
        {"/home/a/shoot.py", "a", "missing untouched on"},
        {"/home/a/other.py", "count", "missing untouched on"},
    };
    for (const get_case& c : cases) EXPECT_EQ(get(c.script, c.name), c.expected) << c.script << " " << c.name;

    set("/elsewhere/shoot.py", "count", false, "4");
    // The set from another directory lands on the same key and overwrites value and flag, which is
    // why the file below holds two entries and not three.
    EXPECT_EQ(get("/home/a/shoot.py", "count"), "found 4 off");
    save();
    // "count" was set first but is written second, as the entries are kept in key order.
    EXPECT_EQ(saved(), "[('shoot.py|a|b', 'x|y', False), ('shoot.py|count', '4', False)]\n");
    // An empty key is refused with a null result, so the return value of an insert needs a check.
    EXPECT_EQ(zw::scriptparameters_insert(list, zw::string_scope_t("")), nullptr);
}

// What a file loads as, seen through what the next save writes.
TEST_F(ScriptParameters, LoadThenSave) {
    struct file_case {
        const char* what;
        const char* text;
        const char* saved;
    };
    // Elements without a non-empty string key are dropped. A value that is not a string becomes
    // empty, and a flag counts as on only for the JSON value true, so "true" and 1 both end up
    // off.
    const file_case cases[] = {
        {"unsorted", R"({"scriptparameters": [
            {"key": "z.py|p", "value": "1", "is_enabled": true},
            {"key": "a.py|q", "value": "2", "is_enabled": false},
            {"key": "m.py|r", "value": "3", "is_enabled": true}]})",
         "[('a.py|q', '2', False), ('m.py|r', '3', True), ('z.py|p', '1', True)]\n"},
        {"empty, missing and odd keys; odd values and flags", R"({"scriptparameters": [
            {"key": "", "value": "lost"}, {"value": "lost"}, {"key": 5, "value": "lost"}, "text", [1],
            {"key": "b.py|n", "value": 7, "is_enabled": "true"},
            {"key": "b.py|m", "is_enabled": 1}]})",
         "[('b.py|m', '', False), ('b.py|n', '', False)]\n"},
        {"a later element wins", R"({"scriptparameters": [
            {"key": "c.py|k", "value": "first", "is_enabled": true},
            {"key": "c.py|k", "value": "second", "is_enabled": false}]})",
         "[('c.py|k', 'second', False)]\n"},
    };
    for (const file_case& c : cases) {
        // Starting over with an empty list keeps entries of the previous case out of this one's
        // save.
        zw::scriptparameters_term(list);
        zw::scriptparameters_init(list);
        zwtest::write_file_string(path, c.text);
        const std::string log = load();
        EXPECT_NE(log.find("script parameters loaded from: " + path), std::string::npos) << c.what << log;
        // This save also rewrites the file that the next check reads, so it has to come first.
        EXPECT_NE(save().find("script parameters saved to: " + path), std::string::npos) << c.what;
        EXPECT_EQ(saved(), c.saved) << c.what;
    }
}

// A file with nothing usable loads as an empty list; a file that does not
// parse is kept aside, so that the save at exit, which writes the empty list
// in its place, does not lose it.
TEST_F(ScriptParameters, UnusableFiles) {
    // The text breaks off after "key":, so it cannot parse.
    zwtest::write_file_string(path, "{\"scriptparameters\": [ {\"key\": ");
    std::string log = load();
    EXPECT_NE(log.find("unable to read script parameters"), std::string::npos) << log;
    EXPECT_NE(log.find("script parameters kept as: " + path + ".bad"), std::string::npos) << log;
    EXPECT_EQ(zwtest::read_file_string(path + ".bad"), "{\"scriptparameters\": [ {\"key\": ");
    EXPECT_EQ(get("x.py", "p"), "missing untouched on");

    // With the old copy gone, a ".bad" file after the next load could only come from that load.
    // The first load moved the original aside, so this one finds no file and reports "unable to
    // load" instead of "unable to read".
    fs::remove(path + ".bad");
    log = load();
    EXPECT_NE(log.find("unable to load script parameters"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(path + ".bad"));

    // These texts are valid JSON but hold no parameter entries: no member, an array as root, an
    // object in place of the array, and an empty array.
    for (const char* text : {"{}", "[]", "{\"scriptparameters\": {}}", "{\"scriptparameters\": []}"}) {
        zwtest::write_file_string(path, text);
        load();
        EXPECT_EQ(get("x.py", "p"), "missing untouched on") << text;
    }
}

// An empty list, whether the last parameter went or none was ever set, is
// written as one, and the next start loads it without a warning; a file
// whose text is not such a list is left alone.
TEST_F(ScriptParameters, SavingAnEmptyListWritesAnEmptyList) {
    struct empty_case {
        const char* what;
        const char* before;  // nullptr: no file
        bool written;
    };
    // The list is empty in each case, so the outcome depends on the old file alone. The last text
    // has "parameters" where "scriptparameters" is expected, and that is enough to keep it from
    // being overwritten.
    const empty_case cases[] = {
        {"parameters saved before", R"({"scriptparameters": [{"key": "a.py|p", "value": "1"}]})", true},
        {"no file", nullptr, true},
        {"an empty list", R"({"scriptparameters": []})", true},
        {"other text", R"({"parameters": [{"key": "a.py|p"}]})", false},
    };
    for (const empty_case& c : cases) {
        SCOPED_TRACE(c.what);
        zw::scriptparameters_term(list);
        zw::scriptparameters_init(list);
        // Removing a file that does not exist is no error, so this also works on the first round
        // and for the case without a file.
        fs::remove(path);
        if (c.before) zwtest::write_file_string(path, c.before);
        const std::string log = save();
        if (!c.written) {
            EXPECT_EQ(log, "");
            EXPECT_EQ(zwtest::read_file_string(path), c.before);
            // The remaining checks read a saved list, which this file does not contain.
            continue;
        }
        EXPECT_NE(log.find("script parameters saved to: " + path), std::string::npos) << log;
        EXPECT_EQ(saved(), "[]\n");
        const std::string loaded = load();
        EXPECT_EQ(loaded.find("Warning"), std::string::npos) << loaded;
        EXPECT_EQ(loaded.find("unable"), std::string::npos) << loaded;
        EXPECT_NE(loaded.find("script parameters loaded from: " + path), std::string::npos) << loaded;
        // The first case had "a.py|p" in its old file; a miss after the reload shows that the save
        // really replaced it.
        EXPECT_EQ(get("a.py", "p"), "missing untouched on");
    }
}

}  // namespace

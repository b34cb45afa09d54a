// Camera presets: the list with its listeners, and the presets file, read
// back by Python's JSON reader.
#include <filesystem>
#include <string>
#include <vector>

#include "app_support.h"
#include "zw/app/presets.h"

namespace {

namespace fs = std::filesystem;

// What the listeners were told, as "added a@0", "removed b@1" (the preset's
// name and its index at the call), and the list's size at each call.
struct Recorder {
    std::vector<std::string> calls;
    zw::presets_t* list = nullptr;

    void note(const char* what, zw::camerapreset_t* p) {
        calls.push_back(std::string(what) + " " + zw::string_cstr(p->name) + "@" + std::to_string(p->index) + "/" +
                        std::to_string(zw::presets_count(*list)));
    }
    static void added(void* u, zw::camerapreset_t* p) { static_cast<Recorder*>(u)->note("added", p); }
    static void updated(void* u, zw::camerapreset_t* p) { static_cast<Recorder*>(u)->note("updated", p); }
    static void removed(void* u, zw::camerapreset_t* p) { static_cast<Recorder*>(u)->note("removed", p); }
};

class Presets : public apptest::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        dir = zwtest::make_temp_dir("presets");
        path = dir + "/pelloro5_presets.json";
        zw::presets_init(list);
    }
    void TearDown() override {
        zw::presets_term(list);
        AppTest::TearDown();
    }
    void reset() {
        zw::presets_term(list);
        zw::presets_init(list);
    }
    zw::camerapreset_t* add(const char* name) { return zw::presets_add(list, zw::string_scope_t(name)); }
    std::string load(const std::string& from) {
        zwtest::StdoutCapture capture;
        zw::presets_load(list, zw::string_scope_t(from.c_str()));
        return capture.take();
    }
    std::string load() { return load(path); }
    std::string save(const std::string& to) {
        zwtest::StdoutCapture capture;
        zw::presets_save(list, zw::string_scope_t(to.c_str()));
        return capture.take();
    }
    std::string save() { return save(path); }
    // The list as "index name{key=value ...}" per preset; empty settings left out.
    std::string listing() const {
        std::string out;
        for (zw::u64 i = 0; i < zw::presets_count(list); ++i) {
            const zw::camerapreset_t* p = zw::presets_at(list, i);
            out += std::to_string(p->index) + " " + zw::string_cstr(p->name) + "{";
            for (const zw::presetsetting_t& s : zw::PRESETS_SETTINGS)
                if (zw::string_not_empty(zw::camerapreset_setting(*p, s)))
                    out += std::string(s.key) + "=" + zw::string_cstr(zw::camerapreset_setting(*p, s)) + " ";
            out += "} ";
        }
        return out;
    }
    // Every byte of every preset, names and settings, in list order.
    std::vector<std::string> contents() const {
        std::vector<std::string> out;
        for (zw::u64 i = 0; i < zw::presets_count(list); ++i) {
            const zw::camerapreset_t* p = zw::presets_at(list, i);
            out.emplace_back(zw::string_cstr(p->name), zw::string_length(p->name));
            for (const zw::presetsetting_t& s : zw::PRESETS_SETTINGS)
                out.emplace_back(zw::string_cstr(zw::camerapreset_setting(*p, s)),
                                 zw::string_length(zw::camerapreset_setting(*p, s)));
        }
        return out;
    }
    zw::version_t version() const {
        zw::version_t v;
        zw::version_init(v);
        zw::version_copy(v, zw::presets_change_counter(list));
        return v;
    }

    std::string dir, path;
    zw::presets_t list;
};

// What a file loads as: duplicates merge, unusable elements and values are
// skipped or read as empty, and the shapes that hold no list load nothing.
TEST_F(Presets, Load) {
    struct file_case {
        const char* what;
        const char* text;
        const char* listing;
    };
    const file_case cases[] = {
        {"a second element of the same name overrides what it names", R"({"camerapresets": [
            {"name": "Studio", "aperture": "f/8", "iso": "100", "storage": "Card"},
            {"name": "Outside", "pixel_shift": "On"},
            {"name": "Studio", "iso": "400", "white_balance": "Daylight"}]})",
         "0 Studio{aperture=f/8 iso=400 white_balance=Daylight storage=Card } 1 Outside{pixel_shift=On } "},
        {"elements without a usable name", R"({"camerapresets": [
            {"aperture": "f/2"}, {"name": "", "iso": "100"}, {"name": 7}, {"name": null}, {"name": ["x"]},
            "Studio", 5, null, [{"name": "inner"}], {"name": "Kept", "iso": "200"}]})",
         "0 Kept{iso=200 } "},
        {"values that are not strings empty the setting; missing keys leave it", R"({"camerapresets": [
            {"name": "A", "aperture": "f/4", "iso": "100", "quality": "RAW"},
            {"name": "A", "aperture": 4, "iso": null, "exposure": {"x": 1}, "unknown": "y", "program_mode": "M"}]})",
         "0 A{quality=RAW } "},
        {"names compare exactly", R"({"camerapresets": [{"name": "a"}, {"name": "A"}, {"name": "a "}]})",
         "0 a{} 1 A{} 2 a {} "},
        {"the root is an array", R"([{"camerapresets": [{"name": "A"}]}])", ""},
        {"the list is a string", R"({"camerapresets": "A"})", ""},
        {"no list", R"({"presets": [{"name": "A"}]})", ""},
        {"the list is an object", R"({"camerapresets": {"name": "A"}})", ""},
        {"an empty list", R"({"camerapresets": []})", ""},
    };
    for (const file_case& c : cases) {
        reset();
        fs::remove(path + ".bad");
        zwtest::write_file_string(path, c.text);
        const std::string log = load();
        EXPECT_NE(log.find("camera presets loaded from: " + path + "\n" + c.text), std::string::npos) << c.what;
        EXPECT_EQ(listing(), c.listing) << c.what;
        // A file without a list to read is kept aside with its text.
        EXPECT_EQ(zwtest::read_file_string(fs::exists(path) ? path : path + ".bad"), c.text) << c.what;
    }
}

// A missing file and one that does not parse leave the list empty; the one
// that does not parse is kept aside, so that the save at exit, which writes
// the empty list in its place, does not lose it.
TEST_F(Presets, UnusableFiles) {
    std::string log = load();
    EXPECT_NE(log.find("unable to load camera presets"), std::string::npos) << log;
    EXPECT_EQ(log.find("kept as"), std::string::npos) << log;

    const std::string broken = R"({"camerapresets": [{"name": "Studio", "iso": )";
    zwtest::write_file_string(path, broken);
    log = load();
    EXPECT_NE(log.find("unable to read camera presets"), std::string::npos) << log;
    EXPECT_NE(log.find("camera presets kept as: " + path + ".bad"), std::string::npos) << log;
    EXPECT_EQ(zw::presets_count(list), 0u);
    save();
    EXPECT_EQ(zwtest::read_file_string(path + ".bad"), broken);
}

// The saved file has one object per preset in list order with the 14 keys
// in their order, every value a string, as Python reads it; saving moves the
// change counter, and the file loads back as the same list.
TEST_F(Presets, Save) {
    zw::camerapreset_t* b = add("B");
    add("a");
    zw::string_copy_cstr(b->settings[zw::CAMERAPROPERTYTYPE_Aperture], "f/5.6");
    zw::string_copy_cstr(b->settings[zw::CAMERAPROPERTYTYPE_PixelShiftMode], "Off");
    const zw::version_t before = version();
    EXPECT_NE(save().find("camera presets saved to: " + path), std::string::npos);
    EXPECT_TRUE(zw::version_ne(before, zw::presets_change_counter(list)));
    EXPECT_EQ(apptest::python_json(path, "[list(p.keys()) for p in d['camerapresets']][0]"),
              "['name', 'aperture', 'shutter_speed', 'iso', 'exposure', 'quality', 'metering_mode', "
              "'white_balance', 'colour_temp', 'focus_mode', 'drives_mode', 'storage', 'mirror_lockup', "
              "'pixel_shift']\n");
    EXPECT_EQ(apptest::python_json(path,
                                   "[(p['name'], p['aperture'], p['iso'], p['pixel_shift']) "
                                   "for p in d['camerapresets']]"),
              "[('B', 'f/5.6', '', 'Off'), ('a', '', '', '')]\n");
    EXPECT_EQ(apptest::python_json(path,
                                   "list(d.keys()) == ['camerapresets'] and "
                                   "all(len(p) == 14 and all(type(v) is str for v in p.values()) "
                                   "for p in d['camerapresets'])"),
              "True\n");
    const std::string saved = listing();
    reset();
    load();
    EXPECT_EQ(listing(), saved);
}

// With the last preset removed, or none ever added, the save writes an
// empty list, which the next start loads without a warning; a file whose
// text is not such a list is left alone.
TEST_F(Presets, SavingAnEmptyListWritesAnEmptyList) {
    struct empty_case {
        const char* what;
        const char* before;  // nullptr: no file
        bool written;
    };
    const empty_case cases[] = {
        {"the last preset removed", R"({"camerapresets": [{"name": "A"}]})", true},
        {"no file", nullptr, true},
        {"an empty list", R"({"camerapresets": []})", true},
        {"other text", R"({"presets": [{"name": "A"}]})", false},
    };
    for (const empty_case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        fs::remove(path);
        if (c.before) zwtest::write_file_string(path, c.before);
        const std::string log = save();
        if (!c.written) {
            EXPECT_EQ(log, "");
            EXPECT_EQ(zwtest::read_file_string(path), c.before);
            continue;
        }
        EXPECT_NE(log.find("camera presets saved to: " + path), std::string::npos) << log;
        EXPECT_EQ(apptest::python_json(path, "d"), "{'camerapresets': []}\n");
        const std::string loaded = load();
        EXPECT_EQ(loaded.find("unable"), std::string::npos) << loaded;
        EXPECT_NE(loaded.find("camera presets loaded from: " + path), std::string::npos) << loaded;
        EXPECT_EQ(zw::presets_count(list), 0u);
    }
}

// A save that fails on a full disk keeps the previous file whole.
TEST_F(Presets, FailedSaveKeepsTheOldFile) {
    const std::string old = R"({"camerapresets": [{"name": "Old"}]})";
    zwtest::write_file_string(path, old);
    zw::camerapreset_t* p = add("New");
    zw::string_copy_cstr(p->settings[zw::CAMERAPROPERTYTYPE_Aperture], std::string(64 * 1024, 'x').c_str());
    const zw::version_t before = version();
    std::string log;
    {
        zwtest::FileSizeLimit full(4096);
        log = save();
    }
    EXPECT_NE(log.find("failed to save camera presets"), std::string::npos) << log;
    EXPECT_EQ(log.find("camera presets saved to"), std::string::npos) << log;
    EXPECT_EQ(zwtest::read_file_string(path), old);
    EXPECT_TRUE(zw::version_eq(before, zw::presets_change_counter(list)));
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir)) files += e.path() == path ? 1 : 100;
    EXPECT_EQ(files, 1);  // no temporary left beside it
}

// Additions, edits and removals as the listeners see them: in registration
// order, a removal while the preset still holds its row, indexes 0 to n-1
// after every change; an existing name is returned without notice.
TEST_F(Presets, Listeners) {
    Recorder first, second;
    first.list = second.list = &list;
    zw::presetsclient_t c1, c2, silent;
    zw::presets_add_client(list, &c1, &first, Recorder::added, Recorder::updated, Recorder::removed);
    zw::presets_add_client(list, &silent, nullptr, nullptr, nullptr, nullptr);
    zw::presets_add_client(list, &c2, &second, Recorder::added, nullptr, Recorder::removed);

    zw::camerapreset_t* a = add("A");
    add("B");
    zw::camerapreset_t* c = add("C");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(listing(), "0 A{} 1 B{} 2 C{} ");

    zw::version_t v = version();
    EXPECT_EQ(add("A"), a);
    EXPECT_EQ(add(""), nullptr);
    EXPECT_TRUE(zw::version_eq(v, zw::presets_change_counter(list)));
    EXPECT_FALSE(zw::presets_contains(list, zw::string_scope_t("a")));
    EXPECT_TRUE(zw::presets_contains(list, zw::string_scope_t("C")));

    zw::presets_notify_updated(list, c);
    zw::presets_notify_updated(list, nullptr);
    EXPECT_TRUE(zw::version_ne(v, zw::presets_change_counter(list)));

    // A preset of the same name that is not the list's own removes the list's.
    zw::camerapreset_t other{};
    zw::string_init_cstr(other.name, "A");
    other.index = 7;
    v = version();
    zw::presets_remove(list, &other);
    EXPECT_TRUE(zw::version_ne(v, zw::presets_change_counter(list)));
    zw::string_copy_cstr(other.name, "missing");
    v = version();
    zw::presets_remove(list, &other);
    zw::presets_remove(list, nullptr);
    EXPECT_TRUE(zw::version_eq(v, zw::presets_change_counter(list)));
    zw::string_term(other.name);
    EXPECT_EQ(listing(), "0 B{} 1 C{} ");

    zw::presets_remove_client(list, &c1);
    zw::presets_remove(list, zw::presets_at(list, 1));
    EXPECT_EQ(listing(), "0 B{} ");

    EXPECT_EQ(first.calls, (std::vector<std::string>{"added A@0/1", "added B@1/2", "added C@2/3", "updated C@2/3",
                                                     "removed A@0/3"}));
    EXPECT_EQ(second.calls, (std::vector<std::string>{"added A@0/1", "added B@1/2", "added C@2/3", "removed A@0/3",
                                                      "removed C@1/2"}));
    zw::presets_remove_client(list, &c2);
    zw::presets_remove_client(list, &silent);
    zw::presets_remove_client(list, &silent);  // not there any more
}

// Many presets, and long names in many scripts, come back from a save and a
// load unchanged; bytes that are not UTF-8 come back as U+FFFD, one each.
TEST_F(Presets, LargeListsRoundTrip) {
    for (int i = 0; i < 10000; ++i) {
        zw::camerapreset_t* p = add(("preset " + std::to_string(i)).c_str());
        ASSERT_NE(p, nullptr);
        zw::string_copy_cstr(p->settings[zw::CAMERAPROPERTYTYPE_ISO], std::to_string(100 + i).c_str());
    }
    const char* scripts[] = {"Ünïcödé ",      "日本語の名前 ", "اسم عربي ",
                             "😀👍🏽 ", "q\"\\/\t\x01 ", "\xff\xfe\xc3 "};
    for (const char* s : scripts) {
        std::string name;
        while (name.size() < 100 * 1024) name += s;
        zw::camerapreset_t* p = add(name.c_str());
        ASSERT_NE(p, nullptr);
        zw::string_copy_cstr(p->settings[zw::CAMERAPROPERTYTYPE_WhiteBalance], s);
    }
    std::vector<std::string> before = contents();
    const std::string bad = "\xff\xfe\xc3 ", repaired = "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd ";
    for (std::string& text : before)
        for (size_t at = 0; (at = text.find(bad, at)) != std::string::npos; at += repaired.size())
            text.replace(at, bad.size(), repaired);
    save();
    reset();
    load();
    EXPECT_EQ(zw::presets_count(list), 10006u);
    EXPECT_TRUE(contents() == before);
    EXPECT_EQ(zw::presets_at(list, 10005)->index, 10005u);
}

}  // namespace

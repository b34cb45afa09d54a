// The options record and its file, read back by Python's JSON reader.
#include <filesystem>
#include <functional>

#include "app_support.h"
#include "zw/app/options.h"
#include "zw/core/log.h"

namespace {

// Checks how the options record gets its defaults, is loaded from and saved to its JSON file, and
// trades values with the grid options. Tests work on the one record held by the fixture's ctx:
// load() writes a text to the options path, resets the record and reads the text back over it,
// returning what was printed. Saved files are then read by Python, so the writer is not judged by
// the program's own parser. Defaults have to be set before a load, because keys absent from the
// file keep what the record already holds.
class Options : public apptest::AppTest {
protected:
    zw::options_t& options() { return ctx->options; }
    // Built from optionsFile on each call and returned as a copy, so callers may append to it or
    // keep it across loads and saves.
    std::string path() { return zw::string_cstr(zw::filename_path(options().optionsFile)); }
    // Writes the file, then loads it over the defaults; the captured log.
    std::string load(const std::string& text) {
        // The folder of the options file may not exist before the first write; an existing one is
        // no error here.
        std::filesystem::create_directories(std::filesystem::path(path()).parent_path());
        zwtest::write_file_string(path(), text);
        // Clears what an earlier load left, so table cases that call load() in a loop do not
        // depend on each other.
        zw::options_set_defaults(options());
        // Capturing starts after the defaults are set, so the returned log holds the output of
        // options_load alone.
        zwtest::StdoutCapture capture;
        zw::options_load(options());
        return capture.take();
    }
};

TEST_F(Options, SaveWritesEveryKeyInOrder) {
    zw::options_set_defaults(options());
    zw::options_save(options());
    // Python keeps the keys in file order and prints them with single spaces and a closing
    // newline, so this text pins both the set of keys and their order. A key added to the file has
    // to be added here at the same place.
    const std::string keys =
        "photoPath fallbackPath backupPath scriptFile applicationName sessionName uniqueTag barcode "
        "barcodeCameraFilter barcodeFormat customEditor filenameExpression filenameValidation lastVersion "
        "defaultStorage defaultFocusMode networkAddress networkMACAddress networkDiscoveryMode networkMulticastGroup "
        "apiServerEndpoint apiPublisherEndpoint lightroomServerEndpoint lightroomPublisherEndpoint "
        "cameraSelectionMode cameraSelectionGroup barcodedbState cameradbState nodedbState photodbState "
        "useCustomEditor wakeScreenSaver checkForUpdates autoConnect autoLoadScript autoSynchroniseTime "
        "autoScanBarcode autoBackup overwriteBackup addBarcodeToMetadata filterBarcodeScanning "
        "restrictBarcodeFormat playBarcodeSound playPhotoSound resetSequenceNum resetSequenceNumOnEdit "
        "resetBatchNum resetBatchNumOnEdit autofillSessionName autofillUniqueTag enableAPI enableLightroomPlugin "
        "enableNetwork apiLiveviewConsumer networkSendDiscovery networkDistributeOptions networkLiveviewConsumer "
        "networkPriorityMode showGrid showHistogram showHighlights showQuickLoupe showLiveviewQuickLoupe "
        "showLiveviewIndicator showLiveviewStatistics showPhotosOnCard showMismatchWarning showCameraLostPopup "
        "showFilmstripPanel showToolPanels applyPhotoRotation applyCameraRotation mouseWheelFocus persistPhotos "
        "startMinimised allowShutdownFromLightroom validateFilenames apiAllowRemoteClients triggerPort networkPort "
        "networkMaxTransfers networkTransferSize triggerInterval nodeTimeout sessionNum sequenceNum batchNum "
        "defaultLiveviewFPS defaultVideoFPS reviewTime lineHistory fontSize gridRows gridColumns photoSpacing "
        "quickLoupeSize networkMode networkTransferMode backgroundColour gridColour loglevels preview liveview "
        "sceneLayouts\n";
    EXPECT_EQ(apptest::python_json(path(), "*d.keys()"), keys);
    // Under the defaults these three levels are the ones written, with 12 entries each; Debug gets
    // no entry, although a file may name it, as the lenient cases below show.
    EXPECT_EQ(apptest::python_json(path(), "*d['loglevels'].keys()"), "Info Trace Verbose\n");
    EXPECT_EQ(apptest::python_json(path(), "*[len(v) for v in d['loglevels'].values()]"), "12 12 12\n");
    EXPECT_EQ(apptest::python_json(path(),
                                   "d['filenameExpression'], d['networkPort'], d['apiServerEndpoint'], "
                                   "d['apiAllowRemoteClients'], d['networkMode'], d['lastVersion'] == ''"),
              "PEP_[S] 54442 tcp://127.0.0.1:54544 False P2P True\n");
    EXPECT_EQ(apptest::python_json(path(), "d['backgroundColour'], len(d['liveview'])"),
              "{'red': 0.1, 'green': 0.1, 'blue': 0.1, 'alpha': 1.0} 4\n");
    // Parsing turns 0.100000 into 0.1, so the six decimals and the one-line layout of a colour can
    // only be checked in the raw text.
    EXPECT_NE(zwtest::read_file_string(path()).find("\"backgroundColour\": { \"red\": 0.100000"), std::string::npos);
}

TEST_F(Options, ValuesOfTheWrongKindReadLeniently) {
    using zw::options_t;
    struct lenient_case {
        const char* file;
        // Takes the record as loaded; a case whose effect lies outside the record, such as the log
        // levels, ignores it.
        std::function<bool(options_t&)> holds;
    };
    // A string given for a switch or a number reads as false or 0, not as the default: "true"
    // turns autoConnect off though it is on by default. A fraction is cut, 5.7 to 5.
    // networkDistributeOptions set to true selects Master only while networkMode is absent; with
    // "Slave" beside it, Slave wins. An empty filenameExpression falls back to PEP_[S], and a text
    // that does not parse leaves the defaults standing.
    const std::vector<lenient_case> cases = {
        {R"({"autoConnect": "true"})", [](options_t& o) { return !o.autoConnect; }},
        {R"({"networkPort": 5.7})", [](options_t& o) { return o.networkPort == 5; }},
        {R"({"sessionNum": "3"})", [](options_t& o) { return o.sessionNum == 0; }},
        {R"({"networkMode": "master"})", [](options_t& o) { return o.networkMode == zw::GRIDNETWORKMODE_Master; }},
        {R"({"networkMode": "Bogus"})", [](options_t& o) { return o.networkMode == zw::GRIDNETWORKMODE_Unknown; }},
        {R"({"networkDistributeOptions": true})",
         [](options_t& o) { return o.networkMode == zw::GRIDNETWORKMODE_Master; }},
        {R"({"networkMode": "Slave", "networkDistributeOptions": true})",
         [](options_t& o) { return o.networkMode == zw::GRIDNETWORKMODE_Slave; }},
        {R"({"filenameExpression": ""})",
         [](options_t& o) { return zw::string_eq_cstr(o.filenameExpression, "PEP_[S]"); }},
        {R"({"liveview": [{"camera": "A", "brightnessBoost": 7}, {"showOverlay": true}]})",
         [](options_t& o) {
             // The file lists two of the four views. They fill views 0 and 1 in order, while views
             // 2 and 3 keep their defaults, such as a brightnessBoost of 100.
             return zw::string_eq_cstr(o.liveview[0].camera, "A") && o.liveview[0].brightnessBoost == 7 &&
                    o.liveview[1].showOverlay && zw::string_is_empty(o.liveview[2].camera) &&
                    o.liveview[2].brightnessBoost == 100 && !o.liveview[3].showOverlay;
         }},
        {R"({"loglevels": {"Debug": {"Test": true}}})",
         [](options_t&) { return zw::log_is_enabled(zw::LOGLEVEL_Debug, zw::LOGCATEGORY_Test); }},
        {R"({"gridColour": {"red": 0.5, "green": "x"}})",
         [](options_t& o) { return o.gridColour.r == 0.5f && o.gridColour.g == 0.0f && o.gridColour.b == 1.0f; }},
        {"not json", [](options_t& o) { return o.networkPort == 54442 && o.autoConnect; }},
        {"", [](options_t& o) { return o.networkPort == 54442; }},
    };
    for (const lenient_case& c : cases) {
        load(c.file);
        EXPECT_TRUE(c.holds(options())) << c.file;
    }
    // An unknown mode is saved as "Unknown"; neither the text from the file nor the default P2P
    // comes back.
    load(R"({"networkMode": "Bogus"})");
    zw::options_save(options());
    EXPECT_EQ(apptest::python_json(path(), "d['networkMode']"), "Unknown\n");
}

// A node time-out or a default rate outside its range in the file (a hand
// edit, an older program) is replaced by the default, with a Warning; the
// number as written decides, before it is cut to 32 bits.
TEST_F(Options, NumbersOutsideTheirRangeLoadAsTheDefault) {
    struct range_case {
        const char* file;
        // A pointer to member, so one loop can check different options of the record.
        zw::u32 zw::options_t::*field;
        zw::u32 loaded;
        const char* warning;  // nullptr: none
    };
    using zw::options_t;
    // Both limits are inclusive: 2 and 3600 load as written, 1 and 3601 do not. 4294967298 is 2^32
    // + 2 and would pass as 2 if it were cut to 32 bits first. The string "30" reads as 0, so the
    // warning names 0. defaultLiveviewFPS accepts 0, which nodeTimeout does not.
    const std::vector<range_case> cases = {
        {R"({"nodeTimeout": 0})", &options_t::nodeTimeout, 20, "nodeTimeout 0 in the options file is outside 2 to 3600"},
        {R"({"nodeTimeout": 1})", &options_t::nodeTimeout, 20, "nodeTimeout 1 in the options file"},
        {R"({"nodeTimeout": 3601})", &options_t::nodeTimeout, 20, "nodeTimeout 3601 in the options file"},
        {R"({"nodeTimeout": -1})", &options_t::nodeTimeout, 20, "nodeTimeout -1 in the options file"},
        {R"({"nodeTimeout": 4294967298})", &options_t::nodeTimeout, 20, "nodeTimeout 4294967298 in the options file"},
        {R"({"nodeTimeout": "30"})", &options_t::nodeTimeout, 20, "nodeTimeout 0 in the options file"},
        {R"({"defaultVideoFPS": 5000})", &options_t::defaultVideoFPS, 20, "defaultVideoFPS 5000 in the options file"},
        {R"({"nodeTimeout": 2})", &options_t::nodeTimeout, 2, nullptr},
        {R"({"nodeTimeout": 3600})", &options_t::nodeTimeout, 3600, nullptr},
        {R"({"defaultLiveviewFPS": 0})", &options_t::defaultLiveviewFPS, 0, nullptr},
    };
    for (const range_case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string log = load(c.file);
        EXPECT_EQ(options().*c.field, c.loaded);
        // Cases without a warning search for the wording shared by the range warnings, so one
        // about some other option fails them too.
        if (c.warning)
            EXPECT_NE(log.find(c.warning), std::string::npos) << log;
        else
            EXPECT_EQ(log.find("in the options file is outside"), std::string::npos) << log;
    }
}

// A file that holds bytes that are not UTF-8 (written by another program)
// loads with each such byte replaced by U+FFFD, and is saved readable.
TEST_F(Options, TextsThatAreNotUtf8LoadRepaired) {
    // The byte c3 opens a two-byte sequence, but 28 is a plain "(" and cannot continue it, so one
    // byte is replaced and the bracket stays. ff cannot occur in UTF-8 at all. The doubled
    // backslash puts a JSON escape into the file, which loads as a tab.
    load("{\"applicationName\": \"bad\xc3\x28\", \"sessionName\": \"\xff\\tx\"}");
    EXPECT_STREQ(zw::string_cstr(options().applicationName), "bad\xEF\xBF\xBD(");
    EXPECT_STREQ(zw::string_cstr(options().sessionName), "\xEF\xBF\xBD\tx");
    zw::options_save(options());
    // The comparison runs inside Python, which keeps the printed output plain ASCII.
    EXPECT_EQ(apptest::python_json(path(), "d['applicationName'] == 'bad\\ufffd(', d['sessionName'] == '\\ufffd\\tx'"),
              "True True\n");
}

TEST_F(Options, VersionAcrossStarts) {
    zwtest::StdoutCapture capture;
    zw::options_set_defaults(options());
    zw::options_load(options());
    // On a first start there is no file: the load reports it and lastVersion stays empty, also in
    // the file saved next.
    EXPECT_NE(capture.take().find("unable to load options"), std::string::npos);
    zw::options_save(options());
    EXPECT_EQ(apptest::python_json(path(), "repr(d['lastVersion'])"), "''\n");

    // Second start: the current version without an upgrade line.
    std::string log = load(zwtest::read_file_string(path()));
    EXPECT_EQ(log.find("detected upgrade"), std::string::npos);
    // The file held an empty version, so v5.1 was put there by the load; an empty version does not
    // count as an upgrade.
    EXPECT_TRUE(zw::string_eq_cstr(options().lastVersion, "v5.1"));

    log = load(R"({"lastVersion": "v4.9"})");
    EXPECT_NE(log.find("detected upgrade from version: v4.9"), std::string::npos);
    // Saving stores the version set by the load, not the v4.9 that was read.
    zw::options_save(options());
    EXPECT_EQ(apptest::python_json(path(), "d['lastVersion']"), "v5.1\n");
}

TEST_F(Options, NumbersAndSceneLayouts) {
    // resetSequenceNum discards the saved 40 and starts again at 1; batchNum is not touched by
    // that switch and keeps its 6.
    load(R"({"resetSequenceNum": true, "sequenceNum": 40, "batchNum": 6})");
    EXPECT_EQ(options().sequenceNum, 1u);
    EXPECT_EQ(options().batchNum, 6u);

    zw::options_clear_scene_layouts(options());
    // Setting index 3 in a cleared list grows it to four entries, with 0 to 2 left empty.
    zw::options_set_scene_layout(options(), 3, zw_STR("PFL"));
    ASSERT_EQ(zw::array_size(options().sceneLayouts), 4u);
    zwtest::StdoutCapture quiet;
    zw::string_scope_t out;
    for (zw::u32 i = 0; i < 3; ++i) {
        zw::options_get_scene_layout(options(), i, out);
        EXPECT_TRUE(zw::string_is_empty(out));
    }
    zw::options_get_scene_layout(options(), 3, out);
    EXPECT_STREQ(out.c_str(), "PFL");
    // An index past the end must empty the output, which still holds "PFL" from the call before.
    zw::options_get_scene_layout(options(), 9, out);
    EXPECT_TRUE(zw::string_is_empty(out));
}

TEST_F(Options, LightroomStartKeepsTheGridFromConnecting) {
    parse_args({"pelloro", "--lightroom"});
    zw::options_set_defaults(options());
    // With autoConnect already off, the checks below would prove nothing.
    ASSERT_TRUE(options().autoConnect);
    zwtest::StdoutCapture quiet;
    zw::options_notify_changed(options());
    // Only the grid's copy is switched off; the record keeps the user's choice, so a later save
    // does not lose it.
    EXPECT_FALSE(ctx->grid.options.camera.auto_connect);
    EXPECT_TRUE(options().autoConnect);

    // Options from another node leave autoConnect alone under --lightroom.
    zw::gridoptions_t received;
    zw::gridoptions_init(received);
    // The copy carries auto_connect as false from the step above, so applying it would clear
    // autoConnect if --lightroom were not taken into account.
    zw::gridoptions_copy(received, ctx->grid.options);
    zw::options_apply_grid_options(options(), received);
    EXPECT_TRUE(options().autoConnect);
    zw::gridoptions_term(received);
    // Puts back a command line without the flag.
    parse_args({"pelloro"});
}

TEST_F(Options, ReceivedOptionsKeepTheBarcodeFormat) {
    zw::options_set_defaults(options());
    options().restrictBarcodeFormat = true;
    zw::gridoptions_t received;
    zw::gridoptions_init(received);
    // Both barcode fields differ from the local ones, so a value taken over by mistake would show;
    // the session name proves that the rest is applied.
    received.camera.restrict_barcode_format = false;
    zw::string_copy_cstr(received.camera.barcode_format, "EAN-13");
    zw::string_copy_cstr(received.camera.session_name, "Session 9");
    const zw::version_t before = options().changeVersion;
    zw::options_apply_grid_options(options(), received);
    EXPECT_TRUE(options().restrictBarcodeFormat);
    EXPECT_STREQ(zw::string_cstr(options().barcodeFormat), "QRCode");
    EXPECT_STREQ(zw::string_cstr(options().sessionName), "Session 9");
    EXPECT_TRUE(zw::version_ne(before, options().changeVersion));
    zw::gridoptions_term(received);
}

}  // namespace

namespace {

// A file that is there but cannot be parsed is kept beside as ".bad", once,
// replacing an older one; the next save writes a new file and leaves it. A
// missing or good file keeps nothing aside.
TEST_F(Options, AnUnreadableFileIsKeptAsideOnce) {
    struct bad_case {
        const char* file;  // nullptr: no file
        bool kept;
    };
    const std::vector<bad_case> cases = {
        {"{\"sequenceNum\": 57, \"photoPath\": \"/studio", true},
        {"not json", true},
        {nullptr, false},
        {R"({"sequenceNum": 57})", false},
    };
    // Computed once, as the options path stays the same over the loop.
    const std::string bad = path() + ".bad";
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "(no file)");
        // The save at the end of the previous round left a file here, which the case without a
        // file would otherwise load.
        std::filesystem::remove(path());
        // An older copy is planted each time, which tells a replaced ".bad" from an untouched one.
        zwtest::write_file_string(bad, "an older copy");
        std::string log;
        if (c.file) {
            log = load(c.file);
        } else {
            // load() would write a file first, so this case takes the same steps without it.
            zw::options_set_defaults(options());
            zwtest::StdoutCapture capture;
            zw::options_load(options());
            log = capture.take();
        }
        const bool warned = log.find("Warning:  0] options kept as: " + bad + "\n") != std::string::npos;
        EXPECT_EQ(warned, c.kept) << log;
        EXPECT_EQ(zwtest::read_file_string(bad), c.kept ? std::string(c.file) : "an older copy");
        // The unreadable file is moved, not copied: its old path is free until the save below.
        EXPECT_EQ(std::filesystem::exists(path()), c.file && !c.kept);
        zwtest::StdoutCapture quiet;
        zw::options_save(options());
        EXPECT_EQ(zwtest::read_file_string(bad), c.kept ? std::string(c.file) : "an older copy");
        // Nothing is salvaged from a broken file: the first case contains 57 before the break, yet
        // the default 1 is saved.
        EXPECT_EQ(apptest::python_json(path(), "d['sequenceNum']"), c.kept || !c.file ? "1\n" : "57\n");
    }
}

}  // namespace

// The camera database: loading, saving, what is kept across runs, bad files.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "grid_fixture.h"
#include "zw/core/file.h"

using namespace zw;

namespace {

// Gives std::string, so that EXPECT_EQ compares the text and not two pointers.
std::string str(const string_t& s) { return string_cstr(s); }

// A file that cannot be opened reads as an empty string, with no error.
std::string read_file(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The temporary stream empties an existing file first, and closes at the end of the statement, so
// the whole text is on disk before a load follows.
void write_file(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Python's own reading of the file: top-level keys, then each camera's and node's keys and values.
std::string python_view(const std::string& path) {
    // The path goes to the shell unquoted as sys.argv[1], so it must hold no blanks or shell
    // characters. Python keeps keys in file order, so comparing this output also fixes the order
    // in which they are saved.
    std::string cmd =
        "python3 -c \"import json,sys; d=json.load(open(sys.argv[1], encoding='utf-8'));"
        "print(list(d)); [print(list(c.items())) for c in d['cameras']];"
        "[print(list(n.items())) for n in d['nodes']]\" " +
        path;
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    // The exit status is non-zero when the JSON does not parse or a top-level array is missing, so
    // the helper itself fails the test in those cases.
    EXPECT_EQ(pclose(p), 0) << out;
    return out;
}

class GridDbTest : public gridtest::GridTest {
protected:
    void SetUp() override {
        GridTest::SetUp();
        dir = zwtest::make_temp_dir("griddb");
        path = dir + "/pelloro_db.json";
    }
    // Does not restart the grid: what earlier loads put there stays. Tests that need an empty grid
    // call restart_grid first.
    void load(const std::string& text, bool migrated = false) {
        write_file(path, text);
        grid_load_camera_db(grid, zwtest_str(path.c_str()), migrated);
    }
    void save() { grid_save_camera_db(grid, zwtest_str(path.c_str())); }
    // The false argument makes this a pure lookup, which gives null for an unknown key instead of
    // adding a camera.
    gridcamera_t* find(const char* key) { return grid_find_camera(grid, zwtest_str(key), false); }
    const camerametadata_t& meta(gridcamera_t* c) { return camerametadatarecord_get(c->camera.metadata); }
    std::string dir, path;
};

// Five cameras remain of eleven entries. The first two merge, because " 000123 " becomes "123" and
// "Canon" becomes "Canon Inc.", giving both the key "Canon Inc.|EOS R5|123". The Sony entries lack
// a serial or a model, and the last three are not objects. That leaves the Canon, two Nikons and
// two Fujifilms.
TEST_F(GridDbTest, LoadNormalisesCameras) {
    zwtest::StdoutCapture out;
    load(R"({"cameras": [
      {"serial_number": " 000123 ", "make": "Canon", "model": "EOS R5", "name": "", "group": " A ",
       "timestamp": 100, "orientation": "Rotate90", "trigger_index": 3},
      {"serial_number": "123", "make": "Canon Inc.", "model": "EOS R5", "name": "Newer", "timestamp": 200},
      {"serial_number": "9", "make": "Nikon", "model": "Z9", "name": "Old", "timestamp": 50, "orientation": "Sideways"},
      {"serial_number": "10", "make": "Nikon", "model": "Z9", "name": "Top", "group": "Ring", "timestamp": -2},
      {"serial_number": "", "make": "Sony", "model": "A1"},
      {"serial_number": "5", "make": "Sony"},
      {"serial_number": "7", "make": "Fujifilm", "model": "X-H2", "trigger_index": 99999999999},
      {"serial_number": "8", "make": "Fujifilm", "model": "X-H2", "trigger_index": -99999999999, "name": 5,
       "group": ["x"], "timestamp": "soon"},
      "not an object", 17, null
    ], "nodes": [{"address": "10.3.0.2", "endpoint": "tcp://10.3.0.2:5555", "is_manual": true},
                 {"address": "", "endpoint": "tcp://10.3.0.9:5555"}, {"address": 7}, "x"]})");
    std::string text = out.take();
    EXPECT_NE(text.find("camera database loaded from: " + path), std::string::npos) << text;
    EXPECT_EQ(array_size(grid_cameras(grid)), 5u);
    // One notice for the whole load, however many cameras it read.
    EXPECT_EQ(rec.count("camera groups"), 1);

    gridcamera_t* canon = find("Canon Inc.|EOS R5|123");
    ASSERT_NE(canon, nullptr);
    EXPECT_EQ(str(canon->camera.make), "Canon Inc.");
    EXPECT_EQ(str(canon->camera.serial), "123");
    // The duplicate with the newer time stamp wins; the group it lacks reads empty then.
    EXPECT_EQ(str(meta(canon).name), "Newer");
    EXPECT_EQ(meta(canon).timestamp, 200);

    gridcamera_t* nikon = find("Nikon|Z9|9");
    ASSERT_NE(nikon, nullptr);
    // An unknown orientation name falls back to None and does not cost the camera its place.
    EXPECT_EQ(meta(nikon).orientation, ORIENTATION_None);
    // A time stamp before 1970 reads as 0; the name and group stay.
    gridcamera_t* early = find("Nikon|Z9|10");
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(str(meta(early).name), "Top");
    EXPECT_EQ(str(meta(early).group), "Ring");
    EXPECT_EQ(meta(early).timestamp, 0);

    gridcamera_t* fuji7 = find("Fujifilm|X-H2|7");
    gridcamera_t* fuji8 = find("Fujifilm|X-H2|8");
    ASSERT_NE(fuji7, nullptr);
    ASSERT_NE(fuji8, nullptr);
    // 99999999999 does not fit in 32 bits and is held at the nearest limit. Plain truncation would
    // give 1215752191, which looks like a valid index.
    EXPECT_EQ(meta(fuji7).trigger_index, INT32_MAX);
    EXPECT_EQ(meta(fuji8).trigger_index, INT32_MIN);
    EXPECT_EQ(str(meta(fuji7).name), "X-H2");  // an empty name is the model
    EXPECT_EQ(str(meta(fuji8).name), "X-H2");  // wrong types read as absent
    EXPECT_EQ(str(meta(fuji8).group), "");
    EXPECT_EQ(meta(fuji8).timestamp, 0);

    gridnode_t* node = grid_find_node(grid, zwtest_str("10.3.0.2"), false);
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->is_manual);
    EXPECT_EQ(str(node->endpoint), "tcp://10.3.0.2:5555");
    // The local node and 10.3.0.2. Entries with an empty or numeric address, or that are no
    // object, add nothing.
    EXPECT_EQ(array_size(grid_nodes(grid)), 2u);
}

TEST_F(GridDbTest, EmptyNameAndCanonRoundTrip) {
    load(R"({"cameras": [{"serial_number": "1", "make": "Canon", "model": "EOS R6", "name": "",
                          "orientation": "FlipX", "trigger_index": 4, "timestamp": 12}], "nodes": []})");
    zwtest::StdoutCapture out;
    save();
    EXPECT_NE(out.take().find("camera database saved to: " + path), std::string::npos);
    // The file holds the values as normalised on load, not as first written: the longer make, and
    // the model in place of the empty name. An empty nodes array prints no line.
    EXPECT_EQ(python_view(path),
              "['cameras', 'nodes']\n"
              "[('serial_number', '1'), ('make', 'Canon Inc.'), ('model', 'EOS R6'), ('name', 'EOS R6'), "
              "('group', ''), ('timestamp', 12), ('orientation', 'FlipX'), ('trigger_index', 4)]\n");
}

TEST_F(GridDbTest, SerialNumbersLoadBackUnderTheSameKey) {
    // Blanks go from inside the serial as well as its ends, then leading zeros: " 00 000123 "
    // becomes "123". For "0\t0" the last zero is kept, so the serial is "0" and not empty. The \t
    // is JSON's escape, as the raw string leaves it alone.
    load(R"({"cameras": [{"serial_number": " 00 000123 ", "make": "M", "model": "A", "name": "x", "timestamp": 1},
                          {"serial_number": "0\t0", "make": "M", "model": "A", "name": "y", "timestamp": 2},
                          {"serial_number": "4", "make": "M", "model": "A", "name": " ", "timestamp": 3},
                          {"serial_number": "5", "make": " ", "model": "A", "name": "z"},
                          {"serial_number": "6", "make": "M", "model": "\t", "name": "z"}]})");
    EXPECT_NE(find("M|A|123"), nullptr);
    EXPECT_NE(find("M|A|0"), nullptr);
    // A blank name is no name: the model stands in, as it does when the saved "" loads.
    ASSERT_NE(find("M|A|4"), nullptr);
    EXPECT_EQ(str(meta(find("M|A|4")).name), "A");
    // A blank make or model is none: the camera is left out, as it would be on the next load.
    EXPECT_EQ(array_size(grid_cameras(grid)), 3u);
    save();
    std::string first = read_file(path);
    // Empties the grid, so that the cameras found next can only have come from the file.
    restart_grid();
    grid_load_camera_db(grid, zwtest_str(path.c_str()), false);
    EXPECT_EQ(array_size(grid_cameras(grid)), 3u);
    EXPECT_EQ(str(meta(find("M|A|4")).name), "A");
    save();
    // Equal bytes show that normalising is stable: values already normalised come through another
    // load and save unchanged.
    EXPECT_EQ(read_file(path), first);
}

TEST_F(GridDbTest, MigratedStampsMissingTimes) {
    for (bool migrated : {false, true}) {
        // Both passes use the same keys, so without a restart the second would meet the first
        // pass's cameras.
        restart_grid();
        // Taken before the load, so a stamp set during it cannot be smaller.
        s64 before = datetime_unix_us();
        load(R"({"cameras": [{"serial_number": "1", "make": "M", "model": "A", "timestamp": 0},
                              {"serial_number": "2", "make": "M", "model": "A"},
                              {"serial_number": "3", "make": "M", "model": "A", "timestamp": 5}]})",
             migrated);
        // A time of 0 and a missing time are treated alike: stamped when migrated, otherwise 0.
        // Camera 3 has a time and keeps its 5 either way.
        for (const char* key : {"M|A|1", "M|A|2"}) {
            s64 t = meta(find(key)).timestamp;
            if (migrated)
                EXPECT_GE(t, before) << key;
            else
                EXPECT_EQ(t, 0) << key;
        }
        EXPECT_EQ(meta(find("M|A|3")).timestamp, 5);
    }
}

TEST_F(GridDbTest, SavedNodes) {
    // The comma operator runs save first and then yields the view. The inner parentheses keep the
    // macro from taking the two as separate arguments. The local node exists even now, so this
    // also shows that it is not written.
    EXPECT_EQ((save(), python_view(path)), "['cameras', 'nodes']\n");  // an empty grid: both arrays empty
    EXPECT_NE(read_file(path).find("\"nodes\""), std::string::npos);

    struct Row {
        const char* address;
        bool manual;
        u32 connections;
        u32 status;
        u32 mode;
        bool saved_p2p;
        bool saved_slave;
    } rows[] = {
        {"10.4.0.2", false, 0, GRIDNODESTATUS_Disconnected, GRIDNETWORKMODE_P2P, false, false},  // only discovered
        {"10.4.0.3", true, 0, GRIDNODESTATUS_Disconnected, GRIDNETWORKMODE_Unknown, true, false},
        {"10.4.0.4", false, 2, GRIDNODESTATUS_Disconnected, GRIDNETWORKMODE_P2P, true, false},
        {"10.4.0.5", true, 1, GRIDNODESTATUS_Removed, GRIDNETWORKMODE_Master, false, false},
        {"10.4.0.6", true, 0, GRIDNODESTATUS_Pending, GRIDNETWORKMODE_Master, true, true},
        {"10.4.0.7", true, 3, GRIDNODESTATUS_Ready, GRIDNETWORKMODE_Slave, false, false},
    };
    for (const Row& r : rows) {
        gridnode_t* n = grid_find_node(grid, zwtest_str(r.address), true);
        n->is_manual = r.manual;
        n->num_connections = r.connections;
        n->status = r.status;
        n->peer_network_mode = r.mode;
        string_format(n->endpoint, "tcp://%s:1", r.address);
    }
    // Manual, and so a node that would otherwise be saved. Marking it internal is what must keep
    // it out, in both modes.
    gridnode_t* api = grid_find_node(grid, zwtest_str("10.4.0.8"), true);
    api->is_manual = true;
    grid_mark_internal_node(grid, api);
    for (u32 mode : {GRIDNETWORKMODE_P2P, GRIDNETWORKMODE_Slave}) {
        // The nodes stay as they are between passes, so differences in the file come from this
        // option alone.
        grid.options.network_mode = mode;
        save();
        std::string view = python_view(path);
        for (const Row& r : rows) {
            bool expected = mode == GRIDNETWORKMODE_P2P ? r.saved_p2p : r.saved_slave;
            // Spells out the entry as Python prints it, with True or False capitalised. The outer
            // brackets make it the whole entry, so an extra key or another order would not match.
            std::string line = "[('address', '" + std::string(r.address) + "'), ('endpoint', 'tcp://" + r.address +
                               ":1'), ('is_manual', " + (r.manual ? "True" : "False") + ")]";
            EXPECT_EQ(view.find(line) != std::string::npos, expected) << r.address << " mode " << mode << "\n" << view;
        }
        EXPECT_EQ(view.find("10.4.0.8"), std::string::npos);
    }
}

// The values are picked to show loss: the time stamp needs more than 32 bits and the trigger index
// is negative.
TEST_F(GridDbTest, RoundTripInAFreshGrid) {
    load(R"({"cameras": [{"serial_number": "77", "make": "Sony", "model": "A1", "name": "Top",
                          "group": "Ring", "timestamp": 1700000000000000, "orientation": "Rotate270",
                          "trigger_index": -2}],
             "nodes": [{"address": "10.5.0.2", "endpoint": "tcp://10.5.0.2:4000", "is_manual": true}]})");
    // The comparison is between two saved files, since the hand-written text above has a different
    // layout.
    save();
    std::string first = read_file(path);
    restart_grid();
    grid_load_camera_db(grid, zwtest_str(path.c_str()), false);
    gridcamera_t* c = find("Sony|A1|77");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(str(meta(c).group), "Ring");
    EXPECT_EQ(meta(c).orientation, ORIENTATION_Rotate270);
    EXPECT_EQ(meta(c).trigger_index, -2);
    save();
    EXPECT_EQ(read_file(path), first);
}

TEST_F(GridDbTest, UnreadableFileIsKept) {
    const std::string bad = path + ".bad";
    // An older kept copy is already there and has to give way to the newly unreadable file.
    write_file(bad, "older copy");
    zwtest::StdoutCapture out;
    // The array is never closed, so this is not valid JSON.
    load(R"({"cameras": [)");
    std::string text = out.take();
    EXPECT_NE(text.find("camera database kept as: " + bad), std::string::npos) << text;
    EXPECT_NE(text.find("unable to read camera database"), std::string::npos) << text;
    EXPECT_EQ(read_file(bad), R"({"cameras": [)");
    // The file was moved, not copied. The save that follows therefore starts a new file and leaves
    // the kept one untouched.
    EXPECT_FALSE(filesys_exists_path(zwtest_str(path.c_str())));
    save();
    EXPECT_EQ(read_file(bad), R"({"cameras": [)");
    EXPECT_EQ(python_view(path), "['cameras', 'nodes']\n");

    // A missing file changes nothing and keeps nothing.
    std::remove(bad.c_str());
    // Both files are gone now, so a .bad file after the next load could only have been made by
    // that load.
    std::remove(path.c_str());
    zwtest::StdoutCapture out2;
    grid_load_camera_db(grid, zwtest_str(path.c_str()), false);
    text = out2.take();
    EXPECT_NE(text.find("unable to load camera database"), std::string::npos) << text;
    EXPECT_EQ(text.find("kept as"), std::string::npos) << text;
    EXPECT_FALSE(filesys_exists_path(zwtest_str(bad.c_str())));
}

TEST_F(GridDbTest, ContainersOfTheWrongKind) {
    // All four texts are valid JSON of the wrong shape. The last wraps a complete camera in a
    // second array, which is not searched. The grid is not restarted between them, so each must
    // leave it with no cameras and just the local node.
    for (const char* text : {R"({"cameras": {"serial_number": "1"}, "nodes": "10.0.0.1"})", "[1, 2]", "3",
                             R"({"cameras": [[{"serial_number": "1", "make": "M", "model": "A"}]]})"}) {
        load(text);
        EXPECT_EQ(array_size(grid_cameras(grid)), 0u) << text;
        EXPECT_EQ(array_size(grid_nodes(grid)), 1u) << text;
    }
}

}  // namespace

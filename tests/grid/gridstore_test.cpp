// Grid photo updates and the photo store: links made from photo keys, what
// another computer may not claim, the object files and reading them back.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "gridops_fixture.h"

using namespace zw;
using gridtest::build;
using gridtest::Msg;
using gridtest::Peer;
using gridtest::sender;
namespace fs = std::filesystem;

namespace {

using Fill = std::function<void(msgbuilder_t&)>;

void str(msgbuilder_t& b, u16 field, const std::string& text) {
    string_scope_t s(text.c_str());
    msgbuilder_add_str(b, field, s);
}

// The lambda captures key and more by value, because the Fill runs later, inside build, when the
// caller's temporaries may be gone. Extra fields follow the selection and key in the order given.
Fill photo_fields(const std::string& key, std::vector<std::pair<u16, std::string>> more) {
    return [key, more](msgbuilder_t& b) {
        str(b, CAMERAKEY_PhotoSelection, "Single");
        str(b, CAMERAKEY_PhotoKey, key);
        for (auto& [field, text] : more) str(b, field, text);
    };
}

// Runs a before b on the same builder; from_peer relies on this to put the sender's fields ahead
// of the photo's.
Fill then(Fill a, Fill b) {
    return [a, b](msgbuilder_t& m) {
        a(m);
        b(m);
    };
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" in "aaa"
// gives 2.
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class StoreTest : public gridtest::OpsTest {
protected:
    void SetUp() override {
        OpsTest::SetUp();
        // The recorder comes back from the user pointer since a plain callback cannot capture it.
        // Each call leaves an entry such as "photo saved p1", the text tests pass to rec.count.
        rec.client.photo_saved = [](void* u, gridphoto_t* p) {
            gridtest::Recorder::self(u)->add("photo saved", p->info.key);
        };
        // This address is the local identity the tests rely on: it turns up as NodeKey in the
        // object file, and a peer sending it is claiming to be this computer.
        grid_set_local_address(grid, zw_STR("10.7.0.1"), zw_STR("tcp://10.7.0.1:5555"));
        // A data folder of this test's own: test processes run side by side.
        char tmpl[] = "/tmp/gridstore-test-XXXXXX";
        // mkdtemp rewrites the X's in place, so the template has to be a writable array. root is
        // set only after success, and TearDown takes an empty root to mean there is nothing to
        // remove.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        store = root + "/photos";
        // Only the path is set. The folder itself is not created here, so a test can check whether
        // persisting a photo made it.
        directory_set(grid.photo_store, string_scope_t(store.c_str()));
        download = fs::path(root) / "download";
        fs::create_directories(download);
    }
    void TearDown() override {
        OpsTest::TearDown();
        // With an error_code, remove_all reports failure instead of throwing, so a failed clean-up
        // does not fail the test.
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
    }
    // A PhotoUpdated event from this computer's camera server.
    void from_server(const Fill& fill) {
        // Dispatched with the local node as its source and without sender fields; that source, not
        // the content, is what sets it apart from from_peer.
        Msg m = build(GRIDMSG_PhotoUpdated, MSGTYPE_Event, fill);
        grid_dispatch(grid, grid_local_node(grid), m.msg());
    }
    void from_peer(Peer& peer, const Fill& fill) {
        deliver(peer.node, build(GRIDMSG_PhotoUpdated, MSGTYPE_Event, then(sender(peer.address), fill)));
    }
    // Passes false so that the lookup does not create the photo; a null result means the grid does
    // not know the key.
    gridphoto_t* photo(const std::string& key) { return grid_find_photo(grid, zwtest_str(key.c_str()), false); }
    // Creates a real file, because restoring checks whether a photo's file is still there. The
    // temporary stream closes at the end of its statement, so the content is on disk before the
    // path is returned.
    std::string local_file(const std::string& name) {
        fs::path p = download / name;
        std::ofstream(p) << "jpeg";
        return p.string();
    }
    // Starts a fresh grid on the same folders, as a new run of the program.
    void restart() {
        // The new grid needs the address and store path again. Files under root are untouched, so
        // photos of the earlier run can come back only through their object files.
        restart_grid();
        grid_set_local_address(grid, zw_STR("10.7.0.1"), zw_STR("tcp://10.7.0.1:5555"));
        directory_set(grid.photo_store, string_scope_t(store.c_str()));
    }
    // Runs restore steps to the end; the number of steps it took.
    int restore_all(std::string* log = nullptr) {
        zwtest::StdoutCapture out;
        grid_restore_photos(grid);
        int steps = 0;
        // The step limit ends the loop if the list never empties, so a stalled restore shows up as
        // failed expectations rather than a hang.
        while (stringarray_size(grid.restore_list) > 0 && steps < 100000) {
            grid_restore_photos_step(grid);
            ++steps;
        }
        if (log) *log = out.take();
        return steps;
    }
    std::string root;
    std::string store;
    fs::path download;
};

// The object file, read by an independent JSON reader.
TEST_F(StoreTest, ObjectFileLayout) {
    grid.options.persist_photos = true;
    from_server(photo_fields("6f1c2a4e-0000-4000-8000-000000000001", {{CAMERAKEY_PhotoLocation, "Local Disk"},
                                                                      {CAMERAKEY_PhotoFormat, "JPEG"},
                                                                      {CAMERAKEY_PhotoFilename, local_file("a.jpg")}}));
    fs::path file = fs::path(store) / "6f1c2a4e-0000-4000-8000-000000000001.json";
    ASSERT_TRUE(fs::exists(file));
    // utf-8-sig reads the file with or without a byte order mark, and list(d)[-1] is the last key
    // in file order. The path goes to the shell unquoted, so it must stay free of spaces.
    std::string cmd =
        "python3 -c \"import json,sys; d=json.load(open(sys.argv[1], encoding='utf-8-sig')); "
        "print(d['msg_type'], d['msg_id'], d['msg_seq_num'], d['PhotoSelection'], "
        "d['PhotoLocation'], d['PhotoFormat'], list(d)[-1], d['NodeKey'], sep='|')\" " +
        file.string();
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[512] = {};
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    pclose(p);
    EXPECT_STREQ(line, "Event|PhotoUpdated|0|Single|Local Disk|JPEG|NodeKey|10.7.0.1\n");
}

TEST_F(StoreTest, NothingPersistedWhenOffAndAnEmptyStoreIsRemoved) {
    from_server(photo_fields("p1", {{CAMERAKEY_PhotoLocation, "Camera"}}));
    EXPECT_FALSE(fs::exists(store));
    fs::create_directories(store);
    std::string log;
    restore_all(&log);
    EXPECT_FALSE(fs::exists(store));
    EXPECT_EQ(count(log, "no photo objects to restore"), 1) << log;
}

TEST_F(StoreTest, DeletedPhotoKeepsItsLastFileUntilItsFilesAreDeleted) {
    grid.options.persist_photos = true;
    from_server(photo_fields("p1", {{CAMERAKEY_PhotoLocation, "Camera"}}));
    fs::path file = fs::path(store) / "p1.json";
    ASSERT_TRUE(fs::exists(file));
    // Reads the file anew on each call, so the later comparison sees what is on disk at that
    // moment.
    auto text = [&] {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::string before = text();
    // Deleted neither rewrites nor removes the object file: it still holds the Camera state until
    // gridphoto_delete_files runs.
    from_server(photo_fields("p1", {{CAMERAKEY_PhotoLocation, "Deleted"}}));
    EXPECT_EQ(text(), before);
    gridphoto_delete_files(photo("p1"));
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(StoreTest, NodeLinksAndTheSavedStep) {
    Peer& a = add_peer("10.7.0.2");
    gridcamera_t* cam = grid_find_camera(grid, zwtest_str("c|a|1"), true);
    gridnode_add_camera(*a.node, cam);
    // A peer's photo without NodeKey belongs to its camera's node.
    from_peer(a, photo_fields("pa", {{CAMERAKEY_CameraKey, "c|a|1"}, {CAMERAKEY_PhotoLocation, "Camera"}}));
    ASSERT_NE(photo("pa"), nullptr);
    EXPECT_EQ(photo("pa")->node, a.node);
    // The same from the local camera server: the local node.
    from_server(photo_fields("pl", {{CAMERAKEY_CameraKey, "c|a|1"}, {CAMERAKEY_PhotoLocation, "Camera"}}));
    // The event names a camera that sits on the peer's node, yet the photo goes to the local node:
    // for the local server the source outweighs the camera.
    EXPECT_EQ(photo("pl")->node, grid_local_node(grid));

    // The saved step runs once, however often Local Disk is repeated.
    std::string file = local_file("pl.jpg");
    // A different hash each time makes every event a real change, so the single callback is not
    // just due to identical events being ignored.
    for (const char* hash : {"h1", "h2", "h3"})
        from_server(photo_fields(
            "pl",
            {{CAMERAKEY_PhotoLocation, "Local Disk"}, {CAMERAKEY_PhotoFilename, file}, {CAMERAKEY_PhotoHash, hash}}));
    EXPECT_EQ(rec.count("photo saved pl"), 1);
    EXPECT_TRUE(photo("pl")->is_saved);
}

TEST_F(StoreTest, TransferModeJpegQueuesOnlyJpegPhotosOfPeers) {
    grid.options.network_transfer_mode = NETWORKTRANSFERMODE_JPEG;
    Peer& a = add_peer("10.7.0.2");
    // Both photos differ only in key and format. Raw goes first, so a queue that ignored the
    // format would have it at index 0.
    for (auto [key, format] : {std::pair{"raw", "Raw"}, std::pair{"jpg", "JPEG"}})
        from_peer(a, photo_fields(key, {{GRIDKEY_NodeKey, "10.7.0.2"},
                                        {CAMERAKEY_PhotoFormat, format},
                                        {CAMERAKEY_PhotoLocation, "Local Disk"}}));
    ASSERT_EQ(array_size(grid.transfer_queue), 1u);
    EXPECT_EQ(array_get(grid.transfer_queue, 0), photo("jpg"));
}

// What a peer may not claim: paths on this computer, this computer's photos,
// or an object file outside the store.
TEST_F(StoreTest, PeersCannotClaimLocalNamesOrNodes) {
    grid.options.persist_photos = true;
    Peer& a = add_peer("10.7.0.2");
    std::string mine = local_file("mine.jpg");
    from_server(photo_fields(
        "local",
        {{CAMERAKEY_PhotoLocation, "Local Disk"}, {CAMERAKEY_PhotoFilename, mine}, {CAMERAKEY_PhotoName, "mine.jpg"}}));
    ASSERT_EQ(photo("local")->node, grid_local_node(grid));

    struct Row {
        const char* what;
        std::string key;
        std::vector<std::pair<u16, std::string>> fields;
    };
    // The first two rows aim at the existing local photo, the third at a new key. All are sent
    // before anything is checked, so the expectations below cover their combined effect.
    std::vector<Row> rows = {
        {"paths", "local", {{CAMERAKEY_PhotoFilename, "/etc/passwd"}, {CAMERAKEY_PhotoName, "x"}}},
        {"peer names itself for a local photo", "local", {{GRIDKEY_NodeKey, "10.7.0.2"}}},
        {"peer names this computer", "theirs", {{GRIDKEY_NodeKey, "10.7.0.1"}, {CAMERAKEY_PhotoLocation, "Camera"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        from_peer(a, photo_fields(row.key, row.fields));
    }
    EXPECT_STREQ(filename_cstr(photo("local")->info.file), fs::path(mine).lexically_normal().c_str());
    EXPECT_STREQ(string_cstr(photo("local")->info.name), "mine.jpg");
    EXPECT_EQ(photo("local")->node, grid_local_node(grid));
    // Only the claim to the node is refused: the photo itself is still created.
    ASSERT_NE(photo("theirs"), nullptr);
    EXPECT_NE(photo("theirs")->node, grid_local_node(grid));

    // The same keys from this computer's camera server are taken.
    std::string other = local_file("other.jpg");
    // Sends the same two fields as the "paths" row, which shows that the sender decides, not the
    // field.
    from_server(photo_fields("local", {{CAMERAKEY_PhotoFilename, other}, {CAMERAKEY_PhotoName, "other.jpg"}}));
    EXPECT_STREQ(filename_cstr(photo("local")->info.file), fs::path(other).lexically_normal().c_str());

    // A key that cannot name a file is not persisted, with one warning.
    zwtest::StdoutCapture out;
    from_peer(a, photo_fields("../../x", {{CAMERAKEY_PhotoLocation, "Camera"}}));
    // The changed location gives persisting a second occasion, so a count of 1 shows the warning
    // is not repeated per event.
    from_peer(a, photo_fields("../../x", {{CAMERAKEY_PhotoLocation, "Orphaned"}}));
    std::string log = out.take();
    EXPECT_EQ(count(log, "photo key cannot name a file: ../../x"), 1) << log;
    // From root/photos, "../../x.json" leads to the folder above root; the next check covers one
    // level up, root/x.json.
    EXPECT_FALSE(fs::exists(fs::path(store) / "../../x.json"));
    EXPECT_FALSE(fs::exists(fs::path(store).parent_path() / "x.json"));
}

TEST_F(StoreTest, RestoreReadsEveryGoodFileOnceOverSeveralTicks) {
    grid.options.persist_photos = true;
    const int n = 2000;
    for (int i = 0; i < n; ++i) {
        char key[40];
        // The prefix has 24 characters and the padded number 12, so a key takes 36 plus the
        // terminator and fits in 40. Index 7 ends in 000000000007.
        snprintf(key, sizeof key, "3d5e0000-0000-4000-8000-%012d", i);
        from_server(photo_fields(key, {{CAMERAKEY_PhotoLocation, "Camera"}}));
    }
    auto put = [&](const char* name, const std::string& text) { std::ofstream(fs::path(store) / name) << text; };
    // Of these five files, the first two are not valid JSON; the other three parse but hold no
    // text PhotoKey. None may become a photo or stop the good files from loading.
    put("truncated.json", "{\"msg_type\": \"Event\", \"PhotoKey\": \"tr");
    put("text.json", "not json at all");
    put("nokey.json", "{\"msg_type\": \"Event\", \"msg_id\": \"PhotoUpdated\", \"PhotoSelection\": \"Single\"}");
    put("array.json", "[1, 2, 3]");
    put("types.json", "{\"PhotoKey\": 7, \"PhotoWidth\": \"wide\"}");
    restart();
    // Restoring has to work with persisting switched off, as the option governs writing.
    grid.options.persist_photos = false;

    std::string log;
    int steps = restore_all(&log);
    EXPECT_GT(steps, 1);
    // The lambda runs only on failure and lists restored lines without the 3d5e prefix, which
    // would come from the bad files. A last line without a newline ends the search, as find from
    // npos finds nothing.
    EXPECT_EQ(count(log, "restoring photo: "), n) << [&] {
        std::string odd;
        size_t at = 0;
        while ((at = log.find("restoring photo: ", at)) != std::string::npos) {
            size_t end = log.find('\n', at);
            std::string line = log.substr(at, end - at);
            if (line.find("3d5e") == std::string::npos) odd += line + "\n";
            at = end;
        }
        return odd;
    }();
    EXPECT_EQ(count(log, "photo restore completed"), 1);
    EXPECT_EQ(count(log, "unable to read photo object: "), 2) << log.substr(0, 2000);
    EXPECT_EQ(array_size(grid_photos(grid)), u64(n));

    // Again: every photo is there already.
    restore_all(&log);
    // restore_all replaced the log, so this counts the second run alone.
    EXPECT_EQ(count(log, "photo already restored: "), n);
    EXPECT_EQ(array_size(grid_photos(grid)), u64(n));
}

// Restoring an earlier session is not a new save: no barcode option, no
// numbering, no backup, no saved callback; files still there count as saved.
TEST_F(StoreTest, RestoredPhotosAreNotSavedAgain) {
    grid.options.persist_photos = true;
    std::string kept = local_file("a.jpg"), gone = local_file("b.jpg");
    from_server(photo_fields("a", {{CAMERAKEY_PhotoLocation, "Local Disk"},
                                   {CAMERAKEY_PhotoFilename, kept},
                                   {CAMERAKEY_PhotoBarcode, "A"},
                                   {CAMERAKEY_PhotoSequenceNum, "5"}}));
    from_server(photo_fields("b", {{CAMERAKEY_PhotoLocation, "Local Disk"},
                                   {CAMERAKEY_PhotoFilename, gone},
                                   {CAMERAKEY_PhotoBarcode, "B"},
                                   {CAMERAKEY_PhotoSequenceNum, "6"}}));
    // Scanned flags and numbers as typed fields.
    for (const char* key : {"a", "b"}) {
        photo(key)->info.is_scanned = true;
        photo(key)->info.sequence_num = key[0] == 'a' ? 5 : 6;
        // Writing to info directly sends no event, so the object file has to be brought up to date
        // by hand before the restart.
        gridphoto_persist(grid, photo(key));
    }
    // Removed after b was persisted, so its object file names a photo file that no longer exists.
    fs::remove(gone);
    restart();
    // These settings would act on a newly saved photo. The values differ from those in the files,
    // "session" against A and B, 100 against 5 and 6, so any side effect would show.
    grid.options.camera.auto_backup = true;
    grid.options.camera.reset_sequence_num_on_edit = true;
    string_copy_cstr(grid.options.camera.barcode, "session");
    grid.sequence_num = 100;
    // Drops the first session's saves, so the zero below speaks for the restore only.
    rec.events.clear();

    restore_all();
    ASSERT_NE(photo("a"), nullptr);
    ASSERT_NE(photo("b"), nullptr);
    EXPECT_EQ(photo("a")->info.sequence_num, 5u);
    EXPECT_STREQ(string_cstr(grid.options.camera.barcode), "session");
    EXPECT_EQ(grid.sequence_num, 100u);
    EXPECT_EQ(array_size(grid.backup_queue), 0u);
    EXPECT_EQ(rec.count("photo saved a") + rec.count("photo saved b"), 0);
    EXPECT_TRUE(photo("a")->is_saved);
    // b is restored all the same; only its saved flag reflects the missing file.
    EXPECT_FALSE(photo("b")->is_saved);
}

}  // namespace

// Camera objects and downloads against the scripted peer: storage modes,
// both download roads into real folders, failures and their mends, naming,
// relinking, deletion, formatting and close.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <barrier>
#include <thread>

#include "device_fixture.h"
#include "zw/camera/photo.h"
#include "zw/mtp/mtpobject.h"

using namespace zw;
using namespace zwtest;

namespace {

// Drives a device against a scripted camera and compares what lands on disk with what the camera
// holds. A typical case puts an object into the peer, announces it with mtpdevice_add_object,
// which reads its ObjectInfo and may queue it in pending_downloads, and then runs the queue on a
// second thread. Results are read from the object's fields, the folders, the log and the peer's
// per-operation request counts. Rules tie a faulty answer to the nth request of an operation, so
// those counts must be known or cleared before a rule is added.
struct released_t {
    u32 handle;
    bool in_memory, success;
};
// Global because the hook below is a plain function with no fixture to reach. SetUp empties it, so
// nothing carries over between cases.
std::vector<released_t> released;
// Stands in for telling the camera that a photo may be let go; it records the call and sends
// nothing. It may run on the download thread, which is joined before the list is read.
void test_complete_download(mtpdevice_t&, u32 handle, bool in_memory, bool success) {
    released.push_back({handle, in_memory, success});
}

// The second argument is the end-of-stream iterator. A file that can't be opened also gives an
// empty string, so an empty result says nothing about whether the file exists.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
// True for folders as well as files.
bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}
std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> out;
    stringarray_t list;
    stringarray_init(list);
    string_t d;
    string_init_cstr(d, dir.c_str());
    // The check on the parent folder in OutsideNamesStayInTheDownloadFolder counts files one level
    // down, so this listing has to reach into subfolders.
    filesys_list_files(d, true, list);
    // The names are copied out before the list that owns them is terminated.
    for (u64 i = 0; i < stringarray_size(list); ++i) out.push_back(string_cstr(stringarray_get(list, i)));
    string_term(d);
    stringarray_term(list);
    return out;
}
std::string str(const string_t& s) { return string_cstr(s); }

// Connects a device whose download and fallback folders are fresh temporary ones, with one photo
// per capture and storage mode Both. The helpers split a download into its stages, so a case can
// look at the queue between announcing an object and running it.
class Objects : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        released.clear();
        dl = make_temp_dir("dl");
        fb = make_temp_dir("fb");
        set_paths(dl, fb);
        // A failed connection ends SetUp here, which is why TearDown asks whether the device is
        // connected.
        ASSERT_TRUE(setup_connected());
        device.hooks.complete_download = test_complete_download;
        device.storage_mode = CAMERASTORAGE_Both;
        mtpdevice_set_photos_per_capture(device, 1);
        // Drops the updates that connecting and setting up produced, so that cases start from
        // empty update and task lists.
        mtpdevice_clear_updates(device);
    }
    void TearDown() override {
        // Cases that lose the camera arrive here already closed and must not be disconnected
        // twice. This comes before the base TearDown, while device and peer still exist.
        if (device.is_connected) mtpdevice_disconnect(device);
        DeviceTest::TearDown();
    }
    void set_paths(const std::string& d, const std::string& f) {
        set_options([&](cameraoptions_t& o) {
            string_set_cstr(o.download_path, d.c_str());
            string_set_cstr(o.fallback_path, f.c_str());
            // [O] makes the saved name the camera's own file name, so cases can predict it. Cases
            // about numbering set another expression.
            string_set_cstr(o.filename_expression, "[O]");
        });
    }
    // One loan: the download runs on a thread of its own.
    void run_download() {
        std::thread t([this] { mtpdevice_run_downloads(device); });
        t.join();
    }
    void run_all() {
        // The bound of 20 keeps a download that never leaves the queue from hanging the run.
        for (int i = 0; i < 20 && array_not_empty(device.pending_downloads); ++i) run_download();
    }
    // Needs at least one object, since the size is unsigned and 0 - 1 would wrap. After an ignored
    // duplicate or a reshoot this is still the older object.
    mtpobject_t* last() { return array_get(device.objects, array_size(device.objects) - 1); }
    uint32_t add(uint16_t format, const std::string& name, const bytes_t& data) {
        return ptppeer_add_object(peer, format, name, data.size(), &data);
    }
    // Overwrites the compressed size, a little-endian 32-bit field at offset 8 of a PTP
    // ObjectInfo, and leaves the data alone: 999 is written as E7 03 00 00. Call it before the
    // object is added, as the info is read then.
    void announce_size(uint32_t handle, uint32_t size) {
        for (int i = 0; i < 4; ++i) peer.objects[handle].info[8 + i] = uint8_t(size >> (8 * i));
    }
    // Takes the data as the peer holds it now, so it is no use for an object that has been deleted
    // from the card.
    std::string peer_bytes(uint32_t handle) {
        const ptpobject_t& o = peer.objects[handle];
        return std::string(o.data.begin(), o.data.end());
    }

    std::string dl, fb;
    // Numbers the file names in StreamedFailuresLeaveNoFile, so that its rows don't count as
    // duplicates of one another.
    int h_count = 0;
};

// A small real image; different seeds give the photos of one case different content.
bytes_t jpeg_bytes(u32 seed) {
    std::vector<u8> j = camtest::make_jpeg(64, 48, seed);
    return bytes_t(j.begin(), j.end());
}
// Starts 3, 10, 17 and repeats after 256 bytes. Chunks of 100 or 1000 bytes don't line up with
// that period, so a chunk written twice or in the wrong place changes the content.
bytes_t plain_bytes(size_t n) {
    bytes_t b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + 3);
    return b;
}

}  // namespace

TEST_F(Objects, StorageModesDecideWhatIsQueued) {
    const bytes_t jpeg = jpeg_bytes(1);
    // Card queues nothing, JPEG takes 0x3801 but not 0x3000, and Disk also deletes from the card.
    // Unknown and the undefined 17 are expected to act like Both, so an odd setting neither loses
    // nor deletes photos.
    struct {
        u32 mode;
        uint16_t format;
        bool queued, delete_after;
    } rows[] = {
        {CAMERASTORAGE_Card, 0x3801, false, false},
        {CAMERASTORAGE_JPEG, 0x3801, true, false},
        {CAMERASTORAGE_JPEG, 0x3000, false, false},
        {CAMERASTORAGE_Disk, 0x3801, true, true},
        {CAMERASTORAGE_Both, 0x3801, true, false},
        {CAMERASTORAGE_Unknown, 0x3000, true, false},
        {17, 0x3801, true, false},
    };
    int n = 0;
    for (const auto& r : rows) {
        // The mode must be set first, because queueing and delete_after are settled when the
        // object is added.
        device.storage_mode = r.mode;
        const uint32_t h = add(r.format, "IMG_" + std::to_string(++n) + ".JPG", jpeg);
        mtpdevice_add_object(device, h, false);
        // An object that isn't queued is still listed, so the user can ask for it later.
        ASSERT_EQ(array_size(device.objects), u64(n)) << r.mode;
        EXPECT_EQ(last()->photo.location, PHOTOLOCATION_Camera);
        EXPECT_EQ(array_not_empty(device.pending_downloads), r.queued) << r.mode << " " << r.format;
        if (r.queued) {
            EXPECT_EQ(bool(array_get(device.pending_downloads, 0).delete_after), r.delete_after);
            // Waiting work alone makes the camera busy, before any byte is moved.
            EXPECT_EQ(device.camera.status, CAMERASTATUS_Busy);
            run_download();
            EXPECT_TRUE(last()->is_saved);
            // Disk: gone from the card only once saved.
            EXPECT_EQ(peer.objects.count(h) == 0, r.delete_after) << r.mode;
        }
        // Holds for both outcomes: nothing was queued, or the queue has been worked off.
        EXPECT_EQ(device.camera.status, CAMERASTATUS_Ready);
    }
}

TEST_F(Objects, BothRoadsGiveTheCameraBytes) {
    // In memory: a real JPEG, hashed like its file.
    const bytes_t jpeg = jpeg_bytes(2);
    const uint32_t h1 = add(0x3801, "IMG_0001.JPG", jpeg);
    ASSERT_TRUE(mtpdevice_add_object(device, h1, false));
    StdoutCapture out;
    run_download();
    const std::string log = out.take();
    mtpobject_t* photo = last();
    ASSERT_TRUE(photo->is_saved) << log;
    EXPECT_EQ(photo->photo.location, PHOTOLOCATION_LocalDisk);
    EXPECT_EQ(read_file(str(photo->photo.file.path)), peer_bytes(h1));
    EXPECT_EQ(str(photo->photo.name), "IMG_0001.JPG");
    string_t hash;
    string_init(hash);
    // Hashes the file on disk afresh; the hash kept in the photo came with the download and must
    // agree with it.
    ASSERT_TRUE(photo_hash_file(hash, photo->photo.file));
    EXPECT_EQ(str(photo->photo.hash), str(hash));
    EXPECT_EQ(string_length(photo->photo.hash), 8u);
    // The whole photo came in one GetObject request.
    EXPECT_EQ(peer.occurrences[0x1009], 1u);
    EXPECT_EQ(device.camera.num_downloads_complete, 1u);

    // Streamed: a video in chunks with a short last one, no hash.
    device.partial_object_size = 1000;
    // 3500 bytes in chunks of 1000 take four GetPartialObject requests, the last one for 500.
    const bytes_t video = plain_bytes(3500);
    const uint32_t h2 = add(0x300B, "MVI_0002.MPG", video);
    ASSERT_TRUE(mtpdevice_add_object(device, h2, false));
    run_download();
    photo = last();
    ASSERT_TRUE(photo->is_saved);
    EXPECT_EQ(read_file(str(photo->photo.file.path)), peer_bytes(h2));
    EXPECT_EQ(peer.occurrences[0x101B], 4u);
    EXPECT_TRUE(string_is_empty(photo->photo.hash));
    EXPECT_FALSE(photo->photo.is_image);
    string_term(hash);
}

TEST_F(Objects, InMemoryLimitChoosesTheRoad) {
    // 30 MiB per chunk. 209715200 bytes, 200 MiB, still goes through memory in one request; one
    // byte more is streamed, and 209715201 / 31457280 is about 6.7, hence seven requests.
    device.partial_object_size = 31457280;
    for (uint64_t size : {209715200ull, 209715201ull}) {
        // No data is passed, just a size, so the case needn't build 200 MiB itself.
        const uint32_t h = ptppeer_add_object(peer, 0x3801, "BIG_" + std::to_string(size) + ".JPG", size);
        // The peer's counts run on through the loop, so the checks below compare differences.
        const uint32_t get0 = peer.occurrences[0x1009], part0 = peer.occurrences[0x101B];
        ASSERT_TRUE(mtpdevice_add_object(device, h, false));
        run_download();
        mtpobject_t* o = last();
        ASSERT_TRUE(o->is_saved) << size;
        EXPECT_EQ(o->photo.filesize, size);
        EXPECT_EQ(peer.occurrences[0x1009] - get0, size == 209715200 ? 1u : 0u);
        EXPECT_EQ(peer.occurrences[0x101B] - part0, size == 209715200 ? 0u : 7u);
        struct stat st;
        // The size comes from the file system, which avoids reading 200 MiB back.
        ASSERT_EQ(::stat(str(o->photo.file.path).c_str(), &st), 0);
        EXPECT_EQ(uint64_t(st.st_size), size);
        ::unlink(str(o->photo.file.path).c_str());
    }
}

TEST_F(Objects, AlreadyDownloadedAndSizeMismatch) {
    const uint32_t h = add(0x3801, "IMG_0003.JPG", plain_bytes(1000));
    // The camera announces 999 bytes but sends 1000. That is worth a warning, not a failure, and
    // the photo's size must then be the received one.
    announce_size(h, 999);
    ASSERT_TRUE(mtpdevice_add_object(device, h, false));
    StdoutCapture out;
    run_download();
    EXPECT_NE(out.take().find("PTP download size mismatch: 1000 (expected 999)"), std::string::npos);
    mtpobject_t* o = last();
    ASSERT_TRUE(o->is_saved);
    EXPECT_EQ(o->photo.filesize, 1000u);
    EXPECT_EQ(read_file(str(o->photo.file.path)).size(), 1000u);

    // The file is still there, so this request must finish without another transfer; the GetObject
    // count stays at 1.
    ASSERT_TRUE(mtpdevice_request_download(device, o, 0));
    StdoutCapture again;
    run_download();
    EXPECT_NE(again.take().find("] photo already downloaded: IMG_0003.JPG"), std::string::npos);
    EXPECT_EQ(peer.occurrences[0x1009], 1u);

    ::unlink(str(o->photo.file.path).c_str());
    // With the file gone from disk, is_saved alone must not count as downloaded, and the bytes are
    // fetched again.
    ASSERT_TRUE(mtpdevice_request_download(device, o, 0));
    run_download();
    EXPECT_EQ(peer.occurrences[0x1009], 2u);
    EXPECT_TRUE(exists(str(o->photo.file.path)));
}

TEST_F(Objects, UnwritableFoldersOnBothRoads) {
    // A folder under a regular file cannot be made, not even by root.
    const std::string blocker = make_temp_dir("blk") + "/file";
    // The temporary stream closes at the end of the statement, so the file exists before a folder
    // is tried beneath it.
    std::ofstream(blocker) << "x";
    device.partial_object_size = 100;
    for (bool streamed : {false, true}) {
        // Just the download folder is unusable in this half, so the file must end up in the
        // fallback folder and count as saved.
        set_paths(blocker + "/dl", fb);
        // With a chunk size of 100, the 250 bytes of the streamed object come as 100, 100 and 50.
        const uint32_t h =
            streamed ? add(0x300B, "MVI_1.MPG", plain_bytes(250)) : add(0x3801, "IMG_1.JPG", plain_bytes(250));
        ASSERT_TRUE(mtpdevice_add_object(device, h, false));
        StdoutCapture out;
        run_download();
        std::string log = out.take();
        EXPECT_EQ(count_of(log, streamed ? "saving file to fallback location" : "saving photo to fallback location"),
                  1u);
        ASSERT_TRUE(last()->is_saved) << log;
        // rfind with position 0 matches at the start or not at all, which makes this a prefix
        // test.
        EXPECT_EQ(str(last()->photo.file.path).rfind(fb, 0), 0u);

        // Now neither folder can be made, and the download has to fail.
        set_paths(blocker + "/dl", blocker + "/fb");
        const uint32_t h2 =
            streamed ? add(0x300B, "MVI_2.MPG", plain_bytes(250)) : add(0x3801, "IMG_2.JPG", plain_bytes(250));
        ASSERT_TRUE(mtpdevice_add_object(device, h2, false));
        const u32 failed = device.camera.num_downloads_failed;
        StdoutCapture out2;
        run_download();
        log = out2.take();
        EXPECT_NE(log.find(streamed ? "failed to save file: " : "failed to save photo: "), std::string::npos) << log;
        EXPECT_NE(log.find("] failed to download: "), std::string::npos);
        EXPECT_EQ(device.camera.num_downloads_failed, failed + 1);
        EXPECT_FALSE(last()->is_saved);
        EXPECT_TRUE(last()->exists);
        // A name would suggest a file that doesn't exist, so it must be empty after the failure.
        EXPECT_TRUE(string_is_empty(last()->photo.name));
        // The copy on the card is the last one left and must survive a failed save.
        EXPECT_EQ(peer.objects.count(h2), 1u);
    }
}

TEST_F(Objects, StreamedFailuresLeaveNoFile) {
    device.partial_object_size = 100;
    struct {
        const char* name;
        // Pairs of request number and answer for GetPartialObject, counted from 1 within the row.
        std::vector<std::pair<uint32_t, ptpanswer_t>> rules;
        uint32_t announce;  // 0: the real size
        // An object has 450 bytes, so five chunks. When the fourth request and its repeat, the
        // fifth, both fail, three chunks or 300 bytes are on disk and must be removed. An
        // announced 0xFFFFFFFF must fail before a byte is written.
        const char* line;
    } rows[] = {
        {"fourth chunk fails twice",
         {{4, ptpanswer_response(0x2002)}, {5, ptpanswer_response(0x2002)}},
         0,
         "PTP download failed, removing partial file (300 bytes): "},
        {"empty chunk", {{2, ptpanswer_data({})}}, 0, "] PTP buffer fill mismatch: 0 (expected 100)"},
        {"4 GiB or more", {}, 0xFFFFFFFF, "PTP download failed, removing partial file (0 bytes): "},
        // bytes from past the asked range must not end up in the file
        {"longer chunk",
         {{2, ptpanswer_data(bytes_t(200, 0xAB))}},
         0,
         "] PTP buffer fill mismatch: 200 (expected 100)"},
    };
    for (const auto& r : rows) {
        peer.rules.clear();
        // Restarts the peer's count, so that the request numbers in the next row begin at 1 again.
        peer.occurrences.clear();
        for (const auto& [n, answer] : r.rules) ptppeer_add_rule(peer, 0x101B, n, answer);
        const uint32_t h = add(0x300B, std::string("MVI_") + std::to_string(h_count++) + ".MPG", plain_bytes(450));
        if (r.announce) announce_size(h, r.announce);
        ASSERT_TRUE(mtpdevice_add_object(device, h, false));
        StdoutCapture out;
        run_download();
        const std::string log = out.take();
        mtpobject_t* o = last();
        EXPECT_NE(log.find(r.line), std::string::npos) << r.name << "\n" << log;
        EXPECT_NE(log.find("] failed to download: "), std::string::npos) << r.name;
        EXPECT_FALSE(o->is_saved) << r.name;
        EXPECT_TRUE(o->exists) << r.name;
        // Name and path are reset along with the file, which leaves the object as it was before
        // the attempt and ready for another.
        EXPECT_TRUE(string_is_empty(o->photo.name)) << r.name;
        EXPECT_TRUE(string_is_empty(o->photo.file.path)) << r.name;
        EXPECT_TRUE(files_in(dl).empty()) << r.name;
    }
    // A chunk that fails once is asked again and the file completes.
    peer.rules.clear();
    peer.occurrences.clear();
    // Just the second request fails. Its repeat is the third request, which no rule touches, so
    // the file must come out whole.
    ptppeer_add_rule(peer, 0x101B, 2, ptpanswer_response(0x2002));
    const uint32_t h = add(0x300B, "MVI_ok.MPG", plain_bytes(450));
    ASSERT_TRUE(mtpdevice_add_object(device, h, false));
    run_download();
    ASSERT_TRUE(last()->is_saved);
    EXPECT_EQ(read_file(str(last()->photo.file.path)), peer_bytes(h));
}

TEST_F(Objects, FullDiskFailsTheStreamedDownload) {
    device.partial_object_size = 100;
    // 9999: every write fits the stream's buffer or the disk and the tail
    // fails at the close; 5000: a write of a buffer-full fails.
    for (u64 limit : {9999ull, 5000ull}) {
        SCOPED_TRACE(limit);
        const uint32_t h = add(0x300B, "MVI_F" + std::to_string(limit) + ".MOV", plain_bytes(10000));
        ASSERT_TRUE(mtpdevice_add_object(device, h, false));
        // Both counters are compared with their earlier values, because the loop adds a failure
        // each time round.
        const u32 failed = device.camera.num_downloads_failed;
        const u32 complete = device.camera.num_downloads_complete;
        StdoutCapture out;
        {
            // The limit ends with this block, so it applies to the download and not to the checks
            // or the later retry.
            FileSizeLimit full(limit);
            run_download();
        }
        const std::string log = out.take();
        EXPECT_FALSE(last()->is_saved);
        EXPECT_EQ(device.camera.num_downloads_failed, failed + 1);
        EXPECT_EQ(device.camera.num_downloads_complete, complete);
        EXPECT_NE(log.find("PTP download failed, removing partial file"), std::string::npos) << log;
        // The camera sent all its bytes; a disk that ran full must not be logged as a size
        // mismatch of the transfer.
        EXPECT_EQ(log.find("PTP download size mismatch"), std::string::npos) << log;
        EXPECT_TRUE(files_in(dl).empty());
        // A disk error in mid-transfer must not leave a part of the file in the fallback folder
        // either.
        EXPECT_TRUE(files_in(fb).empty());
    }
    // With room again the same object downloads whole.
    ASSERT_TRUE(mtpdevice_request_download(device, last(), 0));
    run_download();
    ASSERT_TRUE(last()->is_saved);
    // The handle comes from the object, as the loop's own variable is out of scope. This is the
    // object of the last row, limit 5000.
    EXPECT_EQ(read_file(str(last()->photo.file.path)), peer_bytes(last()->info.handle));
}

TEST_F(Objects, TwoDownloadsRacingForOneNameKeepBothWhole) {
    // A second camera whose file has the same name; the answers are slowed
    // down so that both downloads are under way at once.
    ptppeer_t peer2;
    ptppeer_standard_camera(peer2);
    mtpdevice_t device2;
    // The fixture looks after its own device and no other, so this one is set up here and taken
    // down at the end of the case.
    mtpdevice_init(device2);
    ASSERT_TRUE(ptppeer_attach(peer2, device2) && mtpdevice_connect(device2));
    device2.storage_mode = CAMERASTORAGE_Both;
    device.partial_object_size = device2.partial_object_size = 1000;
    peer.delay_ms = peer2.delay_ms = 2;
    struct {
        const char* what;
        uint16_t second_format;  // a photo format takes the in-memory road
    } rows[] = {{"two streamed", 0x300B}, {"streamed beside in memory", 0x3801}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // A folder for each row, so the count of two files isn't disturbed by the row before.
        const std::string folder = dl + "/" + std::to_string(r.second_format);
        set_paths(folder, fb);
        const std::string name = "MVI_" + std::to_string(r.second_format) + ".MOV";
        const uint32_t a = add(0x300B, name, plain_bytes(20000));
        bytes_t other = plain_bytes(15000);
        // plain_bytes starts with 3, so the two files differ from the first byte as well as in
        // length, and mixed content would show.
        other[0] = 0x55;
        const uint32_t b = ptppeer_add_object(peer2, r.second_format, name, other.size(), &other);
        ASSERT_TRUE(mtpdevice_add_object(device, a, false));
        ASSERT_TRUE(mtpdevice_add_object(device2, b, false));
        // Neither thread starts downloading until both have arrived, which makes it likely that
        // they choose a name at the same time.
        std::barrier start(2);
        std::thread t1([&] {
            start.arrive_and_wait();
            mtpdevice_run_downloads(device);
        });
        std::thread t2([&] {
            start.arrive_and_wait();
            mtpdevice_run_downloads(device2);
        });
        t1.join();
        t2.join();
        mtpobject_t* o1 = last();
        mtpobject_t* o2 = array_get(device2.objects, array_size(device2.objects) - 1);
        ASSERT_TRUE(o1->is_saved && o2->is_saved);
        EXPECT_NE(str(o1->photo.file.path), str(o2->photo.file.path));
        EXPECT_EQ(read_file(str(o1->photo.file.path)), peer_bytes(a));
        EXPECT_EQ(read_file(str(o2->photo.file.path)), std::string(other.begin(), other.end()));
        // Either camera may win the plain name, so the names are compared as a set. For 0x300B,
        // which is 12299, they are MVI_12299.MOV and MVI_12299_1.MOV.
        std::set<std::string> names = {str(o1->photo.name), str(o2->photo.name)};
        EXPECT_EQ(names, (std::set<std::string>{name, name.substr(0, name.size() - 4) + "_1.MOV"}));
        EXPECT_EQ(files_in(folder).size(), 2u);
    }
    // Disconnect, drop the updates, then terminate, before peer2 and device2 go out of scope.
    mtpdevice_disconnect(device2);
    mtpdevice_clear_updates(device2);
    mtpdevice_term(device2);
}

TEST_F(Objects, InMemoryTransferIsTriedOnceMore) {
    // Fails once, then succeeds: saved, released once with success.
    const uint32_t h1 = add(0x3801, "IMG_M1.JPG", jpeg_bytes(3));
    // The first GetObject fails and the repeat, the second, succeeds. Release must wait for the
    // final outcome, so the hook is called once and not per attempt.
    ptppeer_add_rule(peer, 0x1009, 1, ptpanswer_response(0x2002));
    ASSERT_TRUE(mtpdevice_add_object(device, h1, true));
    run_download();
    EXPECT_TRUE(last()->is_saved);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_TRUE(released[0].success);
    EXPECT_TRUE(last()->is_acknowledged);
    // Once released, the photo is gone from the camera's memory, unlike one on a card, which would
    // still exist.
    EXPECT_FALSE(last()->exists);

    // Fails twice: released once as failed, counted.
    released.clear();
    const uint32_t h2 = add(0x3801, "IMG_M2.JPG", jpeg_bytes(4));
    // The first photo already used two requests, so the rules are placed relative to the current
    // count.
    const uint32_t gets = peer.occurrences[0x1009];
    ptppeer_add_rule(peer, 0x1009, gets + 1, ptpanswer_response(0x2002));
    ptppeer_add_rule(peer, 0x1009, gets + 2, ptpanswer_response(0x2002));
    ASSERT_TRUE(mtpdevice_add_object(device, h2, true));
    run_download();
    EXPECT_FALSE(last()->is_saved);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].handle, h2);
    EXPECT_TRUE(released[0].in_memory);
    // The camera is told even about a failure; otherwise it would go on holding the photo in its
    // memory.
    EXPECT_FALSE(released[0].success);
    EXPECT_EQ(device.camera.num_downloads_failed, 1u);

    // An ObjectInfo that fails once is read again; twice releases the photo.
    released.clear();
    const uint32_t h3 = add(0x3801, "IMG_M3.JPG", jpeg_bytes(5));
    ptppeer_add_rule(peer, 0x1008, peer.occurrences[0x1008] + 1, ptpanswer_response(0x2002));
    EXPECT_TRUE(mtpdevice_add_object(device, h3, true));
    // Reading the info is no reason to let the photo go; that has to wait for the download.
    EXPECT_TRUE(released.empty());
    run_download();
    const uint32_t h4 = add(0x3801, "IMG_M4.JPG", jpeg_bytes(6));
    const uint32_t next = peer.occurrences[0x1008];
    ptppeer_add_rule(peer, 0x1008, next + 1, ptpanswer_response(0x2002));
    ptppeer_add_rule(peer, 0x1008, next + 2, ptpanswer_response(0x2002));
    const u64 objects = array_size(device.objects);
    // Without an ObjectInfo there is no object to download, but the photo still sits in the
    // camera's memory, so it is released although nothing is listed.
    EXPECT_FALSE(mtpdevice_add_object(device, h4, true));
    EXPECT_EQ(array_size(device.objects), objects);
    // The first entry is from the download of h3, the second from the photo whose info could not
    // be read.
    ASSERT_EQ(released.size(), 2u);
    EXPECT_EQ(released[1].handle, h4);
}

TEST_F(Objects, DuplicatesFoldersIdentificationAndOrder) {
    const bytes_t jpeg = jpeg_bytes(7);
    // Card mode keeps the queue empty, so this part is about the object list alone.
    device.storage_mode = CAMERASTORAGE_Card;
    const uint32_t a = add(0x3801, "IMG_D.JPG", jpeg);
    const uint32_t b = add(0x3801, "IMG_D.JPG", jpeg);
    // Turned on for the two lines about ignored objects and off again below, so the setting
    // doesn't reach later cases.
    log_set_levels(LOGLEVEL_Verbose, LOGCATEGORY_Camera, true);
    StdoutCapture out;
    EXPECT_TRUE(mtpdevice_add_object(device, a, false));
    // Ignoring a duplicate is still a success: false is kept for an info that can't be read.
    EXPECT_TRUE(mtpdevice_add_object(device, b, false));  // the info was read
    const uint32_t folder = add(0x3001, "DCIM", {});
    EXPECT_TRUE(mtpdevice_add_object(device, folder, false));
    const std::string log = out.take();
    log_set_levels(LOGLEVEL_Verbose, LOGCATEGORY_Camera, false);
    EXPECT_EQ(array_size(device.objects), 1u);
    EXPECT_NE(log.find("] ignoring duplcate PTP pbject: IMG_D.JPG"), std::string::npos) << log;
    EXPECT_NE(log.find("] ignoring PTP object (folder): DCIM"), std::string::npos);

    // Identification shots are deleted from the card or released.
    device.identify_pending = 1;
    const uint32_t c = add(0x3801, "IMG_I.JPG", jpeg);
    const uint32_t m = add(0x3801, "IMG_J.JPG", jpeg);
    EXPECT_TRUE(mtpdevice_add_object(device, c, false));
    EXPECT_TRUE(mtpdevice_add_object(device, m, true));
    device.identify_pending = 0;
    // On the card it has to be deleted; in memory, releasing it is enough.
    EXPECT_EQ(peer.objects.count(c), 0u);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].handle, m);
    EXPECT_EQ(array_size(device.objects), 1u);

    // An in-memory object goes before the card objects that wait.
    device.storage_mode = CAMERASTORAGE_Both;
    const uint32_t c1 = add(0x3801, "IMG_C1.JPG", jpeg_bytes(8));
    const uint32_t c2 = add(0x3801, "IMG_C2.JPG", jpeg_bytes(9));
    const uint32_t m1 = add(0x3801, "IMG_M.JPG", jpeg_bytes(10));
    mtpdevice_add_object(device, c1, false);
    mtpdevice_add_object(device, c2, false);
    // Added last but expected first: a photo held in camera memory is urgent, while those on the
    // card can wait. The card objects keep their order behind it.
    mtpdevice_add_object(device, m1, true);
    ASSERT_EQ(array_size(device.pending_downloads), 3u);
    EXPECT_EQ(array_get(device.pending_downloads, 0).object->info.handle, m1);
    EXPECT_EQ(array_get(device.pending_downloads, 1).object->info.handle, c1);
    // Empties the queue so that the fixture closes without waiting downloads.
    run_all();
}

TEST_F(Objects, DownloadWhoseTaskCannotStart) {
    device.storage_mode = CAMERASTORAGE_Card;
    const uint32_t h = add(0x3801, "IMG_T.JPG", jpeg_bytes(11));
    ASSERT_TRUE(mtpdevice_add_object(device, h, false));
    mtpobject_t* o = last();
    // In Card mode adding queued nothing, so this request is the sole entry and its task id 42 can
    // be followed.
    ASSERT_TRUE(mtpdevice_request_download(device, o, 42));
    // Set after queueing and before running, so the download is taken from the queue but can't
    // begin.
    device.has_failed = 1;
    mtpdevice_clear_updates(device);
    run_download();
    device.has_failed = 0;
    // The request must still be answered: a task that silently vanished would leave its caller
    // waiting.
    ASSERT_EQ(array_size(device.completed_tasks), 1u);
    EXPECT_EQ(array_get(device.completed_tasks, 0).task_id, 42u);
    EXPECT_FALSE(array_get(device.completed_tasks, 0).success);
    // The photo is published too, so a view that shows it as downloading can put it back.
    ASSERT_EQ(array_size(device.updated_photos), 1u);
    EXPECT_EQ(array_get(device.updated_photos, 0), o);
    EXPECT_FALSE(o->is_saved);
    EXPECT_TRUE(array_is_empty(device.pending_downloads));
    EXPECT_EQ(device.camera.status, CAMERASTATUS_Ready);

    // Ready again: the request downloads under its task.
    ASSERT_TRUE(mtpdevice_request_download(device, o, 43));
    run_download();
    EXPECT_TRUE(o->is_saved);
    // Index 1, because the failed task is still in the list; it hasn't been cleared since.
    EXPECT_EQ(array_get(device.completed_tasks, 1).task_id, 43u);
    EXPECT_TRUE(array_get(device.completed_tasks, 1).success);
}

TEST_F(Objects, SetUpAndNaming) {
    // Numbers instead of the camera's name. Both files are called IMG_0010, so with [O] equal
    // stems would prove nothing about shared numbers.
    set_options([&](cameraoptions_t& o) { string_set_cstr(o.filename_expression, "S[S4]_B[B2]"); });
    // Two files make one capture, which decides the capture index and when the batch number
    // advances.
    mtpdevice_set_photos_per_capture(device, 2);
    const u32 batch = device.camera.batch_num;
    device.storage_mode = CAMERASTORAGE_Card;
    // A RAW plus JPEG capture: the second file takes the first file's numbers.
    const uint32_t raw = add(0xB103, "IMG_0010.CR2", plain_bytes(10));
    const uint32_t jpg = add(0x3801, "IMG_0010.JPG", jpeg_bytes(12));
    ASSERT_TRUE(mtpdevice_add_object(device, raw, false));
    ASSERT_TRUE(mtpdevice_add_object(device, jpg, false));
    mtpobject_t* first = array_get(device.objects, 0);
    mtpobject_t* second = array_get(device.objects, 1);
    EXPECT_EQ(first->capture_index, 0u);
    EXPECT_EQ(second->capture_index, 1u);
    EXPECT_EQ(second->photo.sequence_num, first->photo.sequence_num);
    EXPECT_EQ(second->photo.batch_num, first->photo.batch_num);
    EXPECT_EQ(second->photo.session_num, first->photo.session_num);
    EXPECT_EQ(str(second->photo.session_name), str(first->photo.session_name));
    // Takes off the extension; the names of the pair must differ in nothing else.
    std::string stem = str(first->photo.computed_name);
    stem = stem.substr(0, stem.rfind('.'));
    EXPECT_EQ(str(second->photo.computed_name), stem + ".JPG");
    // The batch number moves by one for the pair, not once per file.
    EXPECT_EQ(device.camera.batch_num, batch + 1);  // a complete capture

    const photo_t& p = first->photo;
    EXPECT_EQ(p.location, PHOTOLOCATION_Camera);
    EXPECT_EQ(str(p.original_name), "IMG_0010.CR2");
    EXPECT_EQ(str(p.original_path), "IMG_0010.CR2");
    EXPECT_EQ(str(p.date_captured), "20240102 03:04:05.000");
    EXPECT_EQ(str(p.origin), "external");
    EXPECT_EQ(str(p.owner), str(device.camera.key));
    // 36 characters is the length of a UUID in its usual text form.
    EXPECT_EQ(string_length(p.key), 36u);
    EXPECT_EQ(p.storage_id, 0x00010001u);

    // An unknown format is typed from its extension, dot included.
    const uint32_t unk = add(0x3000, "IMG_0011.jpeg", jpeg_bytes(13));
    ASSERT_TRUE(mtpdevice_add_object(device, unk, false));
    EXPECT_EQ(last()->photo.format, CODECTYPE_JPEG);
    const uint32_t unk2 = add(0x3000, "IMG_0011.CR2", plain_bytes(9));
    ASSERT_TRUE(mtpdevice_add_object(device, unk2, false));
    EXPECT_EQ(last()->photo.format, CODECTYPE_Raw);
}

TEST_F(Objects, ReshootKeepsTheOldFileUntilTheNewOneIsSaved) {
    mtpdevice_set_photos_per_capture(device, 1);
    // Replaces the command to the camera with a plain success. The case then plays the camera
    // itself by adding the object that the shot would have produced.
    device.hooks.capture = [](mtpdevice_t&) { return true; };
    const uint32_t raw = add(0xB103, "IMG_0020.CR2", plain_bytes(64));
    ASSERT_TRUE(mtpdevice_add_object(device, raw, false));
    run_download();
    mtpobject_t* target = last();
    ASSERT_TRUE(target->is_saved);
    const std::string old_file = str(target->photo.file.path);
    const std::string computed = str(target->photo.computed_name);
    // The check further down swaps the last four characters, so it needs an extension of that
    // length.
    ASSERT_EQ(computed.substr(computed.size() - 4), ".CR2");
    const u32 batch = device.camera.batch_num;

    // The failing round runs first on the same object, so the second one also shows that a reshoot
    // works after a failed one.
    for (bool fail : {true, false}) {
        ASSERT_TRUE(mtpdevice_reshoot(device, target, 5));
        const uint32_t jpg = add(0x3801, fail ? "IMG_0021.JPG" : "IMG_0022.JPG", jpeg_bytes(14));
        // A single failure would be mended by the repeat, so this rule has to hit the repeat as
        // well. Occurrence 0 isn't tied to one request and lasts until the rules are cleared.
        if (fail) ptppeer_add_rule(peer, 0x1009, 0, ptpanswer_response(0x2002));
        ASSERT_TRUE(mtpdevice_add_object(device, jpg, false));
        EXPECT_EQ(last(), target);  // replaced in place
        mtpdevice_finish_capture(device, true);
        // The shot changes from raw to JPEG; the stem must stay and the extension follow the new
        // file.
        EXPECT_EQ(str(target->photo.computed_name), computed.substr(0, computed.size() - 4) + ".JPG");
        EXPECT_TRUE(exists(old_file)) << "set-up keeps the old file";
        run_download();
        EXPECT_EQ(device.camera.batch_num, batch);  // a reshoot is no new batch
        if (fail) {
            EXPECT_FALSE(target->is_saved);
            EXPECT_TRUE(exists(old_file)) << "failed download keeps the old file";
            peer.rules.clear();
        } else {
            EXPECT_TRUE(target->is_saved);
            // The old file goes once the new one is on disk, so at no point is the user without a
            // photo.
            EXPECT_FALSE(exists(old_file));
            EXPECT_TRUE(exists(str(target->photo.file.path)));
        }
    }
}

TEST_F(Objects, ReshootWithTheSameNameReplacesTheFile) {
    const uint32_t a = add(0x3801, "IMG_0030.JPG", jpeg_bytes(15));
    // As above, the camera's part is played by the case, which adds IMG_0031.JPG itself.
    device.hooks.capture = [](mtpdevice_t&) { return true; };
    ASSERT_TRUE(mtpdevice_add_object(device, a, false));
    run_download();
    mtpobject_t* target = last();
    const std::string file = str(target->photo.file.path);
    ASSERT_TRUE(mtpdevice_reshoot(device, target, 6));
    const uint32_t b = add(0x3801, "IMG_0031.JPG", jpeg_bytes(16));
    ASSERT_TRUE(mtpdevice_add_object(device, b, false));
    mtpdevice_finish_capture(device, true);
    run_download();
    // The name is taken by the file being replaced, and this must not count as a collision that
    // adds _1.
    EXPECT_EQ(str(target->photo.file.path), file);  // the replacement takes the name
    // The same path must now hold the bytes of the second shot.
    EXPECT_EQ(read_file(file), peer_bytes(b));
    EXPECT_EQ(files_in(dl).size(), 1u);
}

TEST_F(Objects, OutsideNamesStayInTheDownloadFolder) {
    const std::string parent = make_temp_dir("outside");
    // One level below a folder of its own, so a file that climbs out by one step lands where the
    // case can count it.
    dl = parent + "/dl";
    set_paths(dl, fb);
    device.partial_object_size = 100;
    // Backslashes, parent steps, a path hidden in what looks like the extension, and an absolute
    // path.
    const char* names[] = {"..\\..\\x.JPG", "a/../../b.JPG", "c.J/../../PG", "/abs.JPG"};
    for (bool streamed : {false, true})
        for (const char* n : names) {
            const uint32_t h = add(streamed ? 0x300B : 0x3801, n, plain_bytes(150));
            ASSERT_TRUE(mtpdevice_add_object(device, h, false));
            run_download();
            mtpobject_t* o = last();
            ASSERT_TRUE(o->is_saved) << n;
            // A prefix test alone would accept dl/../b.JPG; the two counts after the loop rule
            // that out.
            EXPECT_EQ(str(o->photo.file.path).rfind(dl + "/", 0), 0u) << n << " " << str(o->photo.file.path);
        }
    // Four names on two roads give eight files, so names repeated on the second road must not
    // overwrite the first.
    EXPECT_EQ(files_in(dl).size(), 8u);
    EXPECT_EQ(files_in(parent).size(), 8u);  // nothing beside the folder
}

TEST_F(Objects, RelinkByPersistentIdOrFileName) {
    // The camera lists the persistent id for JPEGs.
    peer.object_props[0x3801] = bytes_t{1, 0, 0, 0, 0x41, 0xDC};
    // The property list was changed after connecting, so the device has to read the camera's
    // description again.
    ASSERT_TRUE(mtpdevice_identify(device));
    device.storage_mode = CAMERASTORAGE_Card;
    const uint32_t h = add(0x3801, "IMG_0040.JPG", jpeg_bytes(17));
    // Neither object is announced to the device; relinking has to find them in the camera's
    // storage by itself.
    add(0x3801, "IMG_0041.JPG", jpeg_bytes(18));
    string_t key, name, pid, computed, session, empty;
    string_init_cstr(key, "photo-key");
    string_init_cstr(name, "IMG_0040.JPG");
    string_init(pid);
    string_init_cstr(computed, "S0001.JPG");
    string_init_cstr(session, "s");
    string_init(empty);
    StdoutCapture out;
    // With neither a name nor a persistent id there is nothing to match, and the first object must
    // not be picked by default.
    EXPECT_FALSE(mtpdevice_relink_object(device, key, empty, empty, 0, computed, session, 1, 2, 3));
    ASSERT_TRUE(mtpdevice_relink_object(device, key, name, empty, 0, computed, session, 1, 2, 3));
    std::string log = out.take();
    // Two relink calls but one listing: the objects found the first time are kept and used again.
    EXPECT_EQ(count_of(log, "] existing objects on camera storage: 2"), 1u) << log;
    EXPECT_NE(log.find("] relinked camera object: IMG_0040.JPG"), std::string::npos);
    EXPECT_NE(log.find("] failed to relink camera object: "), std::string::npos);
    mtpobject_t* o = last();
    EXPECT_EQ(o->info.handle, h);
    // Key, computed name and numbers come from the caller, so the photo keeps the identity it had
    // before the reconnection; the 3 is the last argument.
    EXPECT_EQ(str(o->photo.key), "photo-key");
    EXPECT_EQ(str(o->photo.computed_name), "S0001.JPG");
    EXPECT_EQ(o->photo.sequence_num, 3u);
    // By persistent id, from the cached list.
    string_copy(pid, o->info.persistent_id);
    ASSERT_FALSE(string_is_empty(pid));
    const uint32_t infos = peer.occurrences[0x1008];
    ASSERT_TRUE(mtpdevice_relink_object(device, key, empty, pid, 0, computed, session, 1, 2, 3));
    // No further GetObjectInfo was sent, so the match was made from infos already read.
    EXPECT_EQ(peer.occurrences[0x1008], infos);
    // Relinking ties a known photo to its camera object; it must not start a download.
    EXPECT_TRUE(array_is_empty(device.pending_downloads));
    for (string_t* s : {&key, &name, &pid, &computed, &session, &empty}) string_term(*s);
}

TEST_F(Objects, DeleteFormatAndClose) {
    device.storage_mode = CAMERASTORAGE_Card;
    const uint32_t h = add(0x3801, "IMG_0050.JPG", jpeg_bytes(19));
    ASSERT_TRUE(mtpdevice_add_object(device, h, false));
    mtpobject_t* o = last();
    StdoutCapture out;
    EXPECT_TRUE(mtpdevice_delete_object(device, o));
    EXPECT_FALSE(o->exists);
    EXPECT_EQ(o->photo.location, PHOTOLOCATION_Deleted);
    // Deleting twice is a success, since the wanted state already holds.
    EXPECT_TRUE(mtpdevice_delete_object(device, o));  // gone already
    const uint32_t h2 = add(0x3801, "IMG_0051.JPG", jpeg_bytes(20));
    ASSERT_TRUE(mtpdevice_add_object(device, h2, false));
    // Removed behind the device's back, so the camera refuses the delete and the object must not
    // be reported as removed.
    peer.objects.erase(h2);
    EXPECT_FALSE(mtpdevice_delete_object(device, last()));
    // In PTP's DeleteObject this handle means all objects, so a delete of one object has to refuse
    // it.
    EXPECT_FALSE(generic_delete_object_handle(device, 0xFFFFFFFF));
    std::string log = out.take();
    EXPECT_NE(log.find("] photo removed from camera: IMG_0050.JPG"), std::string::npos);
    EXPECT_NE(log.find("] failed to remove photo from camera: IMG_0051.JPG"), std::string::npos);

    // Formatting stops at the first refused id.
    struct {
        std::vector<uint32_t> ids;
        bool result;
        uint32_t formats;
    } rows[] = {{{0x00010000}, false, 0}, {{0x00010001, 0x00020000, 0x00030001}, false, 1}, {{0x00010001}, true, 1}};
    for (const auto& r : rows) {
        peer.storages = r.ids;
        const uint32_t before = peer.occurrences[0x100F];
        EXPECT_EQ(mtpdevice_format_cards(device), r.result);
        EXPECT_EQ(peer.occurrences[0x100F] - before, r.formats);
    }
    peer.storages = {0x00010001};
    // Here the id is fine but the camera refuses the command, which must be reported with the id
    // in hexadecimal.
    ptppeer_add_rule(peer, 0x100F, 0, ptpanswer_response(0x2002));
    StdoutCapture fmt;
    EXPECT_FALSE(mtpdevice_format_cards(device));
    EXPECT_NE(fmt.take().find("] failed to format memory card: 00010001"), std::string::npos);
    peer.rules.clear();

    // Close with downloads waiting and a capture pending.
    device.storage_mode = CAMERASTORAGE_Both;
    device.hooks.capture = [](mtpdevice_t&) { return true; };
    const u64 first = array_size(device.objects);
    ASSERT_TRUE(mtpdevice_add_object(device, add(0x3801, "IMG_0052.JPG", jpeg_bytes(21)), false));
    ASSERT_TRUE(mtpdevice_add_object(device, add(0x3801, "IMG_0053.JPG", jpeg_bytes(22)), true));
    // The same card object is queued a second time, now with a task, which brings the queue to
    // three entries for two objects.
    ASSERT_TRUE(mtpdevice_request_download(device, array_get(device.objects, first), 8));
    ASSERT_TRUE(mtpdevice_capture(device, nullptr, 9));
    mtpdevice_clear_updates(device);
    released.clear();
    // Marks the end of the conversation so far, so that the check below covers what is sent during
    // the close.
    const size_t from = peer.transcript.size();
    StdoutCapture closing;
    mtpdevice_set_lost(device);
    log = closing.take();
    EXPECT_NE(log.find("] PTP device has pending downloads: 3"), std::string::npos) << log;
    EXPECT_NE(log.find("] capture failed"), std::string::npos);
    EXPECT_TRUE(ptppeer_sent_nothing(peer, from));
    EXPECT_TRUE(released.empty());  // a lost camera is told nothing
    EXPECT_TRUE(array_is_empty(device.pending_downloads));
    std::vector<std::pair<u32, bool>> tasks;
    for (const mtpdevicetask_t& t : device.completed_tasks) tasks.push_back({t.task_id, t.success != 0});
    // The waiting download reports before the capture. The two entries queued without a task id
    // leave nothing in this list.
    EXPECT_EQ(tasks, (std::vector<std::pair<u32, bool>>{{8, false}, {9, false}}));
}

TEST_F(Objects, PhotosInCameraMemoryLostAtCloseAreReportedFailedAndDeleted) {
    // Two shots held in the camera's memory and one on the card wait when the
    // camera goes; a third shot in its memory was deleted by the user before.
    const u64 first = array_size(device.objects);
    ASSERT_TRUE(mtpdevice_add_object(device, add(0x3801, "IMG_M1.JPG", jpeg_bytes(31)), true));
    ASSERT_TRUE(mtpdevice_add_object(device, add(0x3801, "IMG_C1.JPG", jpeg_bytes(32)), false));
    ASSERT_TRUE(mtpdevice_add_object(device, add(0x3801, "IMG_M2.JPG", jpeg_bytes(33)), true));
    mtpobjectinfo_t info;
    mtpobjectinfo_init(info);
    ASSERT_TRUE(mtpdevice_read_objectinfo(device, info, add(0x3801, "IMG_M3.JPG", jpeg_bytes(34)), true));
    // Reading and creating are done by hand here, which gives the case the object itself. It stays
    // usable after info has been terminated.
    mtpobject_t* deleted = mtpdevice_create_object(device, info, true, false);
    mtpobjectinfo_term(info);
    mtpobject_t* m1 = array_get(device.objects, first);
    mtpobject_t* card = array_get(device.objects, first + 1);
    mtpobject_t* m2 = array_get(device.objects, first + 2);
    mtpdevice_clear_updates(device);
    // Done before the close, so that the counts below show whether this photo is wrongly taken for
    // a lost download.
    ASSERT_TRUE(mtpdevice_delete_object(device, deleted));
    EXPECT_EQ(deleted->photo.location, PHOTOLOCATION_Deleted);
    EXPECT_EQ(device.camera.num_downloads_failed, 0u);  // a delete is no failed download
    ASSERT_EQ(array_size(device.updated_photos), 1u);
    mtpdevice_clear_updates(device);

    StdoutCapture out;
    mtpdevice_set_lost(device);
    const std::string log = out.take();
    // Two photos in memory are lost. The one on the card isn't a failure, as it can still be
    // fetched later, and the deleted one was given up on purpose.
    EXPECT_EQ(device.camera.num_downloads_failed, 2u);
    EXPECT_EQ(count_of(log, "] failed to download: "), 2u) << log;
    // The camera's memory goes with the camera, so these photos exist nowhere any more.
    EXPECT_EQ(m1->photo.location, PHOTOLOCATION_Deleted);
    EXPECT_EQ(m2->photo.location, PHOTOLOCATION_Deleted);
    EXPECT_EQ(card->photo.location, PHOTOLOCATION_Camera);  // still on the card
    EXPECT_TRUE(card->exists);
    std::vector<mtpobject_t*> published;
    for (mtpobject_t* o : device.updated_photos) published.push_back(o);
    // The card photo is published too, since it no longer waits for a download. The order isn't
    // checked.
    for (mtpobject_t* o : {m1, card, m2})
        EXPECT_NE(std::find(published.begin(), published.end(), o), published.end()) << str(o->photo.original_name);
    EXPECT_TRUE((device.updates & CAMERAUPDATEFLAG_Photo) && (device.updates & CAMERAUPDATEFLAG_Status));
}

TEST_F(Objects, StandardCaptureThroughEvents) {
    for (bool lists_complete : {true, false}) {
        SCOPED_TRACE(lists_complete);
        deviceinfo_fixture info = ricoh_deviceinfo();
        if (!lists_complete)
            info.events.erase(std::remove(info.events.begin(), info.events.end(), 0x400D), info.events.end());
        ptppeer_set_deviceinfo(peer, info);
        // The peer must send the completion event just when the device info lists it, or the round
        // would test a camera that contradicts itself.
        peer.capture_complete_event = lists_complete;
        // Reads the changed device info, and with it the choice of capture hook that the next line
        // checks.
        ASSERT_TRUE(mtpdevice_identify(device));
        ASSERT_EQ(device.hooks.capture, generic_capture);
        device.storage_mode = CAMERASTORAGE_Both;
        mtpdevice_set_liveview_enabled(device, true);
        bool liveview_off = false;
        // The hook is a lambda without captures, so it can reach a static but no local. The
        // pointer is set again each round because liveview_off belongs to one round.
        static bool* off = nullptr;
        off = &liveview_off;
        device.hooks.enable_liveview = [](mtpdevice_t& d, bool on) {
            *off = !on;
            mtpdevice_set_liveview_enabled(d, on);
            return true;
        };
        StdoutCapture out;
        ASSERT_TRUE(mtpdevice_capture(device, nullptr, 3));
        // Checked before any polling: live view has to be off by the time the capture call
        // returns.
        EXPECT_TRUE(liveview_off);
        // Events arrive through polling. Five rounds are the most allowed, so a capture that never
        // completes fails the check below instead of hanging.
        for (int i = 0; i < 5 && device.camera.capture.is_pending; ++i) mtpdevice_poll(device);
        const std::string log = out.take();
        EXPECT_NE(log.find("] sent PTP command to device: InitiateCapture()"), std::string::npos) << log;
        EXPECT_FALSE(device.camera.capture.is_pending);
        // One task per round, with or without a completion event; without one, the arrival of the
        // object has to do.
        ASSERT_EQ(array_size(device.completed_tasks), 1u);
        EXPECT_TRUE(array_get(device.completed_tasks, 0).success);
        ASSERT_EQ(array_size(device.pending_downloads), 1u);
        run_download();
        EXPECT_TRUE(last()->is_saved);
        EXPECT_EQ(device.camera.status, CAMERASTATUS_Ready);
        // Empties the task list, as the next round again expects exactly one entry.
        mtpdevice_clear_updates(device);
        mtpdevice_set_liveview_enabled(device, false);
    }
}

TEST_F(Objects, VanishingCameraDuringTransfer) {
    device.partial_object_size = 100;
    for (bool streamed : {true, false}) {
        SCOPED_TRACE(streamed);
        const uint32_t h =
            streamed ? add(0x300B, "MVI_V.MPG", plain_bytes(450)) : add(0x3801, "IMG_V.JPG", jpeg_bytes(23));
        ASSERT_TRUE(mtpdevice_add_object(device, h, false));
        // Streamed, the camera goes during the second chunk, when one chunk of 100 bytes has been
        // received; in memory, during the sole request.
        ptppeer_add_rule(peer, streamed ? 0x101B : 0x1009, streamed ? 2 : 1,
                         ptpanswer_fault(ptpfault_t::VanishInData, 10));
        const u32 failed = device.camera.num_downloads_failed;
        run_all();
        mtpobject_t* o = last();
        EXPECT_FALSE(o->is_saved);
        // The camera is gone but the photo may well be on its card, so it must not be marked as
        // deleted.
        EXPECT_TRUE(o->exists);
        // One failure per object, however many requests went wrong.
        EXPECT_EQ(device.camera.num_downloads_failed, failed + 1);
        EXPECT_TRUE(files_in(dl).empty());
        EXPECT_TRUE(files_in(fb).empty());
        // The next camera session starts from a present camera.
        peer.rules.clear();
        // The rule of the next round is placed by request number, so counting starts anew.
        peer.occurrences.clear();
        peer.vanished = false;
        // The device isn't reconnected between rounds, so its failure state is put back by hand.
        device.has_failed = 0;
        device.num_fatal_errors = 0;
    }
}

TEST_F(Objects, EmptyAndShortObjects) {
    // 0 bytes: an empty file on the streamed road, a failed read in memory.
    const uint32_t video = add(0x300B, "MVI_E.MPG", {});
    ASSERT_TRUE(mtpdevice_add_object(device, video, false));
    run_download();
    // Asserted first, because reading a missing file would also give an empty string.
    ASSERT_TRUE(last()->is_saved);
    EXPECT_EQ(read_file(str(last()->photo.file.path)), "");
    const uint32_t photo = add(0x3801, "IMG_E.JPG", {});
    ASSERT_TRUE(mtpdevice_add_object(device, photo, false));
    run_download();
    // An image of 0 bytes is of no use, so unlike the video it must count as failed.
    EXPECT_FALSE(last()->is_saved);
    EXPECT_EQ(device.camera.num_downloads_failed, 1u);

    // Fewer bytes than announced: saved as they came, with both warnings.
    bytes_t jpeg = jpeg_bytes(24);
    const size_t full = jpeg.size();
    jpeg.resize(full - 100);
    const uint32_t cut = add(0x3801, "IMG_S.JPG", jpeg);
    // The announced size stays at the full length while the data is 100 bytes shorter, like a file
    // cut off on the camera.
    announce_size(cut, uint32_t(full));
    ASSERT_TRUE(mtpdevice_add_object(device, cut, false));
    StdoutCapture out;
    run_download();
    const std::string log = out.take();
    ASSERT_TRUE(last()->is_saved);
    // The photo's size follows the bytes received, not the announcement.
    EXPECT_EQ(last()->photo.filesize, full - 100);
    EXPECT_NE(
        log.find("PTP download size mismatch: " + std::to_string(full - 100) + " (expected " + std::to_string(full)),
        std::string::npos);
    EXPECT_NE(log.find("photo may be corrupted, detected size mismatch"), std::string::npos) << log;
    EXPECT_EQ(read_file(str(last()->photo.file.path)).size(), full - 100);

    // An ObjectAdded whose ObjectInfo cannot be read adds nothing.
    const u64 objects = array_size(device.objects);
    // The peer has no object with this handle, so both the request and its repeat fail.
    EXPECT_FALSE(mtpdevice_add_object(device, 0xDEAD, false));
    EXPECT_EQ(array_size(device.objects), objects);
}

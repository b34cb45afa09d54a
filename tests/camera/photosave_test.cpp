// Saving, renaming and hashing photos in real folders.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "camera_fixture.h"
#include "zw/camera/photo.h"

using namespace zw;
using zwtest::read_file_string;
namespace fs = std::filesystem;

namespace {

// Drives photo_save, photo_rename and the two hash functions against fresh temporary folders and
// judges them by the names returned, the bytes read back and the captured log. Most tests go
// through save(), which wraps one photo_save call and returns its outputs as plain strings.
// entries() lists a folder in sorted order, since directory iteration has none, so a listing can
// be compared as a whole and stray files show up. State carries over within a test: a later save
// of the same name depends on the files that earlier ones left.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().native());
    std::sort(names.begin(), names.end());
    return names;
}

struct Saved {
    bool ok;
    std::string name;
    std::string path;
};

// The name comes without its extension, since ".jpg" is passed separately. The buffer is built
// over the caller's bytes, which must outlive the call, and the outputs are copied into Saved
// before their scoped holders end.
Saved save(const std::string& dl, const std::string& fallback, const char* name, const std::string& bytes,
           bool make_unique = true) {
    string_scope_t out_name, d(dl.c_str()), f(fallback.c_str()), n(name);
    filename_scope_t out_file;
    buffer_t b;
    buffer_init_reference(b, bytes.data(), bytes.size());
    const bool ok = photo_save(d, f, n, zw_STR(".jpg"), make_unique, out_name, out_file, b);
    return {ok, out_name.c_str(), filename_cstr(out_file.f)};
}

// Matches names such as ".shot_1.jpg.x.tmp": a leading dot hides the file and the suffix marks it
// unfinished. The length test keeps a bare ".tmp" from counting.
bool is_temporary(const std::string& name) {
    return name[0] == '.' && name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

class PhotoSave : public zwtest::CoreTest {};

}  // namespace

TEST_F(PhotoSave, UniqueNamesCountUp) {
    const std::string dl = zwtest::make_temp_dir("unique");
    zwtest::StdoutCapture out;
    EXPECT_EQ(save(dl, "", "sub/name", "one").name, "sub/name.jpg");
    EXPECT_EQ(save(dl, "", "sub/name", "two").name, "sub/name_1.jpg");
    const Saved third = save(dl, "", "sub/name", "three");
    EXPECT_EQ(third.name, "sub/name_2.jpg");
    EXPECT_EQ(third.path, dl + "/sub/name_2.jpg");
    EXPECT_EQ(read_file_string(dl + "/sub/name.jpg"), "one");
    EXPECT_EQ(read_file_string(dl + "/sub/name_2.jpg"), "three");
    EXPECT_TRUE(std::regex_search(out.take(),
                                  std::regex("photo saved in [0-9]+\\.[0-9]{2} ms to: " + dl + "/sub/name_2\\.jpg")));
    // without make-unique the file is replaced
    EXPECT_EQ(save(dl, "", "sub/name", "four", false).name, "sub/name.jpg");
    // The freed choice of name goes back to the plain "name.jpg", although "_1" and "_2" exist,
    // and its old content "one" is gone.
    EXPECT_EQ(read_file_string(dl + "/sub/name.jpg"), "four");
}

// A long name keeps counting up: a computed name (room left for the "_N")
// gets it after its whole stem; a name that only just fits (from another
// computer, or renamed by hand) loses bytes from its stem's middle instead
// of the end or the file.
TEST_F(PhotoSave, LongNamesCountUpWithinTheBound) {
    const std::string dl = zwtest::make_temp_dir("long");
    zwtest::StdoutCapture quiet;
    // With "_1" or "_2" added this comes to 246 bytes, still below 255, so nothing of the stem has
    // to go.
    const std::string computed = std::string(235, 'c') + "_0007";  // 244 bytes with ".jpg"
    std::vector<std::string> names;
    for (const char* bytes : {"one", "two", "three"}) {
        const Saved saved = save(dl, "", computed.c_str(), bytes);
        ASSERT_TRUE(saved.ok) << bytes;
        names.push_back(saved.name);
        EXPECT_EQ(read_file_string(saved.path), bytes);
    }
    EXPECT_EQ(names, (std::vector<std::string>{computed + ".jpg", computed + "_1.jpg", computed + "_2.jpg"}));

    const std::string full = std::string(246, 'f') + "_0007";  // 255 bytes with ".jpg"
    ASSERT_EQ(save(dl, "", full.c_str(), "first").name, full + ".jpg");
    const Saved second = save(dl, "", full.c_str(), "second");
    ASSERT_TRUE(second.ok);
    // "_1" needs two bytes that a 255-byte name does not have, so two f's are dropped: 244 +
    // "_0007" + "_1" + ".jpg" is 255 again, with the number intact.
    EXPECT_EQ(second.name, std::string(244, 'f') + "_0007_1.jpg");
    EXPECT_EQ(read_file_string(second.path), "second");
}

TEST_F(PhotoSave, ThreadsSavingOneNameLoseNothing) {
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 40;
    const std::string base = zwtest::make_temp_dir("race");
    for (int round = 0; round < ROUNDS; ++round) {
        // The folder does not exist yet, so the threads compete to create it as well as to claim
        // the name.
        const std::string dl = base + "/" + std::to_string(round);
        std::barrier start(THREADS);
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t) {
            // t is captured by value because the loop changes it while the threads run. The
            // objects captured by reference stay alive until the joins below.
            threads.emplace_back([&, t]() {
                context_scope_t core;
                // Each thread writes its own text and its own length, from no padding up to 28672
                // bytes of it, so a mixed or shortened file matches none of the expected contents.
                const std::string bytes = "photo of thread " + std::to_string(t) + std::string(size_t(4096 * t), 'x');
                start.arrive_and_wait();
                EXPECT_TRUE(save(dl, "", "shot", bytes).ok);
            });
        }
        for (auto& t : threads) t.join();
        std::set<std::string> contents;
        for (const std::string& n : entries(dl)) contents.insert(read_file_string(dl + "/" + n));
        // The set merges equal contents, so a lost photo gives fewer than eight entries, and a
        // partial file with content of its own gives more.
        ASSERT_EQ(contents.size(), size_t(THREADS)) << "round " << round;
        for (int t = 0; t < THREADS; ++t)
            EXPECT_TRUE(contents.count("photo of thread " + std::to_string(t) + std::string(size_t(4096 * t), 'x')));
    }
}

TEST_F(PhotoSave, FallbackFolderAndFailures) {
    const std::string base = zwtest::make_temp_dir("fallback");
    const std::string fallback = base + "/fb";
    {
        zwtest::StdoutCapture out;
        const Saved s = save("", fallback, "a", "bytes");
        EXPECT_TRUE(s.ok);
        EXPECT_EQ(s.path, fallback + "/a.jpg");
        EXPECT_NE(out.take().find("saving photo to fallback location"), std::string::npos);
    }
    {
        // a download folder that cannot be made (a file is in the way)
        std::ofstream(base + "/file") << "x";
        // The parent of this download folder is a regular file, so creating the folder fails and
        // the save has to move on to the fallback.
        const Saved s = save(base + "/file/dl", fallback, "b", "bytes");
        EXPECT_TRUE(s.ok);
        EXPECT_EQ(s.path, fallback + "/b.jpg");
    }
    {
        zwtest::StdoutCapture out;
        const Saved s = save("", "", "c", "bytes");
        EXPECT_FALSE(s.ok);
        EXPECT_EQ(s.name, "");
        EXPECT_EQ(s.path, "");
        EXPECT_NE(out.take().find("failed to save photo: "), std::string::npos);
        // An empty folder joined carelessly with the name would give "/c.jpg" or a file in the
        // working directory; neither may appear.
        EXPECT_FALSE(fs::exists("/c.jpg"));
        EXPECT_FALSE(fs::exists("c.jpg"));
    }
}

TEST_F(PhotoSave, ShortJpegIsKeptWithAWarning) {
    const std::string dl = zwtest::make_temp_dir("jpeg");
    const std::vector<u8> jpeg = camtest::make_jpeg(64, 48, 1);
    const std::string whole(jpeg.begin(), jpeg.end());
    struct Case {
        std::string bytes;
        std::string warning;  // empty: no warning
    };
    // Zero bytes after the end of the picture raise no warning. With 500 bytes cut off, the
    // expected size is two more than what is there, the length of a JPEG end marker, and not the
    // original size. Data that is no JPEG has no size to check against.
    const Case cases[] = {
        {whole, ""},
        {whole + std::string(100, '\0'), ""},
        {whole.substr(0, whole.size() - 500),
         "photo may be corrupted, detected size mismatch: " + std::to_string(whole.size() - 500) + " (expected " +
             std::to_string(whole.size() - 498) + ")"},
        // cut inside the quantisation table: the segment's length says how long it should be
        {whole.substr(0, 30), "photo may be corrupted, detected size mismatch: 30 (expected "},
        {"not a jpeg at all", ""},
    };
    for (const Case& c : cases) {
        zwtest::StdoutCapture out;
        // The result is true even for the damaged rows: a mismatch is reported, but the bytes are
        // still saved.
        EXPECT_TRUE(save(dl, "", "p", c.bytes).ok);
        const std::string log = out.take();
        if (c.warning.empty())
            EXPECT_EQ(log.find("size mismatch"), std::string::npos) << log;
        else
            EXPECT_NE(log.find(c.warning), std::string::npos) << log;
    }
}

TEST_F(PhotoSave, RenameNeverReplacesWithMakeUnique) {
    const std::string dl = zwtest::make_temp_dir("rename");
    const Saved a = save(dl, "", "a", "A");
    const Saved b = save(dl, "", "b", "B");
    filename_scope_t old_file, out_file;
    string_scope_t out_name;
    filename_set(old_file, string_scope_t(b.path.c_str()));
    zwtest::StdoutCapture out;
    ASSERT_TRUE(
        photo_rename(string_scope_t(dl.c_str()), zw_STR("a"), zw_STR(".jpg"), true, old_file, out_name, out_file));
    EXPECT_STREQ(out_name.c_str(), "a_1.jpg");
    EXPECT_EQ(read_file_string(dl + "/a.jpg"), "A");
    EXPECT_EQ(read_file_string(dl + "/a_1.jpg"), "B");
    EXPECT_FALSE(fs::exists(b.path));
    EXPECT_NE(out.take().find("photo renamed to: " + dl + "/a_1.jpg"), std::string::npos);

    // into a sub-folder of the expression, and over a file when asked to
    // (the photo's own file record as both the old path and the output)
    ASSERT_TRUE(photo_rename(string_scope_t(dl.c_str()), zw_STR("sub/a"), zw_STR(".jpg"), false, out_file.f, out_name,
                             out_file));
    EXPECT_EQ(read_file_string(dl + "/sub/a.jpg"), "B");
    // Moves the photo "A" onto "sub/a.jpg", which holds "B" from the rename just before. Without
    // make-unique the target is replaced instead of counting up.
    filename_set(old_file, string_scope_t((dl + "/a.jpg").c_str()));
    ASSERT_TRUE(
        photo_rename(string_scope_t(dl.c_str()), zw_STR("sub/a"), zw_STR(".jpg"), false, old_file, out_name, out_file));
    EXPECT_EQ(read_file_string(dl + "/sub/a.jpg"), "A");

    // a missing file fails and clears the outputs
    zwtest::StdoutCapture fail;
    // old_file still names "a.jpg", which the previous rename moved away. out_name holds
    // "sub/a.jpg" from that call, so the empty string checked next shows that it was cleared.
    EXPECT_FALSE(
        photo_rename(string_scope_t(dl.c_str()), zw_STR("c"), zw_STR(".jpg"), true, old_file, out_name, out_file));
    EXPECT_STREQ(out_name.c_str(), "");
    EXPECT_NE(fail.take().find("failed to rename photo: "), std::string::npos);
}

TEST_F(PhotoSave, HashIsEightUpperCaseHexDigits) {
    const std::string dl = zwtest::make_temp_dir("hash");
    const std::vector<u8> jpeg = camtest::make_jpeg(32, 32, 2);
    buffer_t bytes;
    buffer_init_reference(bytes, jpeg.data(), jpeg.size());
    string_scope_t hash, file_hash;
    zwtest::StdoutCapture out;
    EXPECT_TRUE(photo_hash_buffer(hash, zw_STR("p.jpg"), bytes));
    EXPECT_TRUE(std::regex_match(std::string(hash.c_str()), std::regex("[0-9A-F]{8}")));
    char expected[16];
    // Padding to eight digits matters for hashes with leading zeros, which would otherwise come
    // out shorter than what the functions return.
    snprintf(expected, sizeof(expected), "%08X", buffer_hash(bytes));
    EXPECT_STREQ(hash.c_str(), expected);
    EXPECT_NE(out.take().find(std::string("for photo: p.jpg - ") + expected), std::string::npos);

    const Saved s = save(dl, "", "p", std::string(jpeg.begin(), jpeg.end()));
    filename_scope_t f;
    filename_set(f, string_scope_t(s.path.c_str()));
    // Hashing the saved file must agree with hashing the same bytes in memory, so the two results
    // can be compared with each other.
    EXPECT_TRUE(photo_hash_file(file_hash, f));
    EXPECT_STREQ(file_hash.c_str(), expected);
    // An empty file, which cannot be mapped, hashes as no bytes.
    zwtest::write_file_string(dl + "/empty.jpg", "");
    filename_set(f, string_scope_t((dl + "/empty.jpg").c_str()));
    buffer_t none;
    buffer_init(none);
    snprintf(expected, sizeof(expected), "%08X", buffer_hash(none));
    EXPECT_TRUE(photo_hash_file(file_hash, f));
    EXPECT_STREQ(file_hash.c_str(), expected);
    filename_set(f, string_scope_t((dl + "/missing.jpg").c_str()));
    zwtest::StdoutCapture fail;
    EXPECT_FALSE(photo_hash_file(file_hash, f));
    // The message carries the bare file name; with the full path in its place this search would
    // fail.
    EXPECT_NE(fail.take().find("failed to compute hash for photo: missing.jpg"), std::string::npos);
}

TEST_F(PhotoSave, FullDiskFailsAtOnceAndLeavesNothing) {
    const std::string base = zwtest::make_temp_dir("full");
    const std::string dl = base + "/dl";
    const std::string fb = base + "/fb";
    fs::create_directories(dl);
    zwtest::write_file_string(dl + "/p.jpg", "earlier");
    const std::string bytes(256 << 10, 'j');
    struct Case {
        const char* what;
        std::string fallback;
        bool make_unique;
    };
    for (const Case& c : {Case{"no fallback folder", "", true}, Case{"fallback full too", fb, true},
                          Case{"replacing a file", fb, false}}) {
        SCOPED_TRACE(c.what);
        zwtest::StdoutCapture out;
        Saved s;
        {
            // The limit is 64 KiB against a photo of 256 KiB, so writing starts and then fails
            // partway. The inner scope lifts the limit before the log is read and the folders are
            // checked.
            zwtest::FileSizeLimit full(64 << 10);
            s = save(dl, c.fallback, "p", bytes, c.make_unique);
        }
        const std::string log = out.take();
        EXPECT_FALSE(s.ok);
        // One line each shows that a full disk is not mistaken for a taken name, which would send
        // the save on through "_1", "_2" and so forth. The fallback line is logged even when no
        // fallback folder is given.
        EXPECT_EQ(zwtest::count_of(log, "saving photo to fallback location"), 1u) << log;
        EXPECT_EQ(zwtest::count_of(log, "failed to save photo: "), 1u) << log;
        // no partial photo, no temporary, and the earlier file as it was
        EXPECT_EQ(entries(dl), std::vector<std::string>{"p.jpg"});
        EXPECT_EQ(read_file_string(dl + "/p.jpg"), "earlier");
        // The fallback folder may or may not have been created by the failed save; if it exists,
        // it must hold nothing.
        if (fs::exists(fb)) {
            EXPECT_TRUE(entries(fb).empty());
        }
    }
    // With room again the photo is saved whole under the next name.
    const Saved s = save(dl, fb, "p", bytes);
    // The failed attempts used up no number: "p.jpg" is the earlier file, so "_1" is the first
    // free name.
    EXPECT_EQ(s.name, "p_1.jpg");
    EXPECT_EQ(read_file_string(s.path), bytes);
}

// A process killed while it saves photos leaves whole photos under their
// names, at most a hidden temporary, and the next save of that name removes
// the temporary.
TEST_F(PhotoSave, KilledDuringASaveLeavesNoShortPhoto) {
    const std::string bytes = [] {
        std::string b(16 << 20, '\0');
        // The pattern shifts by one every 8192 bytes, so neighbouring blocks differ and a
        // misplaced block is noticed, not just a short file. The 16 MiB size gives the kill time
        // to land while a temporary is being written.
        for (size_t i = 0; i < b.size(); ++i) b[i] = char(i * 131 + (i >> 13));
        return b;
    }();
    std::string dl;
    std::string leftover;
    for (int attempt = 0; attempt < 10 && leftover.empty(); ++attempt) {
        dl = zwtest::make_temp_dir("killed");
        // The child does nothing but save, each time under the next free name, until it is killed.
        // If it gets through its loop, it leaves with _exit, which skips the exit handlers
        // inherited from the test process.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0; i < 1000; ++i) save(dl, "", "shot", bytes);
            _exit(0);
        }
        // Killed once a temporary has bytes in it; waits while the child
        // keeps making progress.
        bool seen = false;
        zwtest::wait_on_progress(
            [&](std::string& progress) {
                const std::vector<std::string> now = entries(dl);
                for (const std::string& n : now) {
                    std::error_code ec;
                    // The child may rename a temporary between the listing and this call.
                    // file_size then sets ec and returns the largest possible value, which passes
                    // the test for bytes, so the check of ec has to follow it.
                    if (is_temporary(n) && fs::file_size(dl + "/" + n, ec) > 0 && !ec) seen = true;
                }
                progress =
                    std::to_string(now.size()) + " files, " + std::to_string(zwtest::folder_bytes(dl)) + " bytes";
                return seen;
            },
            [] { std::this_thread::yield(); }, 60);
        kill(child, SIGKILL);
        int status = 0;
        // Waiting for the child's end ensures that nothing is still being written when the folder
        // is examined, and comes before the check of seen so that a failure leaves no process
        // behind.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(seen) << "the child made no progress";
        // The child may finish its temporary between the last look and the kill. Then no leftover
        // is found here and the outer loop tries again in a new folder, up to ten times.
        for (const std::string& n : entries(dl)) {
            if (is_temporary(n))
                leftover = n;
            else
                EXPECT_TRUE(read_file_string(dl + "/" + n) == bytes) << n << " is not whole";
        }
    }
    ASSERT_FALSE(leftover.empty()) << "no kill landed inside a save";
    // The leftover belongs to the next free name, which the next save takes.
    zwtest::StdoutCapture out;
    const Saved s = save(dl, "", "shot", "after");
    ASSERT_TRUE(s.ok);
    // The temporary's name contains the name it was meant for: if "shot.jpg" and "shot_1.jpg" are
    // whole, the leftover starts with ".shot_2.jpg." and this save returns "shot_2.jpg".
    EXPECT_EQ(leftover.rfind("." + s.name + ".", 0), 0u) << leftover;
    EXPECT_NE(out.take().find("removing unfinished temp file: " + dl + "/" + leftover), std::string::npos);
    for (const std::string& n : entries(dl)) EXPECT_FALSE(is_temporary(n)) << n;
}

// Image, EXIF and histogram resources over real JPEG files: decode once per
// file version, failures that leave the slot empty, hand-over between
// threads, saving, and concurrent loads of one stale file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "jpeg_fixtures.h"
#include "test_support.h"
#include "zw/core/file.h"
#include "zw/core/log.h"
#include "zw/core/resource.h"
#include "zw/image/imageresource.h"

using namespace zw;
using namespace zwtest;

namespace {

// The file's modification time set to a given second (and nanosecond).
void set_mtime(const std::string& path, time_t seconds, long nanoseconds = 0) {
    // utimensat takes the access time first and the modification time second, so both entries get
    // the same value.
    timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    // A fatal assertion in a helper leaves just the helper: on failure the test is marked failed
    // but its body runs on.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Each test starts with a 64x48 JPEG at path, a fixed modification time, spath naming that file
// and img initialised but empty. Tests work through img or through handles of their own, which
// need imageresource_init before use and imageresource_term at the end.
class ImageResource : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        // The tests count decode messages in captured stdout, so Verbose logging for images is on
        // while a test runs; TearDown switches it off again.
        log_set_levels(LOGLEVEL_Verbose, LOGCATEGORY_Image, true);
        dir = make_temp_dir("imageresource");
        path = dir + "/photo.jpg";
        write_file(path, rgb_jpeg(64, 48));
        // Writing a file stamps it with the current time, so the fixed second has to be set after
        // the write. The same order holds wherever a test rewrites the file.
        set_mtime(path, 1700000000);
        string_set_cstr(spath, path.c_str());
        imageresource_init(img);
    }
    void TearDown() override {
        imageresource_term(img);
        log_set_levels(LOGLEVEL_Verbose, LOGCATEGORY_Image, false);
        CoreTest::TearDown();
    }
    // Whether the named resource's Image slot holds data.
    static bool slot_has_image(const char* name) {
        // Opens and acquires by name instead of calling imageresource_load, which would go to the
        // file and could fill the very slot being examined. The separate handle also keeps img out
        // of the answer.
        imageresource_t h;
        imageresource_init(h);
        string_scope_t s(name);
        const bool held = resource_open(h.resource, s) && imageresource_acquire(h);
        imageresource_term(h);
        return held;
    }

    std::string dir;
    std::string path;
    string_scope_t spath;
    imageresource_t img;
};

}  // namespace

TEST_F(ImageResource, UnchangedFileDecodesOnceAndANewTimeDecodesAgain) {
    StdoutCapture cap;
    ASSERT_TRUE(imageresource_load(img, spath));
    const version_t first = imageresource_version(img);
    EXPECT_EQ(imageresource_timestamp(img), 1700000000u);
    EXPECT_EQ(image_info(*imageresource_ptr(img)).width, 64u);
    EXPECT_STREQ(string_cstr(imageresource_name(img)), path.c_str());
    // The handle lets go first, so the second load has to find the image again through its name.
    // An equal version then shows that the data outlived the handle.
    imageresource_reset(img);

    ASSERT_TRUE(imageresource_load(img, spath));
    EXPECT_TRUE(version_eq(imageresource_version(img), first));
    std::string out = cap.take();
    // The capture spans both loads, so a count of 1 means the second one decoded nothing.
    EXPECT_EQ(count_of(out, "decoded 64x48 JPEG in "), 1u) << out;
    EXPECT_NE(out.find(" ms: " + path + "\n"), std::string::npos) << out;

    // Another picture under a new second is decoded again.
    imageresource_reset(img);
    write_file(path, rgb_jpeg(32, 16));
    set_mtime(path, 1700000005);
    // A fresh capture, so that the count below covers the third load alone.
    StdoutCapture again;
    ASSERT_TRUE(imageresource_load(img, spath));
    EXPECT_EQ(image_info(*imageresource_ptr(img)).width, 32u);
    EXPECT_EQ(imageresource_timestamp(img), 1700000005u);
    EXPECT_TRUE(version_ne(imageresource_version(img), first));
    EXPECT_EQ(count_of(again.take(), "decoded 32x16 JPEG in "), 1u);
}

TEST_F(ImageResource, BadFilesGiveFalseAndLeaveTheSlotEmpty) {
    // 500 equal bytes have no JPEG start marker, while the 20 bytes of short.jpg keep the marker
    // but end long before any scan data. With the absent file and the directory itself, the loop
    // covers four different ways to fail.
    write_file(dir + "/junk.jpg", bytes_t(500, 0x5A));
    bytes_t truncated = rgb_jpeg(64, 48);
    truncated.resize(20);
    write_file(dir + "/short.jpg", truncated);
    for (const std::string& bad : {dir + "/missing.jpg", dir + "/junk.jpg", dir + "/short.jpg", dir}) {
        SCOPED_TRACE(bad);
        string_scope_t s(bad.c_str());
        StdoutCapture cap;
        EXPECT_FALSE(imageresource_load(img, s));
        EXPECT_FALSE(imageresource_is_valid(img));
        // Checks the slot through a second handle: an invalid img alone would not show whether
        // something was published under the bad name.
        EXPECT_FALSE(slot_has_image(bad.c_str()));
    }
    string_scope_t empty("");
    EXPECT_FALSE(imageresource_load(img, empty));

    // A decoded file that vanishes is no longer handed out.
    ASSERT_TRUE(imageresource_load(img, spath));
    // The image has been decoded and let go, so the next load could be answered from memory. It
    // must still look at the file and fail once that is gone.
    imageresource_reset(img);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    EXPECT_FALSE(imageresource_load(img, spath));
    EXPECT_FALSE(imageresource_is_valid(img));
}

TEST_F(ImageResource, PinsHandTheImageToAnotherThread) {
    // Pinning gives 0 both for a handle with nothing opened and for one opened on a name without
    // data, so 0 can stand for "no pin" below.
    EXPECT_EQ(imageresource_pin(img), 0u);
    string_scope_t unopened("never-loaded");
    ASSERT_TRUE(resource_open(img.resource, unopened));
    EXPECT_EQ(imageresource_pin(img), 0u);
    imageresource_reset(img);

    // Plain variables are enough here: the maker thread writes them, and join() orders those
    // writes before the reads that follow.
    u64 id = 0;
    const image_t* made = nullptr;
    std::thread maker([&] {
        imageresource_t h;
        imageresource_init(h);
        if (imageresource_load(h, spath)) {
            made = imageresource_ptr(h);
            // The pin is taken before the handle is terminated, so the data stays held between the
            // end of this thread's handle and the unpin in the main thread.
            id = imageresource_pin(h);
        }
        imageresource_term(h);
    });
    maker.join();
    // Also catches a failed load in the maker thread, which leaves id at 0.
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(imageresource_unpin(img, id));
    // The same address proves that the image itself was handed over, not decoded a second time.
    EXPECT_EQ(imageresource_ptr(img), made);
    EXPECT_EQ(image_info(*imageresource_ptr(img)).height, 48u);

    // A copy shares the data.
    imageresource_t copy;
    imageresource_init(copy);
    imageresource_copy(copy, img);
    EXPECT_EQ(imageresource_ptr(copy), made);
    // Ends the copy alone; img keeps its own hold until TearDown.
    imageresource_term(copy);
}

TEST_F(ImageResource, SavePublishesAndWritesOnlyJpeg) {
    bitmap_t bm;
    bitmap_init(bm);
    ASSERT_TRUE(bitmap_alloc(bm, 40, 30, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate90));
    u32 stride = 0;
    u8* px = nullptr;
    ASSERT_TRUE(bitmap_lock(bm, nullptr, stride, px));
    // Fills 4800 bytes with multiples of 7 modulo 256: 0, 7, 14 and so on, with i = 37 giving 259,
    // stored as 3.
    for (u32 i = 0; i < 40 * 30 * 4; ++i) px[i] = u8(i * 7);
    bitmap_unlock(bm);

    const std::string png = dir + "/saved.png";
    string_scope_t spng(png.c_str());
    // Saving as PNG publishes the encoded image under the name without creating a file. That is
    // why the timestamp is 0 and the path does not exist, while the slot still holds data.
    ASSERT_TRUE(imageresource_save(img, spng, FILEFLAG_None, CODECTYPE_PNG, bm));
    EXPECT_EQ(image_codec_type(*imageresource_ptr(img)), CODECTYPE_PNG);
    EXPECT_EQ(image_info(*imageresource_ptr(img)).orientation, ORIENTATION_Rotate90);
    EXPECT_EQ(imageresource_timestamp(img), 0u);
    EXPECT_FALSE(filesys_exists_path(spng));
    EXPECT_TRUE(slot_has_image(png.c_str()));

    // Over a loaded file: the file stays as it was and the timestamp is kept.
    const bytes_t before = read_file(path);
    ASSERT_TRUE(imageresource_load(img, spath));
    const version_t loaded = imageresource_version(img);
    imageresource_reset(img);
    ASSERT_TRUE(imageresource_save(img, spath, FILEFLAG_None, CODECTYPE_PNG, bm));
    EXPECT_EQ(image_info(*imageresource_ptr(img)).width, 40u);
    EXPECT_EQ(imageresource_timestamp(img), 1700000000u);
    // The slot now holds the 40 pixel wide PNG instead of the 64 pixel wide photo, yet it carries
    // the version and timestamp of the loaded file.
    EXPECT_TRUE(version_eq(imageresource_version(img), loaded));
    EXPECT_EQ(read_file(path), before);

    // JPEG: written into a new folder, and the published image is current for
    // a load of that file.
    const std::string jpg = dir + "/sub/saved.jpeg";
    string_scope_t sjpg(jpg.c_str());
    // The folder "sub" does not exist yet; FILEFLAG_CreateDir has the save create it.
    ASSERT_TRUE(imageresource_save(img, sjpg, FILEFLAG_CreateDir, CODECTYPE_JPEG, bm));
    const version_t saved = imageresource_version(img);
    EXPECT_TRUE(version_is_valid(saved));
    EXPECT_NE(imageresource_timestamp(img), 0u);
    const bytes_t written = read_file(jpg);
    // Guards the two index reads below, which look for the JPEG start marker FF D8.
    ASSERT_GT(written.size(), 2u);
    EXPECT_EQ(written[0], 0xFF);
    EXPECT_EQ(written[1], 0xD8);
    imageresource_reset(img);
    StdoutCapture cap;
    ASSERT_TRUE(imageresource_load(img, sjpg));
    EXPECT_TRUE(version_eq(imageresource_version(img), saved));
    // No decode and an equal version: the save must have tied the published image to the state of
    // the file it had just written, or this load would have found it stale.
    EXPECT_EQ(count_of(cap.take(), "decoded "), 0u);

    string_scope_t empty("");
    EXPECT_FALSE(imageresource_save(img, empty, FILEFLAG_None, CODECTYPE_JPEG, bm));
    bitmap_term(bm);
}

TEST_F(ImageResource, ThreadsLoadingOneStaleFileDecodeOnce) {
    // This handle keeps reading the old data, so every thread finds it stale
    // and then waits for the write lock until the handle lets go.
    ASSERT_TRUE(imageresource_load(img, spath));
    write_file(path, rgb_jpeg(96, 64));
    // 100 seconds later than the loaded time, which makes the image held by img stale.
    set_mtime(path, 1700000100);

    constexpr int THREADS = 6;
    // The threads only count their successes, and the main thread compares the total after joining
    // them.
    std::atomic<int> ok{0};
    StdoutCapture cap;
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i)
        threads.emplace_back([&] {
            imageresource_t h;
            imageresource_init(h);
            // The width tells the pictures apart: 96 is the rewritten file, 64 would be the old
            // data.
            if (imageresource_load(h, spath) && image_info(*imageresource_ptr(h)).width == 96) ok.fetch_add(1);
            imageresource_term(h);
        });
    // Gives the threads time to pile up behind img. A thread that starts later must still see
    // width 96, so the expected results stay the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Has to come before the joins: the threads wait for this handle, so joining first would block
    // for good.
    imageresource_release(img);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(ok.load(), THREADS);
    EXPECT_EQ(count_of(cap.take(), "decoded 96x64 JPEG in "), 1u);
}

TEST_F(ImageResource, ExifAndHistogramFollowTheirFile) {
    // The # makes exiftool take 6 as the raw number instead of a description. The tool rewrites
    // the file, so the modification time is set afterwards.
    ASSERT_EQ(std::system(("exiftool -q -q -overwrite_original -Orientation#=6 '" + path + "'").c_str()), 0);
    set_mtime(path, 1700000200);
    exifresource_t exif;
    exifresource_init(exif);
    ASSERT_TRUE(exifresource_load(exif, spath));
    EXPECT_EQ(exif_orientation(*exifresource_ptr(exif)), exif_orientation_from_tiff(6));
    EXPECT_EQ(exifresource_timestamp(exif), 1700000200u);
    exifresource_term(exif);

    histogramresource_t hist;
    histogramresource_init(hist);
    StdoutCapture cap;
    // The photo has not been decoded in this test so far, so this load brings in the image as
    // well. The single decode counted below belongs to it.
    ASSERT_TRUE(histogramresource_load(hist, spath));
    EXPECT_TRUE(histogram_is_valid(*histogramresource_ptr(hist)));
    EXPECT_EQ(histogramresource_timestamp(hist), 1700000200u);
    // The histogram's image is shared: loading it decodes nothing more.
    ASSERT_TRUE(imageresource_load(img, spath));
    // The histogram carries the version of the image it was made from, which lets the two be
    // compared directly.
    EXPECT_TRUE(version_eq(histogramresource_version(hist), imageresource_version(img)));
    EXPECT_EQ(count_of(cap.take(), "decoded 64x48 JPEG in "), 1u);

    // A file without metadata has no EXIF record.
    exifresource_init(exif);
    write_file(dir + "/plain.jpg", rgb_jpeg(8, 8));
    string_scope_t plain((dir + "/plain.jpg").c_str());
    StdoutCapture quiet;
    EXPECT_FALSE(exifresource_load(exif, plain));
    exifresource_term(exif);

    const u64 id = histogramresource_pin(hist);
    ASSERT_NE(id, 0u);
    histogramresource_t other;
    histogramresource_init(other);
    ASSERT_TRUE(histogramresource_unpin(other, id));
    // hist still holds its data here, so equal pointers show that the unpinned handle shares it.
    EXPECT_EQ(histogramresource_ptr(other), histogramresource_ptr(hist));
    histogramresource_term(other);
    histogramresource_term(hist);
}

TEST_F(ImageResource, RewriteWithinTheSameSecondIsMadeAgain) {
    // Another picture of another size under the very same modification time.
    ASSERT_TRUE(imageresource_load(img, spath));
    histogramresource_t hist;
    histogramresource_init(hist);
    ASSERT_TRUE(histogramresource_load(hist, spath));
    const version_t first = histogramresource_version(hist);
    histogramresource_reset(hist);
    // Both handles let go before the rewrite; a stale image still held for reading would keep the
    // reload waiting, as in the thread test.
    imageresource_reset(img);
    write_file(path, rgb_jpeg(32, 16));
    set_mtime(path, 1700000000);
    StdoutCapture cap;
    // The histogram is loaded first on purpose: it has to notice the rewrite and renew the image
    // by itself. The image load after it then adds no second decode.
    ASSERT_TRUE(histogramresource_load(hist, spath));
    ASSERT_TRUE(imageresource_load(img, spath));
    EXPECT_EQ(image_info(*imageresource_ptr(img)).width, 32u);
    EXPECT_EQ(imageresource_timestamp(img), 1700000000u);
    EXPECT_TRUE(version_ne(histogramresource_version(hist), first));
    EXPECT_TRUE(version_eq(histogramresource_version(hist), imageresource_version(img)));
    EXPECT_EQ(count_of(cap.take(), "decoded 32x16 JPEG in "), 1u);
    histogramresource_term(hist);

    // A metadata write of the same size within the same second: only the
    // nanoseconds tell it apart.
    ASSERT_EQ(std::system(("exiftool -q -q -overwrite_original -Orientation#=6 '" + path + "'").c_str()), 0);
    // 1000 ns here and 2000 ns below fall within the same second, 1700000300.
    set_mtime(path, 1700000300, 1000);
    exifresource_t exif;
    exifresource_init(exif);
    ASSERT_TRUE(exifresource_load(exif, spath));
    EXPECT_EQ(exif_orientation(*exifresource_ptr(exif)), exif_orientation_from_tiff(6));
    exifresource_reset(exif);
    const u64 size = read_file(path).size();
    ASSERT_EQ(std::system(("exiftool -q -q -overwrite_original -Orientation#=3 '" + path + "'").c_str()), 0);
    // Confirms the premise of this step: going from orientation 6 to 3 must not change the file's
    // length, or the size could give the rewrite away.
    ASSERT_EQ(read_file(path).size(), size);
    set_mtime(path, 1700000300, 2000);
    ASSERT_TRUE(exifresource_load(exif, spath));
    EXPECT_EQ(exif_orientation(*exifresource_ptr(exif)), exif_orientation_from_tiff(3));
    // The reported timestamp is in whole seconds, so it is the same for both writes although the
    // record was read again.
    EXPECT_EQ(exifresource_timestamp(exif), 1700000300u);
    exifresource_term(exif);
}

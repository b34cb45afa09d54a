// Thumbnail chains made from real JPEGs into a cache folder, checked with
// exiftool: level sizes, reuse, level lookup, orientation, histogram and the
// refusal of unsafe chain names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "jpeg_fixtures.h"
#include "test_support.h"
#include "zw/core/file.h"
#include "zw/core/log.h"
#include "zw/image/cachedimage.h"

using namespace zw;
using namespace zwtest;

namespace {

// "level -> WxH" of every level file in the cache folder, read by exiftool,
// with each file's quality estimate.
std::map<int, std::string> chain_files(const std::string& cache, std::vector<std::string>& qualities) {
    std::map<int, std::string> sizes;
    // A cache folder that was not created reads as an empty chain, so a test can compare the
    // result with its expected levels without a separate check.
    if (!std::filesystem::exists(cache)) return sizes;
    // With -T exiftool prints one tab-separated row per file: name, size and quality, in the order
    // the tags are given. The sscanf below relies on that order.
    const std::string cmd = "exiftool -q -q -T -FileName -ImageSize -JPEGQualityEstimate -r '" + cache + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return sizes;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        char name[256], size[64], quality[16];
        int level = -1;
        // The level is the number after the last underscore of the file name: "..._3.jpeg" gives
        // 3, as %d stops at the dot. The field widths leave one byte of each array for the
        // terminator.
        if (std::sscanf(line, "%255s\t%63s\t%15s", name, size, quality) == 3 &&
            std::sscanf(std::strrchr(name, '_') + 1, "%d", &level) == 1) {
            sizes[level] = size;
            // Appended, not replaced: the caller passes an empty vector when it wants the
            // qualities of this chain alone.
            qualities.push_back(quality);
        }
    }
    ::pclose(p);
    return sizes;
}

// Turns a resource id into the image behind it. The reference comes out of h, so h must be
// initialised by the caller, and the image must be read before h is terminated or used for another
// id.
const image_t& pinned_image(u64 id, imageresource_t& h) {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns one.
    EXPECT_TRUE(imageresource_unpin(h, id));
    return *imageresource_ptr(h);
}

// Gives each test its own root folder and an empty chain c, while the large photos are shared by
// the suite. The cache path lies inside root but is only named here, not created, so a test can
// tell from its absence that no level was written.
class CachedImage : public CoreTest {
protected:
    static void SetUpTestSuite() {
        // The large photo is encoded once for the whole suite.
        photos = new std::string(make_temp_dir("photos"));
        write_file(*photos + "/6000x4000.jpg", rgb_jpeg(6000, 4000));
        write_file(*photos + "/4000x3000.jpg", rgb_jpeg(4000, 3000));
    }
    static void TearDownTestSuite() {
        delete photos;
        photos = nullptr;
    }
    void SetUp() override {
        CoreTest::SetUp();
        // The tests read image log lines from stdout, and some expect a line to be absent. Such a
        // check means something only while this category is switched on; TearDown switches it off
        // again.
        log_set_levels(LOGLEVEL_Verbose, LOGCATEGORY_Image, true);
        root = make_temp_dir("cached");
        cache = root + "/cache";
        directory_init(dir);
        string_scope_t s(cache.c_str());
        directory_set(dir, s);
        filename_init(source);
        string_init(name);
        // The name becomes part of each level's path, <cache>/<level>/<name>_<level>.jpeg. It is
        // the same for all photos a test loads, so a later load can meet the files of an earlier
        // one.
        string_set_cstr(name, "0b6a3c1e-6a52-4f0e-9b7d-2f1c3e4d5a6b");
        cachedimage_init(c);
    }
    // Releases the members in the reverse order of SetUp and leaves the base class for last, as
    // SetUp ran it first.
    void TearDown() override {
        cachedimage_term(c);
        string_term(name);
        filename_term(source);
        directory_term(dir);
        log_set_levels(LOGLEVEL_Verbose, LOGCATEGORY_Image, false);
        CoreTest::TearDown();
    }
    // Loads photo into c through the members source, dir and name. It does not reset c: a test
    // that wants to start again from the files on disk terminates and initialises c first.
    bool load(const std::string& photo, u32 max_size) {
        string_scope_t s(photo.c_str());
        filename_set(source, s);
        return cachedimage_load(c, dir, source, name, max_size);
    }

    // Folder of the shared photos, set from SetUpTestSuite until TearDownTestSuite.
    static std::string* photos;
    std::string root;
    std::string cache;
    directory_t dir;
    filename_t source;
    string_t name;
    cachedimage_t c;
};

std::string* CachedImage::photos = nullptr;

}  // namespace

// A photo over max_size gets a level 0 scaled to fit: 6000x4000 at 4096 gives 4000 * 4096 / 6000 =
// 2730, rounded down. A photo within it starts at level 1 with half its size. Each further level
// halves the one before, rounding down, so 1365 becomes 682.
TEST_F(CachedImage, LevelSizesHalveFromLevelZeroOrThePhoto) {
    struct Case {
        const char* photo;
        u32 max_size;
        std::map<int, std::string> levels;
    };
    // In these rows the chain ends with the first level whose long side is 64 or less: 93x62 is
    // still halved to 46x31, but 64x42 is the last of its chain.
    const Case cases[] = {
        {"6000x4000.jpg",
         4096,
         {{0, "4096x2730"},
          {1, "2048x1365"},
          {2, "1024x682"},
          {3, "512x341"},
          {4, "256x170"},
          {5, "128x85"},
          {6, "64x42"}}},
        {"6000x4000.jpg",
         8192,
         {{1, "3000x2000"},
          {2, "1500x1000"},
          {3, "750x500"},
          {4, "375x250"},
          {5, "187x125"},
          {6, "93x62"},
          {7, "46x31"}}},
        {"4000x3000.jpg",
         8192,
         {{1, "2000x1500"}, {2, "1000x750"}, {3, "500x375"}, {4, "250x187"}, {5, "125x93"}, {6, "62x46"}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.photo) + " at " + std::to_string(k.max_size));
        // The rows share one chain name, and files found under it are reused. Without this the
        // second row would be measured on the levels made at 4096.
        std::filesystem::remove_all(cache);
        cachedimage_term(c);
        cachedimage_init(c);
        StdoutCapture cap;
        ASSERT_TRUE(load(*photos + "/" + k.photo, k.max_size));
        const std::string out = cap.take();
        std::vector<std::string> qualities;
        EXPECT_EQ(chain_files(cache, qualities), k.levels);
        for (const std::string& q : qualities) EXPECT_EQ(q, "92");
        // The log line names the photo without its extension, so the text up to the first dot is
        // cut out: "6000x4000.jpg" gives "6000x4000".
        EXPECT_NE(out.find(std::string("computed ") + std::string(k.photo, std::strchr(k.photo, '.')) +
                           " image thumbnails in: "),
                  std::string::npos)
            << out;
        // The levels are published in memory as well.
        for (const auto& [level, size] : k.levels) {
            ASSERT_TRUE(imageresource_is_valid(c.levels[level]));
            const imageinfo_t& info = image_info(*imageresource_ptr(c.levels[level]));
            EXPECT_EQ(std::to_string(info.width) + "x" + std::to_string(info.height), size);
        }
    }
}

TEST_F(CachedImage, LevelLookupUsesFilesThenThePhoto) {
    ASSERT_TRUE(load(*photos + "/4000x3000.jpg", 8192));
    // Drops the levels held in memory, so the second load has only the files of the first one to
    // go by.
    cachedimage_term(c);
    cachedimage_init(c);
    StdoutCapture cap;
    ASSERT_TRUE(load(*photos + "/4000x3000.jpg", 8192));
    EXPECT_EQ(count_of(cap.take(), "computed "), 0u);  // reused, nothing decoded

    // The chain of a 4000x3000 photo ends at level 6 with 62x46. Levels past the end give id 0,
    // not the smallest level.
    EXPECT_EQ(cachedimage_load_level(c, 7), 0u);
    EXPECT_EQ(cachedimage_load_level(c, 9), 0u);
    imageresource_t h;
    imageresource_init(h);
    const u64 six = cachedimage_load_level(c, 6);
    ASSERT_NE(six, 0u);
    EXPECT_EQ(image_info(pinned_image(six, h)).width, 62u);
    // The photo fits in 8192, so no level 0 file was made and the lookup goes to the photo itself.
    // The full width, the photo's path as resource name and the missing "0" folder below all show
    // this.
    const u64 zero = cachedimage_load_level(c, 0);
    ASSERT_NE(zero, 0u);
    EXPECT_EQ(image_info(pinned_image(zero, h)).width, 4000u);
    EXPECT_STREQ(string_cstr(imageresource_name(h)), filename_cstr(source));
    imageresource_term(h);
    EXPECT_FALSE(std::filesystem::exists(cache + "/0"));
}

// Pins down that a chain is found by its name alone: neither new content nor a new file time of
// the photo makes it anew.
TEST_F(CachedImage, ChainIsReusedAfterThePhotoChanged) {
    const std::string photo = root + "/photo.jpg";
    write_file(photo, rgb_jpeg(400, 300));
    ASSERT_TRUE(load(photo, 8192));
    write_file(photo, rgb_jpeg(800, 600));
    // An explicit time makes the change visible even if both writes fall within one tick of the
    // file system's clock.
    timespec later[2] = {{1800000000, 0}, {1800000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, photo.c_str(), later, 0), 0);

    cachedimage_term(c);
    cachedimage_init(c);
    StdoutCapture cap;
    ASSERT_TRUE(load(photo, 8192));
    EXPECT_EQ(count_of(cap.take(), "computed "), 0u);
    imageresource_t h;
    imageresource_init(h);
    // Half of the first photo's 400. A chain made again from the second photo would give 400 here.
    EXPECT_EQ(image_info(pinned_image(cachedimage_load_level(c, 1), h)).width, 200u);
    imageresource_term(h);
}

TEST_F(CachedImage, OrientationTravelsWithEveryLevelAndPixelsStay) {
    const std::string photo = root + "/turned.jpg";
    write_file(photo, rgb_jpeg(600, 400));
    // The # makes exiftool take 6 as the raw tag value instead of a description to look up.
    ASSERT_EQ(std::system(("exiftool -q -q -overwrite_original -Orientation#=6 '" + photo + "'").c_str()), 0);
    // 600x400 exceeds 256, so the chain has a level 0: 256x170, then 128x85 and 64x42. These are
    // the three levels checked below.
    ASSERT_TRUE(load(photo, 256));
    const u32 turned = exif_orientation_from_tiff(6);
    ASSERT_TRUE(imageresource_is_valid(c.levels[0]));
    for (u32 k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(imageresource_is_valid(c.levels[k]));
        const imageinfo_t& info = image_info(*imageresource_ptr(c.levels[k]));
        EXPECT_EQ(info.orientation, turned);
        // The photo is wider than high. Had the quarter turn been applied to the pixels, the sides
        // would have changed places.
        EXPECT_GT(info.width, info.height);
    }
    EXPECT_EQ(image_info(*imageresource_ptr(c.levels[0])).width, 256u);
    EXPECT_FALSE(imageresource_is_valid(c.levels[3]));  // 64x42 is not halved again
}

TEST_F(CachedImage, HistogramComesFromLevelOne) {
    ASSERT_TRUE(load(*photos + "/4000x3000.jpg", 8192));
    // Capturing starts after the load, so the output holds only what the histogram call logs.
    StdoutCapture cap;
    const u64 id = cachedimage_histogram(c);
    ASSERT_NE(id, 0u);
    const std::string out = cap.take();
    EXPECT_NE(out.find("computed image histogram in: "), std::string::npos) << out;
    // Level 1 is the image the chain published, so nothing is decoded.
    EXPECT_EQ(count_of(out, "decoded "), 0u) << out;
    histogramresource_t h;
    histogramresource_init(h);
    ASSERT_TRUE(histogramresource_unpin(h, id));
    ASSERT_TRUE(histogram_is_valid(*histogramresource_ptr(h)));
    histogram_t ref;
    histogram_init(ref);
    // The reference is computed from the level 1 bitmap in memory, so equal bins show that the
    // histogram was not taken from the photo or another level.
    ASSERT_TRUE(histogram_compute(ref, imageresource_ptr(c.levels[1])->bitmap));
    EXPECT_EQ(std::memcmp(&histogram_bins(ref), &histogram_bins(*histogramresource_ptr(h)), sizeof(histblock_t)), 0);
    histogram_term(ref);
    // The histogram carries the path of the level 1 file as its name, not that of the photo.
    EXPECT_EQ(std::string(string_cstr(histogramresource_name(h))), cache + "/1/" + string_cstr(name) + "_1.jpeg");
    histogramresource_term(h);
}

// A photo too small to be halved still loads. Only what depends on a level 1 fails: the histogram
// gives 0 and logs the photo's path, while level 0 is the photo itself.
TEST_F(CachedImage, TinyPhotosGetNoLevelsAndNoHistogram) {
    const std::string photo = root + "/tiny.jpg";
    write_file(photo, rgb_jpeg(60, 60));
    StdoutCapture cap;
    ASSERT_TRUE(load(photo, 8192));
    EXPECT_FALSE(std::filesystem::exists(cache));
    EXPECT_EQ(cachedimage_histogram(c), 0u);
    const std::string out = cap.take();
    EXPECT_NE(out.find("failed to compute image histogram: " + photo + "\n"), std::string::npos) << out;
    EXPECT_EQ(cachedimage_load_level(c, 1), 0u);
    imageresource_t h;
    imageresource_init(h);
    EXPECT_EQ(image_info(pinned_image(cachedimage_load_level(c, 0), h)).width, 60u);
    imageresource_term(h);

    // One side of 1 pixel: the first halving has nothing to make.
    write_file(photo, rgb_jpeg(400, 1));
    cachedimage_term(c);
    cachedimage_init(c);
    // The long side of 400 would allow halving, but the height of 1 halves to 0. The load must
    // succeed all the same and leave no folder behind.
    ASSERT_TRUE(load(photo, 8192));
    EXPECT_FALSE(std::filesystem::exists(cache));
}

TEST_F(CachedImage, UndecodablePhotoFails) {
    const std::string photo = root + "/broken.jpg";
    // A run of equal bytes has no JPEG signature, so the file can be read but not decoded. The
    // missing file below covers the case where there is nothing to read.
    write_file(photo, bytes_t(1000, 0x33));
    StdoutCapture cap;
    EXPECT_FALSE(load(photo, 8192));
    EXPECT_FALSE(load(root + "/missing.jpg", 8192));
    const std::string out = cap.take();
    EXPECT_NE(out.find("failed to decode image: " + photo + "\n"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(cache));
}

TEST_F(CachedImage, UnsafeNamesAreRefusedAndNothingIsWritten) {
    const std::string photo = root + "/photo.jpg";
    write_file(photo, rgb_jpeg(300, 200));
    image_t image;
    image_init(image);
    const bytes_t jpeg = rgb_jpeg(300, 200);
    // Decoded once before the loop, so that cachedimage_create gets a good image each time and the
    // name is the only reason left to refuse.
    ASSERT_TRUE(image_decode(image, as_buffer(jpeg)));
    for (const char* bad : {"../x", "a/b", "..", "", ".", "a\\b", "/abs"}) {
        SCOPED_TRACE(bad);
        string_set_cstr(name, bad);
        StdoutCapture cap;
        EXPECT_FALSE(load(photo, 8192));
        EXPECT_FALSE(cachedimage_create(c, dir, image, name, 8192));
        // One line from the load and one from the create. The newline ends the match, so the log
        // must hold the name whole and unchanged.
        EXPECT_EQ(count_of(cap.take(), std::string("refused cache name: ") + bad + "\n"), 2u);
    }
    image_term(image);
    // Only the photo is in the test folder: no cache folder, nothing beside it.
    std::vector<std::string> entries;
    // The iterator lists folders as well as files, so even an empty cache folder would make the
    // comparison fail.
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) entries.push_back(e.path().string());
    EXPECT_EQ(entries, std::vector<std::string>{photo});
}

TEST_F(CachedImage, CreateMakesTheChainFromADecodedPhoto) {
    image_t image;
    image_init(image);
    const bytes_t jpeg = rgb_jpeg(1000, 800);
    ASSERT_TRUE(image_decode(image, as_buffer(jpeg)));
    // 1000x800 exceeds 512, so level 0 is made too: 800 * 512 / 1000 = 409, rounded down.
    ASSERT_TRUE(cachedimage_create(c, dir, image, name, 512));
    // The image can go before the files are checked, as they are already on disk when the create
    // returns.
    image_term(image);
    std::vector<std::string> qualities;
    const std::map<int, std::string> expected{{0, "512x409"}, {1, "256x204"}, {2, "128x102"}, {3, "64x51"}};
    EXPECT_EQ(chain_files(cache, qualities), expected);
}

// A chain made for a larger texture limit never hands a view more than its
// own limit as level 0: that level is made when asked for.
TEST_F(CachedImage, LevelZeroStaysWithinTheAskedMaxSize) {
    ASSERT_TRUE(load(*photos + "/6000x4000.jpg", 8192));
    // 6000 is within 8192, so this first chain starts at level 1 and leaves level 0 for the second
    // load to deal with.
    ASSERT_FALSE(std::filesystem::exists(cache + "/0"));
    cachedimage_term(c);
    cachedimage_init(c);
    ASSERT_TRUE(load(*photos + "/6000x4000.jpg", 4096));
    imageresource_t h;
    imageresource_init(h);
    const u64 id = cachedimage_load_level(c, 0);
    ASSERT_NE(id, 0u);
    // info points into the image held by h, so both sides are read before h is terminated.
    const imageinfo_t& info = image_info(pinned_image(id, h));
    EXPECT_EQ(info.width, 4096u);
    EXPECT_EQ(info.height, 2730u);
    imageresource_term(h);
    // The level made on demand is also written to the cache, under the same naming as the others.
    EXPECT_TRUE(std::filesystem::exists(cache + "/0/" + std::string(string_cstr(name)) + "_0.jpeg"));
}

// A 9000 x 1 photo scales to a zero height at 4096: no level can be made, and
// level 0 is refused rather than handing out the oversized photo.
TEST_F(CachedImage, LevelZeroThatCannotBeMadeIsRefused) {
    const std::string photo = root + "/strip.jpg";
    write_file(photo, rgb_jpeg(9000, 1));
    StdoutCapture cap;
    // The load itself succeeds without a single level; the refusal shows when level 0 is asked
    // for.
    ASSERT_TRUE(load(photo, 4096));
    EXPECT_EQ(cachedimage_load_level(c, 0), 0u);
    const std::string out = cap.take();
    EXPECT_NE(out.find("image 9000x1 exceeds the texture size 4096: " + photo + "\n"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(cache));
}

// A chain from the photo already halved: that image is level 1, the rest
// halve it as usual; photos over the max size are refused.
TEST_F(CachedImage, CreateFromHalfStartsAtLevelOne) {
    image_t half;
    image_init(half);
    const bytes_t jpeg = rgb_jpeg(500, 400);
    ASSERT_TRUE(image_decode(half, as_buffer(jpeg)));
    // The limit applies to the whole photo, taken as twice the half: 2 * 500 = 1000 is over 999
    // and refused before anything is written. The next call shows that a side equal to the limit
    // is accepted.
    EXPECT_FALSE(cachedimage_create_from_half(c, dir, half, name, 999));  // the photo is 1000 x 800
    EXPECT_FALSE(std::filesystem::exists(cache));
    ASSERT_TRUE(cachedimage_create_from_half(c, dir, half, name, 1000));
    std::vector<std::string> qualities;
    const std::map<int, std::string> expected{{1, "500x400"}, {2, "250x200"}, {3, "125x100"}, {4, "62x50"}};
    EXPECT_EQ(chain_files(cache, qualities), expected);
    const u64 id = cachedimage_load_level(c, 1);
    ASSERT_NE(id, 0u);
    imageresource_t h;
    imageresource_init(h);
    EXPECT_EQ(image_info(pinned_image(id, h)).width, 500u);
    imageresource_term(h);
    image_term(half);
}

// A photo within the max size starts its chain at level 1, decoded at half
// size when its sides are even and halved from a full decode when not: both
// give the same level sizes, the EXIF orientation on every level, and the
// full photo as level 0.
TEST_F(CachedImage, LoadWithinTheMaxSizeStartsAtLevelOneEitherWay) {
    const u32 turned = exif_orientation_from_tiff(6);
    // 601x401 halves to 300x200 by rounding down, just as 600x400 does, so one table of expected
    // levels serves both.
    for (const auto& [w, h] : {std::pair<u32, u32>{600, 400}, {601, 401}}) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        SCOPED_TRACE(size);
        // Both photos use the same chain name, so the files of the first would otherwise be reused
        // for the second and its own path would go untested.
        std::filesystem::remove_all(cache);
        cachedimage_term(c);
        cachedimage_init(c);
        const std::string photo = root + "/" + size + ".jpg";
        write_file(photo, rgb_jpeg(w, h));
        ASSERT_EQ(std::system(("exiftool -q -q -overwrite_original -Orientation#=6 '" + photo + "'").c_str()), 0);
        ASSERT_TRUE(load(photo, 8192));
        std::vector<std::string> qualities;
        const std::map<int, std::string> expected{{1, "300x200"}, {2, "150x100"}, {3, "75x50"}, {4, "37x25"}};
        EXPECT_EQ(chain_files(cache, qualities), expected);
        for (u32 k = 1; k <= 4; ++k) {
            ASSERT_TRUE(imageresource_is_valid(c.levels[k])) << k;
            EXPECT_EQ(image_info(*imageresource_ptr(c.levels[k])).orientation, turned) << k;
        }
        const u64 id = cachedimage_load_level(c, 0);
        ASSERT_NE(id, 0u);
        imageresource_t full;
        imageresource_init(full);
        const imageinfo_t& info = image_info(pinned_image(id, full));
        // For the odd photo this is 601, which doubling level 1 could not give: level 0 comes from
        // the photo.
        EXPECT_EQ(info.width, w);
        EXPECT_EQ(info.height, h);
        EXPECT_EQ(info.orientation, turned);
        imageresource_term(full);
    }
}

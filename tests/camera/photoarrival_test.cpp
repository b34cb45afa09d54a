// The arrival of a photo's bytes, with real JPEGs: image facts and EXIF
// values, the barcode scan and the name it gives, the barcode in the file's
// metadata (read back by exiftool), the thumbnail chain and the hash.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <string>

#include "../mtp/handoff_fixtures.h"
#include "camera_options.h"
#include "test_support.h"
#include "zw/camera/cameracontext.h"
#include "zw/camera/photoarrival.h"
#include "zw/core/context.h"
#include "zw/core/log.h"
#include "zw/image/exif.h"

using namespace zw;
using namespace zwtest;
using namespace zwtest::handoff;

namespace {

std::string str(const string_t& s) { return string_cstr(s); }

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// A camera JPEG with a QR code of the text (none for an empty text).
bytes_t qr_jpeg(const std::string& text, photo_recipe recipe = {}) {
    recipe.qr = text;
    return camera_jpeg(recipe);
}

struct options_t {
    bool scan = true;
    bool add_metadata = true;
    bool restrict_format = false;
    std::string format;
    std::string barcode;
};

options_t scanning(bool scan, bool add_metadata, const char* barcode = "") {
    options_t o;
    o.scan = scan;
    o.add_metadata = add_metadata;
    o.barcode = barcode;
    return o;
}

class Arrival : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        // A data folder, and with it the cache, inside the temporary HOME.
        context_setup(string_scope_t("Pelloro Tests"), string_scope_t("1.0.0"), 0);
        dl = make_temp_dir("dl");
        fb = make_temp_dir("fb");
        camera_init(camera);
        string_set_cstr(camera.key, "Maker|Model|0001");
        imagecodec_init(codec);
        barcodescanner_init(scanner);
        directory_init(cache);
        directory_copy_join(cache, context_data_dir(), string_scope_t("cache"));
        filename_init(replaced);
        log_set_levels(LOGLEVEL_Verbose, LOGCATEGORY_Image, true);
    }
    void TearDown() override {
        log_set_levels(LOGLEVEL_Verbose, LOGCATEGORY_Image, false);
        for (photo_t& p : photos) photo_term(p);
        filename_term(replaced);
        directory_term(cache);
        barcodescanner_term(scanner);
        imagecodec_term(codec);
        camera_term(camera);
        CoreTest::TearDown();
    }
    void options(const options_t& o) {
        ASSERT_TRUE(edit_camera_options([&](cameraoptions_t& c) {
            string_set_cstr(c.download_path, dl.c_str());
            string_set_cstr(c.fallback_path, fb.c_str());
            string_set_cstr(c.filename_expression, "[Z]_[S4]");
            c.auto_scan_barcode = o.scan;
            c.add_barcode_to_metadata = o.add_metadata;
            c.restrict_barcode_format = o.restrict_format;
            string_set_cstr(c.barcode_format, o.format.c_str());
            string_set_cstr(c.barcode, o.barcode.c_str());
        }));
    }
    // A new JPEG photo as the camera announced it (its size, and a capture
    // date only when given), named, whose bytes then arrive; what was logged
    // goes to `log`.
    photo_t& arrive(const bytes_t& bytes, u32 width = 1200, u32 height = 800, const char* date = nullptr) {
        photo_t& p = photos.emplace_back();
        photo_init(p);
        string_generate_uuid(p.key);
        string_copy(p.owner, camera.key);
        p.location = PHOTOLOCATION_Camera;
        string_set_cstr(p.original_name, "IMG_0001.JPG");
        string_set_cstr(p.extension, ".JPG");
        if (date) string_set_cstr(p.date_captured, date);
        p.width = width;
        p.height = height;
        p.filesize = bytes.size();
        p.is_image = true;
        p.format = CODECTYPE_JPEG;
        cameracontexthandle_t h;
        cameracontext_init(h);
        cameracontext_name_photo(h, camera, nullptr, p);
        cameracontext_term(h);

        photoarrival_t with = {};
        with.camera = &camera;
        with.codec = codec;
        with.scanner = &scanner;
        with.cache_dir = &cache;
        with.cache_images = cache_images;
        with.max_texture_size = 8192;
        buffer_t b;
        buffer_init_reference(b, bytes.data(), bytes.size());
        StdoutCapture out;
        saved = photoarrival_save(p, replaced, with, b);
        log = out.take();
        buffer_term(b);
        return p;
    }
    std::string level(const photo_t& p, int k) {
        return str(cache.path) + "/" + std::to_string(k) + "/" + str(p.key) + "_" + std::to_string(k) + ".jpeg";
    }
    bool has_chain(const photo_t& p) { return exists(level(p, 1)); }

    std::string dl, fb, log;
    camera_t camera;
    imagecodec_t* codec = nullptr;
    barcodescanner_t scanner;
    directory_t cache;
    filename_t replaced;
    bool cache_images = false;
    bool saved = false;
    std::deque<photo_t> photos;
};

}  // namespace

TEST_F(Arrival, WithoutTheMetadataOptionTheFileIsTheCameras) {
    options(scanning(true, false));
    const bytes_t jpeg = qr_jpeg("ABC-123");
    const photo_t& p = arrive(jpeg);
    ASSERT_TRUE(saved) << log;
    EXPECT_EQ(p.location, PHOTOLOCATION_LocalDisk);
    EXPECT_EQ(read_bytes(str(p.file.path)), jpeg);
    EXPECT_EQ(p.filesize, jpeg.size());
    EXPECT_EQ(log.find("added barcode to photo metadata"), std::string::npos);
    EXPECT_EQ(str(p.barcode_info), "ABC-123");  // still scanned and named
    EXPECT_EQ(str(p.name).rfind("ABC-123_", 0), 0u);
}

// Barcode texts reach the file name only as one safe name inside the folder.
TEST_F(Arrival, BarcodeTextsNameFilesInsideTheDownloadFolder) {
    options({});
    for (const std::string text : {"../../escape", "/etc/passwd", "a/b\\c"}) {
        const photo_t& p = arrive(qr_jpeg(text));
        ASSERT_TRUE(saved) << text << log;
        EXPECT_EQ(str(p.barcode_info), text);
        const std::string file = str(p.file.path);
        EXPECT_EQ(file.rfind(dl + "/", 0), 0u) << file;
        EXPECT_EQ(str(p.name).find('/'), std::string::npos) << str(p.name);
        EXPECT_EQ(exiftool_tag(file, "XMP-exif:UserComment"), text);
    }
}

TEST_F(Arrival, FormatRestriction) {
    struct {
        bool restrict_format;
        const char* format;
        bool found;
    } cases[] = {
        {true, "QRCode", true},
        {true, "EAN-13", false},       // restricted to another format
        {true, "NoSuchFormat", true},  // a text the scanner refuses scans unrestricted
        {false, "EAN-13", true},       // the text counts only when restricting
    };
    for (const auto& c : cases) {
        options_t o;
        o.restrict_format = c.restrict_format;
        o.format = c.format;
        options(o);
        const photo_t& p = arrive(qr_jpeg("ABC-123"));
        ASSERT_TRUE(saved) << c.format;
        EXPECT_TRUE(p.is_scanned);
        EXPECT_EQ(str(p.barcode_info), c.found ? "ABC-123" : "") << c.format;
        EXPECT_TRUE(has_chain(p));
    }
}

// Without scanning nothing is decoded and no chain is made, unless images
// are cached, which makes the chain from the saved file: an even-sided JPEG
// is decoded at half size straight into level 1, others in full.
TEST_F(Arrival, ChainWithoutScanningOnlyWhenImagesAreCached) {
    options(scanning(false, false));
    struct {
        bool cache;
        int width, height;
        const char* decoded;  // the one decode's size; null for none
    } cases[] = {
        {false, 1200, 800, nullptr},
        {true, 1200, 800, "600x400"},
        {true, 1201, 801, "1201x801"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.cache) + " " + std::to_string(c.width));
        cache_images = c.cache;
        photo_recipe recipe;
        recipe.width = c.width;
        recipe.height = c.height;
        const photo_t& p = arrive(qr_jpeg("ABC-123", recipe), c.width, c.height);
        ASSERT_TRUE(saved);
        EXPECT_FALSE(p.is_scanned);
        EXPECT_EQ(str(p.barcode_info), "");
        EXPECT_EQ(has_chain(p), c.decoded != nullptr);
        EXPECT_EQ(count_of(log, "] decoded "), c.decoded ? 1 : 0) << log;
        if (!c.decoded) continue;
        EXPECT_EQ(count_of(log, std::string("] decoded ") + c.decoded + " JPEG in "), 1) << log;
        EXPECT_EQ(count_of(log, "computed " + std::to_string(c.width & ~1) + "x" + std::to_string(c.height & ~1) +
                                    " image thumbnails"),
                  c.width % 2 ? 0 : 1)
            << log;
        EXPECT_FALSE(exists(level(p, 0)));
        EXPECT_EQ(exiftool_tag(level(p, 1), "ImageSize"), "600x400");
        EXPECT_EQ(exiftool_tag(level(p, 5), "ImageSize"), "37x25");
        EXPECT_FALSE(exists(level(p, 6)));
    }
}

// With no current barcode the comment is still written, empty.
TEST_F(Arrival, EmptyBarcodeIsWrittenToo) {
    options(scanning(false, true));
    const bytes_t jpeg = qr_jpeg("");
    const photo_t& p = arrive(jpeg);
    ASSERT_TRUE(saved) << log;
    const std::string file = str(p.file.path);
    EXPECT_NE(log.find("added barcode to photo metadata: \n"), std::string::npos) << log;
    // Exiv2 leaves an empty XMP property out of the packet; the EXIF comment
    // is there, empty.
    const std::string tags = exiftool_json(file, "-UserComment");
    EXPECT_NE(tags.find("\"ExifIFD:UserComment\": \"\""), std::string::npos) << tags;
    EXPECT_EQ(exiftool_tag(file, "XMP-exif:UserComment"), "");
    EXPECT_EQ(exiftool_tag(file, "XMP-tiff:Copyright"), "");  // asked for Canon cameras only
    EXPECT_NE(read_bytes(file), jpeg);

    // A current barcode set by the user is written without scanning.
    options(scanning(false, true, "SET-42"));
    const photo_t& q = arrive(jpeg);
    EXPECT_EQ(exiftool_tag(str(q.file.path), "XMP-exif:UserComment"), "SET-42");
}

// Bytes no decoder and no metadata handler takes: saved as they came,
// scanned without a barcode, the camera's values kept, no chain.
TEST_F(Arrival, UndecodableBytesAreSavedAsDownloaded) {
    options({});
    bytes_t junk(5000);
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = uint8_t(i * 31 + 7);
    const bytes_t jpeg = camera_jpeg({});
    // A JPEG cut short after its headers: the decoder refuses it too.
    const bytes_t cut(jpeg.begin(), jpeg.begin() + 700);
    const bytes_t* inputs[] = {&junk, &cut};
    for (const bytes_t* bytes : inputs) {
        const photo_t& p = arrive(*bytes, 6000, 4000);
        ASSERT_TRUE(saved) << log;
        EXPECT_EQ(read_bytes(str(p.file.path)), *bytes);
        EXPECT_TRUE(p.is_scanned);
        EXPECT_EQ(str(p.barcode_info), "");
        EXPECT_FALSE(has_chain(p));
        EXPECT_EQ(log.find("added barcode to photo metadata"), std::string::npos);
        EXPECT_EQ(str(p.hash).size(), 8u);
        if (bytes == &junk) {
            EXPECT_EQ(p.width, 6000u);
            EXPECT_EQ(p.height, 4000u);
            EXPECT_EQ(str(p.aperture), "");
            EXPECT_EQ(p.orientation, ORIENTATION_Unknown);
        }
    }
}

// Image facts fill what the camera left out; EXIF values always come from
// the file, its capture date only when the camera gave none.
TEST_F(Arrival, ImageFactsFillTheGaps) {
    options(scanning(false, false));
    photo_recipe recipe;
    recipe.exif.orientation = "6";
    const bytes_t jpeg = camera_jpeg(recipe);
    struct {
        uint32_t width, height;
        const char* date;
        uint32_t want_w, want_h;
        const char* want_date;
    } cases[] = {
        {0, 0, nullptr, 1200, 800, "2026-03-14T09:26:53"},
        {0, 4000, nullptr, 1200, 800, "2026-03-14T09:26:53"},
        {6000, 4000, "20240102 03:04:05.000", 6000, 4000, "20240102 03:04:05.000"},
    };
    for (const auto& c : cases) {
        const photo_t& p = arrive(jpeg, c.width, c.height, c.date);
        ASSERT_TRUE(saved);
        EXPECT_EQ(p.width, c.want_w) << c.width;
        EXPECT_EQ(p.height, c.want_h) << c.width;
        EXPECT_EQ(str(p.date_captured), c.want_date);
        EXPECT_EQ(p.orientation, exif_orientation_from_tiff(6));
        EXPECT_EQ(str(p.shutter_speed), "1/125");
        EXPECT_EQ(str(p.focal_length), "50.0");
    }
}

// The saved file of a reshoot target gives its name up while the replacement
// is written, and goes once it was; a failed write brings it back.
TEST_F(Arrival, AReplacedFileGoesOnlyOnceTheReplacementIsWritten) {
    options(scanning(false, false));
    const photo_t& old = arrive(camera_jpeg({}));
    ASSERT_TRUE(saved);
    const std::string old_path = str(old.file.path);

    filename_copy(replaced, old.file);
    const photo_t& p = arrive(camera_jpeg({}));
    ASSERT_TRUE(saved) << log;
    EXPECT_FALSE(exists(old_path));
    EXPECT_FALSE(exists(old_path + ".replaced"));
    EXPECT_FALSE(filename_not_empty(replaced));
    EXPECT_TRUE(exists(str(p.file.path)));

    // Both folders lie below a file and refuse the write: the old file is back
    // under its name.
    filename_copy(replaced, p.file);
    const std::string kept = str(p.file.path), below_a_file = dl + "/file/no";
    write_file_string(dl + "/file", "");
    ASSERT_TRUE(edit_camera_options([&](cameraoptions_t& c) {
        string_set_cstr(c.download_path, below_a_file.c_str());
        string_set_cstr(c.fallback_path, below_a_file.c_str());
    }));
    const photo_t& failed = arrive(camera_jpeg({}));
    EXPECT_FALSE(saved);
    EXPECT_NE(failed.location, PHOTOLOCATION_LocalDisk);
    EXPECT_EQ(str(failed.name), "");
    EXPECT_FALSE(filename_not_empty(failed.file));
    EXPECT_TRUE(exists(kept));
    EXPECT_FALSE(exists(kept + ".replaced"));
    EXPECT_EQ(str(replaced.path), kept);
}

// The hand-off of an in-memory download into the image pipeline, against the
// scripted peer with real JPEGs: image facts and EXIF values, the barcode
// scan and the name it gives, the barcode in the file's metadata (read back
// by exiftool), the thumbnail chain and the hash.
#include <sys/stat.h>

#include <regex>
#include <thread>

#include "device_fixture.h"
#include "handoff_checks.h"
#include "handoff_fixtures.h"
#include "ptp_fixtures.h"
#include "ptppeer_canon.h"
#include "zw/camera/photo.h"
#include "zw/core/config.h"
#include "zw/core/log.h"
#include "zw/image/exif.h"
#include "zw/mtp/mtpobject.h"

using namespace zw;
using namespace zwtest;
using namespace zwtest::handoff;

namespace {

void set_cache_images(const char* value) {
    config_t cfg;
    config_init(cfg);
    string_t key, text;
    string_init_cstr(key, "zwcamera.cache_images");
    string_init_cstr(text, value);
    config_open(cfg, key);
    config_set_value(cfg, text);
    string_term(key);
    string_term(text);
    config_term(cfg);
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

class HandOff : public HandOffTest<DeviceTest> {
protected:
    void SetUp() override {
        HandOffTest::SetUp();
        set_cache_images("false");
        log_set_levels(LOGLEVEL_Verbose, LOGCATEGORY_Image, true);
    }
    void TearDown() override {
        log_set_levels(LOGLEVEL_Verbose, LOGCATEGORY_Image, false);
        if (device.is_connected) mtpdevice_disconnect(device);
        set_cache_images("false");
        DeviceTest::TearDown();
    }
    void connect() {
        ASSERT_TRUE(setup_connected());
        device.storage_mode = CAMERASTORAGE_Both;
        mtpdevice_set_photos_per_capture(device, 1);
        mtpdevice_clear_updates(device);
    }
    void options(const options_t& o) {
        set_options([&](cameraoptions_t& c) {
            string_set_cstr(c.download_path, dl.c_str());
            string_set_cstr(c.fallback_path, fb.c_str());
            string_set_cstr(c.filename_expression, "[Z]_[S4]");
            c.auto_scan_barcode = o.scan;
            c.add_barcode_to_metadata = o.add_metadata;
            c.restrict_barcode_format = o.restrict_format;
            string_set_cstr(c.barcode_format, o.format.c_str());
            string_set_cstr(c.barcode, o.barcode.c_str());
        });
    }
    // The camera announces a photo (no capture date in its ObjectInfo unless
    // asked, and the given size), which is then downloaded in memory on a
    // thread of its own.
    mtpobject_t* shoot(const bytes_t& jpeg, uint32_t width = 1200, uint32_t height = 800,
                       const char* date = nullptr, const std::string& name = "IMG_0001.JPG") {
        const uint32_t h = ptppeer_add_object(peer, 0x3801, name, jpeg.size(), &jpeg);
        ptp_builder info = objectinfo(0x3801, name, date, uint32_t(jpeg.size()));
        for (int i = 0; i < 4; ++i) {
            info.bytes[26 + i] = uint8_t(width >> (8 * i));
            info.bytes[30 + i] = uint8_t(height >> (8 * i));
        }
        peer.objects[h].info = info.bytes;
        EXPECT_TRUE(mtpdevice_add_object(device, h, true));
        log = download_on_thread(device);
        return array_get(device.objects, array_size(device.objects) - 1);
    }
    std::string cache_dir() { return std::string(directory_cstr(context_data_dir())) + "/cache"; }
    std::string level(const photo_t& p, int k) {
        return cache_dir() + "/" + std::to_string(k) + "/" + str(p.key) + "_" + std::to_string(k) + ".jpeg";
    }
    bool has_chain(const photo_t& p) { return exists(level(p, 1)); }

    std::string log;
    ptpcanon_t canon;  // the scripted Canon's state, for the tests that use one
};

}  // namespace

// The photo with a QR code: named by the barcode, the barcode in its
// metadata, the same pixels, the chain and the hash of the saved file.
TEST_F(HandOff, ScannedPhotoIsNamedTaggedCachedAndHashed) {
    options({});
    connect();
    const camera_photo cam = qr_photo("ABC-123");
    mtpobject_t* obj = shoot(cam.jpeg);
    const photo_t& p = obj->photo;
    ASSERT_TRUE(obj->is_saved) << log;
    const std::string file = str(p.file.path);

    EXPECT_TRUE(std::regex_match(str(p.name), std::regex("ABC-123_[0-9]{4}\\.JPG"))) << str(p.name);
    EXPECT_EQ(str(p.name), "ABC-123_" + std::string(4 - std::to_string(p.sequence_num).size(), '0') +
                               std::to_string(p.sequence_num) + ".JPG");
    EXPECT_EQ(file, dl + "/" + str(p.name));
    EXPECT_NE(log.find("added barcode to photo metadata: ABC-123\n"), std::string::npos) << log;
    // One decode, for the scan, which also feeds the chain.
    EXPECT_EQ(count_of(log, "] decoded "), 1u) << log;
    EXPECT_EQ(count_of(log, "decoded 1200x800 JPEG in "), 1u) << log;
    EXPECT_EQ(count_of(log, "computed 1200x800 image thumbnails"), 1u) << log;
    EXPECT_EQ(exiftool_tag(file, "XMP-exif:UserComment"), "ABC-123");
    EXPECT_EQ(exiftool_tag(file, "XMP-tiff:Copyright"), "");  // not a Canon camera

    const bytes_t saved = read_bytes(file);
    EXPECT_NE(saved, cam.jpeg);
    int w = 0, h = 0;
    EXPECT_EQ(decode_rgb(saved, w, h), cam.pixels) << "the rewrite keeps the pixels";
    EXPECT_EQ(p.filesize, saved.size());

    // The photo record.
    EXPECT_EQ(p.location, PHOTOLOCATION_LocalDisk);
    EXPECT_TRUE(p.is_scanned);
    EXPECT_TRUE(p.is_image);
    EXPECT_EQ(str(p.barcode_info), "ABC-123");
    EXPECT_EQ(str(p.barcode_format), "QRCode");
    const rect_t& r = p.barcode_location;
    EXPECT_GE(r.left, 0.f);
    EXPECT_LT(r.left, r.right);
    EXPECT_LE(r.right, 0.5f);  // the code sits in the left half
    EXPECT_GE(r.top, 0.f);
    EXPECT_LT(r.top, r.bottom);
    EXPECT_LE(r.bottom, 1.f);
    EXPECT_EQ(p.format, CODECTYPE_JPEG);
    EXPECT_EQ(p.width, 1200u);
    EXPECT_EQ(p.height, 800u);
    EXPECT_EQ(p.orientation, ORIENTATION_None);
    expect_exif_of(p, cam.jpeg);
    EXPECT_EQ(str(p.aperture), "2.8");
    EXPECT_EQ(str(p.iso), "200");
    EXPECT_EQ(str(p.date_captured), "2026-03-14T09:26:53");

    // The chain from the decode made for scanning: levels 1-5, no level 0.
    EXPECT_FALSE(exists(level(p, 0)));
    const char* sizes[] = {"600x400", "300x200", "150x100", "75x50", "37x25"};
    for (int k = 1; k <= 5; ++k) EXPECT_EQ(exiftool_tag(level(p, k), "ImageSize"), sizes[k - 1]) << k;
    EXPECT_FALSE(exists(level(p, 6)));

    // The hash is that of the saved file.
    string_t hash;
    string_init(hash);
    ASSERT_TRUE(photo_hash_file(hash, p.file));
    EXPECT_EQ(str(p.hash), str(hash));
    EXPECT_TRUE(std::regex_match(str(p.hash), std::regex("[0-9A-F]{8}")));
    string_term(hash);
    EXPECT_EQ(device.camera.num_downloads_complete, 1u);
}

TEST_F(HandOff, WithoutTheMetadataOptionTheFileIsTheCameras) {
    options(scanning(true, false));
    connect();
    const camera_photo cam = qr_photo("ABC-123");
    mtpobject_t* obj = shoot(cam.jpeg);
    ASSERT_TRUE(obj->is_saved) << log;
    EXPECT_EQ(read_bytes(str(obj->photo.file.path)), cam.jpeg);
    EXPECT_EQ(obj->photo.filesize, cam.jpeg.size());
    EXPECT_EQ(log.find("added barcode to photo metadata"), std::string::npos);
    EXPECT_EQ(str(obj->photo.barcode_info), "ABC-123");  // still scanned and named
    EXPECT_EQ(str(obj->photo.name).rfind("ABC-123_", 0), 0u);
}

// Barcode texts reach the file name only as one safe name inside the folder.
TEST_F(HandOff, BarcodeTextsNameFilesInsideTheDownloadFolder) {
    options({});
    connect();
    for (const std::string text : {"../../escape", "/etc/passwd", "a/b\\c"}) {
        mtpobject_t* obj = shoot(qr_photo(text).jpeg);
        ASSERT_TRUE(obj->is_saved) << text << log;
        EXPECT_EQ(str(obj->photo.barcode_info), text);
        const std::string file = str(obj->photo.file.path);
        EXPECT_EQ(file.rfind(dl + "/", 0), 0u) << file;
        EXPECT_EQ(str(obj->photo.name).find('/'), std::string::npos) << str(obj->photo.name);
        EXPECT_EQ(exiftool_tag(file, "XMP-exif:UserComment"), text);
    }
}

TEST_F(HandOff, FormatRestriction) {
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
    connect();
    for (const auto& c : cases) {
        options_t o;
        o.restrict_format = c.restrict_format;
        o.format = c.format;
        options(o);
        mtpobject_t* obj = shoot(qr_photo("ABC-123").jpeg);
        ASSERT_TRUE(obj->is_saved) << c.format;
        EXPECT_TRUE(obj->photo.is_scanned);
        EXPECT_EQ(str(obj->photo.barcode_info), c.found ? "ABC-123" : "") << c.format;
        EXPECT_TRUE(has_chain(obj->photo));
    }
}

// Without scanning nothing is decoded and no chain is made, unless images
// are cached, which makes the chain from the saved file: an even-sided JPEG
// is decoded at half size straight into level 1, others in full.
TEST_F(HandOff, ChainWithoutScanningOnlyWhenImagesAreCached) {
    options(scanning(false, false));
    connect();
    struct {
        const char* cache;
        int width, height;
        const char* decoded;  // the one decode's size; null for none
    } cases[] = {
        {"false", 1200, 800, nullptr},
        {"TRUE", 1200, 800, nullptr},
        {"true", 1200, 800, "600x400"},
        {"true", 1201, 801, "1201x801"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cache) + " " + std::to_string(c.width));
        set_cache_images(c.cache);
        photo_recipe recipe;
        recipe.width = c.width;
        recipe.height = c.height;
        mtpobject_t* obj = shoot(qr_photo("ABC-123", recipe).jpeg, c.width, c.height);
        ASSERT_TRUE(obj->is_saved);
        const photo_t& p = obj->photo;
        EXPECT_FALSE(p.is_scanned);
        EXPECT_EQ(str(p.barcode_info), "");
        EXPECT_EQ(has_chain(p), c.decoded != nullptr);
        EXPECT_EQ(count_of(log, "] decoded "), c.decoded ? 1u : 0u) << log;
        if (!c.decoded) continue;
        EXPECT_EQ(count_of(log, std::string("] decoded ") + c.decoded + " JPEG in "), 1u) << log;
        EXPECT_EQ(count_of(log, "computed " + std::to_string(c.width & ~1) + "x" + std::to_string(c.height & ~1) +
                                    " image thumbnails"),
                  c.width % 2 ? 0u : 1u) << log;
        EXPECT_FALSE(exists(level(p, 0)));
        EXPECT_EQ(exiftool_tag(level(p, 1), "ImageSize"), "600x400");
        EXPECT_EQ(exiftool_tag(level(p, 5), "ImageSize"), "37x25");
        EXPECT_FALSE(exists(level(p, 6)));
    }
}

// A reshoot keeps the photo's key: its chain is made again from the new
// picture, not kept from the old one.
TEST_F(HandOff, ReshootMakesTheChainAgain) {
    options({});
    connect();
    device.hooks.capture = [](mtpdevice_t&) { return true; };
    mtpobject_t* target = shoot(qr_photo("ABC-123").jpeg);
    ASSERT_TRUE(target->is_saved);
    const std::string key = str(target->photo.key);
    ASSERT_EQ(exiftool_tag(level(target->photo, 1), "ImageSize"), "600x400");

    photo_recipe recipe;
    recipe.width = 800;
    recipe.height = 600;
    ASSERT_TRUE(mtpdevice_reshoot(device, target, 5));
    mtpobject_t* obj = shoot(qr_photo("", recipe).jpeg, 800, 600, nullptr, "IMG_0002.JPG");
    mtpdevice_finish_capture(device, true);
    ASSERT_EQ(obj, target);
    ASSERT_TRUE(obj->is_saved) << log;
    EXPECT_EQ(str(obj->photo.key), key);
    EXPECT_EQ(exiftool_tag(level(obj->photo, 1), "ImageSize"), "400x300");
    EXPECT_EQ(exiftool_tag(level(obj->photo, 4), "ImageSize"), "50x37");
    EXPECT_FALSE(exists(level(obj->photo, 5)));
}

// With no current barcode the comment is still written, empty.
TEST_F(HandOff, EmptyBarcodeIsWrittenToo) {
    options(scanning(false, true));
    connect();
    const camera_photo cam = qr_photo("");
    mtpobject_t* obj = shoot(cam.jpeg);
    ASSERT_TRUE(obj->is_saved) << log;
    const std::string file = str(obj->photo.file.path);
    EXPECT_NE(log.find("added barcode to photo metadata: \n"), std::string::npos) << log;
    // Exiv2 leaves an empty XMP property out of the packet; the EXIF comment
    // is there, empty.
    const std::string tags = exiftool_json(file, "-UserComment");
    EXPECT_NE(tags.find("\"ExifIFD:UserComment\": \"\""), std::string::npos) << tags;
    EXPECT_EQ(exiftool_tag(file, "XMP-exif:UserComment"), "");
    EXPECT_NE(read_bytes(file), cam.jpeg);

    // A current barcode set by the user is written without scanning.
    options(scanning(false, true, "SET-42"));
    obj = shoot(cam.jpeg);
    EXPECT_EQ(exiftool_tag(str(obj->photo.file.path), "XMP-exif:UserComment"), "SET-42");
}

TEST_F(HandOff, CanonPhotosAlsoCarryTheCopyright) {
    ptppeer_canon_camera(peer, canon, canon_deviceinfo());
    options({});
    connect();
    ASSERT_EQ(device.vendor, MTPVENDOR_Canon);
    mtpobject_t* obj = shoot(qr_photo("ABC-123").jpeg);
    ASSERT_TRUE(obj->is_saved) << log;
    const std::string file = str(obj->photo.file.path);
    EXPECT_EQ(exiftool_tag(file, "XMP-exif:UserComment"), "ABC-123");
    EXPECT_EQ(exiftool_tag(file, "XMP-tiff:Copyright"), "ABC-123");
}

// Bytes no decoder and no metadata handler takes: saved as they came,
// scanned without a barcode, the ObjectInfo's values kept, no chain.
TEST_F(HandOff, UndecodableBytesAreSavedAsDownloaded) {
    options({});
    connect();
    bytes_t junk(5000);
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = uint8_t(i * 31 + 7);
    const bytes_t jpeg = camera_jpeg({});
    // A JPEG cut short after its headers: the decoder refuses it too.
    const bytes_t cut(jpeg.begin(), jpeg.begin() + 700);
    const bytes_t* inputs[] = {&junk, &cut};
    for (const bytes_t* bytes : inputs) {
        mtpobject_t* obj = shoot(*bytes, 6000, 4000);
        const photo_t& p = obj->photo;
        ASSERT_TRUE(obj->is_saved) << log;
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

// Image facts fill what the ObjectInfo left out; EXIF values always come from
// the file, its capture date only when the ObjectInfo has none.
TEST_F(HandOff, ImageFactsFillTheGaps) {
    options(scanning(false, false));
    connect();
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
        {6000, 4000, "20240102T030405", 6000, 4000, "20240102 03:04:05.000"},
    };
    for (const auto& c : cases) {
        mtpobject_t* obj = shoot(jpeg, c.width, c.height, c.date);
        const photo_t& p = obj->photo;
        ASSERT_TRUE(obj->is_saved);
        EXPECT_EQ(p.width, c.want_w) << c.width;
        EXPECT_EQ(p.height, c.want_h) << c.width;
        EXPECT_EQ(str(p.date_captured), c.want_date);
        EXPECT_EQ(p.orientation, exif_orientation_from_tiff(6));
        EXPECT_EQ(str(p.shutter_speed), "1/125");
        EXPECT_EQ(str(p.focal_length), "50.0");
    }
}

// The hand-off of an in-memory download to the photo's arrival, against the
// scripted peer with real JPEGs: the whole way from the camera's bytes to a
// named, tagged, cached and hashed file, the copyright of Canon cameras and
// a reshoot's new chain. The arrival's own cases are in
// tests/camera/photoarrival_test.cpp.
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
    mtpobject_t* shoot(const bytes_t& jpeg, uint32_t width = 1200, uint32_t height = 800, const char* date = nullptr,
                       const std::string& name = "IMG_0001.JPG") {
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

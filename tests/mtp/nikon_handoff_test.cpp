// End to end: a scripted D850 connects, shoots into its memory, announces the
// shot with its own events once it is ready, and the in-memory photo is read
// and handed off (barcode name, barcode in the metadata, thumbnail chain,
// hash); and the failed transfer that releases the shot on the camera.
#include <sys/stat.h>

#include <regex>

#include "handoff_checks.h"
#include "handoff_fixtures.h"
#include "nikon_fixture.h"
#include "zw/camera/photo.h"
#include "zw/core/config.h"
#include "zw/image/exif.h"
#include "zw/mtp/mtpobject.h"

using namespace zw;
using namespace zwtest;
using namespace zwtest::handoff;

namespace {

class NikonHandOff : public HandOffTest<NikonTest> {
protected:
    void connect(bool add_metadata) {
        set_options([&](cameraoptions_t& c) { set_barcode_naming(c, dl, fb, add_metadata); });
        StdoutCapture out;
        ASSERT_TRUE(setup_connected());
        const std::string log = out.take();
        EXPECT_NE(log.find("3012345] Nikon device ApplicationMode: enabled"), std::string::npos) << log;
        EXPECT_EQ(current(0xD10B), 1u);  // "Disk"
        EXPECT_EQ(calls(0x90C3), (std::vector<std::vector<uint32_t>>{{0}}));
        poll();  // reads the recording media back
        ASSERT_EQ(value(CAMERAPROPERTYTYPE_Storage), "Disk");
    }
    // A shot: the camera is busy once and announces it at its next OK.
    void shoot(const bytes_t& jpeg) {
        nikon.shot = jpeg;
        nikon.shot_width = 1200;
        nikon.shot_height = 800;
        nikon.shot_date.clear();  // the capture date comes from the EXIF
        StdoutCapture out;
        ASSERT_TRUE(mtpdevice_capture(device, nullptr, 1));
        EXPECT_NE(out.take().find("3012345] sent PTP command to device: Nikon_InitiateCaptureRecInMedia(ffffffff,1)"),
                  std::string::npos);
        std::deque<ptpevent_t> events;
        events.swap(nikon.events);
        nikon.ready = {0x2019};
        poll();
        EXPECT_TRUE(device.camera.capture.is_pending);
        EXPECT_TRUE(calls(0x1008).empty());
        nikon.events = events;
        poll();
        EXPECT_FALSE(device.camera.capture.is_pending);
        EXPECT_EQ(calls(0x1008).size(), 1u);  // one ObjectInfo for the 0xC101
        ASSERT_EQ(array_size(device.pending_downloads), 1u);
        after_shot = ptppeer_mark(peer);
        log = download_on_thread(device);
    }
    mtpobject_t* last() { return array_get(device.objects, array_size(device.objects) - 1); }
    std::string level(const photo_t& p, int k) {
        return std::string(directory_cstr(context_data_dir())) + "/cache/" + std::to_string(k) + "/" + str(p.key) +
               "_" + std::to_string(k) + ".jpeg";
    }

    std::string log;
    size_t after_shot = 0;
};

}  // namespace

TEST_F(NikonHandOff, ShotInCameraMemoryIsNamedTaggedCachedAndHashed) {
    connect(true);
    const camera_photo photo = qr_photo("ABC-123");
    const bytes_t& jpeg = photo.jpeg;
    shoot(jpeg);
    mtpobject_t* obj = last();
    const photo_t& p = obj->photo;
    ASSERT_NO_FATAL_FAILURE(expect_handed_off(*obj, photo, dl, log));
    EXPECT_TRUE(obj->in_memory);
    EXPECT_NE(log.find("added barcode to photo metadata: ABC-123"), std::string::npos) << log;

    const char* sizes[] = {"600x400", "300x200", "150x100", "75x50", "37x25"};
    EXPECT_FALSE(exists(level(p, 0)));
    for (int k = 1; k <= 5; ++k) EXPECT_EQ(exiftool_tag(level(p, k), "ImageSize"), sizes[k - 1]) << k;

    string_t hash;
    string_init(hash);
    ASSERT_TRUE(photo_hash_file(hash, p.file));
    EXPECT_EQ(str(p.hash), str(hash));
    EXPECT_TRUE(std::regex_match(str(p.hash), std::regex("[0-9A-F]{8}")));
    string_term(hash);

    EXPECT_TRUE(p.is_scanned);
    EXPECT_EQ(str(p.barcode_format), "QRCode");
    const rect_t& r = p.barcode_location;
    EXPECT_TRUE(r.left >= 0.f && r.left < r.right && r.right <= 1.f) << r.left << " " << r.right;
    EXPECT_TRUE(r.top >= 0.f && r.top < r.bottom && r.bottom <= 1.f) << r.top << " " << r.bottom;
    expect_exif_of(p, jpeg);

    EXPECT_EQ(device.camera.num_downloads_complete, 1u);
    EXPECT_TRUE(calls(0x90C3, after_shot).empty());  // the camera frees a downloaded shot itself
}

TEST_F(NikonHandOff, WithoutTheMetadataOptionTheFileIsTheCameras) {
    connect(false);
    const bytes_t jpeg = qr_photo("ABC-123").jpeg;
    shoot(jpeg);
    mtpobject_t* obj = last();
    ASSERT_TRUE(obj->is_saved) << log;
    EXPECT_EQ(read_bytes(str(obj->photo.file.path)), jpeg);
    EXPECT_EQ(str(obj->photo.name).rfind("ABC-123_", 0), 0u);
}

TEST_F(NikonHandOff, FailedTransferReleasesTheShotOnTheCamera) {
    connect(true);
    ptppeer_add_rule(peer, 0x1009, 0, ptpanswer_response(0x2019));
    shoot(qr_photo("ABC-123").jpeg);
    mtpobject_t* obj = last();
    EXPECT_FALSE(obj->is_saved);
    EXPECT_EQ(ptppeer_count(peer, 0x1009), 2u);  // tried twice
    const uint32_t handle = obj->info.handle;
    EXPECT_EQ(calls(0x90C3, after_shot), (std::vector<std::vector<uint32_t>>{{handle}}));
    EXPECT_EQ(device.camera.num_downloads_failed, 1u);
    EXPECT_EQ(device.camera.num_downloads_complete, 0u);
    EXPECT_NE(log.find("3012345] failed to download: "), std::string::npos) << log;
}

// End to end: a scripted ILCE-7RM4 runs the PC-remote handshake, connects
// with its property dataset, shoots by its virtual shutter buttons into its
// memory, reports the shot through PendingTransfers, and the in-memory photo
// is read and handed off (barcode name, barcode in the metadata, no Canon
// copyright, the camera's pixels) before the capture ends as successful.
#include "handoff_checks.h"
#include "handoff_fixtures.h"
#include "sony_fixture.h"
#include "zw/camera/photo.h"
#include "zw/core/log.h"
#include "zw/mtp/mtpobject.h"

using namespace zw;
using namespace zwtest;
using namespace zwtest::handoff;

namespace {

using calls_t = std::vector<std::vector<uint32_t>>;
using commands_t = std::vector<sonycommand_t>;

constexpr uint16_t ADDED_PROPERTY = 0xD270;  // named only by the extended device info

class SonyHandOff : public HandOffTest<SonyTest> {
protected:
    void SetUp() override {
        HandOffTest::SetUp();
        log_set_levels(LOGLEVEL_Verbose, LOGCATEGORY_Camera, true);  // the capture sequence lines
    }
    void TearDown() override {
        log_set_levels(LOGLEVEL_Verbose, LOGCATEGORY_Camera, false);
        SonyTest::TearDown();
    }
    void connect_camera() {
        sony.version = 300;
        sony.ex_first = {0xC206, ADDED_PROPERTY};
        ptppeer_add_property(peer, ptpproperty_enum(ADDED_PROPERTY, 0x0002, 1, {1, 2}));
        set_options([&](cameraoptions_t& c) { set_barcode_naming(c, dl, fb, true); });
        StdoutCapture out;
        ASSERT_TRUE(setup_connected());
        const std::string log = out.take();
        // The handshake, then the connect's dataset read.
        EXPECT_EQ(sony.pc_modes, (std::vector<uint32_t>{1, 2, 3}));
        EXPECT_EQ(calls(0x9202), (calls_t{{300}}));
        std::vector<uint32_t> handshake;
        for (uint32_t op : ptppeer_operations(peer))
            if (op == 0x9201 || op == 0x9202) handshake.push_back(op);
        EXPECT_EQ(handshake, (std::vector<uint32_t>{0x9201, 0x9201, 0x9202, 0x9201}));
        EXPECT_NE(log.find(string_cstr(device.camera.serial) + std::string("] Sony protocol version: 300")),
                  std::string::npos)
            << log;
        EXPECT_EQ(device.sony.protocol_version, 300u);
        EXPECT_FALSE(calls(0x9209).empty());
        // The widened DeviceInfo gives the added code a descriptor, which the
        // dataset fills.
        mtpdevicepropdesc_t* added = desc(ADDED_PROPERTY);
        ASSERT_NE(added, nullptr);
        EXPECT_TRUE(added->is_valid);
        // The slots hold the dataset's values; power zoom is reported, so
        // ZoomScale is set to 2000.
        EXPECT_EQ(writes(0xD25C), std::vector<uint64_t>{2000});
        EXPECT_EQ(current(0xD25C), 2000u);
        poll();
        EXPECT_EQ(value(CAMERAPROPERTYTYPE_ShutterSpeed), "1/250");
        EXPECT_EQ(value(CAMERAPROPERTYTYPE_Storage), "Disk");
    }
    // A Shoot in autofocus: S1, the latch, S2; the next poll sees the shot
    // pending, releases the buttons and reads the object, whose download
    // runs on a thread of its own.
    void shoot(const bytes_t& jpeg) {
        sony.shot = jpeg;
        const size_t before = ptppeer_mark(peer);
        StdoutCapture out;
        device.latch_index = 7;  // a trigger latch waits for the shot
        ASSERT_TRUE(mtpdevice_capture(device, nullptr, 1));
        const std::string started = out.take();
        EXPECT_NE(started.find(line("Sony capture sequence started: -> 2")), std::string::npos) << started;
        EXPECT_EQ(commands(before), (commands_t{{0xD2C1, {2, 0}}, {0xD2C2, {2, 0}}}));
        EXPECT_EQ(latch_order(0x9207, before), (std::vector<std::string>{"53953", "latch 7", "53954"}));
        EXPECT_TRUE(device.camera.capture.is_pending);
        EXPECT_EQ(current(0xD215), 0x8001u);

        const size_t at_poll = ptppeer_mark(peer);
        StdoutCapture at_poll_out;
        poll();
        const std::string log = at_poll_out.take();
        EXPECT_NE(log.find(line("Sony capture sequence: 2 -> 3")), std::string::npos) << log;
        EXPECT_EQ(commands(at_poll), (commands_t{{0xD2C2, {1, 0}}, {0xD2C1, {1, 0}}}));
        EXPECT_EQ(calls(0x1008, at_poll), (calls_t{{0xFFFFC001}}));
        EXPECT_TRUE(device.camera.capture.is_pending);  // until PendingTransfers is back at 0
        ASSERT_EQ(array_size(device.pending_downloads), 1u);
        after_shot = ptppeer_mark(peer);
        download_log = download_on_thread(device);
        EXPECT_EQ(calls(0x1009, after_shot), (calls_t{{0xFFFFC001}}));
        EXPECT_EQ(current(0xD215), 0u);
    }
    mtpobject_t* last() { return array_get(device.objects, array_size(device.objects) - 1); }

    std::string download_log;
    size_t after_shot = 0;
};

}  // namespace

TEST_F(SonyHandOff, ShotInCameraMemoryIsHandedOffAndEndsTheCapture) {
    connect_camera();
    const camera_photo photo = qr_photo("ABC-123");
    shoot(photo.jpeg);
    mtpobject_t* obj = last();
    ASSERT_NO_FATAL_FAILURE(expect_handed_off(*obj, photo, dl, download_log));
    EXPECT_TRUE(obj->in_memory);
    EXPECT_EQ(exiftool_tag(str(obj->photo.file.path), "XMP-tiff:Copyright"), "");  // not a Canon photo
    EXPECT_EQ(device.camera.num_downloads_complete, 1u);

    // PendingTransfers back at 0: the capture ends as successful.
    const uint32_t failed = device.camera.num_photos_failed;
    StdoutCapture out;
    poll();
    const std::string log = out.take();
    EXPECT_NE(log.find(line("Sony capture sequence: 3 -> 0")), std::string::npos) << log;
    EXPECT_EQ(device.camera.num_photos_failed, failed);
    ASSERT_NO_FATAL_FAILURE(expect_capture_succeeded(device, 1));
    EXPECT_EQ(device.sony.capture_sequence, 0u);
    EXPECT_TRUE(commands(after_shot).empty());
}

// End to end: a scripted UMC-R10C runs the SDIO handshake and names its
// vendor codes in the extended device info, connects with the one data phase
// of every property, shoots in autofocus by its virtual shutter buttons into
// its memory, reports the shot through ShootingFileInfo, and the in-memory
// photo is read and handed off (barcode name, barcode in the metadata, the
// camera's pixels) before the buttons are released and the capture ends as
// successful.
#include "handoff_checks.h"
#include "handoff_fixtures.h"
#include "umc_fixture.h"
#include "zw/camera/photo.h"
#include "zw/core/log.h"
#include "zw/mtp/mtpobject.h"

using namespace zw;
using namespace zwtest;
using namespace zwtest::handoff;

namespace {

using calls_t = std::vector<std::vector<uint32_t>>;
using controls_t = std::vector<umccontrol_t>;

class UmcHandOff : public HandOffTest<UmcTest> {
protected:
    void SetUp() override {
        HandOffTest::SetUp();
        log_set_levels(LOGLEVEL_Verbose, LOGCATEGORY_Camera, true);  // the capture sequence lines
    }
    void TearDown() override {
        log_set_levels(LOGLEVEL_Verbose, LOGCATEGORY_Camera, false);
        UmcTest::TearDown();
    }
    void connect_camera() {
        set_options([&](cameraoptions_t& c) { set_barcode_naming(c, dl, fb, true); });
        ASSERT_TRUE(setup());
        // The handshake: phases 1 and 2, the extended device info, phase 3.
        std::vector<std::vector<uint32_t>> handshake;
        for (const ptpcall_t& c : peer.transcript)
            if (c.operation == 0x96FE || c.operation == 0x96FD) handshake.push_back(c.params);
        EXPECT_EQ(handshake, (calls_t{{1, 0xDA01, 0xDA01}, {2, 0xDA01, 0xDA01}, {200}, {3, 0xDA01, 0xDA01}}));
        // The DeviceInfo lists no property; the codes the extended device
        // info named became descriptors.
        for (uint16_t code : {0xD6C6, 0xD6CB, 0xD6EA, 0xD6BF}) {
            SCOPED_TRACE(code);
            EXPECT_NE(desc(code), nullptr);
        }

        const size_t before = ptppeer_mark(peer);
        ASSERT_TRUE(mtpdevice_connect(device));
        EXPECT_EQ(calls(0x96F6, before), (calls_t{{}}));
        EXPECT_EQ(device.camera.liveview.sensor_width, 5456u);
        EXPECT_EQ(device.camera.liveview.sensor_height, 3632u);
        mtpdevicepropdesc_t* shutter = desc(0xD6EA);
        ASSERT_NE(shutter, nullptr);
        EXPECT_TRUE(shutter->is_valid);
        poll();  // the slots take the descriptors' values
        EXPECT_EQ(value(CAMERAPROPERTYTYPE_ShutterSpeed), "1/250");
        EXPECT_EQ(value(CAMERAPROPERTYTYPE_FocusMode), "AF Single");
    }
    // A Shoot in autofocus: S1, the latch, S2; the next poll sees
    // ShootingFileInfo's bit 15 and adds the in-memory shot, whose download
    // runs on a thread of its own.
    void shoot(const bytes_t& jpeg) {
        umc.shot = jpeg;
        const size_t before = ptppeer_mark(peer);
        StdoutCapture out;
        device.latch_index = 7;  // a trigger latch waits for the shot
        ASSERT_TRUE(mtpdevice_capture(device, nullptr, 1));
        const std::string started = out.take();
        EXPECT_NE(started.find(line("UMC AF capture sequence started: -> 1")), std::string::npos) << started;
        EXPECT_EQ(controls(before), (controls_t{{0xD61D, {2, 0}}, {0xD617, {2, 0}}}));
        EXPECT_EQ(latch_order(0x96F8, before), (std::vector<std::string>{"54813", "latch 7", "54807"}));
        EXPECT_TRUE(device.camera.capture.is_pending);
        EXPECT_EQ(current(0xD6C6), 0x8001u);

        const size_t at_poll = ptppeer_mark(peer);
        poll();
        EXPECT_TRUE(controls(at_poll).empty());  // the buttons stay held until the photo has arrived
        EXPECT_EQ(calls(0x1008, at_poll), (calls_t{{0xFFFFC001}}));
        EXPECT_TRUE(device.camera.capture.is_pending);
        EXPECT_EQ(device.umc.capture_sequence, 1u);
        ASSERT_EQ(array_size(device.pending_downloads), 1u);
        after_shot = ptppeer_mark(peer);
        download_log = download_on_thread(device);
        EXPECT_EQ(calls(0x1009, after_shot), (calls_t{{0xFFFFC001}}));
        EXPECT_EQ(current(0xD6C6), 0u);
    }
    mtpobject_t* last() { return array_get(device.objects, array_size(device.objects) - 1); }

    std::string download_log;
    size_t after_shot = 0;
};

}  // namespace

TEST_F(UmcHandOff, ShotInModuleMemoryIsHandedOffAndEndsTheCapture) {
    connect_camera();
    const camera_photo photo = qr_photo("ABC-123");
    shoot(photo.jpeg);
    ASSERT_FALSE(array_is_empty(device.objects));
    mtpobject_t* obj = last();
    ASSERT_NO_FATAL_FAILURE(expect_handed_off(*obj, photo, dl, download_log));
    EXPECT_TRUE(obj->in_memory);
    EXPECT_EQ(device.camera.num_downloads_complete, 1u);

    // ShootingFileInfo back at 0 with the photo received: the capture timer
    // stops, so the same poll releases S2 then S1 and ends the capture.
    const uint32_t failed = device.camera.num_photos_failed;
    const size_t before = ptppeer_mark(peer);
    StdoutCapture out;
    poll();
    const std::string log = out.take();
    EXPECT_NE(log.find(line("UMC AF capture sequence: 1 -> 0")), std::string::npos) << log;
    EXPECT_EQ(controls(before), (controls_t{{0xD617, {1, 0}}, {0xD61D, {1, 0}}}));
    EXPECT_EQ(umc.s1, 1u);
    EXPECT_EQ(umc.s2, 1u);
    EXPECT_EQ(device.camera.num_photos_failed, failed);
    ASSERT_NO_FATAL_FAILURE(expect_capture_succeeded(device, 1));
    EXPECT_EQ(device.umc.capture_sequence, 0u);
    EXPECT_EQ(array_size(device.objects), 1u);  // the shot was added once
}

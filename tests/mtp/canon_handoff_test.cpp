// End to end: a scripted 5D Mark IV with a memory card connects and is told to
// save new shots on the computer, shoots by pressing its shutter button,
// announces the shot in its event stream, and the in-memory photo is read,
// handed off (barcode name, barcode in the metadata and in the copyright,
// the camera's pixels) and acknowledged on the camera; and the failed
// transfer that is cancelled on the camera.
#include "canon_fixture.h"
#include "handoff_checks.h"
#include "handoff_fixtures.h"
#include "zw/camera/photo.h"
#include "zw/mtp/mtpobject.h"

using namespace zw;
using namespace zwtest;
using namespace zwtest::handoff;

namespace {

using calls_t = std::vector<std::vector<uint32_t>>;

class CanonHandOff : public HandOffTest<CanonTest> {
protected:
    void connect_camera() {
        set_options([&](cameraoptions_t& c) { set_barcode_naming(c, dl, fb, true); });
        StdoutCapture out;
        ASSERT_TRUE(setup_connected());
        const std::string log = out.take();
        EXPECT_NE(log.find("812345678] Canon remote mode: enabled"), std::string::npos) << log;
        EXPECT_NE(log.find("812345678] Canon event mode: enabled"), std::string::npos) << log;
        const calls_t capacity = calls(0x911A);
        ASSERT_FALSE(capacity.empty());
        for (const auto& c : capacity) EXPECT_EQ(c, (std::vector<uint32_t>{0x4FFFFFFF, 0x1000, 1}));
        // Capture destination 4, "Disk".
        const bytes_t disk{0x0C, 0, 0, 0, 0x1C, 0xD1, 0, 0, 0x04, 0, 0, 0};
        size_t disk_writes = 0;
        for (const ptpcall_t& c : peer.transcript) disk_writes += c.operation == 0x9110 && c.data_out == disk;
        EXPECT_EQ(disk_writes, 1u);
        settle();
        EXPECT_EQ(current(0xD11C), 4u);
        EXPECT_EQ(value(CAMERAPROPERTYTYPE_Storage), "Disk");
    }
    // A Shoot; the camera's next stream brings the transfer request and the
    // idle status, and the download runs on a thread of its own.
    void shoot(const bytes_t& jpeg) {
        canon.shot = jpeg;
        const size_t before = ptppeer_mark(peer);
        ASSERT_TRUE(mtpdevice_capture(device, nullptr, 1));
        EXPECT_TRUE(ptppeer_sent(peer, before, {0x9128, 0x9128, 0x9129, 0x9129}));
        EXPECT_EQ(calls(0x9128, before), (calls_t{{1, 1}, {2, 1}}));
        EXPECT_EQ(calls(0x9129, before), (calls_t{{2}, {1}}));
        EXPECT_TRUE(device.camera.capture.is_pending);
        poll();
        ASSERT_NO_FATAL_FAILURE(expect_capture_succeeded(device, 1));
        ASSERT_EQ(array_size(device.pending_downloads), 1u);
        after_shot = ptppeer_mark(peer);
        log = download_on_thread(device);
    }
    mtpobject_t* last() { return array_get(device.objects, array_size(device.objects) - 1); }

    std::string log;
    size_t after_shot = 0;
};

}  // namespace

TEST_F(CanonHandOff, ShotInCameraMemoryIsNamedTaggedAndAcknowledged) {
    connect_camera();
    const camera_photo photo = qr_photo("ABC-123");
    shoot(photo.jpeg);
    mtpobject_t* obj = last();
    const std::string ext = string_cstr(mtpobjectformat_extension(MTPPROTOCOL_Canon, 0x3801));
    ASSERT_NO_FATAL_FAILURE(expect_handed_off(*obj, photo, dl, log, ext));
    EXPECT_TRUE(obj->in_memory);
    EXPECT_EQ(exiftool_tag(str(obj->photo.file.path), "XMP-tiff:Copyright"), "ABC-123");  // a Canon photo

    // Read whole, acknowledged with its handle, then the computer's free space.
    const uint32_t handle = obj->info.handle;
    EXPECT_TRUE(ptppeer_sent(peer, after_shot, {0x1009, 0x9117, 0x911A}));
    EXPECT_EQ(calls(0x9117, after_shot), (calls_t{{handle}}));
    EXPECT_EQ(canon.completed, std::vector<uint32_t>{handle});
    EXPECT_TRUE(canon.cancelled.empty());
    EXPECT_EQ(device.camera.num_downloads_complete, 1u);
}

TEST_F(CanonHandOff, FailedTransferIsCancelledOnTheCamera) {
    connect_camera();
    ptppeer_add_rule(peer, 0x1009, 0, ptpanswer_response(0x2019));
    shoot(qr_photo("ABC-123").jpeg);
    mtpobject_t* obj = last();
    EXPECT_FALSE(obj->is_saved);
    EXPECT_EQ(calls(0x1009, after_shot).size(), 2u);  // tried twice
    const uint32_t handle = obj->info.handle;
    EXPECT_EQ(calls(0x9118, after_shot), (calls_t{{handle}}));
    EXPECT_EQ(canon.cancelled, std::vector<uint32_t>{handle});
    EXPECT_TRUE(calls(0x9117, after_shot).empty());
    EXPECT_EQ(device.camera.num_downloads_failed, 1u);
    EXPECT_EQ(device.camera.num_downloads_complete, 0u);
}

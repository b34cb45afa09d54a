// End to end: a scripted X-T3 in manual focus connects, a Shoot fires both
// capture steps, the next poll finds the shot in the camera's memory, and the
// download reads it, hands it off (barcode name, barcode in the metadata,
// the camera's pixels) and only then deletes it on the camera; a RAW+JPEG
// shot delivers its second file at the poll after the first is released; a
// read that fails once is tried again before anything is deleted.
#include "fujifilm_fixture.h"
#include "handoff_checks.h"
#include "handoff_fixtures.h"
#include "zw/camera/photo.h"
#include "zw/mtp/mtpobject.h"

using namespace zw;
using namespace zwtest;
using namespace zwtest::handoff;

namespace {

class FujifilmHandOff : public HandOffTest<FujifilmTest> {
protected:
    void connect() {
        set_options([&](cameraoptions_t& c) { set_barcode_naming(c, dl, fb, true); });
        ASSERT_TRUE(setup_connected());
        EXPECT_EQ(current(0xD207), 1u);
        EXPECT_EQ(current(0xD20C), 4u);
        poll();
        ASSERT_EQ(value(CAMERAPROPERTYTYPE_Storage), "Disk");
    }
    // A Shoot: both steps in the capture call, the shot found at the next poll.
    void shoot() {
        const size_t mark = ptppeer_mark(peer);
        ASSERT_TRUE(mtpdevice_capture(device, nullptr, 1));
        EXPECT_EQ(writes(0xD208, mark), (std::vector<uint64_t>{0x200, 0x304}));
        EXPECT_EQ(calls(0x100E, mark).size(), 2u);
        const size_t scan = ptppeer_mark(peer);
        poll();
        EXPECT_EQ(calls(0x1006, scan), (std::vector<std::vector<uint32_t>>{{0xFFFFFFFF}}));
        EXPECT_EQ(calls(0x1007, scan), (std::vector<std::vector<uint32_t>>{{0xFFFFFFFF}}));
        EXPECT_FALSE(device.camera.capture.is_pending);
        ASSERT_FALSE(array_is_empty(device.completed_tasks));
        EXPECT_TRUE(array_get(device.completed_tasks, array_size(device.completed_tasks) - 1).success);
        ASSERT_EQ(array_size(device.pending_downloads), 1u);
    }
    // The first waiting download on a thread of its own; what it sent.
    std::vector<uint32_t> download() {
        const size_t mark = ptppeer_mark(peer);
        log = download_on_thread(device);
        return sent(mark);
    }
    mtpobject_t* last() { return array_get(device.objects, array_size(device.objects) - 1); }

    std::string log;
};

}  // namespace

TEST_F(FujifilmHandOff, ShotIsFoundReadHandedOffAndThenDeleted) {
    connect();
    const camera_photo photo = qr_photo("ABC-123");
    fuji.shot = photo.jpeg;
    shoot();
    const uint32_t handle = last()->info.handle;
    EXPECT_EQ(download(), (std::vector<uint32_t>{0x1009, 0x100B}));
    EXPECT_EQ(calls(0x100B), (std::vector<std::vector<uint32_t>>{{handle}}));
    expect_handed_off(*last(), photo, dl, log);
    EXPECT_TRUE(peer.objects.empty());
    EXPECT_EQ(device.camera.num_downloads_complete, 1u);
    EXPECT_EQ(device.fujifilm.scan_objects, 1u);
}

TEST_F(FujifilmHandOff, RawAndJpegArriveOnePollApart) {
    connect();
    const camera_photo photo = qr_photo("ABC-123");
    fuji.shot = photo.jpeg;
    fuji.raw_and_jpeg = true;
    shoot();
    EXPECT_EQ(str(last()->info.filename), "DSCF0001.RAF");
    download();
    EXPECT_TRUE(last()->is_saved) << log;
    EXPECT_EQ(peer.objects.size(), 1u);  // the JPEG waits

    poll();
    ASSERT_EQ(array_size(device.pending_downloads), 1u);
    EXPECT_EQ(str(last()->info.filename), "DSCF0001.JPG");
    download();
    expect_handed_off(*last(), photo, dl, log);
    EXPECT_TRUE(peer.objects.empty());
    EXPECT_EQ(array_size(device.objects), 2u);
    EXPECT_EQ(device.camera.num_downloads_complete, 2u);
    for (const mtpobject_t* obj : device.objects) EXPECT_TRUE(exists(str(obj->photo.file.path)));
}

TEST_F(FujifilmHandOff, ReadFailingOnceIsTriedAgainBeforeTheDelete) {
    connect();
    const camera_photo photo = qr_photo("ABC-123");
    fuji.shot = photo.jpeg;
    ptppeer_add_rule(peer, 0x1009, 1, ptpanswer_response(0x2019));
    shoot();
    EXPECT_EQ(download(), (std::vector<uint32_t>{0x1009, 0x1009, 0x100B}));
    expect_handed_off(*last(), photo, dl, log);
    EXPECT_EQ(device.camera.num_downloads_failed, 0u);

    // A read failing twice loses the photo, and the camera's memory is still freed.
    ptppeer_add_rule(peer, 0x1009, 0, ptpanswer_response(0x2019));
    shoot();
    EXPECT_EQ(download(), (std::vector<uint32_t>{0x1009, 0x1009, 0x100B}));
    EXPECT_FALSE(last()->is_saved);
    EXPECT_TRUE(peer.objects.empty());
    EXPECT_EQ(device.camera.num_downloads_failed, 1u);
}

// The camera server with an emulated Sony Alpha on the USB bus (a umockdev
// testbed answered by the scripted Sony peer): power zoom requests go to the
// camera at once, past a Shoot that waits for the running zoom, and are held
// only while the camera is lent out. The lens is scripted not to move, so a
// zoom runs until a new position or a stop ends it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cameraserver/server_fixture.h"
#include "ptp_fixtures.h"
#include "ptppeer_sony.h"
#include "usbcamera.h"

using namespace zw;
using namespace cstest;
using zwtest::usbcamera_t;

// umockdev's preload comes before ASan's runtime in the library list.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "verify_asan_link_order=0"; }
#endif

namespace {

constexpr u16 ZOOM_INFO = 0xD25D;
constexpr u8 ZOOM_TELE = 1;
constexpr u8 ZOOM_WIDE = 0xFF;

// The camera is on the bus before the server's USB driver starts; the
// server runs pass by pass on the test thread.
class SonyOverUsb : public ServerLocal {
protected:
    void SetUp() override {
        std::string error;
        created = zwtest::usbcamera_create(cam, zwtest::usbcamera_standard_desc(), &error);
        ASSERT_TRUE(created) << error;
        zwtest::ptppeer_sony_camera(peer, sony, zwtest::sony_deviceinfo());
        zwtest::sony_set(peer, ZOOM_INFO, 50);
        zwtest::usbcamera_set(cam, [this](usbcamera_t& c) {
            c.containers = [this](const zwtest::usbbytes_t& command, const zwtest::usbbytes_t* data_out) {
                zwtest::ptpcontainers_t out;
                if (!zwtest::ptppeer_containers(peer, MTPPROTOCOL_SonyAlpha, command, data_out, out))
                    return std::vector<zwtest::usbbytes_t>{};
                return std::vector<zwtest::usbbytes_t>{out.data, out.response};
            };
            c.data_out_ops = {0x100C, 0x100D, 0x1016, 0x9205, 0x9207};
        });
        ServerLocal::SetUp();
        zwtest::usbcamera_set(cam, [this](usbcamera_t&) { sony.shot.assign(sources[0].begin(), sources[0].end()); });
    }
    void TearDown() override {
        if (created) {
            ServerLocal::TearDown();
            zwtest::usbcamera_destroy(cam);
        }
    }

    // Connected and published Ready; its key.
    void connect_camera() {
        ASSERT_TRUE(ack(GRIDMSG_SetOptions, options(true, download_dir)));
        // The folder is not read while a download runs: under umockdev's
        // preload ThreadSanitizer takes a descriptor the download worker
        // reuses for a race. The waits watch the events instead.
        folder = download_dir;
        download_dir.clear();
        ASSERT_TRUE(ack(GRIDMSG_DetectCameras, nothing()));
        ASSERT_TRUE(pump_until([&] {
            for (const Received* e : events(GRIDMSG_CameraUpdated))
                if (e->str(CAMERAKEY_CameraKey).find("ILCE-7RM4") != std::string::npos &&
                    e->str(CAMERAKEY_CameraStatus) == "Ready")
                    key = e->str(CAMERAKEY_CameraKey);
            return !key.empty();
        }));
    }
    // The power-zoom command's data bytes the camera received (1 tele, 0xFF
    // wide, 0 stop).
    std::vector<u8> zoom() {
        std::vector<u8> out;
        zwtest::usbcamera_set(cam, [&](usbcamera_t&) { out.assign(sony.zoom.begin(), sony.zoom.end()); });
        return out;
    }
    size_t starts(u8 direction) {
        const std::vector<u8> z = zoom();
        return size_t(std::count(z.begin(), z.end(), direction));
    }
    Fill position(s32 p) { return single(key) + s32f(CAMERAKEY_CameraPowerZoomPosition, p); }
    // The reply's index in received, positive or not.
    int replied(u32 seq, bool positive) {
        const int at = await_reply(seq);
        EXPECT_GE(at, 0);
        if (at >= 0) {
            EXPECT_EQ(!received[size_t(at)].nack, positive);
        }
        return at;
    }
    // The photo saved and announced by the camera thread, its camera back;
    // only then is the folder read.
    void expect_one_photo_saved() {
        EXPECT_TRUE(pump_until([&] {
            for (const Received* e : events(GRIDMSG_PhotoUpdated))
                if (e->str(CAMERAKEY_PhotoLocation) == "Local Disk") return true;
            return false;
        }));
        download_dir = folder;
        EXPECT_EQ(downloaded().size(), 1u);
        download_dir.clear();
    }
    trdevice_t tracked() {
        trdevice_t d;
        trdevice_init(d);
        string_t k;
        string_init(k);
        string_set_std(k, key);
        EXPECT_TRUE(trmanager_find_device(*server.manager, k, d));
        string_term(k);
        return d;  // one reference: the caller terms it
    }

    bool created = false;
    usbcamera_t cam;
    zwtest::ptppeer_t peer;
    zwtest::ptpsony_t sony;
    std::string key;
    std::string folder;  // the download folder
};

}  // namespace

// A slider's stream of positions: each new one redirects the running zoom
// (the one before is answered), and a Stop ends the zoom even with a Shoot
// waiting for it; the Shoot fires then.
TEST_F(SonyOverUsb, APositionRedirectsTheZoomAndStopIsNotHeldBehindIt) {
    connect_camera();
    ASSERT_FALSE(key.empty());
    const u32 to90 = send(GRIDMSG_PowerZoomPosition, position(90));
    ASSERT_TRUE(pump_until([&] { return starts(ZOOM_TELE) >= 1; }));
    EXPECT_EQ(find_reply(to90), nullptr);  // the lens does not move: the zoom runs on

    const u32 to20 = send(GRIDMSG_PowerZoomPosition, position(20));
    replied(to90, true);
    ASSERT_TRUE(pump_until([&] { return starts(ZOOM_WIDE) >= 1; }));
    EXPECT_EQ(find_reply(to20), nullptr);

    const u32 shoot = send(GRIDMSG_Shoot, single(key));
    ASSERT_TRUE(pump_until([&] { return array_not_empty(server.held); }));  // waits for the zoom
    EXPECT_TRUE(ack(GRIDMSG_PowerZoomStop, single(key)));
    const int zoom_at = replied(to20, true);
    const size_t pulses = zoom().size();
    const int shoot_at = replied(shoot, true);
    EXPECT_LT(zoom_at, shoot_at);
    expect_one_photo_saved();
    EXPECT_EQ(zoom().size(), pulses);  // the zoom ended with the Stop
}

// While the camera is lent out, power zoom is held with the rest; once it is
// back the zoom starts and the Stop goes past the Shoot that waits for the
// zoom.
TEST_F(SonyOverUsb, WorkHeldWhileLentLetsTheStopPassTheWaitingShoot) {
    connect_camera();
    ASSERT_FALSE(key.empty());
    trdevice_t d = tracked();
    ASSERT_TRUE(pump_until([&] { return trdevice_is_available(d); }));
    trdevice_set_available(d, false);  // as if lent to a download
    const u32 to60 = send(GRIDMSG_PowerZoomPosition, position(60));
    const u32 shoot = send(GRIDMSG_Shoot, single(key));
    const u32 stop = send(GRIDMSG_PowerZoomStop, single(key));
    ASSERT_TRUE(pump_until([&] { return array_size(server.held) == 3; }));
    EXPECT_TRUE(zoom().empty());

    trdevice_set_available(d, true);
    replied(to60, true);
    const int stop_at = replied(stop, true);
    const int shoot_at = replied(shoot, true);
    EXPECT_LT(stop_at, shoot_at);
    EXPECT_EQ(zoom(), (std::vector<u8>{ZOOM_TELE, 0}));  // one pulse, then nothing more
    expect_one_photo_saved();
    trdevice_term(d);
}

// A Shoot that waits for a zoom longer than the hold time is refused; the
// refusal counts in the camera's failed photos, published before the reply.
TEST_F(SonyOverUsb, AShootRefusedBehindAZoomCountsAsFailed) {
    connect_camera();
    ASSERT_FALSE(key.empty());
    server.hold_ms = 300;
    const u32 to90 = send(GRIDMSG_PowerZoomPosition, position(90));
    ASSERT_TRUE(pump_until([&] { return starts(ZOOM_TELE) >= 1; }));
    const size_t mark = received.size();
    zwtest::StdoutCapture out;
    const int at = replied(send(GRIDMSG_Shoot, single(key)), false);
    ASSERT_GE(at, 0);
    EXPECT_EQ(zwtest::count_of(out.take(), key + "] Shoot failed: the camera was busy for 300 ms"), 1);
    u32 failed = 0;
    for (const Received* e : events(GRIDMSG_CameraUpdated, mark, size_t(at)))
        if (e->has(CAMERAKEY_CameraNumPhotosFailed)) failed = e->u32v(CAMERAKEY_CameraNumPhotosFailed);
    EXPECT_EQ(failed, 1u);
    EXPECT_TRUE(ack(GRIDMSG_PowerZoomStop, single(key)));
    replied(to90, true);
}

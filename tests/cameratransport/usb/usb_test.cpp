// The USB driver and the USB transport against an emulated still-image camera:
// the real libusb Linux backend talks to a umockdev testbed whose usbfs ioctls
// are answered in process (usbcamera.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cameratransport/camera_loop.h"
#include "mtp/device_fixture.h"
#include "ptppeer_nikon.h"
#include "test_support.h"
#include "usbcamera.h"
#include "zw/cameratransport/pnpid.h"
#include "zw/cameratransport/transport.h"
#include "zw/cameratransport/trmanager.h"
#include "zw/core/config.h"
#include "zw/core/log.h"

using namespace zw;
using namespace zwtest;

// umockdev's preload comes before ASan's runtime in the library list.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "verify_asan_link_order=0"; }
#endif

namespace {

std::string s(const string_t& t) { return string_cstr(t); }

std::vector<std::string> detect_ids(usbdriver_t& driver) {
    array_t<pnpid_t> list;
    array_init(list);
    EXPECT_TRUE(usbdriver_detect(driver, list));
    std::vector<std::string> ids;
    for (pnpid_t& p : list) {
        ids.push_back(s(p.id));
        pnpid_term(p);
    }
    array_term(list);
    return ids;
}

void set_option(const char* key, const char* value) {
    config_t cfg;
    config_init(cfg);
    string_t k, v;
    string_init(k);
    string_init(v);
    string_set_cstr(k, key);
    string_set_cstr(v, value);
    config_bind(cfg, k, v);
    config_set_value(cfg, v);
    string_term(k);
    string_term(v);
    config_term(cfg);
}

constexpr const char* CAMERA_ID = "20.2.b-1.2-1234.5678";

// The driver started over a testbed holding the emulated camera.
class Usb : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        std::string error;
        ASSERT_TRUE(usbcamera_create(cam, usbcamera_standard_desc(), &error)) << error;
        usbcamera_set(cam, [](usbcamera_t& c) { c.respond = usbcamera_default_responder(); });
        trmanager_init(mgr);
        usbdriver_start(drv());
        ASSERT_NE(drv().ctx, nullptr);
        const std::vector<std::string> ids = detect_ids(drv());
        ASSERT_EQ(ids, std::vector<std::string>{CAMERA_ID})
            << "libusb does not see the emulated camera: is LD_PRELOAD=libumockdev-preload.so.0 set?";
        pnpid_init(pnpid);
        pnpid.type = TRANSPORTTYPE_USB;
        string_set_cstr(pnpid.id, CAMERA_ID);
        usbtransport_init(usb);
    }
    void TearDown() override {
        if (usb.handle) usbtransport_close(usb, true);
        usbtransport_term(usb);
        pnpid_term(pnpid);
        usbdriver_stop(drv());
        usbcamera_destroy(cam);
        CoreTest::TearDown();
    }

    usbcamera_t cam;
    trmanager_t* mgr = nullptr;
    // The transports reach the USB driver through the transport manager.
    usbdriver_t& drv() { return mgr->drivers.usb; }
    pnpid_t pnpid;
    usbtransport_t usb;
};

mtpparams_t no_params() { return mtpparams_t{}; }

// Runs the driver's and the transport's updates until `events` holds `n`
// events or two seconds have passed.
void collect_events(usbdriver_t& driver, usbtransport_t& usb, trevents_t& events, u64 n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (trevents_size(events) < n && std::chrono::steady_clock::now() < until) {
        usbdriver_update(driver);
        usbtransport_update(usb, events);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The queued events as (code, parameter) pairs, oldest first; the queue is emptied.
std::vector<std::pair<u32, u32>> take_events(trevents_t& events) {
    std::vector<std::pair<u32, u32>> out;
    mtpdeviceevent_t e{};
    while (trevents_pop(events, e)) out.emplace_back(e.code, e.param);
    return out;
}

// Waits until the driver's update reports hot-plug bits.
u32 wait_hotplug(usbdriver_t& driver) {
    // The notice comes through libusb's hotplug thread, which a loaded machine
    // may hold for seconds; it ends the wait as soon as it comes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    u32 bits = 0;
    while (bits == 0 && std::chrono::steady_clock::now() < until) {
        bits = usbdriver_update(driver);
        if (!bits) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return bits;
}

// Releases or cancels a trigger latch of the transport manager.
void settle_latch(s32 index, bool released) {
    trmanager_t* mgr = nullptr;
    trmanager_init(mgr);
    trmanager_engage_latch(*mgr, index);
    if (released)
        trmanager_release_latch(*mgr, index);
    else
        trmanager_cancel_latch(*mgr, index);
}

}  // namespace

TEST_F(Usb, OpensSessionAndReadsObject) {
    usbcamera_set(cam, [](usbcamera_t& c) { c.respond = usbcamera_default_responder(5000); });
    ASSERT_TRUE(usbtransport_open(usb, pnpid));
    mtpparams_t params{1, {7}};
    mtpparams_t response{};
    mtpbuffer_t data;
    mtpbuffer_init(data);
    EXPECT_EQ(usbtransport_execute_read(usb, 0, 0x1009, params, response, data), 0x2001u);
    ASSERT_EQ(mtpbuffer_num_bytes(data), 5000u);
    for (u64 i = 0; i < 5000; ++i) ASSERT_EQ(mtpbuffer_ptr(data)[i], usbcamera_object_byte(i)) << i;
    mtpbuffer_term(data);
    usbtransport_close(usb, false);
    const auto cmds = usbcamera_get(cam, &usbcamera_t::commands);
    ASSERT_EQ(cmds.size(), 3u);
    EXPECT_EQ(cmds[0].code, 0x1002);
    EXPECT_EQ(cmds[0].transaction_id, 0u);
    EXPECT_EQ(cmds[1].transaction_id, 1u);
    EXPECT_EQ(cmds[2].code, 0x1003);
    EXPECT_EQ(cmds[2].transaction_id, 2u);
}

TEST(UsbPnpid, FormatsLocationAndId) {
    pnpid_t p;
    pnpid_init(p);
    const u8 path[] = {1, 2};
    usbdriver_format_pnpid(p, 20, 1, 11, path, 2, 0x1234, 0x5678);
    EXPECT_EQ(s(p.location), "20.1.b-1.2");
    EXPECT_EQ(s(p.id), "20.1.b-1.2-1234.5678");
    EXPECT_EQ(p.port, 20u);
    EXPECT_EQ(p.type, u32(TRANSPORTTYPE_USB));
    usbdriver_format_pnpid(p, 3, 0, 1, nullptr, 0, 0x04a9, 0x32b4);
    EXPECT_EQ(s(p.id), "3.0.1-04a9.32b4");
    pnpid_term(p);
}

TEST_F(Usb, ListsOnlyStillImageCameras) {
    using ep = usbdevice_desc_t::endpoint_t;
    usbdevice_desc_t apple = usbcamera_standard_desc();
    apple.vendor = 0x05ac;
    usbdevice_desc_t two = usbcamera_standard_desc();
    two.configs[0][0].endpoints.pop_back();
    usbdevice_desc_t interrupt_out = usbcamera_standard_desc();
    interrupt_out.configs[0][0].endpoints[2] = ep{0x03, 3, 8};
    // A printer interface in the first configuration, the camera in the second.
    usbdevice_desc_t second = usbcamera_standard_desc();
    second.product = 0x9999;
    usbdevice_desc_t::interface_t printer;
    printer.cls = 7;
    printer.endpoints = {{0x81, 2, 512}, {0x02, 2, 512}};
    second.configs.insert(second.configs.begin(), std::vector<usbdevice_desc_t::interface_t>{printer});
    ASSERT_TRUE(usbcamera_add_device(cam, apple, 3, 12));
    ASSERT_TRUE(usbcamera_add_device(cam, two, 4, 13));
    ASSERT_TRUE(usbcamera_add_device(cam, interrupt_out, 5, 14));
    ASSERT_TRUE(usbcamera_add_device(cam, second, 6, 15));
    std::vector<std::string> ids = detect_ids(drv());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{CAMERA_ID, "20.6.f-1.6-1234.9999"}));
}

TEST_F(Usb, HotplugArrivalAndDeparture) {
    EXPECT_EQ(usbdriver_update(drv()), 0u);
    std::string path;
    ASSERT_TRUE(usbcamera_add_device(cam, usbcamera_standard_desc(), 3, 12, &path));
    usbcamera_uevent(cam, "/sys" + path, "add");
    EXPECT_EQ(wait_hotplug(drv()), USB_DEVICE_ARRIVED);
    EXPECT_EQ(usbdriver_update(drv()), 0u);
    usbcamera_vanish(cam);
    EXPECT_EQ(wait_hotplug(drv()), USB_DEVICE_LEFT);
}

TEST_F(Usb, LibusbLogFollowsTheCameraCategory) {
    EXPECT_EQ(drv().log_level, LIBUSB_LOG_LEVEL_WARNING);
    log_set_levels(LOGLEVEL_Trace, LOGCATEGORY_Camera, true);
    StdoutCapture out;
    usbdriver_update(drv());
    EXPECT_EQ(drv().log_level, LIBUSB_LOG_LEVEL_DEBUG);
    detect_ids(drv());
    const std::string text = out.take();
    log_set_levels(LOGLEVEL_Trace, LOGCATEGORY_Camera, false);
    usbdriver_update(drv());
    EXPECT_EQ(drv().log_level, LIBUSB_LOG_LEVEL_WARNING);
    EXPECT_NE(text.find("libusb: debug ["), std::string::npos);
    EXPECT_EQ(text.find("\n\n"), std::string::npos) << "a libusb line kept its newline";
}

TEST_F(Usb, OptionTextsBelowMinusOneOrNotNumbersAreRefused) {
    struct row {
        const char* text;
        s32 expected;
    };
    for (const row& r : {row{"0", 0}, row{"-2", 0}, row{"12abc", 0}, row{"", 0}, row{"-1", -1}, row{"65536", 65536}}) {
        set_option("zwcamera.usb_transfer_size", r.text);
        usbdriver_update(drv());
        EXPECT_EQ(drv().transfer_size.load(), r.expected) << '"' << r.text << '"';
    }
    set_option("zwcamera.usb_async_transfers", "x");
    usbdriver_update(drv());
    EXPECT_EQ(drv().async_transfers, 8);
}

TEST_F(Usb, SessionAlreadyOpenIsClosedAndReopened) {
    auto opens = std::make_shared<int>(0);
    usbcamera_set(cam, [opens](usbcamera_t& c) {
        c.respond = [opens](const usbcommand_t& cmd) {
            usbanswer_t a;
            if (cmd.code == 0x1002 && (*opens)++ == 0) a.response = 0x201E;
            return a;
        };
    });
    ASSERT_TRUE(usbtransport_open(usb, pnpid));
    mtpparams_t response{};
    EXPECT_EQ(usbtransport_execute(usb, 0, 0x1001 + 0x0E /* InitiateCapture */, no_params(), response), 0x2001u);
    const auto cmds = usbcamera_get(cam, &usbcamera_t::commands);
    ASSERT_EQ(cmds.size(), 4u);
    EXPECT_EQ(cmds[0].code, 0x1002);
    EXPECT_EQ(cmds[0].params, std::vector<uint32_t>{1});
    EXPECT_EQ(cmds[1].code, 0x1003);
    EXPECT_EQ(cmds[1].transaction_id, 1u);
    EXPECT_EQ(cmds[2].code, 0x1002);
    EXPECT_EQ(cmds[2].transaction_id, 0u);
    EXPECT_EQ(cmds[3].transaction_id, 2u);
}

TEST_F(Usb, BadSessionIsResetOnceThenGivenUp) {
    for (int failures : {1, 2}) {
        SCOPED_TRACE(failures);
        auto opens = std::make_shared<int>(0);
        usbcamera_set(cam, [opens, failures](usbcamera_t& c) {
            c.resets = 0;
            c.respond = [opens, failures](const usbcommand_t& cmd) {
                usbanswer_t a;
                if (cmd.code == 0x1002 && (*opens)++ < failures) a.response = 0x2002;
                return a;
            };
        });
        StdoutCapture out;
        const bool opened = usbtransport_open(usb, pnpid);
        const std::string text = out.take();
        EXPECT_EQ(opened, failures == 1);
        EXPECT_NE(text.find("USB session in bad state, forcing reset"), std::string::npos);
        EXPECT_EQ(usbcamera_get(cam, &usbcamera_t::resets), 1);
        EXPECT_EQ(*opens, 2);
        EXPECT_EQ(usb.handle != nullptr, opened);
        EXPECT_EQ(usb.config != nullptr, opened);
        if (opened) usbtransport_close(usb, false);
    }
}

TEST_F(Usb, LargeObjectIsReadInChunksOfTheTransferSize) {
    ASSERT_TRUE(usbtransport_open(usb, pnpid));
    // One packet per read costs the emulated bus an ioctl round each: that
    // row reads a smaller object, which still takes thousands of reads. The
    // emulated bus under a sanitizer may be slower than the slowest camera
    // the read deadline allows for: that deadline is not what is shown here.
    usb.read_deadline_ms = 600000;
    constexpr u64 large = 20000000;
    constexpr u64 small = 1000000;
    const auto data_urbs = [](u64 size, u64 per_read) { return 1 + (size + 12 - 512 + per_read - 1) / per_read; };
    struct row {
        const char* option;
        u64 size;
        u64 data_urbs;
    };
    for (const row& r : {row{"1048576", large, data_urbs(large, 1048576)}, row{"-1", large, 2},
                         row{"0", small, data_urbs(small, 512)}}) {
        SCOPED_TRACE(r.option);
        const u64 size = r.size;
        usbcamera_set(cam, [size](usbcamera_t& c) { c.respond = usbcamera_default_responder(size); });
        set_option("zwcamera.usb_transfer_size", r.option);
        usbdriver_update(drv());
        const int before = usbcamera_get(cam, &usbcamera_t::urbs_submitted)[0x81];
        mtpparams_t params{1, {1}};
        mtpparams_t response{};
        mtpbuffer_t data;
        mtpbuffer_init(data);
        EXPECT_EQ(usbtransport_execute_read(usb, 0, 0x1009, params, response, data), 0x2001u);
        ASSERT_EQ(mtpbuffer_num_bytes(data), size);
        const u8* p = mtpbuffer_ptr(data);
        u64 bad = 0;
        for (u64 i = 0; i < size; i += 4099) bad += p[i] != usbcamera_object_byte(i);
        EXPECT_EQ(bad, 0u);
        EXPECT_LT(mtpbuffer_capacity(data), 2 * size);
        mtpbuffer_term(data);
        const int urbs = usbcamera_get(cam, &usbcamera_t::urbs_submitted)[0x81] - before;
        EXPECT_EQ(u64(urbs), r.data_urbs + 1) << "data URBs and the response";
    }
}

TEST_F(Usb, ContainersOfTheWrongKind) {
    ASSERT_TRUE(usbtransport_open(usb, pnpid));
    mtpparams_t params{1, {1}};
    mtpparams_t response{};
    mtpbuffer_t data;
    mtpbuffer_init(data);
    // GetObject answered without a data phase.
    EXPECT_EQ(usbtransport_execute_read(usb, 0, 0x1008, params, response, data), 0x2007u);

    // Data of another operation.
    usbcamera_set(cam, [](usbcamera_t& c) {
        c.respond = [](const usbcommand_t&) {
            usbanswer_t a;
            return a;
        };
        c.in_queue.clear();
    });
    struct row {
        const char* name;
        usbbytes_t first;
        u32 expected;
    };
    const u32 tid = usb.next_transaction_id;
    for (const row& r : {
             row{"another operation", usbcamera_container(2, 0x1004, tid, {1, 2, 3, 4}), 0x2002u},
             row{"another transaction", usbcamera_container(2, 0x1009, tid + 100, {1, 2, 3, 4}), 0x2004u},
             row{"a command", usbcamera_container(1, 0x1009, tid + 2, {1, 2, 3, 4}), 0x2002u},
             row{"length below 12", usbcamera_container(2, 0x1009, tid + 3, {1, 2, 3, 4}, 8), 0x2002u},
             row{"length below what arrived", usbcamera_container(2, 0x1009, tid + 4, {1, 2, 3, 4}, 14), 0x2002u},
         }) {
        SCOPED_TRACE(r.name);
        usbcamera_set(cam, [](usbcamera_t& c) {
            c.in_queue.clear();
            c.in_pos = 0;
        });
        // The command is answered with a response the test replaces by its own container.
        usbcamera_set(cam, [&r](usbcamera_t& c) {
            const usbbytes_t first = r.first;
            c.respond = nullptr;
            c.in_queue.push_back(first);
        });
        EXPECT_EQ(usbtransport_execute_read(usb, 0, 0x1009, params, response, data), r.expected);
    }
    mtpbuffer_term(data);
}

TEST_F(Usb, ZeroLengthPacketAfterWholePacketsIsSkipped) {
    // 500 bytes of payload make a 512-byte container, ended by a zero-length packet.
    usbcamera_set(cam, [](usbcamera_t& c) { c.respond = usbcamera_default_responder(500); });
    ASSERT_TRUE(usbtransport_open(usb, pnpid));
    mtpparams_t params{1, {1}};
    mtpparams_t response{};
    mtpbuffer_t data;
    mtpbuffer_init(data);
    StdoutCapture out;
    log_set_levels(LOGLEVEL_Verbose, LOGCATEGORY_Camera, true);
    EXPECT_EQ(usbtransport_execute_read(usb, 0, 0x1009, params, response, data), 0x2001u);
    log_set_levels(LOGLEVEL_Verbose, LOGCATEGORY_Camera, false);
    EXPECT_NE(out.take().find("USB transfer succeeded after"), std::string::npos);
    EXPECT_EQ(mtpbuffer_num_bytes(data), 500u);
    mtpbuffer_term(data);
}

TEST_F(Usb, ResponseParametersKeepFive) {
    usbcamera_set(cam, [](usbcamera_t& c) {
        c.respond = [](const usbcommand_t& cmd) {
            usbanswer_t a;
            if (cmd.code == 0x1004) a.params = {1, 2, 3, 4, 5, 6, 7};
            if (cmd.code == 0x1005) a.params = {9};
            return a;
        };
    });
    ASSERT_TRUE(usbtransport_open(usb, pnpid));
    mtpparams_t response{};
    StdoutCapture out;
    EXPECT_EQ(usbtransport_execute(usb, 0, 0x1004, no_params(), response), 0x2001u);
    EXPECT_NE(out.take().find("ASSERT"), std::string::npos);
    EXPECT_EQ(response.num_params, 5u);
    EXPECT_EQ(response.values[4], 5u);
    mtpparams_t one{};
    EXPECT_EQ(usbtransport_execute(usb, 0, 0x1005, no_params(), one), 0x2001u);
    EXPECT_EQ(one.num_params, 1u);
    EXPECT_EQ(one.values[0], 9u);
    mtpparams_t none{};
    EXPECT_EQ(usbtransport_execute(usb, 0, 0x1006, no_params(), none), 0x2001u);
    EXPECT_EQ(none.num_params, 0u);
}

TEST_F(Usb, WriteTimeOuts) {
    ASSERT_TRUE(usbtransport_open(usb, pnpid));
    mtpparams_t response{};
    // Nothing goes out three times: two retries, then a general error.
    usbcamera_set(cam, [](usbcamera_t& c) { c.hang_out = 3; });
    int before = usbcamera_get(cam, &usbcamera_t::urbs_submitted)[0x02];
    EXPECT_EQ(usbtransport_execute(usb, 0, 0x100E, no_params(), response), 0x2002u);
    EXPECT_EQ(usbcamera_get(cam, &usbcamera_t::urbs_submitted)[0x02] - before, 3);

    // Eight bytes of a command go out before the time-out: never sent again.
    usbcamera_set(cam, [](usbcamera_t& c) {
        c.cut_out = 8;
        c.out_stream.clear();
    });
    before = usbcamera_get(cam, &usbcamera_t::urbs_submitted)[0x02];
    StdoutCapture out;
    EXPECT_EQ(usbtransport_execute(usb, 0, 0x100E, no_params(), response), 0x2002u);
    EXPECT_NE(out.take().find("USB transfer write size mismatch: 8 (expected 12) bytes"), std::string::npos);
    EXPECT_EQ(usbcamera_get(cam, &usbcamera_t::urbs_submitted)[0x02] - before, 1);
}

TEST_F(Usb, DataOutOnALatch) {
    usbcamera_set(cam, [](usbcamera_t& c) { c.data_out_ops = {0x1016}; });
    ASSERT_TRUE(usbtransport_open(usb, pnpid));
    for (bool released : {false, true}) {
        SCOPED_TRACE(released);
        settle_latch(3, released);
        mtpbuffer_t data;
        mtpbuffer_init(data);
        mtpbuffer_reset(data);
        mtpbuffer_write_uint16(data, 0x1234);
        mtpparams_t params{1, {0x5007}};
        mtpparams_t response{};
        usbtransport_set_latch(usb, 3);
        StdoutCapture out;
        EXPECT_EQ(usbtransport_execute_write(usb, 0, 0x1016, params, response, data), 0x2001u);
        EXPECT_EQ(out.take().find("latch released at") != std::string::npos, released);
        EXPECT_EQ(usb.latch_index, -1);
        const auto cmds = usbcamera_get(cam, &usbcamera_t::commands);
        ASSERT_FALSE(cmds.empty());
        EXPECT_EQ(cmds.back().code, 0x1016);
        EXPECT_EQ(cmds.back().data_out, (usbbytes_t{0x34, 0x12}));
        mtpbuffer_term(data);
    }
    // Without a data phase, a latch that is not released sends nothing.
    settle_latch(1, false);
    const size_t sent = usbcamera_get(cam, &usbcamera_t::commands).size();
    usbtransport_set_latch(usb, 1);
    mtpparams_t response{};
    EXPECT_EQ(usbtransport_execute(usb, 0, 0x100E, no_params(), response), 1u);
    EXPECT_EQ(usbcamera_get(cam, &usbcamera_t::commands).size(), sent);
}

TEST_F(Usb, EventsAreAssembledFromInterruptPackets) {
    ASSERT_TRUE(usbtransport_open(usb, pnpid));
    usbcamera_queue_event(cam, 0x4002, 0xFFFFFFFF, {0x77});  // two packets
    usbcamera_queue_event(cam, 0x400D, 5, {});               // logged, still queued
    // A header announcing 4096 bytes is dropped; the next packet starts anew.
    usbcamera_queue_event_packets(
        cam, {{0x00, 0x10, 0x00, 0x00, 0x04, 0x00, 0x06, 0x40}, {0xff, 0xff, 0xff, 0xff, 1, 2, 3, 4}});
    usbcamera_queue_event(cam, 0x4004, 0xFFFFFFFF, {0x10001});
    trevents_t events;
    trevents_init(events, "test");
    StdoutCapture out;
    collect_events(drv(), usb, events, 3);
    const std::string text = out.take();
    using ev = std::pair<u32, u32>;
    EXPECT_EQ(take_events(events), (std::vector<ev>{{0x4002, 0x77}, {0x400D, 0}, {0x4004, 0x10001}}));
    EXPECT_NE(text.find("USB event transaction id mismatch: 5 (expected 0xffffffff)"), std::string::npos);
    EXPECT_NE(text.find("USB event container dropped"), std::string::npos);
    trevents_term(events);
}

TEST_F(Usb, StallFailsTheTransaction) {
    usbcamera_set(cam, [](usbcamera_t& c) { c.respond = usbcamera_default_responder(100); });
    ASSERT_TRUE(usbtransport_open(usb, pnpid));
    usbcamera_set(cam, [](usbcamera_t& c) { c.stall_in = 1; });
    mtpparams_t params{1, {1}};
    mtpparams_t response{};
    mtpbuffer_t data;
    mtpbuffer_init(data);
    StdoutCapture out;
    EXPECT_EQ(usbtransport_execute_read(usb, 0, 0x1009, params, response, data), 0x2002u);
    EXPECT_NE(out.take().find("LIBUSB_ERROR_PIPE"), std::string::npos);
    EXPECT_EQ(usb.status.load(), 0u);
    mtpbuffer_term(data);
}

TEST_F(Usb, VanishedCameraSetsTheGoneBit) {
    ASSERT_TRUE(usbtransport_open(usb, pnpid));
    trevents_t events;
    trevents_init(events, "test");
    EXPECT_EQ(usbtransport_update(usb, events), 0u);
    usbcamera_vanish(cam);
    mtpparams_t params{1, {1}};
    mtpparams_t response{};
    mtpbuffer_t data;
    mtpbuffer_init(data);
    EXPECT_EQ(usbtransport_execute_read(usb, 0, 0x1009, params, response, data), 0x2002u);
    EXPECT_EQ(usb.status.load() & USBSTATUS_GONE, USBSTATUS_GONE);
    usbcamera_queue_event(cam, 0x4002, 0xFFFFFFFF, {1});
    usbdriver_update(drv());
    EXPECT_EQ(usbtransport_update(usb, events), USBSTATUS_GONE);
    EXPECT_TRUE(trevents_is_empty(events));
    StdoutCapture out;
    usbtransport_close(usb, true);
    EXPECT_NE(out.take().find("skipping USB close session due to lost/hung handle"), std::string::npos);
    EXPECT_EQ(usb.handle, nullptr);
    mtpbuffer_term(data);
    trevents_term(events);
}

TEST_F(Usb, ReadsThatStopMakingProgressFail) {
    ASSERT_TRUE(usbtransport_open(usb, pnpid));
    mtpparams_t params{1, {1}};
    mtpparams_t response{};
    mtpbuffer_t data;
    mtpbuffer_init(data);
    const u32 tid = usb.next_transaction_id;
    struct row {
        const char* name;
        usbbytes_t sent;
        const char* logged;
    };
    for (const row& r : {
             // Half a header, then nothing within 3 s.
             row{"partial header", usbbytes_t{0x20, 0, 0, 0, 2, 0},
                 "USB transfer read size too small: 6 (expected 12) bytes"},
             // 2000 bytes announced, 512 sent, then empty packets for ever.
             row{"endless empty packets", usbcamera_container(2, 0x1009, tid + 1, usbbytes_t(500, 1), 2000),
                 "USB transfer failed after"},
         }) {
        SCOPED_TRACE(r.name);
        usbcamera_set(cam, [&r](usbcamera_t& c) {
            c.respond = nullptr;
            c.in_queue.clear();
            c.in_pos = 0;
            c.in_queue.push_back(r.sent);
            c.endless_zlp = true;
        });
        StdoutCapture out;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(usbtransport_execute_read(usb, 0, 0x1009, params, response, data), 0x2002u);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_NE(out.take().find(r.logged), std::string::npos);
        EXPECT_GE(seconds, 2.9);  // the line above names the check that ended it
        EXPECT_EQ(data.buffer.num_bytes, r.sent.size()) << "the buffer holds what arrived";
    }
    usbcamera_set(cam, [](usbcamera_t& c) { c.endless_zlp = false; });
    mtpbuffer_term(data);
}

// A camera that trickles its data phase, a packet every 20 ms, never stops
// making progress, yet the read ends at the transaction's deadline (lowered
// here from 10 s) as a failed transaction, while the camera still sends.
TEST_F(Usb, TrickledDataPhaseFailsAtItsDeadline) {
    ASSERT_TRUE(usbtransport_open(usb, pnpid));
    usb.read_deadline_ms = 300;
    const u32 tid = usb.next_transaction_id;
    constexpr u32 announced = 100000;
    usbcamera_set(cam, [&](usbcamera_t& c) {
        c.respond = nullptr;
        c.in_queue.push_back(usbcamera_container(2, 0x1009, tid, usbbytes_t(500, 1), announced));
    });
    std::atomic<bool> stop{false};
    std::atomic<int> pieces{0};
    constexpr int max_pieces = 400;  // 8 s, 40,500 bytes in all: never the whole container
    std::thread camera([&] {
        while (!stop.load() && pieces.load() < max_pieces) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            usbcamera_queue_in(cam, usbbytes_t(100, 2));
            ++pieces;
        }
    });
    mtpparams_t params{1, {1}};
    mtpparams_t response{};
    mtpbuffer_t data;
    mtpbuffer_init(data);
    StdoutCapture out;
    EXPECT_EQ(usbtransport_execute_read(usb, 0, 0x1009, params, response, data), 0x2002u);
    const std::string text = out.take();
    const bool still_sending = pieces.load() < max_pieces;
    stop = true;
    camera.join();
    EXPECT_NE(text.find("USB transfer deadline passed after"), std::string::npos) << text;
    EXPECT_NE(text.find("failed to read USB data"), std::string::npos);
    EXPECT_EQ(text.find("USB transfer failed after"), std::string::npos) << "ended by the deadline, not a stall";
    EXPECT_TRUE(still_sending);
    EXPECT_LT(data.buffer.num_bytes, u64(announced));
    mtpbuffer_term(data);
}

// While nobody updates the transport (its device lent for a long download),
// a camera flooding property changes fills the received queue up to its cap:
// then they coalesce with one Warning, one change per property handed on.
TEST_F(Usb, EventFloodWhileNotUpdatedCoalesces) {
    ASSERT_TRUE(usbtransport_open(usb, pnpid));
    // A smaller cap: the emulated bus takes a millisecond or so per packet.
    constexpr u32 cap = 64;
    {
        std::lock_guard<std::mutex> guard(usb.lock);
        usb.events.max = cap;
    }
    constexpr u32 extra = 100;
    constexpr u32 total = cap + extra;
    std::vector<usbbytes_t> packets;
    for (u32 i = 0; i < total; ++i) {
        usbbytes_t c = usbcamera_container(4, 0x4006, 0xFFFFFFFF, {u8(i % 10), 0x50, 0, 0});
        packets.emplace_back(c.begin(), c.begin() + 8);
        packets.emplace_back(c.begin() + 8, c.end());
    }
    StdoutCapture out;
    usbcamera_queue_event_packets(cam, packets);
    // Only libusb's event handling runs, as on the camera thread while the
    // device is away; waits while the camera's packets keep being taken.
    auto left = [&] {
        size_t n = 0;
        usbcamera_set(cam, [&n](usbcamera_t& c) { n = c.event_packets.size(); });
        return n;
    };
    std::string progress;
    ASSERT_TRUE(wait_on_progress(
        [&](std::string& p) {
            const size_t n = left();
            p = std::to_string(n) + " packets left";
            return n == 0;
        },
        [&] { usbdriver_update(drv()); }, 5, &progress))
        << "the camera's packets were not all taken: " << progress;
    // The last packet taken may still be in libusb's hands.
    auto received = [&] { return usb.events.num_dropped + trevents_size(usb.events); };
    EXPECT_TRUE(wait_on_progress(
        [&](std::string& p) {
            p = std::to_string(received()) + " events received";
            return received() >= total;
        },
        [&] { usbdriver_update(drv()); }, 5));
    trevents_t events;
    trevents_init(events, "test");
    usbtransport_update(usb, events);
    const std::string text = out.take();
    const std::string warning = "USB event queue full (64 events): coalescing property changes";
    ASSERT_NE(text.find(warning), std::string::npos);
    EXPECT_EQ(text.find(warning), text.rfind(warning)) << "one Warning for the burst";
    EXPECT_EQ(usb.events.num_dropped, u64(total - 10));
    ASSERT_EQ(trevents_size(events), 10u);
    mtpdeviceevent_t e{};
    for (u32 i = 0; i < 10; ++i) {
        ASSERT_TRUE(trevents_pop(events, e));
        ASSERT_EQ(e.param, 0x5000 + i);
    }
    trevents_term(events);
}

namespace {

// The scripted PTP peer behind the emulated camera, through its container face.
// `protocol` picks the peer's vendor answers (3: Nikon).
usbcontainers_fn peer_containers(ptppeer_t& peer, uint32_t protocol = 0) {
    return [&peer, protocol](const usbbytes_t& command, const usbbytes_t* data_out) {
        ptpcontainers_t out;
        if (!ptppeer_containers(peer, protocol, command, data_out, out)) return std::vector<usbbytes_t>{};
        return std::vector<usbbytes_t>{out.data, out.response};
    };
}

}  // namespace

// The transport record opens a USB pnpid through the USB variant, identifies
// the camera over the emulated bus and hands its events on.
TEST_F(Usb, TransportRecordCarriesAUsbCamera) {
    cameracontexthandle_t ctx;
    cameracontext_init(ctx);
    mtpdevice_t device;
    mtpdevice_init(device);
    ptppeer_t peer;
    ptppeer_standard_camera(peer);
    usbcamera_set(cam, [&peer](usbcamera_t& c) {
        c.containers = peer_containers(peer);
        c.data_out_ops = {0x100C, 0x100D, 0x1016, 0x9804};
    });
    transport_t t;
    transport_init(t);
    ASSERT_TRUE(transport_open(t, pnpid, device));
    EXPECT_EQ(s(device.camera.key), "RICOH IMAGING|THETA S|12345");
    const auto cmds = usbcamera_get(cam, &usbcamera_t::commands);
    ASSERT_GE(cmds.size(), 2u);
    EXPECT_EQ(cmds[0].code, 0x1002);
    EXPECT_EQ(cmds[1].code, 0x1001);

    usbcamera_queue_event(cam, 0x4002, 0xFFFFFFFF, {0x42});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!transport_has_event(&t) && std::chrono::steady_clock::now() < until) {
        usbdriver_update(drv());
        EXPECT_EQ(transport_update(t), 0u);
    }
    mtpdeviceevent_t e{};
    ASSERT_TRUE(transport_pop_event(e, &t));
    EXPECT_EQ(e.code, 0x4002u);
    EXPECT_EQ(e.param, 0x42u);

    const size_t before = usbcamera_get(cam, &usbcamera_t::commands).size();
    transport_close(t);
    const auto after = usbcamera_get(cam, &usbcamera_t::commands);
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_EQ(after.back().code, 0x1003);
    EXPECT_EQ(t.usb.handle, nullptr);

    // Reopened, then lost: the update reports the gone bit and the close skips CloseSession.
    mtpdevice_clear_updates(device);
    mtpdevice_term(device);
    mtpdevice_init(device);
    ASSERT_TRUE(transport_open(t, pnpid, device));
    usbcamera_vanish(cam);
    mtpparams_t response{};
    EXPECT_EQ(transport_execute(0, 0x100E, mtpparams_t{}, response, &t), 0x2002u);
    EXPECT_EQ(transport_update(t), USBSTATUS_GONE);
    transport_set_lost(t);
    const size_t sent = usbcamera_get(cam, &usbcamera_t::commands).size();
    transport_close(t);
    EXPECT_EQ(usbcamera_get(cam, &usbcamera_t::commands).size(), sent);
    transport_term(t);
    mtpdevice_clear_updates(device);
    mtpdevice_term(device);
    cameracontext_term(ctx);
}

// With the transport manager: the emulated camera found by detection, opened
// and tracked, failing and reopened, vanishing and shown as lost.

namespace {

// Photos are saved into `dir`.
void use_download_path(const std::string& dir) {
    EXPECT_TRUE(edit_camera_options([&](cameraoptions_t& o) { string_set_cstr(o.download_path, dir.c_str()); }));
}

class UsbManager : public Usb {
protected:
    void SetUp() override {
        Usb::SetUp();
        if (HasFatalFailure()) return;
        ptppeer_standard_camera(peer);
        usbcamera_set(cam, [this](usbcamera_t& c) {
            c.containers = peer_containers(peer);
            c.data_out_ops = {0x100C, 0x100D, 0x1016, 0x9804};
        });
        trmanager_start(*mgr);
    }
    void TearDown() override {
        trmanager_shutdown(*mgr);
        Usb::TearDown();
        if (cam2.testbed) usbcamera_destroy(cam2);  // libusb has let go of it
    }
    // One pass of the camera thread's loop.
    void pass() {
        camera_loop_pass(*mgr, [&](trdevice_t& d) { lost_status.push_back(trdevice_camera(d).status); });
    }
    template <typename F>
    bool run_until(F&& done, int seconds = 10) {
        return pass_until(done, seconds, [&] { pass(); });
    }
    trdevice_t* tracked(const std::string& key = "") {
        trdevice_t* found = nullptr;
        hashtable_foreach(trmanager_devices(*mgr), [&](trdevice_t& d) {
            if (key.empty() || s(array_key(d)) == key) found = &d;
        });
        return found;
    }
    // A second camera on the bus, answered by `peer2`, announced and listed by libusb.
    void plug_second(int port, int address, const std::string& id) {
        std::string error;
        ASSERT_TRUE(usbcamera_create_beside(cam2, cam, port, address, usbcamera_standard_desc(), &error)) << error;
        usbcamera_set(cam2, [this](usbcamera_t& c) {
            c.containers = peer_containers(peer2);
            c.data_out_ops = {0x100C, 0x100D, 0x1016, 0x9804};
        });
        usbcamera_uevent(cam2, cam2.syspath, "add");
        // libusb's hot-plug thread may be held a while on a loaded machine.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::vector<std::string> ids;
        while (std::chrono::steady_clock::now() < until) {
            ids = detect_ids(drv());
            if (std::find(ids.begin(), ids.end(), id) != ids.end()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        FAIL() << "libusb does not list " << id;
    }

    ptppeer_t peer;
    usbcamera_t cam2;
    ptppeer_t peer2;
    std::vector<u32> lost_status;
};

}  // namespace

TEST_F(UsbManager, DetectedOpenedAndClosedWithCloseSession) {
    StdoutCapture out;
    EXPECT_TRUE(trmanager_detect(*mgr));
    ASSERT_NE(tracked(), nullptr);
    EXPECT_EQ(s(array_key(*tracked())), "RICOH IMAGING|THETA S|12345");
    EXPECT_EQ(s(trdevice_pnpid(*tracked()).id), CAMERA_ID);
    EXPECT_NE(out.take().find("12345] transport opened: " + std::string(CAMERA_ID)), std::string::npos);

    trmanager_shutdown(*mgr);
    const auto cmds = usbcamera_get(cam, &usbcamera_t::commands);
    ASSERT_FALSE(cmds.empty());
    EXPECT_EQ(cmds.back().code, 0x1003);  // CloseSession
    EXPECT_EQ(hashtable_size(trmanager_devices(*mgr)), 0u);
}

// A stall is a fatal error: the transport fails, the next detection reopens
// it and the session works again.
TEST_F(UsbManager, StalledCameraIsReopened) {
    ASSERT_TRUE(trmanager_detect(*mgr));
    ASSERT_NE(tracked(), nullptr);
    trdevice_t d = *tracked();
    ASSERT_TRUE(mtpdevice_connect(trdevice_mtp(d)));
    usbcamera_set(cam, [](usbcamera_t& c) { c.stall_in = 1; });
    StdoutCapture out;
    mtpbuffer_t data;
    mtpbuffer_init(data);
    EXPECT_FALSE(mtpdevice_execute_read(trdevice_mtp(d), data, 0x1004, mtpparams_make()));  // GetStorageIDs
    ASSERT_TRUE(run_until([&] { return transport_has_failed(trdevice_transport(d)); }));
    ASSERT_TRUE(run_until([&] { return !transport_has_failed(trdevice_transport(d)); }));
    const std::string log = out.take();
    EXPECT_NE(log.find("LIBUSB_ERROR_PIPE"), std::string::npos);
    EXPECT_NE(log.find("transport reopened: " + std::string(CAMERA_ID)), std::string::npos);
    EXPECT_TRUE(trdevice_mtp(d).is_connected);
    EXPECT_TRUE(mtpdevice_execute_read(trdevice_mtp(d), data, 0x1004, mtpparams_make()));
    mtpbuffer_term(data);
}

// A camera that vanishes: the gone bit and the hot-plug departure lead to a
// detection; it waits in pending_disconnect, is closed without CloseSession
// and ends up lost.
TEST_F(UsbManager, VanishedCameraEndsUpLost) {
    ASSERT_TRUE(trmanager_detect(*mgr));
    ASSERT_NE(tracked(), nullptr);
    StdoutCapture out;
    const size_t sent = usbcamera_get(cam, &usbcamera_t::commands).size();
    usbcamera_vanish(cam);
    ASSERT_TRUE(run_until([&] { return !lost_status.empty(); }));
    EXPECT_EQ(lost_status[0], u32(CAMERASTATUS_Lost));
    EXPECT_EQ(tracked(), nullptr);
    const std::string log = out.take();
    EXPECT_NE(log.find("0 new, 1 stale\nstale: USB port=20 id=" + std::string(CAMERA_ID)), std::string::npos);
    EXPECT_NE(log.find("skipping USB close session due to lost/hung handle"), std::string::npos);
    EXPECT_NE(log.find("12345] transport closed (lost): " + std::string(CAMERA_ID)), std::string::npos);
    EXPECT_EQ(usbcamera_get(cam, &usbcamera_t::commands).size(), sent);
}

// A download cut short on the worker fails, and its partial file is removed:
// it is never reported as saved.
TEST_F(UsbManager, CutDownloadLeavesNoFile) {
    const std::string dir = make_temp_dir("downloads");
    use_download_path(dir);
    ASSERT_TRUE(trmanager_detect(*mgr));
    ASSERT_NE(tracked(), nullptr);
    trdevice_t d = *tracked();
    mtpdevice_t& device = trdevice_mtp(d);
    ASSERT_TRUE(mtpdevice_connect(device));
    device.partial_object_size = 100;  // streamed in parts of 100 bytes
    const zwtest::bytes_t video(450, 0x5A);
    uint32_t handle = 0;
    // The second part fails, and again when it is asked once more.
    usbcamera_set(cam, [&](usbcamera_t&) {
        handle = ptppeer_add_object(peer, 0x300B, "MVI_C.MPG", video.size(), &video);
        ptppeer_add_rule(peer, 0x101B, 2, ptpanswer_response(0x2002));
        ptppeer_add_rule(peer, 0x101B, 3, ptpanswer_response(0x2002));
    });
    ASSERT_TRUE(mtpdevice_add_object(device, handle, false));
    mtpobject_t* object = array_get(device.objects, array_size(device.objects) - 1);
    if (array_is_empty(device.pending_downloads)) {
        ASSERT_TRUE(mtpdevice_request_download(device, object, 0));
    }
    StdoutCapture out;
    // Lent to its download worker and back.
    pass();
    ASSERT_TRUE(
        run_until([&] { return trdevice_is_available(d) && array_is_empty(trdevice_mtp(d).pending_downloads); }));
    const std::string log = out.take();
    EXPECT_NE(log.find("PTP download failed, removing partial file (100 bytes): "), std::string::npos);
    EXPECT_NE(log.find("] failed to download: "), std::string::npos);
    EXPECT_FALSE(object->is_saved);
    EXPECT_TRUE(string_is_empty(object->photo.file.path));
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 0u);
}

// An emulated Nikon on the bus: detected, opened, fired (the shot is kept in
// camera memory), and its photo downloaded on a worker into the download folder.
TEST_F(UsbManager, NikonIsFiredAndItsPhotoDownloaded) {
    const std::string dir = make_temp_dir("downloads");
    ASSERT_TRUE(edit_camera_options([&](cameraoptions_t& o) {
        o.auto_connect = true;
        string_set_cstr(o.default_storage, "Both");  // kept on the card and downloaded
        string_set_cstr(o.download_path, dir.c_str());
    }));

    ptpnikon_t nikon;
    ptppeer_nikon_camera(peer, nikon, nikon_fixture("D5300"));
    usbcamera_set(cam, [this](usbcamera_t& c) { c.containers = peer_containers(peer, 3); });
    const std::vector<u8> jpeg = camtest::make_jpeg(64, 48, 3);
    nikon.shot.assign(jpeg.begin(), jpeg.end());

    ASSERT_TRUE(trmanager_detect(*mgr));
    ASSERT_NE(tracked(), nullptr);
    trdevice_t d = *tracked();
    EXPECT_EQ(trdevice_mtp(d).protocol, 3u);  // Nikon
    ASSERT_TRUE(
        run_until([&] { return trdevice_mtp(d).is_connected && trdevice_camera(d).status == CAMERASTATUS_Ready; }));
    ASSERT_TRUE(mtpdevice_capture(trdevice_mtp(d), nullptr, 7));
    auto files = [&] {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.is_regular_file()) out.push_back(e.path().string());
        return out;
    };
    // Back with the camera thread and its photo saved. The folder is listed
    // only then: under umockdev's preload ThreadSanitizer takes a descriptor
    // the worker reuses for a race.
    ASSERT_TRUE(run_until([&] {
        if (!trdevice_is_available(d)) return false;
        const mtpdevice_t& mtp = trdevice_mtp(d);
        return array_not_empty(mtp.objects) && array_get(mtp.objects, 0)->is_saved;
    }));
    ASSERT_EQ(files().size(), 1u);
    EXPECT_EQ(read_file_string(files()[0]), std::string(jpeg.begin(), jpeg.end()));
    EXPECT_EQ(trdevice_camera(d).num_photos_taken, 1u);
    s32 pool = -1, index = -1;
    EXPECT_TRUE(trdevice_download_thread(d, pool, index));  // it went down on a worker
}

// Unplugged and plugged in again under a new address before a detection ran:
// that detection finds the old id stale and the new one new; the old device is
// closed without CloseSession and shown as lost, the new one is opened with a
// fresh session and tracked under the same camera key.
TEST_F(UsbManager, ReplugUnderANewAddressIsTrackedUnderTheSameKey) {
    const std::string key = "RICOH IMAGING|THETA S|12345";
    const std::string new_id = "20.2.c-1.2-1234.5678";
    ASSERT_TRUE(trmanager_detect(*mgr));
    ASSERT_NE(tracked(), nullptr);
    trdevice_t old = *tracked();
    const size_t sent = usbcamera_get(cam, &usbcamera_t::commands).size();

    usbcamera_vanish(cam);
    usbcamera_set(cam2, [this](usbcamera_t&) {
        ptppeer_standard_camera(peer2);  // the same camera, its session gone with the power
    });
    plug_second(2, 12, new_id);
    if (HasFatalFailure()) return;
    StdoutCapture out;
    ASSERT_TRUE(trmanager_detect(*mgr));
    EXPECT_NE(out.take().find("detected devices: 1 new, 1 stale\nstale: USB port=20 id=" + std::string(CAMERA_ID) +
                              "\nnew:   USB port=20 id=" + new_id),
              std::string::npos);
    ASSERT_EQ(hashtable_size(trmanager_devices(*mgr)), 1u);
    ASSERT_NE(tracked(key), nullptr);
    EXPECT_EQ(s(trdevice_pnpid(*tracked(key)).id), new_id);
    EXPECT_TRUE(transport_is_lost(trdevice_transport(old)));

    ASSERT_TRUE(run_until([&] { return !lost_status.empty(); }));
    EXPECT_EQ(lost_status, std::vector<u32>{u32(CAMERASTATUS_Lost)});
    EXPECT_EQ(usbcamera_get(cam, &usbcamera_t::commands).size(), sent);  // nothing sent to the vanished one
    const auto cmds = usbcamera_get(cam2, &usbcamera_t::commands);
    ASSERT_FALSE(cmds.empty());
    EXPECT_EQ(cmds[0].code, 0x1002);  // OpenSession
    EXPECT_EQ(cmds[0].transaction_id, 0u);
    ASSERT_NE(tracked(key), nullptr);
    EXPECT_EQ(s(trdevice_pnpid(*tracked(key)).id), new_id);
    EXPECT_FALSE(transport_has_failed(trdevice_transport(*tracked(key))));
}

// Two cameras on one bus share a libusb context and a download pool. While
// the first camera's video goes down on its worker, the worker's bulk reads
// run libusb's event handling, so the second camera's event transfers
// complete on the worker while the camera thread collects that camera's
// events. Every event arrives once and the video is saved whole; the
// ThreadSanitizer build runs this too.
TEST_F(UsbManager, DownloadOnAWorkerWhileAnotherCameraSendsEvents) {
    const std::string dir = make_temp_dir("downloads");
    use_download_path(dir);
    deviceinfo_fixture info = ricoh_deviceinfo();
    info.serial = "67890";
    usbcamera_set(cam2, [&](usbcamera_t&) {
        ptppeer_standard_camera(peer2);
        ptppeer_set_deviceinfo(peer2, info);
    });
    plug_second(3, 12, "20.3.c-1.3-1234.5678");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(trmanager_detect(*mgr));
    ASSERT_EQ(hashtable_size(trmanager_devices(*mgr)), 2u);
    ASSERT_NE(tracked("RICOH IMAGING|THETA S|67890"), nullptr);
    trdevice_t a = *tracked("RICOH IMAGING|THETA S|12345");
    trdevice_t b = *tracked("RICOH IMAGING|THETA S|67890");
    ASSERT_TRUE(mtpdevice_connect(trdevice_mtp(a)));
    ASSERT_TRUE(mtpdevice_connect(trdevice_mtp(b)));

    zwtest::bytes_t video(4u << 20);
    for (size_t i = 0; i < video.size(); ++i) video[i] = usbcamera_object_byte(i);
    uint32_t handle = 0;
    usbcamera_set(cam,
                  [&](usbcamera_t&) { handle = ptppeer_add_object(peer, 0x300B, "MVI_A.MPG", video.size(), &video); });
    mtpdevice_t& device = trdevice_mtp(a);
    ASSERT_TRUE(mtpdevice_add_object(device, handle, false));
    mtpobject_t* object = array_get(device.objects, array_size(device.objects) - 1);
    if (array_is_empty(device.pending_downloads)) {
        ASSERT_TRUE(mtpdevice_request_download(device, object, 0));
    }
    StdoutCapture out;
    pass();  // lent to its worker
    const bool lent = !trdevice_is_available(a);
    // The second camera sends events all through the download. The camera
    // thread keeps out of libusb's event handling, so only the worker's bulk
    // reads complete transfers, and collects the second camera's events as
    // the manager's update does.
    std::atomic<bool> downloading{true};
    std::atomic<u32> queued{0};
    std::thread feeder([&] {
        while (downloading) {
            usbcamera_queue_event(cam2, 0xC101, 0xFFFFFFFF, {0x100 + queued++});
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // Waited for while the video's transfers go on, however slowly. Counted
    // by the emulated camera, not by the bytes in the folder: umockdev's
    // preload tracks descriptors itself, and a folder read beside the
    // worker's file opens shows as a race to ThreadSanitizer.
    auto urbs = [&] {
        size_t n = 0;
        for (const auto& [endpoint, count] : usbcamera_get(cam, &usbcamera_t::urbs_submitted)) n += size_t(count);
        return n;
    };
    wait_on_progress(
        [&](std::string& progress) {
            progress = std::to_string(urbs()) + " transfers";
            return trdevice_is_available(a);
        },
        [&] {
            transport_update(trdevice_transport(b));
            msgchannel_dispatch(2, TIMEUNIT_Milliseconds);
        },
        30);
    downloading = false;
    feeder.join();
    const size_t left = usbcamera_get(cam2, &usbcamera_t::event_packets).size();
    ASSERT_TRUE(lent);
    ASSERT_TRUE(trdevice_is_available(a));
    EXPECT_TRUE(array_is_empty(trdevice_mtp(a).pending_downloads));
    // Two packets an event; the interrupt transfer takes the next one only
    // after the last one's completion ran on the worker.
    EXPECT_GE(2 * queued - left, 6u) << "the worker completed no transfer of the second camera";
    // Every packet taken and reaped, then the last events handed on.
    ASSERT_TRUE(run_until([&] {
        return usbcamera_get(cam2, &usbcamera_t::event_packets).empty() &&
               usbcamera_get(cam2, &usbcamera_t::completed).empty();
    }));
    for (int i = 0; i < 5; ++i) pass();
    const std::string log = out.take();
    std::map<u32, int> seen, expected;
    for (u32 i = 0; i < queued; ++i) expected[0x100 + i] = 1;
    const std::string mark = "67890] PTP event: ";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        const std::string line = log.substr(at, log.find('\n', at) - at);
        const size_t dash = line.rfind(" - ");
        if (dash != std::string::npos) ++seen[u32(std::stoul(line.substr(dash + 3), nullptr, 16))];
    }
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(object->is_saved);
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path().string());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(read_file_string(files[0]) == std::string(video.begin(), video.end()));
    s32 pool = -1, index = -1;
    EXPECT_TRUE(trdevice_download_thread(a, pool, index));
    EXPECT_FALSE(trdevice_download_thread(b, pool, index));  // it never left the camera thread
}

// Two cameras with one camera key: the USB camera, listed first, is tracked;
// the simulated camera that reports the same key is refused at every
// detection and comes back as new each time.
TEST_F(UsbManager, SecondCameraWithTheSameKeyIsRefused) {
    ptpnikon_t nikon;
    deviceinfo_fixture info = nikon_fixture("D5300");
    info.manufacturer = "Nikon";
    info.serial = "TEST_0_0";  // as the first simulated camera
    ptppeer_nikon_camera(peer, nikon, info);
    usbcamera_set(cam, [this](usbcamera_t& c) { c.containers = peer_containers(peer, 3); });
    set_option("zwcamera.num_test_devices", "1");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        StdoutCapture out;
        trmanager_detect(*mgr);
        const std::string log = out.take();
        EXPECT_NE(log.find(round == 0 ? "2 new, 0 stale" : "1 new, 0 stale"), std::string::npos) << log;
        EXPECT_NE(log.find("failed to track camera: test00"), std::string::npos);
        ASSERT_EQ(hashtable_size(trmanager_devices(*mgr)), 1u);
        EXPECT_EQ(trdevice_pnpid(*tracked()).type, u32(TRANSPORTTYPE_USB));
        EXPECT_EQ(s(array_key(*tracked())), "Nikon|D5300|TEST_0_0");
    }
}

// A camera that opens on the bus but fails to identify is closed again (its
// session ended, its interface released) and opens at the next detection.
TEST_F(UsbManager, CameraThatFailsToIdentifyIsClosedAndRetried) {
    usbcamera_set(cam, [this](usbcamera_t&) {
        ptppeer_add_rule(peer, 0x1001, 1, ptpanswer_response(0x2002));  // GetDeviceInfo fails once
    });
    StdoutCapture out;
    trmanager_detect(*mgr);
    const std::string log = out.take();
    EXPECT_NE(log.find("failed to open transport: " + std::string(CAMERA_ID)), std::string::npos);
    EXPECT_EQ(log.find("transport closed"), std::string::npos);  // never identified: nothing to name
    EXPECT_EQ(tracked(), nullptr);
    const auto cmds = usbcamera_get(cam, &usbcamera_t::commands);
    ASSERT_FALSE(cmds.empty());
    EXPECT_EQ(cmds.back().code, 0x1003);  // CloseSession

    trmanager_detect(*mgr);
    ASSERT_NE(tracked(), nullptr);
    EXPECT_EQ(s(array_key(*tracked())), "RICOH IMAGING|THETA S|12345");
}

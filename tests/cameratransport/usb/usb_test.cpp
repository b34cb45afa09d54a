// The USB driver and the USB transport against an emulated still-image camera:
// the real libusb Linux backend talks to a umockdev testbed whose usbfs ioctls
// are answered in process (usbcamera.h).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "usbcamera.h"
#include "zw/cameratransport/pnpid.h"
#include "zw/cameratransport/transport.h"
#include "zw/core/config.h"
#include "zw/core/log.h"

using namespace zw;
using namespace zwtest;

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
        usbdriver_init(driver);
        usbdriver_start(driver);
        ASSERT_NE(driver.ctx, nullptr);
        const std::vector<std::string> ids = detect_ids(driver);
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
        usbdriver_stop(driver);
        usbdriver_term(driver);
        usbcamera_destroy(cam);
        CoreTest::TearDown();
    }

    usbcamera_t cam;
    usbdriver_t driver;
    pnpid_t pnpid;
    usbtransport_t usb;
};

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

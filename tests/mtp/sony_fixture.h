// A PTP device talking to a scripted Sony (the ILCE-7RM4 unless a test
// chooses another DeviceInfo), with helpers to read the commands and writes
// sent to it, to poll until something holds, and to run out the protocol's
// timers by stopping them.
#pragma once

#include <functional>

#include "device_fixture.h"
#include "ptppeer_sony.h"
#include "zw/mtp/sony.h"

namespace zwtest {

class SonyTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        ptppeer_sony_camera(peer, sony, sony_deviceinfo());
    }
    void TearDown() override {
        if (device.is_connected) zw::mtpdevice_disconnect(device);
        DeviceTest::TearDown();
    }
    void use(const deviceinfo_fixture& d) { ptppeer_set_deviceinfo(peer, d); }
    // The SendDeviceCommand calls since transcript index `from` (code and data),
    // answered or not.
    std::vector<sonycommand_t> commands(size_t from = 0) const { return sony_commands_sent(peer, 0x9207, from); }
    // The values written to a property with SetDevicePropValueEx since
    // `from`, as little-endian numbers.
    std::vector<uint64_t> writes(uint16_t code, size_t from = 0) const { return writes_by(0x9205, code, from); }
    uint64_t current(uint16_t code) { return peer.properties[code].current.i; }
    void set(uint16_t code, uint64_t value, bool announce = false) { sony_set(peer, code, value, announce); }
    void run_out_capture() { run_out(device.sony.capture_timer); }
    void run_out_autofocus() { run_out(device.autofocus_timer); }
    void run_out_zoom() { run_out(device.sony.zoom_timer); }
    // The device's descriptor of a code (null when it has none).
    zw::mtpdevicepropdesc_t* desc(uint16_t code) { return zw::mtpdevice_find_propdesc(device, code); }

    ptpsony_t sony;
};

}  // namespace zwtest

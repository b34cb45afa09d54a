// A PTP device talking to a scripted Sony UMC-R10C (the full module unless a
// test chooses another DeviceInfo), with helpers to read the controls and
// writes sent to it, to poll until something holds, and to run out the
// protocol's timers by stopping them.
#pragma once

#include <functional>

#include "device_fixture.h"
#include "ptppeer_umc.h"
#include "zw/mtp/umc.h"

namespace zwtest {

class UmcTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        ptppeer_umc_camera(peer, umc);
    }
    void TearDown() override {
        if (device.is_connected) zw::mtpdevice_disconnect(device);
        DeviceTest::TearDown();
    }
    void use(const deviceinfo_fixture& d) { ptppeer_set_deviceinfo(peer, d); }
    // The SDIO_ControlDevice calls since transcript index `from` (code and
    // data), answered or not.
    std::vector<umccontrol_t> controls(size_t from = 0) const { return sony_commands_sent(peer, 0x96F8, from); }
    // The values written to a property with SDIO_SetExtDevicePropValue since
    // `from`, as little-endian numbers.
    std::vector<uint64_t> writes(uint16_t code, size_t from = 0) const { return writes_by(0x96FA, code, from); }
    uint64_t current(uint16_t code) { return peer.properties[code].current.i; }
    void set(uint16_t code, uint64_t value) { ptppeer_set_current(peer, code, value); }
    void set_zoom(uint8_t position) { umc_set_zoom(peer, position); }
    void run_out_capture() { run_out(device.umc.capture_timer); }
    void run_out_focus() { run_out(device.umc.focus_timer); }
    void run_out_autofocus() { run_out(device.autofocus_timer); }
    // The device's descriptor of a code (null when it has none).
    zw::mtpdevicepropdesc_t* desc(uint16_t code) { return zw::mtpdevice_find_propdesc(device, code); }

    ptpumc_t umc;
};

}  // namespace zwtest

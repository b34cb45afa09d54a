// A PTP device talking to a scripted Nikon (the D850 fixture unless a test
// chooses another DeviceInfo), with helpers to poll and read the transcript.
#pragma once

#include "device_fixture.h"
#include "ptppeer_nikon.h"
#include "zw/mtp/nikon.h"

namespace zwtest {

class NikonTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        ptppeer_nikon_camera(peer, nikon, nikon_deviceinfo());
    }
    void TearDown() override {
        if (device.is_connected) zw::mtpdevice_disconnect(device);
        DeviceTest::TearDown();
    }
    void use(const deviceinfo_fixture& d) { ptppeer_set_deviceinfo(peer, d); }
    uint64_t current(uint16_t code) { return peer.properties[code].current.i; }

    ptpnikon_t nikon;
};

}  // namespace zwtest

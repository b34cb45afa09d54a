// A PTP device talking to a scripted Fujifilm X-T3 in manual focus, with
// helpers to read what was written and to run the autofocus wait out.
#pragma once

#include "device_fixture.h"
#include "ptppeer_fujifilm.h"
#include "zw/mtp/fujifilm.h"

namespace zwtest {

class FujifilmTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        ptppeer_fujifilm_camera(peer, fuji, fujifilm_deviceinfo());
    }
    void TearDown() override {
        if (device.is_connected) zw::mtpdevice_disconnect(device);
        DeviceTest::TearDown();
    }
    // The operations sent since `from`, each SetDevicePropValue as 0x1016 and
    // the property written ((0x1016 << 16) | code).
    std::vector<uint32_t> sent(size_t from) const {
        std::vector<uint32_t> out;
        for (size_t i = from; i < peer.transcript.size(); ++i) {
            const ptpcall_t& c = peer.transcript[i];
            if (c.callback == ptpcallback_t::SetLatch || c.callback == ptpcallback_t::HasEvent ||
                c.callback == ptpcallback_t::PopEvent)
                continue;
            out.push_back(c.operation == 0x1016 && !c.params.empty() ? (0x1016u << 16) | c.params[0] : c.operation);
        }
        return out;
    }
    uint64_t current(uint16_t code) { return peer.properties[code].current.i; }
    std::string name() const { return zw::mtpdevice_name(device); }

    ptpfujifilm_t fuji;
};

constexpr uint32_t write_of(uint16_t code) { return (0x1016u << 16) | code; }

}  // namespace zwtest

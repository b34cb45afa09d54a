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
    // The values written to a property since `from`, as little-endian numbers.
    std::vector<uint64_t> writes(uint16_t code, size_t from = 0) const {
        std::vector<uint64_t> out;
        for (size_t i = from; i < peer.transcript.size(); ++i) {
            const ptpcall_t& c = peer.transcript[i];
            if (c.operation != 0x1016 || c.params.empty() || c.params[0] != code) continue;
            uint64_t v = 0;
            for (size_t k = 0; k < c.data_out.size() && k < 8; ++k) v |= uint64_t(c.data_out[k]) << (8 * k);
            out.push_back(v);
        }
        return out;
    }
    uint64_t current(uint16_t code) { return peer.properties[code].current.i; }

    ptpnikon_t nikon;
};

}  // namespace zwtest

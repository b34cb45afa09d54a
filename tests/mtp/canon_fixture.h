// A PTP device talking to a scripted Canon (the 5D Mark IV fixture unless a
// test chooses another DeviceInfo), with helpers to poll until the camera has
// nothing more to report and to read the values written to it.
#pragma once

#include "device_fixture.h"
#include "ptppeer_canon.h"
#include "zw/mtp/canon.h"

namespace zwtest {

class CanonTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        ptppeer_canon_camera(peer, canon, canon_deviceinfo());
    }
    void TearDown() override {
        if (device.is_connected) zw::mtpdevice_disconnect(device);
        DeviceTest::TearDown();
    }
    void use(const deviceinfo_fixture& d) { ptppeer_set_deviceinfo(peer, d); }
    // Polls until the camera's streams are all read (a bounded number of
    // polls); the updates of all of them.
    zw::u32 settle() {
        zw::u32 updates = 0;
        for (int i = 0; i < 16 && !canon.streams.empty(); ++i) updates |= poll();
        EXPECT_TRUE(canon.streams.empty()) << canon.streams.size() << " streams left";
        return updates;
    }
    // Set up, connected, and the streams of the connect read.
    bool connect() {
        if (!setup_connected()) return false;
        settle();
        return true;
    }
    // The first value word of each SetDevicePropValueEx record for `code`
    // since `from`.
    std::vector<uint32_t> writes(uint16_t code, size_t from = 0) const {
        std::vector<uint32_t> out;
        for (size_t i = from; i < peer.transcript.size(); ++i) {
            const bytes_t& d = peer.transcript[i].data_out;
            if (peer.transcript[i].operation != 0x9110 || d.size() < 12) continue;
            auto word = [&](size_t at) {
                return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 |
                       uint32_t(d[at + 3]) << 24;
            };
            if (word(4) == code) out.push_back(word(8));
        }
        return out;
    }
    uint32_t current(uint16_t code) const { return canon_current(canon, code); }
    // Queues a stream of records for the next GetEvent.
    void stream(const std::vector<canonrecord_t>& records, bool close = true) {
        canon.streams.push_back(canon_event_bytes(records, close));
    }

    ptpcanon_t canon;
};

}  // namespace zwtest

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
    std::vector<sonycommand_t> commands(size_t from = 0) const {
        std::vector<sonycommand_t> out;
        for (size_t i = from; i < peer.transcript.size(); ++i) {
            const ptpcall_t& c = peer.transcript[i];
            if (c.operation == 0x9207 && c.callback == ptpcallback_t::ExecuteWrite)
                out.push_back({c.params.empty() ? 0 : c.params[0], c.data_out});
        }
        return out;
    }
    // The values written to a property with SetDevicePropValueEx since
    // `from`, as little-endian numbers.
    std::vector<uint64_t> writes(uint16_t code, size_t from = 0) const {
        std::vector<uint64_t> out;
        for (size_t i = from; i < peer.transcript.size(); ++i) {
            const ptpcall_t& c = peer.transcript[i];
            if (c.operation != 0x9205 || c.params.empty() || c.params[0] != code) continue;
            uint64_t v = 0;
            for (size_t k = 0; k < c.data_out.size() && k < 8; ++k) v |= uint64_t(c.data_out[k]) << (8 * k);
            out.push_back(v);
        }
        return out;
    }
    uint64_t current(uint16_t code) { return peer.properties[code].current.i; }
    void set(uint16_t code, uint64_t value, bool announce = false) { sony_set(peer, code, value, announce); }
    // Polls (at most `max` times) until `done` holds; whether it did.
    bool poll_until(const std::function<bool()>& done, int max = 16) {
        for (int i = 0; i < max; ++i) {
            if (done()) return true;
            poll();
        }
        return done();
    }
    // Runs out a timer of the protocol, as its time passing would.
    void run_out(zw::stopwatch_t& timer) { zw::stopwatch_stop(timer); }
    void run_out_capture() { run_out(device.sony.capture_timer); }
    void run_out_autofocus() { run_out(device.autofocus_timer); }
    void run_out_zoom() { run_out(device.sony.zoom_timer); }
    // The device's descriptor of a code (null when it has none).
    zw::mtpdevicepropdesc_t* desc(uint16_t code) { return zw::mtpdevice_find_propdesc(device, code); }

    ptpsony_t sony;
};

}  // namespace zwtest

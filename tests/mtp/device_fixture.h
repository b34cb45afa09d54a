// A PTP device talking to the scripted peer, with the camera options set as a
// user sets them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "camera/camera_fixture.h"
#include "camera/camera_options.h"
#include "ptppeer.h"
#include "test_support.h"
#include "zw/camera/cameracontext.h"
#include "zw/mtp/generic.h"
#include "zw/mtp/mtpdevice.h"

namespace zwtest {

// The standard camera with every property a Standard slot binds.
inline deviceinfo_fixture full_deviceinfo() {
    deviceinfo_fixture d = ricoh_deviceinfo();
    d.properties = {0x5001, 0x5003, 0x5004, 0x5005, 0x5007, 0x500A, 0x500B, 0x500D,
                    0x500E, 0x500F, 0x5010, 0x5011, 0x5013, 0xD406, 0xD407};
    return d;
}

inline void full_camera(ptppeer_t& peer) {
    ptppeer_standard_camera(peer);
    ptppeer_set_deviceinfo(peer, full_deviceinfo());
    ptppeer_add_property(peer, ptpproperty_range(0x5001, 0x0002, 255, 0, 255, 1));
    ptppeer_add_property(peer, ptpproperty_texts(0x5003, "6000x4000", {"6000x4000", "3000x2000", "1500x1000"}));
    ptppeer_add_property(peer, ptpproperty_enum(0x5004, 0x0002, 2, {1, 2}));
    ptppeer_add_property(peer, ptpproperty_enum(0x5007, 0x0004, 280, {280, 800}));
    ptppeer_add_property(peer, ptpproperty_enum(0x500A, 0x0004, 1, {1, 2, 3}));
    ptppeer_add_property(peer, ptpproperty_enum(0x500B, 0x0004, 2, {1, 2, 3}));
    ptppeer_add_property(peer, ptpproperty_enum(0x500D, 0x0006, 250, {250, 40000, 5000, 12500, 0, 0xFFFFFFFF}));
    ptppeer_add_property(peer, ptpproperty_enum(0x500F, 0x0004, 200, {100, 200, 400}));
    ptppeer_add_property(peer, ptpproperty_enum(0x5010, 0x0003, uint16_t(-333), {uint16_t(-333), 0, 333}));
    peer.storages = {0x00010001, 0x00020000};
}

class DeviceTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        zw::cameracontext_init(ctx);
        zw::mtpdevice_init(device);
        ptppeer_standard_camera(peer);
    }
    void TearDown() override {
        zw::mtpdevice_clear_updates(device);
        zw::mtpdevice_term(device);
        zw::cameracontext_term(ctx);
        CoreTest::TearDown();
    }
    void set_options(const std::function<void(zw::cameraoptions_t&)>& edit) { EXPECT_TRUE(edit_camera_options(edit)); }
    bool setup() { return ptppeer_attach(peer, device); }
    // A Shoot at the shutter speed `speed` (the camera's value of `code`) that
    // the camera takes on and never delivers: `poll` keeps it waiting until its
    // time-out of timeout_ms runs out, then the Shoot is answered as failed.
    void shoot_until_time_out(zw::u16 code, zw::u64 speed, zw::u32 task_id, zw::i64 timeout_ms,
                              const std::function<void()>& poll) {
        SCOPED_TRACE(speed);
        peer.properties[code].current.i = speed;
        zw::mtpdevice_invalidate_propdesc(device, code);
        zw::mtpcameraproperty_update(device.properties[zw::CAMERAPROPERTYTYPE_ShutterSpeed], device);
        const zw::u32 failed = device.camera.num_photos_failed;
        ASSERT_TRUE(zw::mtpdevice_capture(device, nullptr, task_id));
        EXPECT_EQ(zw::i64(device.capture_timer.duration), zw::datetime_to_ticks(timeout_ms, zw::TIMEUNIT_Milliseconds));
        poll();
        EXPECT_TRUE(device.camera.capture.is_pending);
        EXPECT_EQ(device.camera.status, zw::CAMERASTATUS_Busy);

        zw::stopwatch_start(device.capture_timer, 0, zw::TIMEUNIT_Milliseconds);  // the time-out runs out
        StdoutCapture out;
        poll();
        const std::string line = std::string(zw::mtpdevice_name(device)) + "] capture timed out";
        EXPECT_NE(out.take().find(line), std::string::npos);
        EXPECT_FALSE(device.camera.capture.is_pending);
        EXPECT_EQ(device.camera.num_photos_failed, failed + 1);
        ASSERT_FALSE(zw::array_is_empty(device.completed_tasks));
        const zw::mtpdevicetask_t last =
            zw::array_get(device.completed_tasks, zw::array_size(device.completed_tasks) - 1);
        EXPECT_EQ(last.task_id, task_id);
        EXPECT_FALSE(last.success);
        EXPECT_EQ(device.camera.status, zw::CAMERASTATUS_Ready);  // the next Shoot is taken
        zw::mtpdevice_clear_updates(device);
    }
    bool setup_connected() { return setup() && zw::mtpdevice_connect(device); }
    // One poll with its event poll due; the live-view and movie polls wait
    // unless `all` is set.
    zw::u32 poll(bool all = false) {
        zw::stopwatch_stop(device.poll_timer);
        if (all) {
            zw::stopwatch_stop(device.liveview_poll_timer);
            zw::stopwatch_stop(device.liveview_read_timer);
            zw::stopwatch_stop(device.video_poll_timer);
        } else {
            zw::stopwatch_start(device.liveview_poll_timer, 1, zw::TIMEUNIT_Hours);
            zw::stopwatch_start(device.liveview_read_timer, 1, zw::TIMEUNIT_Hours);
            zw::stopwatch_start(device.video_poll_timer, 1, zw::TIMEUNIT_Hours);
        }
        return zw::mtpdevice_poll(device);
    }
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
    // The values written to a property since `from`, as little-endian numbers.
    std::vector<uint64_t> writes(uint16_t code, size_t from = 0) const { return writes_by(0x1016, code, from); }
    // The same for a vendor write operation `op` (property code as its first parameter).
    std::vector<uint64_t> writes_by(uint32_t op, uint16_t code, size_t from) const {
        std::vector<uint64_t> out;
        for (size_t i = from; i < peer.transcript.size(); ++i) {
            const ptpcall_t& c = peer.transcript[i];
            if (c.operation != op || c.params.empty() || c.params[0] != code) continue;
            uint64_t v = 0;
            for (size_t k = 0; k < c.data_out.size() && k < 8; ++k) v |= uint64_t(c.data_out[k]) << (8 * k);
            out.push_back(v);
        }
        return out;
    }
    // The parameters of every call of an operation since `from`.
    std::vector<std::vector<uint32_t>> calls(uint32_t op, size_t from = 0) const {
        std::vector<std::vector<uint32_t>> out;
        for (size_t i = from; i < peer.transcript.size(); ++i)
            if (peer.transcript[i].operation == op && peer.transcript[i].callback != ptpcallback_t::SetLatch)
                out.push_back(peer.transcript[i].params);
        return out;
    }
    // Since `from`, in order: each trigger latch set ("latch N") and the first
    // parameter of each call of `op` (its command or property code, in decimal).
    std::vector<std::string> latch_order(uint32_t op, size_t from) const {
        std::vector<std::string> order;
        for (size_t i = from; i < peer.transcript.size(); ++i) {
            const ptpcall_t& c = peer.transcript[i];
            if (c.callback == ptpcallback_t::SetLatch) order.push_back("latch " + std::to_string(c.latch));
            if (c.operation == op && !c.params.empty()) order.push_back(std::to_string(c.params[0]));
        }
        return order;
    }
    zw::camerapropertyslot_t& slot(zw::u32 type) { return device.camera.properties[type]; }
    std::string value(zw::u32 type) { return zw::string_cstr(slot(type).value); }
    std::vector<std::string> range(zw::u32 type) {
        std::vector<std::string> out;
        for (zw::u64 i = 0; i < zw::stringarray_size(slot(type).range); ++i)
            out.push_back(zw::string_cstr(zw::stringarray_get(slot(type).range, i)));
        return out;
    }

    zw::cameracontexthandle_t ctx;
    zw::mtpdevice_t device;
    ptppeer_t peer;
};

// The display text a protocol's compute hook gives value v of that type and property code.
inline std::string display_text(void (*compute)(zw::mtpdevice_t&, zw::string_t&, const zw::mtpvalue_t&, zw::u32),
                                zw::mtpdevice_t& d, zw::u32 code, zw::u32 type, zw::u64 v) {
    zw::mtpvalue_t value;
    zw::mtpvalue_init(value);
    zw::mtpvalue_set_type(value, type);
    value.integer = v;
    zw::string_t out;
    zw::string_init(out);
    compute(d, out, value, code);
    std::string s = zw::string_cstr(out);
    zw::string_term(out);
    zw::mtpvalue_term(value);
    return s;
}

}  // namespace zwtest

// What the Fujifilm fuzz target does with a connected camera, shared with the
// seed writer so that recorded answers line up with the target's requests: a
// capture in autofocus, three polls (the autofocus wait, the object scan, the
// descriptors of every slot with the ImageSize widths), the battery, live
// view switched on, three frames, and the downloads flushed.
//
// The object count is a response parameter, which the peer's byte form does
// not carry: the first input byte gives it instead, bit i standing for the
// count (1 or 0) of the i-th GetNumObjects after connect.
#pragma once

#include "ptppeer.h"
#include "zw/mtp/fujifilm.h"
#include "zw/mtp/mtpdevice.h"

inline void fujifilm_fuzz_counts(zwtest::ptppeer_t& peer, uint8_t counts) {
    const uint32_t before = peer.occurrences[0x1006];
    for (uint32_t i = 0; i < 8; ++i) {
        zwtest::ptpanswer_t a = zwtest::ptpanswer_response(0x2001);
        a.params = {(counts >> i) & 1u};
        zwtest::ptppeer_add_rule(peer, 0x1006, before + i + 1, a);
    }
}

inline void fujifilm_fuzz_steps(zw::mtpdevice_t& device) {
    zw::mtpdevice_capture(device, nullptr, 1);
    for (int i = 0; i < 3; ++i) {
        zw::stopwatch_stop(device.poll_timer);
        zw::stopwatch_start(device.battery_timer, 1, zw::TIMEUNIT_Hours);
        zw::stopwatch_start(device.liveview_poll_timer, 1, zw::TIMEUNIT_Hours);
        zw::stopwatch_start(device.liveview_read_timer, 1, zw::TIMEUNIT_Hours);
        zw::mtpdevice_poll(device);
    }
    zw::mtpdevice_invalidate_propdesc(device, zw::MTPPROPERTY_Fujifilm_BatteryInfo);
    zw::fujifilm_read_battery(device);
    zw::fujifilm_enable_liveview(device, true);
    zw::mtpdevice_set_liveview_enabled(device, true);
    for (int i = 0; i < 3; ++i) zw::fujifilm_read_liveview(device);
    zw::mtpdevice_flush_downloads(device);
}

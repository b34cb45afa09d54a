// Nikon responders for the scripted peer: vendor property list, GetEvent
// records from a queue of their own (with a count that can lie), DeviceReady
// answers, shots into camera memory or onto the card, live-view frames, focus,
// AF point and movie operations, and the vendor properties they read.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "ptppeer.h"

namespace zwtest {

struct ptpnikon_t {
    std::vector<uint16_t> vendor_props{0xD161, 0xD1BD, 0xD1F0};
    // GetEvent: the records still to report; `lie` >= 0 replaces the count.
    std::deque<ptpevent_t> events;
    int lie = -1;
    // DeviceReady: the answers still to give, then OK.
    std::deque<uint16_t> ready;
    // The shot a capture makes and the handle it gets in camera memory (0: the next handle).
    bytes_t shot;
    std::string shot_name = "DSC_0001.JPG";
    std::string shot_date = "20240102T030405";  // empty: no capture date in the ObjectInfo
    uint32_t shot_width = 0, shot_height = 0;   // 0: the ObjectInfo fixture's 6000x4000
    uint32_t sdram_handle = 0;
    // Live view: frames still to return, then `frame` again.
    std::deque<bytes_t> frames;
    bytes_t frame;
    bool recording = false;
};

// The D850 fixture (or another DeviceInfo) with the Nikon responders and the
// vendor properties; the state lives in `nikon`, owned by the caller.
void ptppeer_nikon_camera(ptppeer_t& peer, ptpnikon_t& nikon, const deviceinfo_fixture& info);
// The model text changed and the operations given added to the D850 fixture.
deviceinfo_fixture nikon_fixture(const std::string& model, const std::vector<uint16_t>& extra_ops = {});
// GetEvent data: a count, then 6-byte records.
bytes_t nikon_event_bytes(const std::vector<std::pair<uint16_t, uint32_t>>& records, int count = -1);
// GetLiveViewImage data: `prefix` bytes, 21 big-endian header words, zeros up
// to `offset`, then the picture.
bytes_t nikon_liveview_bytes(size_t prefix, const std::vector<uint16_t>& words, size_t offset, const bytes_t& jpeg);

}  // namespace zwtest

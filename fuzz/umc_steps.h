// What the UMC fuzz target does, shared with the seed writer so that recorded
// answers line up with the target's requests: the input opens with the
// extended device info (a u16 length, then that many bytes) read directly, so
// the handshake's retries never run; the rest answers, in the peer's byte
// form, a capture with three event polls (the property records,
// ShootingFileInfo and the in-memory shot), live view switched on with three
// frames, and the downloads flushed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ptppeer_umc.h"
#include "zw/mtp/mtpdevice.h"
#include "zw/mtp/umc.h"

// The camera of the target: the scripted UMC-R10C.
inline void umc_fuzz_camera(zwtest::ptppeer_t& peer, zwtest::ptpumc_t& umc) { zwtest::ptppeer_umc_camera(peer, umc); }

// The input's first part: the extended device info and where the byte form starts.
struct umc_fuzz_input_t {
    const uint8_t* info = nullptr;
    size_t info_size = 0;
    const uint8_t* answers = nullptr;
    size_t answers_size = 0;
};

inline umc_fuzz_input_t umc_fuzz_split(const uint8_t* data, size_t size) {
    umc_fuzz_input_t in;
    if (size < 2) return in;
    size_t n = size_t(data[0]) | size_t(data[1]) << 8;
    if (n > size - 2) n = size - 2;
    in.info = data + 2;
    in.info_size = n;
    in.answers = data + 2 + n;
    in.answers_size = size - 2 - n;
    return in;
}

// The input's first part as the seed writer lays it out.
inline zwtest::bytes_t umc_fuzz_prefix(const zwtest::bytes_t& info) {
    zwtest::bytes_t out{uint8_t(info.size()), uint8_t(info.size() >> 8)};
    out.insert(out.end(), info.begin(), info.end());
    return out;
}

inline void umc_fuzz_steps(zw::mtpdevice_t& device) {
    zw::mtpdevice_capture(device, nullptr, 1);
    for (int i = 0; i < 3; ++i) zw::umc_poll_events(device);
    zw::umc_enable_liveview(device, true);
    for (int i = 0; i < 3; ++i) zw::umc_read_liveview(device);
    zw::mtpdevice_flush_downloads(device);
}

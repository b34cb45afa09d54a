// Shared by the PTP dataset fuzz targets: the abort on a broken invariant and
// the fuzz input laid out as a received data phase (a zeroed 12-byte
// container header before the bytes).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zw/mtp/mtpbuffer.h"

namespace zwfuzz {

inline void check(bool ok) {
    if (!ok) std::abort();
}

inline void load_data_phase(zw::mtpbuffer_t& buf, const uint8_t* data, size_t size) {
    zw::mtpbuffer_reset_raw(buf, zw::MTPBUFFER_BLOCK_SIZE);
    zw::u8* p = nullptr;
    check(zw::mtpbuffer_lock(buf, 12 + size, &p));
    std::memset(p, 0, 12);
    if (size) std::memcpy(p + 12, data, size);
    zw::mtpbuffer_unlock(buf, 12 + size);
}

}  // namespace zwfuzz

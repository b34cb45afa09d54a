// Test-side builder of PTP data phases, written from the PIMA 15740 layouts:
// little-endian integers, arrays with a u32 element count, strings with a u8
// count of UTF-16LE units that includes the terminator. It shares no code with
// the writers under test.
#pragma once

#include <iconv.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "zw/mtp/mtpbuffer.h"

namespace zwtest {

// UTF-8 to UTF-16 units through glibc's iconv, the independent reference.
inline std::vector<uint16_t> utf16_units(const std::string& utf8) {
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    if (cd == iconv_t(-1)) throw std::runtime_error("iconv_open");
    std::vector<char> out(utf8.size() * 4 + 4);
    char* in = const_cast<char*>(utf8.data());
    size_t in_left = utf8.size();
    char* o = out.data();
    size_t out_left = out.size();
    size_t rc = iconv(cd, &in, &in_left, &o, &out_left);
    iconv_close(cd);
    if (rc == size_t(-1)) throw std::runtime_error("iconv");
    std::vector<uint16_t> units((out.size() - out_left) / 2);
    if (!units.empty()) std::memcpy(units.data(), out.data(), units.size() * 2);
    return units;
}

// UTF-16 units back to UTF-8 through iconv.
inline std::string utf8_text(const std::vector<uint16_t>& units) {
    iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    if (cd == iconv_t(-1)) throw std::runtime_error("iconv_open");
    std::vector<char> in(units.size() * 2);
    if (!units.empty()) std::memcpy(in.data(), units.data(), in.size());
    std::vector<char> out(units.size() * 4 + 4);
    char* i = in.data();
    size_t in_left = in.size();
    char* o = out.data();
    size_t out_left = out.size();
    size_t rc = iconv(cd, &i, &in_left, &o, &out_left);
    iconv_close(cd);
    if (rc == size_t(-1)) throw std::runtime_error("iconv");
    return std::string(out.data(), out.size() - out_left);
}

struct ptp_builder {
    std::vector<uint8_t> bytes;

    ptp_builder& le(uint64_t v, int width) {
        for (int i = 0; i < width; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    ptp_builder& u8(uint8_t v) { return le(v, 1); }
    ptp_builder& u16(uint16_t v) { return le(v, 2); }
    ptp_builder& u32(uint32_t v) { return le(v, 4); }
    ptp_builder& u64(uint64_t v) { return le(v, 8); }
    template <typename T>
    ptp_builder& array(const std::vector<T>& v) {
        u32(uint32_t(v.size()));
        for (T e : v) le(uint64_t(e), int(sizeof(T)));
        return *this;
    }
    // A string from its units, the terminator added.
    ptp_builder& units(const std::vector<uint16_t>& u) {
        u8(uint8_t(u.size() + 1));
        for (uint16_t c : u) u16(c);
        return u16(0);
    }
    ptp_builder& str(const std::string& utf8) { return units(utf16_units(utf8)); }
    ptp_builder& raw(const std::vector<uint8_t>& b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }

    // The bytes as a received data container: a 12-byte header, then the payload.
    void load(zw::mtpbuffer_t& buf, uint16_t code = 0x1001) const {
        ptp_builder c;
        c.u32(uint32_t(12 + bytes.size())).u16(2).u16(code).u32(1).raw(bytes);
        load_raw(buf, c.bytes);
    }
    // Bytes exactly as received, header included or not.
    static void load_raw(zw::mtpbuffer_t& buf, const std::vector<uint8_t>& b) {
        zw::mtpbuffer_reset_raw(buf, zw::MTPBUFFER_BLOCK_SIZE);
        zw::u8* p = nullptr;
        if (b.empty() || !zw::mtpbuffer_lock(buf, b.size(), &p)) return;
        std::memcpy(p, b.data(), b.size());
        zw::mtpbuffer_unlock(buf, b.size());
    }
};

// The payload bytes of a buffer.
inline std::vector<uint8_t> payload(const zw::mtpbuffer_t& buf) {
    const zw::u8* p = zw::mtpbuffer_ptr(buf);
    return p ? std::vector<uint8_t>(p, p + zw::mtpbuffer_num_bytes(buf)) : std::vector<uint8_t>();
}

}  // namespace zwtest

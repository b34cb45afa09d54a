// PTP datasets built byte by byte from the PIMA 15740 layouts: ObjectInfos,
// the simulated camera's DeviceInfo and ObjectInfo, and DeviceInfos shaped like
// those of real Canon, Nikon, Sony, Fujifilm and Ricoh bodies.
#pragma once

#include <string>
#include <vector>

#include "ptp_builder.h"

namespace zwtest {

// An ObjectInfo: the fixed fields (the file name starts at payload offset 52),
// the file name and, unless null, the capture date.
inline ptp_builder objectinfo(uint16_t format, const std::string& filename, const char* date,
                              uint32_t num_bytes = 6000000) {
    ptp_builder b;
    // The calls must keep this order and these widths, because nothing else places the file name.
    // The four rows take 12, 14, 12 and 14 bytes, which add up to 52.
    b.u32(0x00010001).u16(format).u16(0).u32(num_bytes);  // storage, format, protection, size
    b.u16(0x3801).u32(16000).u32(160).u32(120);           // thumbnail format, size, width, height
    b.u32(6000).u32(4000).u32(24);                        // width, height, depth
    b.u32(0).u16(0).u32(0).u32(7);                        // parent, association type/desc, sequence
    b.str(filename);
    // A null date ends the dataset right after the file name, without even a count byte. An empty
    // string would still add three bytes: the count 1 and a two-byte terminator.
    if (date) b.str(date);
    return b;
}

// The simulated camera's ObjectInfo for a handle.
inline ptp_builder simulated_objectinfo(uint32_t handle, const std::string& date) {
    ptp_builder b;
    // These fields take 38 bytes and end with the depth, here 1. The size is fixed at 6000000 and
    // does not follow any real data.
    b.u32(0).u16(0x3000).u16(0).u32(6000000).u16(0x3000).u32(0).u32(0).u32(0).u32(0).u32(0).u32(1);
    // Zeros fill the remaining 14 bytes (52 - 38), so parent, association and sequence number are
    // all 0 and the name lands at offset 52. The fields above must not grow past 52, as the
    // unsigned subtraction would wrap to a huge count.
    b.raw(std::vector<uint8_t>(52 - b.bytes.size(), 0));
    b.str("TEST_" + std::to_string(handle) + ".jpg").str(date);
    return b;
}

// Plain values that a fixture function fills in and build() turns into bytes. A member left alone
// still takes space in the dataset: an empty vector becomes a four-byte zero count, an empty
// string a count of 1 plus the terminator.
struct deviceinfo_fixture {
    uint16_t standard_version = 100;
    uint32_t extension_id = 0;
    uint16_t extension_version = 100;
    std::string extensions;
    uint16_t functional_mode = 0;
    // The uint16_t element type sets the encoding, since array() writes sizeof(T) bytes per
    // element.
    std::vector<uint16_t> operations, events, properties, capture_formats, playback_formats;
    std::string manufacturer, model, version, serial;

    // Leaves the fixture unchanged, so a test can alter one member and build again. Each string
    // must stay within 254 UTF-16 units, because its one-byte count includes the terminator.
    ptp_builder build() const {
        ptp_builder b;
        // The order of the calls is the layout. The functional mode has no fixed offset: it
        // follows a string, so with "microsoft.com: 1.0" (18 units, 39 bytes encoded) it sits at 8
        // + 39 = 47.
        b.u16(standard_version).u32(extension_id).u16(extension_version).str(extensions).u16(functional_mode);
        b.array(operations).array(events).array(properties).array(capture_formats).array(playback_formats);
        b.str(manufacturer).str(model).str(version).str(serial);
        return b;
    }
};

// Both ends are included, so 0x1001 to 0x1017 gives 23 codes. A first above last gives an empty
// list.
inline std::vector<uint16_t> code_range(uint16_t first, uint16_t last) {
    std::vector<uint16_t> v;
    // The counter is wider than the codes so that last = 0xFFFF ends the loop; a uint16_t would
    // wrap to 0 and never stop.
    for (uint32_t c = first; c <= last; ++c) v.push_back(uint16_t(c));
    return v;
}

// Joins the lists in the order given and keeps duplicates. A braced part such as {0x5001, 0x5011}
// is a list of two codes, not a count and a value.
inline std::vector<uint16_t> concat(std::initializer_list<std::vector<uint16_t>> parts) {
    std::vector<uint16_t> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

// The simulated camera (a Nikon D5300 reached over PTP).
inline deviceinfo_fixture simulated_deviceinfo(const std::string& serial) {
    // Events, properties and both format lists stay empty, and so does the version, which still
    // occupies its place between model and serial.
    deviceinfo_fixture d;
    d.standard_version = 0;
    d.extension_version = 0;
    d.operations = {0x90C7, 0x90C8, 0x90C1};
    d.manufacturer = "Nikon";
    d.model = "D5300";
    d.serial = serial;
    return d;
}

inline deviceinfo_fixture canon_deviceinfo() {
    deviceinfo_fixture d;
    d.extension_id = 11;
    // 23 standard codes plus 96 vendor codes, 119 in all.
    d.operations = concat({code_range(0x1001, 0x1017), code_range(0x9101, 0x9160)});
    d.events = concat({code_range(0x4001, 0x400D), {0xC101, 0xC181, 0xC189}});
    d.properties = concat({{0x5001, 0x5011}, code_range(0xD101, 0xD1DF)});
    d.capture_formats = {0x3801, 0xB103, 0xB108};
    d.playback_formats = {0x3000, 0x3001, 0x3801, 0x300D, 0xB103, 0xB108};
    d.manufacturer = "Canon Inc.";
    d.model = "Canon EOS 5D Mark IV";
    // The trailing spaces are part of the value and are counted: 10 units, so the count byte is
    // 11.
    d.version = "3-1.1.3   ";
    d.serial = "0000812345678";
    return d;
}

inline deviceinfo_fixture nikon_deviceinfo() {
    deviceinfo_fixture d;
    d.extension_id = 10;
    d.extensions = "microsoft.com: 1.0";
    d.operations = concat({code_range(0x1001, 0x101B),
                           code_range(0x90C0, 0x90CA),
                           code_range(0x9201, 0x9207),
                           {0x9801, 0x9802, 0x9803, 0x9805}});
    d.events = concat({code_range(0x4001, 0x400E), {0xC101, 0xC102, 0xC104}});
    // These ranges add up to 31 + 161 + 64 + 17 + 1 = 274 properties, the one list in these
    // fixtures whose count needs more than one byte (12 01 00 00).
    d.properties = concat({code_range(0x5001, 0x501F),
                           code_range(0xD010, 0xD0B0),
                           code_range(0xD100, 0xD13F),
                           code_range(0xD1A0, 0xD1B0),
                           {0xD303}});
    d.capture_formats = {0x3801, 0x3000};
    d.playback_formats = {0x3000, 0x3001, 0x3801, 0x300D, 0xB982};
    d.manufacturer = "Nikon Corporation";
    d.model = "D850";
    d.version = "V1.10 ";
    d.serial = "003012345";
    return d;
}

inline deviceinfo_fixture sony_deviceinfo() {
    deviceinfo_fixture d;
    // Hexadecimal, so 17, unlike the decimal 11 in the Canon fixture.
    d.extension_id = 0x11;
    d.extensions = "";
    d.operations = concat({code_range(0x1001, 0x101B), code_range(0x9201, 0x9209)});
    d.events = concat({code_range(0x4001, 0x400D), {0xC201, 0xC202, 0xC203}});
    d.properties = concat({code_range(0x5001, 0x5013), code_range(0xD200, 0xD26A)});
    d.capture_formats = {0x3801, 0xB101};
    d.playback_formats = {0x3000, 0x3801, 0xB101};
    d.manufacturer = "Sony Corporation";
    d.model = "ILCE-7RM4";
    d.version = "2.00  ";
    d.serial = "00000000123456";
    return d;
}

inline deviceinfo_fixture fujifilm_deviceinfo() {
    deviceinfo_fixture d;
    d.extension_id = 14;
    // The separator and space after the last entry are kept as part of the string.
    d.extensions = "fujifilm.co.jp: 1.0; ";
    d.operations = concat({code_range(0x1001, 0x101C), {0x9801, 0x9802, 0x9803, 0x9805}});
    d.events = {0x4002, 0x4006, 0x400D};
    d.properties = concat({code_range(0x5001, 0x5012), code_range(0xD001, 0xD032), code_range(0xD201, 0xD243)});
    d.capture_formats = {0x3801, 0x3800};
    d.playback_formats = {0x3000, 0x3001, 0x3801};
    d.manufacturer = "FUJIFILM";
    d.model = "X-T3";
    d.version = "4.10  ";
    d.serial = "00000000000000003359353031300000";
    return d;
}

inline deviceinfo_fixture ricoh_deviceinfo() {
    deviceinfo_fixture d;
    d.extension_id = 6;
    d.extensions = "microsoft.com: 1.0; microsoft.com/WMPPD: 11.0; ";
    d.operations = concat({code_range(0x1001, 0x101C), code_range(0x9801, 0x9805), {0x9810, 0x9811}});
    // A sparse list with gaps, where other fixtures use whole ranges.
    d.events = {0x4002, 0x4003, 0x4004, 0x4005, 0x400A, 0x400D};
    d.properties = {0x5001, 0x5005, 0x500E, 0x5011, 0x5013, 0xD406, 0xD407};
    d.capture_formats = {0x3801};
    d.playback_formats = {0x3801, 0x300B};
    d.manufacturer = "RICOH IMAGING";
    d.model = "THETA S";
    d.version = "01.82  ";
    d.serial = "00012345";
    return d;
}

}  // namespace zwtest

// Writes the seed corpora of the PTP dataset fuzz targets from the fixtures
// (run with ZW_WRITE_CORPUS set to the fuzz/corpus folder).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ptp_fixtures.h"

using zwtest::ptp_builder;

namespace {

void write_seeds(const std::string& dir, const std::vector<std::vector<uint8_t>>& seeds) {
    std::filesystem::create_directories(dir);
    for (size_t i = 0; i < seeds.size(); ++i) {
        std::ofstream f(dir + "/seed" + std::to_string(i), std::ios::binary);
        f.write(reinterpret_cast<const char*>(seeds[i].data()), std::streamsize(seeds[i].size()));
    }
}

std::vector<uint8_t> with_prefix(std::vector<uint8_t> prefix, const ptp_builder& b) {
    prefix.insert(prefix.end(), b.bytes.begin(), b.bytes.end());
    return prefix;
}

TEST(PtpSeeds, WriteFuzzSeeds) {
    const char* dir = std::getenv("ZW_WRITE_CORPUS");
    if (!dir) GTEST_SKIP() << "set ZW_WRITE_CORPUS to write the fuzz seeds";
    const std::string root = dir;
    write_seeds(root + "/ptpdeviceinfo_fuzz",
                {zwtest::canon_deviceinfo().build().bytes, zwtest::nikon_deviceinfo().build().bytes,
                 zwtest::sony_deviceinfo().build().bytes, zwtest::fujifilm_deviceinfo().build().bytes,
                 zwtest::ricoh_deviceinfo().build().bytes, zwtest::simulated_deviceinfo("TEST_0_0").build().bytes});
    auto desc = [](uint16_t code) { return ptp_builder{}.u16(code); };
    write_seeds(root + "/ptppropdesc_fuzz",
                {
                    with_prefix({0x01, 0xD1, 1}, desc(0xD101).u16(4).u8(1).u16(0x30).u16(0x28).u8(2).u16(3).u16(0x30).u16(0x20).u16(0x28)),
                    with_prefix({0x01, 0x50, 0}, desc(0x5001).u16(2).u8(0).u8(100).u8(50).u8(1).u8(0).u8(100).u8(10)),
                    with_prefix({0x10, 0x50, 0}, desc(0x5010).u16(3).u8(1).u16(0).u16(0xFFFA).u8(1).u16(0xFFF6).u16(10).u16(5)),
                    with_prefix({0x11, 0x50, 0}, desc(0x5011).u16(0xFFFF).u8(1).str("20240131T120000").str("20240131T120000").u8(0)),
                    with_prefix({0x0B, 0xD1, 3}, desc(0xD10B).u16(0xFFFF).u8(1).str("a").str("b").u8(2).u16(2).str("a").str("b")),
                    with_prefix({0x03, 0x50, 0}, desc(0x5003).u16(6).u8(1).u32(1).u32(2).u8(1).u32(0).u32(0xFFFFFFFF).u32(1)),
                });
    write_seeds(root + "/ptpobjectinfo_fuzz",
                {
                    with_prefix({1}, zwtest::objectinfo(0xB103, "IMG_0001.CR2", "20240131T120000")),
                    with_prefix({3}, zwtest::simulated_objectinfo(5, "20240131T120000.0Z")),
                    with_prefix({4}, zwtest::objectinfo(0xB101, "DSC00001.ARW", nullptr)),
                    with_prefix({0}, zwtest::objectinfo(0x3801, "Jos\xC3\xA9.jpg", "20240131T120000").raw(
                                          {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})),
                });
}

}  // namespace

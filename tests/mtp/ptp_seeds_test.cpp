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

// Names each file after its position, so reordering a list changes which seed a number refers to.
// Existing files are overwritten, but a shorter list leaves the higher numbers from an earlier run
// in place.
void write_seeds(const std::string& dir, const std::vector<std::vector<uint8_t>>& seeds) {
    std::filesystem::create_directories(dir);
    for (size_t i = 0; i < seeds.size(); ++i) {
        // Binary mode keeps a 0x0A byte in a dataset from being translated on platforms that do
        // so.
        std::ofstream f(dir + "/seed" + std::to_string(i), std::ios::binary);
        f.write(reinterpret_cast<const char*>(seeds[i].data()), std::streamsize(seeds[i].size()));
    }
}

// Takes the prefix by value, so it extends its own copy and puts the dataset directly behind it
// with no length or separator.
std::vector<uint8_t> with_prefix(std::vector<uint8_t> prefix, const ptp_builder& b) {
    prefix.insert(prefix.end(), b.bytes.begin(), b.bytes.end());
    return prefix;
}

TEST(PtpSeeds, WriteFuzzSeeds) {
    const char* dir = std::getenv("ZW_WRITE_CORPUS");
    // The skip also returns from the test, so a normal run writes nothing and dir is not null
    // below.
    if (!dir) GTEST_SKIP() << "set ZW_WRITE_CORPUS to write the fuzz seeds";
    const std::string root = dir;
    // These seeds are bare payloads: no prefix and no 12-byte container header, which only load()
    // adds.
    write_seeds(root + "/ptpdeviceinfo_fuzz",
                {zwtest::canon_deviceinfo().build().bytes, zwtest::nikon_deviceinfo().build().bytes,
                 zwtest::sony_deviceinfo().build().bytes, zwtest::fujifilm_deviceinfo().build().bytes,
                 zwtest::ricoh_deviceinfo().build().bytes, zwtest::simulated_deviceinfo("TEST_0_0").build().bytes});
    // The deduced return type is a value, so the builder is copied out before the temporary dies.
    // Returning the reference that u16() gives would dangle.
    auto desc = [](uint16_t code) { return ptp_builder{}.u16(code); };
    // Each prefix starts with the property code in little-endian order, matching the code in the
    // descriptor: 01 D1 for 0xD101. The first seed then reads as type 4 (u16), writable, default
    // 0x30, current 0x28, form 2 with three allowed values. Form 1 is followed by minimum, maximum
    // and step; in the third seed the type is signed, so 0xFFF6 to 10 means -10 to 10. Form 0 ends
    // the descriptor.
    write_seeds(root + "/ptppropdesc_fuzz",
                {
                    with_prefix({0x01, 0xD1, 1}, desc(0xD101).u16(4).u8(1).u16(0x30).u16(0x28).u8(2).u16(3).u16(0x30).u16(0x20).u16(0x28)),
                    with_prefix({0x01, 0x50, 0}, desc(0x5001).u16(2).u8(0).u8(100).u8(50).u8(1).u8(0).u8(100).u8(10)),
                    with_prefix({0x10, 0x50, 0}, desc(0x5010).u16(3).u8(1).u16(0).u16(0xFFFA).u8(1).u16(0xFFF6).u16(10).u16(5)),
                    with_prefix({0x11, 0x50, 0}, desc(0x5011).u16(0xFFFF).u8(1).str("20240131T120000").str("20240131T120000").u8(0)),
                    with_prefix({0x0B, 0xD1, 3}, desc(0xD10B).u16(0xFFFF).u8(1).str("a").str("b").u8(2).u16(2).str("a").str("b")),
                    with_prefix({0x03, 0x50, 0}, desc(0x5003).u16(6).u8(1).u32(1).u32(2).u8(1).u32(0).u32(0xFFFFFFFF).u32(1)),
                });
    // The third seed ends after its file name. The last one has a two-byte UTF-8 letter that
    // becomes a single UTF-16 unit, and 16 extra bytes after the date.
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

// The capture target's seeds: the answers of a scripted capture and its
// downloads in byte form, after the events the capture raised.
#include "device_fixture.h"

namespace {

class CaptureSeeds : public zwtest::DeviceTest {};

// Runs one capture with its downloads on a connected device and returns an event count byte, six
// bytes per event, then the peer's recorded bytes.
std::vector<uint8_t> record_capture(zwtest::DeviceTest& t, zwtest::ptppeer_t& peer, zw::mtpdevice_t& device,
                                    uint16_t format, size_t size) {
    zwtest::bytes_t bytes(size);
    // The values run 1, 14, 27 and repeat only after 256 bytes, so neighbouring 64-byte stretches
    // differ.
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 13 + 1);
    // The size in the ObjectInfo must agree with the data set below.
    peer.capture_template.info = zwtest::objectinfo(format, "IMG_0001.JPG", "20240131T120000", uint32_t(size)).bytes;
    peer.capture_template.data = bytes;
    peer.capture_template.size = size;
    (void)t;
    // Switched on before the capture so that its answers are recorded along with those of the
    // downloads.
    peer.recording = true;
    device.partial_object_size = 64;
    device.storage_mode = zw::CAMERASTORAGE_Both;
    std::vector<uint8_t> prefix;
    zw::mtpdevice_capture(device, nullptr, 1);
    {
        // The inner block releases the lock before the polling loop starts.
        std::lock_guard<std::mutex> lock(peer.event_mutex);
        prefix.push_back(uint8_t(peer.events.size()));
        for (const auto& q : peer.events) {
            // Only the first parameter is kept, and an event without any is stored as 0. Code
            // 0x4002 with parameter 5 becomes 02 40 05 00 00 00.
            const uint32_t p = q.event.params.empty() ? 0 : q.event.params[0];
            for (int i = 0; i < 2; ++i) prefix.push_back(uint8_t(q.event.code >> (8 * i)));
            for (int i = 0; i < 4; ++i) prefix.push_back(uint8_t(p >> (8 * i)));
        }
    }
    // Both loops are bounded, at most four polls and eight download runs, so this ends even if a
    // download stays pending.
    for (int i = 0; i < 4; ++i) {
        zw::stopwatch_stop(device.poll_timer);
        zw::mtpdevice_poll(device);
        for (int j = 0; j < 2 && zw::mtpdevice_can_download(device); ++j) zw::mtpdevice_run_downloads(device);
    }
    // Must come after the loop, or the answers to the downloads would be left out.
    prefix.insert(prefix.end(), peer.recorded.begin(), peer.recorded.end());
    return prefix;
}

TEST_F(CaptureSeeds, WriteCaptureSeeds) {
    const char* dir = std::getenv("ZW_WRITE_CORPUS");
    if (!dir) GTEST_SKIP() << "set ZW_WRITE_CORPUS to write the fuzz seeds";
    const std::string dl = zwtest::make_temp_dir("seeds");
    set_options([&](zw::cameraoptions_t& o) {
        zw::string_set_cstr(o.download_path, dl.c_str());
        zw::string_set_cstr(o.fallback_path, dl.c_str());
    });
    // A failed connection ends the test here, before anything is recorded or written.
    ASSERT_TRUE(setup_connected());
    // Both captures share one connection, and the photo becomes seed0, the video seed1.
    const auto photo = record_capture(*this, peer, device, 0x3801, 300);
    const auto video = record_capture(*this, peer, device, 0x300B, 300);
    write_seeds(std::string(dir) + "/ptpcapture_fuzz", {photo, video});
    zw::mtpdevice_disconnect(device);
}

}  // namespace

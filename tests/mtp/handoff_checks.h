// Checks the hand-off tests of both protocols share: files on disk, a data
// folder for the cache, and the photo's EXIF texts against the metadata
// reader's.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "zw/camera/photo.h"
#include "zw/core/buffer.h"
#include "zw/core/context.h"
#include "zw/image/exif.h"

namespace zwtest::handoff {

inline bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}
inline std::string str(const zw::string_t& s) { return zw::string_cstr(s); }

// A data folder, and with it the cache, inside the temporary HOME.
inline void setup_data_folder() {
    zw::string_t name, version;
    zw::string_init_cstr(name, "Pelloro Tests");
    zw::string_init_cstr(version, "1.0.0");
    zw::context_setup(name, version, 0);
    zw::string_term(name);
    zw::string_term(version);
}

// The photo's EXIF values as the metadata reader gives them for the camera's bytes.
inline void expect_exif_of(const zw::photo_t& p, const std::vector<zw::u8>& jpeg) {
    zw::exif_t exif;
    zw::exif_init(exif);
    zw::buffer_t b;
    zw::buffer_init_reference(b, jpeg.data(), jpeg.size());
    EXPECT_TRUE(zw::exif_read(exif, b));
    EXPECT_EQ(str(p.aperture), str(zw::exif_aperture(exif)));
    EXPECT_EQ(str(p.shutter_speed), str(zw::exif_shutter_speed(exif)));
    EXPECT_EQ(str(p.iso), str(zw::exif_iso(exif)));
    EXPECT_EQ(str(p.focal_length), str(zw::exif_focal_length(exif)));
    EXPECT_EQ(str(p.date_captured), str(zw::exif_date_captured(exif)));
    zw::buffer_term(b);
    zw::exif_term(exif);
}

}  // namespace zwtest::handoff

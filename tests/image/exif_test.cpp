// Metadata record: number formats and filling from numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <string>

#include "exif_fixture.h"

using namespace zw;

namespace {

// Checks how tag text and plain numbers become the strings a metadata record hands out. The first
// test feeds text straight to the two formatters, the second walks the TIFF orientation numbers,
// and the third fills the fixture's record with exif_set and reads it back through the getters.
// That one record is refilled case after case, so each exif_set must replace what the last one
// left.
class Exif : public zwtest::ExifTest {};

std::string str(const string_t& s) { return string_cstr(s); }

}  // namespace

TEST_F(Exif, NumberAndFractionRules) {
    // Rule A divides and keeps one decimal, so 28/10 gives 2.8 and 1/250 gives 0.0, while a zero
    // denominator gives empty text. Rule S keeps a quotient as written, even 7/0, and drops the
    // unit after it.
    const struct {
        const char* in;
        const char* number;    // rule A
        const char* fraction;  // rule S
    } cases[] = {
        {"28/10", "2.8", "28/10"}, {"50/1", "50.0", "50/1"},  {"0/0", "", "0/0"},
        {"7/0", "", "7/0"},        {" f/2.8 ", "2.8", "2.8"}, {"1/250", "0.0", "1/250"},
        {"1/3 s", "0.3", "1/3"},   {"abc", "", ""},           {"", "", ""},
    };
    string_scope_t out;
    for (auto& c : cases) {
        SCOPED_TRACE(c.in);
        exif_format_number(out, c.in);
        EXPECT_EQ(str(out), c.number);
        exif_format_fraction(out, c.in);
        EXPECT_EQ(str(out), c.fraction);
    }
}

TEST_F(Exif, OrientationFromTiff) {
    // The index is the TIFF number: 1 to 8 are defined, and 0 and 9 probe just outside that range.
    const u32 expected[10] = {
        ORIENTATION_Unknown,   ORIENTATION_None,      ORIENTATION_FlipX,    ORIENTATION_Rotate180,
        ORIENTATION_FlipY,     ORIENTATION_Transpose, ORIENTATION_Rotate90, ORIENTATION_InverseTranspose,
        ORIENTATION_Rotate270, ORIENTATION_Unknown};
    for (u32 n = 0; n < 10; ++n) EXPECT_EQ(exif_orientation_from_tiff(n), expected[n]) << n;
}

TEST_F(Exif, SetFormatsShootingValues) {
    // Below one second the text is 1 over the shortened reciprocal: 1 / 0.3 = 3.33 gives 1/3.3.
    // Zero, NaN, infinity and a time as short as 1e-9 give empty text.
    const struct {
        f32 shutter;
        const char* text;
    } shutters[] = {
        {0.000125f, "1/8000"}, {30.0f, "30"},        {2.5f, "2.5"},   {0.004f, "1/250"},
        {0.5f, "1/2"},         {1.0f / 3.0f, "1/3"}, {0.3f, "1/3.3"}, {0.8f, "1/1.2"},
        {0.625f, "1/1.6"},     {0.0f, ""},           {NAN, ""},       {INFINITY, ""},
        {1e-9f, ""},
    };
    for (auto& s : shutters) {
        SCOPED_TRACE(s.shutter);
        exif_set(exif, 10, 20, ORIENTATION_Rotate90, 0, 2.8f, s.shutter, 400, 50);
        EXPECT_EQ(str(exif_shutter_speed(exif)), s.text);
    }
    const struct {
        f32 aperture;
        const char* text;
    } apertures[] = {{5.6f, "5.6"}, {8.0f, "8"}, {4.04f, "4"}, {0.0f, ""}, {NAN, ""}, {1e12f, ""}};
    for (auto& a : apertures) {
        SCOPED_TRACE(a.aperture);
        exif_set(exif, 10, 20, ORIENTATION_Rotate90, 0, a.aperture, 0.01f, 400, 50);
        EXPECT_EQ(str(exif_aperture(exif)), a.text);
    }

    // The ISO loses its fraction instead of being rounded: 400.7 reads back as 400.
    exif_set(exif, 160, 120, ORIENTATION_Rotate90, 0, 2.8f, 0.004f, 400.7f, 50);
    EXPECT_TRUE(exif_not_empty(exif));
    EXPECT_EQ(exif_width(exif), 160u);
    EXPECT_EQ(exif_height(exif), 120u);
    EXPECT_EQ(exif_orientation(exif), ORIENTATION_Rotate90);
    EXPECT_EQ(str(exif_iso(exif)), "400");
    EXPECT_EQ(str(exif_focal_length(exif)), "50.0");
    EXPECT_EQ(str(exif_date_captured(exif)), "");  // timestamp 0: absent

    exif_set(exif, 1, 1, ORIENTATION_None, 1706702400, NAN, NAN, 0, -1);
    EXPECT_EQ(str(exif_iso(exif)), "");
    EXPECT_EQ(str(exif_focal_length(exif)), "");
    // The expected text is built in local time, so the check does not depend on the time zone of
    // the machine.
    const std::time_t t = 1706702400;
    std::tm tm{};
    localtime_r(&t, &tm);
    char want[64];
    std::snprintf(want, sizeof want, "%04d%02d%02d %02d:%02d:%02d.000", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    EXPECT_EQ(str(exif_date_captured(exif)), want);

    exif_clear(exif);
    EXPECT_FALSE(exif_not_empty(exif));
    EXPECT_EQ(exif_orientation(exif), ORIENTATION_Unknown);
    EXPECT_EQ(str(exif_aperture(exif)), "");
}

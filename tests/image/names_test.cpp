// Name tables of the image pipeline: the stored spellings and their lookups.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "zw/core/string.h"
#include "zw/image/image_ag.h"

using namespace zw;

namespace {

// One row per enumeration: its name for failure messages, the expected spellings, and pointers to
// the three functions under test. A spelling's index is its enum value, so the order of the names
// matters.
struct table_t {
    const char* enumeration;
    std::vector<const char*> names;  // values 0, 1, ...
    const string_t& (*to_str)(u32);
    u32 (*from_str)(const string_t&);
    bool (*is_valid)(u32);
};

// ZW_TABLE(codectype, {...}) yields "codectype" and the functions codectype_to_str,
// codectype_from_str and codectype_is_valid. The list goes through __VA_ARGS__ because the
// preprocessor splits it at the commas inside the braces.
#define ZW_TABLE(e, ...) \
    table_t { #e, __VA_ARGS__, e##_to_str, e##_from_str, e##_is_valid }

std::string lower(std::string s) {
    // The cast is needed because tolower is undefined for negative char values.
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

TEST(ImageNames, PlainTablesRoundTripAndClampToUnknown) {
    const std::vector<table_t> tables = {
        ZW_TABLE(exiffield, {"Width", "Height", "Orientation", "DateCaptured", "Aperture", "ShutterSpeed", "ISO",
                             "FocalLength", "Barcode"}),
        ZW_TABLE(filtermode, {"Nearest", "Bilinear", "Lanczos", "Adaptive"}),
        ZW_TABLE(codectype, {"JPEG", "PNG", "Raw", "TGA", "TIFF", "Other"}),
        ZW_TABLE(orientation,
                 {"None", "Rotate270", "Rotate180", "Rotate90", "FlipY", "InverseTranspose", "FlipX", "Transpose"}),
        ZW_TABLE(pixelformat, {"RGB_888", "RGBA_8888", "ABGR_8888", "L_8"}),
    };
    for (const auto& t : tables) {
        SCOPED_TRACE(t.enumeration);
        // Unknown directly follows the last name, so it equals the number of names, such as 6 for
        // codectype.
        const u32 unknown = u32(t.names.size());
        for (u32 v = 0; v < unknown; ++v) {
            EXPECT_STREQ(string_cstr(t.to_str(v)), t.names[v]);
            // Looks up the lower-case spelling, which shows that the lookup ignores case.
            EXPECT_EQ(t.from_str(string_scope_t(lower(t.names[v]).c_str())), v);
            EXPECT_TRUE(t.is_valid(v));
        }
        // Tries the first value past the table, its neighbour and two far ones, up to the largest
        // u32.
        for (u32 v : {unknown, unknown + 1, 1000u, 0xFFFFFFFFu}) {
            EXPECT_STREQ(string_cstr(t.to_str(v)), "Unknown");
            EXPECT_FALSE(t.is_valid(v));
        }
        EXPECT_EQ(t.from_str(zw_STR("Unknown")), unknown);
        EXPECT_EQ(t.from_str(zw_STR("")), unknown);
    }
    EXPECT_EQ(ORIENTATION_Unknown, 8u);
    EXPECT_EQ(CODECTYPE_Unknown, 6u);
    EXPECT_EQ(orientation_from_str(zw_STR("rotate90")), ORIENTATION_Rotate90);
    EXPECT_EQ(codectype_from_str(zw_STR("raw")), CODECTYPE_Raw);
}

TEST(ImageNames, AlignmentIsAFlagTable) {
    const std::vector<std::pair<u32, const char*>> flags = {
        {1, "Center"}, {2, "Top"}, {4, "Left"}, {8, "Bottom"}, {16, "Right"}};
    for (auto& [value, name] : flags) {
        EXPECT_STREQ(string_cstr(alignment_to_str(value)), name);
        EXPECT_EQ(alignment_from_str(string_scope_t(lower(name).c_str())), value);
        EXPECT_TRUE(alignment_is_valid(value));
    }
    // 3 and 6 combine two flags and 32 lies past the last one; only single flags have a name.
    for (u32 v : {0u, 3u, 6u, 32u}) EXPECT_STREQ(string_cstr(alignment_to_str(v)), "None");
    EXPECT_TRUE(alignment_is_valid(0));
    EXPECT_FALSE(alignment_is_valid(3));
    EXPECT_FALSE(alignment_is_valid(32));
    EXPECT_EQ(alignment_from_str(zw_STR("None")), 0u);
    // An unknown name gives 0, the same as "None", so the result alone cannot tell the two apart.
    EXPECT_EQ(alignment_from_str(zw_STR("Middle")), 0u);
}

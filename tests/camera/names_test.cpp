// Camera keys and the camera name tables.
#include <gtest/gtest.h>

#include "test_support.h"
#include "zw/camera/camera.h"
#include "zw/core/msgnames.h"

using namespace zw;

namespace {

// Checks the lookups between numbers and names for camera keys and enumerations, including values
// just outside the valid ranges. Expected results are mostly literals in tables, so a renumbered
// entry fails here even if both directions still agree with each other. The last test registers
// the keys with the message layer and compares the names found there with the camera table.
std::string s(const string_t& t) { return string_cstr(t); }

class CameraNames : public zwtest::CoreTest {};

}  // namespace

TEST_F(CameraNames, KeysMapBothWays) {
    struct Case {
        u32 id;
        const char* name;
    };
    // Valid keys run from 1000 to 1135. The rows at 999 and 1136 lie one step outside, and the
    // last row is the largest u32.
    const Case cases[] = {
        {999, "Unknown"},
        {1000, "CameraInfo"},
        {1019, "CameraStatus"},
        {1127, "PhotoBarcodeLocationLeft"},
        {1135, "PhotoBackupStatus"},
        {1136, "Unknown"},
        {0xFFFFFFFFu, "Unknown"},
    };
    for (const Case& c : cases) EXPECT_EQ(s(camerakey_to_str(c.id)), c.name) << c.id;
    EXPECT_EQ(camerakey_from_str(zw_STR("camerastatus")), 1019u);
    EXPECT_EQ(camerakey_from_str(zw_STR("PHOTOBACKUPSTATUS")), 1135u);
    // "Unknown" is not the name of a key: it gives 1136, one past the last, as does a text that
    // merely begins with a key's name.
    EXPECT_EQ(camerakey_from_str(zw_STR("Unknown")), 1136u);
    EXPECT_EQ(camerakey_from_str(zw_STR("CameraStatusX")), 1136u);
    EXPECT_FALSE(camerakey_is_valid(999));
    EXPECT_TRUE(camerakey_is_valid(1000));
    EXPECT_TRUE(camerakey_is_valid(1135));
    EXPECT_FALSE(camerakey_is_valid(1136));
}

TEST_F(CameraNames, EnumerationsLookUpIgnoringCase) {
    struct Case {
        u32 (*from_str)(const string_t&);
        const char* name;
        u32 value;
    };
    // Spaces count in the comparison: "in progress" finds its entry, while "InProgress" gives the
    // fallback 5.
    const Case cases[] = {
        {camerastatus_from_str, "ready", CAMERASTATUS_Ready},
        {camerastatus_from_str, "READY", 3},
        {camerastatus_from_str, "Readyx", 6},
        {camerastatus_from_str, "Unknown", 6},
        {photobackupstatus_from_str, "in progress", PHOTOBACKUPSTATUS_InProgress},
        {photobackupstatus_from_str, "InProgress", 5},
        {photolocation_from_str, "local disk", PHOTOLOCATION_LocalDisk},
        {camerapropertytype_from_str, "pixelshiftmode", 13},
        {cameraupdateflag_from_str, "metadata", CAMERAUPDATEFLAG_Metadata},
        {cameraupdateflag_from_str, "None", 0},
        {cameraupdateflag_from_str, "nothing", 0},
    };
    for (const Case& c : cases) {
        string_scope_t name(c.name);
        EXPECT_EQ(c.from_str(name), c.value) << c.name;
    }
    EXPECT_EQ(s(photobackupstatus_to_str(2)), "In Progress");
    EXPECT_EQ(s(photobackupstatus_to_str(5)), "Unknown");
    // This number has its top bit set, so a range check done on signed values would see it as
    // negative.
    EXPECT_EQ(s(photobackupstatus_to_str(4000000000u)), "Unknown");
    EXPECT_EQ(s(camerapowersource_to_str(2)), "Unknown");
    EXPECT_EQ(s(camerapropertytype_to_str(CAMERAPROPERTYTYPE_ColourTemperature)), "ColourTemperature");
    // 0x48 is 0x40 and 0x08 together. A name belongs to a single flag, so a combination gives
    // "None" and is not valid below, although 0 is.
    EXPECT_EQ(s(cameraupdateflag_to_str(0x48)), "None");
    EXPECT_EQ(s(cameraupdateflag_to_str(0x1000000)), "None");
    EXPECT_EQ(s(cameraupdateflag_to_str(0x800000)), "PowerZoom");
    EXPECT_TRUE(cameraupdateflag_is_valid(0));
    EXPECT_TRUE(cameraupdateflag_is_valid(CAMERAUPDATEFLAG_PowerZoom));
    EXPECT_FALSE(cameraupdateflag_is_valid(0x48));
    EXPECT_FALSE(camerashutterbuttonstate_is_valid(3));
}

TEST_F(CameraNames, RegisterNamesEveryKeyForMessages) {
    // The keys must be registered before the message layer is asked for their names.
    camerakey_register();
    for (u32 id = 1000; id <= 1135; ++id) EXPECT_EQ(s(msg_field_name(u16(id))), s(camerakey_to_str(id)));
    EXPECT_EQ(msg_find_field(zw_STR("PhotoBackupStatus")), 1135u);
}

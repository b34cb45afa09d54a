// The application's message vocabulary.
#include "app_support.h"
#include "zw/app/appnames.h"
#include "zw/core/msgnames.h"

namespace {

// Pins the numbers and names of the message vocabulary. Names match whatever their case, and an
// unknown one gives a catch-all number instead of an error: "Bogus" is 3004 as a system message
// but 3003 as a system message key. The second test checks that the same numbers can be found
// through the general message lookups once the names are registered.
TEST(AppNames, LookupsIgnoreCaseAndCatchEverythingElse) {
    EXPECT_EQ(zw::imagemsgkey_from_name(zw_STR("textureid0")), 3312u);
    EXPECT_EQ(zw::imagemsgkey_from_name(zw_STR("NoSuchField")), 3323u);
    EXPECT_STREQ(zw::string_cstr(zw::scenepanetype_name(4)), "Live View");
    EXPECT_EQ(zw::scenepanetype_from_name(zw_STR("live view")), 4u);
    EXPECT_STREQ(zw::string_cstr(zw::appevent_name(3)), "None");
    EXPECT_STREQ(zw::string_cstr(zw::appevent_name(4096)), "CameraLost");
    EXPECT_TRUE(zw::appevent_is_valid(0));
    EXPECT_FALSE(zw::appevent_is_valid(3));
    EXPECT_EQ(zw::networkdiscoverymode_from_name(zw_STR("")), 3u);
    EXPECT_EQ(zw::systemmsg_from_name(zw_STR("shutdown")), 3003u);
    EXPECT_EQ(zw::systemmsg_from_name(zw_STR("Bogus")), 3004u);
    EXPECT_EQ(zw::systemmsgkey_from_name(zw_STR("Bogus")), 3003u);
    EXPECT_EQ(zw::pythonmsg_from_name(zw_STR("apievent")), 3402u);
    EXPECT_FALSE(zw::gpufonttype_is_valid(15));
    EXPECT_STREQ(zw::string_cstr(zw::networkstatus_name(7)), "Unknown");
}

TEST(AppNames, RegistrarsMakeTheNamesKnownToMessages) {
    zwtest::StdoutCapture quiet;
    zw::context_scope_t core;
    zw::appnames_register();
    zw::appnames_register();  // twice is harmless
    EXPECT_EQ(zw::msg_find_id(zw_STR("SetConfig")), 3000u);
    EXPECT_EQ(zw::msg_find_id(zw_STR("APIEvent")), 3402u);
    // Messages and fields are numbered apart: 3000 is both the message SetConfig and the field
    // ConfigKey.
    EXPECT_EQ(zw::msg_find_field(zw_STR("ConfigKey")), 3000u);
    EXPECT_EQ(zw::msg_find_field(zw_STR("MaxTextureSize")), 3322u);
    EXPECT_STREQ(zw::string_cstr(zw::msg_name(3003)), "Shutdown");
}

}  // namespace

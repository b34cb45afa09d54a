// The rig's vocabulary: message and key names, and their registration with
// the message system.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "test_support.h"
#include "zw/core/msgids.h"
#include "zw/core/msgnames.h"

using namespace zw;

namespace {

// Checks the fixed tables that map message and key ids to names and back, then what the message
// system knows once both tables are registered. Messages and keys are separate vocabularies over
// overlapping numbers, so the first test looks up each listed id in both.
std::string str(const string_t& s) { return string_cstr(s); }

class MsgIds : public zwtest::CoreTest {};

TEST_F(MsgIds, MessagesAndKeys) {
    struct Case {
        u32 id;
        const char* msg;
        const char* key;
    } cases[] = {
        {2000, "NetworkDiscovery", "NetworkTimestamp"},
        {2011, "Shoot", "NodeUpTime"},
        {2012, "Autofocus", "TransferData"},
        {2022, "Reshoot", "TransferStatus"},
        {2025, "SyncClocks", "Unknown"},
        {2026, "CheckClocks", "NodeDiskSpace"},
        {2032, "Synchronise", "NodeMemoryUsage"},
        {2033, "TransferPhoto", "Unknown"},
        {2034, "Unknown", "Unknown"},
        {2043, "Unknown", "Unknown"},
        {2044, "IncrementProperty", "Unknown"},
        {2060, "CancelTrigger", "Unknown"},
        {2062, "CancelBackup", "Unknown"},
        {2063, "Unknown", "Unknown"},
        {0, "Unknown", "Unknown"},
        {1999, "Unknown", "Unknown"},
        {65535, "Unknown", "Unknown"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(str(gridmsg_to_str(c.id)), c.msg) << c.id;
        EXPECT_EQ(str(gridkey_to_str(c.id)), c.key) << c.id;
    }
    EXPECT_EQ(gridmsg_from_str(string_scope_t("shoot")), 2011u);
    // A name that is not found gives the number after the last named id: 2063 for messages, 2033
    // for keys.
    EXPECT_EQ(gridmsg_from_str(string_scope_t("Unknown")), 2063u);
    EXPECT_EQ(gridmsg_from_str(string_scope_t("")), 2063u);
    EXPECT_EQ(gridkey_from_str(string_scope_t("nodekey")), 2006u);
    EXPECT_EQ(gridkey_from_str(string_scope_t("Unknown")), 2033u);
    // 2034 has no name yet counts as valid, so validity does not mean that a name exists.
    EXPECT_TRUE(gridmsg_is_valid(2034));
    EXPECT_FALSE(gridmsg_is_valid(2063));
    EXPECT_FALSE(gridkey_is_valid(2033));
    // Every named id maps back from its name in another case.
    for (u32 id = 2000; id < 2063; ++id) {
        std::string name = str(gridmsg_to_str(id));
        // Ids without a name are left out, as "Unknown" maps to 2063 and not back to them.
        if (name == "Unknown") continue;
        for (char& ch : name) ch = char(std::tolower(ch));
        EXPECT_EQ(gridmsg_from_str(string_scope_t(name.c_str())), id) << name;
    }
}

TEST_F(MsgIds, RegisteredNames) {
    gridmsg_register();
    gridkey_register();
    EXPECT_EQ(msg_find_id(string_scope_t("TransferPhoto")), 2033u);
    EXPECT_EQ(msg_find_field(string_scope_t("TransferData")), 2012u);
    // The placeholder name is not registered: the lookup gives 0, and unnamed ids give an empty
    // name.
    EXPECT_EQ(msg_find_id(string_scope_t("Unknown")), 0u);
    EXPECT_EQ(str(msg_field_name(2025)), "");
    EXPECT_EQ(str(msg_name(2034)), "");
}

}  // namespace

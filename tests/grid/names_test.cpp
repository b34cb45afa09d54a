// The grid vocabulary: message and key names, the five enumerations and the
// registration of the names with the message system.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "zw/grid/grid.h"
#include "zw/core/msgnames.h"

using namespace zw;

namespace {

std::string str(const string_t& s) { return string_cstr(s); }

class GridNames : public zwtest::CoreTest {};

TEST_F(GridNames, MessagesAndKeys) {
    struct Case {
        u32 id;
        const char* msg;
        const char* key;
    } cases[] = {
        {2000, "NetworkDiscovery", "NetworkTimestamp"},
        {2011, "Shoot", "NodeUpTime"},
        {2012, "Autofocus", "TransferData"},
        {2022, "Reshoot", "Unknown"},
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
    EXPECT_EQ(gridmsg_from_str(string_scope_t("Unknown")), 2063u);
    EXPECT_EQ(gridmsg_from_str(string_scope_t("")), 2063u);
    EXPECT_EQ(gridkey_from_str(string_scope_t("nodekey")), 2006u);
    EXPECT_EQ(gridkey_from_str(string_scope_t("Unknown")), 2033u);
    EXPECT_TRUE(gridmsg_is_valid(2034));
    EXPECT_FALSE(gridmsg_is_valid(2063));
    EXPECT_FALSE(gridkey_is_valid(2033));
    // Every named id maps back from its name in another case.
    for (u32 id = 2000; id < 2063; ++id) {
        std::string name = str(gridmsg_to_str(id));
        if (name == "Unknown") continue;
        for (char& ch : name) ch = char(std::tolower(ch));
        EXPECT_EQ(gridmsg_from_str(string_scope_t(name.c_str())), id) << name;
    }
}

TEST_F(GridNames, Enumerations) {
    EXPECT_EQ(gridnetworkmode_from_str(string_scope_t("master")), GRIDNETWORKMODE_Master);
    EXPECT_EQ(str(gridnetworkmode_to_str(7)), "Unknown");
    EXPECT_EQ(gridselection_from_str(string_scope_t("Group")), GRIDSELECTION_Unknown);
    EXPECT_EQ(GRIDSELECTION_Unknown, 4u);
    struct Enum {
        const string_t& (*to_str)(u32);
        u32 (*from_str)(const string_t&);
        bool (*is_valid)(u32);
        std::vector<std::string> names;
    } enums[] = {
        {gridnetworkmode_to_str, gridnetworkmode_from_str, gridnetworkmode_is_valid, {"P2P", "Master", "Slave"}},
        {gridselection_to_str, gridselection_from_str, gridselection_is_valid, {"None", "Single", "Multiple", "All"}},
        {gridnodestatus_to_str, gridnodestatus_from_str, gridnodestatus_is_valid,
         {"Disconnected", "Pending", "Ready", "Busy", "Error", "Removed"}},
        {networktransfermode_to_str, networktransfermode_from_str, networktransfermode_is_valid, {"None", "All", "JPEG"}},
        {gridtransferstatus_to_str, gridtransferstatus_from_str, gridtransferstatus_is_valid,
         {"None", "IsPending", "InProgress", "Complete"}},
    };
    for (const Enum& e : enums) {
        u32 n = u32(e.names.size());
        for (u32 v = 0; v < n; ++v) {
            EXPECT_EQ(str(e.to_str(v)), e.names[v]);
            EXPECT_TRUE(e.is_valid(v));
            std::string upper = e.names[v], lower = e.names[v];
            for (char& ch : upper) ch = char(std::toupper(ch));
            for (char& ch : lower) ch = char(std::tolower(ch));
            EXPECT_EQ(e.from_str(string_scope_t(upper.c_str())), v) << upper;
            EXPECT_EQ(e.from_str(string_scope_t(lower.c_str())), v) << lower;
        }
        EXPECT_EQ(str(e.to_str(n)), "Unknown");
        EXPECT_EQ(str(e.to_str(0xFFFFFFFFu)), "Unknown");
        EXPECT_FALSE(e.is_valid(n));
        EXPECT_EQ(e.from_str(string_scope_t("bogus")), n);
    }
}

TEST_F(GridNames, RegisteredNames) {
    gridmsg_register();
    gridkey_register();
    EXPECT_EQ(msg_find_id(string_scope_t("TransferPhoto")), 2033u);
    EXPECT_EQ(msg_find_field(string_scope_t("TransferData")), 2012u);
    EXPECT_EQ(msg_find_id(string_scope_t("Unknown")), 0u);
    EXPECT_EQ(str(msg_field_name(2022)), "");
    EXPECT_EQ(str(msg_name(2034)), "");
}

}  // namespace

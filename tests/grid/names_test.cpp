// The grid's five enumerations whose names travel in messages.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "zw/grid/grid.h"

using namespace zw;

namespace {

// Gives gtest a std::string, so names are compared by content and printed on failure.
std::string str(const string_t& s) { return string_cstr(s); }

class GridNames : public zwtest::CoreTest {};

TEST_F(GridNames, Enumerations) {
    EXPECT_EQ(gridnetworkmode_from_str(string_scope_t("master")), GRIDNETWORKMODE_Master);
    EXPECT_EQ(str(gridnetworkmode_to_str(7)), "Unknown");
    // Group is not among this enumeration's names, and an unknown name gives the value after the
    // last one: 4, behind None, Single, Multiple and All.
    EXPECT_EQ(gridselection_from_str(string_scope_t("Group")), GRIDSELECTION_Unknown);
    EXPECT_EQ(GRIDSELECTION_Unknown, 4u);
    struct Enum {
        const string_t& (*to_str)(u32);
        u32 (*from_str)(const string_t&);
        bool (*is_valid)(u32);
        // A name's index is its enumeration value, so the order of the entries matters.
        std::vector<std::string> names;
    } enums[] = {
        {gridnetworkmode_to_str, gridnetworkmode_from_str, gridnetworkmode_is_valid, {"P2P", "Master", "Slave"}},
        {gridselection_to_str, gridselection_from_str, gridselection_is_valid, {"None", "Single", "Multiple", "All"}},
        {gridnodestatus_to_str,
         gridnodestatus_from_str,
         gridnodestatus_is_valid,
         {"Disconnected", "Pending", "Ready", "Busy", "Error", "Removed"}},
        {networktransfermode_to_str,
         networktransfermode_from_str,
         networktransfermode_is_valid,
         {"None", "All", "JPEG"}},
        {gridtransferstatus_to_str,
         gridtransferstatus_from_str,
         gridtransferstatus_is_valid,
         {"None", "IsPending", "InProgress", "Complete"}},
    };
    for (const Enum& e : enums) {
        u32 n = u32(e.names.size());
        for (u32 v = 0; v < n; ++v) {
            EXPECT_EQ(str(e.to_str(v)), e.names[v]);
            EXPECT_TRUE(e.is_valid(v));
            // Parsing must ignore case: Pending is tried as PENDING and as pending, and both must
            // give 1.
            std::string upper = e.names[v], lower = e.names[v];
            for (char& ch : upper) ch = char(std::toupper(ch));
            for (char& ch : lower) ch = char(std::tolower(ch));
            EXPECT_EQ(e.from_str(string_scope_t(upper.c_str())), v) << upper;
            EXPECT_EQ(e.from_str(string_scope_t(lower.c_str())), v) << lower;
        }
        EXPECT_EQ(str(e.to_str(n)), "Unknown");
        EXPECT_EQ(str(e.to_str(0xFFFFFFFFu)), "Unknown");
        // The count of names is the first invalid value and also what from_str returns for a name
        // it does not know: 3 for the network modes, 6 for the node status.
        EXPECT_FALSE(e.is_valid(n));
        EXPECT_EQ(e.from_str(string_scope_t("bogus")), n);
    }
}

}  // namespace

// Generated name tables of the core enumerations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zw/core/core_ag.h"
#include "zw/core/string.h"

using namespace zw;

namespace {

// Sets the expected values and names of one enumeration beside its three lookup functions. These
// take and return plain u32, so a single loop can check enumerations of different types.
struct table_t {
    const char* enumeration;
    // Selects the fallback rules: with true a failed lookup gives "None" or 0, with false it gives
    // "Unknown" or the number of values.
    bool flags;
    // A row without flags must list its values from 0 with no gaps, because the test takes the
    // size as the first invalid value. A row with flags needs at least two entries, since the test
    // combines the first two.
    std::vector<std::pair<u32, const char*>> values;
    const string_t& (*name)(u32);
    u32 (*from_name)(const string_t&);
    bool (*is_valid)(u32);
};

// Commas inside braces still split macro arguments, so the value list arrives through the variadic
// part. For msgtype the row gets the string "msgtype" and the functions msgtype_name,
// msgtype_from_name and msgtype_is_valid, in the field order of table_t.
#define ZW_TABLE(e, flags, ...) \
    table_t { #e, flags, __VA_ARGS__, e##_name, e##_from_name, e##_is_valid }

const std::vector<table_t>& tables() {
    static const std::vector<table_t> t = {
        ZW_TABLE(bufferflag, true, {{4, "DoNotShare"}, {8, "AutoResize"}, {16, "FreeOnClear"}}),
        ZW_TABLE(bufferstorage, false, {{0, "ConstReference"}, {1, "StaticData"}, {2, "DynamicAllocation"}}),
        ZW_TABLE(channelflag, true,
                 {{4, "DoNotWait"}, {8, "DoNotCompete"}, {16, "DisableWriteLock"}, {32, "DisableLogging"}}),
        ZW_TABLE(contextslot, false,
                 {{0, "Database"},
                  {1, "Reserved0"},
                  {2, "Reserved1"},
                  {3, "Reserved2"},
                  {4, "Slot0"},
                  {5, "Slot1"},
                  {6, "Slot2"},
                  {7, "Slot3"}}),
        ZW_TABLE(fileflag, true,
                 {{1, "Read"},
                  {2, "Write"},
                  {4, "Append"},
                  {8, "SafeSave"},
                  {16, "TextTerminator"},
                  {32, "UTF8Bom"},
                  {64, "CreateDir"},
                  {128, "Exclusive"}}),
        ZW_TABLE(
            loglevel, true,
            {{1, "Info"}, {2, "Perf"}, {4, "Debug"}, {8, "Error"}, {16, "Trace"}, {32, "Warning"}, {64, "Verbose"}}),
        ZW_TABLE(logcategory, false,
                 {{0, "App"},
                  {1, "Camera"},
                  {2, "Database"},
                  {3, "Example"},
                  {4, "Font"},
                  {5, "General"},
                  {6, "Graphics"},
                  {7, "Image"},
                  {8, "Message"},
                  {9, "Network"},
                  {10, "Script"},
                  {11, "Test"}}),
        ZW_TABLE(memoryflag, true, {{1, "DoNotTrack"}, {2, "ZeroClear"}}),
        ZW_TABLE(msgdatatype, false,
                 {{0, "Bool"},
                  {1, "S32"},
                  {2, "U32"},
                  {3, "S64"},
                  {4, "U64"},
                  {5, "F32"},
                  {6, "Str"},
                  {7, "AStr"},
                  {8, "Raw"},
                  {9, "Object"},
                  {10, "Array"}}),
        ZW_TABLE(msgflag, true, {{1, "Nack"}, {2, "TransportLayer"}}),
        ZW_TABLE(msgtype, false, {{0, "Request"}, {1, "Reply"}, {2, "Event"}}),
        ZW_TABLE(recordslot, false,
                 {{0, "Config"},
                  {1, "Reserved0"},
                  {2, "Reserved1"},
                  {3, "Reserved2"},
                  {4, "Slot0"},
                  {5, "Slot1"},
                  {6, "Slot2"},
                  {7, "Slot3"}}),
        ZW_TABLE(resourceslot, false,
                 {{0, "File"},
                  {1, "Image"},
                  {2, "EXIF"},
                  {3, "Histogram"},
                  {4, "Reserved0"},
                  {5, "Slot0"},
                  {6, "Slot1"},
                  {7, "Slot2"},
                  {8, "Slot3"}}),
        ZW_TABLE(directorytype, false,
                 {{0, "Home"},
                  {1, "Exe"},
                  {2, "Temp"},
                  {3, "Current"},
                  {4, "AppData"},
                  {5, "LocalAppData"},
                  {6, "AppBundle"},
                  {7, "AppResource"},
                  {8, "ProgramFiles"}}),
        ZW_TABLE(timeunit, false,
                 {{0, "Ticks"},
                  {1, "Microseconds"},
                  {2, "Milliseconds"},
                  {3, "Seconds"},
                  {4, "Minutes"},
                  {5, "Hours"},
                  {6, "Days"},
                  {7, "Zero"},
                  {8, "Infinite"}}),
        ZW_TABLE(tlsslot, false,
                 {{0, "Database"},
                  {1, "ImageCodec"},
                  {2, "PixelEngine"},
                  {3, "Reserved0"},
                  {4, "Slot0"},
                  {5, "Slot1"},
                  {6, "Slot2"},
                  {7, "Slot3"}}),
    };
    return t;
}

std::string lower(std::string s) {
    // std::tolower is undefined for negative values other than EOF, and plain char may be signed,
    // hence the cast to unsigned char first.
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Checks each row in both directions, value to name and name to value, and then the fallbacks for
// its kind of enumeration.
TEST(Names, EveryEnumerationNamesLooksUpAndValidates) {
    // A dropped row would otherwise pass unnoticed; adding one means raising this count.
    ASSERT_EQ(tables().size(), 16u);
    for (const auto& t : tables()) {
        SCOPED_TRACE(t.enumeration);
        for (auto& [value, name] : t.values) {
            EXPECT_STREQ(string_cstr(t.name(value)), name);
            // The lookup has to ignore case: "DoNotShare" is searched as "donotshare" and must
            // still give 4.
            string_scope_t folded(lower(name).c_str());
            EXPECT_EQ(t.from_name(folded), value);
            EXPECT_TRUE(t.is_valid(value));
        }
        const u32 count = u32(t.values.size());
        if (t.flags) {
            EXPECT_STREQ(string_cstr(t.name(0)), "None");
            EXPECT_TRUE(t.is_valid(0));
            // A combination of bits is not a value of its own: for fileflag 1 | 2 is 3, which is
            // named "None" and invalid, while 0 has the same name but is valid.
            u32 two_bits = t.values[0].first | t.values[1].first;
            EXPECT_STREQ(string_cstr(t.name(two_bits)), "None");
            EXPECT_FALSE(t.is_valid(two_bits));
            // A result of 0 can mean the name "None" or a text that matched nothing; the two
            // cannot be told apart.
            EXPECT_EQ(t.from_name(zw_STR("None")), 0u);
            EXPECT_EQ(t.from_name(zw_STR("nothing")), 0u);
        } else {
            // 4000000000 lies above the signed 32-bit maximum, so a check that compared as signed
            // would see a negative number and accept it.
            for (u32 v : {count, count + 1, 4000000000u}) {
                EXPECT_STREQ(string_cstr(t.name(v)), "Unknown");
                EXPECT_FALSE(t.is_valid(v));
            }
            // The count doubles as the unknown result: msgtype has the values 0 to 2, so unmatched
            // text gives 3.
            EXPECT_EQ(t.from_name(zw_STR("Unknown")), count);
            EXPECT_EQ(t.from_name(zw_STR("nothing")), count);
        }
    }
}

TEST(Names, ExamplesFromUse) {
    EXPECT_EQ(msgtype_from_name(zw_STR("reply")), MSGTYPE_Reply);
    EXPECT_EQ(msgtype_from_name(zw_STR("Notify")), 3u);
    EXPECT_EQ(fileflag_from_name(zw_STR("utf8bom")), FILEFLAG_UTF8Bom);
    // 12 is 4 | 8, Debug and Error together, so no single name fits.
    EXPECT_STREQ(string_cstr(loglevel_name(12)), "None");
    EXPECT_FALSE(loglevel_is_valid(12));
    // 2 is a single bit, but the values of bufferflag start at 4; looking for one set bit is not
    // enough to validate.
    EXPECT_FALSE(bufferflag_is_valid(2));
    EXPECT_FALSE(memoryflag_is_valid(3));
    EXPECT_STREQ(string_cstr(timeunit_name(TIMEUNIT_Zero)), "Zero");
    EXPECT_STREQ(string_cstr(timeunit_name(TIMEUNIT_Infinite)), "Infinite");
    // the names are constant records: no memory of their own
    EXPECT_EQ(logcategory_name(LOGCATEGORY_General).buffer.mem, nullptr);
}

// Generated PTP name tables: counts per protocol, name round trips, and the
// spot checks of operations, responses, events, formats, properties, vendors,
// models and value texts.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "test_support.h"
#include "zw/mtp/mtp_ag.h"
#include "zw/mtp/mtpvalue.h"

using namespace zw;

namespace {

// Sweeps the generated code-to-name tables through function pointers, so one loop can drive every
// table that is keyed by protocol and code. The sweep pins three things together: how many codes a
// protocol knows, that validity agrees with the name "Unknown", and that a name leads back to its
// code. The other tests pin single entries, the tables without a protocol argument, the matching
// of free vendor and model text, and the text given to a property value. No test here needs a
// device or depends on another test. A regenerated table that gains or loses entries needs its
// expected numbers changed here too.
class MtpNamesTest : public zwtest::CoreTest {};

using to_str_fn = const string_t& (*)(u32, u32);
using is_valid_fn = bool (*)(u32, u32);
using from_str_fn = u32 (*)(u32, const string_t&);

// Ties together the three functions of one table. The first argument is the protocol in all of
// them; the second is a code for to_str and is_valid, and a text for from_str.
struct keyed_t {
    const char* name;
    to_str_fn to_str;
    is_valid_fn is_valid;
    from_str_fn from_str;
    // Indexed by protocol number. Each count covers all codes valid under that protocol, so
    // Canon's 131 operations are a total, not an addition to the 36 of Standard.
    u32 counts[6];  // Standard, Canon, Fujifilm, Nikon, SonyAlpha, SonyUMC
};

// The three functions in a row must belong to the same table, because the sweep feeds the names
// from one straight into the next.
const keyed_t keyed_tables[] = {
    {"operations", mtpoperation_to_str, mtpoperation_is_valid, mtpoperation_from_str, {36, 131, 36, 78, 43, 42}},
    {"responses", mtpresponse_to_str, mtpresponse_is_valid, mtpresponse_from_str, {44, 45, 44, 63, 44, 44}},
    {"events", mtpevent_to_str, mtpevent_is_valid, mtpevent_from_str, {18, 42, 18, 23, 22, 19}},
    {"formats", mtpobjectformat_to_str, mtpobjectformat_is_valid, mtpobjectformat_from_str, {73, 78, 73, 73, 75, 75}},
    {"properties", mtpproperty_to_str, mtpproperty_is_valid, mtpproperty_from_str, {67, 188, 233, 352, 86, 114}},
};

// Works on a copy, since the table's own strings are shared and const.
std::string with_case(const char* text, int (*conv)(int)) {
    std::string s = text;
    // tolower and toupper are defined only for unsigned char values and EOF, so a negative char
    // must be cast before the call.
    for (char& c : s) c = char(conv(static_cast<unsigned char>(c)));
    return s;
}

// Tries every 16-bit code of every keyed table under known and unknown protocol numbers, and
// counts the valid ones.
TEST_F(MtpNamesTest, KeyedTablesNameTheirCodesPerProtocol) {
    for (const auto& t : keyed_tables) {
        SCOPED_TRACE(t.name);
        // 0 to 5 have their own column in counts; 6, 7 and 1000 stand for protocols without one.
        for (u32 protocol : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 1000u}) {
            SCOPED_TRACE(protocol);
            // An unlisted protocol must behave like Standard: 1000 reads counts[0], so 36
            // operations are expected.
            const u32 expected = t.counts[protocol < 6 ? protocol : 0];
            u32 count = 0;
            // The counter is wider than 16 bits on purpose; a 16-bit one would wrap from 0xFFFF to
            // 0 and never end the loop.
            for (u32 code = 0; code <= 0xFFFF; ++code) {
                const string_t& name = t.to_str(protocol, code);
                const bool valid = t.is_valid(protocol, code);
                EXPECT_EQ(valid, !string_eq_cstr(name, "Unknown")) << code;
                // "Unknown" maps back to 0 and not to the code asked for, so invalid codes can't
                // take part in the round trip.
                if (!valid) continue;
                ++count;
                // Every name, in either case, maps back to its code whatever the protocol.
                string_scope_t lower(with_case(string_cstr(name), ::tolower).c_str());
                string_scope_t upper(with_case(string_cstr(name), ::toupper).c_str());
                // The lookups use protocols 6 and 0, not the one being swept. That works only
                // while a name stands for a single code in its table; two codes sharing a name
                // would fail here for one of them.
                EXPECT_EQ(t.from_str(6, lower), code) << string_cstr(name);
                EXPECT_EQ(t.from_str(0, upper), code) << string_cstr(name);
            }
            EXPECT_EQ(count, expected);
            // This is 0x11001, whose low 16 bits are the valid operation 0x1001. A lookup that cut
            // the code to 16 bits would return GetDeviceInfo instead of "Unknown".
            EXPECT_STREQ(string_cstr(t.to_str(protocol, 0x10000u | 0x1001u)), "Unknown");
            EXPECT_FALSE(t.is_valid(protocol, 0xFFFFFFFFu));
        }
        // A text that names nothing gives 0, and so does the literal word "Unknown".
        EXPECT_EQ(t.from_str(1, zw_STR("Unknown")), 0u);
        EXPECT_EQ(t.from_str(1, zw_STR("")), 0u);
    }
}

TEST_F(MtpNamesTest, KeyedSpotChecks) {
    struct row_t {
        to_str_fn to_str;
        u32 protocol;
        u32 code;
        const char* name;
    };
    // Several codes recur under different protocols to show that the protocol picks the name:
    // 0x9201 is Nikon_StartLiveView for Nikon, SonyAlpha_SetPCMode for SonyAlpha and "Unknown" for
    // SonyUMC.
    const row_t rows[] = {
        {mtpoperation_to_str, MTPPROTOCOL_Canon, 0x9116, "Canon_GetEvent"},
        {mtpoperation_to_str, MTPPROTOCOL_Standard, 0x9116, "Unknown"},
        {mtpoperation_to_str, MTPPROTOCOL_Nikon, 0x9116, "Unknown"},
        {mtpoperation_to_str, 6, 0x9116, "Unknown"},
        {mtpoperation_to_str, 7, 0x1001, "GetDeviceInfo"},
        {mtpoperation_to_str, 1000, 0x1001, "GetDeviceInfo"},
        {mtpoperation_to_str, MTPPROTOCOL_Nikon, 0x9201, "Nikon_StartLiveView"},
        {mtpoperation_to_str, MTPPROTOCOL_SonyAlpha, 0x9201, "SonyAlpha_SetPCMode"},
        {mtpoperation_to_str, MTPPROTOCOL_SonyUMC, 0x9201, "Unknown"},
        {mtpoperation_to_str, MTPPROTOCOL_SonyAlpha, 0x9206, "Unknown"},
        {mtpoperation_to_str, MTPPROTOCOL_Nikon, 0x9206, "Nikon_AfDriveCancel"},
        {mtpresponse_to_str, MTPPROTOCOL_Standard, 1, "TriggerLatchCancelled"},
        {mtpresponse_to_str, MTPPROTOCOL_Standard, 0x2001, "OK"},
        {mtpresponse_to_str, MTPPROTOCOL_Canon, 0xA102, "Canon_ObjectNotReady"},
        {mtpresponse_to_str, MTPPROTOCOL_Nikon, 0xA102, "Unknown"},
        {mtpevent_to_str, MTPPROTOCOL_Canon, 0xC101, "Canon_RequestGetEvent"},
        {mtpevent_to_str, MTPPROTOCOL_Nikon, 0xC101, "Nikon_ObjectAddedInSdram"},
        {mtpevent_to_str, MTPPROTOCOL_Fujifilm, 0xC101, "Unknown"},
        {mtpobjectformat_to_str, MTPPROTOCOL_Canon, 0xB101, "Canon_CRW"},
        {mtpobjectformat_to_str, MTPPROTOCOL_SonyAlpha, 0xB101, "SonyAlpha_ARW"},
        {mtpobjectformat_to_str, MTPPROTOCOL_SonyUMC, 0xB101, "SonyUMC_ARW"},
        {mtpobjectformat_to_str, MTPPROTOCOL_Nikon, 0xB984, "3GPContainer"},
        {mtpproperty_to_str, MTPPROTOCOL_Canon, 0xD101, "Canon_Aperture"},
        {mtpproperty_to_str, MTPPROTOCOL_Nikon, 0xD101, "Nikon_ExternalDCIN"},
        {mtpproperty_to_str, MTPPROTOCOL_Fujifilm, 0xD101, "Unknown"},
        {mtpproperty_to_str, MTPPROTOCOL_SonyAlpha, 0xD101, "Unknown"},
        {mtpproperty_to_str, MTPPROTOCOL_SonyUMC, 0xD101, "Unknown"},
        {mtpproperty_to_str, MTPPROTOCOL_Standard, 0xD101, "Unknown"},
        {mtpproperty_to_str, MTPPROTOCOL_Nikon, 0xD239, "Nikon_ExposureBaseCompHighlight"},
        {mtpproperty_to_str, MTPPROTOCOL_SonyAlpha, 0xD239, "SonyAlpha_PXShootStatus"},
        {mtpproperty_to_str, MTPPROTOCOL_Fujifilm, 0xD156, "Fujifilm_LensVer"},
        {mtpproperty_to_str, 6, 0x5005, "WhiteBalance"},
        {mtpproperty_to_str, 6, 0xDC41, "PersistentUniqueObjectIdentifier"},
        {mtpproperty_to_str, MTPPROTOCOL_SonyUMC, 0xD6F2, "SonyUMC_ISO"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_STREQ(string_cstr(r.to_str(r.protocol, r.code)), r.name);
    }
    EXPECT_FALSE(mtpproperty_is_valid(MTPPROTOCOL_Standard, 0xD101));
    // Lookup by name ignores the protocol argument as well as the case: the next line finds a
    // Canon operation while asking as Standard.
    EXPECT_EQ(mtpoperation_from_str(MTPPROTOCOL_Nikon, zw_STR("skip")), 0x9820u);
    EXPECT_EQ(mtpoperation_from_str(MTPPROTOCOL_Standard, zw_STR("canon_getevent")), 0x9116u);
    // Names to codes is many to one: sonyumc_arw and Canon_CRW both give 0xB101, so a code alone
    // can't tell which name it came from.
    EXPECT_EQ(mtpobjectformat_from_str(0, zw_STR("sonyumc_arw")), 0xB101u);
    EXPECT_EQ(mtpobjectformat_from_str(0, zw_STR("Canon_CRW")), 0xB101u);
    EXPECT_EQ(mtpproperty_from_str(MTPPROTOCOL_Canon, zw_STR("nikon_shootingbanknamea")), 0xD011u);
    EXPECT_EQ(mtpproperty_from_str(MTPPROTOCOL_Canon, zw_STR("Unknown")), 0u);
    // The generated constants must carry the same numbers as the tables.
    EXPECT_EQ(MTPOPERATION_Canon_GetEvent, 0x9116u);
    EXPECT_EQ(MTPOBJECTFORMAT_3GPContainer, 0xB984u);
}

// mtpproperty_protocol gives the vendor protocol when the code has a name of that vendor's own,
// and 0 otherwise. The closing sweep compares addresses, not texts, so both calls must return the
// very same string object for every code from 0xD000 to 0xDFFF.
TEST_F(MtpNamesTest, PropertyProtocols) {
    struct row_t {
        u32 protocol, code, expected;
    };
    // Canon keeps its protocol for 0xD101 but gets 0 for 0x5005, which has a standard name, and 0
    // for 0xD118.
    const row_t rows[] = {
        {MTPPROTOCOL_Canon, 0xD101, MTPPROTOCOL_Canon},
        {MTPPROTOCOL_Fujifilm, 0xD101, 0},
        {MTPPROTOCOL_Canon, 0x5005, 0},
        {MTPPROTOCOL_Canon, 0xD118, 0},
        {6, 0xD101, 0},
        {MTPPROTOCOL_Standard, 0xD101, 0},
        {MTPPROTOCOL_SonyUMC, 0xD6F2, MTPPROTOCOL_SonyUMC},
        {MTPPROTOCOL_Nikon, 0xD239, MTPPROTOCOL_Nikon},
    };
    for (const auto& r : rows)
        EXPECT_EQ(mtpproperty_protocol(r.protocol, r.code), r.expected) << r.protocol << " " << r.code;
    // A descriptor named under its recorded protocol reads as under the camera's.
    for (u32 protocol = 0; protocol < 7; ++protocol)
        for (u32 code = 0xD000; code <= 0xDFFF; ++code)
            ASSERT_EQ(&mtpproperty_to_str(mtpproperty_protocol(protocol, code), code),
                      &mtpproperty_to_str(protocol, code));
}

// Covers the tables that are looked up by code alone, without a protocol.
TEST_F(MtpNamesTest, PlainAndCodedTables) {
    EXPECT_STREQ(string_cstr(mtpdatatype_to_str(0)), "Unknown");
    EXPECT_STREQ(string_cstr(mtpdatatype_to_str(0x400B)), "Unknown");
    EXPECT_STREQ(string_cstr(mtpdatatype_to_str(0xFFFF)), "STR");
    EXPECT_EQ(mtpdatatype_from_str(zw_STR("astr")), 0x4FFFu);
    EXPECT_EQ(mtpdatatype_from_str(zw_STR("Unknown")), 0u);
    EXPECT_TRUE(mtpdatatype_is_valid(0x4FFF));
    u32 datatypes = 0;
    // Adds each bool as 0 or 1. The range runs past 0xFFFF so that a lookup cutting codes to 16
    // bits would count every type twice, 44 instead of 22.
    for (u32 code = 0; code <= 0x1FFFF; ++code) datatypes += mtpdatatype_is_valid(code);
    EXPECT_EQ(datatypes, 22u);

    EXPECT_STREQ(string_cstr(mtpformflag_to_str(0xFF)), "Unknown");
    EXPECT_STREQ(string_cstr(mtpformflag_to_str(7)), "LongString");
    EXPECT_EQ(mtpformflag_from_str(zw_STR("longstring")), 7u);
    // A miss gives 255 here, not 0 as for data types, and 0xFF in turn reads as "Unknown".
    EXPECT_EQ(mtpformflag_from_str(zw_STR("Circle")), 255u);
    EXPECT_TRUE(mtpformflag_is_valid(7));
    EXPECT_FALSE(mtpformflag_is_valid(8));

    // 6 has no name of its own, so "Sony" does not survive a round trip the way "canon" does.
    EXPECT_EQ(mtpprotocol_from_str(zw_STR("Sony")), 6u);
    EXPECT_EQ(mtpprotocol_from_str(zw_STR("canon")), 1u);
    EXPECT_STREQ(string_cstr(mtpprotocol_to_str(6)), "Unknown");
    // Taken as a signed 32-bit number this would be negative and could slip under an upper bound
    // check.
    EXPECT_STREQ(string_cstr(mtpprotocol_to_str(4000000000u)), "Unknown");
    EXPECT_STREQ(string_cstr(mtpprotocol_to_str(4)), "SonyAlpha");
}

TEST_F(MtpNamesTest, VendorsAndModels) {
    struct vendor_row_t {
        const char* text;
        u32 vendor;
    };
    // Vendor numbers are not protocol numbers: Canon is vendor 0 but protocol 1. The vendor is
    // found inside a longer text, "Sony and Nikon" gives Nikon although Sony comes first, and no
    // match gives 5.
    const vendor_row_t vendors[] = {
        {"Canon Inc.", 0}, {"Nikon Corporation", 2}, {"Sony Corporation", 4}, {"RICOH IMAGING", 3}, {"Olympus", 5},
        {"", 5},           {"Sony and Nikon", 2},    {"FUJIFILM", 1},
    };
    for (const auto& r : vendors) EXPECT_EQ(mtpvendor_from_str(string_scope_t(r.text)), r.vendor) << r.text;
    EXPECT_STREQ(string_cstr(mtpvendor_to_str(3)), "Ricoh");
    EXPECT_STREQ(string_cstr(mtpvendor_to_str(5)), "Unknown");

    struct model_row_t {
        u32 vendor;
        const char* text;
        u32 model;
    };
    // 150 means no model: it comes back for a Canon text that matches nothing and for any text
    // under vendor 5 or 9, which have no models.
    const model_row_t models[] = {
        {0, "Canon EOS 5D MarkIII", 8},
        {0, "Canon EOS 5D Mark III", 6},
        {0, "Canon EOS R6m2", 49},
        {0, "Canon PowerShot G7 X", 46},
        {0, "Canon EOS M50", 150},
        {0, "Canon EOS 1D X MarkII", 5},
        {0, "Canon EOS RP", 54},
        {0, "Canon EOS Ra", 53},
        {2, "Nikon Z 6_2", 117},
        {2, "Z 6 II", 118},
        {1, "X-T30", 62},
        {3, "RICOH THETA S", 124},
        {5, "R", 150},
        {9, "R", 150},
        {4, "ILCE UMC-R10C", 148},
        {4, "a7R IV", 140},
    };
    for (const auto& r : models)
        EXPECT_EQ(mtpmodel_from_str(r.vendor, string_scope_t(r.text)), r.model) << r.vendor << " " << r.text;
    EXPECT_STREQ(string_cstr(mtpmodel_to_str(148)), "UMC-R10C");
    EXPECT_STREQ(string_cstr(mtpmodel_to_str(150)), "Unknown");
    EXPECT_STREQ(string_cstr(mtpmodel_to_str(1000)), "Unknown");
    // 0 is a real model, so it can't be used to mean "none".
    EXPECT_EQ(MTPMODEL_1DMarkIII, 0u);
    EXPECT_EQ(MTPMODEL_Z6II, 118u);
    // Every model is found from its own name under its vendor.
    const u32 first[] = {0, 55, 70, 124, 125, 150};
    // Vendor v owns the models from first[v] up to but not including first[v + 1]: vendor 3 has
    // only 124, vendor 4 has 125 to 149. The sixth entry closes the last range.
    for (u32 vendor = 0; vendor < 5; ++vendor)
        for (u32 m = first[vendor]; m < first[vendor + 1]; ++m)
            EXPECT_EQ(mtpmodel_from_str(vendor, mtpmodel_to_str(m)), m);
}

// Checks that protocol, code, data type and raw bits together decide the text of a value.
TEST_F(MtpNamesTest, PropertyValueTexts) {
    struct row_t {
        u32 protocol;
        u32 code;
        u32 type;
        // Raw bits; a negative number is given sign-extended to 64 bits.
        u64 bits;
        const char* text;
    };
    // 0x30 in 0xD101 is "5.6" for Canon but plain decimal 48 elsewhere. In 0xD104 the byte 0xFD is
    // "-0.3", while a signed -3 has all its upper bits set and prints as a number. The 64-bit
    // 0x100000070 still reads as "1/125", like 0x70.
    const row_t rows[] = {
        {MTPPROTOCOL_Nikon, 0x5005, MTPDATATYPE_UINT16, 2, "AUTO"},
        {6, 0x5005, MTPDATATYPE_UINT16, 2, "AUTO"},
        {MTPPROTOCOL_Canon, 0x5005, MTPDATATYPE_UINT16, 5, "Florescent"},
        {MTPPROTOCOL_Standard, 0x5005, MTPDATATYPE_UINT16, 0x8004, "Daylight"},
        {MTPPROTOCOL_Standard, 0x5005, MTPDATATYPE_UINT16, 99, "99"},
        {MTPPROTOCOL_Canon, 0xD101, MTPDATATYPE_UINT16, 0x30, "5.6"},
        {MTPPROTOCOL_Nikon, 0xD101, MTPDATATYPE_UINT16, 0x30, "48"},
        {MTPPROTOCOL_Standard, 0xD101, MTPDATATYPE_UINT16, 0x30, "48"},
        {MTPPROTOCOL_Canon, 0xD101, MTPDATATYPE_UINT16, 0x0D, "1.2"},
        {MTPPROTOCOL_Canon, 0xD102, MTPDATATYPE_UINT16, 0x0C, "Bulb"},
        {MTPPROTOCOL_Canon, 0xD104, MTPDATATYPE_UINT8, 0xFD, "-0.3"},
        {MTPPROTOCOL_Canon, 0xD104, MTPDATATYPE_INT8, u64(-3), "-3"},
        {MTPPROTOCOL_Nikon, 0xD10B, MTPDATATYPE_UINT8, 1, "Disk"},
        {MTPPROTOCOL_Canon, 0xD10B, MTPDATATYPE_UINT8, 1, "1"},
        {MTPPROTOCOL_Canon, 0xD11C, MTPDATATYPE_UINT32, 5, "Disk + CFCard"},
        {MTPPROTOCOL_Canon, 0xD102, MTPDATATYPE_UINT32, 0x70, "1/125"},
        {MTPPROTOCOL_Canon, 0xD102, MTPDATATYPE_UINT64, 0x100000070ull, "1/125"},
        {MTPPROTOCOL_Canon, 0xD102, MTPDATATYPE_INT128, 0, "0"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        mtpvalue_t v;
        mtpvalue_init(v);
        mtpvalue_set_type(v, r.type);
        v.integer = r.bits;
        // Starts filled to show that the call replaces the text and doesn't append to it.
        string_scope_t out("stale");
        mtpproperty_value_to_str(r.protocol, r.code, v, out);
        EXPECT_STREQ(out.c_str(), r.text);
        mtpvalue_term(v);
    }
    // A string value keeps its own text, even for a Canon code whose numbers have names.
    mtpvalue_t s;
    mtpvalue_init(s);
    mtpvalue_set_type(s, MTPDATATYPE_STR);
    string_copy_cstr(s.str, "Own Text");
    string_scope_t out;
    mtpproperty_value_to_str(MTPPROTOCOL_Canon, 0xD101, s, out);
    EXPECT_STREQ(out.c_str(), "Own Text");
    mtpvalue_term(s);
    mtpvalue_t a;
    mtpvalue_init(a);
    mtpvalue_set_type(a, MTPDATATYPE_AUINT16);
    // out still holds "Own Text" here, so the empty array must replace it with a bare pair of
    // brackets.
    mtpproperty_value_to_str(MTPPROTOCOL_Canon, 0xD101, a, out);
    EXPECT_STREQ(out.c_str(), "[]");
    mtpvalue_term(a);
}

}  // namespace

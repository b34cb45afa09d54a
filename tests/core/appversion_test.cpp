/*
 * Checks how a version number is found inside free text and which parts of it count when two
 * versions are compared. Both tests are tables of cases fed through one helper, which parses into
 * a struct already holding junk values. The text under test is added to each table check's
 * message, so a failing row can be told from the others.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "test_support.h"
#include "zw/core/appversion.h"

using namespace zw;

namespace {

class AppVersion : public zwtest::CoreTest {};

appversion_t parse(const std::string& text, bool* ok = nullptr) {
    // No row expects a 7, so a field the parser leaves untouched shows up as a mismatch. This also
    // covers plain versions: "v5.1" must set beta to 0 and is_beta to false.
    appversion_t v{7, 7, 7, true};  // a failed parse must clear everything
    string_scope_t s(text.c_str());
    const bool result = appversion_parse(v, s);
    if (ok) *ok = result;
    return v;
}

TEST_F(AppVersion, ParsesVersionTexts) {
    struct Case {
        const char* text;
        bool ok;
        s32 major, minor, beta;
        bool is_beta;
    };
    // A malformed beta suffix falls back to the plain form, so "v5.1-beta-x" gives 5.1.
    const Case cases[] = {
        {"v5.1", true, 5, 1, 0, false},
        {"v5.1-beta-3", true, 5, 1, 3, true},
        {"release v12.04 build 7", true, 12, 4, 0, false},
        {"V5.1", true, 5, 1, 0, false},
        {"v5.1-BETA-3", true, 5, 1, 3, true},
        {"v5.1-Beta-12 rc", true, 5, 1, 12, true},
        {"v5.1-beta-x", true, 5, 1, 0, false},
        {"v5.1-beta-", true, 5, 1, 0, false},
        {"v1.2 then v3.4-beta-5", true, 3, 4, 5, true},  // the beta form is tried first
        {"vv5.1", true, 5, 1, 0, false},
        {"v.1 v2.3", true, 2, 3, 0, false},
        {"v99999999999.1", true, INT_MAX, 1, 0, false},
        {"5.1", false, 0, 0, 0, false},
        {"v5", false, 0, 0, 0, false},
        {"v5.", false, 0, 0, 0, false},
        {"v 5.1", false, 0, 0, 0, false},
        {"", false, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        bool ok = false;
        const appversion_t v = parse(c.text, &ok);
        EXPECT_EQ(ok, c.ok) << c.text;
        EXPECT_EQ(v.major, c.major) << c.text;
        EXPECT_EQ(v.minor, c.minor) << c.text;
        EXPECT_EQ(v.beta, c.beta) << c.text;
        EXPECT_EQ(v.is_beta, c.is_beta) << c.text;
    }
    // A long run of digits is read without trouble.
    bool ok = false;
    // Success shows that the parser got past the digits to the ".1", since "v5." alone fails.
    const appversion_t v = parse("v" + std::string(1000000, '9') + ".1", &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(v.major, INT_MAX);
}

TEST_F(AppVersion, ComparesMajorAndMinorOnly) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // Minor is a whole number, not a decimal fraction: 1 differs from 10, while "04" and "4" are
    // both 4.
    const Case cases[] = {
        {"v5.1-beta-2", "v5.1-beta-3", true},
        {"v5.1", "v5.1-beta-3", true},
        {"v5.1", "v5.10", false},
        {"v5.1", "v6.1", false},
        {"v12.04", "v12.4", true},
    };
    for (const Case& c : cases) {
        const appversion_t a = parse(c.a);
        const appversion_t b = parse(c.b);
        EXPECT_EQ(appversion_eq(a, b), c.equal) << c.a << " " << c.b;
        EXPECT_EQ(appversion_ne(a, b), !c.equal) << c.a << " " << c.b;
    }
}

}  // namespace

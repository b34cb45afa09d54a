/*
 * Parses small vCard texts through one card that lives as long as the test, then compares what the
 * card holds with the expected names and values. Accepted texts are checked as a flattened string
 * in card order, refused ones by the card ending up empty. Lookups by name and copying are checked
 * last. The same card is parsed into again and again, so the tests also depend on a parse
 * replacing what the previous one stored.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "zw/core/vcard.h"

using namespace zw;

namespace {

class VcardTest : public zwtest::CoreTest {
protected:
    // The card is set up after the base fixture and released before it, so its strings live wholly
    // inside the base's lifetime.
    void SetUp() override {
        CoreTest::SetUp();
        vcard_init(card);
    }
    void TearDown() override {
        vcard_term(card);
        CoreTest::TearDown();
    }
    bool parse(const std::string& text) {
        // a reference to the bytes as they are, NULs included
        string_t s;
        string_init(s);
        // The size counts the closing NUL too, and a NUL inside the text reaches the parser
        // instead of cutting it short.
        buffer_set_reference(s.buffer, text.c_str(), text.size() + 1);
        return vcard_parse(card, s);
    }
    // "NAME=value;..." in card order.
    std::string properties() const {
        // Values are not escaped: "Doe;Jane;;;" followed by URL gives four semicolons in a row,
        // three from the value and one separator.
        std::string out;
        for (u64 i = 0; i < stringarray_size(card.names); ++i) {
            if (i) out += ";";
            out += string_cstr(stringarray_get(card.names, i));
            out += "=";
            out += string_cstr(stringarray_get(card.values, i));
        }
        return out;
    }
    vcard_t card;
};

TEST_F(VcardTest, ReadsCards) {
    struct Case {
        std::string text;
        std::string properties;
    };
    const std::vector<Case> cases = {
        {"BEGIN:VCARD\nVERSION:3.0\nFN:Jane Doe\nTEL;TYPE=CELL:123\nEND:VCARD\n", "VERSION=3.0;FN=Jane Doe;TEL=123"},
        {"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Jane Doe\r\nTEL;TYPE=CELL:123\r\nEND:VCARD\r\n",
         "VERSION=3.0;FN=Jane Doe;TEL=123"},
        // folds: a line break and one space or tab, anywhere, frame words included
        {"BEGIN:VCARD\nNOTE:first \n second\r\n\tthird\nEND:VCARD", "NOTE=first secondthird"},
        {"BEG\n IN:VCA\r\n RD\nF\n N:x\nEND:V\n CARD", "FN=x"},
        {"BEGIN:VCARD\nNOTE:\nFN:x\nEND:VCARD", "FN=x"},
        // the value is raw: colons, semicolons and escapes stay
        {"BEGIN:VCARD\nN:Doe;Jane;;;\nURL:http://x.y/a\\,b\nEND:VCARD", "N=Doe;Jane;;;;URL=http://x.y/a\\,b"},
        // a line without a colon runs on into the next one
        {"BEGIN:VCARD\nX-A;junk\nmore:v\nEND:VCARD", "X-A=v"},
        {"BEGIN:VCARD\nEND-DATE:2024\nEND:VCARD\ntrailing text", "END-DATE=2024"},
        {"BEGIN:VCARD\nEND:VCARD", ""},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(parse(c.text)) << c.text;
        EXPECT_EQ(properties(), c.properties) << c.text;
    }
}

TEST_F(VcardTest, RefusedTextsLeaveAnEmptyCard) {
    // The explicit length 29 in the last text keeps its embedded NUL; built from the pointer
    // alone, the string would stop after "FN:a".
    const std::vector<std::string> texts = {
        "",
        "plain barcode 12345",
        "begin:vcard\nFN:x\nEND:VCARD\n",
        " BEGIN:VCARD\nFN:x\nEND:VCARD\n",
        "\xEF\xBB\xBF"
        "BEGIN:VCARD\nFN:x\nEND:VCARD\n",
        "BEGIN:VCARD FN:x\nEND:VCARD\n",
        "BEGIN:VCARD\nFN:x\n\nEND:VCARD\n",
        "BEGIN:VCARD\nFN:x\nTEL:1\n",
        "BEGIN:VCARD\nFN:x\nTEL:1",
        "BEGIN:VCARD\nFN:x\nEND:VCAR",
        "BEGIN:VCARD\nFN:x\nend:vcard\n",
        "BEGIN:VCARD\nFN:a\rb\nEND:VCARD\n",
        "BEGIN:VCARD\n:x\nEND:VCARD\n",
        "BEGIN:VCARD\nFN\nEND:VCARD\n",
        std::string("BEGIN:VCARD\nFN:a\0b\nEND:VCARD\n", 29),
    };
    for (const std::string& text : texts) {
        // Filling the card first makes the emptiness below prove that a refusal clears old
        // properties.
        ASSERT_TRUE(parse("BEGIN:VCARD\nFN:old\nEND:VCARD\n"));
        EXPECT_FALSE(parse(text)) << text;
        EXPECT_FALSE(vcard_not_empty(card)) << text;
        EXPECT_EQ(stringarray_size(card.values), 0u) << text;
    }
}

TEST_F(VcardTest, GetIgnoresCaseAndTakesTheFirst) {
    ASSERT_TRUE(parse("BEGIN:VCARD\nFN:Jane\nEMAIL:a@x\nEMAIL;TYPE=WORK:b@x\nNOTE:\nEND:VCARD\n"));
    EXPECT_TRUE(vcard_not_empty(card));
    EXPECT_STREQ(string_cstr(vcard_get(card, zw_STR("fn"))), "Jane");
    EXPECT_STREQ(string_cstr(vcard_get(card, zw_STR("Email"))), "a@x");
    // An empty NOTE and an absent ORG read the same: both give an empty string.
    EXPECT_TRUE(string_is_empty(vcard_get(card, zw_STR("NOTE"))));
    EXPECT_TRUE(string_is_empty(vcard_get(card, zw_STR("ORG"))));

    vcard_t copy;
    vcard_init(copy);
    vcard_copy(copy, card);
    // The second card has no EMAIL and another FN, so the values below can come from the copy
    // alone.
    ASSERT_TRUE(parse("BEGIN:VCARD\nFN:Other\nEND:VCARD"));
    EXPECT_STREQ(string_cstr(vcard_get(copy, zw_STR("EMAIL"))), "a@x");
    EXPECT_STREQ(string_cstr(vcard_get(copy, zw_STR("FN"))), "Jane");
    vcard_term(copy);
}

}  // namespace

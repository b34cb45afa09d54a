// The script description reader on its own: the records the form is built
// from, for the type and control tables, skipped and repeated names, wrong
// JSON types and hostile sizes; and the integer rule of stored values.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app_support.h"
#include "zw/app/python.h"
#include "zw/app/scriptui.h"
#include "zw/core/json.h"

namespace {

using namespace zw;

// Fixture that feeds JSON text to the reader and looks at the records it leaves in ui. Several
// tests parse more than once into the same ui without resetting it, so they rely on a parse
// replacing the earlier result.
class ScriptUITest : public apptest::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        scriptui_init(ui);
    }
    void TearDown() override {
        scriptui_term(ui);
        AppTest::TearDown();
    }
    // The text is handed over as a C string, so a block would end at its first NUL byte.
    void parse(const std::string& text) {
        string_scope_t block(text.c_str());
        scriptui_parse(ui, block);
    }
    // The result is dereferenced unchecked, so i must be below array_size(ui.parameters). The
    // reference belongs to the current parse; fetch it again after the next one.
    const scriptuiparam_t& param(u64 i) { return *array_get(ui.parameters, i); }
    static std::string str(const string_t& s) { return std::string(string_cstr(s), string_length(s)); }

    scriptui_t ui;
};

TEST_F(ScriptUITest, TypeAndControlWordsSettleTheControl) {
    struct Row {
        const char* element;
        u32 type;
        u32 kind;
    };
    // The type is settled first, and the "ui" word counts only where that type offers the control:
    // a decimal with "slider" falls back to a spin box, and a time with "list" stays a time
    // control. Unknown words, other letter case and values that are not strings give a string with
    // a text field.
    const Row rows[] = {
        {R"("type": "boolean", "ui": "text")", SCRIPTUITYPE_Boolean, SCRIPTUICONTROL_Checkbox},
        {R"("type": "integer", "ui": "slider")", SCRIPTUITYPE_Integer, SCRIPTUICONTROL_Slider},
        {R"("type": "integer", "ui": "dial")", SCRIPTUITYPE_Integer, SCRIPTUICONTROL_Dial},
        {R"("type": "integer", "ui": "button")", SCRIPTUITYPE_Integer, SCRIPTUICONTROL_Button},
        {R"("type": "integer")", SCRIPTUITYPE_Integer, SCRIPTUICONTROL_SpinBox},
        {R"("type": "decimal", "ui": "slider")", SCRIPTUITYPE_Decimal, SCRIPTUICONTROL_SpinBox},
        {R"("type": "decimal", "ui": "list")", SCRIPTUITYPE_Decimal, SCRIPTUICONTROL_List},
        {R"("type": "time", "ui": "list")", SCRIPTUITYPE_Time, SCRIPTUICONTROL_Time},
        {R"("type": "datetime")", SCRIPTUITYPE_DateTime, SCRIPTUICONTROL_DateTime},
        {R"("type": "action", "ui": "list")", SCRIPTUITYPE_Action, SCRIPTUICONTROL_Button},
        {R"("type": "string", "ui": "spinbox")", SCRIPTUITYPE_String, SCRIPTUICONTROL_Text},
        {R"("type": "string", "ui": "list")", SCRIPTUITYPE_String, SCRIPTUICONTROL_List},
        {R"("type": "Bogus", "ui": "none")", SCRIPTUITYPE_String, SCRIPTUICONTROL_Text},
        {R"("type": "Integer", "ui": "Slider")", SCRIPTUITYPE_String, SCRIPTUICONTROL_Text},
        {R"("type": 1, "ui": ["list"])", SCRIPTUITYPE_String, SCRIPTUICONTROL_Text},
    };
    for (const Row& row : rows) {
        // The row is spliced in behind the name, giving for example {"ui": [{"name": "a", "type":
        // "integer"}]}.
        parse(std::string(R"({"ui": [{"name": "a", )") + row.element + "}]}");
        // An assertion that stops the test, because param(0) below needs a record to read.
        ASSERT_EQ(array_size(ui.parameters), 1u) << row.element;
        EXPECT_EQ(param(0).type, row.type) << row.element;
        EXPECT_EQ(param(0).kind, row.kind) << row.element;
    }
}

TEST_F(ScriptUITest, ScriptMembersAndParameterOrder) {
    // The unknown member "extra" is there to be ignored, and "b" stands before "a" to show that
    // parameters keep the order of the text and are not sorted.
    parse(R"({"name": "Rename", "description": "Renames photos", "autorun": true, "extra": 1,
              "ui": [{"name": "b"}, {"name": "a", "label": "Alpha", "description": "first letter"}]})");
    EXPECT_EQ(str(ui.name), "Rename");
    EXPECT_EQ(str(ui.description), "Renames photos");
    EXPECT_TRUE(ui.autorun);
    ASSERT_EQ(array_size(ui.parameters), 2u);
    EXPECT_EQ(str(param(0).name), "b");
    EXPECT_EQ(str(param(1).name), "a");
    EXPECT_EQ(str(param(1).label), "Alpha");
    EXPECT_TRUE(param(1).flags & SCRIPTUIPARAM_HasDescription);
    // The flags record whether a member was present, which an empty text alone could not tell.
    EXPECT_FALSE(param(0).flags & (SCRIPTUIPARAM_HasLabel | SCRIPTUIPARAM_HasDescription));

    // Only the JSON value true turns autorun on; texts of other types are empty.
    parse(R"({"name": 5, "description": ["x"], "autorun": "true"})");
    // Empty here also means that "Rename" from the first parse is gone.
    EXPECT_EQ(str(ui.name), "");
    EXPECT_EQ(str(ui.description), "");
    EXPECT_FALSE(ui.autorun);
}

TEST_F(ScriptUITest, SkippedAndRepeatedNames) {
    parse(R"({"ui": [{"name": "a", "type": "integer"}, {"name": "a", "type": "boolean"}, {"name": ""},
                     {"label": "no name"}, {"name": 7}, 3, "a", {"name": "A"}]})");
    // Of eight elements two remain: the first "a" and "A". The second "a", the empty, missing and
    // numeric names, the bare 3 and the bare string are dropped.
    ASSERT_EQ(array_size(ui.parameters), 2u);
    EXPECT_EQ(str(param(0).name), "a");
    EXPECT_EQ(param(0).type, SCRIPTUITYPE_Integer);  // the first "a" stays
    EXPECT_EQ(str(param(1).name), "A");              // names are case-sensitive
}

TEST_F(ScriptUITest, BlocksThatGiveNoParameters) {
    for (const char* text : {"", "   ", "not json", R"({"ui": [ {"name": "a",, } )", "[1, 2]", R"("text")",
                             R"({"ui": {"a": {"type": "integer"}}})", R"({"ui": "a"})", R"({"ui": null})"}) {
        // A filled description goes in first, so the empty results below show that the failed
        // parse cleared ui, not that it was empty from the start.
        parse(R"({"name": "old", "ui": [{"name": "x"}]})");
        parse(text);
        EXPECT_EQ(array_size(ui.parameters), 0u) << text;
        EXPECT_EQ(str(ui.name), "") << text;
    }
}

TEST_F(ScriptUITest, MembersOfWrongTypesReadAsEmptyOrZero) {
    parse(R"({"ui": [{"name": "a", "label": 1, "min": "1", "max": null, "step": [2], "value": {"v": 1},
                      "decimals": "3", "prefix": 4, "items": ["x", 5, null, "y"], "enable": 0}]})");
    // This reference is used up to the next parse and not after it.
    const scriptuiparam_t& p = param(0);
    // The label is present but is a number, so its flag is set while its text stays empty.
    EXPECT_TRUE(p.flags & SCRIPTUIPARAM_HasLabel);
    EXPECT_EQ(str(p.label), "");
    // The JSON type of the limit is kept beside its number: the string "1" is not converted and
    // reads as 0, and the type tells it apart from a real 0.
    EXPECT_EQ(p.min.json_type, u32(JSONTYPE_String));
    EXPECT_EQ(p.min.number, 0.0);
    EXPECT_EQ(p.max.json_type, u32(JSONTYPE_Null));
    EXPECT_EQ(p.step.number, 0.0);
    EXPECT_EQ(str(p.value_text), "");
    EXPECT_EQ(p.decimals, 0);
    EXPECT_EQ(str(p.prefix), "");
    // Items of the wrong type keep their place as empty strings, so "y" is still at index 3.
    ASSERT_EQ(stringarray_size(p.items), 4u);
    EXPECT_EQ(str(stringarray_get(p.items, 1)), "");
    EXPECT_EQ(str(stringarray_get(p.items, 3)), "y");
    // Any "enable" but false makes an optional parameter that starts checked.
    EXPECT_EQ(p.flags & (SCRIPTUIPARAM_Optional | SCRIPTUIPARAM_Enabled),
              SCRIPTUIPARAM_Optional | SCRIPTUIPARAM_Enabled);
    // A false "enable" still makes the parameter optional, but it starts unchecked; without the
    // member it is not optional.
    parse(R"({"ui": [{"name": "a", "enable": false}, {"name": "b"}]})");
    EXPECT_EQ(param(0).flags & (SCRIPTUIPARAM_Optional | SCRIPTUIPARAM_Enabled), SCRIPTUIPARAM_Optional);
    EXPECT_FALSE(param(1).flags & SCRIPTUIPARAM_Optional);
}

TEST_F(ScriptUITest, HostileSizesAreReadWithoutHarm) {
    parse(R"({"ui": [{"name": "a", "min": -1e300, "max": 1e300, "step": 0, "decimals": 1e12, "value": -5e20}]})");
    // The decimals are already limited when read, so 1e12 is stored as INT32_MAX. The other
    // numbers stay doubles and are limited by scriptui_clamp_int: 1e300 gives INT32_MAX and -5e20
    // gives INT32_MIN.
    EXPECT_EQ(param(0).decimals, INT32_MAX);
    EXPECT_EQ(scriptui_clamp_int(param(0).min.number), INT32_MIN);
    EXPECT_EQ(scriptui_clamp_int(param(0).max.number), INT32_MAX);
    EXPECT_EQ(scriptui_clamp_int(param(0).value.number), INT32_MIN);

    // A long list is kept whole, with no cap at this size.
    std::string items = R"({"ui": [{"name": "a", "ui": "list", "items": [)";
    for (int i = 0; i < 100000; ++i) items += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
    parse(items + "]}]}");
    EXPECT_EQ(stringarray_size(param(0).items), 100000u);

    std::string many = R"({"ui": [)";
    // The names p0 to p2999 all differ, so the rule for repeated names drops none and the full
    // count must come out.
    for (int i = 0; i < 3000; ++i) many += (i ? "," : "") + std::string(R"({"name": "p)") + std::to_string(i) + "\"}";
    parse(many + "]}");
    EXPECT_EQ(array_size(ui.parameters), 3000u);

    // Ten thousand nested arrays test the depth the reader can take; it must return, and with no
    // parameters.
    parse(std::string(R"({"ui": )") + std::string(10000, '[') + std::string(10000, ']') + "}");
    EXPECT_EQ(array_size(ui.parameters), 0u);

    // In the parameter's name, C3 opens a two-byte sequence but 28 is a plain "(", so the first
    // byte is replaced and the bracket stays. The value breaks off inside a three-byte sequence.
    parse("{\"name\": \"\xff\xfe\", \"ui\": [{\"name\": \"\xc3\x28\", \"value\": \"\xe2\x82\"}]}");
    ASSERT_EQ(array_size(ui.parameters), 1u);
    EXPECT_EQ(str(param(0).name), "\xef\xbf\xbd(") << "bytes that are not UTF-8 are read as U+FFFD";
}

TEST_F(ScriptUITest, IntegerRuleOfStoredValues) {
    struct Row {
        const char* text;
        s32 value;
    };
    // The whole text must be one decimal integer within 32 bits, with an optional sign and spaces
    // around it. Anything else gives 0 and is not cut down or limited: "1.5" is not 1, and
    // "2147483648" is 0, where scriptui_clamp_int would give INT32_MAX.
    const Row rows[] = {{"42", 42},
                        {"-7", -7},
                        {"+5", 5},
                        {" 12 ", 12},
                        {"2147483647", INT32_MAX},
                        {"-2147483648", INT32_MIN},
                        {"2147483648", 0},
                        {"99999999999999999999", 0},
                        {"1.5", 0},
                        {"0x10", 0},
                        {"abc", 0},
                        {"", 0},
                        {"-", 0},
                        {"1 2", 0}};
    for (const Row& row : rows) {
        string_scope_t text(row.text);
        EXPECT_EQ(scriptui_text_to_int(text), row.value) << '"' << row.text << '"';
    }
    string_scope_t out;
    // The texts follow the %g format with six significant digits, so 123456789 loses its last
    // digits and becomes 1.23457e+08, while 1.23 gets no trailing zeros. The output string is
    // reused, so each call must replace the old text.
    for (auto [value, text] : {std::pair{1.23, "1.23"}, {0.0, "0"}, {1e20, "1e+20"}, {123456789.0, "1.23457e+08"}}) {
        scriptui_decimal_text(out, value);
        EXPECT_EQ(str(out), text);
    }
}

}  // namespace

namespace {

// Every script shipped with the program has a description the script panel
// reads: a JSON object with a name and a description, read without an Error.
TEST_F(ScriptUITest, ShippedScriptsHaveADescription) {
    int scripts = 0;
    // Looks at the directory itself and not into subdirectories; files without the .py extension
    // are passed over.
    for (const auto& entry : std::filesystem::directory_iterator(ZW_SCRIPTS_DIR)) {
        if (entry.path().extension() != ".py") continue;
        ++scripts;
        const std::string path = entry.path().string();
        // The capture starts before the extraction and is taken after the parse, so an "Error"
        // printed by either step is found.
        zwtest::StdoutCapture out;
        pythonhandle_t python;
        string_scope_t block;
        // A failed check does not end the loop, so one run names each script with a problem.
        EXPECT_TRUE(python_extract_script_docs(python, string_scope_t(path.c_str()), block)) << path;
        parse(str(block));
        const std::string log = out.take();
        EXPECT_EQ(log.find("Error"), std::string::npos) << path << "\n" << log;
        EXPECT_FALSE(str(ui.name).empty()) << path;
        EXPECT_FALSE(str(ui.description).empty()) << path;
    }
    // Without this count a directory with no scripts would pass, as the loop would check nothing.
    EXPECT_GT(scripts, 0);
}

}  // namespace

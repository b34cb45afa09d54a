// The name table generator's protocol-keyed, coded, model and value-text
// tables: what it generates, and the data files it refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "test_support.h"

namespace {

// status is what pclose reports, or -1 when the command could not be started; output holds the
// generator's messages followed by the header and the source it wrote, so one search covers them
// all.
struct run_t {
    int status;
    std::string output;
};

// Runs the real generator on a small data file in a directory of its own. The text given is
// appended to a fixed start, so a test writes only the tables it is about.
run_t generate(const std::string& names) {
    const std::string dir = zwtest::make_temp_dir("gen");
    {
        std::ofstream f(dir + "/t.names");
        // These lists are what the tables in the tests refer to: a half must be named in proto,
        // which is why Sony is refused, and Canon standing before Nikon sets the vendor order that
        // groups must keep.
        f << "style parts\nplain proto\n    Standard\n    Canon\n    Nikon\nplain maker\n    Canon\n    Nikon\n"
          << names;
    }
    // Standard error is joined to standard output because the refusal messages are searched for in
    // the same string as the generated code.
    const std::string cmd = std::string(ZW_PYTHON) + " " + ZW_GEN_NAMES + " --input " + dir + "/t.names --header " +
                            dir + "/t_ag.h --source " + dir + "/t_ag.cpp --include t_ag.h 2>&1";
    run_t r{0, {}};
    FILE* p = popen(cmd.c_str(), "r");
    char line[512];
    while (p && fgets(line, sizeof(line), p)) r.output += line;
    r.status = p ? pclose(p) : -1;
    // Read after pclose, when the generator has finished writing. If a refused run leaves no
    // files, nothing is added and output holds just the messages.
    std::ifstream h(dir + "/t_ag.h"), c(dir + "/t_ag.cpp");
    std::stringstream ss;
    ss << h.rdbuf() << c.rdbuf();
    r.output += ss.str();
    return r;
}

TEST(GenNames, KeyedTablesGetPrefixesAndCounts) {
    // Four names are defined here, two of them GetEvent, kept apart by their vendor prefix. 0x9116
    // is named by both Canon and Nikon, which makes the one shared code in the summary line.
    const run_t r = generate(
        "keyed op proto protocol\nhalf Standard\n    Open = 0x1002\nhalf Canon\n    GetEvent = 0x9116\n"
        "half Nikon\n    GetEvent = 0x90C7\n    \"3D Thing\" = 0x9116\n"
        "coded kind miss 255\n    First = 0\n    Second = 7\n"
        "models cam maker\ngroup Canon\n    \"R\" = 0\n    \"R5\"\n    \"Ra\"\ngroup Nikon\n    \"Z 6\"\n"
        "values op_text proto op\nlist Canon 0x9116\n    1 \"On\"\n    -3 \"On\"\n");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("op: 4 names (Standard 1, Canon 1, Nikon 2); 1 codes named in several vendor halves"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("constexpr u32 OP_Canon_GetEvent = 0x9116u;"), std::string::npos);
    // The space in the quoted name is dropped to form an identifier, and the vendor prefix keeps
    // it from starting with a digit.
    EXPECT_NE(r.output.find("constexpr u32 OP_Nikon_3DThing = 0x9116u;"), std::string::npos);
    EXPECT_NE(r.output.find("zw_STR_RECORD(\"Nikon_GetEvent\")"), std::string::npos);
    EXPECT_NE(r.output.find("u32 op_protocol(u32 protocol, u32 code);"), std::string::npos);
    EXPECT_NE(r.output.find("constexpr u32 KIND_Unknown = 255u;"), std::string::npos);
    // Numbers run on across the groups: "R" is 0, "R5" 1, "Ra" 2, and so the first Nikon model is
    // 3.
    EXPECT_NE(r.output.find("constexpr u32 CAM_Z6 = 3u;"), std::string::npos);
    // Match order: longest first, equal lengths in ascending byte order.
    EXPECT_NE(r.output.find("cam_order_[4] = {1, 2, 0, 3};"), std::string::npos);
    // The second entry of the list keeps its own text index although both texts are "On", and a
    // negative value is written as a negative case.
    EXPECT_NE(r.output.find("case -3: return &op_text_texts_[1];"), std::string::npos);
}

TEST(GenNames, VendorTextsOfAStandardCodeAreSearchedFirst) {
    const run_t r = generate(
        "keyed op proto\nhalf Standard\n    Open = 0x1002\n"
        "values t proto op\nlist Standard 0x1002\n    1 \"std\"\n    2 \"two\"\nlist Canon 0x1002\n    1 \"canon\"\n");
    ASSERT_EQ(r.status, 0) << r.output;
    // Texts in list order: "std" 0, "two" 1, "canon" 2. Canon's case for
    // value 1 comes before the standard one; value 2 still finds "two".
    const size_t canon = r.output.find("case 1: return &t_texts_[2];");
    const size_t standard = r.output.find("case 1: return &t_texts_[0];");
    // Both positions must exist before they are compared. A missing standard case would be npos,
    // the largest value, and would let the order check pass.
    ASSERT_NE(canon, std::string::npos) << r.output;
    ASSERT_NE(standard, std::string::npos) << r.output;
    EXPECT_LT(canon, standard);
    EXPECT_NE(r.output.find("case 2: return &t_texts_[1];"), std::string::npos);
}

TEST(GenNames, RefusesBadDataFiles) {
    // Each row breaks one rule, and message is a part of the refusal expected for it. In the
    // prefix row, X in the Canon half becomes Canon_X and collides with the standard name; in the
    // last row, 1 and 0x1 are the same value in two spellings.
    const struct {
        const char* label;
        const char* names;
        const char* message;
    } rows[] = {
        {"name twice", "keyed op proto\nhalf Standard\n    Open = 0x1002\n    Open = 0x1003\n", "defined twice"},
        {"prefixed name twice", "keyed op proto\nhalf Standard\n    Canon_X = 0x1002\nhalf Canon\n    X = 0x9000\n",
         "defined twice"},
        {"vendor code named by the standard half",
         "keyed op proto\nhalf Standard\n    Open = 0x1002\nhalf Canon\n    Open2 = 0x1002\n",
         "is named by the standard half"},
        {"code twice in a half", "keyed op proto\nhalf Canon\n    A = 0x9000\n    B = 0x9000\n",
         "named twice in half Canon"},
        {"unknown protocol", "keyed op proto\nhalf Sony\n    A = 0x9000\n", "Sony is no proto"},
        {"standard half not first", "keyed op proto\nhalf Canon\n    A = 0x9000\nhalf Standard\n    B = 0x1000\n",
         "must come first"},
        {"code missing", "coded kind miss 0\n    A\n", "needs a 32-bit code"},
        {"group out of order", "models cam maker\ngroup Nikon\n    \"D5\"\ngroup Canon\n    \"R\"\n",
         "out of vendor order"},
        {"list of an unnamed code",
         "keyed op proto\nhalf Canon\n    A = 0x9000\nvalues t proto op\nlist Nikon 0x9000\n    1 \"x\"\n",
         "is no op under Nikon"},
        {"value twice in a list",
         "keyed op proto\nhalf Canon\n    A = 0x9000\nvalues t proto op\nlist Canon 0x9000\n    1 \"x\"\n    0x1 \"y\"\n",
         "value 0x1 twice"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        const run_t out = generate(r.names);
        // Both checks are needed: a run that fails for another reason also gives a nonzero status,
        // and only the message tells that the intended rule refused the file.
        EXPECT_NE(out.status, 0);
        EXPECT_NE(out.output.find(r.message), std::string::npos) << out.output;
    }
}

}  // namespace

// Photo names from the file-name expression, and where they are stored.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <string>

#include "camera_fixture.h"
#include "zw/camera/photo.h"

using namespace zw;
namespace fs = std::filesystem;

namespace {

// Feeds file-name expressions and camera texts to photo_compute_name and compares the names that
// come out, then hands such names to photo_save to see where the files land. A row sets just the
// fields it changes, and the fixture's name() adds fixed values for the remaining arguments. The
// vCard belongs to the fixture and starts empty in each test, so the rows that need it empty run
// before it is parsed. The last test skips expressions and gives folder and name pairs straight to
// photo_compute_path.
struct Inputs {
    std::string expression;
    std::string camera_name = "Cam1";
    std::string barcode = "";
    std::string original = "IMG_0001.JPG";
    std::string extension = ".jpg";
    u32 sequence = 7;
    std::string session = "session one";
};

class PhotoName : public zwtest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        vcard_init(vcard);
    }
    void TearDown() override {
        vcard_term(vcard);
        CoreTest::TearDown();
    }
    // The table below shows where the fixed arguments surface: "Pelloro" as [A], "tag" as [U],
    // "012345" as [X], "left" as [G], 3 as [I] and 5 as [B]. The result is copied into a
    // std::string before the scoped strings end.
    std::string name(const Inputs& in) {
        string_scope_t out, expression(in.expression.c_str()), camera(in.camera_name.c_str()),
            barcode(in.barcode.c_str()), original(in.original.c_str()), extension(in.extension.c_str()),
            session(in.session.c_str());
        photo_compute_name(out, expression, zw_STR("Pelloro"), session, zw_STR("tag"), barcode, camera,
                           zw_STR("012345"), zw_STR("left"), original, extension, 3, in.sequence, 5, vcard);
        return out.c_str();
    }
    vcard_t vcard;
};

std::string local_time(const char* format) {
    time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    char buf[100];
    strftime(buf, sizeof(buf), format, &tm);
    return buf;
}

}  // namespace

TEST_F(PhotoName, ExpressionCodes) {
    struct Case {
        Inputs in;
        std::string expected;
    };
    // Widths read like C integers: 08 is octal and stops at 0, so nothing is padded, while 0x4 is
    // four. Padding shows as underscores, and a negative width puts it on the right: [S-3] gives
    // "7__". A closing ".[e]" serves as the extension, but after "_", or with text behind it, the
    // extension is still appended. Unknown codes and an unclosed bracket stay as typed.
    const Case cases[] = {
        {{.expression = "", .sequence = 12}, "PEP_12.jpg"},
        {{.expression = "[C]_[S4].[e]", .extension = ".JPG"}, "Cam1_0007.jpg"},
        {{.expression = "[C]_[e]", .extension = ".JPG"}, "Cam1_jpg.JPG"},
        {{.expression = "[C].[E]x", .extension = ".jpg"}, "Cam1.JPGx.jpg"},
        {{.expression = "[C10]", .camera_name = "Cam"}, "Cam_______.jpg"},
        {{.expression = "[c-6]|"}, "Cam1__|.jpg"},
        {{.expression = "[Q]a["}, "[Q]a[.jpg"},
        {{.expression = "[S08]"}, "7.jpg"},
        {{.expression = "[S 3]"}, "007.jpg"},
        {{.expression = "[S0x4]"}, "0007.jpg"},
        {{.expression = "[S-3]x"}, "7__x.jpg"},
        {{.expression = "[X]-[U]-[A]-[G]-[N]-[I3]-[B2]-[O]"},
         "012345-tag-Pelloro-left-session_one-003-05-IMG_0001.jpg"},
        {{.expression = "[Z]", .barcode = "ORDER 7"}, "ORDER_7.jpg"},
        {{.expression = "[Z]"}, "PEP_7.jpg"},
        {{.expression = "[T%Y]"}, local_time("%Y") + ".jpg"},
        {{.expression = "x[T%c%c%c%c%c]"}, "x.jpg"},
        {{.expression = "a/[C]"}, "a/Cam1.jpg"},
        {{.expression = "a:b\x01"}, "a_b_.jpg"},
    };
    for (const Case& c : cases) EXPECT_EQ(name(c.in), c.expected) << '"' << c.in.expression << '"';

    EXPECT_EQ(name({.expression = "[D-]"}), local_time("%Y-%m-%d") + ".jpg");
    // The colon asked for as separator comes out as an underscore, as in the "a:b" row. Seconds
    // can reach 60 in a leap second, hence [0-6].
    EXPECT_TRUE(std::regex_match(name({.expression = "[T:]"}), std::regex("[0-2][0-9]_[0-5][0-9]_[0-6][0-9]\\.jpg")));
    EXPECT_TRUE(std::regex_match(name({.expression = "[M]"}), std::regex("[0-9]{3}\\.jpg")));

    // Must follow the table, whose plain [Z] row expects "PEP_7" from an empty card; once a card
    // is parsed, [Z] gives "VCARD" and a field name after the Z picks that field. Spaces are
    // replaced, but the semicolon in "Lee;Ann" is kept.
    vcard_parse(vcard, zw_STR("BEGIN:VCARD\nVERSION:3.0\nFN:Ann Lee\nN:Lee;Ann\nEND:VCARD\n"));
    EXPECT_EQ(name({.expression = "[ZFN]"}), "Ann_Lee.jpg");
    EXPECT_EQ(name({.expression = "[Z]"}), "VCARD.jpg");
    EXPECT_EQ(name({.expression = "[ZN]"}), "Lee;Ann.jpg");
}

// A name too long for the file system loses the middle of what was
// substituted, never its number or its extension, leaves room for the "_N"
// of a taken name, and says so in one Warning; a name that fits is kept.
TEST_F(PhotoName, LongNamesKeepTheirNumberAndExtension) {
    const std::string catalogue = "Autumn " + std::string(310, 'x') + " Catalogue";  // 327 bytes
    const std::string cleaned = "Autumn_" + std::string(310, 'x') + "_Catalogue";
    std::string accents;
    for (int i = 0; i < 170; ++i) accents += "\xC3\xA9";
    struct Case {
        const char* what;
        Inputs in;
        std::string expected;
        bool cut = true;
    };
    // A file name may have 244 bytes, 235 + "_0007" + ".jpg", which leaves 11 of 255 for the "_N".
    // With "_12.jpg" the session gets 237: 120 from its front and 117 from its back. The accents
    // get 235, but a tail of 115 would start at byte 225, inside a character, so it starts at 226
    // and 234 bytes remain. A folder needs no "_N" and uses the full 255, as 128 + 127.
    const Case cases[] = {
        {"short", {.expression = "[N]_[S4]", .session = "day one"}, "day_one_0007.jpg", false},
        {"exactly at the bound", {.expression = "[N]_[S4]", .session = std::string(235, 'a')},
         std::string(235, 'a') + "_0007.jpg", false},
        {"one byte over", {.expression = "[N]_[S4]", .session = std::string(236, 'a')},
         std::string(235, 'a') + "_0007.jpg"},
        {"a long session name", {.expression = "[N]_[S]", .sequence = 12, .session = catalogue},
         cleaned.substr(0, 120) + cleaned.substr(cleaned.size() - 117) + "_12.jpg"},
        // 340 bytes of two-byte characters: the tail would start inside one
        {"two-byte characters at the cut", {.expression = "[N]_[S4]", .session = accents},
         accents.substr(0, 234) + "_0007.jpg"},
        {"a long folder", {.expression = "[N]/[S4]", .session = catalogue},
         cleaned.substr(0, 128) + cleaned.substr(cleaned.size() - 127) + "/0007.jpg"},
        {"the extension placed by the expression", {.expression = "[N]_[S4].[e]", .session = catalogue},
         cleaned.substr(0, 120) + cleaned.substr(cleaned.size() - 115) + "_0007.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zwtest::StdoutCapture capture;
        const std::string n = name(c.in);
        const std::string log = capture.take();
        EXPECT_EQ(n, c.expected);
        size_t warnings = 0;
        for (size_t at = log.find("Warning"); at != std::string::npos; at = log.find("Warning", at + 1)) ++warnings;
        EXPECT_EQ(warnings, c.cut ? 1u : 0u) << log;
        EXPECT_EQ(log.find("photo name too long, shortened to: " + c.expected) != std::string::npos, c.cut) << log;
    }
}

// Whatever the outside texts hold, the photo ends up strictly inside the
// download folder and nothing is created beside it.
TEST_F(PhotoName, NamesStayInsideTheDownloadFolder) {
    const std::string base = zwtest::make_temp_dir("contain");
    const std::string dl = base + "/dl";
    // Separators and dots arrive by different routes: barcode, camera name, original name, the
    // expression itself and the literal text of a time code. The last two rows ask for huge
    // widths, the final one too large for 64 bits.
    const Inputs cases[] = {
        {.expression = "[Z]", .barcode = "../../x"},
        {.expression = "[Z]", .barcode = "a\\..\\..\\b"},
        {.expression = "[C]", .camera_name = "a/../../c"},
        {.expression = "[O]", .original = "..\\..\\y.jpg"},
        {.expression = "/abs"},
        {.expression = ".."},
        {.expression = "[T/../x]"},
        {.expression = "[T/..]/[Z]", .barcode = ".."},
        {.expression = "[Z]", .barcode = std::string(300, 'b')},
        {.expression = "[S-1000000000]"},
        {.expression = "[S99999999999999999999]"},
    };
    for (const Inputs& in : cases) {
        const std::string n = name(in);
        string_scope_t computed(n.c_str()), out_name;
        filename_scope_t out_file;
        buffer_t bytes;
        buffer_init_reference(bytes, "photo", 5);
        // The name already carries its extension, so none is passed. With no fallback folder a
        // refused name fails here instead of landing elsewhere, and make-unique keeps rows that
        // yield the same name from replacing each other's file.
        ASSERT_TRUE(photo_save(string_scope_t(dl.c_str()), string_empty(), computed, string_empty(), true, out_name,
                               out_file, bytes))
            << in.expression << " -> " << n;
        const std::string path = filename_cstr(out_file.f);
        EXPECT_EQ(path.rfind(dl + "/", 0), 0u) << path;
        EXPECT_TRUE(fs::is_regular_file(path)) << path;
        EXPECT_EQ(path.find("/../"), std::string::npos) << path;
        EXPECT_EQ(std::string(out_name.c_str()), path.substr(dl.size() + 1));
        EXPECT_LE(n.size(), 255u + 11u) << in.expression;
        for (const auto& part : fs::path(path).lexically_relative(dl)) EXPECT_LE(part.native().size(), 255u);
    }
    for (const auto& e : fs::directory_iterator(base)) EXPECT_EQ(e.path().filename(), "dl");
}

TEST_F(PhotoName, ComputePathRefusesWhatIsNotStrictlyInside) {
    const std::string dl = zwtest::make_temp_dir("refuse");
    struct Case {
        std::string directory;
        std::string name;
        bool ok;
    };
    // A leading slash counts as relative to the folder. "x/../../a.jpg" steps in once and out
    // twice, so it ends above the folder, while "." and an empty name would mean the folder
    // itself.
    const Case cases[] = {
        {dl, "a.jpg", true},     {dl, "sub/a.jpg", true},      {dl, "/a.jpg", true},
        {dl, "../a.jpg", false}, {dl, "x/../../a.jpg", false}, {dl, "..", false},
        {dl, ".", false},        {"", "a.jpg", false},         {dl, "", false},
    };
    for (const Case& c : cases) {
        // Starting from "stale" proves that a refusal clears the name rather than leaving it
        // untouched.
        string_scope_t out_name("stale");
        filename_scope_t out_file;
        zwtest::StdoutCapture log;
        EXPECT_EQ(photo_compute_path(string_scope_t(c.directory.c_str()), string_scope_t(c.name.c_str()),
                                     zw_STR(".jpg"), false, out_name, out_file),
                  c.ok)
            << c.directory << " + " << c.name;
        if (!c.ok) {
            EXPECT_STREQ(out_name.c_str(), "");
            EXPECT_NE(log.take().find("photo name leads outside its folder"), std::string::npos);
        }
    }
    // the extension replaces the name's own
    string_scope_t out_name;
    filename_scope_t out_file;
    ASSERT_TRUE(
        photo_compute_path(string_scope_t(dl.c_str()), zw_STR("a/b.CR3"), zw_STR(".jpg"), true, out_name, out_file));
    EXPECT_STREQ(out_name.c_str(), "a/b.jpg");
}

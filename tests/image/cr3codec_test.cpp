// CR3 preview extraction over BMFF files built at test time.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "cr3_fixtures.h"
#include "zw/image/cr3codec.h"
#include "zw/image/imagecodec.h"

using namespace zw;
using namespace zwtest;

namespace {

// Holds one codec and one bitmap per test. The codec keeps the boxes and tracks of its latest
// walk, and several tests read those arrays straight after a call to preview_size.
class Cr3 : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        cr3codec_init(cr3);
        bitmap_init(bm);
    }
    void TearDown() override {
        bitmap_term(bm);
        cr3codec_term(cr3);
        CoreTest::TearDown();
    }
    // The size of the JPEG the walk chose, or 0.
    u64 preview_size(const bytes_t& file) {
        u64 offset = 0, size = 0;
        if (!cr3codec_find_preview(cr3, as_buffer(file), offset, size)) return 0;
        // The chosen range must lie inside the file, whatever sizes its boxes claim.
        EXPECT_LE(offset + size, file.size());
        return size;
    }
    cr3codec_t cr3;
    bitmap_t bm;
};

// Offset of the first place where the four type letters occur. The 32-bit size field of a box lies
// just before its type, so callers subtract 4 to reach it.
size_t find(const bytes_t& file, const char* type) {
    const std::string s(file.begin(), file.end());
    return s.find(type);
}

}  // namespace

TEST_F(Cr3, TheFirstJpegTrackIsThePreview) {
    const bytes_t file = make_cr3();
    u64 offset = 0, size = 0;
    // The sensor track comes first in the file but holds no JPEG, so the walk must pass over it to
    // the second track.
    ASSERT_TRUE(cr3codec_find_preview(cr3, as_buffer(file), offset, size));
    EXPECT_EQ(size, cr3_track_jpeg().size());
    EXPECT_EQ(0, std::memcmp(file.data() + offset, cr3_track_jpeg().data(), size));
    EXPECT_EQ(array_size(cr3.traks), 3u);  // sensor track, JPEG track, PRVW

    u32 type = CODECTYPE_Unknown;
    imageinfo_t info;
    exif_t exif;
    exif_init(exif);
    ASSERT_TRUE(cr3codec_info(cr3, as_buffer(file), type, info, exif));
    EXPECT_EQ(type, CODECTYPE_Raw);
    EXPECT_EQ(info.width, 48u);
    // The fixture carries an Orientation of 6 in its CMT1 box, yet this call leaves exif empty,
    // and the decoded bitmap below has an unknown orientation.
    EXPECT_FALSE(exif_not_empty(exif));
    exif_term(exif);
    // Reset so that the decode has to set the type itself rather than inherit it from the info
    // call.
    type = CODECTYPE_Unknown;
    ASSERT_TRUE(cr3codec_decode(cr3, as_buffer(file), type, bm));
    EXPECT_EQ(type, CODECTYPE_Raw);
    EXPECT_TRUE(imageinfo_eq(bitmap_info(bm), imageinfo_t{48, 32, PIXELFORMAT_RGBA_8888, ORIENTATION_Unknown}));
}

TEST_F(Cr3, BoxVariants) {
    // The two JPEGs differ in their dimensions, and their byte sizes tell which one the walk
    // chose.
    const size_t prvw = cr3_prvw_jpeg().size();
    const size_t track = cr3_track_jpeg().size();
    // Each set of options starts from the defaults and changes one field, so a failing row points
    // at one feature.
    cr3options_t no_ftyp, width4, count0, overflowing, big, only_jpeg;
    no_ftyp.ftyp = false;
    width4.co64_width = 4;
    // This applies to both tracks. With no offset for either, the PRVW image is all that remains.
    count0.co64_count = 0;
    overflowing.jpeg_track_overflows = true;
    big.use_box64 = true;
    only_jpeg.raw_track = false;
    // log is a text expected exactly once; null means that no line with "BMFF" may appear at all.
    const struct {
        const char* name;
        bytes_t file;
        u64 size;
        const char* log;
    } cases[] = {
        {"no ftyp", make_cr3(no_ftyp), 0, nullptr},
        {"32-bit co64 entry", make_cr3(width4), track, nullptr},
        {"co64 without entries: PRVW", make_cr3(count0), prvw, nullptr},
        {"track past the end: PRVW", make_cr3(overflowing), prvw, "BMFF trak overflow"},
        {"64-bit box size", make_cr3(big), track, nullptr},
        {"JPEG track only", make_cr3(only_jpeg), track, nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        StdoutCapture cap;
        const u64 size = preview_size(c.file);
        const std::string out = cap.take();
        EXPECT_EQ(size, c.size);
        if (c.log)
            EXPECT_EQ(count_of(out, c.log), 1u) << out;
        else
            EXPECT_EQ(count_of(out, "BMFF"), 0u) << out;
    }
}

// Each file is a good one with a single size field overwritten, so the rest of its layout stays
// valid.
TEST_F(Cr3, LyingSizesEndTheWalk) {
    const bytes_t good = make_cr3();
    auto set_be32 = [](bytes_t& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
    };
    // first box past the end: quiet
    bytes_t first = good;
    // Offset 0 is the size field of "ftyp", the first box of the file.
    set_be32(first, 0, 0x7FFFFFF0u);
    // a later box past the end, and boxes smaller than their header: warned
    bytes_t later = good;
    set_be32(later, find(later, "moov") - 4, 0x7FFFFFF0u);
    bytes_t tiny = good;
    // A box takes at least 8 bytes for its size and type, so 4 cannot be right.
    set_be32(tiny, find(tiny, "moov") - 4, 4);
    bytes_t zero64 = make_cr3([] {
        cr3options_t o;
        o.use_box64 = true;
        return o;
    }());
    // The 64-bit size follows the type, hence the 4 bytes skipped. The 32-bit field still holds 1,
    // which sends the reader to this zero.
    std::memset(&zero64[find(zero64, "moov") + 4], 0, 8);
    // size 0 runs to the end of the file
    bytes_t to_end = good;
    // "mdat" is the last box, so running to the end of the file covers the same bytes as its true
    // size, and the preview is still found.
    set_be32(to_end, find(to_end, "mdat") - 4, 0);

    const struct {
        const char* name;
        bytes_t file;
        bool found;
        size_t warnings;
    } cases[] = {
        {"first box overflows", first, false, 0},
        {"moov overflows", later, false, 1},  // the walk ends; the PRVW after it is never met
        {"moov smaller than its header", tiny, false, 1},
        {"64-bit size of 0", zero64, false, 1},
        {"mdat to the end", to_end, true, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        StdoutCapture cap;
        const bool found = preview_size(c.file) != 0;
        const std::string out = cap.take();
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(count_of(out, "BMFF box overflow"), c.warnings) << out;
    }
}

TEST_F(Cr3, DeepNestsAndLongWalksAreBounded) {
    // 40 nested "moov" boxes: the walk stops at the depth limit
    bytes_t nest = box("mdat", bytes_t(4, 0));
    // Built from the inside out: each turn wraps the previous result in one more "moov".
    for (int i = 0; i < 40; ++i) nest = box("moov", nest);
    bytes_t file = box("ftyp", bytes_t(8, 0));
    append(file, nest);
    StdoutCapture cap;
    const u64 nest_size = preview_size(file);
    // Read before the second walk, which fills the same array again.
    const u64 nest_boxes = array_size(cr3.boxes);

    // 100000 empty boxes: the walk stops at the box limit
    bytes_t many = box("ftyp", bytes_t(8, 0));
    for (int i = 0; i < 100000; ++i) append(many, box("free", {}));
    const u64 many_size = preview_size(many);
    const u64 many_boxes = array_size(cr3.boxes);
    cap.take();
    EXPECT_EQ(nest_size, 0u);
    // The "ftyp" box plus one box for each permitted depth. The expected count relies on the 40
    // nested boxes exceeding BMFF_MAX_DEPTH.
    EXPECT_EQ(nest_boxes, 1u + BMFF_MAX_DEPTH);
    EXPECT_EQ(many_size, 0u);
    EXPECT_EQ(many_boxes, u64(BMFF_MAX_BOXES));
}

TEST_F(Cr3, ATrackInsideATrack) {
    // the inner track resets the current one; the outer one still checks its own candidate
    bytes_t file = box("ftyp", bytes_t(8, 0));
    append(file, box("moov", box("trak", box("trak", {}) /* inner */)));
    EXPECT_EQ(preview_size(file), 0u);
    // Both tracks are recorded, although the inner one is empty and neither has a candidate.
    EXPECT_EQ(array_size(cr3.traks), 2u);
    EXPECT_EQ(cr3.current_trak, -1);
}

TEST_F(Cr3, UnsoundBoxTreesAreTold) {
    // a box with a 64-bit size of 0, and one running past its parent
    const bytes_t zero64{0, 0, 0, 1, 'f', 'r', 'e', 'e', 0, 0, 0, 0, 0, 0, 0, 0};
    // Claims 0x40 = 64 bytes but consists of an 8-byte header alone, so it runs past the box that
    // contains it.
    const bytes_t too_long{0, 0, 0, 0x40, 'f', 'r', 'e', 'e'};
    // Adds the tail to the "stbl" of both tracks. The options hold only a pointer to it, which is
    // enough because make_cr3 copies the bytes before returning.
    auto in_stbl = [](const bytes_t& tail) {
        cr3options_t o;
        o.stbl_tail = &tail;
        return make_cr3(o);
    };
    auto with_ftyp = [](const bytes_t& rest) {
        bytes_t file = box("ftyp", bytes_t(8, 0));
        append(file, rest);
        return file;
    };
    bytes_t deep = box("free", {});
    for (int i = 0; i < 20; ++i) deep = box("moov", deep);
    // 82 bytes of fields come before the child boxes of this entry, so the bad box is met only if
    // the check steps over them. An entry without these fields has a row of its own below.
    bytes_t sample_entry(82, 0);
    append(sample_entry, zero64);
    auto stsd = [](const bytes_t& entry) {
        // The entry count stays 0 although an entry follows. The rows built with this expect the
        // entry to be examined regardless of the count.
        bytes_t content(8, 0);  // version, flags, entry count
        append(content, entry);
        return box("stsd", content);
    };

    const struct {
        const char* name;
        bytes_t file;
        bool sound;
    } cases[] = {
        {"camera layout", make_cr3(), true},
        {"64-bit sizes", make_cr3([] {
             cr3options_t o;
             o.use_box64 = true;
             return o;
         }()),
         true},
        {"not BMFF", rgb_jpeg(8, 8), true},
        {"64-bit size of 0 in stbl", in_stbl(zero64), false},
        {"child past its parent", in_stbl(too_long), false},
        {"64-bit size of 0 at the top", with_ftyp(zero64), false},
        {"64-bit size of 0 in ftyp", bytes_t{0, 0, 0, 1, 'f', 't', 'y', 'p', 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {"hidden in an edit list", with_ftyp(box("moov", box("edts", zero64))), false},
        {"hidden in a sample entry", with_ftyp(box("moov", stsd(box("CRAW", sample_entry)))), false},
        {"sample entry smaller than its fields", with_ftyp(box("moov", stsd(box("CRAW", {})))), false},
        {"nested too deep", with_ftyp(deep), false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        StdoutCapture cap;
        // A file that is not BMFF counts as sound, so true does not mean that the file is a CR3.
        EXPECT_EQ(cr3codec_is_sound(cr3, as_buffer(c.file)), c.sound);
    }
    // the walk still finds the preview of a file LibRaw is not given
    EXPECT_EQ(preview_size(in_stbl(zero64)), cr3_track_jpeg().size());
}

// Runs the fixture through the general codec instead of cr3codec. As a plain TEST without
// CoreTest, it has to open and close the context itself.
TEST(Cr3ThroughTheChain, DecodesAsRaw) {
    context_init();
    imagecodec_t* codec = nullptr;
    imagecodec_init(codec);
    bitmap_t bm;
    bitmap_init(bm);
    u32 type = CODECTYPE_Unknown;
    // The file is a temporary that lives until this decode has returned; it is not available to
    // later lines.
    ASSERT_TRUE(imagecodec_decode(codec, as_buffer(make_cr3()), type, bm));
    EXPECT_EQ(type, CODECTYPE_Raw);
    // 48 is the width of the track JPEG; the PRVW image would give 24.
    EXPECT_EQ(bitmap_info(bm).width, 48u);
    bitmap_term(bm);
    // The codec is released while the context still exists, in the reverse order of the setup.
    imagecodec_term(codec);
    context_term();
}

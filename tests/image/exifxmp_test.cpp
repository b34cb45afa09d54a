// Metadata read from and written into real files: JPEGs tagged by exiftool,
// the test DNG and CR3, and files Exiv2 may only read. exiftool checks what
// is written.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cr3_fixtures.h"
#include "exif_fixture.h"
#include "raw_fixtures.h"
#include "zw/image/imagecodec.h"

using namespace zw;
using namespace zwtest;

namespace {

// Runs the metadata reader and writer on whole files and lets exiftool, started through the shell,
// act as the independent judge. tagged_jpeg builds the input, exif_read or the codec chain fills
// the fixture's record, and exif_write_photo changes a photo buffer whose bytes then go back to
// exiftool through a temporary file. The shell helper collects standard output and ignores the
// exit status, so a command that cannot start shows up as empty text. The refusal cases check that
// a photo that cannot be written keeps its bytes.
std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, f)) out += buf;
        pclose(f);
    }
    return out;
}

// A JPEG tagged by exiftool with the given arguments ("" for none).
bytes_t tagged_jpeg(const std::string& args) {
    const std::string dir = make_temp_dir("tagged");
    write_file(dir + "/p.jpg", rgb_jpeg(64, 48));
    // Without -overwrite_original exiftool would leave a second copy of the picture beside the
    // file. With empty arguments it is not run, and the JPEG stays as rgb_jpeg made it.
    if (!args.empty()) run("exiftool -q -q -overwrite_original " + args + " '" + dir + "/p.jpg'");
    return read_file(dir + "/p.jpg");
}

// The # after Orientation passes the raw number: 6 is the TIFF value that reads back as Rotate90.
// The date is quoted for the shell because it holds a space.
const char* SHOOTING =
    "-FNumber=2.8 -ExposureTime=1/250 -ISO=400 -FocalLength=50 '-DateTimeOriginal=2024:01:31 12:00:00' "
    "-Orientation#=6 -ExifImageWidth=64 -ExifImageHeight=48";

class Metadata : public ExifTest {
protected:
    // Writes the bytes to a file and asks exiftool for tags (-s3 form).
    std::string exiftool(const bytes_t& bytes, const std::string& args) {
        const std::string path = make_temp_dir("check") + "/f";
        write_file(path, bytes);
        return run("exiftool " + args + " '" + path + "'");
    }
};

std::string str(const string_t& s) { return string_cstr(s); }

bytes_t bytes_of(const buffer_t& b) { return bytes_t(buffer_ptr(b), buffer_ptr(b) + buffer_num_bytes(b)); }

}  // namespace

TEST_F(Metadata, ReadsTheShootingValuesOfAJpeg) {
    const bytes_t jpeg = tagged_jpeg(SHOOTING);
    ASSERT_TRUE(exif_read(exif, as_buffer(jpeg)));
    EXPECT_TRUE(exif_not_empty(exif));
    EXPECT_EQ(str(exif_aperture(exif)), "2.8");
    EXPECT_EQ(str(exif_shutter_speed(exif)), "1/250");
    EXPECT_EQ(str(exif_iso(exif)), "400");
    EXPECT_EQ(str(exif_focal_length(exif)), "50.0");
    EXPECT_EQ(str(exif_date_captured(exif)), "2024-01-31T12:00:00");
    EXPECT_EQ(exif_orientation(exif), ORIENTATION_Rotate90);
    EXPECT_EQ(exif_width(exif), 64u);
    EXPECT_EQ(exif_height(exif), 48u);
    std::string names;
    for (const exifdata_t& d : exif_data(exif)) names += str(exifdata_name(d)) + " ";
    EXPECT_NE(names.find("exif:ISOSpeedRatings[1]"), std::string::npos) << names;
    EXPECT_NE(names.find("exif:FNumber"), std::string::npos) << names;

    // 9 lies outside the TIFF range 1 to 8, so the orientation becomes Unknown, and the sub-second
    // tag 25 is appended to the time as .25.
    ASSERT_TRUE(exif_read(exif, as_buffer(tagged_jpeg("-Orientation#=9 -SubSecTimeOriginal=25 "
                                                      "'-DateTimeOriginal=2024:01:31 12:00:00'"))));
    EXPECT_EQ(exif_orientation(exif), ORIENTATION_Unknown);
    EXPECT_EQ(str(exif_date_captured(exif)), "2024-01-31T12:00:00.25");

    // no metadata at all, and bytes no library reads
    EXPECT_FALSE(exif_read(exif, as_buffer(tagged_jpeg("-all="))));
    // The record was full from the read before, so a failed read must also clear it.
    EXPECT_FALSE(exif_not_empty(exif));
    EXPECT_FALSE(exif_read(exif, as_buffer(bytes_t{1, 2, 3, 4, 5})));
    EXPECT_FALSE(exif_read(exif, as_buffer(bytes_t{})));
    // damaged EXIF: false and a cleared record, never a crash
    bytes_t damaged = jpeg;
    // Changes every seventh byte from offset 30 to below 200 and leaves the first 30 whole, so the
    // data still starts as a JPEG. The damage may miss what the reader needs, so success is
    // allowed and only a failure is checked further.
    for (size_t i = 30; i < 200 && i < damaged.size(); i += 7) damaged[i] ^= 0xA5;
    if (!exif_read(exif, as_buffer(damaged))) {
        EXPECT_FALSE(exif_not_empty(exif));
    }
}

TEST_F(Metadata, TheChainTakesTheOrientationFromTheMetadata) {
    imagecodec_t* codec = nullptr;
    imagecodec_init(codec);
    ASSERT_NE(codec, nullptr);
    bitmap_t bm;
    bitmap_init(bm);
    const bytes_t jpeg = tagged_jpeg(SHOOTING);
    u32 type = CODECTYPE_Unknown;
    imageinfo_t info;
    ASSERT_TRUE(imagecodec_info(codec, as_buffer(jpeg), type, info, exif));
    EXPECT_EQ(info.orientation, ORIENTATION_Rotate90);
    EXPECT_EQ(str(exif_iso(exif)), "400");
    ASSERT_TRUE(imagecodec_decode(codec, as_buffer(jpeg), type, bm));
    // the pixels are not turned
    EXPECT_TRUE(imageinfo_eq(bitmap_info(bm), imageinfo_t{64, 48, PIXELFORMAT_RGBA_8888, ORIENTATION_Rotate90}));

    // the CR3's orientation comes from its CMT1 block
    ASSERT_TRUE(imagecodec_decode(codec, as_buffer(make_cr3()), type, bm));
    // type still holds the value from the JPEG, so the decode has to replace it.
    EXPECT_EQ(type, CODECTYPE_Raw);
    EXPECT_EQ(bitmap_info(bm).width, 48u);
    EXPECT_EQ(bitmap_info(bm).orientation, ORIENTATION_Rotate90);
    bitmap_term(bm);
    imagecodec_term(codec);
}

TEST_F(Metadata, WritesTheCommentIntoJpegAndDng) {
    const struct {
        const char* name;
        bytes_t file;
    } files[] = {{"jpeg", tagged_jpeg(SHOOTING)}, {"dng", make_dng()}};
    for (auto& f : files) {
        SCOPED_TRACE(f.name);
        buffer_t original;
        buffer_init(original);
        ASSERT_TRUE(buffer_set(original, f.file.data(), f.file.size()));
        buffer_t photo;
        buffer_init(photo);
        ASSERT_TRUE(buffer_copy(photo, original));  // shares the block, as photos do
        // The ß takes two bytes in UTF-8, so the text also checks that the encoding survives in
        // each tag.
        const std::string text = "BC-123 Straße";
        ASSERT_TRUE(exif_write_photo(photo, string_scope_t(text.c_str()), true));
        EXPECT_EQ(bytes_of(original), f.file);  // the other holder keeps its bytes
        const bytes_t written = bytes_of(photo);
        EXPECT_NE(written, f.file);

        // -s3 prints bare values, one a line, so a comment present in all three tags gives the
        // text three times.
        const std::string tags =
            exiftool(written, "-s3 -charset utf8 -XMP-exif:UserComment -EXIF:UserComment -XMP-tiff:Copyright");
        EXPECT_EQ(tags, text + "\n" + text + "\n" + text + "\n");
        EXPECT_NE(exiftool(written, "-validate -s3").find("OK"), std::string::npos);
        ASSERT_TRUE(exif_read(exif, photo));
        EXPECT_EQ(str(exif_barcode(exif)), text);
        // The write must add to the metadata, not replace it: the ISO from the original file is
        // still there.
        EXPECT_EQ(str(exif_iso(exif)), "400");

        if (std::string(f.name) == "dng") {
            // LibRaw still opens it, and the preview is the same JPEG
            imagecodec_t* codec = nullptr;
            imagecodec_init(codec);
            bitmap_t bm;
            bitmap_init(bm);
            u32 type = CODECTYPE_Unknown;
            // Calls the raw decoder directly, so no other decoder of the chain can stand in for
            // it.
            ASSERT_TRUE(rawcodec_decode(codec->raw, photo, type, bm));
            EXPECT_EQ(bitmap_info(bm).width, 160u);
            const std::string dir = make_temp_dir("preview");
            write_file(dir + "/w.dng", written);
            write_file(dir + "/o.dng", f.file);
            // The previews are compared by hash because run joins C strings and would lose bytes
            // after a zero in binary output.
            EXPECT_EQ(run("exiftool -b -PreviewImage '" + dir + "/w.dng' | md5sum"),
                      run("exiftool -b -PreviewImage '" + dir + "/o.dng' | md5sum"));
            bitmap_term(bm);
            imagecodec_term(codec);
        }
        buffer_term(photo);
        buffer_term(original);
    }
}

TEST_F(Metadata, RefusedFilesStayIdentical) {
    // A TIFF lookalike with 0x55 in place of 0x2A and its first directory at 0x18 = 24. The header
    // is padded to 24 bytes, then the TIFF's content is appended without its own 8-byte header.
    bytes_t rw2{'I', 'I', 'U', 0, 0x18, 0, 0, 0};
    rw2.resize(0x18, 0);
    const bytes_t tiff = tiny_tiff(6);
    rw2.insert(rw2.end(), tiff.begin() + 8, tiff.end());
    const struct {
        const char* name;
        bytes_t file;
        const char* log;
    } cases[] = {
        {"bare jpeg", tagged_jpeg("-all="), nullptr},
        {"cr3", make_cr3(), "cannot write metadata into image/x-canon-cr3 files"},
        {"rw2", rw2, nullptr},
        {"random bytes", bytes_t(100, 0x42), nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        buffer_t photo;
        buffer_init(photo);
        ASSERT_TRUE(buffer_set(photo, c.file.data(), c.file.size()));
        StdoutCapture cap;
        const bool ok = exif_write_photo(photo, zw_STR("BC-1"), true);
        const std::string out = cap.take();
        EXPECT_FALSE(ok);
        EXPECT_EQ(bytes_of(photo), c.file);
        // A null log means that the message is not checked, only the result and the bytes.
        if (c.log) {
            EXPECT_NE(out.find(c.log), std::string::npos) << out;
        }
        buffer_term(photo);
    }
    // once per file type and run
    buffer_t photo;
    buffer_init(photo);
    const bytes_t cr3 = make_cr3();
    buffer_set(photo, cr3.data(), cr3.size());
    StdoutCapture cap;
    // The loop has already reported a CR3, with true as the last argument. This call passes false,
    // and the refusal must stay silent though it still returns false.
    EXPECT_FALSE(exif_write_photo(photo, zw_STR("BC-1"), false));
    EXPECT_EQ(cap.take().find("cannot write metadata"), std::string::npos);
    buffer_term(photo);
}

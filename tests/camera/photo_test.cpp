// The photo record and its message form.
#include <gtest/gtest.h>

#include "camera_fixture.h"
#include "zw/camera/photo.h"

using namespace zw;
using camtest::build;
using camtest::Msg;

namespace {

// Writes photo records to messages and reads them back, checking which fields are left out, which
// are refused and when a read counts as a change. In the round trip p is the source and q the
// receiver, while the test of the reader's rules reads straight into p. The last argument of
// photo_read_msg decides whether names in the message are accepted, and the backup status already
// held decides whether a new one is. Later reads thus depend on what earlier ones left behind.
class Photo : public zwtest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        photo_init(p);
        photo_init(q);
    }
    void TearDown() override {
        photo_term(p);
        photo_term(q);
        CoreTest::TearDown();
    }
    Msg write(const photo_t& photo) {
        return build([&](msgbuilder_t& b) { return photo_write_msg(photo, b); });
    }
    photo_t p, q;
};

}  // namespace

TEST_F(Photo, FreshRecordMessage) {
    Msg m = write(p);
    for (u32 k : {CAMERAKEY_PhotoName, CAMERAKEY_PhotoFilename, CAMERAKEY_PhotoHash, CAMERAKEY_PhotoBarcode,
                  CAMERAKEY_PhotoIsScanned, CAMERAKEY_PhotoBackupStatus})
        EXPECT_FALSE(camtest::has_field(m.body(), k)) << camerakey_to_str(k).buffer.ptr;
    EXPECT_EQ(camtest::str_field(m.body(), CAMERAKEY_PhotoLocation), "Unknown");
    EXPECT_EQ(camtest::str_field(m.body(), CAMERAKEY_PhotoSelection), "Single");
    // It starts as false, so the true checked below can only come from the message.
    bool is_image = false;
    EXPECT_TRUE(msgdata_get_bool(m.body(), nullptr, CAMERAKEY_PhotoIsImage, is_image));
    EXPECT_TRUE(is_image);
    const msgdata_t* size = msgdata_find(m.body(), nullptr, CAMERAKEY_PhotoFilesize);
    ASSERT_NE(size, nullptr);
    // The size is sent as a 64-bit field even for a fresh record.
    EXPECT_EQ(msgdata_type(size), MSGDATATYPE_U64);
}

TEST_F(Photo, FullRecordRoundTripsOnce) {
    string_copy_cstr(p.key, "k1");
    string_copy_cstr(p.owner, "Canon|EOS R5|1");
    p.location = PHOTOLOCATION_LocalDisk;
    string_copy_cstr(p.name, "a/PEP_1.jpg");
    string_copy_cstr(p.original_name, "IMG_0001.JPG");
    string_copy_cstr(p.hash, "0123ABCD");
    string_copy_cstr(p.barcode_info, "ORDER-7");
    string_copy_cstr(p.barcode_format, "QRCode");
    rect_set(p.barcode_location, 1, 2, 3, 4);
    filename_set(p.file, zw_STR("/photos/a/PEP_1.jpg"));
    p.format = CODECTYPE_JPEG;
    p.orientation = ORIENTATION_Rotate90;
    p.backup_status = PHOTOBACKUPSTATUS_Pending;
    // This is 21474836480, whose low 32 bits are all 0, so a size cut to 32 bits on the way would
    // arrive as 0.
    p.filesize = 5ull << 32;
    p.width = 6000;
    p.is_scanned = true;
    p.sequence_num = 12;
    Msg m = write(p);

    // A fresh record holds Unknown, which takes no status from a message. None lets the Pending in
    // this message through.
    q.backup_status = PHOTOBACKUPSTATUS_None;
    EXPECT_TRUE(photo_read_msg(q, m.body(), true));
    // All values now match, so the same message is no longer a change.
    EXPECT_FALSE(photo_read_msg(q, m.body(), true));
    EXPECT_STREQ(string_cstr(q.owner), "Canon|EOS R5|1");
    EXPECT_STREQ(string_cstr(q.name), "a/PEP_1.jpg");
    EXPECT_STREQ(filename_cstr(q.file), "/photos/a/PEP_1.jpg");
    EXPECT_STREQ(string_cstr(q.key), "");  // found by its key, never read
    EXPECT_EQ(q.location, PHOTOLOCATION_LocalDisk);
    EXPECT_EQ(q.format, CODECTYPE_JPEG);
    EXPECT_EQ(q.orientation, ORIENTATION_Rotate90);
    EXPECT_EQ(q.backup_status, PHOTOBACKUPSTATUS_Pending);
    EXPECT_EQ(q.filesize, 5ull << 32);
    EXPECT_TRUE(q.is_scanned);
    EXPECT_TRUE(rect_eq(q.barcode_location, p.barcode_location));
    EXPECT_STREQ(string_cstr(q.extension), "");  // not sent
}

TEST_F(Photo, ReaderRulesForNamesAndStates) {
    Msg m = build([](msgbuilder_t& b) {
        return msgbuilder_add_str(b, CAMERAKEY_PhotoBackupStatus, zw_STR("Complete")) &&
               msgbuilder_add_str(b, CAMERAKEY_PhotoFilename, zw_STR("/elsewhere/x.jpg")) &&
               msgbuilder_add_str(b, CAMERAKEY_PhotoName, zw_STR("x.jpg")) &&
               msgbuilder_add_str(b, CAMERAKEY_PhotoFormat, zw_STR("WEBP")) &&
               msgbuilder_add_str(b, CAMERAKEY_PhotoOrientation, zw_STR("Sideways"));
    });
    // a fresh record has no backup status and takes none; local names are refused
    p.format = CODECTYPE_PNG;
    EXPECT_FALSE(photo_read_msg(p, m.body(), false));
    EXPECT_EQ(p.backup_status, PHOTOBACKUPSTATUS_Unknown);
    EXPECT_FALSE(filename_not_empty(p.file));
    EXPECT_STREQ(string_cstr(p.name), "");
    EXPECT_EQ(p.format, CODECTYPE_PNG);
    EXPECT_EQ(p.orientation, ORIENTATION_Unknown);

    p.backup_status = PHOTOBACKUPSTATUS_Pending;
    // The same message now returns true, because with Pending in place "Complete" is taken.
    EXPECT_TRUE(photo_read_msg(p, m.body(), false));
    EXPECT_EQ(p.backup_status, PHOTOBACKUPSTATUS_Complete);

    Msg unknown = build([](msgbuilder_t& b) {
        return msgbuilder_add_str(b, CAMERAKEY_PhotoLocation, zw_STR("Moon")) &&
               msgbuilder_add_str(b, CAMERAKEY_PhotoBackupStatus, zw_STR("Lost"));
    });
    // Camera is set first so that the result shows a change: unlike the format, a location text
    // that names nothing is not ignored but turns the field into Unknown.
    p.location = PHOTOLOCATION_Camera;
    EXPECT_TRUE(photo_read_msg(p, unknown.body(), false));
    EXPECT_EQ(p.location, PHOTOLOCATION_Unknown);
    // "Lost" likewise replaces Complete with Unknown, the state in which the first read above took
    // no status.
    EXPECT_EQ(p.backup_status, PHOTOBACKUPSTATUS_Unknown);
    // A null body changes nothing and returns false, even with names accepted.
    EXPECT_FALSE(photo_read_msg(p, nullptr, true));
}

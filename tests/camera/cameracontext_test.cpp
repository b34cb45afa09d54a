// Camera options, the camera context, photo numbering and barcode filtering.
#include <gtest/gtest.h>

#include "camera_fixture.h"
#include "zw/camera/cameracontext.h"
#include "zw/camera/photo.h"

using namespace zw;
using camtest::build;
using camtest::Msg;

namespace {

// The context handle and one camera that has a key, a serial number and open metadata, which is
// where the barcode filter finds the camera's name.
class CameraContext : public zwtest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        cameracontext_init(h);
        camera_init(camera);
        string_copy_cstr(camera.key, "Canon|EOS R5|1");
        string_copy_cstr(camera.serial, "1");
        camerametadatarecord_open(camera.metadata, camera.key);
    }
    void TearDown() override {
        camera_term(camera);
        cameracontext_term(h);
        CoreTest::TearDown();
    }
    // Options sent the way the application sends them.
    void set_options(const std::function<void(cameraoptions_t&)>& edit) {
        cameraoptions_t o;
        cameraoptions_init(o);
        // The edit starts from the current options, so settings from earlier calls in a test stay
        // in force. The filter test relies on this: it switches scanning on once and then changes
        // only the filter.
        cameracontext_options(h, o);
        edit(o);
        Msg m = build([&](msgbuilder_t& b) { return cameraoptions_write_msg(o, b, true); });
        bool changed = false;
        EXPECT_TRUE(cameracontext_set_options(h, m.body(), true, changed));
        cameraoptions_term(o);
    }
    bool scans(const char* camera_name) {
        // The name goes into the shared metadata and is not passed to the context, so the filter
        // is tested against the record that the camera's handle refers to.
        camerametadatarecord_set_name(camera.metadata, string_scope_t(camera_name));
        bool restrict_format = false;
        string_scope_t format;
        return cameracontext_should_scan_barcode(h, camera, restrict_format, format);
    }
    cameracontexthandle_t h;
    camera_t camera;
};

}  // namespace

TEST_F(CameraContext, FreshDefaults) {
    ASSERT_NE(h.ctx, nullptr);
    // Numbers count from 1, and these calls return the next number to be given out.
    EXPECT_EQ(cameracontext_sequence_num(h), 1u);
    EXPECT_EQ(cameracontext_batch_num(h), 1u);
    cameraoptions_t o;
    cameraoptions_init(o);
    cameracontext_options(h, o);
    EXPECT_EQ(o.session_num, 1u);
    EXPECT_EQ(o.node_timeout, 20u);
    EXPECT_EQ(cameracontext_default_liveview_fps(h), 20u);
    EXPECT_EQ(cameracontext_default_video_fps(h), 20u);
    EXPECT_FALSE(cameracontext_auto_connect(h));
    cameraoptions_term(o);
    // the same record for every handle
    cameracontexthandle_t other;
    cameracontext_init(other);
    // Handles do not hold separate options or counters; they point to the same context.
    EXPECT_EQ(other.ctx, h.ctx);
}

TEST_F(CameraContext, PathsTravelOnlyWhenAsked) {
    cameraoptions_t o;
    cameraoptions_init(o);
    string_copy_cstr(o.download_path, "/photos");
    string_copy_cstr(o.fallback_path, "/fallback");
    string_copy_cstr(o.backup_path, "/backup");
    string_copy_cstr(o.application_name, "app");
    string_copy_cstr(o.session_name, "s1");
    Msg without = build([&](msgbuilder_t& b) { return cameraoptions_write_msg(o, b, false); });
    Msg with = build([&](msgbuilder_t& b) { return cameraoptions_write_msg(o, b, true); });
    // The application name is held back together with the paths, although it is not a path itself.
    // The session name travels either way.
    for (u32 k : {CAMERAKEY_DownloadPath, CAMERAKEY_FallbackPath, CAMERAKEY_BackupPath, CAMERAKEY_ApplicationName}) {
        EXPECT_FALSE(camtest::has_field(without.body(), k)) << k;
        EXPECT_TRUE(camtest::has_field(with.body(), k)) << k;
    }
    // Pins the number of fields in a message without paths, so an option added to the message
    // changes this count.
    EXPECT_EQ(camtest::fields(without.body()).size(), 22u);

    // a reader without paths takes the rest and ignores the paths
    cameraoptions_t r;
    cameraoptions_init(r);
    bool changed = false;
    // The reader starts from defaults, so the first read reports a change. Reading the same
    // message again must report none, since the flag tells whether a value differs and not whether
    // a message came.
    EXPECT_TRUE(cameraoptions_read_msg(r, with.body(), false, changed));
    EXPECT_TRUE(changed);
    EXPECT_STREQ(string_cstr(r.session_name), "s1");
    EXPECT_STREQ(string_cstr(r.download_path), "");
    EXPECT_STREQ(string_cstr(r.application_name), "");
    EXPECT_TRUE(cameraoptions_read_msg(r, with.body(), false, changed));
    EXPECT_FALSE(changed);  // nothing new
    // The same message counts as a change once more, because the paths skipped so far are now
    // taken over.
    EXPECT_TRUE(cameraoptions_read_msg(r, with.body(), true, changed));
    EXPECT_TRUE(changed);
    EXPECT_STREQ(string_cstr(r.download_path), "/photos");
    EXPECT_TRUE(cameraoptions_read_msg(r, with.body(), true, changed));
    EXPECT_FALSE(changed);
    // A missing body is a failed read and must not be reported as a change.
    EXPECT_FALSE(cameraoptions_read_msg(r, nullptr, true, changed));
    EXPECT_FALSE(changed);
    cameraoptions_term(r);
    cameraoptions_term(o);
}

TEST_F(CameraContext, BarcodeIsParsedAsVcardWhenOptionsChange) {
    set_options(
        [](cameraoptions_t& o) { string_copy_cstr(o.barcode, "BEGIN:VCARD\nVERSION:3.0\nFN:Ann Lee\nEND:VCARD\n"); });
    cameraoptions_t o;
    cameraoptions_init(o);
    cameracontext_options(h, o);
    // Only the barcode text was set. The parsed card is derived from it when the context takes the
    // options, so the copy read back already has the name.
    EXPECT_STREQ(string_cstr(vcard_get(o.barcode_vcard, zw_STR("FN"))), "Ann Lee");
    cameraoptions_term(o);
    string_scope_t fm;
    cameracontext_default_property(h, CAMERAPROPERTYTYPE_FocusMode, fm);
    EXPECT_STREQ(fm.c_str(), "");
}

TEST_F(CameraContext, FilterSelectsWholeCameraNames) {
    EXPECT_FALSE(scans("Cam1"));  // scanning is off
    set_options([](cameraoptions_t& o) { o.auto_scan_barcode = true; });
    EXPECT_TRUE(scans("Cam1"));

    // switched on with an empty filter from the start: nothing is scanned
    set_options([](cameraoptions_t& o) { o.filter_barcode_scanning = true; });
    // An active filter with no expression matches no camera; it does not let all of them through.
    EXPECT_FALSE(scans("Cam1"));

    struct Case {
        const char* filter;
        const char* name;
        bool scanned;
    };
    // The expression has to match the whole name, so "Cam" rejects "MyCam1" and "a|ab" has to try
    // its second branch to accept "ab". "a)|(b" is not valid by itself, but pasted into a pattern
    // such as ^(...)$ it would become ^(a)|(b)$ and accept "xb". It must be rejected.
    const Case cases[] = {
        {"Cam", "MyCam1", false},       {"Cam", "Cam", true}, {"Cam[0-9]+", "Cam12", true},
        {"Cam[0-9]+", "Cam12x", false}, {"a|ab", "ab", true}, {"a)|(b", "xb", false},
    };
    for (const Case& c : cases) {
        set_options([&](cameraoptions_t& o) { string_copy_cstr(o.barcode_camera_filter, c.filter); });
        EXPECT_EQ(scans(c.name), c.scanned) << c.filter << " / " << c.name;
    }

    // an expression that does not compile is logged once and stops all scanning
    set_options([](cameraoptions_t& o) { string_copy_cstr(o.barcode_camera_filter, "(Cam"); });
    // The capture starts after the options were set, so the message has to come from the scan
    // checks themselves.
    zwtest::StdoutCapture out;
    EXPECT_FALSE(scans("Cam"));
    // The second call uses another name, so it needs an answer of its own, yet the failed
    // expression must not be logged again.
    EXPECT_FALSE(scans("(Cam"));
    const std::string log = out.take();
    const std::string line = "failed to compile barcode filter expression: (Cam";
    ASSERT_NE(log.find(line), std::string::npos);
    // Searches on from one character past the first hit; finding nothing shows that the line was
    // logged once.
    EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos);

    set_options([](cameraoptions_t& o) {
        // A valid expression after the broken one must bring scanning back, so the failure may not
        // stick.
        string_copy_cstr(o.barcode_camera_filter, ".*");
        o.restrict_barcode_format = true;
        string_copy_cstr(o.barcode_format, "QRCode");
    });
    bool restrict_format = false;
    string_scope_t format;
    EXPECT_TRUE(cameracontext_should_scan_barcode(h, camera, restrict_format, format));
    EXPECT_TRUE(restrict_format);
    EXPECT_STREQ(format.c_str(), "QRCode");
}

TEST_F(CameraContext, NumberingOfPrimaryAndSecondaryPhotos) {
    set_options([](cameraoptions_t& o) {
        // [N] gives the session name, [S3] the sequence number padded to three digits and [B] the
        // batch number, as in "day_001_5".
        string_copy_cstr(o.filename_expression, "[N]_[S3]_[B]");
        string_copy_cstr(o.session_name, "day");
        o.session_num = 4;
    });
    camera.batch_num = 5;
    photo_t first, second, next;
    for (photo_t* p : {&first, &second, &next}) {
        photo_init(*p);
        string_copy_cstr(p->extension, ".jpg");
    }
    cameracontext_name_photo(h, camera, nullptr, first);
    string_copy_cstr(second.extension, ".CR3");
    // With a primary photo passed in, the second photo shares its number and differs only in the
    // extension. With null, a photo takes a new number, so the next one gets 002.
    cameracontext_name_photo(h, camera, &first, second);
    cameracontext_name_photo(h, camera, nullptr, next);

    EXPECT_STREQ(string_cstr(first.computed_name), "day_001_5.jpg");
    EXPECT_STREQ(string_cstr(second.computed_name), "day_001_5.CR3");
    EXPECT_STREQ(string_cstr(next.computed_name), "day_002_5.jpg");
    EXPECT_STREQ(string_cstr(second.extension), ".CR3");
    EXPECT_EQ(second.session_num, 4u);
    // Two primary photos were named, which moves the counter from 1 to 3; the secondary one used
    // no number.
    EXPECT_EQ(cameracontext_sequence_num(h), 3u);
    // the next batch number moves past the camera's
    EXPECT_EQ(cameracontext_batch_num(h), 6u);
    // The context's number is now ahead of the camera's 5. Naming another photo must not pull it
    // back to 6.
    cameracontext_set_batch_num(h, 9);
    cameracontext_name_photo(h, camera, nullptr, next);
    EXPECT_EQ(cameracontext_batch_num(h), 9u);

    // a scanned barcode starts a new run and names the photos after it
    set_options([](cameraoptions_t& o) {
        // Lets the new barcode restart both counters, which stand well above 1 by now.
        o.reset_sequence_num_on_edit = true;
        o.reset_batch_num_on_edit = true;
        string_copy_cstr(o.filename_expression, "[Z]_[S]_[B]");
    });
    // The barcode is read from the photo, so it has to be stored there before the call.
    string_copy_cstr(next.barcode_info, "ORDER-7");
    cameracontext_apply_barcode(h, camera, next);
    // The photo already had a name and is renamed with the restarted numbers, 1 and 1. Both
    // counters then stand at 2, and the camera's batch moves on as well.
    EXPECT_STREQ(string_cstr(next.computed_name), "ORDER-7_1_1.jpg");
    EXPECT_EQ(cameracontext_sequence_num(h), 2u);
    EXPECT_EQ(cameracontext_batch_num(h), 2u);
    EXPECT_EQ(camera.batch_num, 2u);
    string_scope_t barcode;
    cameracontext_barcode(h, barcode);
    EXPECT_STREQ(barcode.c_str(), "ORDER-7");
    photo_t after;
    photo_init(after);
    string_copy_cstr(after.extension, ".jpg");
    cameracontext_name_photo(h, camera, nullptr, after);
    // The next photo has no barcode of its own. It takes "ORDER-7" from the context and continues
    // the new run with number 2 in batch 2.
    EXPECT_STREQ(string_cstr(after.computed_name), "ORDER-7_2_2.jpg");
    for (photo_t* p : {&first, &second, &next, &after}) photo_term(*p);
}

// The camera record as camera keys in messages.
#include <gtest/gtest.h>

#include <cmath>

#include "camera_fixture.h"
#include "zw/camera/camera.h"

using namespace zw;
using camtest::build;
using camtest::fields;
using camtest::Msg;

namespace {

// Writes one camera record into a message and reads it into a second one, to pin down which fields
// each update flag puts in and which flags the reader reports back. The fixture opens the metadata
// of a and b under different keys, so what b shows after a read has come by message. Round trips
// go through write and read; partial or odd input is built by hand and handed to the same read
// helper. Reads alter the record, and most groups are reported only when a value differs, so the
// order of reads within a test matters.
class CameraMsg : public zwtest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        camera_init(a);
        camera_init(b);
        // The key must be set before the next line opens a's metadata record with it.
        string_copy_cstr(a.key, "Canon|EOS R5|1");
        camerametadatarecord_open(a.metadata, a.key);
        camerametadatarecord_open(b.metadata, zw_STR("other node|copy|1"));
    }
    // Both records are released before the base fixture goes down, the reverse of the order in
    // SetUp.
    void TearDown() override {
        camera_term(a);
        camera_term(b);
        CoreTest::TearDown();
    }
    // The masks values and ranges have one bit per camera property type, so ISO is bit 2 and its
    // mask is 4. They pick the slots, while flags picks the groups of fields.
    Msg write(camera_t& c, u32 flags, u32 values = 0, u32 ranges = 0) {
        return build([&](msgbuilder_t& bld) { return camera_write_msg(c, bld, flags, values, ranges); });
    }
    // Each call also checks that the reader returns true exactly when it set some flag, so callers
    // need to compare only the flags. The two masks are handed out only to callers that pass a
    // pointer.
    u32 read(camera_t& c, const Msg& m, u32* values = nullptr, u32* ranges = nullptr) {
        u32 flags = 0, v = 0, r = 0;
        const bool any = camera_read_msg(c, m.body(), flags, v, r);
        EXPECT_EQ(any, flags != 0);
        if (values) *values = v;
        if (ranges) *ranges = r;
        return flags;
    }
    // The value "200" is the second entry of the range, but value_index is not set here.
    void set_iso(camera_t& c) {
        camerapropertyslot_t& iso = c.properties[CAMERAPROPERTYTYPE_ISO];
        stringarray_append_cstr(iso.range, "100");
        stringarray_append_cstr(iso.range, "200");
        string_copy_cstr(iso.value, "200");
        iso.is_writeable = true;
    }
    camera_t a, b;
};

const msgdata_t* property_array(const Msg& m) { return msgdata_find(m.body(), nullptr, CAMERAKEY_CameraPropertyInfo); }

}  // namespace

// The selection and the key are written even with no flag set. The whole list is compared, so an
// extra field or a changed order fails too.
TEST_F(CameraMsg, FlagsZeroWritesSelectionAndKeyOnly) {
    Msg m = write(a, 0);
    EXPECT_EQ(fields(m.body()), (std::vector<u32>{CAMERAKEY_CameraSelection, CAMERAKEY_CameraKey}));
    EXPECT_EQ(camtest::str_field(m.body(), CAMERAKEY_CameraSelection), "Single");
    EXPECT_EQ(camtest::str_field(m.body(), CAMERAKEY_CameraKey), "Canon|EOS R5|1");
    // the flags without fields of their own add nothing
    Msg n = write(a, CAMERAUPDATEFLAG_Photo | CAMERAUPDATEFLAG_TaskComplete | CAMERAUPDATEFLAG_LiveviewImage);
    EXPECT_EQ(fields(n.body()).size(), 2u);
}

TEST_F(CameraMsg, PropertyMasksChooseSlotsAndRanges) {
    set_iso(a);
    Msg values = write(a, CAMERAUPDATEFLAG_PropertyValue, 1u << CAMERAPROPERTYTYPE_ISO);
    const msgdata_t* array = property_array(values);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(msgdata_type(array), MSGDATATYPE_Array);
    ASSERT_EQ(fields(array).size(), 1u);
    // Null asks for the first child, and the size check above has shown that it is the only one.
    const msgdata_t* iso = msgdata_next(array, nullptr);
    EXPECT_EQ(camtest::str_field(iso, CAMERAKEY_CameraPropertyType), "ISO");
    EXPECT_EQ(camtest::str_field(iso, CAMERAKEY_CameraPropertyValue), "200");
    // The slot does have a range of two entries, so its absence here comes from the flags and mask
    // given, not from an empty list.
    EXPECT_FALSE(camtest::has_field(iso, CAMERAKEY_CameraPropertyRange));

    // Here 1u << 2 is the ISO bit written as a plain number. It fixes the position of ISO in the
    // mask, and the reader must hand the same bit back as 4 in both masks below.
    Msg both = write(a, CAMERAUPDATEFLAG_PropertyValue | CAMERAUPDATEFLAG_PropertyRange, 1u << 2, 1u << 2);
    iso = msgdata_next(property_array(both), nullptr);
    EXPECT_TRUE(camtest::has_field(iso, CAMERAKEY_CameraPropertyRange));

    u32 v = 0, r = 0;
    EXPECT_EQ(read(b, both, &v, &r), CAMERAUPDATEFLAG_PropertyValue | CAMERAUPDATEFLAG_PropertyRange);
    EXPECT_EQ(v, 4u);
    EXPECT_EQ(r, 4u);
    const camerapropertyslot_t& slot = b.properties[CAMERAPROPERTYTYPE_ISO];
    EXPECT_STREQ(string_cstr(slot.value), "200");
    EXPECT_EQ(stringarray_size(slot.range), 2u);
    EXPECT_TRUE(slot.is_writeable);
    EXPECT_EQ(slot.value_index, -1);  // not carried
}

TEST_F(CameraMsg, PropertyObjectsThatDoNotFitAreSkipped) {
    // A range without value, an unknown type, a child that is no object, and
    // an array whose elements carry id 0 (as the JSON form writes them).
    Msg m = build([](msgbuilder_t& bld) {
        stringarray_t range;
        stringarray_init(range);
        stringarray_append_cstr(range, "1/100");
        // The chain stops at the first call that fails. Its result is kept in ok so that range is
        // released on either path before the lambda returns.
        bool ok = msgbuilder_begin(bld, CAMERAKEY_CameraPropertyInfo, MSGDATATYPE_Array) &&
                  msgbuilder_add_str(bld, 0, zw_STR("not an object")) && msgbuilder_begin(bld, 0, MSGDATATYPE_Object) &&
                  msgbuilder_add_str(bld, CAMERAKEY_CameraPropertyType, zw_STR("Zoom")) &&
                  msgbuilder_add_str(bld, CAMERAKEY_CameraPropertyValue, zw_STR("x")) && msgbuilder_end(bld, nullptr) &&
                  msgbuilder_begin(bld, 0, MSGDATATYPE_Object) &&
                  msgbuilder_add_str(bld, CAMERAKEY_CameraPropertyType, zw_STR("shutterspeed")) &&
                  msgbuilder_add_astr(bld, CAMERAKEY_CameraPropertyRange, range) && msgbuilder_end(bld, nullptr) &&
                  msgbuilder_end(bld, nullptr);
        stringarray_term(range);
        return ok;
    });
    // A value is put in place first so that the test can see it cleared: an object that brings a
    // range but no value leaves the slot's value empty.
    string_copy_cstr(b.properties[CAMERAPROPERTYTYPE_ShutterSpeed].value, "1/50");
    u32 v = 0, r = 0;
    // The report goes to standard output, so the capture has to begin before the read.
    zwtest::StdoutCapture out;
    // Only the range is reported. The cleared value sets neither the value flag nor a bit in v.
    EXPECT_EQ(read(b, m, &v, &r), CAMERAUPDATEFLAG_PropertyRange);
    EXPECT_NE(out.take().find("ASSERT"), std::string::npos);  // the inconsistency is reported
    EXPECT_EQ(v, 0u);
    // The object spelled its type "shutterspeed", so reaching this slot also shows that the case
    // of the name does not matter.
    EXPECT_EQ(r, 1u << CAMERAPROPERTYTYPE_ShutterSpeed);
    EXPECT_STREQ(string_cstr(b.properties[CAMERAPROPERTYTYPE_ShutterSpeed].value), "");

    // CameraPropertyInfo that is not an array is ignored
    Msg flat =
        build([](msgbuilder_t& bld) { return msgbuilder_add_str(bld, CAMERAKEY_CameraPropertyInfo, zw_STR("ISO")); });
    EXPECT_EQ(read(b, flat), 0u);
}

TEST_F(CameraMsg, PowerNeedsBothKeys) {
    Msg level_only = build([](msgbuilder_t& bld) { return msgbuilder_add_s32(bld, CAMERAKEY_CameraBatterylevel, 55); });
    // A level without a source is dropped altogether, so b.power stays as it was.
    EXPECT_EQ(read(b, level_only), 0u);
    Msg both = build([](msgbuilder_t& bld) {
        return msgbuilder_add_str(bld, CAMERAKEY_CameraPowersource, zw_STR("Battery")) &&
               msgbuilder_add_s32(bld, CAMERAKEY_CameraBatterylevel, 55);
    });
    EXPECT_EQ(read(b, both), CAMERAUPDATEFLAG_Power);
    EXPECT_EQ(b.power.source, CAMERAPOWERSOURCE_Battery);
    EXPECT_EQ(b.power.battery_level, 55);
    // The same source and level a second time are no change, so no flag comes back.
    EXPECT_EQ(read(b, both), 0u);
    Msg unknown = build([](msgbuilder_t& bld) {
        return msgbuilder_add_str(bld, CAMERAKEY_CameraPowersource, zw_STR("Solar")) &&
               msgbuilder_add_s32(bld, CAMERAKEY_CameraBatterylevel, 55);
    });
    // "Solar" names no known source and is stored as Unknown instead of being ignored. The level
    // stays at 55, so the step from Battery to Unknown alone raises the flag.
    EXPECT_EQ(read(b, unknown), CAMERAUPDATEFLAG_Power);
    EXPECT_EQ(b.power.source, CAMERAPOWERSOURCE_Unknown);
}

TEST_F(CameraMsg, EveryGroupRoundTripsAndRereadingChangesNothing) {
    camerametadatarecord_set_name(a.metadata, zw_STR("Cam1"));
    camerametadatarecord_set_orientation(a.metadata, ORIENTATION_Rotate90);
    // Each group that carries fields needs at least one value that differs from a fresh record.
    // Otherwise its first read below would find nothing new and return 0 instead of the group's
    // flag.
    a.status = CAMERASTATUS_Ready;
    a.batch_num = 7;
    a.download_rate = 12.5f;
    a.num_photos_taken = 3;
    a.photos_per_capture = 2;
    string_copy_cstr(a.serial, "1");
    string_copy_cstr(a.make, "Canon");
    string_copy_cstr(a.model, "EOS R5");
    a.power = {CAMERAPOWERSOURCE_AC, 100};
    a.datetime_offset = -1500;
    a.num_autofocus = 9;
    a.autofocus.is_focused = true;
    a.liveview.is_supported = true;
    a.liveview.fps = 30;
    a.liveview.sensor_width = 6000;
    rect_set(a.liveview.sensor_region, 1, 2, 3, 4);
    rect_set(a.liveview.af_region, 0.25f, 0.5f, 0.75f, 1);
    a.video = {true, true, false, 1234};
    a.bulb.is_enabled = true;
    a.mirrorlockup.is_supported = true;
    a.shutterbutton = {true, CAMERASHUTTERBUTTONSTATE_Half};
    a.powerzoom = {true, false, 5, 10};
    a.num_cards = 2;
    // The ISO slot plays no part in the loop over the groups; it is there for the message with all
    // flags at the end.
    set_iso(a);

    struct Group {
        u32 flag;
        u32 read_flags;  // what the reader reports (Capture etc. carry no fields)
    };
    const Group groups[] = {
        {CAMERAUPDATEFLAG_Metadata, CAMERAUPDATEFLAG_Metadata},
        {CAMERAUPDATEFLAG_Status, CAMERAUPDATEFLAG_Status},
        {CAMERAUPDATEFLAG_DeviceInfo, CAMERAUPDATEFLAG_DeviceInfo},
        {CAMERAUPDATEFLAG_Power, CAMERAUPDATEFLAG_Power},
        {CAMERAUPDATEFLAG_DateTime, CAMERAUPDATEFLAG_DateTime},
        {CAMERAUPDATEFLAG_Autofocus, CAMERAUPDATEFLAG_Autofocus},
        {CAMERAUPDATEFLAG_LiveviewStatus, CAMERAUPDATEFLAG_LiveviewStatus},
        {CAMERAUPDATEFLAG_Video, CAMERAUPDATEFLAG_Video},
        {CAMERAUPDATEFLAG_Bulb, CAMERAUPDATEFLAG_Bulb},
        {CAMERAUPDATEFLAG_MirrorLockup, CAMERAUPDATEFLAG_MirrorLockup},
        {CAMERAUPDATEFLAG_ShutterButton, CAMERAUPDATEFLAG_ShutterButton},
        {CAMERAUPDATEFLAG_PowerZoom, CAMERAUPDATEFLAG_PowerZoom},
        {CAMERAUPDATEFLAG_MemoryCard, CAMERAUPDATEFLAG_MemoryCard},
        {CAMERAUPDATEFLAG_Capture, 0},
    };
    // b keeps what earlier rounds brought, and each message holds one group. The first read must
    // therefore report exactly that group, and the second, finding equal values, nothing.
    for (const Group& g : groups) {
        Msg m = write(a, g.flag);
        EXPECT_EQ(read(b, m), g.read_flags) << string_cstr(cameraupdateflag_to_str(g.flag));
        EXPECT_EQ(read(b, m), 0u) << "second read of group " << g.flag;
    }
    // the reader's copy now equals the writer's
    EXPECT_STREQ(string_cstr(camerametadatarecord_get(b.metadata).name), "Cam1");
    EXPECT_EQ(camerametadatarecord_get(b.metadata).orientation, ORIENTATION_Rotate90);
    EXPECT_EQ(b.status, CAMERASTATUS_Ready);
    EXPECT_EQ(b.batch_num, 7u);
    EXPECT_EQ(b.download_rate, 12.5f);
    EXPECT_EQ(b.photos_per_capture, 2u);
    EXPECT_STREQ(string_cstr(b.model), "EOS R5");
    EXPECT_EQ(b.power.source, CAMERAPOWERSOURCE_AC);
    EXPECT_EQ(b.datetime_offset, -1500);
    EXPECT_EQ(b.num_autofocus, 9u);
    EXPECT_EQ(b.liveview.fps, 30u);
    EXPECT_TRUE(rect_eq(b.liveview.sensor_region, a.liveview.sensor_region));
    EXPECT_TRUE(rect_eq(b.liveview.af_region, a.liveview.af_region));
    EXPECT_EQ(b.video.elapsed_time, 1234);
    EXPECT_TRUE(b.bulb.is_enabled);
    EXPECT_EQ(b.shutterbutton.state, CAMERASHUTTERBUTTONSTATE_Half);
    EXPECT_EQ(b.powerzoom.target, 10);
    EXPECT_EQ(b.num_cards, 2u);

    // everything at once: a second read sets only the property flags
    const u32 all = 0xFFFFFFu;
    Msg m = write(a, all, 1u << 2, 1u << 2);
    // The loop has already brought the other groups level, and this read adds the ISO slot. The
    // next one still reports the property flags, because they tell what the message holds, not
    // what changed.
    read(b, m);
    EXPECT_EQ(read(b, m), CAMERAUPDATEFLAG_PropertyValue | CAMERAUPDATEFLAG_PropertyRange);
}

TEST_F(CameraMsg, LiveviewStampMovesOncePerChangedKey) {
    Msg m = build([](msgbuilder_t& bld) {
        return msgbuilder_add_u32(bld, CAMERAKEY_CameraLiveviewFPS, 25) &&
               msgbuilder_add_u32(bld, CAMERAKEY_CameraLiveviewVideoFPS, 20) &&
               msgbuilder_add_f32(bld, CAMERAKEY_CameraLiveviewAFRegionTop, 0.5f);
    });
    // Only the difference is checked, so the test does not depend on where the revision starts.
    const u32 before = b.liveview.status_stamp.revision;
    EXPECT_EQ(read(b, m), CAMERAUPDATEFLAG_LiveviewStatus);
    // Three keys were sent and the revision rises by 2. It therefore counts single keys, not
    // messages, and one of the three did not move it, while the flag is reported just once for
    // them all.
    EXPECT_EQ(b.liveview.status_stamp.revision, before + 2);
    // a NaN edge never compares equal, so it always counts as a change
    Msg nan = build(
        [](msgbuilder_t& bld) { return msgbuilder_add_f32(bld, CAMERAKEY_CameraLiveviewAFRegionLeft, std::nanf("")); });
    EXPECT_EQ(read(b, nan), CAMERAUPDATEFLAG_LiveviewStatus);
    EXPECT_EQ(read(b, nan), CAMERAUPDATEFLAG_LiveviewStatus);
}

TEST_F(CameraMsg, MetadataNeedsAllFiveKeys) {
    Msg partial = build([](msgbuilder_t& bld) {
        return msgbuilder_add_s64(bld, CAMERAKEY_CameraMetadataTimestamp, 5) &&
               msgbuilder_add_str(bld, CAMERAKEY_CameraName, zw_STR("x"));
    });
    // The timestamp and the name are two of the five keys. With the others absent neither is
    // applied and no flag is set.
    EXPECT_EQ(read(b, partial), 0u);
    // The outputs start at 1 to show that the reader clears them itself, even for a null body. The
    // read helper would hide this, since it sets its own variables to 0 before the call.
    u32 flags = 1, v = 1, r = 1;
    EXPECT_FALSE(camera_read_msg(b, nullptr, flags, v, r));
    EXPECT_EQ(flags | v | r, 0u);
}

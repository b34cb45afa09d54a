// Camera property slots and descriptor access: ranges, values, flags and
// stamps, writes with their read-back, and the property value log line.
#include "device_fixture.h"

using namespace zw;
using namespace zwtest;

namespace {

// The fixture connects a camera with the full property set and fills every slot once, so a test
// starts from known ranges and values with no update flag raised.
class Slots : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        full_camera(peer);
        ASSERT_TRUE(setup_connected());
        // The slots are filled before the flags are cleared because filling them raises range and
        // value flags. In the other order the exact comparisons of device.updates below would
        // fail.
        for (mtpcameraproperty_t& s : device.properties) mtpcameraproperty_update(s, device);
        mtpdevice_clear_updates(device);
    }
    mtpcameraproperty_t& ps(u32 type) { return device.properties[type]; }
    // The refresh of the next poll: re-read what is stale, update the slots.
    void refresh() {
        // This marks values alone. A test that changes something held in the descriptor itself,
        // such as the get/set byte, has to set desc_stale as well before it refreshes.
        hashtable_foreach(device.propdescs, [](mtpdevicepropdesc_t*& d) { d->value_stale = 1; });
        for (mtpcameraproperty_t& s : device.properties) mtpcameraproperty_update(s, device);
    }
    // The array is initialised here, so pass one that is not initialised yet and end it with
    // stringarray_term in the test.
    void texts(stringarray_t& sa, std::initializer_list<const char*> list) {
        stringarray_init(sa);
        for (const char* t : list) stringarray_append_cstr(sa, t);
    }
};

}  // namespace

// Aperture offers two entries, so 0 and 1 are the valid indices and 2 is the first one past the
// end. The index -1 is refused too, although a slot without a value carries it;
// mtpcameraproperty_clear_value is the way to get there.
TEST_F(Slots, SetValueOutsideTheRangeChangesNothing) {
    mtpcameraproperty_t& s = ps(CAMERAPROPERTYTYPE_Aperture);
    // The stamp is copied before the calls, since s refers to the live slot and would show a
    // changed stamp on both sides of the comparison.
    const version_t stamp = s.base->value_stamp;
    EXPECT_FALSE(mtpcameraproperty_set_value(s, device, 2, true));  // range size 2
    EXPECT_FALSE(mtpcameraproperty_set_value(s, device, -1, true));
    EXPECT_EQ(value(CAMERAPROPERTYTYPE_Aperture), "2.8");
    EXPECT_EQ(s.base->value_index, 0);
    EXPECT_TRUE(version_eq(stamp, s.base->value_stamp));
    EXPECT_EQ(device.updates, 0u);
}

// Flags are compared for equality, not tested bit by bit, so a setter that raises one flag too
// many fails as well. The flags are cleared between steps because they add up in device.updates.
TEST_F(Slots, RangeAndValueFlags) {
    mtpcameraproperty_t& s = ps(CAMERAPROPERTYTYPE_ColourTemperature);
    stringarray_t r;
    texts(r, {"5000K", "5500K"});
    // A new range also raises the value flag, because the value is an index into the range and has
    // to be looked at again. The bit in range_mask is 1 shifted by the slot type.
    mtpcameraproperty_set_range(s, device, r, nullptr);
    EXPECT_EQ(device.updates, u32(CAMERAUPDATEFLAG_PropertyRange | CAMERAUPDATEFLAG_PropertyValue));
    EXPECT_EQ(device.range_mask, 1u << CAMERAPROPERTYTYPE_ColourTemperature);
    mtpdevice_clear_updates(device);
    // The same texts a second time count as no change, so neither flag comes up.
    mtpcameraproperty_set_range(s, device, r, nullptr);
    EXPECT_EQ(device.updates, 0u);

    EXPECT_TRUE(mtpcameraproperty_set_value(s, device, 1, false));
    EXPECT_EQ(device.updates, u32(CAMERAUPDATEFLAG_PropertyValue));
    mtpdevice_clear_updates(device);
    EXPECT_TRUE(mtpcameraproperty_set_value(s, device, 1, false));
    EXPECT_EQ(device.updates, 0u);
    // Index 1 is already set, yet the call raises the value flag: whether a slot can be written is
    // part of what the value flag reports.
    EXPECT_TRUE(mtpcameraproperty_set_value(s, device, 1, true));  // only the writeable flag differs
    EXPECT_EQ(device.updates, u32(CAMERAUPDATEFLAG_PropertyValue));
    EXPECT_EQ(device.value_mask, 1u << CAMERAPROPERTYTYPE_ColourTemperature);
    EXPECT_EQ(value(CAMERAPROPERTYTYPE_ColourTemperature), "5500K");

    mtpdevice_clear_updates(device);
    // Clearing moves the index from 1 to -1, which is a change and raises the value flag; the
    // range flag stays down.
    mtpcameraproperty_clear_value(s, device, true);
    EXPECT_EQ(device.updates, u32(CAMERAUPDATEFLAG_PropertyValue));
    EXPECT_EQ(s.base->value_index, -1);
    stringarray_term(r);
}

// A write looks its text up in the slot's range and sends the raw value behind the entry found.
// Operation 0x1016 is SetDevicePropValue, and its count covers the whole session, so it goes from
// 0 to 1 over the first two writes.
TEST_F(Slots, WritesGoThroughTheRange) {
    // Not in the range: nothing sent, even though the slot is writeable.
    ASSERT_TRUE(slot(CAMERAPROPERTYTYPE_Aperture).is_writeable);
    size_t mark = ptppeer_mark(peer);
    EXPECT_FALSE(mtpdevice_write_property_str(device, CAMERAPROPERTYTYPE_Aperture, string_scope_t("5.6")));
    EXPECT_EQ(ptppeer_count(peer, 0x1016), 0u);

    mark = ptppeer_mark(peer);
    EXPECT_TRUE(mtpdevice_write_property_str(device, CAMERAPROPERTYTYPE_Aperture, string_scope_t("8")));
    EXPECT_EQ(ptppeer_count(peer, 0x1016), 1u);
    // PTP carries FNumber as the f-number times 100, so the text "8" arrives at the camera as 800.
    EXPECT_EQ(peer.properties[0x5007].current.i, 800u);
    // A write that went through leaves the value flag pending, which asks the next poll to read
    // the property back. The slot takes its new value from that read, here done by refresh.
    EXPECT_TRUE(device.pending & CAMERAUPDATEFLAG_PropertyValue);
    refresh();
    EXPECT_EQ(value(CAMERAPROPERTYTYPE_Aperture), "8");

    // A camera that answers OK and ignores the write shows its old value.
    peer.properties[0x500D].write = ptpwrite_t::Ignore;
    // The call returns true because the camera answered OK. That says nothing about the effect,
    // which shows in the read-back: the slot is at 1/40 again and not at the 4 that was asked for.
    EXPECT_TRUE(mtpdevice_write_property_str(device, CAMERAPROPERTYTYPE_ShutterSpeed, string_scope_t("4")));
    refresh();
    EXPECT_EQ(value(CAMERAPROPERTYTYPE_ShutterSpeed), "1/40");

    // A refused write fails and leaves the value.
    peer.properties[0x500F].write = ptpwrite_t::Refuse;
    // Here the camera's refusal reaches the caller as false, and the read-back confirms that 200
    // still stands.
    EXPECT_FALSE(mtpdevice_write_property_str(device, CAMERAPROPERTYTYPE_ISO, string_scope_t("400")));
    refresh();
    EXPECT_EQ(value(CAMERAPROPERTYTYPE_ISO), "200");

    // A device that is not ready writes nothing.
    device.task_pending = 1;
    // The mark is taken again at this point so that the check covers just the traffic of the
    // refused call and not the earlier writes and refreshes.
    mark = ptppeer_mark(peer);
    EXPECT_FALSE(mtpdevice_write_property_str(device, CAMERAPROPERTYTYPE_Aperture, string_scope_t("2.8")));
    EXPECT_TRUE(ptppeer_sent_nothing(peer, mark));
    device.task_pending = 0;
}

// A get/set byte of 0 means read-only in PTP. It travels in the property descriptor, so the slot
// learns of it when the descriptor is read again.
TEST_F(Slots, ReadOnlyValueIsNotWritten) {
    peer.properties[0x500B].getset = 0;
    refresh();
    // Without desc_stale a refresh asks for values, and a value answer does not carry the get/set
    // byte.
    hashtable_foreach(device.propdescs, [](mtpdevicepropdesc_t*& d) { d->desc_stale = 1; });
    refresh();
    EXPECT_FALSE(slot(CAMERAPROPERTYTYPE_MeteringMode).is_writeable);
    const size_t mark = ptppeer_mark(peer);
    // The text is the first entry of the slot's own range, so the lookup succeeds and the refusal
    // can come from the missing write permission alone.
    EXPECT_FALSE(mtpdevice_write_property_str(device, CAMERAPROPERTYTYPE_MeteringMode,
                                              string_scope_t(range(CAMERAPROPERTYTYPE_MeteringMode)[0].c_str())));
    EXPECT_EQ(ptppeer_count(peer, 0x1016), 0u);
    (void)mark;
}

// A step is added to the current index and the sum is held within the range. From 0, a step of -3
// gives 0 again, which counts as success without a write; a step of 100 gives 5, the last of six
// entries, and the peer receives that entry's raw value.
TEST_F(Slots, IncrementClampsToTheRange) {
    // ShutterSpeed: 6 entries, current index 0.
    EXPECT_TRUE(mtpdevice_increment_property(device, CAMERAPROPERTYTYPE_ShutterSpeed, -3));  // stays: nothing sent
    EXPECT_EQ(ptppeer_count(peer, 0x1016), 0u);
    EXPECT_TRUE(mtpdevice_increment_property(device, CAMERAPROPERTYTYPE_ShutterSpeed, 100));
    EXPECT_EQ(peer.properties[0x500D].current.i, 0xFFFFFFFFu);
    EXPECT_FALSE(mtpdevice_increment_property(device, CAMERAPROPERTYTYPE_ColourTemperature, 1));
}

// The camera may report a value outside its own enumeration. 560 would be f/5.6, but the range
// holds just 2.8 and 8, so the slot ends with index -1 and an empty text while both range entries
// stay.
TEST_F(Slots, ValueOutOfSync) {
    peer.properties[0x5007].current.i = 560;  // not in the enumeration
    StdoutCapture out;
    refresh();
    EXPECT_NE(out.take().find("12345] property value out of sync: FNumber"), std::string::npos);
    EXPECT_EQ(value(CAMERAPROPERTYTYPE_Aperture), "");
    EXPECT_EQ(slot(CAMERAPROPERTYTYPE_Aperture).value_index, -1);
    EXPECT_EQ(range(CAMERAPROPERTYTYPE_Aperture).size(), 2u);
}

// The line is logged when a read brings a value that differs from the one held, not for each read.
// The calls pass true to force a read: the second one sees the 800 set on the peer although
// nothing was marked stale.
TEST_F(Slots, PropertyValueLineOnlyWhenTheValueMoved) {
    {
        // The inner block ends the first capture before the second one starts, so the two outputs
        // are kept apart.
        StdoutCapture out;
        EXPECT_NE(mtpdevice_get_propdesc(device, 0x5007, true), nullptr);
        EXPECT_EQ(out.take().find("PTP property value"), std::string::npos);
    }
    peer.properties[0x5007].current.i = 800;
    StdoutCapture out;
    EXPECT_NE(mtpdevice_get_propdesc(device, 0x5007, true), nullptr);
    EXPECT_EQ(count_of(out.take(), "12345] PTP property value: FNumber - 8"), 1u);
    EXPECT_EQ(mtpdevice_get_propdesc(device, 0x5002, false), nullptr);  // not listed
    // Asking for a property the camera does not list leaves no entry behind in the descriptor
    // table.
    EXPECT_EQ(mtpdevice_find_propdesc(device, 0x5002), nullptr);
}

// Operation 0x1014 is GetDevicePropDesc. With its answer cut short there is no descriptor, and
// both the lookup and the slot update report the failure instead of going on with old data.
TEST_F(Slots, FailedDescriptorReadGivesNull) {
    ptppeer_add_rule(peer, 0x1014, 0, ptpanswer_fault(ptpfault_t::Short, 3));
    // Invalidating comes first because a descriptor read during setup would otherwise satisfy the
    // call with false, and the fault would not be met.
    mtpdevice_invalidate_propdesc(device, 0x5007);
    EXPECT_TRUE(device.pending & CAMERAUPDATEFLAG_PropertyRange);
    EXPECT_EQ(mtpdevice_get_propdesc(device, 0x5007, false), nullptr);
    EXPECT_FALSE(mtpcameraproperty_update(ps(CAMERAPROPERTYTYPE_Aperture), device));
    // The write of a property whose index is past its values is refused without traffic.
    const size_t mark = ptppeer_mark(peer);
    // ShutterSpeed has six values, so index 6 is one past the last. The next call fails earlier,
    // as 0x5002 has no descriptor at all.
    EXPECT_FALSE(mtpdevice_write_property_index(device, 0x500D, 6));
    EXPECT_FALSE(mtpdevice_write_property_index(device, 0x5002, 0));
    EXPECT_TRUE(ptppeer_sent_nothing(peer, mark));
}

// The Quality slot joins two properties, ImageSize 0x5003 and CompressionSetting 0x5004, into one
// list of texts. The test uses its own device and peer because the peer's properties have to be
// replaced before the connect reads them.
TEST_F(Slots, QualityRangeFromSizesAndCompressions) {
    // RAW and JPEG compressions: RAW only with the largest size, JPEG with every size.
    mtpdevice_t d;
    mtpdevice_init(d);
    ptppeer_t p;
    full_camera(p);
    p.properties[0x5003] = ptpproperty_texts(0x5003, "3000x2000", {"3000x2000", "6000x4000", "1500x1000", "4500x3000"});
    p.properties[0x5004] = ptpproperty_enum(0x5004, 0x0002, 1, {1, 2});
    // CompressionSetting texts come from the slot's compute_str: make them vendor-like.
    ASSERT_TRUE(ptppeer_attach(p, d));
    ASSERT_TRUE(mtpdevice_connect(d));
    // The function is set after the connect, which binds the slots, and before the update that
    // builds the range from its texts. It handles 0x5004 itself and leaves ImageSize to the
    // generic text. The lambda captures nothing, so it converts to a plain function pointer.
    d.properties[CAMERAPROPERTYTYPE_Quality].compute_str = [](mtpdevice_t& dev, string_t& out, const mtpvalue_t& v,
                                                              u32 code) {
        if (code == 0x5004)
            string_copy_cstr(out, mtpvalue_as_int(v) == 1 ? "JPEG Fine" : "RAW");
        else
            generic_compute_str(dev, out, v, code);
    };
    mtpcameraproperty_update(d.properties[CAMERAPROPERTYTYPE_Quality], d);
    std::vector<std::string> r;
    for (u64 i = 0; i < stringarray_size(d.camera.properties[CAMERAPROPERTYTYPE_Quality].range); ++i)
        r.push_back(string_cstr(stringarray_get(d.camera.properties[CAMERAPROPERTYTYPE_Quality].range, i)));
    // Sizes are taken in the camera's order, and within a size the compressions in theirs. The
    // largest size is named Large, the smallest Small and those between Medium, numbered from the
    // second on: 3000x2000 gives Medium, 6000x4000 gives Large and also RAW, 1500x1000 gives Small
    // and 4500x3000 gives Medium2.
    EXPECT_EQ(r, (std::vector<std::string>{"JPEG Fine Medium", "JPEG Fine Large", "RAW", "JPEG Fine Small",
                                           "JPEG Fine Medium2"}));
    EXPECT_EQ(std::string(string_cstr(d.camera.properties[CAMERAPROPERTYTYPE_Quality].value)), "JPEG Fine Medium");
    // The current compression is JPEG alone, so a capture yields one file.
    EXPECT_EQ(d.camera.photos_per_capture, 1u);
    // Writing "RAW" writes ImageSize 6000x4000 and CompressionSetting 2.
    EXPECT_TRUE(mtpdevice_write_property_str(d, CAMERAPROPERTYTYPE_Quality, string_scope_t("RAW")));
    EXPECT_EQ(p.properties[0x5003].current.s, "6000x4000");
    EXPECT_EQ(p.properties[0x5004].current.i, 2u);
    mtpdevice_clear_updates(d);
    mtpdevice_term(d);
}

namespace {

// The test compares the addresses of these functions. own_text and all_text have equal bodies but
// are distinct functions, so their addresses tell which one a slot was given.
bool own_increment(mtpdevice_t&, mtpcameraproperty_t&, s32) { return true; }
void own_text(mtpdevice_t&, string_t&, const mtpvalue_t&, u32) {}
void all_text(mtpdevice_t&, string_t&, const mtpvalue_t&, u32) {}

}  // namespace

// A slot row binds when both its needed codes are listed (MTPPROPERTY_NONE
// needs nothing), the first row that applies to a slot wins, and the other
// slots keep the Standard binding with the text function given for all.
TEST_F(Slots, RowsBindTheFirstSlotWhoseCodesAreListed) {
    // The camera does not list this code, so a row that needs it cannot apply.
    constexpr u32 UNLISTED = 0xD0FF;
    // The code is remembered before the rows are bound, and it must be a real one, or finding it
    // unchanged afterwards would prove little.
    const u32 iso_code = ps(CAMERAPROPERTYTYPE_ISO).code;
    ASSERT_NE(iso_code, MTPPROPERTY_NONE);
    // A row holds the slot, the two codes it needs, the two codes it binds and then its functions.
    // Of the Aperture rows the first fails on the unlisted code, the second finds 0x5007 and
    // 0x500D and binds, and the third would apply but comes too late. ISO's row fails on its
    // second code. Exposure's row needs nothing and binds 0x5010.
    const mtpslotrow_t rows[] = {
        {CAMERAPROPERTYTYPE_Aperture, UNLISTED, MTPPROPERTY_NONE, UNLISTED, MTPPROPERTY_NONE, generic_update_property,
         generic_write_property, nullptr, nullptr},
        {CAMERAPROPERTYTYPE_Aperture, 0x5007, 0x500D, 0x5007, 0x500D, generic_update_property, generic_write_property,
         nullptr, nullptr},
        {CAMERAPROPERTYTYPE_Aperture, MTPPROPERTY_NONE, MTPPROPERTY_NONE, 0x5010, MTPPROPERTY_NONE,
         generic_update_property, generic_write_property, own_increment, own_text},
        {CAMERAPROPERTYTYPE_ISO, 0x500F, UNLISTED, UNLISTED, MTPPROPERTY_NONE, generic_update_property,
         generic_write_property, nullptr, nullptr},
        {CAMERAPROPERTYTYPE_Exposure, MTPPROPERTY_NONE, MTPPROPERTY_NONE, 0x5010, MTPPROPERTY_NONE,
         generic_update_property, generic_write_property, own_increment, own_text},
    };
    mtpdevice_bind_slots(device, rows, all_text);

    const mtpcameraproperty_t& aperture = ps(CAMERAPROPERTYTYPE_Aperture);
    EXPECT_EQ(aperture.code, 0x5007u);
    EXPECT_EQ(aperture.code2, 0x500Du);
    EXPECT_EQ(aperture.increment, &generic_increment_property);  // none given
    EXPECT_EQ(aperture.compute_str, &all_text);                  // none given: the slot's
    EXPECT_EQ(ps(CAMERAPROPERTYTYPE_ISO).code, iso_code);        // its second code is not listed
    EXPECT_EQ(ps(CAMERAPROPERTYTYPE_ISO).compute_str, &all_text);
    const mtpcameraproperty_t& exposure = ps(CAMERAPROPERTYTYPE_Exposure);
    EXPECT_EQ(exposure.code, 0x5010u);
    EXPECT_EQ(exposure.increment, &own_increment);
    EXPECT_EQ(exposure.compute_str, &own_text);
}

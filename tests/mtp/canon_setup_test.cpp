// The Canon protocol's set-up against a scripted Canon: hooks by DeviceInfo
// and its Canon extension, open, connect and close, objects of the open,
// image-format values and texts, the SetDevicePropValueEx records, battery,
// clock, the Storage slot, error classification and transfer replies.
#include <algorithm>

#include "canon_fixture.h"
#include "ptp_builder.h"
#include "zw/mtp/generic.h"
#include "zw/mtp/mtpobject.h"

using namespace zw;
using namespace zwtest;

namespace {

// Adds readers for what these tests compare: the Storage slot, its values as signed numbers, and
// the vendor write records in full. The scripted camera and its connect, stream and settle steps
// come from the base class.
class CanonSetup : public CanonTest {
protected:
    mtpcameraproperty_t& storage() { return device.properties[CAMERAPROPERTYTYPE_Storage]; }
    // The slot keeps its values as u32, with 0xFFFFFFFF for an entry that has no camera value
    // behind it. Turning that into -1 lets an expectation read {1, 2, 4, -1}.
    std::vector<s64> storage_values() {
        std::vector<s64> out;
        for (u32 v : storage().values) out.push_back(v == 0xFFFFFFFFu ? -1 : s64(v));
        return out;
    }
    // The records of SetDevicePropValueEx since `from`, whole.
    std::vector<bytes_t> records(size_t from) const {
        std::vector<bytes_t> out;
        // Only the data phase is kept, so an expectation must spell out the size and property code
        // in front of the value. Pass a mark taken just before the write, or the records sent by
        // connect are included.
        for (size_t i = from; i < peer.transcript.size(); ++i)
            if (peer.transcript[i].operation == 0x9110) out.push_back(peer.transcript[i].data_out);
        return out;
    }
};

// Takes the list by value, so the caller's copy stays whole. Every occurrence of a dropped code
// goes, and a code that is not in the list changes nothing.
std::vector<uint16_t> without(std::vector<uint16_t> codes, const std::vector<uint16_t>& drop) {
    for (uint16_t c : drop) codes.erase(std::remove(codes.begin(), codes.end(), c), codes.end());
    return codes;
}

// Builds a record from 32-bit words. The first word of a record is its own size in bytes, so it
// must be four times the number of words: {12, 0xD11C, 4} has three.
bytes_t words(std::initializer_list<uint32_t> w) {
    ptp_builder b;
    for (uint32_t x : w) b.u32(x);
    return b.bytes;
}

// An image-format value read from its wire bytes; false when it does not read.
bool read_format(const bytes_t& bytes, mtpvalue_t& value, u64* end = nullptr) {
    // The caller must have initialised `value`. `end` receives the cursor whether or not the read
    // succeeds, and the buffer is gone on return, so `value` has to stand on its own.
    mtpbuffer_t buf;
    mtpbuffer_init(buf);
    ptp_builder{}.raw(bytes).load(buf);
    u64 cursor = 0;
    const bool ok = canon_read_imageformat(buf, cursor, value);
    if (end) *end = cursor;
    mtpbuffer_term(buf);
    return ok;
}

std::string format_text(const mtpvalue_t& value) {
    string_t out;
    string_init(out);
    canon_imageformat_str(out, value);
    // The text is copied out before string_term releases the storage it points to.
    std::string s = string_cstr(out);
    string_term(out);
    return s;
}

}  // namespace

TEST_F(CanonSetup, HooksFollowDeviceInfo) {
    const deviceinfo_fixture full = canon_deviceinfo();
    // A null `autofocus` expects the hook to be unset. `bulb_and_button` covers both hooks and
    // both support flags of the camera, which have to agree.
    struct Case {
        const char* name;
        std::vector<uint16_t> drop_ops, drop_props;
        bool (*read_datetime)(mtpdevice_t&);
        bool (*capture)(mtpdevice_t&);
        bool (*autofocus)(mtpdevice_t&);
        bool bulb_and_button;
    };
    // The clock rows show the order of preference: 0x5011 wins when listed, then 0xD17C, then
    // CameraTime. Dropping 0x9154 alone changes only the autofocus hook, while dropping 0x9128 and
    // 0x9129 as well moves capture to RemoteRelease and takes bulb and shutter button away.
    const Case cases[] = {
        {"everything listed", {}, {}, generic_read_datetime, canon_capture, canon_autofocus_doaf, true},
        {"only CameraTime", {}, {0x5011, 0xD17C}, canon_read_datetime, canon_capture, canon_autofocus_doaf, true},
        {"UTCTime and CameraTime", {}, {0x5011}, canon_read_utctime, canon_capture, canon_autofocus_doaf, true},
        {"RemoteRelease only",
         {0x9128, 0x9129, 0x9154},
         {},
         generic_read_datetime,
         canon_capture_remoterelease,
         nullptr,
         false},
        {"no DoAf", {0x9154}, {}, generic_read_datetime, canon_capture, canon_autofocus, true},
    };
    ASSERT_TRUE(setup());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the full lists again, otherwise the drops of earlier cases would
        // add up.
        deviceinfo_fixture d = full;
        d.operations = without(d.operations, c.drop_ops);
        d.properties = without(d.properties, c.drop_props);
        use(d);
        // The same device is identified again for every case, so hooks must be replaced and also
        // cleared: the RemoteRelease case expects a null autofocus right after cases that had set
        // one.
        ASSERT_TRUE(mtpdevice_identify(device));
        const mtpdevicehooks_t& h = device.hooks;
        EXPECT_EQ(h.read_datetime, c.read_datetime);
        EXPECT_EQ(h.capture, c.capture);
        EXPECT_EQ(h.autofocus, c.autofocus);
        EXPECT_EQ(h.start_bulb != nullptr, c.bulb_and_button);
        EXPECT_EQ(h.set_shutterbutton != nullptr, c.bulb_and_button);
        EXPECT_EQ(device.camera.bulb.is_supported, c.bulb_and_button);
        EXPECT_EQ(device.camera.shutterbutton.is_supported, c.bulb_and_button);
        EXPECT_EQ(h.poll_events, canon_poll_events);
        EXPECT_EQ(h.read_battery, canon_read_battery);
        EXPECT_EQ(h.enable_liveview, canon_enable_liveview);
        EXPECT_EQ(device.properties[CAMERAPROPERTYTYPE_Storage].code, 0xD11Cu);
        EXPECT_EQ(device.properties[CAMERAPROPERTYTYPE_Quality].code, 0xD120u);
        EXPECT_EQ(device.properties[CAMERAPROPERTYTYPE_MirrorLockup].code, 0xD1BFu);
        // 30 MiB, the chunk size expected in all of these cases.
        EXPECT_EQ(device.partial_object_size, 31457280u);
    }

    // The Canon extension: its codes become events, properties and descriptors.
    canon.ex_events = {0xC1A9};
    canon.ex_props = {0xD1F0};
    // Brings back the full lists, since the last case left 0x9154 out.
    use(full);
    ASSERT_TRUE(mtpdevice_identify(device));
    EXPECT_TRUE(mtpdeviceinfo_supports_event(device.deviceinfo, 0xC1A9));
    EXPECT_TRUE(mtpdeviceinfo_supports_property(device.deviceinfo, 0xD1F0));
    EXPECT_NE(mtpdevice_find_propdesc(device, 0xD1F0), nullptr);

    // A short answer keeps what it holds: events read, properties not.
    canon.info_ex = ptp_builder{}.u32(20).u32(2).u32(0xC1AA).u32(0xC1AB).u32(3).u32(0xD1F1).bytes;
    // The answer announces three properties but holds one code. Identifying must still succeed,
    // with the events and that one property kept.
    ASSERT_TRUE(mtpdevice_identify(device));
    EXPECT_TRUE(mtpdeviceinfo_supports_event(device.deviceinfo, 0xC1AB));
    EXPECT_TRUE(mtpdeviceinfo_supports_property(device.deviceinfo, 0xD1F1));
    // The event count is far beyond the data that follows, so the reader has to stop at the end of
    // the answer and not rely on the count. The one code present is still taken.
    canon.info_ex = ptp_builder{}.u32(20).u32(0xFFFFFFFF).u32(0xC1AC).bytes;
    ASSERT_TRUE(mtpdevice_identify(device));
    EXPECT_TRUE(mtpdeviceinfo_supports_event(device.deviceinfo, 0xC1AC));

    // The R takes downloads in 1 MiB chunks.
    use(canon_fixture("Canon EOS R"));
    ASSERT_TRUE(mtpdevice_identify(device));
    EXPECT_EQ(device.model, MTPMODEL_R);
    EXPECT_EQ(device.partial_object_size, 1048576u);
}

TEST_F(CanonSetup, ConnectSwitchesToDiskAndCloseEndsRemoteMode) {
    // Capturing has to begin before connect, because the mode lines are printed while it runs.
    StdoutCapture out;
    ASSERT_TRUE(connect());
    const std::string log = out.take();
    EXPECT_NE(log.find("812345678] Canon remote mode: enabled"), std::string::npos) << log;
    EXPECT_NE(log.find("812345678] Canon event mode: enabled"), std::string::npos) << log;
    EXPECT_EQ(canon.remote_mode, 1u);
    EXPECT_EQ(canon.event_mode, 1u);
    const auto pchdd = calls(0x911A);
    ASSERT_FALSE(pchdd.empty());
    EXPECT_EQ(pchdd[0], (std::vector<uint32_t>{0x4FFFFFFF, 0x1000, 1}));
    // The capture destination "Disk": the record as the camera takes it.
    const std::vector<bytes_t> recs = records(0);
    // Stops the test here when nothing was sent, as recs[0] would otherwise read past the end of
    // an empty vector.
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs[0], words({12, 0xD11C, 4}));
    EXPECT_EQ(current(0xD11C), 4u);
    EXPECT_EQ(value(CAMERAPROPERTYTYPE_Storage), "Disk");
    EXPECT_EQ(device.storage_mode, CAMERASTORAGE_Disk);
    EXPECT_EQ(device.canon.destination_class, 1u);
    // The model's sensor, the shutter button released, the serial of DeviceInfo.
    EXPECT_EQ(device.camera.liveview.sensor_width, 6720u);
    EXPECT_EQ(device.camera.liveview.sensor_height, 4480u);
    EXPECT_EQ(device.camera.shutterbutton.state, CAMERASHUTTERBUTTONSTATE_Off);
    EXPECT_EQ(device.canon.mirrorless, 0u);
    // Values of the report arrive as vendor descriptors and slot texts.
    EXPECT_EQ(value(CAMERAPROPERTYTYPE_Quality), "JPEG Fine Large");
    EXPECT_EQ(range(CAMERAPROPERTYTYPE_Quality),
              (std::vector<std::string>{"JPEG Fine Large", "RAW", "RAW + JPEG Fine Large"}));
    EXPECT_EQ(value(CAMERAPROPERTYTYPE_Aperture), "5.6");
    // These two numbers come back as words of the 0xD1A0 record that writes the mirror lockup.
    EXPECT_EQ(device.canon.mlu_function, 0x60F);
    EXPECT_EQ(device.canon.mlu_group, 2);

    // Marks the transcript so that only calls made by the disconnect are compared. Each comparison
    // takes the whole list, so it demands exactly one call with the parameter 0.
    const size_t mark = ptppeer_mark(peer);
    mtpdevice_disconnect(device);
    EXPECT_EQ(calls(0x9115, mark), (std::vector<std::vector<uint32_t>>{{0}}));
    EXPECT_EQ(calls(0x9114, mark), (std::vector<std::vector<uint32_t>>{{0}}));
    EXPECT_EQ(canon.remote_mode, 0u);
}

// Files the camera reports while the session opens wait for the first poll,
// transfers first, and make the session connect.
TEST_F(CanonSetup, ObjectsOfTheOpenAreAddedOnTheNextPoll) {
    const bytes_t jpeg = bytes_t(3000, 0x5A);
    const uint32_t card = ptppeer_add_object(peer, 0x3801, "IMG_0007.JPG", jpeg.size(), &jpeg);
    const uint32_t memory = ptppeer_add_object(peer, 0x3801, "IMG_0008.JPG", jpeg.size(), &jpeg);
    const uint32_t memory2 = ptppeer_add_object(peer, 0x3801, "IMG_0009.JPG", jpeg.size(), &jpeg);
    // All three files exist on the peer in the same way; only the kind of event decides which
    // queue they enter. The second transfer carries the event code 0xC1A9, so both transfer codes
    // must be deferred.
    stream({canon_object_added(card, 3000, "IMG_0007.JPG"), canon_transfer(memory, 0x3801, 3000),
            canon_transfer(memory2, 0x3801, 3000, 0xC1A9)});
    StdoutCapture out;
    ASSERT_TRUE(setup());  // without auto-connect
    std::string log = out.take();
    EXPECT_TRUE(device.is_connected);
    EXPECT_NE(log.find("Canon object deferred: " + std::to_string(card)), std::string::npos) << log;
    // The peer holds this object as IMG_0008.JPG, but canon_transfer is given no name here and the
    // log is expected to show IMG_0000.JPG.
    EXPECT_NE(log.find("Canon transfer deferred: " + std::to_string(memory) + " - IMG_0000.JPG"), std::string::npos);
    EXPECT_EQ(array_size(device.canon.deferred_transfers), 2u);
    EXPECT_EQ(array_size(device.canon.deferred_objects), 1u);
    // Nothing may reach the object list before the poll, even though the session is already
    // connected.
    EXPECT_TRUE(array_is_empty(device.objects));

    StdoutCapture replay;
    poll();
    log = replay.take();
    EXPECT_NE(log.find("] Processing 2 deferred transfers"), std::string::npos) << log;
    EXPECT_NE(log.find("] Processing 1 deferred objects"), std::string::npos) << log;
    EXPECT_TRUE(array_is_empty(device.canon.deferred_transfers));
    EXPECT_TRUE(array_is_empty(device.canon.deferred_objects));
    // The size is asserted first because the lines below index the array.
    ASSERT_EQ(array_size(device.objects), 3u);
    // The card file was reported first but ends up last, since the transfer queue is emptied
    // before the object queue. Within the transfers the order of arrival is kept.
    EXPECT_EQ(array_get(device.objects, 0)->info.handle, memory);
    EXPECT_TRUE(array_get(device.objects, 0)->in_memory);
    EXPECT_EQ(array_get(device.objects, 1)->info.handle, memory2);
    EXPECT_EQ(array_get(device.objects, 2)->info.handle, card);
    EXPECT_FALSE(array_get(device.objects, 2)->in_memory);
}

TEST_F(CanonSetup, ImageFormatValuesAndTexts) {
    mtpvalue_t v;
    mtpvalue_init(v);
    struct Case {
        std::vector<canonformat_t> files;
        int64_t count;
        const char* text;
    };
    // The first number of a triple picks JPEG (1) or RAW (6), the second the size, the third the
    // quality: {1, 14, 2} reads "JPEG Normal Small1". Unlisted JPEG numbers are left out of the
    // text, so {1, 9, 9} is just "JPEG", but an unlisted RAW size makes the whole text "unknown".
    // The first row announces five files and carries three.
    const Case cases[] = {
        {{{6, 0, 4}, {1, 0, 3}, {1, 1, 2}}, 5, "RAW + JPEG Fine Large"},  // only two are taken
        {{{6, 1, 4}}, -1, "MRAW"},
        {{{6, 0, 3}}, -1, "CRAW"},
        {{{6, 2, 4}}, -1, "SRAW"},
        {{{6, 7, 4}}, -1, "unknown"},
        {{{1, 14, 2}}, -1, "JPEG Normal Small1"},
        {{{1, 9, 9}}, -1, "JPEG"},
        {{{3, 0, 3}}, -1, "unknown"},
        {{}, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        u64 end = 0;
        // `v` is carried from case to case, so a read must replace all of the earlier value. The
        // last row shows it: no files gives an empty text, not the "unknown" before it.
        ASSERT_TRUE(read_format(canon_imageformat_bytes(c.files, c.count), v, &end));
        EXPECT_EQ(v.type, MTPDATATYPE_UINT64);
        EXPECT_EQ(format_text(v), c.text);
        // The cursor passes a 4-byte count and 16 bytes for each file taken: 4 for none, 20 for
        // one, and 36 for the row with three files, as the third is not consumed.
        EXPECT_EQ(end, 4 + 16 * std::min<u64>(c.files.size(), 2));
    }
    // A short value fails; a value of another type has no text.
    bytes_t cut = canon_imageformat_bytes({{6, 0, 4}, {1, 0, 3}});
    // One byte less leaves the second file's 16 bytes incomplete, which must fail the read as a
    // whole.
    cut.resize(cut.size() - 1);
    EXPECT_FALSE(read_format(cut, v));
    mtpvalue_t other;
    mtpvalue_init(other);
    mtpvalue_set_type(other, MTPDATATYPE_UINT32);
    EXPECT_EQ(format_text(other), "unknown");

    // Written back, a value gives the wire bytes it was read from; others are refused.
    const bytes_t two = canon_imageformat_bytes({{6, 0, 4}, {1, 0, 3}});
    ASSERT_TRUE(read_format(two, v));
    mtpbuffer_t buf;
    mtpbuffer_init(buf);
    mtpbuffer_reset(buf);
    ASSERT_TRUE(canon_write_imageformat(buf, v));
    EXPECT_EQ(payload(buf), two);
    EXPECT_EQ(two.size(), 36u);
    EXPECT_FALSE(canon_write_imageformat(buf, other));
    mtpbuffer_term(buf);
    mtpvalue_term(other);
    mtpvalue_term(v);
}

TEST_F(CanonSetup, VendorWritesAreSetDevicePropValueExRecords) {
    ASSERT_TRUE(connect());
    // Marked after connect, which itself sends a record for the capture destination.
    size_t mark = ptppeer_mark(peer);
    string_t text;
    string_init_cstr(text, "RAW");
    EXPECT_TRUE(mtpdevice_write_property_str(device, CAMERAPROPERTYTYPE_Quality, text));
    // Seven words make 28 bytes: size, property code, then the image format as one file of 16
    // bytes holding 6, 0, 4, which is "RAW".
    EXPECT_EQ(records(mark), (std::vector<bytes_t>{words({28, 0xD120, 1, 16, 6, 0, 4})}));

    // The mirror lockup goes through its custom function once that is known,
    // else through MirrorUpSetting.
    mark = ptppeer_mark(peer);
    mtpvalue_t one;
    mtpvalue_init(one);
    mtpvalue_set_type(one, MTPDATATYPE_UINT32);
    one.integer = 1;
    EXPECT_TRUE(mtpdevice_write_property(device, 0xD1BF, one));
    // A negative function number stands for "not known", which sends the second write down the
    // MirrorUpSetting route.
    device.canon.mlu_function = -1;
    mtpdevice_write_property(device, 0xD1BF, one);
    // The sizes are nested: 40 counts all ten words, 32 the eight from itself on, and 20 the last
    // five. Group 2 and function 0x60F are those learned at connect. The fallback is a plain
    // 12-byte record for 0xD13A.
    EXPECT_EQ(records(mark),
              (std::vector<bytes_t>{words({40, 0xD1A0, 32, 1, 2, 20, 1, 0x60F, 1, 1}), words({12, 0xD13A, 1})}));

    // Without either the record cannot be made: nothing is sent.
    use([] {
        deviceinfo_fixture d = canon_deviceinfo();
        d.properties = without(d.properties, {0xD13A});
        return d;
    }());
    // The device has to be identified again before it sees the shorter property list. With the
    // function number set to -1 above and 0xD13A gone, neither route is left.
    ASSERT_TRUE(mtpdevice_identify(device));
    mark = ptppeer_mark(peer);
    StdoutCapture out;
    EXPECT_FALSE(mtpdevice_write_property(device, 0xD1BF, one));
    EXPECT_NE(out.take().find("] failed to fill PTP transfer buffer"), std::string::npos);
    EXPECT_TRUE(records(mark).empty());
    mtpvalue_term(one);
    string_term(text);
}

TEST_F(CanonSetup, BatteryFromLevelOrPowerAndSource) {
    use([] {
        deviceinfo_fixture d = canon_deviceinfo();
        d.properties = without(d.properties, {0x5001});
        return d;
    }());
    ASSERT_TRUE(connect());
    // Without 0x5001 the level comes from the power value: 0, 1, 2 and 3 give 10, 50, 100 and 0
    // percent, and an unlisted 9 gives 0. A select of 0 means battery, while 1 and 2 mean AC.
    struct Case {
        uint32_t power, select;
        s32 level;
        u32 source;
    };
    const Case cases[] = {
        {0, 0, 10, CAMERAPOWERSOURCE_Battery}, {1, 0, 50, CAMERAPOWERSOURCE_Battery}, {2, 1, 100, CAMERAPOWERSOURCE_AC},
        {3, 2, 0, CAMERAPOWERSOURCE_AC},       {9, 0, 0, CAMERAPOWERSOURCE_Battery},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.power);
        stream({canon_propvalue(0xD111, c.power), canon_propvalue(0xD112, c.select)});
        // The streamed values only reach the device when the event answer is processed, so this
        // must come before the battery is read.
        canon_process_getevent(device);
        canon_read_battery(device);
        EXPECT_EQ(device.camera.power.battery_level, c.level);
        EXPECT_EQ(device.camera.power.source, c.source);
    }
    // BatteryLevel, where listed, comes first.
    use(canon_deviceinfo());
    ASSERT_TRUE(mtpdevice_identify(device));
    canon_read_battery(device);
    // The last case left a level of 0 from the power value, so 75 can only come from BatteryLevel.
    // The source was Battery then, and Unknown shows that identifying again dropped the reported
    // value.
    EXPECT_EQ(device.camera.power.battery_level, 75);
    EXPECT_EQ(device.camera.power.source, CAMERAPOWERSOURCE_Unknown);  // BatterySelect not reported yet
}

TEST_F(CanonSetup, ClockFromCameraTime) {
    use([] {
        deviceinfo_fixture d = canon_deviceinfo();
        d.properties = without(d.properties, {0x5011, 0xD17C});
        return d;
    }());
    ASSERT_TRUE(connect());
    ASSERT_EQ(device.hooks.read_datetime, canon_read_datetime);
    // CameraTime counts whole seconds, while the offset is kept in milliseconds.
    const i64 camera_ms = i64(current(0xD113)) * 1000;
    const i64 before = datetime_unix_ms();
    ASSERT_TRUE(canon_read_datetime(device));
    const i64 after = datetime_unix_ms();
    // The offset is camera time minus host time at some moment between `before` and `after`, so
    // the later reading gives the lower bound. With a camera at 5000 ms and readings of 1000 and
    // 1010, anything from 3989 to 4001 passes, including 1 ms of slack on each side.
    EXPECT_GE(device.camera.datetime_offset, camera_ms - after - 1);
    EXPECT_LE(device.camera.datetime_offset, camera_ms - before + 1);

    const size_t mark = ptppeer_mark(peer);
    StdoutCapture out;
    const i64 start_s = datetime_unix_ms() / 1000;
    ASSERT_TRUE(canon_write_datetime(device, 0, TIMEUNIT_Milliseconds));
    const i64 end_s = datetime_unix_ms() / 1000;
    EXPECT_NE(out.take().find("812345678] sent clock command at: "), std::string::npos);
    const auto written = writes(0xD113, mark);
    ASSERT_EQ(written.size(), 1u);
    // The time written must be at least the next whole second after the start. For a call running
    // from 12.3 s to 13.0 s, 13 and 14 are accepted and 12 is not.
    EXPECT_GE(i64(written[0]), start_s + 1);
    EXPECT_LE(i64(written[0]), end_s + 1);
}

TEST_F(CanonSetup, StorageSlotMapsCaptureDestinations) {
    ASSERT_TRUE(connect());
    mtpcameraproperty_t& slot = storage();
    EXPECT_EQ(range(CAMERAPROPERTYTYPE_Storage), (std::vector<std::string>{"Card", "Disk", "Both", "JPEG"}));
    // Allowed 1, 2, 4, 5, 6: with the camera first on destination 2 its
    // entries are the values 2, 4 and 6.
    device.canon.first_destination = 2;
    // The descriptor itself has not changed, so its seen version is reset to have the slot built
    // again with the new first destination.
    version_reset(slot.seen_desc);
    ASSERT_TRUE(canon_update_storage(device, slot));
    // The slot stores positions in the allowed list {1, 2, 4, 5, 6}, not the values: 2, 4 and 6
    // sit at 1, 2 and 4. "JPEG" has no destination of its own and holds -1.
    EXPECT_EQ(storage_values(), (std::vector<s64>{1, 2, 4, -1}));

    // "JPEG" puts the camera on its card and keeps showing the choice.
    device.camera.num_cards = 1;
    size_t mark = ptppeer_mark(peer);
    ASSERT_TRUE(canon_write_storage(device, slot, 3));
    // Index 3 is "JPEG", yet the value sent is 2, the same as for "Card". Only storage_choice
    // tells the two apart when the camera reports the value back.
    EXPECT_EQ(writes(0xD11C, mark), (std::vector<uint32_t>{2}));
    EXPECT_EQ(device.canon.storage_choice, 3);
    EXPECT_EQ(calls(0x911A, mark).size(), 1u);
    settle();
    mtpcameraproperty_update(slot, device);
    EXPECT_EQ(value(CAMERAPROPERTYTYPE_Storage), "JPEG");
    EXPECT_EQ(device.storage_mode, CAMERASTORAGE_JPEG);
    EXPECT_EQ(device.canon.destination_class, 0u);

    // Without a card only "Disk" is written.
    device.camera.num_cards = 0;
    // Both indexes succeed and send 4, the "Disk" value. Index 1 asked for it, whereas index 0
    // asked for "Card" and is redirected, so only that one logs the missing card.
    for (u32 index : {1u, 0u}) {
        SCOPED_TRACE(index);
        mark = ptppeer_mark(peer);
        StdoutCapture out;
        ASSERT_TRUE(canon_write_storage(device, slot, index));
        const std::string log = out.take();
        EXPECT_EQ(writes(0xD11C, mark), (std::vector<uint32_t>{4}));
        EXPECT_EQ(log.find("] no memory card present so unable to set storage mode: Card") != std::string::npos,
                  index == 0)
            << log;
        // The first pass also clears the 3 left by the "JPEG" choice, so the slot follows the
        // camera's value again.
        EXPECT_EQ(device.canon.storage_choice, -1);
    }
    // The slot has four entries, 0 to 3, so 4 is the first index out of range.
    EXPECT_FALSE(canon_write_storage(device, slot, 4));

    // A value outside the table is logged and maps to nothing.
    settle();
    StdoutCapture out;
    // Of these allowed values 1 and 4 are known destinations, so the message must name 3 alone.
    stream({canon_availlist(0xD11C, {1, 3, 4})});
    settle();
    mtpcameraproperty_update(slot, device);
    EXPECT_NE(out.take().find("] Canon capture destination invalid: 3"), std::string::npos);
}

TEST_F(CanonSetup, ErrorsKeptSilent) {
    ASSERT_TRUE(setup());
    struct Case {
        u32 operation, response;
        bool counted;
    };
    // Silence depends on the pair of operation and response. 0x2002 is silent for 0x9127 and
    // 0x9154 but counted for 0x9153, and 0xA102 is silent for 0x9153 but counted for 0x9116.
    const Case cases[] = {
        {0x9127, 0x2002, false}, {0x9154, 0x2002, false}, {0x9153, 0xA102, false},
        {0x9116, 0xA102, true},  {0x9127, 0x2019, true},  {0x9153, 0x2002, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        const u32 before = device.num_minor_errors;
        EXPECT_EQ(canon_record_error(device, c.operation, c.response), c.counted);
        // The return value and the counter must agree: true goes with exactly one more minor
        // error, false with none.
        EXPECT_EQ(device.num_minor_errors, before + (c.counted ? 1 : 0));
    }
}

TEST_F(CanonSetup, TransfersAreAcknowledged) {
    ASSERT_TRUE(connect());
    size_t mark = ptppeer_mark(peer);
    // The first flag marks a file the camera holds for transfer, the second whether the download
    // succeeded. Handle 7 is therefore completed with 0x9117 and 8 cancelled with 0x9118, while 9
    // is no transfer and gets neither.
    canon_complete_download(device, 7, true, true);
    canon_complete_download(device, 8, true, false);
    canon_complete_download(device, 9, false, false);
    EXPECT_EQ(canon.completed, (std::vector<uint32_t>{7}));
    EXPECT_EQ(canon.cancelled, (std::vector<uint32_t>{8}));
    // Each of the three calls ends with 0x911A, including the one for handle 9, which sends
    // nothing else.
    EXPECT_TRUE(ptppeer_sent(peer, mark, {0x9117, 0x911A, 0x9118, 0x911A, 0x911A}));
}

// The Standard protocol's hooks: display texts, failure counting, battery,
// storages, the answers of a camera whose containers are wrong, a capture
// the camera never delivers and the sensor size from the image-size texts.
#include "device_fixture.h"
#include "zw/mtp/mtpobject.h"

using namespace zw;
using namespace zwtest;

namespace {

class Generic : public DeviceTest {};

// v carries the raw bits of the value and type says how to read them, so a negative INT16 is
// passed as u16(-333).
std::string text_of(mtpdevice_t& d, u32 code, u32 type, u64 v) {
    return display_text(generic_compute_str, d, code, type, v);
}

}  // namespace

TEST_F(Generic, DisplayTexts) {
    struct Case {
        u32 code;
        u32 type;
        u64 value;
        const char* text;
    };
    // Exposure times are in tenths of a millisecond: 250 is 0.025 s, shown as 1/40. 3500 is 0.35
    // s, or 1/2.86, and rounds to "1/3"; 8000 is 0.8 s and shows "1/1.2", while 12500 is above a
    // second and shows "1.25". Apertures are in hundredths and exposure bias in thousandths, so
    // -333 gives "-0.3".
    const Case cases[] = {
        {0x500D, MTPDATATYPE_UINT32, 250, "1/40"},      {0x500D, MTPDATATYPE_UINT32, 40000, "4"},
        {0x500D, MTPDATATYPE_UINT32, 5000, "1/2"},      {0x500D, MTPDATATYPE_UINT32, 12500, "1.25"},
        {0x500D, MTPDATATYPE_UINT32, 3500, "1/3"},      {0x500D, MTPDATATYPE_UINT32, 8000, "1/1.2"},
        {0x500D, MTPDATATYPE_UINT32, 0, "0"},           {0x500D, MTPDATATYPE_UINT32, 0xFFFFFFFF, "-1"},
        {0x5007, MTPDATATYPE_UINT16, 280, "2.8"},       {0x5007, MTPDATATYPE_UINT16, 800, "8"},
        {0x5010, MTPDATATYPE_INT16, u16(-333), "-0.3"}, {0x5010, MTPDATATYPE_INT16, 0, "0.0"},
        {0x5004, MTPDATATYPE_UINT8, 2, "C2"},           {0x500F, MTPDATATYPE_UINT16, 6400, "6400"},
        {0x5001, MTPDATATYPE_UINT8, 55, "55"},
    };
    for (const Case& c : cases) EXPECT_EQ(text_of(device, c.code, c.type, c.value), c.text) << c.code << " " << c.value;

    // text_of takes only numbers, so the string value is built by hand. The type is set before the
    // text is copied in, and the text must come out unchanged.
    mtpvalue_t s;
    mtpvalue_init(s);
    mtpvalue_set_type(s, MTPDATATYPE_STR);
    string_copy_cstr(s.str, "6000x4000");
    string_t out;
    string_init(out);
    generic_compute_str(device, out, s, 0x5003);
    EXPECT_STREQ(string_cstr(out), "6000x4000");
    string_term(out);
    mtpvalue_term(s);
}

TEST_F(Generic, ErrorCounting) {
    struct Case {
        u32 op, response;
        bool logs;
        u32 minor, fatal;
    };
    // The failing operation decides as much as the response. A General Error on InitiateCapture is
    // neither logged nor counted, while the same response to OpenSession counts as both minor and
    // fatal; an unsupported property is only minor.
    const Case cases[] = {
        {0x100E, 0x2002, false, 0, 0}, {0x100E, 0x2019, true, 1, 0}, {0x1002, 0x2002, true, 1, 1},
        {0x1002, 0x2003, true, 1, 1},  {0x1014, 0x200A, true, 1, 0},
    };
    for (const Case& c : cases) {
        // Clears the counters, so each case is compared with counts of its own and not with a
        // running total.
        mtpdevice_reset(device);
        EXPECT_EQ(generic_record_error(device, c.op, c.response), c.logs);
        EXPECT_EQ(device.num_minor_errors, c.minor);
        EXPECT_EQ(device.num_fatal_errors, c.fatal);
    }
    // Reads that bring no data have their own counter, apart from the minor and fatal errors.
    EXPECT_TRUE(generic_record_zero_read(device, 0x1009));
    EXPECT_EQ(device.num_zero_reads, 1u);
}

TEST_F(Generic, BatteryLevels) {
    ASSERT_TRUE(setup());
    struct Case {
        u64 level;
        u32 source;
    };
    // Only the low byte is the level: 0x132 is 306, but its low byte 0x32 is 50, so the source is
    // Battery. A byte above 100 means mains power, and battery_level still keeps that byte, such
    // as 101 or 255.
    for (Case c :
         {Case{100, CAMERAPOWERSOURCE_Battery}, Case{101, CAMERAPOWERSOURCE_AC}, Case{0, CAMERAPOWERSOURCE_Battery},
          Case{255, CAMERAPOWERSOURCE_AC}, Case{0x132, CAMERAPOWERSOURCE_Battery}}) {
        // The property is declared as UINT16 with a range up to 0xFFFF, so that a value wider than
        // one byte can reach the reader at all.
        peer.properties[0x5001] = ptpproperty_range(0x5001, 0x0004, c.level, 0, 0xFFFF, 1);
        // Without this the reader could be given the descriptor kept from the case before.
        mtpdevice_invalidate_propdesc(device, 0x5001);
        generic_read_battery(device);
        EXPECT_EQ(device.camera.power.source, c.source) << c.level;
        EXPECT_EQ(device.camera.power.battery_level, s32(c.level & 0xFF));
    }
    // Without the property: Unknown, level 0.
    peer.rules.clear();
    // The 0 makes the rule answer every descriptor read, here with PTP's response for an
    // unsupported property.
    ptppeer_add_rule(peer, 0x1014, 0, ptpanswer_response(0x200A));
    mtpdevice_invalidate_propdesc(device, 0x5001);
    generic_read_battery(device);
    EXPECT_EQ(device.camera.power.source, CAMERAPOWERSOURCE_Unknown);
    EXPECT_EQ(device.camera.power.battery_level, 0);
}

TEST_F(Generic, StorageCount) {
    ASSERT_TRUE(setup());
    struct Case {
        std::vector<uint32_t> ids;
        u32 cards;
        const char* line;
    };
    // An ID whose low half is zero is a slot without a card, so 0x00010001 with 0x00020000 counts
    // one. The order of the rows matters, as each starts from the count the last one left: 0 to 1,
    // 1 to 2, 2 to 0 logged as removed, and 0 to 0, which logs nothing.
    const Case cases[] = {
        {{0x00010001, 0x00020000}, 1, "memory card(s) detected in camera: 1 card(s)"},
        {{0x00010001, 0x00020001}, 2, "memory card(s) detected in camera: 2 card(s)"},
        {{0x00010000}, 0, "memory card(s) removed in camera: 0 card(s)"},
        {{}, 0, nullptr},
    };
    for (const Case& c : cases) {
        peer.storages = c.ids;
        // The flag must come from this query alone, or the last row would still see the one raised
        // by the row before it.
        mtpdevice_clear_updates(device);
        StdoutCapture out;
        EXPECT_TRUE(mtpdevice_query_storage(device));
        const std::string log = out.take();
        EXPECT_EQ(device.camera.num_cards, c.cards);
        if (c.line) {
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
            EXPECT_TRUE(device.updates & CAMERAUPDATEFLAG_MemoryCard);
        } else {
            EXPECT_FALSE(device.updates & CAMERAUPDATEFLAG_MemoryCard);
        }
    }
    // The storage list now arrives two bytes short, so the query fails and logs it.
    ptppeer_add_rule(peer, 0x1004, 0, ptpanswer_fault(ptpfault_t::Short, 2));
    StdoutCapture out;
    EXPECT_FALSE(mtpdevice_query_storage(device));
    EXPECT_NE(out.take().find("12345] failed to query camera memory cards"), std::string::npos);
    // A device without this hook also answers false.
    device.hooks.read_storage_ids = nullptr;
    EXPECT_FALSE(mtpdevice_query_storage(device));
}

TEST_F(Generic, HooksOfTheStandardInstallation) {
    ASSERT_TRUE(setup());
    // The Ricoh lists BatteryLevel and DateTime but not the other slot properties.
    EXPECT_NE(device.hooks.read_battery, nullptr);
    EXPECT_NE(device.hooks.read_datetime, nullptr);
    EXPECT_NE(device.hooks.write_datetime, nullptr);
    EXPECT_NE(device.hooks.read_storage_ids, nullptr);
    // Aperture is not among this camera's properties and has no code, while the slots below are
    // bound to the standard ones.
    EXPECT_EQ(device.properties[CAMERAPROPERTYTYPE_Aperture].code, MTPPROPERTY_NONE);
    EXPECT_EQ(device.properties[CAMERAPROPERTYTYPE_WhiteBalance].code, 0x5005u);
    EXPECT_EQ(device.properties[CAMERAPROPERTYTYPE_ProgramMode].code, 0x500Eu);
    EXPECT_EQ(device.properties[CAMERAPROPERTYTYPE_DriveMode].code, 0x5013u);
    // Storage has an update function though it stands for no standard property code checked here;
    // MirrorLockup has none, so code that updates slots must allow for null.
    EXPECT_NE(device.properties[CAMERAPROPERTYTYPE_Storage].update, nullptr);
    EXPECT_EQ(device.properties[CAMERAPROPERTYTYPE_MirrorLockup].update, nullptr);

    // Without the property operations the hooks answer false and send nothing.
    deviceinfo_fixture d = ricoh_deviceinfo();
    // Leaves the device info, session and storage ID operations and takes away those that read and
    // write properties. The device is then identified again so that it works from the new list.
    d.operations = {0x1001, 0x1002, 0x1003, 0x1004};
    ptppeer_set_deviceinfo(peer, d);
    ASSERT_TRUE(mtpdevice_identify(device));
    // Taken after identifying, which talks to the camera itself; from here on nothing may be sent.
    const size_t mark = ptppeer_mark(peer);
    EXPECT_EQ(mtpdevice_get_propdesc(device, 0x5001, true), nullptr);
    mtpvalue_t v;
    mtpvalue_init(v);
    mtpvalue_set_type(v, MTPDATATYPE_UINT8);
    EXPECT_FALSE(mtpdevice_write_property(device, 0x5001, v));
    mtpvalue_term(v);
    EXPECT_TRUE(ptppeer_sent_nothing(peer, mark));
}

TEST_F(Generic, ValueThatCannotBeWrittenFillsNoBuffer) {
    ASSERT_TRUE(setup());
    mtpvalue_t v;
    mtpvalue_init(v);
    // An array type is one the property writer cannot put into the transfer buffer, so the write
    // has to fail before any operation goes out.
    mtpvalue_set_type(v, MTPDATATYPE_AUINT16);
    const size_t mark = ptppeer_mark(peer);
    StdoutCapture out;
    EXPECT_FALSE(mtpdevice_write_property(device, 0x5005, v));
    EXPECT_NE(out.take().find("12345] failed to fill PTP transfer buffer"), std::string::npos);
    EXPECT_TRUE(ptppeer_sent_nothing(peer, mark));
    mtpvalue_term(v);
}

// Containers that disagree with their dataset: every read fails or succeeds
// as the bytes allow, and nothing reads outside them (ASan watches).
TEST_F(Generic, FaultyContainers) {
    // setup_ok tells whether the device info can still be used when its own answer is the faulty
    // one.
    struct Case {
        const char* what;
        ptpanswer_t answer;
        bool setup_ok;
    };
    // Surplus bytes or a wrong length field leave the dataset itself complete, so those two rows
    // still set up. In the other rows data is missing, or the container cannot be accepted as the
    // answer to this operation.
    const Case cases[] = {
        {"short", ptpanswer_fault(ptpfault_t::Short, 1), false},
        {"much too short", ptpanswer_fault(ptpfault_t::Short, 400), false},
        {"long", ptpanswer_fault(ptpfault_t::Long, 100), true},
        {"lying length", ptpanswer_fault(ptpfault_t::LyingLength, 5000), true},
        {"wrong type", ptpanswer_fault(ptpfault_t::WrongType), false},
        {"wrong transaction", ptpanswer_fault(ptpfault_t::WrongTid), false},
        {"stall", ptpanswer_fault(ptpfault_t::Stall), false},
        {"vanish in data", ptpanswer_fault(ptpfault_t::VanishInData, 30), false},
        {"empty", ptpanswer_fault(ptpfault_t::EmptyData), false},
    };
    for (const Case& c : cases) {
        // Each case has its own device and peer, because a fault such as a vanished camera would
        // otherwise carry over into the next one.
        mtpdevice_t d;
        mtpdevice_init(d);
        ptppeer_t p;
        full_camera(p);
        ptppeer_add_rule(p, 0x1001, 0, c.answer);
        EXPECT_EQ(ptppeer_attach(p, d), c.setup_ok) << c.what;
        mtpdevice_term(d);

        // The same faults on every descriptor read of a connected camera.
        mtpdevice_t d2;
        mtpdevice_init(d2);
        ptppeer_t p2;
        full_camera(p2);
        // This time the device info is intact, so attaching must succeed; the faults strike the
        // property descriptors, the property values and the storage IDs.
        ptppeer_add_rule(p2, 0x1014, 0, c.answer);
        ptppeer_add_rule(p2, 0x1015, 0, c.answer);
        ptppeer_add_rule(p2, 0x1004, 0, c.answer);
        ASSERT_TRUE(ptppeer_attach(p2, d2)) << c.what;
        // The result is left unchecked, since it depends on the fault. What counts is that
        // connecting and updating every slot run to the end.
        mtpdevice_connect(d2);
        for (mtpcameraproperty_t& s : d2.properties) mtpcameraproperty_update(s, d2);
        mtpdevice_clear_updates(d2);
        mtpdevice_term(d2);
    }
}

TEST_F(Generic, VanishingCamera) {
    full_camera(peer);
    ASSERT_TRUE(setup());
    // Places the loss four transactions ahead, past the set-up and within the connect and slot
    // updates that follow.
    peer.vanish_at = peer.num_transactions + 4;
    StdoutCapture out;
    mtpdevice_connect(device);
    for (mtpcameraproperty_t& s : device.properties) mtpcameraproperty_update(s, device);
    out.take();
    EXPECT_TRUE(mtpdevice_check_communication(device));
    EXPECT_GE(device.num_fatal_errors, 1u);
    // The transport manager marks it lost: nothing more is sent.
    const size_t mark = ptppeer_mark(peer);
    // Marking the device as lost must work without talking to the camera, so no session is closed;
    // the peer also has no event left to offer.
    mtpdevice_set_lost(device);
    EXPECT_TRUE(ptppeer_sent_nothing(peer, mark));
    EXPECT_FALSE(ptppeer_has_event(&peer));
}

TEST_F(Generic, CaptureNeverDeliveredTimesOutAfterItsExposure) {
    full_camera(peer);
    ASSERT_TRUE(setup_connected());
    device.storage_mode = CAMERASTORAGE_Card;
    // InitiateCapture is taken on, and no photo ever comes.
    peer.vendor[{device.protocol, 0x100E}] = [](ptppeer_t&, const std::vector<uint32_t>&, const bytes_t&) {
        return ptpvendor_result_t{};
    };
    auto poll = [&] {
        // Stopping the timer makes the next poll due at once, so the test does not depend on the
        // poll interval.
        stopwatch_stop(device.poll_timer);
        mtpdevice_poll(device);
    };
    // ExposureTime in tenths of a millisecond; bulb and 0 add nothing.
    struct Case {
        uint64_t exposure;
        i64 timeout_ms;
    } cases[] = {{250, 60025}, {40000, 64000}, {0xFFFFFFFF, 60000}, {0, 60000}};
    u32 id = 0;
    // The id is raised before each use, so the four captures run as 1 to 4 and cannot be mistaken
    // for one another.
    for (const Case& c : cases) shoot_until_time_out(0x500D, c.exposure, ++id, c.timeout_ms, poll);

    // The photo that comes after all still becomes an object; nothing more is counted.
    const u32 taken = device.camera.num_photos_taken;
    const uint32_t late = ptppeer_add_object(peer, 0x3801, "IMG_LATE.JPG", 1024);
    // 0x4002 is PTP's ObjectAdded event, with the new handle as its parameter. No capture is
    // waiting for it any more.
    ASSERT_TRUE(mtpdevice_queue_event(device, 0x4002, mtpparams_make(late)));
    poll();
    ASSERT_EQ(array_size(device.objects), 1u);
    EXPECT_EQ(array_get(device.objects, 0)->info.handle, late);
    EXPECT_EQ(device.camera.num_photos_taken, taken);
    mtpdevice_clear_updates(device);
}

TEST_F(Generic, SensorSizeFromImageSizeTexts) {
    full_camera(peer);
    ASSERT_TRUE(setup_connected());
    // The size expected is the largest of the texts, wherever it stands in the list: 6000x4000 is
    // second of three. Text after the numbers is ignored, as in "640x480 (VGA)". 4294967295 is the
    // largest value that fits 32 bits; one more and that text is passed over.
    struct Case {
        std::vector<std::string> sizes;
        u32 width, height;
    } cases[] = {
        {{"3000x2000", "6000x4000", "1500x1000"}, 6000, 4000},
        {{"640x480 (VGA)"}, 640, 480},
        {{"4294967295x4294967295"}, 4294967295u, 4294967295u},
        // Numbers that do not fit, negative ones and other texts give no size.
        {{"4294967296x4000", "6000x99999999999999999999", "3000x2000"}, 3000, 2000},
        {{"99999999999999999999x4000"}, 0, 0},
        {{"-6000x4000", "6000", "6000x", "x4000", "VGA", ""}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sizes.front());
        ptppeer_add_property(peer, ptpproperty_texts(0x5003, c.sizes.front(), c.sizes));
        // Where no text gives a size the result must be 0 by 0, although the case before left
        // 3000x2000, so the call has to clear the old size and not just skip the update.
        generic_read_sensor_size(device);
        EXPECT_EQ(device.camera.liveview.sensor_width, c.width);
        EXPECT_EQ(device.camera.liveview.sensor_height, c.height);
    }
}

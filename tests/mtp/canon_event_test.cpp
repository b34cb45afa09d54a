// The Canon event stream against a scripted Canon: record sizes that lie,
// unhandled records, new objects and transfers, the end of a capture, the
// vendor descriptors and their lists, bulb and the self-timer, the serial
// number, focus and the custom functions.
#include "canon_fixture.h"
#include "ptp_builder.h"
#include "zw/mtp/mtpobject.h"

using namespace zw;
using namespace zwtest;

namespace {

class CanonEvent : public CanonTest {
protected:
    void SetUp() override {
        CanonTest::SetUp();
        ASSERT_TRUE(connect());
        array_clear(device.queued_events);
    }
    // One GetEvent with these records; what it logged.
    std::string run(const std::vector<canonrecord_t>& records, bool close = true) {
        stream(records, close);
        StdoutCapture out;
        canon_process_getevent(device);
        return out.take();
    }
    std::string run_bytes(const bytes_t& bytes) {
        canon.streams.push_back(bytes);
        StdoutCapture out;
        canon_process_getevent(device);
        return out.take();
    }
    mtpdevicepropdesc_t& desc(u32 code) {
        mtpdevicepropdesc_t* d = mtpdevice_find_propdesc(device, code);
        EXPECT_NE(d, nullptr);
        return *d;
    }
    std::vector<u64> allowed(u32 code) {
        std::vector<u64> out;
        const mtpvalue_t& v = desc(code).dataset.values;
        for (u64 i = 0; i < mtpvalue_array_size(v); ++i) out.push_back(mtpvalue_array_get_uint(v, i));
        return out;
    }
    void update(u32 type) { mtpcameraproperty_update(device.properties[type], device); }
};

canonrecord_t sized(canonrecord_t r, int64_t size) {
    r.size = size;
    return r;
}

bool has(const std::string& log, const std::string& what) { return log.find(what) != std::string::npos; }

}  // namespace

TEST_F(CanonEvent, RecordSizesAreCorrectedAndFieldsStayInTheirRecord) {
    struct Case {
        const char* name;
        std::vector<canonrecord_t> records;
        bool close;
        std::vector<std::string> logged;
        u32 status;
    };
    const Case cases[] = {
        {"closing record alone", {}, true, {}, 0},
        {"size 4 taken as 8",
         {sized(canon_record(0xC18B, {}), 4), canon_status(1)},
         true,
         {"] Canon event size mismatch: 4 (expected >= 8)", "] Canon event invalid: ", "] Canon event: "},
         1},
        {"size 0 taken as 8",
         {sized(canon_record(0xC18B, {}), 0), canon_status(2)},
         true,
         {"] Canon event size mismatch: 0 (expected >= 8)"},
         2},
        {"last record cut to the rest",
         {sized(canon_status(5), 100)},
         false,
         {"] Canon event size mismatch: 100 (expected <= 12)"},
         5},
        {"last record too short for its field",
         {sized(canon_record(0xC18B, {}), 100)},
         false,
         {"] Canon event size mismatch: 100 (expected <= 8)", "] Canon event invalid: "},
         0},
        // A status whose size leaves out its field: not read from the next record.
        {"field outside its record", {canon_record(0xC18B, {}), canon_status(3)}, true, {"] Canon event invalid: "}, 3},
        {"type 0 moves 8 bytes",
         {sized(canon_record(0, {}), 100), canon_status(7)},
         true,
         {"] Canon event size mismatch: 100 (expected <= 28)"},
         7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device.canon.camera_status = 0;
        const std::string log = run(c.records, c.close);
        for (const std::string& line : c.logged) EXPECT_TRUE(has(log, line)) << log;
        if (c.logged.empty()) {
            EXPECT_FALSE(has(log, "Canon event")) << log;
        }
        EXPECT_EQ(device.canon.camera_status, c.status);
        EXPECT_TRUE(array_is_empty(device.queued_events));
    }
    // A stream that ends inside a record's header, or after a lone size.
    for (const bytes_t& bytes : {bytes_t{}, bytes_t{8, 0, 0}, bytes_t{12, 0, 0, 0}}) {
        device.canon.camera_status = 4;
        run_bytes(bytes);
        EXPECT_EQ(device.canon.camera_status, 4u);
    }
}

TEST_F(CanonEvent, UnhandledRecordsAreQueuedWithAtMostFiveParameters) {
    const std::string report = "ASSERT: num_parameters <= MAX_PARAMS";
    std::string log = run({canon_record(0xC1F0, {11, 12, 13, 14, 15, 16, 17})});
    EXPECT_EQ(count_of(log, report), count_of(run({canon_record(0xC1F0, {1, 2, 3, 4, 5, 6})}), report));
    EXPECT_GT(count_of(log, report), 0) << log;
    EXPECT_TRUE(has(log, "] PTP event: ")) << log;
    EXPECT_EQ(count_of(run({canon_record(0xC1F0, {1, 2, 3, 4, 5})}), report), 0);
    log = run({canon_record(0xC1F1, {})});
    EXPECT_EQ(count_of(log, report), 0);
    ASSERT_EQ(array_size(device.queued_events), 4u);
    EXPECT_EQ(array_get(device.queued_events, 0).code, 0xC1F0u);
    EXPECT_EQ(array_get(device.queued_events, 0).param, 11u);
    EXPECT_EQ(array_get(device.queued_events, 3).code, 0xC1F1u);
    EXPECT_EQ(array_get(device.queued_events, 3).param, 0u);
}

TEST_F(CanonEvent, NewObjectsAndTransfers) {
    const bytes_t jpeg(2000, 0x33);
    const uint32_t h = ptppeer_add_object(peer, 0x3801, "IMG_0001.JPG", jpeg.size(), &jpeg);
    auto& lv = device.camera.liveview;

    // The camera saves to the computer: a card object only ends the zoom.
    ASSERT_EQ(device.canon.destination_class, 1u);
    lv.is_enabled = true;
    lv.is_zoom_enabled = true;
    std::string log = run({canon_object_added(h, 2000, "IMG_0001.JPG")});
    EXPECT_TRUE(has(log, "(num_bytes: 2000, name: 'IMG_0001.JPG')")) << log;
    EXPECT_TRUE(array_is_empty(device.objects));
    EXPECT_TRUE(lv.is_enabled);
    EXPECT_FALSE(lv.is_zoom_enabled);
    // A name as long as the camera likes is logged cut.
    log = run({canon_object_added(h, 2000, std::string(20000, 'N'))});
    EXPECT_TRUE(has(log, " … (20000 bytes)')")) << log.substr(0, 200);
    EXPECT_LT(log.size(), 10000u);

    // With the card chosen the object is added and ends the capture; a name
    // without its NUL is not read.
    device.canon.storage_choice = 3;
    device.camera.capture.is_pending = true;
    const u32 taken = device.camera.num_photos_taken;
    log = run({canon_object_added(h, 2000, "IMG_0001.JPG", 0xC1A7, false)});
    EXPECT_TRUE(has(log, "(num_bytes: 2000, name: '')")) << log;
    ASSERT_EQ(array_size(device.objects), 1u);
    EXPECT_FALSE(array_get(device.objects, 0)->in_memory);
    EXPECT_FALSE(device.camera.capture.is_pending);
    EXPECT_EQ(device.camera.num_photos_taken, taken + 1);

    // A transfer request: an in-memory object with a placeholder name.
    device.canon.transfer_seen = 0;
    log = run({canon_transfer(0x90000001, 0x3801, 2000, 0xC1A9)});
    EXPECT_TRUE(has(log, "(num_bytes: 2000)")) << log;
    ASSERT_EQ(array_size(device.objects), 2u);
    const mtpobject_t* obj = array_get(device.objects, 1);
    EXPECT_TRUE(obj->in_memory);
    EXPECT_EQ(obj->info.handle, 0x90000001u);
    EXPECT_STREQ(string_cstr(obj->info.filename), "IMG_0000.JPG");
    EXPECT_EQ(device.canon.transfer_seen, 1u);

    // Records without a handle are invalid but still end the zoom and count the transfer.
    device.canon.transfer_seen = 0;
    lv.is_zoom_enabled = true;
    log = run({canon_record(0xC181, {}), canon_record(0xC186, {5})});
    EXPECT_EQ(count_of(log, "] Canon event invalid: "), 2) << log;
    EXPECT_EQ(array_size(device.objects), 2u);
    EXPECT_EQ(device.canon.transfer_seen, 1u);
    EXPECT_FALSE(lv.is_zoom_enabled);
}

TEST_F(CanonEvent, CameraStatusIdleEndsACapture) {
    for (bool transfer : {false, true}) {
        SCOPED_TRACE(transfer);
        device.camera.capture.is_pending = true;
        device.canon.transfer_seen = 0;
        const u32 failed = device.camera.num_photos_failed;
        std::vector<canonrecord_t> records{canon_status(1)};
        if (transfer) records.push_back(canon_transfer(0x90000002, 0x3801, 100));
        records.push_back(canon_status(0));
        const std::string log = run(records);
        EXPECT_FALSE(device.camera.capture.is_pending);
        EXPECT_EQ(device.camera.num_photos_failed, failed + (transfer ? 0 : 1));
        EXPECT_EQ(has(log, "] capture failed"), !transfer) << log;
        EXPECT_EQ(device.canon.transfer_seen, 0u);
        EXPECT_EQ(device.canon.camera_status, 0u);
    }
}

TEST_F(CanonEvent, AllowedValueListsAsTheSlotsShowThem) {
    // Focus mode: manual focus joins a real choice; one value is no choice.
    run({canon_propvalue(0xD108, 1), canon_availlist(0xD108, {1, 2})});
    update(CAMERAPROPERTYTYPE_FocusMode);
    EXPECT_EQ(allowed(0xD108), (std::vector<u64>{1, 2, 3}));
    EXPECT_EQ(range(CAMERAPROPERTYTYPE_FocusMode), (std::vector<std::string>{"AF Continuous", "AF Auto", "MF"}));
    EXPECT_TRUE(slot(CAMERAPROPERTYTYPE_FocusMode).is_writeable);
    run({canon_availlist(0xD108, {1})});
    update(CAMERAPROPERTYTYPE_FocusMode);
    EXPECT_EQ(allowed(0xD108), (std::vector<u64>{1}));
    EXPECT_EQ(value(CAMERAPROPERTYTYPE_FocusMode), "AF Continuous");
    EXPECT_FALSE(slot(CAMERAPROPERTYTYPE_FocusMode).is_writeable);

    // Mirror lockup: the camera's list is replaced.
    run({canon_propvalue(0xD1BF, 2), canon_availlist(0xD1BF, {0, 1, 2})});
    EXPECT_EQ(allowed(0xD1BF), (std::vector<u64>{2}));
    EXPECT_EQ(desc(0xD1BF).getset, 0u);
    EXPECT_TRUE(device.camera.mirrorlockup.is_enabled);
    EXPECT_TRUE(device.camera.mirrorlockup.is_active);
    run({canon_propvalue(0xD1BF, 0)});
    EXPECT_EQ(allowed(0xD1BF), (std::vector<u64>{0, 1}));
    EXPECT_EQ(desc(0xD1BF).getset, 1u);
    EXPECT_FALSE(device.camera.mirrorlockup.is_enabled);

    // Capture destination: the computer's values are always there.
    run({canon_availlist(0xD11C, {1})});
    EXPECT_EQ(allowed(0xD11C), (std::vector<u64>{1, 2, 4, 6}));

    // A list without the current value gets it; other lists are taken as they come.
    run({canon_propvalue(0xD107, 5), canon_availlist(0xD107, {1, 3})});
    EXPECT_EQ(allowed(0xD107), (std::vector<u64>{1, 3, 5}));
    EXPECT_EQ(desc(0xD107).getset, 1u);
}

TEST_F(CanonEvent, CountsPastTheRecordStopAtTheBytesThere) {
    // Image formats: two values and a count of 4 billion.
    const bytes_t raw = canon_imageformat_bytes({{6, 0, 4}}), jpeg = canon_imageformat_bytes({{1, 0, 3}});
    std::string log = run({canon_availlist_bytes(0xD120, {raw, jpeg}, 0xFFFFFFFF), canon_status(6)});
    EXPECT_EQ(allowed(0xD120).size(), 2u) << log;
    EXPECT_EQ(device.canon.camera_status, 6u);
    // Plain values: the same count.
    run({canon_availlist(0xD109, {0, 1, 2}, 0xFFFFFFFF)});
    EXPECT_EQ(allowed(0xD109), (std::vector<u64>{0, 1, 2}));
    // Custom functions and focus points with counts past the end are invalid.
    const s32 group = device.canon.mlu_group;
    device.canon.mlu_function = -1;
    log = run({canon_propvalue_bytes(0xD1A0, ptp_builder{}.u32(100).u32(0xFFFFFFFF).bytes),
               canon_propvalue_bytes(0xD1A0, ptp_builder{}.u32(100).u32(1).u32(2).u32(20).u32(0x7FFFFFFF).bytes),
               canon_propvalue_bytes(
                   0xD1A0, ptp_builder{}.u32(100).u32(1).u32(2).u32(20).u32(1).u32(0x60F).u32(0x40000000).bytes)});
    EXPECT_EQ(count_of(log, "] Canon event invalid: "), 3) << log;
    EXPECT_EQ(device.canon.mlu_function, -1);
    log = run({canon_propvalue_bytes(0xD1A0, canon_customfunc_bytes({{5, {{0x60F, {1, 2}}}}}))});
    EXPECT_EQ(device.canon.mlu_function, 0x60F);
    EXPECT_EQ(device.canon.mlu_group, 5);
    EXPECT_NE(group, 5);
    bytes_t focus = canon_focusinfo_bytes(4, 1);
    focus.resize(focus.size() - 10);
    log = run({canon_propvalue_bytes(0xD1D3, focus)});
    EXPECT_TRUE(has(log, "] Canon event invalid: ")) << log;
}

TEST_F(CanonEvent, BulbSetsTheSelfTimerAside) {
    ASSERT_FALSE(device.camera.bulb.is_enabled);
    run({canon_propvalue(0xD106, 16)});
    size_t mark = ptppeer_mark(peer);
    std::string log = run({canon_propvalue(0xD105, 4)});  // "Bulb"
    EXPECT_TRUE(device.camera.bulb.is_enabled);
    EXPECT_EQ(device.canon.bulb_mode, 1u);
    EXPECT_EQ(writes(0xD106, mark), (std::vector<uint32_t>{0}));
    EXPECT_EQ(device.canon.saved_drive_mode, 16);
    EXPECT_TRUE(has(log, "] Canon drive mode timer override: enabled")) << log;
    settle();

    // Under the bulb mode any shutter speed counts as bulb.
    mark = ptppeer_mark(peer);
    run({canon_propvalue(0xD102, 0x6D)});
    EXPECT_TRUE(device.camera.bulb.is_enabled);
    EXPECT_TRUE(writes(0xD106, mark).empty());

    log = run({canon_propvalue(0xD105, 3)});
    EXPECT_FALSE(device.camera.bulb.is_enabled);
    EXPECT_EQ(writes(0xD106, mark), (std::vector<uint32_t>{16}));
    EXPECT_EQ(device.canon.saved_drive_mode, -1);
    EXPECT_TRUE(has(log, "] Canon drive mode timer override: disabled")) << log;
    settle();

    // The shutter speed "Bulb" alone; a drive mode without timer stays.
    run({canon_propvalue(0xD106, 1)});
    mark = ptppeer_mark(peer);
    run({canon_propvalue(0xD102, 0x0C)});
    EXPECT_TRUE(device.camera.bulb.is_enabled);
    EXPECT_EQ(device.canon.bulb_mode, 0u);
    EXPECT_TRUE(writes(0xD106, mark).empty());
    EXPECT_EQ(device.canon.saved_drive_mode, -1);
}

TEST_F(CanonEvent, StateCarriedByValues) {
    // The serial number, normalised, becomes DeviceInfo's; a text without its NUL is not read.
    std::string log = run({canon_propvalue_bytes(0xD1AF, canon_cstring(" 000987654321 "))});
    EXPECT_STREQ(string_cstr(device.deviceinfo.serial_number), "987654321") << log;
    log = run({canon_propvalue_bytes(0xD1AF, canon_cstring("555", false))});
    EXPECT_TRUE(has(log, "] Canon event invalid: ")) << log;
    EXPECT_STREQ(string_cstr(device.deviceinfo.serial_number), "987654321");
    // Once known, the serial is asked for again and comes in the next stream;
    // a camera that cannot tell is not counted as failing.
    size_t mark = ptppeer_mark(peer);
    mtpdevice_get_propdesc(device, 0xD1AF, true);
    EXPECT_EQ(calls(0x9127, mark), (std::vector<std::vector<uint32_t>>{{0xD1AF}}));
    settle();
    EXPECT_STREQ(string_cstr(device.deviceinfo.serial_number), "812345678");
    canon.serial_answer = 0x2002;
    const u32 errors = device.num_minor_errors;
    EXPECT_EQ(mtpdevice_get_propdesc(device, 0xD1AF, true), nullptr);
    EXPECT_EQ(device.num_minor_errors, errors);

    // Two files per shot.
    run({canon_propvalue_bytes(0xD120, canon_imageformat_bytes({{6, 0, 4}, {1, 0, 3}}))});
    EXPECT_EQ(device.camera.photos_per_capture, 2u);
    update(CAMERAPROPERTYTYPE_Quality);
    EXPECT_EQ(value(CAMERAPROPERTYTYPE_Quality), "RAW + JPEG Fine Large");

    // Movies.
    run({canon_propvalue(0xD1B1, 2)});
    EXPECT_TRUE(device.camera.video.is_supported);
    run({canon_propvalue(0xD1B8, 4)});
    EXPECT_TRUE(device.camera.video.is_enabled);
    run({canon_propvalue(0xD1B8, 0)});
    EXPECT_FALSE(device.camera.video.is_supported);
    EXPECT_FALSE(device.camera.video.is_enabled);

    // The first capture destination of the session is kept.
    const s32 first = device.canon.first_destination;
    run({canon_propvalue(0xD11C, 5)});
    EXPECT_EQ(device.canon.first_destination, first);
    EXPECT_NE(first, -1);
}

TEST_F(CanonEvent, FocusEndsAPendingAutofocus) {
    auto& af = device.camera.autofocus;
    // A focus report during Canon_DoAf ends it as focused, with AfCancel.
    af.is_pending = true;
    device.canon.af_by_doaf = 1;
    size_t mark = ptppeer_mark(peer);
    run({canon_propvalue_bytes(0xD1D3, canon_focusinfo_bytes(3, 0))});
    EXPECT_TRUE(af.is_pending);
    run({canon_propvalue_bytes(0xD1D3, canon_focusinfo_bytes(3, 1))});
    EXPECT_FALSE(af.is_pending);
    EXPECT_TRUE(af.is_focused);
    EXPECT_EQ(calls(0x9160, mark).size(), 1u);

    // The 4-second timer: a DoAf that runs out failed, a half press focused.
    for (u8 doaf : {u8(1), u8(0)}) {
        SCOPED_TRACE(int(doaf));
        af.is_pending = true;
        device.canon.af_by_doaf = doaf;
        stopwatch_start(device.autofocus_timer, 1, TIMEUNIT_Hours);
        canon_poll_events(device);
        EXPECT_TRUE(af.is_pending);
        stopwatch_stop(device.autofocus_timer);
        mark = ptppeer_mark(peer);
        canon_poll_events(device);
        EXPECT_FALSE(af.is_pending);
        EXPECT_EQ(af.is_focused, doaf == 0);
        EXPECT_EQ(calls(0x9160, mark).size(), doaf ? 1u : 0u);
    }
}

TEST_F(CanonEvent, InterruptEventsAreDrainedAndIgnored) {
    ptppeer_queue_event(peer, 0x4002, {77});
    ptppeer_queue_event(peer, 0xC101, {});
    canon_poll_events(device);
    EXPECT_FALSE(ptppeer_has_event(&peer));
    EXPECT_TRUE(array_is_empty(device.queued_events));
}

// Canon live view against a scripted Canon: switching by the output device on
// mirrorless and other bodies, frames whose records are complete, partial,
// short, lying or absent, focus reported by a frame, zoom, the zoom position
// with requests at the edges of 32 bits, focus steps, depth-of-field preview,
// movie recording to the card and the movie poll.
#include <climits>

#include "canon_calls.h"

using namespace zw;
using namespace zwtest;

namespace {

// Decides whether live view counts as on: 2 means on for both kinds of body, while 1 means on only
// for a body that is not mirrorless.
constexpr uint16_t OUTPUT = 0xD1B0;
constexpr uint16_t PREVIEW = 0xD1B2;
// The tests treat 4 as recording and 3 as ready but not recording. Starting a movie writes 4 and
// stopping it writes 0.
constexpr uint16_t RECORD_STATUS = 0xD1B8;
// With record status 0, mode 2 still makes video count as supported, and mode 1 does not.
constexpr uint16_t EVF_MODE = 0xD1B1;
constexpr uint16_t DESTINATION = 0xD11C;

bytes_t jpeg(u32 seed) {
    std::vector<u8> j = camtest::make_jpeg(64, 48, seed);
    return bytes_t(j.begin(), j.end());
}

// rect_make takes edges, so the size is added to the origin: rect_at(300, 400, 1344, 896) has
// right 1644 and bottom 1296.
rect_t rect_at(f32 x, f32 y, f32 w, f32 h) { return rect_make(x, y, x + w, y + h); }

// Prints the four edges, not a size, so the last two numbers of a failure message are right and
// bottom.
std::string show(const rect_t& r) {
    return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
           std::to_string(r.bottom) + ")";
}

class CanonLiveView : public CanonHookTest {
protected:
    // Connected with live view on.
    bool start() {
        if (!connect()) return false;
        // 2 is on under both body rules, so the tests that call start() do not depend on the
        // mirrorless flag.
        report(OUTPUT, 2);
        // The poll derives the live-view state from the reported output device, and start()
        // returns that derived state, so a test stops here if the rule fails.
        canon_poll_liveview(device);
        return device.camera.liveview.is_enabled;
    }
    // Copies the bytes out, so a result stays valid while later frames replace the image. A
    // cleared image gives an empty bytes_t.
    bytes_t shown() const {
        const buffer_t& b = device.camera.liveview.image;
        return bytes_t(buffer_ptr(b), buffer_ptr(b) + buffer_num_bytes(b));
    }
};

}  // namespace

TEST_F(CanonLiveView, SwitchingFollowsTheOutputDeviceRuleOfTheBody) {
    ASSERT_TRUE(connect());
    struct Case {
        const char* name;
        u8 mirrorless;
        uint32_t output;
        bool on;
        // Values expected in the order written. An empty output_writes also means that the call
        // may send nothing at all.
        std::vector<uint32_t> output_writes, af_system_writes;
        bool enabled;
    };
    // The same output value 1 reads differently per body: a mirrorless one is off at 1, so
    // switching on writes 2 and also 1 to 0xD1BA, while a DSLR at 1 is already on and gets no
    // write. Off is 1 for the former and 0 for the latter.
    const Case cases[] = {
        {"mirrorless 1 is off: on writes 2", 1, 1, true, {2}, {1}, true},
        {"mirrorless 1 is off already", 1, 1, false, {}, {}, false},
        {"mirrorless 2 is on: off writes 1", 1, 2, false, {1}, {}, false},
        {"DSLR 1 is on: off writes 0", 0, 1, false, {0}, {}, false},
        {"DSLR 1 is on already", 0, 1, true, {}, {}, true},
        {"DSLR 0 is off: on writes 2", 0, 0, true, {2}, {1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Overrides what the connect chose for the model, so that one session runs both rules.
        device.canon.mirrorless = c.mirrorless;
        report(OUTPUT, c.output);
        // Marked after the report, so that only the traffic of the switch itself is compared.
        const size_t from = ptppeer_mark(peer);
        EXPECT_TRUE(canon_enable_liveview(device, c.on));
        EXPECT_EQ(writes(OUTPUT, from), c.output_writes);
        EXPECT_EQ(writes(0xD1BA, from), c.af_system_writes);
        EXPECT_EQ(device.camera.liveview.is_enabled, c.enabled);
        // writes() sees only property writes, so this also rules out other operations when the
        // camera is already in the wanted state.
        if (c.output_writes.empty()) {
            EXPECT_TRUE(ptppeer_sent_nothing(peer, from));
        }
        // Reads any streams the writes left, so that they cannot change the output device reported
        // for the next case.
        settle();
    }

    // A refused write leaves the state the camera has.
    report(OUTPUT, 0);
    // Makes the camera answer the write with an error. The call has to return false and must not
    // mark live view as on merely because it was asked for.
    canon.props[OUTPUT].refuse = 0x2019;
    EXPECT_FALSE(canon_enable_liveview(device, true));
    EXPECT_FALSE(device.camera.liveview.is_enabled);
}

TEST_F(CanonLiveView, SwitchingOffEndsAPendingAutofocusAsFailed) {
    ASSERT_TRUE(start());
    // Set before the autofocus starts, here and in the test of frames in focus, so that it is
    // still pending when the step under test runs.
    canon.focus_word = -1;
    ASSERT_TRUE(mtpdevice_autofocus(device, 5));  // DoAf
    const size_t from = ptppeer_mark(peer);
    EXPECT_TRUE(canon_enable_liveview(device, false));
    const canoncalls_t got = sent(from);
    ASSERT_FALSE(got.empty());
    // The cancel has to come before the output device is written. Only the first call is compared,
    // since the rest belongs to the switch.
    EXPECT_EQ(got.front(), (canoncall_t{0x9160, {}})) << describe(got);
    EXPECT_FALSE(device.camera.autofocus.is_pending);
    EXPECT_FALSE(device.camera.autofocus.is_focused);
    // The pending task 5 must be finished, as a failure, and not left without a result.
    EXPECT_EQ(last_task().task_id, 5u);
    EXPECT_FALSE(last_task().success);
}

TEST_F(CanonLiveView, FramesShowTheirPictureAndPlaceTheirRectangles) {
    ASSERT_TRUE(start());
    const bytes_t picture = jpeg(1);
    canonframe_t full;
    full.jpeg = picture;
    full.rect[0] = 100;
    full.rect[1] = 200;
    full.sensor_width = 8000;
    full.sensor_height = 5000;
    // Differs from the full frame in the zoom alone, which moves the visible region from the whole
    // sensor to the zoom rectangle.
    canonframe_t zoomed = full;
    zoomed.zoom = 5;
    const std::vector<canonrecord_t> six = canon_liveview_records(full);
    const canonrecord_t image{1, picture};
    const canonrecord_t position = canon_record(5, {300, 400});

    struct Case {
        const char* name;
        bytes_t data;
        // Whether the frame raises num_frames and replaces the picture; both go together.
        bool counted;
        u32 width, height;
        // af is the expected zoom rectangle. Its left and top are also checked as the zoom origin.
        rect_t af, visible;
        bool zoom;
    };
    // The 5D Mark IV's sensor from the model table, and a fifth of it.
    const rect_t table = rect_at(0, 0, 6720, 4480), fifth = rect_at(0, 0, 1344, 896);
    // Without a sensor record the model's 6720 by 4480 applies, and without a rectangle its fifth,
    // 1344 by 896. The first two rows report 8000 by 5000, whose fifth would be 1600 by 1000, yet
    // keep 1344 by 896. In the size 0 and size 4 rows the image behind the bad record must not be
    // reached. The last row claims one byte more than its eight header bytes and the picture take
    // up.
    const Case cases[] = {
        {"all records", canon_liveview_bytes(six), true, 8000, 5000, rect_at(100, 200, 1344, 896),
         rect_at(0, 0, 8000, 5000), false},
        {"zoomed", canon_liveview_bytes(canon_liveview_records(zoomed)), true, 8000, 5000, rect_at(100, 200, 1344, 896),
         rect_at(100, 200, 1344, 896), true},
        {"image only", canon_liveview_bytes({image}), true, 6720, 4480, fifth, table, false},
        {"position, no rectangle", canon_liveview_bytes({image, position}), true, 6720, 4480,
         rect_at(300, 400, 1344, 896), table, false},
        // Records too short for their fields are ignored.
        {"short sensor and rectangle",
         canon_liveview_bytes({image, canon_record(14, {9000}), canon_record(13, {1, 2})}), true, 6720, 4480, fifth,
         table, false},
        {"nothing readable", bytes_t{1, 2, 3}, false, 6720, 4480, fifth, table, false},
        {"size 0 ends the parse", canon_liveview_bytes({canonrecord_t{4, canon_u32(5), 0}, image}), false, 6720, 4480,
         fifth, table, false},
        {"size 4 ends the parse", canon_liveview_bytes({canonrecord_t{4, canon_u32(5), 4}, image}), false, 6720, 4480,
         fifth, table, false},
        {"image past the end", canon_liveview_bytes({canonrecord_t{1, picture, int64_t(picture.size()) + 9}}), false,
         6720, 4480, fifth, table, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the zoom flag that the zoomed row leaves on, and keeps live view on so that a
        // frame is asked for.
        mtpdevice_set_liveview_state(device, true, false, false);
        // The rows that are not counted expect no picture, and one left from an earlier row would
        // spoil that check.
        buffer_clear(device.camera.liveview.image);
        canon.frames.push_back(c.data);
        const u32 frames = device.camera.liveview.num_frames;
        // True even for data that holds no readable record: the camera did answer, there was just
        // nothing to show.
        EXPECT_TRUE(canon_read_liveview(device));
        const auto& lv = device.camera.liveview;
        EXPECT_EQ(lv.num_frames, frames + (c.counted ? 1 : 0));
        EXPECT_EQ(shown(), c.counted ? picture : bytes_t{});
        // The rows share one device, so this also shows that 8000 by 5000 from the first rows is
        // not carried over into a frame without a sensor record.
        EXPECT_EQ(lv.sensor_width, c.width);
        EXPECT_EQ(lv.sensor_height, c.height);
        EXPECT_TRUE(rect_eq(lv.af_region, c.af)) << show(lv.af_region);
        EXPECT_TRUE(rect_eq(lv.sensor_region, c.visible)) << show(lv.sensor_region);
        EXPECT_EQ(lv.is_zoom_enabled, c.zoom);
        EXPECT_EQ(device.canon.zoom_x, s32(c.af.left));
        EXPECT_EQ(device.canon.zoom_y, s32(c.af.top));
    }

    // With live view off no frame is asked for.
    report(OUTPUT, 0);
    const size_t from = ptppeer_mark(peer);
    // The loop left the live-view flag on, so a false here shows that the reported output device
    // overrules it.
    EXPECT_FALSE(canon_read_liveview(device));
    EXPECT_TRUE(ptppeer_sent_nothing(peer, from));
    EXPECT_FALSE(device.camera.liveview.is_enabled);
}

// The frame is handed over without a copy: a reader that holds a copy of a
// frame keeps its bytes while the next frames arrive through the blocks the
// frames pass between, whether it lets go of its copy or not.
TEST_F(CanonLiveView, AFrameAReaderHoldsStaysIntactWhileTheNextArrive) {
    ASSERT_TRUE(start());
    // Queues one frame, reads it and returns its JPEG, so that the caller compares against bytes
    // that share no memory with the device.
    auto frame = [&](u32 seed) {
        canonframe_t f;
        f.jpeg = jpeg(seed);
        canon.frames.push_back(canon_liveview_bytes(canon_liveview_records(f)));
        EXPECT_TRUE(canon_read_liveview(device));
        return f.jpeg;
    };
    auto bytes = [](const buffer_t& b) { return bytes_t(buffer_ptr(b), buffer_ptr(b) + buffer_num_bytes(b)); };
    const bytes_t first = frame(11);
    buffer_t held;
    buffer_init(held);
    ASSERT_TRUE(buffer_copy(held, device.camera.liveview.image));
    // Runs several frames, because a single one need not come through the block that the reader
    // still holds.
    for (u32 seed = 12; seed < 16; ++seed) {
        SCOPED_TRACE(seed);
        const bytes_t next = frame(seed);
        EXPECT_EQ(shown(), next);
        // Compared with the separate copy in first, so a held block that was written over would
        // show up.
        EXPECT_EQ(bytes(held), first);
    }
    // A reader that takes the newest frame and lets go of the old one.
    const bytes_t kept = shown();
    // held still refers to frame 11 here and moves on to frame 15, so the frames that follow must
    // leave 15 alone.
    ASSERT_TRUE(buffer_copy(held, device.camera.liveview.image));
    for (u32 seed = 16; seed < 19; ++seed) {
        SCOPED_TRACE(seed);
        const bytes_t next = frame(seed);
        EXPECT_EQ(shown(), next);
        EXPECT_EQ(bytes(held), kept);
    }
    // From here no reader holds a frame, and the next ones must still arrive whole after the
    // release.
    buffer_term(held);
    for (u32 seed = 19; seed < 21; ++seed) {
        const bytes_t next = frame(seed);
        EXPECT_EQ(shown(), next);
    }
}

TEST_F(CanonLiveView, AFrameInFocusEndsAPendingAutofocus) {
    ASSERT_TRUE(start());
    struct Case {
        // The scripted answer to DoAf. After 0x2001 the autofocus is ended with 0x9160; after
        // 0x2002 it runs as a half press, which 0x9129 ends.
        uint16_t doaf;
        uint32_t af;
        canoncalls_t end;
        bool pending;
    };
    // The order matters: the first row leaves its autofocus pending, and the second ends that same
    // one.
    const Case cases[] = {
        {0x2001, 0, {}, true},                // not yet in focus
        {0x2001, 3, {{0x9160, {}}}, false},   // DoAf is cancelled
        {0x2002, 1, {{0x9129, {1}}}, false},  // the half press is let go
    };
    u32 task = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.af);
        canon.doaf = c.doaf;
        canon.focus_word = -1;
        // Starts an autofocus only if none is left over. Row one starts task 31, row two reuses
        // it, and row three starts task 32.
        if (!device.camera.autofocus.is_pending) {
            ASSERT_TRUE(mtpdevice_autofocus(device, ++task));
        }
        canonframe_t f;
        f.jpeg = jpeg(2);
        f.af = c.af;
        canon.frames.push_back(canon_liveview_bytes(canon_liveview_records(f)));
        const size_t from = ptppeer_mark(peer);
        EXPECT_TRUE(canon_read_liveview(device));
        canoncalls_t got = sent(from);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.front().first, 0x9153u);
        // Drops the frame request, which comes first in every row, so that only the calls ending
        // the autofocus are compared.
        got.erase(got.begin());
        EXPECT_EQ(got, c.end) << describe(got);
        EXPECT_EQ(device.camera.autofocus.is_pending, c.pending);
        if (!c.pending) {
            EXPECT_TRUE(device.camera.autofocus.is_focused);
            EXPECT_EQ(last_task().task_id, task);
            EXPECT_TRUE(last_task().success);
        }
        // Discards what the camera still has to report, so that no event of this row reaches the
        // next one.
        canon.streams.clear();
    }
}

TEST_F(CanonLiveView, NotReadyForAFrameIsNoFaultButNotReadyElsewhereIs) {
    ASSERT_TRUE(start());
    canon.frame.clear();  // answered 0xA102
    const u32 minor = device.num_minor_errors;
    StdoutCapture out;
    EXPECT_FALSE(canon_read_liveview(device));
    EXPECT_EQ(device.num_minor_errors, minor);
    EXPECT_EQ(out.take().find("failed to execute PTP"), std::string::npos);

    // The same answer, now to the zoom request, has to count as one minor error: the exception
    // belongs to the frame request and not to the response code.
    ptppeer_add_rule(peer, 0x9158, 0, ptpanswer_response(0xA102));
    EXPECT_FALSE(canon_enable_liveview_zoom(device, true));
    EXPECT_EQ(device.num_minor_errors, minor + 1);
}

TEST_F(CanonLiveView, ZoomOnlyWhileLiveViewRunsAndTheCameraIsIdle) {
    ASSERT_TRUE(start());
    struct Case {
        bool liveview;
        u32 camera_status;
        bool on;
        canoncalls_t expect;
        bool result;
    };
    // Zoom on sends 5 and zoom off sends 1. A status other than 0, or live view being off, refuses
    // before anything is sent.
    const Case cases[] = {
        {true, 0, true, {{0x9158, {5}}}, true},
        {true, 0, false, {{0x9158, {1}}}, true},
        {true, 1, true, {}, false},
        {false, 0, true, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.liveview << " " << c.camera_status << " " << c.on);
        mtpdevice_set_liveview_state(device, c.liveview, false, false);
        device.canon.camera_status = c.camera_status;
        const size_t from = ptppeer_mark(peer);
        EXPECT_EQ(canon_enable_liveview_zoom(device, c.on), c.result);
        EXPECT_EQ(sent(from), c.expect) << describe(sent(from));
    }
}

TEST_F(CanonLiveView, PositionIsRelativeToTheZoomOriginAndNeverBelowZero) {
    ASSERT_TRUE(start());
    struct Case {
        s32 origin_x, origin_y, x, y;
        uint32_t px, py;
    };
    // The sum of origin and request must not wrap in signed 32 bits. 10 - 50 = -40 is sent as 0
    // and 30 + 20 as 50; 10 + INT_MAX is 2147483657, and twice INT_MAX is 4294967294, which still
    // fits the unsigned parameter. INT_MIN - 10 becomes 0 as well.
    const Case cases[] = {
        {10, 30, -50, 20, 0, 50},
        {10, 0, INT_MAX, 0, 2147483657u, 0},
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX, 4294967294u, 4294967294u},
        {-10, INT_MIN, INT_MIN, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y);
        device.canon.zoom_x = c.origin_x;
        device.canon.zoom_y = c.origin_y;
        const size_t from = ptppeer_mark(peer);
        EXPECT_TRUE(canon_set_liveview_position(device, c.x, c.y));
        EXPECT_EQ(sent(from), (canoncalls_t{{0x9159, {c.px, c.py}}})) << describe(sent(from));
    }

    // The origin is the last frame's zoom rectangle.
    canonframe_t f;
    f.jpeg = jpeg(3);
    f.rect[0] = 500;
    f.rect[1] = 600;
    canon.frames.push_back(canon_liveview_bytes(canon_liveview_records(f)));
    // Replaces the origin the last row set by hand with 500, 600, so the request -100, 100 becomes
    // 400, 700.
    ASSERT_TRUE(canon_read_liveview(device));
    size_t from = ptppeer_mark(peer);
    EXPECT_TRUE(canon_set_liveview_position(device, -100, 100));
    EXPECT_EQ(sent(from), (canoncalls_t{{0x9159, {400, 700}}})) << describe(sent(from));

    mtpdevice_set_liveview_state(device, false, false, false);
    from = ptppeer_mark(peer);
    EXPECT_FALSE(canon_set_liveview_position(device, 1, 1));
    EXPECT_TRUE(ptppeer_sent_nothing(peer, from));
}

TEST_F(CanonLiveView, FocusStepsDriveTheLensNearOrFar) {
    ASSERT_TRUE(start());
    // Indexed by the step, so the enumerators must run from 0 in the order near 1 to 3, then far 1
    // to 3. Far carries the same amounts with 0x8000 added.
    const uint32_t drive[] = {1, 2, 3, 0x8001, 0x8002, 0x8003};
    for (u32 step = CAMERALIVEVIEWFOCUSSTEP_Near1; step <= CAMERALIVEVIEWFOCUSSTEP_Far3; ++step) {
        const size_t from = ptppeer_mark(peer);
        EXPECT_TRUE(canon_step_liveview_focus(device, step));
        EXPECT_EQ(sent(from), (canoncalls_t{{0x9155, {drive[step]}}})) << step;
    }
    StdoutCapture out;
    size_t from = ptppeer_mark(peer);
    // A step outside the range is logged as a failed assertion and refused, and must not reach the
    // camera.
    EXPECT_FALSE(canon_step_liveview_focus(device, CAMERALIVEVIEWFOCUSSTEP_Far3 + 1));
    EXPECT_FALSE(canon_step_liveview_focus(device, 0xFFFFFFFF));
    EXPECT_TRUE(ptppeer_sent_nothing(peer, from));
    EXPECT_NE(out.take().find("ASSERT: false"), std::string::npos);

    mtpdevice_set_liveview_state(device, false, false, false);
    from = ptppeer_mark(peer);
    // Uses a valid step, so the refusal can only come from live view being off.
    EXPECT_FALSE(canon_step_liveview_focus(device, CAMERALIVEVIEWFOCUSSTEP_Near1));
    EXPECT_TRUE(ptppeer_sent_nothing(peer, from));
}

TEST_F(CanonLiveView, DepthOfFieldPreviewIsWrittenOnlyWhenItChanges) {
    ASSERT_TRUE(start());
    struct Case {
        uint32_t current;
        bool on;
        std::vector<uint32_t> expect;
    };
    const Case cases[] = {{0, true, {1}}, {1, true, {}}, {1, false, {0}}, {0, false, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.current << " -> " << c.on);
        report(PREVIEW, c.current);
        const size_t from = ptppeer_mark(peer);
        EXPECT_TRUE(canon_enable_liveview_dof(device, c.on));
        EXPECT_EQ(writes(PREVIEW, from), c.expect);
        EXPECT_EQ(device.camera.liveview.is_dof_enabled, c.on);
        EXPECT_TRUE(device.camera.liveview.is_enabled);
        // Brings the camera's value up to date before the poll below, which would otherwise risk
        // judging by the one from before the write.
        settle();
        // The poll reads the camera's own state back.
        canon_poll_liveview(device);
        EXPECT_EQ(device.camera.liveview.is_dof_enabled, c.on);
    }
}

TEST_F(CanonLiveView, MissingDescriptorsRefuseTheSwitchesAndPollAsOff) {
    // A camera that never reports these properties.
    for (uint16_t code : {OUTPUT, PREVIEW, RECORD_STATUS, EVF_MODE}) canon.props.erase(code);
    // Connects only after the properties are gone, so that the device never learns of them.
    ASSERT_TRUE(connect());
    // All flags start as on, so the checks at the end prove that the calls in between cleared
    // them.
    mtpdevice_set_liveview_state(device, true, true, true);
    mtpdevice_set_video_state(device, true, true);
    const size_t from = ptppeer_mark(peer);
    EXPECT_FALSE(canon_enable_liveview(device, true));
    EXPECT_FALSE(canon_enable_liveview_dof(device, true));
    EXPECT_FALSE(canon_enable_video(device, true));
    canon_poll_video(device);
    EXPECT_FALSE(canon_read_liveview(device));
    EXPECT_TRUE(ptppeer_sent_nothing(peer, from));
    const auto& lv = device.camera.liveview;
    EXPECT_FALSE(lv.is_enabled || lv.is_zoom_enabled || lv.is_dof_enabled);
    EXPECT_FALSE(device.camera.video.is_supported || device.camera.video.is_enabled);
}

TEST_F(CanonLiveView, RecordingGoesToTheCardAndTheStorageIsReadAgainAfterwards) {
    // Uses connect() and not start(), because the recording has to switch live view on by itself.
    ASSERT_TRUE(connect());
    // Connect chose "Disk": capture destination 4.
    ASSERT_EQ(current(DESTINATION), 4u);
    // Fills in is_supported from the reported properties before the recording is asked for.
    canon_poll_video(device);
    ASSERT_TRUE(device.camera.video.is_supported);
    ASSERT_FALSE(device.camera.liveview.is_enabled);

    size_t from = ptppeer_mark(peer);
    ASSERT_TRUE(mtpdevice_enable_video(device, true, 11));
    // The card value of this camera is 2 (its first destination), then live
    // view comes on and the recording starts.
    EXPECT_EQ(writes(DESTINATION, from), (std::vector<uint32_t>{2}));
    EXPECT_EQ(writes(OUTPUT, from), (std::vector<uint32_t>{2}));
    EXPECT_EQ(writes(RECORD_STATUS, from), (std::vector<uint32_t>{4}));
    EXPECT_EQ(last_task().task_id, 11u);
    EXPECT_TRUE(last_task().success);
    EXPECT_TRUE(device.camera.video.is_enabled);
    // Remembers that the recording goes to the card. While it is set, Storage is shown as
    // read-only.
    EXPECT_EQ(device.canon.video_to_card, 1);
    settle();
    EXPECT_EQ(value(CAMERAPROPERTYTYPE_Storage), "Card");
    EXPECT_FALSE(slot(CAMERAPROPERTYTYPE_Storage).is_writeable);

    from = ptppeer_mark(peer);
    ASSERT_TRUE(mtpdevice_enable_video(device, false, 12));
    EXPECT_EQ(writes(RECORD_STATUS, from), (std::vector<uint32_t>{0}));
    EXPECT_FALSE(device.camera.video.is_enabled);
    EXPECT_EQ(device.canon.video_to_card, 0);
    // The next poll selects the capture destination again, writeable.
    poll();
    // Storage does not return to "Disk": the card chosen for the recording stays selected.
    EXPECT_EQ(value(CAMERAPROPERTYTYPE_Storage), "Card");
    EXPECT_TRUE(slot(CAMERAPROPERTYTYPE_Storage).is_writeable);
}

TEST_F(CanonLiveView, MoviePollReadsTheRecordStatusAndTheViewfinderMode) {
    ASSERT_TRUE(connect());
    struct Case {
        uint32_t status, mode;
        u8 to_card;
        bool supported, recording;
        u8 to_card_after;
    };
    // Status 3 or 4 means supported, as does mode 2 with status 0, but only 4 means recording. The
    // card flag survives only while recording: 1 stays 1 at status 4 and falls to 0 at status 3.
    const Case cases[] = {
        {4, 1, 1, true, true, 1},  {3, 1, 0, true, false, 0}, {0, 1, 0, false, false, 0},
        {0, 2, 0, true, false, 0}, {3, 1, 1, true, false, 0},  // the camera stopped by itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.status << " " << c.mode);
        report(RECORD_STATUS, c.status);
        report(EVF_MODE, c.mode);
        // Set by hand to stand for a recording begun earlier, so that the poll alone has to decide
        // whether it is over.
        device.canon.video_to_card = c.to_card;
        canon_poll_video(device);
        EXPECT_EQ(device.camera.video.is_supported, c.supported);
        EXPECT_EQ(device.camera.video.is_enabled, c.recording);
        EXPECT_EQ(device.canon.video_to_card, c.to_card_after);
    }
}

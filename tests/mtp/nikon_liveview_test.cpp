// Nikon live view against a scripted Nikon: model parameters, frames and the
// JPEG offset (known, corrected, searched for, missing), zoom, the autofocus
// point, focus steps, exposure preview, the AF-area override and recordings
// that start live view themselves.
#include "nikon_fixture.h"

using namespace zw;
using namespace zwtest;

namespace {

// Feeds scripted frames and property values to the Nikon live view code and checks what is shown,
// remembered and sent. A frame is built from the header words, a JPEG offset and a small picture,
// and the peer hands out nikon.frames first, then nikon.frame. Tests of frames call start, which
// chooses the model, connects and switches live view on, and then read a frame; shown returns the
// image the device kept. The other tests take a mark in the transcript and compare the calls or
// property writes after it.
bytes_t jpeg(u32 seed) {
    std::vector<u8> j = camtest::make_jpeg(64, 48, seed);
    return bytes_t(j.begin(), j.end());
}

// Sensor 640x480, visible area 320x240 around (320, 240), AF area 100x80 around (300, 200).
const std::vector<uint16_t> WORDS = {0x1234, 0x5678, 640, 480, 320, 240, 320, 240, 100, 80, 300, 200, 0xABCD};

class NikonLiveView : public NikonTest {
protected:
    // The DeviceInfo has to be in place before connecting, because the device is identified from
    // it. False means that either the connection or the start of live view failed.
    bool start(const char* model, const std::vector<uint16_t>& extra_ops = {}) {
        use(nikon_fixture(model, extra_ops));
        return setup_connected() && nikon_enable_liveview(device, true);
    }
    bytes_t shown() const {
        const buffer_t& b = device.camera.liveview.image;
        return bytes_t(buffer_ptr(b), buffer_ptr(b) + buffer_num_bytes(b));
    }
};

}  // namespace

// nikon_open is called directly, with no camera connected, since the values follow from
// device.model alone. The same device serves all rows, so each call must overwrite what the one
// before left: the D80's handle is back to 0 for the next model.
TEST_F(NikonLiveView, ModelParameters) {
    struct Case {
        u32 model;
        s32 offset, prefix, size, zoom;
        u32 sdram;
    };
    const Case cases[] = {
        {MTPMODEL_D3, 64, 0, 2, 5, 0},
        {MTPMODEL_D3s, 128, 0, 2, 5, 0},
        {MTPMODEL_D750, 384, 8, 2, 6, 0},
        {MTPMODEL_D850, 384, 8, 3, 6, 0},
        {MTPMODEL_D4, 384, 0, 2, 4, 0},
        {MTPMODEL_Df, 384, 8, 2, 3, 0},
        {MTPMODEL_Z5, 384, 8, 3, 720, 0},
        {MTPMODEL_Z9, 384, 8, 3, 1024, 0},
        {MTPMODEL_D80, 384, 0, 2, 1024, 0xFFFF0001},
        {MTPMODEL_Unknown, 384, 8, 2, 1024, 0},
    };
    for (const Case& c : cases) {
        device.model = c.model;
        EXPECT_TRUE(nikon_open(device));
        const mtpnikon_t& n = device.nikon;
        EXPECT_EQ(n.liveview_offset, c.offset) << c.model;
        EXPECT_EQ(n.header_prefix, c.prefix) << c.model;
        EXPECT_EQ(n.liveview_size, c.size) << c.model;
        EXPECT_EQ(n.zoom_value, c.zoom) << c.model;
        EXPECT_EQ(n.sdram_handle, c.sdram) << c.model;
    }
}

// A D3 has no header prefix and its JPEG starts at 64, which is how this frame is built. The
// messages of the offset search all contain the word "offset", so its absence from the log shows
// that no search ran.
TEST_F(NikonLiveView, FrameAtTheModelOffsetIsShownWithoutASearch) {
    const bytes_t picture = jpeg(1);
    nikon.frame = nikon_liveview_bytes(0, WORDS, 64, picture);
    ASSERT_TRUE(start("D3"));
    StdoutCapture out;
    EXPECT_TRUE(nikon_read_liveview(device));
    const std::string log = out.take();
    EXPECT_EQ(log.find("offset"), std::string::npos) << log;
    EXPECT_EQ(shown(), picture);
    const auto& lv = device.camera.liveview;
    EXPECT_EQ(lv.num_frames, 1u);
    EXPECT_EQ(lv.sensor_width, 640u);
    EXPECT_EQ(lv.sensor_height, 480u);
    // Sizes and centres become edges: 320 wide around 320 gives 160 to 480, and 240 high around
    // 240 gives 120 to 360. The AF area, 100x80 around (300, 200), becomes 250 to 350 by 160 to
    // 240.
    EXPECT_TRUE(rect_eq(lv.sensor_region, rect_make(160, 120, 480, 360)));
    EXPECT_TRUE(rect_eq(lv.af_region, rect_make(250, 160, 350, 240)));
    // The words are kept in header order, so index 10 is the horizontal AF centre.
    // nikon_set_liveview_position works from these words later.
    EXPECT_EQ(device.nikon.liveview_header[10], 300);
    EXPECT_EQ(device.nikon.liveview_header[0], 0x1234);
}

TEST_F(NikonLiveView, OffsetIsCorrectedSearchedAndKept) {
    const bytes_t picture = jpeg(2);
    // A D750 frame with its JPEG 8 bytes later than the model's 384, and a
    // JPEG start that does not decode before it.
    bytes_t moved = nikon_liveview_bytes(8, WORDS, 392, picture);
    // FF D8 is the JPEG start marker. The 8-byte prefix and 13 two-byte words end at byte 34, so a
    // marker at 100 leaves the header intact, yet the search meets it before the real picture at
    // 392.
    moved[100] = 0xFF;
    moved[101] = 0xD8;
    bytes_t missing = nikon_liveview_bytes(8, WORDS, 600, picture);
    // The reads below depend on this order: a search, a read at the offset found, a failure, and
    // then a new search on nikon.frame.
    nikon.frames = {moved, moved, missing};
    nikon.frame = nikon_liveview_bytes(8, WORDS, 384, picture);
    ASSERT_TRUE(start("D750"));

    StdoutCapture out;
    EXPECT_TRUE(nikon_read_liveview(device));
    std::string log = out.take();
    EXPECT_NE(log.find("3012345] live view offset is invalid"), std::string::npos) << log;
    EXPECT_NE(log.find("3012345] skipping Nikon live view offset at: 100 - JPEG"), std::string::npos) << log;
    EXPECT_NE(log.find("3012345] Nikon live view offset found at: 392 - JPEG"), std::string::npos) << log;
    EXPECT_EQ(shown(), picture);

    StdoutCapture again;
    // The 392 found by the first read was kept, so an equal frame needs no further search.
    EXPECT_TRUE(nikon_read_liveview(device));
    log = again.take();
    EXPECT_EQ(log.find("offset"), std::string::npos) << log;
    EXPECT_EQ(device.camera.liveview.num_frames, 2u);

    // Nothing decodes below 512: no frame, and the next one searches again.
    StdoutCapture lost;
    EXPECT_FALSE(nikon_read_liveview(device));
    log = lost.take();
    EXPECT_NE(log.find("3012345] failed to get Nikon live view offset"), std::string::npos) << log;
    // -1 means that no offset is known. That makes the next read search, even though its JPEG lies
    // at the model's own 384.
    EXPECT_EQ(device.nikon.liveview_offset, -1);
    EXPECT_EQ(device.camera.liveview.num_frames, 2u);
    StdoutCapture found;
    EXPECT_TRUE(nikon_read_liveview(device));
    EXPECT_NE(found.take().find("Nikon live view offset found at: 384 - JPEG"), std::string::npos);
    EXPECT_EQ(device.camera.liveview.num_frames, 3u);

    // No answer: no frame.
    ptppeer_add_rule(peer, 0x9203, 0, ptpanswer_response(0xA00B));
    StdoutCapture failed;
    EXPECT_FALSE(nikon_read_liveview(device));
    EXPECT_NE(failed.take().find("failed to get Nikon live view image"), std::string::npos);
    EXPECT_EQ(device.camera.liveview.num_frames, 3u);
}

// Zoom goes through one of two properties: 0xD1BD takes an area size and 0xD1A3 an index. If the
// camera does not offer the wanted value, another from its list is written, and switching off
// writes 0 in both cases.
TEST_F(NikonLiveView, Zoom) {
    ASSERT_TRUE(setup_connected());
    struct Case {
        bool by_area;
        s32 zoom_value;
        uint64_t written;
    };
    const Case cases[] = {
        {true, 1024, 1024},
        {true, 720, 1024},  // not offered: the middle of 0, 512, 1024, 2048
        {false, 5, 4},      // not offered: the last of 0-4
        {false, 3, 3},
    };
    for (const Case& c : cases) {
        const uint16_t code = c.by_area ? 0xD1BD : 0xD1A3;
        peer.properties[code].current.i = 0;
        // The value was changed on the peer directly, so the device must drop its descriptor and
        // not decide from the one read in the previous case.
        mtpdevice_invalidate_propdesc(device, code);
        device.nikon.zoom_value = c.zoom_value;
        size_t mark = ptppeer_mark(peer);
        EXPECT_TRUE(c.by_area ? nikon_enable_liveview_zoomarea(device, true)
                              : nikon_enable_liveview_zoom(device, true));
        EXPECT_EQ(writes(code, mark), (std::vector<uint64_t>{c.written})) << c.zoom_value;
        EXPECT_TRUE(device.camera.liveview.is_zoom_enabled);
        mark = ptppeer_mark(peer);
        EXPECT_TRUE(c.by_area ? nikon_enable_liveview_zoomarea(device, false)
                              : nikon_enable_liveview_zoom(device, false));
        EXPECT_EQ(writes(code, mark), (std::vector<uint64_t>{0}));
        EXPECT_FALSE(device.camera.liveview.is_zoom_enabled);
    }
}

// The target is a centre plus the given offset, clamped to the 640x480 sensor: 300 + 10 and 200 -
// 20 give (310, 180), while 300 - 400 becomes 0. The centre comes from the last frame read, not
// from the last point sent, so the second case still starts at height 200.
TEST_F(NikonLiveView, AutofocusPointMovesFromTheCurrentCentre) {
    nikon.frame = nikon_liveview_bytes(8, WORDS, 384, jpeg(3));
    ASSERT_TRUE(start("D850"));
    ASSERT_TRUE(nikon_read_liveview(device));
    struct Case {
        bool zoomed;
        s32 x, y;
        std::vector<uint32_t> sent;
    };
    const Case cases[] = {
        {false, 10, -20, {310, 180}},
        {false, -400, 0, {0, 200}},  // left of the frame: its edge
        {false, 1000, 1000, {640, 480}},
        {true, 5, -5, {325, 235}},  // zoomed: around the visible area's centre
    };
    for (const Case& c : cases) {
        device.camera.liveview.is_zoom_enabled = c.zoomed;
        const size_t mark = ptppeer_mark(peer);
        EXPECT_TRUE(nikon_set_liveview_position(device, c.x, c.y));
        EXPECT_EQ(calls(0x9205, mark), (std::vector<std::vector<uint32_t>>{c.sent})) << c.x << "," << c.y;
    }
    // With a prefix of -1 there is no header to take a centre from, so the call fails before
    // anything is sent.
    device.nikon.header_prefix = -1;
    const size_t mark = ptppeer_mark(peer);
    EXPECT_FALSE(nikon_set_liveview_position(device, 1, 1));
    EXPECT_TRUE(ptppeer_sent_nothing(peer, mark));
}

TEST_F(NikonLiveView, FocusSteps) {
    ASSERT_TRUE(setup_connected());
    // Indexed by the step constant, so the order must be that of Near1 to Far3, starting at 0. The
    // first number is the direction, 1 for near and 2 for far, and the second the distance.
    const std::vector<std::vector<uint32_t>> drives = {{1, 20}, {1, 80}, {1, 800}, {2, 20}, {2, 80}, {2, 800}};
    for (u32 step = CAMERALIVEVIEWFOCUSSTEP_Near1; step <= CAMERALIVEVIEWFOCUSSTEP_Far3; ++step) {
        const size_t mark = ptppeer_mark(peer);
        EXPECT_TRUE(nikon_step_liveview_focus(device, step));
        EXPECT_EQ(calls(0x9204, mark), (std::vector<std::vector<uint32_t>>{drives[step]}));
    }
    const size_t mark = ptppeer_mark(peer);
    EXPECT_FALSE(nikon_step_liveview_focus(device, CAMERALIVEVIEWFOCUSSTEP_Unknown));
    EXPECT_TRUE(ptppeer_sent_nothing(peer, mark));
}

TEST_F(NikonLiveView, StartAndStopWithTheAfAreaOverride) {
    ASSERT_TRUE(setup_connected());
    size_t mark = ptppeer_mark(peer);
    StdoutCapture out;
    ASSERT_TRUE(nikon_enable_liveview(device, true));
    EXPECT_NE(out.take().find("3012345] Nikon live view size set to: 3"), std::string::npos);
    EXPECT_EQ(writes(0xD1AC, mark), (std::vector<uint64_t>{3}));
    EXPECT_EQ(calls(0x9201, mark).size(), 1u);
    EXPECT_TRUE(device.camera.liveview.is_enabled);

    // While live view runs the AF-area mode is held on Normal Area AF.
    StdoutCapture polled;
    nikon_poll_liveview(device);
    EXPECT_NE(polled.take().find("3012345] Nikon live view AF area mode set to: Normal Area AF"), std::string::npos);
    EXPECT_EQ(current(0xD05D), 2u);
    // The camera's own mode, 0, is remembered before 2 is written. Once live view is off the field
    // is -1 again, which means nothing is saved.
    EXPECT_EQ(device.nikon.saved_af_area, 0);
    mark = ptppeer_mark(peer);
    // The mode is already right, so a second poll writes nothing. It must not save 2 as the
    // camera's mode either, or switching off would restore the wrong one.
    nikon_poll_liveview(device);
    EXPECT_TRUE(writes(0xD05D, mark).empty());

    // Switching off writes the saved mode (Face Detection AF) back first.
    mark = ptppeer_mark(peer);
    StdoutCapture off;
    ASSERT_TRUE(nikon_enable_liveview(device, false));
    EXPECT_NE(off.take().find("Nikon live view AF area mode set to: Normal Area AF"), std::string::npos);
    EXPECT_EQ(writes(0xD05D, mark), (std::vector<uint64_t>{0}));
    // 0x1016 is the PTP property write and 0x9202 ends live view. Their places at the end of the
    // transcript prove that the mode is restored before live view stops.
    const std::vector<uint32_t> ops = ptppeer_operations(peer);
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(ops[ops.size() - 2], 0x1016u);
    EXPECT_EQ(ops.back(), 0x9202u);
    EXPECT_FALSE(device.camera.liveview.is_enabled);
    EXPECT_EQ(device.nikon.saved_af_area, -1);

    // A poll that finds live view off records it off.
    device.camera.liveview.is_enabled = true;
    nikon_poll_liveview(device);
    EXPECT_FALSE(device.camera.liveview.is_enabled);
}

TEST_F(NikonLiveView, ExposurePreview) {
    ASSERT_TRUE(start("D850"));
    size_t mark = ptppeer_mark(peer);
    EXPECT_TRUE(nikon_enable_liveview_dof(device, true));
    EXPECT_EQ(writes(0xD1A5, mark), (std::vector<uint64_t>{1}));
    EXPECT_TRUE(device.camera.liveview.is_dof_enabled);
    mark = ptppeer_mark(peer);
    EXPECT_TRUE(nikon_enable_liveview_dof(device, true));
    EXPECT_TRUE(writes(0xD1A5, mark).empty());

    // The camera now offers just the value 1, so there is nothing to write for "off". The call
    // fails and the flag keeps the state the camera is still in.
    peer.properties[0xD1A5] = ptpproperty_enum(0xD1A5, 0x0002, 1, {1});
    StdoutCapture out;
    EXPECT_FALSE(nikon_enable_liveview_dof(device, false));
    EXPECT_NE(out.take().find("failed to map Nikon live view exposure preview"), std::string::npos);
    EXPECT_TRUE(device.camera.liveview.is_dof_enabled);
}

// Starting takes two steps. The request itself only starts live view and leaves the recording
// pending; the recording command follows in the poll that finds the camera ready. The two extra
// operations start and stop a recording.
TEST_F(NikonLiveView, RecordingStartsLiveViewAndWaitsForTheCamera) {
    use(nikon_fixture("D850", {0x920A, 0x920B}));
    ASSERT_TRUE(setup_connected());
    poll();
    ASSERT_FALSE(device.camera.liveview.is_enabled);
    ASSERT_TRUE(device.camera.video.is_supported);

    size_t mark = ptppeer_mark(peer);
    EXPECT_TRUE(mtpdevice_enable_video(device, true, 9));
    EXPECT_EQ(calls(0x9201, mark).size(), 1u);
    EXPECT_TRUE(calls(0x920A, mark).empty());
    EXPECT_TRUE(device.camera.video.is_pending);
    EXPECT_TRUE(device.camera.liveview.is_enabled);

    // The next ready answer starts the recording on the card.
    mark = ptppeer_mark(peer);
    poll();
    EXPECT_EQ(calls(0x920A, mark).size(), 1u);
    // The storage property was on camera memory after connecting and is moved to the card (0) for
    // the recording.
    EXPECT_EQ(writes(0xD10B, mark), (std::vector<uint64_t>{0}));
    EXPECT_TRUE(nikon.recording);
    EXPECT_TRUE(device.camera.video.is_enabled);
    EXPECT_FALSE(device.camera.video.is_pending);
    // Task 9 is reported once the recording has really started, not when it was requested.
    ASSERT_EQ(array_size(device.completed_tasks), 1u);
    EXPECT_EQ(array_get(device.completed_tasks, 0).task_id, 9u);
    EXPECT_TRUE(array_get(device.completed_tasks, 0).success);

    // Stopping ends the recording and the live view it started.
    mark = ptppeer_mark(peer);
    EXPECT_TRUE(mtpdevice_enable_video(device, false, 10));
    EXPECT_EQ(calls(0x920B, mark).size(), 1u);
    EXPECT_EQ(calls(0x9202, mark).size(), 1u);
    EXPECT_FALSE(nikon.recording);
    EXPECT_FALSE(device.camera.video.is_enabled);
    EXPECT_FALSE(device.camera.liveview.is_enabled);
    EXPECT_EQ(device.nikon.storage_forced, 0);
}

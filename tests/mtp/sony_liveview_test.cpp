// Sony live view against a scripted ILCE-7RM4 (sensor 9504 x 6336): frames
// whose image is found by probing offsets (remembered, lost, out of reach,
// undecodable), the zoom state and regions from LiveviewZoom, switching zoom
// by the offered magnifications, the window kept on its grid when it moves,
// the zoom written again on each poll, and focus steps.
#include <climits>

#include "sony_fixture.h"

using namespace zw;
using namespace zwtest;

namespace {

constexpr uint16_t ZOOM = 0xD254;

// The tests tell pictures apart by comparing bytes, so each frame that must be distinguishable
// gets its own seed.
bytes_t jpeg(u32 seed) {
    std::vector<u8> j = camtest::make_jpeg(64, 48, seed);
    return bytes_t(j.begin(), j.end());
}

std::string show(const rect_t& r) {
    return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
           std::to_string(r.bottom) + ")";
}

// Float regions computed from a float scale: equal to a hundredth of a pixel.
::testing::AssertionResult near(const rect_t& got, const rect_t& want) {
    // The comparisons are strict and joined with &&, so an edge that came out as NaN makes one of
    // them false and is reported as a mismatch instead of passing unnoticed.
    const float eps = 0.01f;
    if (std::abs(got.left - want.left) < eps && std::abs(got.top - want.top) < eps &&
        std::abs(got.right - want.right) < eps && std::abs(got.bottom - want.bottom) < eps)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << show(got) << " is not " << show(want);
}

// Tests change the scripted camera's side first, then bring the change into the device with a
// dataset read or a frame read, and only then check the device's state, its log and what was sent.
class SonyLiveView : public SonyTest {
protected:
    // Connected with live view on.
    bool start() { return setup_connected() && sony_enable_liveview(device, true); }
    // Returns a copy, so a picture can be compared as a whole, and a cleared buffer compares equal
    // to an empty bytes_t.
    bytes_t shown() const {
        const buffer_t& b = device.camera.liveview.image;
        return bytes_t(buffer_ptr(b), buffer_ptr(b) + buffer_num_bytes(b));
    }
    // The camera's LiveviewZoom (and its offered values when given), read
    // into the descriptor as the next poll would.
    void zoom_is(uint64_t value, const std::vector<uint64_t>* offered = nullptr) {
        // This edits the camera's own record, not the device's. The device knows nothing of the
        // new value until the read at the end of this method.
        ptpproperty_t& p = peer.properties[ZOOM];
        p.current.i = value;
        if (offered) {
            // The offered list is replaced, not extended, so an empty vector really leaves the
            // camera offering nothing. A null pointer keeps the list of the previous call.
            p.values.clear();
            for (uint64_t v : *offered) p.values.push_back({v, {}});
        }
        // Reading the dataset is not the whole poll: a test that checks zoom state or regions
        // still has to call sony_poll_liveview afterwards.
        sony_read_all_properties(device);
    }
    // The end of the log prefix, put before an expected message so that a match also proves the
    // line was logged under this device's name.
    std::string id() const { return std::string(mtpdevice_name(device)) + "] "; }
};

}  // namespace

TEST_F(SonyLiveView, OffsetIsFoundOnceThenKeptUntilItStopsShowingAnImage) {
    ASSERT_TRUE(setup_connected());
    // Live view off: nothing is asked for.
    size_t mark = ptppeer_mark(peer);
    EXPECT_FALSE(sony_read_liveview(device));
    EXPECT_TRUE(ptppeer_sent_nothing(peer, mark));
    ASSERT_TRUE(sony_enable_liveview(device, true));

    const bytes_t first = jpeg(1), second = jpeg(2), moved = jpeg(3), at_start = jpeg(4);
    // Each read below takes the next of these four frames, so their order is the order of the
    // steps: 40 is found, 40 is reused, 40 fails and 60 is found, and finally 0 serves as the
    // fallback.
    sony.frames = {sony_liveview_bytes(first, 40), sony_liveview_bytes(second, 40), sony_liveview_bytes(moved, 60),
                   sony_liveview_bytes(at_start, 0)};

    // The header's positions detect as nothing and are passed silently.
    StdoutCapture out;
    EXPECT_TRUE(sony_read_liveview(device));
    std::string log = out.take();
    EXPECT_NE(log.find(id() + "Sony live view offset found at: 40 - JPEG"), std::string::npos) << log;
    EXPECT_EQ(log.find("skipping"), std::string::npos) << log;
    EXPECT_EQ(shown(), first);
    EXPECT_EQ(device.sony.liveview_offset, 40u);
    EXPECT_EQ(device.camera.liveview.num_frames, 1u);
    EXPECT_TRUE(device.updates & CAMERAUPDATEFLAG_LiveviewImage);

    StdoutCapture kept;
    EXPECT_TRUE(sony_read_liveview(device));
    log = kept.take();
    // Both search messages contain the word "offset", so its absence shows that the remembered 40
    // was used directly, without probing.
    EXPECT_EQ(log.find("offset"), std::string::npos) << log;
    EXPECT_EQ(shown(), second);
    EXPECT_EQ(device.camera.liveview.num_frames, 2u);

    // 40 now points into the header: searched again from 0.
    StdoutCapture again;
    EXPECT_TRUE(sony_read_liveview(device));
    log = again.take();
    EXPECT_NE(log.find(id() + "Sony live view offset found at: 60 - JPEG"), std::string::npos) << log;
    EXPECT_EQ(shown(), moved);

    // A remembered offset past the payload's end falls back to 0, where the
    // image is taken without a search.
    device.sony.liveview_offset = u64(1) << 40;
    StdoutCapture back;
    EXPECT_TRUE(sony_read_liveview(device));
    log = back.take();
    EXPECT_EQ(log.find("offset"), std::string::npos) << log;
    EXPECT_EQ(shown(), at_start);
    // The fallback is also what is remembered from now on. The frame count of 4 confirms that each
    // of the four reads delivered exactly one image.
    EXPECT_EQ(device.sony.liveview_offset, 0u);
    EXPECT_EQ(device.camera.liveview.num_frames, 4u);
}

TEST_F(SonyLiveView, SearchIsBoundedAndDecodesOnlyRecognisedPositions) {
    ASSERT_TRUE(start());
    const bytes_t picture = jpeg(5);
    // The real picture still starts at byte 40. The bytes changed below lie in the 40 header bytes
    // before it, so an upward search meets the false start first and has to go on past it.
    bytes_t marker = sony_liveview_bytes(picture, 40);
    marker[12] = 0xFF;  // a JPEG start whose bytes do not decode
    marker[13] = 0xD8;
    marker[14] = 0xFF;
    enum class answer_t { Frame, EmptyData, Refused };
    struct Case {
        const char* name;
        bytes_t payload;
        answer_t answer;
        bool frame;
        // The offset expected afterwards, with 7 remembered beforehand: the found position on
        // success, 0 when a payload was searched in vain, and still 7 when no payload came to be
        // searched.
        u64 offset;
        std::vector<std::string> lines;
    };
    // The first two cases pin the bound from both sides: an image at 4999 is still found, one at
    // 5000 is not, although the payload holds it.
    const Case cases[] = {
        {"last position searched",
         sony_liveview_bytes(picture, 4999),
         answer_t::Frame,
         true,
         4999,
         {"Sony live view offset found at: 4999 - JPEG"}},
        {"first position out of reach", sony_liveview_bytes(picture, 5000), answer_t::Frame, false, 0, {}},
        {"undecodable start skipped",
         marker,
         answer_t::Frame,
         true,
         40,
         {"skipping Sony live view offset at: 12 - JPEG", "Sony live view offset found at: 40 - JPEG"}},
        {"empty payload", picture, answer_t::EmptyData, false, 7, {}},
        {"GetObject refused", picture, answer_t::Refused, false, 7, {}},
    };
    // Raised by one in each case, so a single GetObject per call is required, and an empty or
    // refused answer must not be followed by a second try within the same call.
    uint32_t reads = ptppeer_count(peer, 0x1009);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A remembered offset that shows no image.
        device.sony.liveview_offset = 7;
        // Without this the picture of an earlier case would still be in the buffer, and the
        // failing cases could not show that they left it empty.
        buffer_clear(device.camera.liveview.image);
        const u32 frames = device.camera.liveview.num_frames;
        // Drops the answers scripted by an earlier case, so the cases stay independent of their
        // order.
        peer.rules.clear();
        if (c.answer == answer_t::EmptyData) ptppeer_add_rule(peer, 0x1009, 0, ptpanswer_fault(ptpfault_t::EmptyData));
        if (c.answer == answer_t::Refused) ptppeer_add_rule(peer, 0x1009, 0, ptpanswer_response(0x2009));
        sony.frame = c.payload;
        StdoutCapture out;
        EXPECT_EQ(sony_read_liveview(device), c.frame);
        const std::string log = out.take();
        EXPECT_EQ(ptppeer_count(peer, 0x1009), ++reads);
        EXPECT_EQ(device.sony.liveview_offset, c.offset);
        EXPECT_EQ(device.camera.liveview.num_frames, frames + (c.frame ? 1 : 0));
        EXPECT_EQ(shown(), c.frame ? picture : bytes_t{});
        size_t num_lines = 0;
        // Counts the phrase that the "found" and the "skipping" messages share. Comparing the
        // count with the expected lines catches extra messages, which the find() calls further
        // down would miss.
        for (size_t at = log.find("live view offset"); at != std::string::npos;
             at = log.find("live view offset", at + 1))
            ++num_lines;
        EXPECT_EQ(num_lines, c.lines.size()) << log;
        for (const std::string& line : c.lines) EXPECT_NE(log.find(id() + line), std::string::npos) << log;
    }
}

TEST_F(SonyLiveView, PollSetsZoomStateAndRegionsFromLiveviewZoom) {
    ASSERT_TRUE(start());
    const auto& lv = device.camera.liveview;
    const rect_t whole = rect_make(0, 0, 9504, 6336);
    EXPECT_EQ(lv.sensor_width, 9504u);
    EXPECT_EQ(lv.sensor_height, 6336u);
    EXPECT_TRUE(near(lv.sensor_region, whole));
    EXPECT_TRUE(near(lv.af_region, whole));
    EXPECT_FALSE(lv.is_zoom_enabled);

    // 2x around (160, 360) on the grid: a quarter of the sensor around
    // (2376, 4752) in sensor pixels.
    zoom_is(sony_zoom_value(20, 160, 360));
    // Clears the flags left by connecting and enabling, so the LiveviewStatus flag checked below
    // can only come from this poll.
    mtpdevice_clear_updates(device);
    sony_poll_liveview(device);
    // At 2x the window is 4752 x 3168. Its centre is 160 * 14.85 = 2376 across and 360 * 13.2 =
    // 4752 down, so the edges are 2376 -/+ 2376 and 4752 -/+ 1584: the window just touches the
    // sensor's left and bottom edges.
    const rect_t quarter = rect_make(0, 3168, 4752, 6336);
    EXPECT_TRUE(lv.is_zoom_enabled);
    EXPECT_TRUE(near(lv.sensor_region, quarter));
    EXPECT_TRUE(near(lv.af_region, quarter));
    EXPECT_TRUE(device.updates & CAMERAUPDATEFLAG_LiveviewStatus);

    // Nothing changed: no flag.
    mtpdevice_clear_updates(device);
    sony_poll_liveview(device);
    EXPECT_FALSE(device.updates & CAMERAUPDATEFLAG_LiveviewStatus);

    // Live view off: the zoom is not looked at.
    ASSERT_TRUE(sony_enable_liveview(device, false));
    // No poll runs after switching off, so the switch itself has to reset the regions, even though
    // the last LiveviewZoom read was 2x.
    EXPECT_FALSE(lv.is_enabled);
    EXPECT_FALSE(lv.is_zoom_enabled);
    EXPECT_TRUE(near(lv.sensor_region, whole));
    EXPECT_TRUE(near(lv.af_region, whole));
}

TEST_F(SonyLiveView, ZoomInChoosesTheMagnificationAndKeepsTheWindow) {
    ASSERT_TRUE(start());
    struct Case {
        std::vector<uint64_t> magnifications;
        uint64_t chosen;
    };
    // The 40 case is the one that proves the third value is taken from the camera's list, because
    // 59 is also the fallback when fewer than two magnifications are offered.
    const Case cases[] = {
        {{10, 20, 59}, 59}, {{10, 20, 40}, 40},  // the third
        {{10, 20}, 20},                          // the second of two
        {{10}, 59},         {{}, 59},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        std::vector<uint64_t> offered;
        // The offered values carry the position (320, 240) while the current window is at (100,
        // 200). Writing an offered value back unchanged would move the window, and the check on
        // the written value would fail.
        for (uint64_t m : c.magnifications) offered.push_back(sony_zoom_value(m, 320, 240));
        zoom_is(sony_zoom_value(0, 100, 200), &offered);
        size_t mark = ptppeer_mark(peer);
        EXPECT_TRUE(sony_enable_liveview_zoom(device, true));
        const uint64_t zoomed = sony_zoom_value(c.chosen, 100, 200);
        EXPECT_EQ(writes(ZOOM, mark), (std::vector<uint64_t>{zoomed}));
        EXPECT_EQ(device.sony.liveview_zoom, zoomed);
        EXPECT_TRUE(device.camera.liveview.is_zoom_enabled);

        // Already zoomed: nothing to write.
        sony_read_all_properties(device);
        mark = ptppeer_mark(peer);
        EXPECT_TRUE(sony_enable_liveview_zoom(device, true));
        EXPECT_TRUE(ptppeer_sent_nothing(peer, mark));

        mark = ptppeer_mark(peer);
        EXPECT_TRUE(sony_enable_liveview_zoom(device, false));
        // Zooming out writes magnification 0, not the smallest one offered, and keeps the window's
        // position for the next zoom in.
        EXPECT_EQ(writes(ZOOM, mark), (std::vector<uint64_t>{sony_zoom_value(0, 100, 200)}));
        EXPECT_FALSE(device.camera.liveview.is_zoom_enabled);
    }
}

TEST_F(SonyLiveView, ZoomFailuresLeaveTheStateAsTheCameraHasIt) {
    ASSERT_TRUE(start());
    zoom_is(sony_zoom_value(0, 320, 240));
    // Off when unzoomed: nothing sent, done.
    size_t mark = ptppeer_mark(peer);
    EXPECT_TRUE(sony_enable_liveview_zoom(device, false));
    EXPECT_TRUE(ptppeer_sent_nothing(peer, mark));

    // A refused write.
    peer.properties[ZOOM].write = ptpwrite_t::Refuse;
    const u64 before = device.sony.liveview_zoom;
    EXPECT_FALSE(sony_enable_liveview_zoom(device, true));
    EXPECT_FALSE(device.camera.liveview.is_zoom_enabled);
    // The stored zoom may change only once the camera has accepted the write, otherwise it would
    // claim a zoom the camera does not have.
    EXPECT_EQ(device.sony.liveview_zoom, before);
    // Writes are accepted again, so the failure below is due to live view being off and not to
    // this refusal.
    peer.properties[ZOOM].write = ptpwrite_t::Accept;

    // Live view off.
    ASSERT_TRUE(sony_enable_liveview(device, false));
    mark = ptppeer_mark(peer);
    EXPECT_FALSE(sony_enable_liveview_zoom(device, true));
    EXPECT_TRUE(ptppeer_sent_nothing(peer, mark));
}

TEST_F(SonyLiveView, ZoomIsWrittenAgainOnEachPollWhileWanted) {
    ASSERT_TRUE(setup_connected());
    ASSERT_TRUE(mtpdevice_enable_liveview(device, true));
    ASSERT_TRUE(mtpdevice_enable_liveview_zoom(device, true));
    const uint64_t zoomed = sony_zoom_value(59, 320, 240);
    ASSERT_EQ(device.sony.liveview_zoom, zoomed);
    for (int i = 0; i < 2; ++i) {
        // The camera already holds this value, yet each poll must send it once more. That differs
        // from a repeated sony_enable_liveview_zoom, which writes nothing when already zoomed.
        const size_t mark = ptppeer_mark(peer);
        poll();
        EXPECT_EQ(writes(ZOOM, mark), (std::vector<uint64_t>{zoomed})) << i;
    }
    ASSERT_TRUE(mtpdevice_enable_liveview_zoom(device, false));
    // Marked after the zoom is switched off, because switching off may itself write the property.
    // Only the poll must stay silent.
    const size_t mark = ptppeer_mark(peer);
    poll();
    EXPECT_TRUE(writes(ZOOM, mark).empty());
}

TEST_F(SonyLiveView, WindowMovesBySensorDistanceAndStaysOnItsGrid) {
    ASSERT_TRUE(start());
    // 9504 / 640 = 14.85 and 6336 / 480 = 13.2 sensor pixels a grid step;
    // partial steps are dropped towards zero.
    struct Case {
        s32 dx, dy;
        uint64_t x, y;
    };
    // From (320, 240), 1500 gives 320 + 101 = 421 and -700 gives 240 - 53 = 187. Dropping towards
    // zero makes the opposite move symmetric, 320 - 101 = 219, where rounding down would give 218.
    // The INT_MIN and INT_MAX rows check that extreme distances end at the edge instead of
    // wrapping round.
    const Case cases[] = {
        {1500, -700, 421, 187},                              // 101.01 and -53.03 steps
        {-1500, 700, 219, 293},   {10000, 10000, 640, 480},  // past the grid: its edge
        {INT_MIN, INT_MIN, 0, 0}, {INT_MAX, 0, 640, 240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dx) + ", " + std::to_string(c.dy));
        // Back to the centre for each case, otherwise the moves would add up.
        zoom_is(sony_zoom_value(59, 320, 240));
        const size_t mark = ptppeer_mark(peer);
        EXPECT_TRUE(sony_set_liveview_position(device, c.dx, c.dy));
        const uint64_t moved = sony_zoom_value(59, c.x, c.y);
        EXPECT_EQ(writes(ZOOM, mark), (std::vector<uint64_t>{moved}));
        EXPECT_EQ(device.sony.liveview_zoom, moved);
    }
}

TEST_F(SonyLiveView, WindowMoveIsRefusedWithoutZoomOrSensorSize) {
    ASSERT_TRUE(start());
    struct Case {
        const char* name;
        uint64_t zoom;
        u32 width, height;
        bool liveview;
    };
    // Each case breaks a single condition and leaves the others valid. A sensor side of 0 would
    // make the grid step 0, so a distance could not be turned into steps at all.
    const Case cases[] = {
        {"not zoomed", sony_zoom_value(0, 320, 240), 9504, 6336, true},
        {"no sensor width", sony_zoom_value(59, 320, 240), 0, 6336, true},
        {"no sensor height", sony_zoom_value(59, 320, 240), 9504, 0, true},
        {"live view off", sony_zoom_value(59, 320, 240), 9504, 6336, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sony_enable_liveview(device, c.liveview));
        zoom_is(c.zoom);
        device.sony.sensor_width = c.width;
        device.sony.sensor_height = c.height;
        // Set to 0 after the read, so a position stored in spite of the refusal would show up in
        // the last check.
        device.sony.liveview_zoom = 0;
        const size_t mark = ptppeer_mark(peer);
        EXPECT_FALSE(sony_set_liveview_position(device, 100, 100));
        EXPECT_TRUE(ptppeer_sent_nothing(peer, mark));
        EXPECT_EQ(device.sony.liveview_zoom, 0u);
    }
}

TEST_F(SonyLiveView, FocusStepsSendSignedSteps) {
    ASSERT_TRUE(setup_connected());
    // Indexed directly by the step, so the constants must run from 0 for Near1 to 5 for Far3. The
    // near values are negative 16-bit numbers: 0xFFFE is -2, 0xFFFC is -4 and 0xFFFA is -6.
    const uint16_t data[] = {0xFFFE, 0xFFFC, 0xFFFA, 2, 4, 6};  // Near1..Near3, Far1..Far3
    for (u32 step = CAMERALIVEVIEWFOCUSSTEP_Near1; step <= CAMERALIVEVIEWFOCUSSTEP_Far3; ++step) {
        const size_t mark = ptppeer_mark(peer);
        EXPECT_TRUE(sony_step_liveview_focus(device, step));
        EXPECT_EQ(commands(mark), (std::vector<sonycommand_t>{{0xD2D1, sony_u16(data[step])}})) << step;
    }
    // The first value past the range and the largest u32, which would pass as -1 if the limit were
    // checked with signed numbers.
    for (u32 step : {u32(CAMERALIVEVIEWFOCUSSTEP_Far3 + 1), u32(0xFFFFFFFF)}) {
        const size_t mark = ptppeer_mark(peer);
        EXPECT_FALSE(sony_step_liveview_focus(device, step));
        EXPECT_TRUE(ptppeer_sent_nothing(peer, mark));
    }
    // Comes last because the refusal stays set. The step is valid here, so the false result can
    // only come from the camera's answer.
    sony.refuse[0xD2D1] = 0x2019;
    EXPECT_FALSE(sony_step_liveview_focus(device, CAMERALIVEVIEWFOCUSSTEP_Far1));
}

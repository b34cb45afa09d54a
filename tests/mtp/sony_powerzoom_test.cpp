// Sony power zoom against a scripted Sony whose lens moves as each test
// scripts it: targets within reach end at once, pulses get longer the further
// the target, the next pulse waits for a new position or the pause between
// pulses (run out by stopping its timer), a refused command fails the request,
// and direction requests pulse towards the side they name. Pulse lengths are
// read from the log, never from the clock.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "sony_fixture.h"

using namespace zw;
using namespace zwtest;

namespace {

constexpr u16 ZOOM_INFO = 0xD25D;
constexpr u32 TASK = 41;

using pulses_t = std::vector<std::pair<std::string, int>>;

class SonyZoomTest : public SonyTest {
protected:
    void SetUp() override {
        SonyTest::SetUp();
        log_set_levels(LOGLEVEL_Verbose, LOGCATEGORY_Camera, true);
    }
    void TearDown() override {
        log_set_levels(LOGLEVEL_Verbose, LOGCATEGORY_Camera, false);
        SonyTest::TearDown();
    }
    // Connects with the lens at `position`.
    void connect_at(u32 position) {
        set(ZOOM_INFO, position);
        ASSERT_TRUE(setup_connected());
        ASSERT_EQ(device.camera.powerzoom.position, s32(position));
    }
    // The pulses logged in `log`: direction and length.
    static pulses_t pulses(const std::string& log) {
        pulses_t out;
        static const std::regex line("\\] Sony powerzoom: (\\w+) for (\\d+) ms");
        for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
            out.emplace_back((*it)[1].str(), std::stoi((*it)[2].str()));
        return out;
    }
    // The zoom command's data bytes sent since `from`.
    std::vector<u8> zoom_data(size_t from) {
        std::vector<u8> out;
        for (const sonycommand_t& c : commands(from)) {
            EXPECT_EQ(c.code, SONY_COMMAND_POWERZOOM);
            EXPECT_EQ(c.data.size(), 1u);
            if (!c.data.empty()) out.push_back(c.data[0]);
        }
        return out;
    }
    bool last_task_succeeded() {
        EXPECT_FALSE(array_is_empty(device.completed_tasks));
        if (array_is_empty(device.completed_tasks)) return false;
        const mtpdevicetask_t t = array_get(device.completed_tasks, array_size(device.completed_tasks) - 1);
        EXPECT_EQ(t.task_id, TASK);
        return t.success;
    }
    void expect_finished(bool success) {
        EXPECT_FALSE(device.camera.powerzoom.is_pending);
        EXPECT_EQ(device.camera.powerzoom.target, -1);
        EXPECT_EQ(last_task_succeeded(), success);
    }
};

TEST_F(SonyZoomTest, FirstStepByDistance) {
    connect_at(40);  // the lens stays where it is
    const struct {
        s32 target;
        pulses_t pulses;  // none: the target counts as reached
    } rows[] = {
        {41, {}},
        {42, {}},
        {38, {}},
        {-1, {}},
        {43, {{"Tele1", 1}}},
        {36, {{"Wide1", 1}}},
        {45, {{"Tele1", 25}}},
        {31, {{"Wide1", 25}}},
        {50, {{"Tele1", 50}}},
        {59, {{"Tele1", 50}}},
        {60, {{"Tele1", 100}}},
        {0, {{"Wide1", 100}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.target);
        const size_t mark = ptppeer_mark(peer);
        StdoutCapture out;
        ASSERT_TRUE(mtpdevice_powerzoom_to(device, r.target, TASK));
        EXPECT_EQ(pulses(out.take()), r.pulses);
        if (r.pulses.empty()) {
            EXPECT_TRUE(commands(mark).empty());
            expect_finished(true);
            continue;
        }
        const u8 side = r.pulses[0].first == "Tele1" ? 1 : 0xFF;
        EXPECT_EQ(zoom_data(mark), (std::vector<u8>{side, 0}));
        EXPECT_TRUE(device.camera.powerzoom.is_pending);
        EXPECT_EQ(device.camera.powerzoom.target, r.target);
        EXPECT_EQ(device.sony.zoom_timer.duration, u64(datetime_to_ticks(2000, TIMEUNIT_Milliseconds)));
        // Stopping ends the request as done and the pause with it.
        EXPECT_TRUE(mtpdevice_stop_powerzoom(device));
        expect_finished(true);
        EXPECT_FALSE(stopwatch_is_running(device.sony.zoom_timer));
        EXPECT_EQ(device.camera.powerzoom.position, 40);
    }
}

TEST_F(SonyZoomTest, ShorterPulsesAsTheLensNears) {
    connect_at(80);
    sony.zoom_positions = {35, 27, 23, 21};  // where each pulse leaves the lens
    StdoutCapture out;
    ASSERT_TRUE(mtpdevice_powerzoom_to(device, 20, TASK));
    EXPECT_TRUE(poll_until([&] { return !device.camera.powerzoom.is_pending; }, 8));
    const std::string log = out.take();
    EXPECT_EQ(pulses(log), (pulses_t{{"Wide1", 100}, {"Wide1", 50}, {"Wide1", 25}, {"Wide1", 1}}));
    EXPECT_EQ(sony.zoom, (std::vector<u8>{0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0}));
    expect_finished(true);
    EXPECT_EQ(device.camera.powerzoom.position, 21);
    EXPECT_NE(log.find("] powerzoom position: 21 (target -1)"), std::string::npos) << log;
}

TEST_F(SonyZoomTest, NoMovementWaitsForThePause) {
    connect_at(40);
    ASSERT_TRUE(mtpdevice_powerzoom_to(device, 60, TASK));
    size_t mark = ptppeer_mark(peer);
    // The lens reports no new position while the pause runs: nothing is sent.
    stopwatch_start(device.sony.zoom_timer, 1, TIMEUNIT_Hours);
    poll();
    poll();
    EXPECT_TRUE(commands(mark).empty());
    EXPECT_TRUE(device.camera.powerzoom.is_pending);

    // Once the pause has run out the next pulse goes.
    run_out_zoom();
    StdoutCapture out;
    poll();
    EXPECT_EQ(pulses(out.take()), (pulses_t{{"Tele1", 100}}));
    EXPECT_EQ(zoom_data(mark), (std::vector<u8>{1, 0}));
    EXPECT_TRUE(device.camera.powerzoom.is_pending);
}

TEST_F(SonyZoomTest, RefusedCommandFailsTheRequest) {
    connect_at(40);
    sony.refuse[SONY_COMMAND_POWERZOOM] = 0x2019;  // DeviceBusy
    const size_t mark = ptppeer_mark(peer);
    ASSERT_TRUE(mtpdevice_powerzoom_to(device, 70, TASK));
    EXPECT_EQ(zoom_data(mark), (std::vector<u8>{1}));  // the start only, no stop
    expect_finished(false);
    EXPECT_FALSE(stopwatch_is_running(device.sony.zoom_timer));
}

TEST_F(SonyZoomTest, TargetBeyondTheLensIsRefused) {
    connect_at(40);
    for (s32 target : {101, -2, 1000000, INT32_MIN}) {
        SCOPED_TRACE(target);
        const size_t mark = ptppeer_mark(peer);
        StdoutCapture out;
        EXPECT_FALSE(mtpdevice_powerzoom_to(device, target, TASK));
        EXPECT_NE(out.take().find("] Sony powerzoom target out of range: " + std::to_string(target)),
                  std::string::npos);
        EXPECT_TRUE(commands(mark).empty());
        EXPECT_FALSE(device.camera.powerzoom.is_pending);
        EXPECT_EQ(device.camera.powerzoom.target, -1);
        EXPECT_FALSE(last_task_succeeded());
    }
}

TEST_F(SonyZoomTest, DirectionRequestsPulseTowardsTheirSide) {
    connect_at(40);
    const struct {
        u32 direction;
        const char* name;
        u8 data;
    } rows[] = {
        {CAMERAPOWERZOOMDIRECTION_Tele1, "Tele1", 1},    {CAMERAPOWERZOOMDIRECTION_Tele2, "Tele2", 1},
        {CAMERAPOWERZOOMDIRECTION_Tele3, "Tele3", 1},    {CAMERAPOWERZOOMDIRECTION_Wide1, "Wide1", 0xFF},
        {CAMERAPOWERZOOMDIRECTION_Wide2, "Wide2", 0xFF}, {CAMERAPOWERZOOMDIRECTION_Wide3, "Wide3", 0xFF},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const size_t mark = ptppeer_mark(peer);
        StdoutCapture out;
        EXPECT_TRUE(mtpdevice_powerzoom_direction(device, r.direction));
        EXPECT_EQ(pulses(out.take()), (pulses_t{{r.name, 50}}));
        EXPECT_EQ(zoom_data(mark), (std::vector<u8>{r.data, 0}));
    }
    EXPECT_TRUE(array_is_empty(device.completed_tasks));  // no task involved

    // A refused start is a failed request, and nothing is stopped.
    sony.refuse[SONY_COMMAND_POWERZOOM] = 0x2019;
    const size_t mark = ptppeer_mark(peer);
    EXPECT_FALSE(mtpdevice_powerzoom_direction(device, CAMERAPOWERZOOMDIRECTION_Wide2));
    EXPECT_EQ(zoom_data(mark), (std::vector<u8>{0xFF}));
}

}  // namespace

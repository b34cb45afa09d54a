// The camera record and the shared camera metadata.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "camera_fixture.h"
#include "zw/camera/camera.h"
#include "zw/core/log.h"

using namespace zw;

namespace {

// The camera is set up after the core has started and ended before the core stops.
class Camera : public zwtest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        camera_init(camera);
    }
    void TearDown() override {
        camera_term(camera);
        CoreTest::TearDown();
    }
    camera_t camera;
};

std::string s(const string_t& t) { return string_cstr(t); }

// The caller owns the strings in the result and has to end it with camerametadata_term.
camerametadata_t metadata(s64 timestamp, const char* name, const char* group) {
    camerametadata_t m;
    camerametadata_init(m);
    m.timestamp = timestamp;
    string_copy_cstr(m.name, name);
    string_copy_cstr(m.group, group);
    return m;
}

}  // namespace

TEST_F(Camera, InitGivesDefaults) {
    EXPECT_EQ(camera.status, CAMERASTATUS_Absent);
    EXPECT_EQ(camera.photos_per_capture, 1u);
    EXPECT_EQ(camera.liveview.fps, 20u);
    EXPECT_EQ(camera.liveview.video_fps, 20u);
    EXPECT_EQ(camera.powerzoom.target, -1);
    string_scope_t text;
    camera_power_str(text, camera.power);
    EXPECT_EQ(s(text), "Unknown");
    EXPECT_EQ(s(camerashutterbuttonstate_to_str(camera.shutterbutton.state)), "Unknown");
    EXPECT_TRUE(version_is_valid(camera.liveview.status_stamp));
    for (u32 i = 0; i < CAMERA_NUM_PROPERTIES; ++i) {
        // The property table is indexed by type, so each entry's type must equal its position.
        EXPECT_EQ(camera.properties[i].type, i);
        EXPECT_EQ(camera.properties[i].value_index, -1);
    }
    EXPECT_FALSE(camera_is_connected(camera));
    // Being connected does not mean being usable: an absent camera is not connected, but one in
    // the error state is.
    camera.status = CAMERASTATUS_Error;
    EXPECT_TRUE(camera_is_connected(camera));
}

TEST_F(Camera, KeySerialAndPowerTexts) {
    string_scope_t key;
    // The serial number is passed first but comes last in the key, after maker and model.
    EXPECT_TRUE(camera_compute_key(key, zw_STR("012345"), zw_STR("Canon"), zw_STR("EOS R5")));
    EXPECT_EQ(s(key), "Canon|EOS R5|012345");
    string_scope_t empty_key;
    // An empty part makes the key invalid: the call returns false and leaves no partial key
    // behind.
    EXPECT_FALSE(camera_compute_key(empty_key, zw_STR("012345"), zw_STR("Canon"), string_empty()));
    EXPECT_EQ(s(empty_key), "");

    // Surrounding white space and leading zeros go, so "\t000123 " becomes "123". A serial with
    // nothing left becomes "0" rather than empty. Zeros after another character stay, as in
    // "A0123" and "1200".
    const std::pair<const char*, const char*> serials[] = {
        {"\t000123 ", "123"}, {"0000", "0"}, {"", "0"}, {" \r\n", "0"}, {"A0123", "A0123"}, {"1200", "1200"},
    };
    for (const auto& [in, out] : serials) {
        string_scope_t serial(in);
        camera_normalise_serial(serial);
        EXPECT_EQ(s(serial), out) << '"' << in << '"';
    }

    // The starting text shows that the result replaces the string and is not appended to it.
    string_scope_t text("before");
    camera_power_str(text, camerapower_t{CAMERAPOWERSOURCE_Battery, 85});
    EXPECT_EQ(s(text), "85 %");
    camera_power_str(text, camerapower_t{CAMERAPOWERSOURCE_AC, 85});
    EXPECT_EQ(s(text), "A/C");
    // A source that is neither unknown nor a battery prints as mains power, even a value outside
    // the named ones, and the level of 85 is left out.
    camera_power_str(text, camerapower_t{7, 85});
    EXPECT_EQ(s(text), "A/C");
}

TEST_F(Camera, DownloadRateIsLoggedAndKept) {
    stopwatch_t sw;
    stopwatch_init(sw);
    stopwatch_start(sw, 0, TIMEUNIT_Infinite);
    string_copy_cstr(camera.serial, "123");
    // Gives the stopwatch a lower bound. With at least 19 ms elapsed, 4 mbytes cannot come out
    // faster than 4 / 0.019, about 210 mbytes a second, which is the limit checked below.
    datetime_wait_precise(20, TIMEUNIT_Milliseconds);
    zwtest::StdoutCapture out;
    // 4u << 20 is 4194304 bytes, logged as 4.00 mbytes.
    camera_log_download_rate(camera, sw, 4u << 20);
    EXPECT_NE(out.take().find("123] USB download rate: 4.00 mbytes in "), std::string::npos);
    EXPECT_GT(camera.download_rate, 0.0f);
    EXPECT_LT(camera.download_rate, 4.0f / 0.019f);
}

TEST_F(Camera, MetadataStoreRule) {
    camerametadatarecord_t a, b;
    camerametadatarecord_init(a);
    camerametadatarecord_init(b);
    // An empty key names no record, so opening it must fail.
    ASSERT_FALSE(camerametadatarecord_open(a, string_empty()));
    ASSERT_TRUE(camerametadatarecord_open(a, zw_STR("Canon|EOS R5|1")));
    ASSERT_TRUE(camerametadatarecord_open(b, zw_STR("Canon|EOS R5|1")));

    camerametadata_t m100 = metadata(100, "left", "g1");
    camerametadata_t m50 = metadata(50, "older", "g1");
    camerametadata_t m100g = metadata(100, "left", "g2");
    // Dated 1,000,000 microseconds, one second, ahead, so it is newer than anything stamped with
    // the clock while the test runs.
    camerametadata_t metadata_later = metadata(datetime_unix_us() + 1000000, "kept", "g3");
    EXPECT_TRUE(camerametadatarecord_store(a, m100));
    EXPECT_EQ(s(camerametadatarecord_get(b).name), "left");  // every handle of the key sees it

    // The revision is read straight from the record's slot, because a rewrite with equal content
    // could not be seen through the getter.
    const u32 revision = b.record.impl->slots[RECORDSLOT_Slot0].version.revision;
    EXPECT_FALSE(camerametadatarecord_store(b, m50));   // older: ignored even with another name
    EXPECT_FALSE(camerametadatarecord_store(b, m100));  // identical: nothing, and no new revision
    EXPECT_EQ(b.record.impl->slots[RECORDSLOT_Slot0].version.revision, revision);
    EXPECT_TRUE(camerametadatarecord_store(b, m100g));  // same time, other group: replaces
    EXPECT_EQ(s(camerametadatarecord_get(a).group), "g2");

    // a user's name survives the default name given when a device sets up
    EXPECT_TRUE(camerametadatarecord_set_name(a, zw_STR("Cam1")));
    camerametadatarecord_t c;
    camerametadatarecord_init(c);
    // The name passed here is a default and applies only if the key has no metadata yet. Key 1
    // keeps "Cam1", while key 2 is new and takes "EOS R5".
    ASSERT_TRUE(camerametadatarecord_open_with_name(c, zw_STR("Canon|EOS R5|1"), zw_STR("EOS R5")));
    EXPECT_EQ(s(camerametadatarecord_get(c).name), "Cam1");
    ASSERT_TRUE(camerametadatarecord_open_with_name(c, zw_STR("Canon|EOS R5|2"), zw_STR("EOS R5")));
    EXPECT_EQ(s(camerametadatarecord_get(c).name), "EOS R5");
    // A default name carries time 0, so a copy with a real timestamp counts as newer and can
    // replace it.
    EXPECT_EQ(camerametadatarecord_get(c).timestamp, 0);

    // a newer copy from elsewhere wins, and an edit is stored without the age test
    EXPECT_TRUE(camerametadatarecord_store(a, metadata_later));
    // The stored metadata is dated in the future at this point, so the edit would be refused if it
    // went through the age test.
    EXPECT_TRUE(camerametadatarecord_set_trigger_index(a, 4));
    EXPECT_EQ(camerametadatarecord_get(b).trigger_index, 4);
    EXPECT_EQ(s(camerametadatarecord_get(b).name), "kept");

    for (camerametadata_t* m : {&m100, &m50, &m100g, &metadata_later}) camerametadata_term(*m);
    camerametadatarecord_term(c);
    camerametadatarecord_term(b);
    camerametadatarecord_term(a);
}

TEST_F(Camera, MetadataIsSharedSafelyBetweenThreads) {
    // Handles on several threads edit and read one key at the same time.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value, since the loop variable changes while the
        // threads run.
        threads.emplace_back([t]() {
            // Each thread opens a core context of its own, which must outlive the record handle
            // used below.
            context_scope_t core;
            camerametadatarecord_t h;
            camerametadatarecord_init(h);
            camerametadatarecord_open(h, zw_STR("Sony|A1|9"));
            for (int i = 0; i < 200; ++i) {
                string_scope_t name;
                string_format(name, "cam%d-%d", t, i);
                camerametadatarecord_set_name(h, name);
                // Another thread may rename the record between the two calls, so the exact name
                // cannot be expected. Each name written starts with "cam", so a read that returns
                // anything else shows a broken copy.
                EXPECT_EQ(std::string(string_cstr(camerametadatarecord_get(h).name)).rfind("cam", 0), 0u);
            }
            camerametadatarecord_term(h);
        });
    }
    // All threads must have finished before TearDown stops the core they use.
    for (auto& t : threads) t.join();
}

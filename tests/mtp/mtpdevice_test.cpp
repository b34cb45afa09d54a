// The device record: the defaults of one identification, the setters that
// raise a flag only on change, and the event queue.
#include "device_fixture.h"

using namespace zw;
using namespace zwtest;

namespace {

// These tests work on the record before any camera is connected, so what they see comes from the
// initial defaults and the calls they make.
class Record : public DeviceTest {};

}  // namespace

TEST_F(Record, FreshRecord) {
    EXPECT_EQ(device.vendor, MTPVENDOR_Unknown);
    EXPECT_EQ(device.model, MTPMODEL_Unknown);
    EXPECT_EQ(device.protocol, MTPPROTOCOL_Standard);
    EXPECT_EQ(device.latch_index, -1);
    EXPECT_EQ(device.storage_mode, CAMERASTORAGE_Unknown);
    // 31457280 bytes are 30 * 1024 * 1024, or 30 MiB.
    EXPECT_EQ(device.partial_object_size, 31457280u);
    EXPECT_EQ(device.video_poll_period, 1000u);
    EXPECT_EQ(device.camera.shutterbutton.state, CAMERASHUTTERBUTTONSTATE_Unknown);
    EXPECT_EQ(device.camera.power.source, CAMERAPOWERSOURCE_Unknown);
    // Some hooks are in place from the start, while capture and read_battery stay null until a
    // hook table supplies them, so a caller has to allow for null.
    EXPECT_NE(device.hooks.read_devicepropdesc, nullptr);
    EXPECT_NE(device.hooks.record_zero_read, nullptr);
    EXPECT_EQ(device.hooks.capture, nullptr);
    EXPECT_EQ(device.hooks.read_battery, nullptr);
    for (u32 i = 0; i < CAMERA_NUM_PROPERTIES; ++i) {
        // Each slot points into the camera state of its own record. A plain copy of the record
        // would leave these pointers aimed at the original.
        EXPECT_EQ(device.properties[i].base, &device.camera.properties[i]);
        EXPECT_EQ(device.properties[i].code, MTPPROPERTY_NONE);
    }
    EXPECT_FALSE(mtpdevice_is_ready(device));
}

// Each setter runs twice with the same arguments. The first call must raise exactly its own flag
// and the second none, so a setter has to compare before it stores. The cases share one device
// without a reset, so a new case must set something the earlier ones left at another value.
TEST_F(Record, SettersFlagOnlyChanges) {
    struct Case {
        const char* what;
        // This is a std::function and not a plain pointer because the sensor case captures the
        // rectangle r.
        std::function<void(mtpdevice_t&)> set;
        u32 flag;
    };
    const rect_t r{0.1f, 0.2f, 0.3f, 0.4f};
    const Case cases[] = {
        {"power", [](mtpdevice_t& d) { mtpdevice_set_power(d, CAMERAPOWERSOURCE_Battery, 50); },
         CAMERAUPDATEFLAG_Power},
        {"bulb", [](mtpdevice_t& d) { mtpdevice_set_bulb_enabled(d, true); }, CAMERAUPDATEFLAG_Bulb},
        {"liveview", [](mtpdevice_t& d) { mtpdevice_set_liveview_enabled(d, true); }, CAMERAUPDATEFLAG_LiveviewStatus},
        {"liveview state", [](mtpdevice_t& d) { mtpdevice_set_liveview_state(d, false, true, false); },
         CAMERAUPDATEFLAG_LiveviewStatus},
        {"sensor", [r](mtpdevice_t& d) { mtpdevice_set_liveview_sensor(d, 6000, 4000, r, r); },
         CAMERAUPDATEFLAG_LiveviewStatus},
        {"video", [](mtpdevice_t& d) { mtpdevice_set_video_state(d, true, false); }, CAMERAUPDATEFLAG_Video},
        {"mirror lockup", [](mtpdevice_t& d) { mtpdevice_set_mirrorlockup(d, true, true, false); },
         CAMERAUPDATEFLAG_MirrorLockup},
        {"shutter button",
         [](mtpdevice_t& d) { mtpdevice_set_shutterbutton_state(d, true, CAMERASHUTTERBUTTONSTATE_Half); },
         CAMERAUPDATEFLAG_ShutterButton},
        {"photos per capture", [](mtpdevice_t& d) { mtpdevice_set_photos_per_capture(d, 2); }, CAMERAUPDATEFLAG_Status},
        {"power zoom", [](mtpdevice_t& d) { mtpdevice_set_powerzoom_position(d, 10, 20); }, CAMERAUPDATEFLAG_PowerZoom},
    };
    for (const Case& c : cases) {
        mtpdevice_clear_updates(device);
        c.set(device);
        EXPECT_EQ(device.updates, c.flag) << c.what;
        mtpdevice_clear_updates(device);
        c.set(device);
        EXPECT_EQ(device.updates, 0u) << c.what << " again";
    }
    // These always flag.
    mtpdevice_clear_updates(device);
    // The batch number is set to the value it already has, and the status flag still comes up.
    mtpdevice_set_batch_num(device, device.camera.batch_num);
    EXPECT_EQ(device.updates, u32(CAMERAUPDATEFLAG_Status));
    mtpdevice_clear_updates(device);
    // The last argument is the video rate, which is stored as 30.
    mtpdevice_set_fps(device, -1, 30);
    EXPECT_EQ(device.updates, u32(CAMERAUPDATEFLAG_LiveviewStatus));
    EXPECT_EQ(device.camera.liveview.video_fps, 30u);
    mtpdevice_clear_updates(device);
    // A new frame reports the image and also the liveview status.
    mtpdevice_add_liveview_frame(device);
    EXPECT_EQ(device.updates, u32(CAMERAUPDATEFLAG_LiveviewImage | CAMERAUPDATEFLAG_LiveviewStatus));
}

// The reset runs twice but the line appears once: the first run turns liveview off and logs that,
// and the second finds it off already. A reset therefore goes by change, as the setters do.
TEST_F(Record, ResetRestoresTheDefaultsAndLogsLiveviewOnce) {
    device.camera.liveview.is_enabled = true;
    device.camera.mirrorlockup.is_enabled = true;
    device.camera.shutterbutton.is_supported = true;
    device.camera.video.is_supported = true;
    device.latch_index = 4;
    device.has_failed = 1;
    device.num_fatal_errors = 3;
    StdoutCapture out;
    mtpdevice_reset(device);
    mtpdevice_reset(device);
    EXPECT_EQ(count_of(out.take(), "liveview status changed: disabled"), 1u);
    // Flags from both resets add up, and the mask picks out the four states that were switched on
    // above, so other flags a reset may raise do not matter here.
    EXPECT_EQ(device.updates & (CAMERAUPDATEFLAG_LiveviewStatus | CAMERAUPDATEFLAG_MirrorLockup |
                                CAMERAUPDATEFLAG_ShutterButton | CAMERAUPDATEFLAG_Video),
              u32(CAMERAUPDATEFLAG_LiveviewStatus | CAMERAUPDATEFLAG_MirrorLockup | CAMERAUPDATEFLAG_ShutterButton |
                  CAMERAUPDATEFLAG_Video));
    EXPECT_EQ(device.latch_index, -1);
    EXPECT_FALSE(device.has_failed);
    EXPECT_EQ(device.num_fatal_errors, 0u);
    EXPECT_FALSE(device.camera.video.is_supported);
}

// An event takes one of three ways: object and capture events wait in queued_events, store and
// device info events become a pending flag, and a property change puts its code in
// queued_properties. A property change without a code is logged and queues nothing, and the call
// still returns true.
TEST_F(Record, QueuedEvents) {
    struct Case {
        u32 code;
        mtpparams_t params;
        // The expected text is searched for within the output, so a row may give just the start of
        // the line, as StoreRemoved does. Parameters appear in hex with at least four digits: 7 as
        // 0007 and 0x10001 as 10001.
        const char* line;
        u32 pending;
        size_t properties;
        size_t events;
    };
    const Case cases[] = {
        {0x4002, mtpparams_make(7), "PTP event: ObjectAdded - 0007", 0, 0, 1},
        {0x400D, mtpparams_make(), "PTP event: CaptureComplete", 0, 0, 1},
        {0x4004, mtpparams_make(0x10001), "PTP event: StoreAdded - 10001", CAMERAUPDATEFLAG_MemoryCard, 0, 0},
        {0x4005, mtpparams_make(0x10001), "PTP event: StoreRemoved", CAMERAUPDATEFLAG_MemoryCard, 0, 0},
        {0x4008, mtpparams_make(), "PTP event: DeviceInfoChanged", CAMERAUPDATEFLAG_DeviceInfo, 0, 0},
        {0x4006, mtpparams_make(0x5007), "PTP event: DevicePropChanged - 5007 - FNumber", 0, 1, 0},
        {0x4006, mtpparams_make(), "PTP event: DevicePropChanged", 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Pending flags and both queues add up from event to event, so they are emptied before
        // each row and the counts belong to one event.
        device.pending = 0;
        array_clear(device.queued_events);
        array_clear(device.queued_properties);
        StdoutCapture out;
        EXPECT_TRUE(mtpdevice_queue_event(device, c.code, c.params));
        EXPECT_NE(out.take().find(c.line), std::string::npos) << c.line;
        EXPECT_EQ(device.pending, c.pending) << c.line;
        EXPECT_EQ(array_size(device.queued_properties), c.properties) << c.line;
        EXPECT_EQ(array_size(device.queued_events), c.events) << c.line;
    }
}

namespace {

// These are recognised by address when the installed table is checked.
bool own_capture(mtpdevice_t&) { return true; }
bool own_autofocus(mtpdevice_t&) { return true; }
bool own_read_liveview(mtpdevice_t&) { return true; }

}  // namespace

// A protocol's table: on set, a null entry takes the hook every protocol
// shares (and one no protocol shares stays null); on add, a null entry keeps
// the installed hook.
TEST_F(Record, HookTablesFillFromTheSharedHooks) {
    // The designated initialisers leave the other entries null, and those are the ones the call
    // has to fill in.
    const mtpdevicehooks_t table = {.capture = own_capture, .autofocus = own_autofocus};
    mtpdevice_set_hooks(device, table);
    EXPECT_EQ(device.hooks.capture, &own_capture);
    EXPECT_EQ(device.hooks.autofocus, &own_autofocus);
    EXPECT_EQ(device.hooks.read_object, &generic_read_object);
    EXPECT_EQ(device.hooks.poll_events, &generic_poll_events);
    EXPECT_EQ(device.hooks.compute_str, &generic_compute_str);
    EXPECT_EQ(device.hooks.handle_event, nullptr);  // the Standard protocol's own
    EXPECT_EQ(device.hooks.open, nullptr);
    EXPECT_EQ(device.hooks.read_liveview, nullptr);

    const mtpdevicehooks_t liveview = {.read_liveview = own_read_liveview};
    // Adding lays one table over the installed one: read_liveview is new, while capture from the
    // first table and the shared read_object remain.
    mtpdevice_add_hooks(device, liveview);
    EXPECT_EQ(device.hooks.read_liveview, &own_read_liveview);
    EXPECT_EQ(device.hooks.capture, &own_capture);
    EXPECT_EQ(device.hooks.read_object, &generic_read_object);

    // Set again: what the last table lacks is the shared hook or nothing.
    mtpdevice_set_hooks(device, liveview);
    // Setting starts over instead of building on the installed hooks. The new table has no
    // capture, so own_capture gives way to the shared generic_capture; autofocus has no shared
    // hook and falls back to null.
    EXPECT_EQ(device.hooks.capture, &generic_capture);
    EXPECT_EQ(device.hooks.autofocus, nullptr);
}

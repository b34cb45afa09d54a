// Simulated cameras: the test driver in the driver table (count option,
// detection, photo folder) and the test transport behind the six callbacks
// (identification, capture, Nikon events, latches, photo delivery and pacing).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "camera/camera_fixture.h"
#include "cameratransport/camera_loop.h"
#include "test_support.h"
#include "option_support.h"
#include "zw/camera/cameracontext.h"
#include "zw/cameratransport/transport.h"
#include "zw/core/config.h"
#include "zw/core/file.h"
#include "zw/core/stringarray.h"
#include "zw/core/thread.h"
#include "zw/mtp/mtpobject.h"
#include "zw/mtp/mtpobjectinfo.h"

using namespace zw;
using zwtest::set_option;

namespace {

// The tests pass one of these two as the protocol argument of transport_execute. Opening a camera
// sets device.protocol to NIKON; with STANDARD the camera refuses its Nikon operations.
constexpr u32 NIKON = 3;
constexpr u32 STANDARD = 0;
// Answers the simulated camera gives, compared with the return value of the transport calls. A
// cancelled latch answers 1 instead, which is none of these.
constexpr u32 OK = 0x2001;
constexpr u32 GENERAL_ERROR = 0x2002;
constexpr u32 BUSY = 0x2019;

constexpr u32 OP_GetDeviceInfo = 0x1001;
constexpr u32 OP_GetStorageIDs = 0x1004;
constexpr u32 OP_GetObjectInfo = 0x1008;
constexpr u32 OP_GetObject = 0x1009;
constexpr u32 OP_DeleteObject = 0x100B;
constexpr u32 OP_InitiateCapture = 0x100E;
constexpr u32 OP_SendObject = 0x100D;
// These three are the operations the camera lists in its DeviceInfo. They are answered under the
// NIKON protocol only and give GENERAL_ERROR under STANDARD.
constexpr u32 OP_AfDrive = 0x90C1;
constexpr u32 OP_GetEvent = 0x90C7;
constexpr u32 OP_DeviceReady = 0x90C8;

std::string s(const string_t& t) { return string_cstr(t); }

// The length is passed explicitly because these payloads are binary and may hold zero bytes. A
// null pointer has to be caught first, as a std::string must not be built from one.
std::string payload(const mtpbuffer_t& data) {
    const u8* p = mtpbuffer_ptr(data);
    if (!p) return {};
    return std::string(reinterpret_cast<const char*>(p), mtpbuffer_num_bytes(data));
}

// The latch waiter the tests install in place of the manager's: one signal
// per test, value 1 released, 0 cancelled.
signal_t* g_signal = nullptr;
// Atomic because a latched command may wait on a worker thread while the test thread polls these.
std::atomic<int> g_waits{0};
std::atomic<s32> g_waited_index{-1};

// The index is stored before the count goes up, so a test that sees g_waits change can read
// g_waited_index at once. The result is the signal's value: 1 lets the command go, 0 cancels it.
bool signal_latch_wait(s32 index) {
    g_waited_index.store(index);
    g_waits.fetch_add(1);
    return signal_wait(g_signal, 1, TIMEUNIT_Hours);
}

// A simulated camera opened the way the manager opens it: the driver table
// started, then transport_open with the camera's pnpid, which runs the PTP
// device's set-up through the six callbacks.
class SimCamera : public zwtest::CoreTest {
protected:
    trdrivers_t drivers;
    mtpdevice_t device;
    transport_t transport;
    // Holds the payload of the latest read. The helpers announced_size(), events() and capture()
    // overwrite it, so check or copy a payload before calling them.
    mtpbuffer_t data;
    mtpparams_t response{};

    void SetUp() override {
        zwtest::CoreTest::SetUp();
        trdrivers_init(drivers);
        trdrivers_start(drivers);
        mtpdevice_init(device);
        transport_init(transport);
        mtpbuffer_init(data);
        // The signal must exist before the waiter is installed, since signal_latch_wait uses it.
        // The counters are globals that outlive a test and so start afresh here.
        signal_create(g_signal);
        g_waits = 0;
        g_waited_index = -1;
        testtransport_set_latch_wait(signal_latch_wait);
    }

    void TearDown() override {
        // The waiter goes before the signal it waits on is destroyed. The transport is closed only
        // if still open, because some tests never open it or close it themselves.
        testtransport_set_latch_wait(nullptr);
        signal_destroy(g_signal);
        mtpbuffer_term(data);
        if (transport_is_open(transport)) transport_close(transport);
        mtpdevice_close(device, false);
        transport_term(transport);
        mtpdevice_term(device);
        trdrivers_term(drivers);
        zwtest::CoreTest::TearDown();
    }

    // Needs no num_test_devices option, as the pnpid is made straight from the index. Camera 4
    // becomes TEST_4_4 and camera 7 becomes TEST_1_7, because ports repeat after six cameras.
    bool open(u32 index) {
        pnpid_t p;
        pnpid_init(p);
        testdriver_format_pnpid(p, index);
        const bool ok = transport_open(transport, p, device);
        pnpid_term(p);
        return ok;
    }

    // A command without data phase, the only kind that takes a latch index set before it.
    u32 exec(u32 code, u32 protocol = NIKON) {
        return transport_execute(protocol, code, mtpparams_make(), response, &transport);
    }
    // A transaction that reads into `data`. It leaves a latch index in place for the next exec().
    u32 read(u32 code, mtpparams_t params, u32 protocol = NIKON) {
        return transport_execute_read(protocol, code, params, response, data, &transport);
    }
    // The size the object info of `handle` announces.
    u64 announced_size(u32 handle) {
        // Replaces what `data` held, so a test that also wants the photo's bytes asks for the size
        // first and delivers the object afterwards.
        EXPECT_EQ(read(OP_GetObjectInfo, mtpparams_make(handle)), OK);
        mtpobjectinfo_t info;
        mtpobjectinfo_init(info);
        u64 cursor = 0;
        EXPECT_TRUE(mtpobjectinfo_read(info, NIKON, handle, data, cursor));
        const u64 n = info.num_bytes;
        mtpobjectinfo_term(info);
        return n;
    }
    // The Nikon event list as (code, param) pairs.
    std::vector<std::pair<u16, u32>> events() {
        // The payload is a 16-bit count followed by a 16-bit code and a 32-bit parameter for each
        // event: two events take 2 + 2 * 6 = 14 bytes. The final cursor check shows that nothing
        // trails the list. Reading also empties it, so a second call without a new capture gives
        // no events.
        EXPECT_EQ(read(OP_GetEvent, mtpparams_make()), OK);
        std::vector<std::pair<u16, u32>> out;
        u64 cursor = 0;
        u16 count = 0;
        EXPECT_TRUE(mtpbuffer_read_uint16(data, cursor, count));
        for (u16 i = 0; i < count; ++i) {
            u16 code = 0;
            u32 param = 0;
            EXPECT_TRUE(mtpbuffer_read_uint16(data, cursor, code));
            EXPECT_TRUE(mtpbuffer_read_uint32(data, cursor, param));
            out.emplace_back(code, param);
        }
        EXPECT_EQ(cursor, mtpbuffer_num_bytes(data));
        return out;
    }
    // Runs InitiateCapture to its reported object; answers the handle.
    u32 capture() {
        EXPECT_EQ(exec(OP_InitiateCapture), OK);
        // Starting as BUSY gets the loop going. It allows 500 tries of 5 ms, at least 2.5 s,
        // against the 200 ms a capture takes, so a camera that stays busy fails the check below
        // instead of hanging the test.
        u32 answer = BUSY;
        for (int i = 0; i < 500 && answer == BUSY; ++i) {
            answer = exec(OP_DeviceReady);
            if (answer == BUSY) usleep(5000);
        }
        EXPECT_EQ(answer, OK);
        const auto list = events();
        // EXPECT does not stop the function, so the size must be settled before list[0] and
        // list[1] are read. ASSERT cannot be used where a value is returned; 0 stands for failure,
        // as the handles of captured objects start at 1.
        if (list.size() != 2) {
            ADD_FAILURE() << "events: " << list.size();
            return 0;
        }
        EXPECT_EQ(list[0].first, 0x4002);
        EXPECT_EQ(list[1], (std::pair<u16, u32>(0x400D, 0)));
        return list[0].second;
    }
};

}  // namespace

// An option text parsed, with what the parse logged.
template <typename Parse>
auto parse_logged(Parse parse, const char* text, std::string& log) {
    string_t t;
    string_init(t);
    string_set_cstr(t, text);
    // Capturing starts only after the text is ready, so the log holds what the parse itself
    // printed.
    zwtest::StdoutCapture out;
    const auto value = parse(t);
    log = out.take();
    string_term(t);
    return value;
}

TEST(TestDriverCount, OptionTexts) {
    struct Case {
        const char* text;
        s32 count;
        const char* warning;  // part of the logged Warning, or null for none
    };
    // The whole text must be a number, with a leading plus allowed; otherwise the count is 0. A
    // number that is too large gives 1000 instead. The longest text is ten times 2 to the power
    // 64, which would wrap to 0 in 64 bits, so it shows that overflow is limited too.
    const Case cases[] = {
        {"3", 3, nullptr},
        {"0", 0, nullptr},
        {"1000", 1000, nullptr},
        {"+7", 7, nullptr},
        {"1001", 1000, "limited to 1000: 1001"},
        {"2000000", 1000, "limited to 1000: 2000000"},
        {"184467440737095516160", 1000, "limited to 1000"},
        {"-2", 0, "invalid number of test devices: \"-2\""},
        {"", 0, "invalid number of test devices"},
        {"abc", 0, "invalid number of test devices"},
        {"3x", 0, "invalid number of test devices"},
        {" 3", 0, "invalid number of test devices"},
        {"0x10", 0, "invalid number of test devices"},
        {"-", 0, "invalid number of test devices"},
    };
    // These are plain tests without the fixture, so they start and end the context themselves.
    context_init();
    for (const Case& c : cases) {
        std::string log;
        EXPECT_EQ(parse_logged(testdriver_parse_count, c.text, log), c.count) << c.text;
        if (c.warning) {
            EXPECT_NE(log.find(c.warning), std::string::npos) << c.text << ": " << log;
        } else {
            // The phrase is part of the invalid-count warning, so its absence shows that the text
            // was accepted without one.
            EXPECT_EQ(log.find("test devices"), std::string::npos) << c.text << ": " << log;
        }
    }
    context_term();
}

TEST_F(SimCamera, DriverTableListsTheConfiguredCameras) {
    array_t<pnpid_t> found;
    array_init(found);
    EXPECT_EQ(trdrivers_update(drivers), 0u);  // default "0"

    set_option("zwcamera.num_test_devices", "3");
    EXPECT_TRUE(trdrivers_detect(drivers, found));
    ASSERT_EQ(array_size(found), 3u);
    for (u32 i = 0; i < 3; ++i) {
        const pnpid_t& p = array_get(found, i);
        char id[16], location[16];
        std::snprintf(id, sizeof(id), "test%02u", i);
        // The first number is the port and the second the camera's serial number. They agree here
        // because the indices are below six and the serial base is not set.
        std::snprintf(location, sizeof(location), "TEST_%u_%u", i, i);
        EXPECT_EQ(pnpid_type(p), TRANSPORTTYPE_Test);
        EXPECT_EQ(s(pnpid_id(p)), id);
        EXPECT_EQ(s(pnpid_location(p)), location);
        EXPECT_EQ(pnpid_port(p), i);
        EXPECT_TRUE(trdrivers_accepts(drivers, p));
    }
    // The entries are terminated one by one before the array is cleared. Clearing also matters for
    // the next detection, whose result is checked by the array's size.
    for (pnpid_t& p : found) pnpid_term(p);
    array_clear(found);

    // Detection read the change; the update sees none.
    EXPECT_EQ(trdrivers_update(drivers), 0u);

    // Growing, shrinking and setting the same count again.
    set_option("zwcamera.num_test_devices", "8");
    // The answer tells which way the count went: from 3 to 8 gives 1, from 8 to 2 gives 2, and no
    // change gives 0. "02" also gives 0, so it is the parsed count that is compared and not the
    // text.
    EXPECT_EQ(trdrivers_update(drivers), 1u);
    EXPECT_EQ(trdrivers_update(drivers), 0u);
    set_option("zwcamera.num_test_devices", "2");
    EXPECT_EQ(trdrivers_update(drivers), 2u);
    set_option("zwcamera.num_test_devices", "02");
    EXPECT_EQ(trdrivers_update(drivers), 0u);
    set_option("zwcamera.num_test_devices", "8");
    EXPECT_TRUE(trdrivers_detect(drivers, found));
    ASSERT_EQ(array_size(found), 8u);
    // Camera 7 is on port 1 with the second pool's cameras.
    EXPECT_EQ(s(pnpid_location(array_get(found, 7))), "TEST_1_7");
    EXPECT_EQ(pnpid_port(array_get(found, 7)), 1u);
    for (pnpid_t& p : found) pnpid_term(p);
    array_clear(found);

    // A mistyped count is limited, and a count that is no number removes
    // every simulated camera.
    {
        zwtest::StdoutCapture out;
        set_option("zwcamera.num_test_devices", "2000000");
        EXPECT_EQ(trdrivers_update(drivers), 1u);
        EXPECT_NE(out.take().find("limited to 1000"), std::string::npos);
    }
    EXPECT_TRUE(trdrivers_detect(drivers, found));
    EXPECT_EQ(array_size(found), 1000u);
    // Two digits are only the minimum width of the number in an id, so camera 7 is test07 and
    // camera 999 is test999.
    EXPECT_EQ(s(pnpid_id(array_get(found, 999))), "test999");
    for (pnpid_t& p : found) pnpid_term(p);
    array_clear(found);
    set_option("zwcamera.num_test_devices", "many");
    // The text counts as 0, so going down from 1000 is reported as a removal. Detection still
    // succeeds and simply finds nothing.
    EXPECT_EQ(trdrivers_update(drivers), 2u);
    EXPECT_TRUE(trdrivers_detect(drivers, found));
    EXPECT_TRUE(array_is_empty(found));
    array_term(found);
}

TEST_F(SimCamera, CountSetBeforeTheDriverStartsIsSeen) {
    // SetUp has already started a driver table with the default count. It is ended and built again
    // so that the option is in place before the start; TearDown then ends the new table.
    trdrivers_stop(drivers);
    trdrivers_term(drivers);
    set_option("zwcamera.num_test_devices", "2");
    trdrivers_init(drivers);
    trdrivers_start(drivers);
    EXPECT_EQ(trdrivers_update(drivers), 1u);
    array_t<pnpid_t> found;
    array_init(found);
    EXPECT_TRUE(trdrivers_detect(drivers, found));
    EXPECT_EQ(array_size(found), 2u);
    for (pnpid_t& p : found) pnpid_term(p);
    array_term(found);
}

TEST(TestDriverSerialBase, OptionTexts) {
    // Unlike the count, a base above the limit is not lowered to it but refused, and 0 is used.
    // The highest base plus the highest index, 4000000000 + 999, still fits in 32 unsigned bits.
    const struct {
        const char* text;
        u32 base;
        bool warns;
    } cases[] = {
        {"0", 0, false},
        {"7000", 7000, false},
        {"4000000000", 4000000000u, false},
        {"4000000001", 0, true},
        {"99999999999999999999999", 0, true},
        {"", 0, true},
        {"-1000", 0, true},
        {"12ab", 0, true},
    };
    context_init();
    for (const auto& c : cases) {
        std::string log;
        EXPECT_EQ(parse_logged(testdriver_parse_serial_base, c.text, log), c.base) << c.text;
        EXPECT_EQ(log.find("invalid test serial base") != std::string::npos, c.warns) << c.text << ": " << log;
    }
    context_term();
}

// Two processes with bases of their own make different serial numbers; one
// process makes the same ones at every detection, and its cameras identify
// with them.
TEST_F(SimCamera, SerialBaseSetBeforeTheDriverStartsNamesItsCameras) {
    // The base has to be set before the driver starts, so the table from SetUp is replaced here as
    // well.
    trdrivers_stop(drivers);
    trdrivers_term(drivers);
    set_option("zwcamera.test_serial_base", "7000");
    set_option("zwcamera.num_test_devices", "8");
    trdrivers_init(drivers);
    trdrivers_start(drivers);
    array_t<pnpid_t> found;
    array_init(found);
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(trdrivers_detect(drivers, found));
        ASSERT_EQ(array_size(found), 8u);
        EXPECT_EQ(s(pnpid_location(array_get(found, 0))), "TEST_0_7000");
        // Only the serial number moves with the base: 7000 + 7 = 7007. Port and id still follow
        // the index, so the port is 7 mod 6 = 1, whereas 7007 mod 6 would give 5.
        EXPECT_EQ(s(pnpid_location(array_get(found, 7))), "TEST_1_7007");
        EXPECT_EQ(s(pnpid_id(array_get(found, 7))), "test07");
        EXPECT_EQ(pnpid_port(array_get(found, 7)), 1u);
        // Opened in the second round only, since the fixture has one transport and it stays open
        // until TearDown. It must happen before the pnpids are terminated below.
        if (round == 1) {
            ASSERT_TRUE(transport_open(transport, array_get(found, 7), device));
            EXPECT_EQ(s(device.camera.key), "Nikon|D5300|TEST_1_7007");
        }
        for (pnpid_t& p : found) pnpid_term(p);
        array_clear(found);
    }
    array_term(found);
}

TEST_F(SimCamera, OpensAndIdentifiesAsANikonD5300) {
    ASSERT_TRUE(open(0));
    EXPECT_TRUE(transport_is_open(transport));
    // transport_open has already run the identification, so these fields are filled without
    // another call. The key joins make, model and serial with bars.
    EXPECT_EQ(s(device.camera.make), "Nikon");
    EXPECT_EQ(s(device.camera.model), "D5300");
    EXPECT_EQ(s(device.camera.serial), "TEST_0_0");
    EXPECT_EQ(s(device.camera.key), "Nikon|D5300|TEST_0_0");
    EXPECT_EQ(device.protocol, NIKON);
    EXPECT_EQ(s(transport.test.name), "TEST_0_0");
    EXPECT_EQ(transport_update(transport), 0u);
    EXPECT_FALSE(transport_has_event(&transport));

    // The DeviceInfo lists the three Nikon operations the camera answers.
    ASSERT_EQ(read(OP_GetDeviceInfo, mtpparams_make()), OK);
    // The length in the header counts the header as well, whereas mtpbuffer_num_bytes covers the
    // payload alone.
    EXPECT_EQ(mtpbuffer_header(data)->num_bytes, mtpbuffer_num_bytes(data) + MTPBUFFER_HEADER_SIZE);
    u64 cursor = 0;
    mtpdeviceinfo_t info;
    mtpdeviceinfo_init(info);
    ASSERT_TRUE(mtpdeviceinfo_read(info, data, cursor));
    ASSERT_EQ(array_size(info.supported_operations), 3u);
    EXPECT_EQ(array_get(info.supported_operations, 0), 0x90C7);
    EXPECT_EQ(array_get(info.supported_operations, 1), 0x90C8);
    EXPECT_EQ(array_get(info.supported_operations, 2), 0x90C1);
    mtpdeviceinfo_term(info);

    ASSERT_EQ(read(OP_GetStorageIDs, mtpparams_make()), OK);
    // The buffer now holds another payload, so reading starts again from its beginning.
    cursor = 0;
    array_t<u32> ids;
    array_init(ids);
    ASSERT_TRUE(mtpbuffer_read_auint32(data, cursor, ids));
    ASSERT_EQ(array_size(ids), 1u);
    EXPECT_EQ(array_get(ids, 0), 1u);
    array_term(ids);
}

TEST_F(SimCamera, CaptureReportsItsObjectThroughNikonEvents) {
    ASSERT_TRUE(open(4));
    EXPECT_EQ(exec(OP_DeviceReady), OK);  // idle
    EXPECT_TRUE(events().empty());

    EXPECT_EQ(exec(OP_InitiateCapture), OK);
    // Busy for 200 ms: everything that needs the camera waits.
    EXPECT_EQ(exec(OP_DeviceReady), BUSY);
    // Being refused must also leave no trace: after the busy time exactly one object is reported,
    // with handle 1.
    EXPECT_EQ(exec(OP_InitiateCapture), BUSY);
    EXPECT_EQ(exec(OP_DeleteObject), BUSY);
    EXPECT_EQ(exec(OP_AfDrive), BUSY);
    EXPECT_TRUE(events().empty());
    const auto start = std::chrono::steady_clock::now();
    while (exec(OP_DeviceReady) == BUSY) usleep(5000);
    // The bound is below 200 ms because the clock starts only after the commands above have used
    // up part of the busy time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));

    auto list = events();
    ASSERT_EQ(list.size(), 2u);
    // The first event carries the handle of the new object; the second has no handle and its
    // parameter is 0.
    EXPECT_EQ(list[0], (std::pair<u16, u32>(0x4002, 1)));
    EXPECT_EQ(list[1], (std::pair<u16, u32>(0x400D, 0)));
    EXPECT_TRUE(events().empty());  // reported once
    EXPECT_EQ(exec(OP_DeleteObject), OK);

    EXPECT_EQ(capture(), 2u);  // handles go on increasing

    ASSERT_EQ(read(OP_GetObjectInfo, mtpparams_make(2)), OK);
    mtpobjectinfo_t info;
    mtpobjectinfo_init(info);
    u64 cursor = 0;
    ASSERT_TRUE(mtpobjectinfo_read(info, NIKON, 2, data, cursor));
    EXPECT_EQ(s(info.filename), "TEST_2.jpg");
    EXPECT_EQ(info.format, 0x3000);
    // The size of the bytes it delivers (here the generated photo).
    u64 generated_size = 0;
    ASSERT_NE(testphoto_bytes(generated_size), nullptr);
    // The generated photo gets a JPEG comment naming camera and object. The segment adds 4 bytes
    // for marker and length plus the text: "TEST_4_4 object 2" has 17 characters, so 21 bytes in
    // all.
    EXPECT_EQ(info.num_bytes, generated_size + 4 + (s(transport.test.name) + " object 2").size());
    EXPECT_EQ(info.depth, 1u);
    EXPECT_TRUE(datetime_is_valid(info.capture_date));
    EXPECT_EQ(cursor, mtpbuffer_num_bytes(data));
    mtpobjectinfo_term(info);
    // The file name lies at payload offset 52.
    EXPECT_EQ(payload(data).substr(52, 1), std::string(1, char(11)));
}

TEST_F(SimCamera, UnknownOperationsAndMalformedRequests) {
    ASSERT_TRUE(open(1));
    ASSERT_EQ(read(OP_GetStorageIDs, mtpparams_make()), OK);
    // Taken from a read that succeeded, so that a refused transaction which cleared or changed the
    // buffer would show up in the comparison below.
    const std::string before = payload(data);

    struct Case {
        const char* what;
        u32 code;
        u32 protocol;
        int kind;  // 0 no data, 1 data in, 2 data out
        mtpparams_t params;
    };
    const Case cases[] = {
        {"unknown command", 0x1016, NIKON, 0, mtpparams_make(1)},
        {"AfDrive outside Nikon", OP_AfDrive, STANDARD, 0, mtpparams_make()},
        {"DeviceReady outside Nikon", OP_DeviceReady, STANDARD, 0, mtpparams_make()},
        {"unknown read", 0x1014, NIKON, 1, mtpparams_make(0x5001)},
        {"GetEvent outside Nikon", OP_GetEvent, STANDARD, 1, mtpparams_make()},
        {"GetObjectInfo without handle", OP_GetObjectInfo, NIKON, 1, mtpparams_make()},
        {"GetObjectInfo with two", OP_GetObjectInfo, NIKON, 1, mtpparams_make(1, 2)},
        {"GetObject without handle", OP_GetObject, NIKON, 1, mtpparams_make()},
        {"any write", OP_SendObject, NIKON, 2, mtpparams_make()},
    };
    for (const Case& c : cases) {
        // 0 is not the expected answer, so a case whose kind matches none of the three calls would
        // fail.
        u32 r = 0;
        if (c.kind == 0) r = transport_execute(c.protocol, c.code, c.params, response, &transport);
        if (c.kind == 1) r = transport_execute_read(c.protocol, c.code, c.params, response, data, &transport);
        if (c.kind == 2) r = transport_execute_write(c.protocol, c.code, c.params, response, data, &transport);
        EXPECT_EQ(r, GENERAL_ERROR) << c.what;
        EXPECT_EQ(payload(data), before) << c.what << ": nothing written";
    }
    // None of them made the camera busy.
    EXPECT_EQ(exec(OP_DeviceReady), OK);
}

TEST_F(SimCamera, AutofocusTakesLongestBeforeTheFirstPhoto) {
    ASSERT_TRUE(open(0));
    {
        zwtest::StdoutCapture out;
        EXPECT_EQ(exec(OP_AfDrive), OK);
        // The command answers OK as soon as focusing has begun. The camera then stays busy for the
        // logged time, which the next checks rely on.
        EXPECT_NE(out.take().find("SIMULATE 2000 ms autofocus"), std::string::npos);
    }
    EXPECT_TRUE(transport.test.is_focusing);
    EXPECT_EQ(exec(OP_DeviceReady), BUSY);
    EXPECT_EQ(exec(OP_InitiateCapture), BUSY);

    // Another camera that has reported a photo focuses in 50 ms.
    transport_close(transport);
    // Device and transport are terminated and initialised again so that nothing of camera 0
    // carries over into camera 1. TearDown then ends the new pair.
    mtpdevice_close(device, false);
    transport_term(transport);
    mtpdevice_term(device);
    mtpdevice_init(device);
    transport_init(transport);
    ASSERT_TRUE(open(1));
    EXPECT_EQ(capture(), 1u);
    {
        zwtest::StdoutCapture out;
        EXPECT_EQ(exec(OP_AfDrive), OK);
        EXPECT_NE(out.take().find("SIMULATE 50 ms autofocus"), std::string::npos);
    }
    while (exec(OP_DeviceReady) == BUSY) usleep(2000);
    EXPECT_FALSE(transport.test.is_focusing);
    EXPECT_TRUE(events().empty());  // an autofocus reports no object
}

TEST_F(SimCamera, ReopenedCameraKeepsCountingObjects) {
    ASSERT_TRUE(open(2));
    EXPECT_EQ(capture(), 1u);
    // Closed but not terminated, and then opened again as the same camera. If its count began
    // anew, the second photo would reuse handle 1.
    transport_close(transport);
    mtpdevice_close(device, false);
    ASSERT_TRUE(open(2));
    EXPECT_EQ(capture(), 2u);
}

// The latch hand-over: only the next transaction without data phase takes
// the index, and it waits on the latch before the command goes out.

namespace {

// Shared between the test and its worker thread. It lives on the test's stack, so the worker must
// be joined before the test returns.
struct latched_call_t {
    transport_t* transport;
    u32 code;
    std::atomic<u32> result{0};
    std::atomic<bool> done{false};
};

void run_latched(void* ctx) {
    auto* call = static_cast<latched_call_t*>(ctx);
    // The worker has a response of its own, as the fixture's belongs to the test thread. `done` is
    // set last, so whoever sees it true can read the result.
    mtpparams_t response{};
    call->result = transport_execute(NIKON, call->code, mtpparams_make(), response, call->transport);
    call->done = true;
}

}  // namespace

TEST_F(SimCamera, LatchedCaptureWaitsForTheRelease) {
    ASSERT_TRUE(open(0));
    // Set before the worker starts, so that the worker's command is the one that takes the index.
    transport_set_latch(7, &transport);
    latched_call_t call;
    call.transport = &transport;
    call.code = OP_InitiateCapture;
    zwtest::StdoutCapture out;
    thread_t worker;
    thread_init(worker);
    string_t name;
    string_init(name);
    string_set_cstr(name, "zw latch");
    thread_start(worker, name, run_latched, &call);
    while (g_waits.load() == 0) usleep(1000);
    // The loop above ended once the worker had entered the waiter. Until the join only EXPECT may
    // be used: an early return would destroy `call` while the worker still uses it.
    EXPECT_EQ(g_waited_index.load(), 7);
    // Gives a command that wrongly ignored the latch time to finish and be noticed.
    usleep(50000);
    EXPECT_FALSE(call.done.load());  // still held
    // Read before the signal is set, so the instant the camera logs cannot come before it. Both
    // are in microseconds.
    const i64 released = datetime_from_ticks(i64(datetime_ticks()), TIMEUNIT_Microseconds);
    signal_set(g_signal, 1);
    thread_join(worker, 0, TIMEUNIT_Infinite);
    thread_term(worker);
    string_term(name);
    EXPECT_EQ(call.result.load(), OK);
    const std::string log = out.take();
    const size_t at = log.find("latch released at ");
    ASSERT_NE(at, std::string::npos) << log;
    // "latch released at " is 18 characters long, so the number starts right behind it; stoll
    // stops at the first character that is no digit.
    EXPECT_GE(std::stoll(log.substr(at + 18)), released);
    EXPECT_NE(log.find(" us", at), std::string::npos);
    // The capture started when the latch let it go, and the index was used up.
    EXPECT_EQ(exec(OP_DeviceReady), BUSY);
    // -1 means that no latch is waiting to be taken.
    EXPECT_EQ(transport.test.latch_index, -1);
    EXPECT_EQ(g_waits.load(), 1);
}

TEST_F(SimCamera, CancelledLatchSendsNothing) {
    ASSERT_TRUE(open(0));
    // With the signal already set the waiter returns at once, so this test can run the command on
    // its own thread.
    signal_set(g_signal, 0);  // cancelled before the camera got to it
    transport_set_latch(3, &transport);
    {
        zwtest::StdoutCapture out;
        EXPECT_EQ(exec(OP_InitiateCapture), 1u);
        EXPECT_EQ(out.take().find("latch released"), std::string::npos);
    }
    // No capture started, and the next command goes out unlatched.
    EXPECT_EQ(exec(OP_DeviceReady), OK);
    EXPECT_TRUE(events().empty());
    // Still one wait after two more transactions: a cancelled latch uses up its index just as a
    // released one does.
    EXPECT_EQ(g_waits.load(), 1);
    EXPECT_EQ(capture(), 1u);
    EXPECT_EQ(g_waits.load(), 1);

    // Without a latch waiter every latch counts as cancelled.
    testtransport_set_latch_wait(nullptr);
    // 0 is a real latch index, as having none is marked by -1. The capture is therefore cancelled
    // and not sent unlatched.
    transport_set_latch(0, &transport);
    EXPECT_EQ(exec(OP_InitiateCapture), 1u);
    EXPECT_EQ(exec(OP_DeviceReady), OK);
}

TEST_F(SimCamera, DataInTransactionLeavesTheLatchForTheNextCommand) {
    ASSERT_TRUE(open(0));
    // Released in advance: a transaction that wrongly took the latch would pass through and show
    // in g_waits, where an unset signal would leave the test hanging.
    signal_set(g_signal, 1);
    transport_set_latch(4, &transport);
    EXPECT_EQ(read(OP_GetEvent, mtpparams_make()), OK);
    EXPECT_EQ(read(OP_GetDeviceInfo, mtpparams_make()), OK);
    // Refused like any write, and still the index stays where it is, as the checks below show.
    EXPECT_EQ(transport_execute_write(NIKON, OP_SendObject, mtpparams_make(), response, data, &transport),
              GENERAL_ERROR);
    EXPECT_EQ(g_waits.load(), 0);
    EXPECT_EQ(transport.test.latch_index, 4);
    EXPECT_EQ(exec(OP_InitiateCapture), OK);
    EXPECT_EQ(g_waits.load(), 1);
    EXPECT_EQ(g_waited_index.load(), 4);
    // DeviceReady has no data phase either, but the capture has already taken the index, so it
    // goes out without a second wait.
    EXPECT_EQ(exec(OP_DeviceReady), BUSY);
    EXPECT_EQ(g_waits.load(), 1);
}

TEST_F(SimCamera, LatchedCaptureThroughThePtpDevice) {
    ASSERT_TRUE(open(0));
    ASSERT_TRUE(mtpdevice_connect(device));
    signal_set(g_signal, 0);
    // The device hands the index on to the transport, so the wait happens inside this call. With
    // the signal at 0 it comes back cancelled.
    mtpdevice_capture_latched(device, 9);
    EXPECT_EQ(g_waits.load(), 1);
    EXPECT_EQ(g_waited_index.load(), 9);
    // The shutter command was never sent: the camera is idle.
    EXPECT_EQ(exec(OP_DeviceReady), OK);
    EXPECT_FALSE(transport.test.capture_pending);

    // Reset first, so that the second wait goes by the new value 1 and not by the 0 left from the
    // cancelled call.
    signal_reset(g_signal);
    signal_set(g_signal, 1);
    mtpdevice_capture_latched(device, 9);
    EXPECT_EQ(g_waits.load(), 2);
    EXPECT_TRUE(transport.test.capture_pending);
}

// Photo delivery: folder files in sorted order, the generated photo, and the
// simulated transfer speed.

namespace {

// The JPEG start marker FF D8 directly followed by the comment marker FF FE: the camera puts its
// comment ahead of everything else in the picture.
const std::string SOI_COMMENT = "\xFF\xD8\xFF\xFE";

// Collects what the command writes to standard output. A command that cannot be started gives an
// empty string, which then fails the caller's comparison.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[256];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

}  // namespace

TEST_F(SimCamera, FolderFilesInSortedOrder) {
    const std::string dir = zwtest::make_temp_dir("photos");
    // Written out of order; the camera goes by sorted full paths.
    zwtest::write_file_string(dir + "/c.raw", "third");
    zwtest::write_file_string(dir + "/a.jpg", "first");
    zwtest::write_file_string(dir + "/b.jpg", "second");
    mkdir((dir + "/sub").c_str(), 0755);  // folders are not photos
    zwtest::write_file_string(dir + "/sub/d.jpg", "nested");
    set_option("zwcamera.test_photo_path", dir);
    ASSERT_TRUE(open(0));

    // The handle picks the file by remainder. Sorted, the three files are a.jpg, b.jpg and c.raw,
    // so handle 5 gives 5 mod 3 = 2, c.raw, while 3 and 0 both give a.jpg.
    struct Case {
        u32 handle;
        const char* bytes;
        const char* name;
    };
    for (Case c : {Case{5, "third", "c.raw"}, Case{3, "first", "a.jpg"}, Case{1, "second", "b.jpg"},
                   Case{0, "first", "a.jpg"}}) {
        // Asked for before the delivery, because both use `data`. The announced size must match
        // the bytes that follow.
        EXPECT_EQ(announced_size(c.handle), std::string(c.bytes).size()) << c.handle;
        zwtest::StdoutCapture out;
        ASSERT_EQ(read(OP_GetObject, mtpparams_make(c.handle)), OK) << c.handle;
        EXPECT_EQ(payload(data), c.bytes) << c.handle;
        const std::string log = out.take();
        EXPECT_NE(log.find("SIMULATE photo from: " + dir + "/" + c.name), std::string::npos) << log;
        // At 30 MiB/s a few bytes take well under a microsecond, which rounds to 0.00 ms.
        EXPECT_NE(log.find("SIMULATE 0.00 ms download"), std::string::npos) << log;
    }
}

TEST_F(SimCamera, GeneratedPhotoWhenTheFolderGivesNothing) {
    u64 generated_size = 0;
    ASSERT_NE(testphoto_bytes(generated_size), nullptr);
    const std::string empty = zwtest::make_temp_dir("empty");
    const std::string broken = zwtest::make_temp_dir("broken");
    // The link is listed in the folder but its target does not exist, so the one candidate found
    // cannot be read.
    ASSERT_EQ(symlink((broken + "/gone.jpg").c_str(), (broken + "/link.jpg").c_str()), 0);  // does not load
    const std::string not_a_folder = empty + "-file.jpg";
    zwtest::write_file_string(not_a_folder, "a file, not a folder");
    ASSERT_TRUE(open(0));
    for (const std::string& folder : {std::string(), zwtest::home() + "/missing", empty, broken, not_a_folder}) {
        // Changed while the camera is open: the folder is looked up again for later requests, not
        // fixed at opening.
        set_option("zwcamera.test_photo_path", folder);
        const u64 announced = announced_size(2);
        zwtest::StdoutCapture out;
        ASSERT_EQ(read(OP_GetObject, mtpparams_make(2)), OK) << folder;
        // Size and delivery must fall back alike, or the announced size would not fit the photo.
        EXPECT_EQ(payload(data).size(), announced) << folder;
        EXPECT_EQ(out.take().find("SIMULATE photo from"), std::string::npos) << folder;
        const std::string bytes = payload(data);
        EXPECT_EQ(bytes.substr(0, 4), SOI_COMMENT) << folder;
        EXPECT_EQ(bytes.size(), generated_size + 4 + std::string("TEST_0_0 object 2").size()) << folder;
    }
}

TEST_F(SimCamera, GeneratedPhotoHasBytesOfItsOwnPerDelivery) {
    ASSERT_TRUE(open(7));
    ASSERT_EQ(read(OP_GetObject, mtpparams_make(12)), OK);
    const std::string first = payload(data);
    ASSERT_EQ(read(OP_GetObject, mtpparams_make(13)), OK);
    const std::string second = payload(data);
    EXPECT_NE(first, second);

    // Read back by an independent reader.
    const std::string path = zwtest::make_temp_dir("generated") + "/photo.jpg";
    zwtest::write_file_string(path, first);
    // The three -s options make exiftool print bare values, one to a line in the order asked for.
    // The path is quoted for the shell.
    EXPECT_EQ(run("exiftool -s -s -s -ImageWidth -ImageHeight -Comment '" + path + "'"),
              "6000\n4000\nTEST_1_7 object 12\n");

    // The same picture under both comments, made once and shared.
    const size_t first_comment = 4 + std::string("TEST_1_7 object 12").size();
    const size_t second_comment = 4 + std::string("TEST_1_7 object 13").size();
    EXPECT_EQ(first.substr(2 + first_comment), second.substr(2 + second_comment));
    u64 n1 = 0, n2 = 0;
    const u8* a = testphoto_bytes(n1);
    const u8* b = testphoto_bytes(n2);
    // Equal addresses, not just equal contents: the second call returns the picture that the first
    // one made.
    EXPECT_EQ(a, b);
    EXPECT_EQ(first.substr(2 + first_comment), std::string(reinterpret_cast<const char*>(a) + 2, n1 - 2));
}

TEST_F(SimCamera, DeliveryIsPacedAtThirtyMebibytesPerSecond) {
    const std::string dir = zwtest::make_temp_dir("big");
    // 62914560 bytes are 60 MiB, which at 30 MiB/s take 2 s. The contents are no JPEG, as files
    // from the folder are delivered as they are.
    zwtest::write_file_string(dir + "/big.bin", std::string(62914560, '\x5A'));
    set_option("zwcamera.test_photo_path", dir);
    ASSERT_TRUE(open(0));
    zwtest::StdoutCapture out;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(read(OP_GetObject, mtpparams_make(1)), OK);
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_NE(out.take().find("SIMULATE 2000.00 ms download"), std::string::npos);
    // Only a lower bound is checked, since a busy machine may take longer than the simulated time.
    EXPECT_GE(spent, std::chrono::milliseconds(2000));
    EXPECT_EQ(mtpbuffer_num_bytes(data), 62914560u);
}

// The simulated camera under the Nikon protocol: a capture task through the
// PTP device, the object found by polling (DeviceReady, then GetEvent), and
// its download saved by the photo hand-off.
TEST_F(SimCamera, NikonCaptureAndDownloadThroughThePtpDevice) {
    const std::string dir = zwtest::make_temp_dir("downloads");
    ASSERT_TRUE(zwtest::edit_camera_options([&](cameraoptions_t& o) {
        string_set_cstr(o.download_path, dir.c_str());
        string_set_cstr(o.fallback_path, dir.c_str());
        string_set_cstr(o.filename_expression, "[O]");
    }));

    ASSERT_TRUE(open(3));
    ASSERT_EQ(device.protocol, NIKON);
    ASSERT_TRUE(mtpdevice_connect(device));
    device.storage_mode = CAMERASTORAGE_Both;
    // Clears the update lists before the capture, because the loop below expects the tasks it
    // finds completed to be number 7.
    mtpdevice_clear_updates(device);

    ASSERT_TRUE(mtpdevice_capture(device, nullptr, 7));
    bool done = false;
    // Each poll lets the device ask whether the camera is ready and fetch its events. 300 rounds
    // of 10 ms give at least 3 s for a capture of 200 ms.
    for (int i = 0; i < 300 && !done; ++i) {
        mtpdevice_poll(device);
        for (const mtpdevicetask_t& t : device.completed_tasks) {
            EXPECT_EQ(t.task_id, 7u);
            EXPECT_TRUE(t.success);
            done = true;
        }
        if (!done) usleep(10000);
    }
    ASSERT_TRUE(done);
    ASSERT_EQ(array_size(device.objects), 1u);
    // Borrowed from the device's list and last used before the updates are cleared below.
    mtpobject_t* object = array_get(device.objects, 0);
    EXPECT_EQ(s(object->info.filename), "TEST_1.jpg");
    ASSERT_TRUE(mtpdevice_can_download(device));
    // Runs the download on this thread, so the photo is already saved when the call returns and no
    // further polling is needed.
    mtpdevice_run_downloads(device);
    EXPECT_TRUE(object->is_saved);
    mtpdevice_clear_updates(device);

    stringarray_t files;
    stringarray_init(files);
    string_t folder;
    string_init(folder);
    string_set_cstr(folder, dir.c_str());
    filesys_list_files(folder, false, files);
    ASSERT_EQ(stringarray_size(files), 1u);
    const std::string saved = zwtest::read_file_string(string_cstr(stringarray_get(files, 0)));
    EXPECT_EQ(saved.substr(0, 4), SOI_COMMENT);
    // Camera and handle in the comment tie the saved file to this capture: camera 3 on port 3,
    // first object.
    EXPECT_NE(saved.find("TEST_3_3 object 1"), std::string::npos);
    string_term(folder);
    stringarray_term(files);
}

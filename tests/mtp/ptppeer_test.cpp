// The scripted peer's own behaviour that other tests rely on: the byte form
// (a recorded session replays to the same camera state), strict scripts,
// events from another thread, timed events, and objects served whole and in
// parts.
#include <thread>

#include <gtest/gtest-spi.h>

#include "device_fixture.h"

using namespace zw;
using namespace zwtest;

namespace {

class Peer : public DeviceTest {};

// Set-up, connect and an update of every property slot.
void run_session(mtpdevice_t& d, ptppeer_t& p) {
    // When the attach fails, connect and the updates are skipped, and the caller sees the device
    // as it was after init.
    if (!ptppeer_attach(p, d)) return;
    mtpdevice_connect(d);
    // Reading every slot puts an answer for each into the recording, and the replay then goes
    // through the same calls in the same order.
    for (mtpcameraproperty_t& s : d.properties) mtpcameraproperty_update(s, d);
}

// Copies the slot values into std::string, so that the snapshot stays usable after mtpdevice_term
// has torn the device down.
std::vector<std::string> values(mtpdevice_t& d) {
    std::vector<std::string> out;
    for (const camerapropertyslot_t& s : d.camera.properties) out.push_back(string_cstr(s.value));
    return out;
}

}  // namespace

TEST_F(Peer, ByteFormReplaysARecordedSession) {
    for (int which = 0; which < 2; ++which) {
        mtpdevice_t d;
        mtpdevice_init(d);
        ptppeer_t p;
        if (which == 0)
            ptppeer_standard_camera(p);
        else
            full_camera(p);
        // Recording starts before the session, because the replay also begins at attach and needs
        // the answers from the very first operation on.
        p.recording = true;
        run_session(d, p);
        const std::vector<std::string> live = values(d);
        const std::string key = string_cstr(d.camera.key);
        mtpdevice_clear_updates(d);
        mtpdevice_term(d);
        ASSERT_FALSE(p.recorded.empty());

        mtpdevice_t r;
        mtpdevice_init(r);
        ptppeer_t replay;
        ptppeer_init(replay);
        // The replaying peer gets nothing but the recorded bytes. No camera table is set up for
        // it, so equal values and an equal key below can only come from the recording.
        ptppeer_set_answer_bytes(replay, p.recorded);
        run_session(r, replay);
        EXPECT_EQ(values(r), live);
        EXPECT_EQ(std::string(string_cstr(r.camera.key)), key);
        EXPECT_EQ(ptppeer_operations(replay), ptppeer_operations(p));
        // Past the recorded answers the camera is gone.
        EXPECT_FALSE(mtpdevice_execute(r, 0x1002, mtpparams_make(1)));
        // True is the result expected once the camera has gone, so it must not be read as a sign
        // of a working link.
        EXPECT_TRUE(mtpdevice_check_communication(r));
        mtpdevice_clear_updates(r);
        mtpdevice_term(r);
    }
}

TEST_F(Peer, StrictScriptNamesTheUnexpectedCommand) {
    ASSERT_TRUE(setup());
    // Set only after setup(), whose own operations have no steps in the script.
    peer.strict = true;
    ptpstep_t step;
    step.operation = 0x1002;
    step.check_params = true;
    step.params = {1};
    step.answer = ptpanswer_response(0x201E);  // SessionAlreadyOpen
    ptppeer_add_step(peer, step);
    // Operation and parameter match the step, so nothing is reported to gtest. The call is false
    // merely because the scripted response is an error.
    EXPECT_FALSE(mtpdevice_execute(device, 0x1002, mtpparams_make(1)));
    EXPECT_EQ(peer.transcript.back().response, 0x201Eu);
    // The first call used up its step, so the same one is queued again, this time to be met by a
    // different operation.
    ptppeer_add_step(peer, step);
    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        // The mismatch is reported as a gtest failure on this thread. The reporter catches it, and
        // the inner scope ends the interception before the assertions below, which must count as
        // real ones.
        mtpdevice_execute(device, 0x1003, mtpparams_make());
    }
    ASSERT_EQ(failures.size(), 1);
    EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("expected operation 0x1002, got 0x1003"),
              std::string::npos);
}

TEST_F(Peer, EventsFromAnotherThreadInOrder) {
    // Another thread queues while this one takes them: oldest first.
    std::thread t([&] {
        // Each event carries its index as parameter, so the reading loop can tell a lost, doubled
        // or reordered event from the expected one.
        for (uint32_t i = 0; i < 100; ++i) ptppeer_queue_event(peer, 0x4002, {i});
    });
    mtpdeviceevent_t e{};
    // The index advances only when an event was taken. An empty queue just means that the other
    // thread has not got that far, so the loop yields and tries again.
    for (uint32_t i = 0; i < 100;) {
        if (!ptppeer_pop_event(e, &peer)) {
            std::this_thread::yield();
            continue;
        }
        EXPECT_EQ(e.param, i);
        ++i;
    }
    t.join();
    // One event waits for a transaction count and the other for a time. setup() makes the two
    // transactions that release the first, and the sleep of 25 ms outlasts the 20 ms of the
    // second.
    ptppeer_queue_event_at(peer, 2, 0x400D);
    ptppeer_queue_event_after(peer, 20, 0x4008);
    EXPECT_FALSE(ptppeer_has_event(&peer));  // neither transaction 2 nor 20 ms yet
    ASSERT_TRUE(setup());                    // GetDeviceInfo and GetObjectPropsSupported
    ASSERT_TRUE(ptppeer_pop_event(e, &peer));
    EXPECT_EQ(e.code, 0x400Du);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(ptppeer_pop_event(e, &peer));
    EXPECT_EQ(e.code, 0x4008u);
    EXPECT_EQ(e.param, 0u);
}

TEST_F(Peer, ObjectsWholeAndInParts) {
    ASSERT_TRUE(setup());
    const uint32_t h = ptppeer_add_object(peer, 0x3801, "IMG_0001.JPG", 100000);
    mtpbuffer_t buf;
    mtpbuffer_init(buf);
    ASSERT_TRUE(mtpdevice_execute_read(device, buf, 0x1009, mtpparams_make(h)));
    ASSERT_EQ(mtpbuffer_num_bytes(buf), 100000u);
    const u8* p = mtpbuffer_ptr(buf);
    // The default content is a function of the offset alone, so one byte deep inside the object
    // shows that the data is neither shifted nor cut.
    EXPECT_EQ(p[77777], ptppeer_default_byte(77777));
    // Asks for up to 4096 bytes from offset 99990 of 100000, so only the last 10 exist and the
    // answer is shortened to them. Byte 3 of the part is byte 99993 of the object.
    ASSERT_TRUE(mtpdevice_execute_read(device, buf, 0x101B, mtpparams_make(h, 99990, 4096)));
    ASSERT_EQ(mtpbuffer_num_bytes(buf), 10u);
    EXPECT_EQ(mtpbuffer_ptr(buf)[3], ptppeer_default_byte(99993));
    ASSERT_TRUE(mtpdevice_execute_read(device, buf, 0x1008, mtpparams_make(h)));
    mtpobjectinfo_t info;
    mtpobjectinfo_init(info);
    u64 cursor = 0;
    ASSERT_TRUE(mtpobjectinfo_read(info, 0, h, buf, cursor));
    EXPECT_EQ(info.num_bytes, 100000u);
    EXPECT_STREQ(string_cstr(info.filename), "IMG_0001.JPG");
    mtpobjectinfo_term(info);

    // Capture adds an object and queues ObjectAdded, then CaptureComplete.
    EXPECT_TRUE(mtpdevice_execute(device, 0x100E, mtpparams_make()));
    mtpdeviceevent_t e{};
    ASSERT_TRUE(ptppeer_pop_event(e, &peer));
    EXPECT_EQ(e.code, 0x4002u);
    // The event's parameter is the handle of the new object, which must already be in the table
    // when the event is taken.
    EXPECT_EQ(peer.objects.count(e.param), 1u);
    ASSERT_TRUE(ptppeer_pop_event(e, &peer));
    EXPECT_EQ(e.code, 0x400Du);
    EXPECT_TRUE(mtpdevice_execute(device, 0x100B, mtpparams_make(h)));
    // The first delete removed the handle, so the same request now fails.
    EXPECT_FALSE(mtpdevice_execute(device, 0x100B, mtpparams_make(h)));
    mtpbuffer_term(buf);
}

TEST_F(Peer, ContainerFace) {
    // Builds a command container: a little-endian length of 12 header bytes plus 4 for each
    // parameter, type 1, the operation and the transaction id. One parameter gives a length of 16.
    auto command = [](uint16_t op, uint32_t tid, std::vector<uint32_t> params) {
        ptp_builder b;
        b.u32(uint32_t(12 + 4 * params.size())).u16(1).u16(op).u32(tid);
        for (uint32_t p : params) b.u32(p);
        return b.bytes;
    };
    ptpcontainers_t out;
    ASSERT_TRUE(ptppeer_containers(peer, 0, command(0x1001, 5, {}), nullptr, out));
    const bytes_t info = peer.deviceinfo;
    ASSERT_EQ(out.data.size(), 12 + info.size());
    EXPECT_EQ(out.data[0] | (out.data[1] << 8), int(12 + info.size()));
    EXPECT_EQ(out.data[4], 2);  // data container
    EXPECT_EQ(out.data[6] | (out.data[7] << 8), 0x1001);
    EXPECT_EQ(out.data[8], 5);  // the command's transaction id
    EXPECT_EQ(bytes_t(out.data.begin() + 12, out.data.end()), info);
    // Length 12, type 3, response 0x2001 with its low byte first, then transaction id 5 repeated
    // from the command.
    EXPECT_EQ(out.response, (bytes_t{12, 0, 0, 0, 3, 0, 0x01, 0x20, 5, 0, 0, 0}));

    // A write: the host's data container carries the value.
    ptp_builder value;
    // 14 is the 12-byte header plus a two-byte value. Type 2 marks data, operation and transaction
    // id repeat those of the command, and 4 is the value to store.
    value.u32(14).u16(2).u16(0x1016).u32(6).u16(4);
    ASSERT_TRUE(ptppeer_containers(peer, 0, command(0x1016, 6, {0x5005}), &value.bytes, out));
    EXPECT_TRUE(out.data.empty());
    EXPECT_EQ(out.response[6] | (out.response[7] << 8), 0x2001);
    EXPECT_EQ(peer.properties[0x5005].current.i, 4u);

    // Faults are the containers themselves.
    ptppeer_add_rule(peer, 0x1004, 1, ptpanswer_fault(ptpfault_t::WrongTid));
    // The third argument picks the occurrence of the operation, so three successive 0x1004
    // commands meet the three faults in turn.
    ptppeer_add_rule(peer, 0x1004, 2, ptpanswer_fault(ptpfault_t::LyingLength, 100));
    ptppeer_add_rule(peer, 0x1004, 3, ptpanswer_fault(ptpfault_t::Stall));
    ASSERT_TRUE(ptppeer_containers(peer, 0, command(0x1004, 7, {}), nullptr, out));
    // The command had id 7, and the fault answers with the next one.
    EXPECT_EQ(out.data[8], 8);
    ASSERT_TRUE(ptppeer_containers(peer, 0, command(0x1004, 8, {}), nullptr, out));
    // The header claims 100 bytes more than the container really holds.
    EXPECT_EQ(out.data[0] | (out.data[1] << 8), int(out.data.size() + 100));
    ASSERT_TRUE(ptppeer_containers(peer, 0, command(0x1004, 9, {}), nullptr, out));
    // A stall still counts as a handled command, hence the true result, but neither container is
    // produced.
    EXPECT_TRUE(out.data.empty());
    EXPECT_TRUE(out.response.empty());
    // Three bytes cannot hold the 12-byte header, so the command is refused outright.
    EXPECT_FALSE(ptppeer_containers(peer, 0, bytes_t{1, 2, 3}, nullptr, out));

    ptppeer_queue_event(peer, 0x4002, {0x11});
    bytes_t event;
    ASSERT_TRUE(ptppeer_event_container(peer, event));
    // Length 16 covers the header and one parameter; type 4 marks an event, and its transaction id
    // is 0.
    EXPECT_EQ(event, (bytes_t{16, 0, 0, 0, 4, 0, 0x02, 0x40, 0, 0, 0, 0, 0x11, 0, 0, 0}));
    EXPECT_FALSE(ptppeer_event_container(peer, event));
}

TEST_F(Peer, DelaysVendorOperationsAndVanishingInAData) {
    ASSERT_TRUE(setup());
    // A vendor operation that reads the peer's tables and queues an event.
    peer.vendor[{MTPPROTOCOL_Standard, 0x9820}] = [](ptppeer_t& p, const std::vector<uint32_t>& params,
                                                     const bytes_t& data_out) {
        ptppeer_queue_event(p, 0xC101, {uint32_t(p.storages.size())});
        ptp_builder b;
        // Echoes the parameter and the size of the host's data. A read sends none, so 77 gives the
        // bytes of 77 followed by four zeros.
        b.u32(params.at(0)).u32(uint32_t(data_out.size()));
        return ptpvendor_result_t{0x2001, {}, b.bytes};
    };
    mtpbuffer_t buf;
    mtpbuffer_init(buf);
    ASSERT_TRUE(mtpdevice_execute_read(device, buf, 0x9820, mtpparams_make(77)));
    EXPECT_EQ(zwtest::payload(buf), (bytes_t{77, 0, 0, 0, 0, 0, 0, 0}));
    mtpdeviceevent_t e{};
    ASSERT_TRUE(ptppeer_pop_event(e, &peer));
    EXPECT_EQ(e.code, 0xC101u);
    EXPECT_EQ(e.param, 1u);

    // A delay before every answer, measured in the transcript.
    peer.delay_ms = 20;
    EXPECT_TRUE(mtpdevice_execute(device, 0x1002, mtpparams_make(1)));
    // The bound is a millisecond under the delay, to leave room for timer rounding.
    EXPECT_GE(peer.transcript.back().duration_ms, 19.0);
    peer.delay_ms = 0;

    // The camera goes away in the middle of a data phase: part of the data,
    // then 0x2002 and nothing more, no events.
    const uint32_t h = ptppeer_add_object(peer, 0x3801, "IMG_0002.JPG", 5000);
    ptppeer_add_rule(peer, 0x1009, 1, ptpanswer_fault(ptpfault_t::VanishInData, 1000));
    // Queued before the camera vanishes, so the check below shows that even an event already
    // waiting is withheld afterwards.
    ptppeer_queue_event(peer, 0x4002, {h});
    EXPECT_FALSE(mtpdevice_execute_read(device, buf, 0x1009, mtpparams_make(h)));
    EXPECT_EQ(peer.transcript.back().response, 0x2002u);
    EXPECT_FALSE(ptppeer_has_event(&peer));
    EXPECT_FALSE(mtpdevice_execute(device, 0x1002, mtpparams_make(1)));
    EXPECT_TRUE(mtpdevice_check_communication(device));
    mtpbuffer_term(buf);
}

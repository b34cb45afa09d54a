// PTP transactions: command texts, log lines and levels, the hex dump, failure
// counting and the communication check, latches and missing callbacks.
#include "device_fixture.h"

using namespace zw;
using namespace zwtest;

namespace {

// Runs against a camera that is set up but not connected: identification provides the serial that
// prefixes the log lines, and the transactions need no more than that.
class Transaction : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        ASSERT_TRUE(setup());
        mtpdevice_clear_updates(device);
    }
    std::string command(u32 op, const mtpparams_t& p) {
        string_t text;
        string_init(text);
        mtpdevice_format_command(device, op, p, text);
        // Copies the text out before string_term releases it.
        std::string out = string_cstr(text);
        string_term(text);
        return out;
    }
    // Not initialised by the fixture. A test that uses it calls mtpbuffer_init first and
    // mtpbuffer_term at its end.
    mtpbuffer_t buf;
};

}  // namespace

TEST_F(Transaction, CommandTexts) {
    // Parameters are printed in lowercase hexadecimal without a prefix: 16 becomes 10 and
    // 4294967295 becomes ffffffff. A zero between others is kept.
    EXPECT_EQ(command(0x1014, mtpparams_make(16, 0, 4294967295u)), "GetDevicePropDesc(10,0,ffffffff)");
    EXPECT_EQ(command(0x100E, mtpparams_make()), "InitiateCapture()");
    // An operation without a known name still shows its parameters.
    EXPECT_EQ(command(0x9999, mtpparams_make(1)), "Unknown(1)");
    // Filled in directly as a count followed by the values; all five have to appear.
    mtpparams_t five{5, {1, 2, 3, 4, 0xABCDEF}};
    EXPECT_EQ(command(0x101B, five), "GetPartialObject(1,2,3,4,abcdef)");
}

TEST_F(Transaction, SuccessAndFailureLines) {
    mtpbuffer_init(buf);
    StdoutCapture out;
    EXPECT_TRUE(mtpdevice_execute(device, 0x1002, mtpparams_make(1)));
    EXPECT_TRUE(mtpdevice_execute_read(device, buf, 0x1015, mtpparams_make(0x5001)));
    // The read above left its data in the buffer. Without the reset the two bytes for the property
    // would not be the whole payload.
    mtpbuffer_reset(buf);
    mtpbuffer_write_uint16(buf, 4);
    EXPECT_TRUE(mtpdevice_execute_write(device, buf, 0x1016, mtpparams_make(0x5005)));
    std::string log = out.take();
    EXPECT_NE(log.find("Info:  0] 12345] sent PTP command to device: OpenSession(1)"), std::string::npos) << log;
    EXPECT_EQ(log.find("read PTP data from device"), std::string::npos);  // Trace only
    // A property write is logged under the name of the property, not as a command with its
    // parameters.
    EXPECT_NE(log.find("12345] sent PTP property to device: WhiteBalance"), std::string::npos);

    // A rule for operation 0 applies to any operation: the five different codes below are all
    // answered with 0x2019, Device_Busy.
    ptppeer_add_rule(peer, 0, 0, ptpanswer_response(0x2019));
    StdoutCapture out2;
    EXPECT_FALSE(mtpdevice_execute(device, 0x1002, mtpparams_make(1)));
    EXPECT_FALSE(mtpdevice_execute_read(device, buf, 0x1014, mtpparams_make(0x5001)));
    EXPECT_FALSE(mtpdevice_execute_read(device, buf, 0x1004, mtpparams_make()));
    EXPECT_FALSE(mtpdevice_execute_write(device, buf, 0x1016, mtpparams_make(0x5005)));
    EXPECT_FALSE(mtpdevice_execute_write(device, buf, 0x100C, mtpparams_make()));
    log = out2.take();
    // Operations on a property add its name after the command, so 5001 is followed by
    // BatteryLevel; the others go straight to the response. The texts stop at the bracket because
    // the rest is not checked.
    const char* lines[] = {
        "Error:  0] 12345] failed to execute PTP command: OpenSession(1) - Device_Busy (",
        "12345] failed to execute PTP read: GetDevicePropDesc(5001) - BatteryLevel - Device_Busy (",
        "12345] failed to execute PTP read: GetStorageIDs() - Device_Busy (",
        "12345] failed to execute PTP write: SetDevicePropValue(5005) - WhiteBalance - Device_Busy (",
        "12345] failed to execute PTP write: SendObjectInfo() - Device_Busy (",
    };
    for (const char* line : lines) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // Each busy answer counts as a minor error, whichever kind of transaction it was. Five of them
    // are not yet enough to fail the device.
    EXPECT_EQ(device.num_minor_errors, 5u);
    EXPECT_EQ(device.num_fatal_errors, 0u);
    EXPECT_FALSE(mtpdevice_check_communication(device));
    mtpbuffer_term(buf);
}

TEST_F(Transaction, HexDumpOnlyWithTraceAndAtMost64Bytes) {
    mtpbuffer_init(buf);
    ptppeer_add_rule(peer, 0x1009, 0, ptpanswer_data(bytes_t(200, 0xAB)));
    ptppeer_add_rule(peer, 0x1008, 0, ptpanswer_data(bytes_t(3, 0xCD)));
    {
        // The inner block ends this capture before the next one begins.
        StdoutCapture out;
        EXPECT_TRUE(mtpdevice_execute_read(device, buf, 0x1009, mtpparams_make(1)));
        EXPECT_EQ(out.take().find("PTP output transfer data"), std::string::npos);
    }
    log_set_levels(LOGLEVEL_Trace, LOGCATEGORY_Camera, true);
    StdoutCapture out;
    EXPECT_TRUE(mtpdevice_execute_read(device, buf, 0x1009, mtpparams_make(1)));
    EXPECT_TRUE(mtpdevice_execute_read(device, buf, 0x1008, mtpparams_make(1)));
    // The levels belong to no device and would stay in force for later tests, so Trace is switched
    // off before anything is checked.
    log_set_levels(LOGLEVEL_Trace, LOGCATEGORY_Camera, false);
    const std::string log = out.take();
    EXPECT_NE(log.find("12345] read PTP data from device: GetObject(1)"), std::string::npos) << log;
    // The header gives the full size of 200 bytes even though only the first 64 are dumped.
    EXPECT_NE(log.find("12345] PTP output transfer data: GetObject(1)\n200 bytes (showing max 64)\n"),
              std::string::npos);
    EXPECT_NE(log.find("PTP output transfer data: GetObjectInfo(1)\n3 bytes (showing max 64)\n"), std::string::npos);
    // Four dump lines of 16 bytes for the 200-byte object: offsets 0 to 0x30, never 0x40.
    EXPECT_NE(log.find("00000030"), std::string::npos);
    EXPECT_EQ(log.find("00000040"), std::string::npos);
    // 64 dumped bytes make 16 groups of four. Dumping all 200 bytes would give more.
    EXPECT_EQ(count_of(log, "AB AB AB AB"), 16u);
    mtpbuffer_term(buf);
}

TEST_F(Transaction, ZeroReadsFailTheDeviceAtTheSixth) {
    mtpbuffer_init(buf);
    ptppeer_add_rule(peer, 0x1004, 0, ptpanswer_fault(ptpfault_t::EmptyData));
    StdoutCapture out;
    // An empty answer still counts as a successful read, so only the counter shows the trouble.
    // Five are tolerated, and the sixth fails the device.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(mtpdevice_execute_read(device, buf, 0x1004, mtpparams_make()));
    EXPECT_FALSE(mtpdevice_check_communication(device));
    EXPECT_TRUE(mtpdevice_execute_read(device, buf, 0x1004, mtpparams_make()));
    EXPECT_TRUE(mtpdevice_check_communication(device));
    // Asking again gives the same answer, but the log line with the totals must appear only once.
    EXPECT_TRUE(mtpdevice_check_communication(device));
    const std::string log = out.take();
    EXPECT_EQ(count_of(log, "12345] zero sized PTP read from device: GetStorageIDs()"), 6u);
    EXPECT_EQ(count_of(log, "12345] communication issues detected for camera: 0 fatal, 0 minor, 6 zero reads"), 1u);
    EXPECT_TRUE(device.has_failed);
    EXPECT_FALSE(mtpdevice_is_ready(device));
    mtpbuffer_term(buf);
}

TEST_F(Transaction, FatalResponsesFailTheDeviceAtOnce) {
    for (u16 code : {0x2002, 0x2003}) {
        // Resets the error counters, so each code is seen to count exactly one fatal error.
        mtpdevice_reset(device);
        // Removes the rule of the previous round, so that it cannot answer in place of the new
        // code.
        peer.rules.clear();
        ptppeer_add_rule(peer, 0x1002, 0, ptpanswer_response(code));
        EXPECT_FALSE(mtpdevice_execute(device, 0x1002, mtpparams_make(1)));
        EXPECT_EQ(device.num_fatal_errors, 1u) << code;
        // A single fatal error is enough, unlike the minor errors and empty reads, which are
        // tolerated up to a point.
        EXPECT_TRUE(mtpdevice_check_communication(device)) << code;
    }
}

TEST_F(Transaction, LatchCancelAndCaptureGeneralErrorAreNotCounted) {
    peer.cancel_next_latch = true;
    StdoutCapture out;
    EXPECT_FALSE(mtpdevice_execute(device, 0x100E, mtpparams_make()));
    // The same code is fatal for OpenSession in the test above. As an answer to InitiateCapture it
    // must be neither logged as a failure nor counted.
    ptppeer_add_rule(peer, 0x100E, 0, ptpanswer_response(0x2002));
    EXPECT_FALSE(mtpdevice_execute(device, 0x100E, mtpparams_make()));
    EXPECT_EQ(out.take().find("failed to execute"), std::string::npos);
    EXPECT_EQ(device.num_minor_errors, 0u);
    EXPECT_EQ(device.num_fatal_errors, 0u);
    EXPECT_FALSE(mtpdevice_check_communication(device));
    EXPECT_EQ(ptppeer_count(peer, 0x100E), 2u);
    // Two captures were sent, so the last entry but one belongs to the first, the one whose latch
    // was cancelled.
    EXPECT_EQ(peer.transcript[peer.transcript.size() - 2].response, MTPRESPONSE_LATCH_CANCELLED);
}

TEST_F(Transaction, MissingCallbacksGiveFalseWithoutALine) {
    mtpbuffer_init(buf);
    device.execute = nullptr;
    device.execute_read = nullptr;
    device.execute_write = nullptr;
    const size_t mark = ptppeer_mark(peer);
    StdoutCapture out;
    // A missing callback is not a communication error: the call returns false, but nothing is
    // logged, sent or counted.
    EXPECT_FALSE(mtpdevice_execute(device, 0x1002, mtpparams_make()));
    EXPECT_FALSE(mtpdevice_execute_read(device, buf, 0x1001, mtpparams_make()));
    EXPECT_FALSE(mtpdevice_execute_write(device, buf, 0x1016, mtpparams_make(0x5005)));
    EXPECT_EQ(out.take().find("12345]"), std::string::npos);
    EXPECT_TRUE(ptppeer_sent_nothing(peer, mark));
    EXPECT_EQ(device.num_minor_errors, 0u);
    mtpbuffer_term(buf);
}

TEST_F(Transaction, ApplyLatch) {
    // No latch is waiting after set-up, so nothing may be sent.
    mtpdevice_apply_latch(device);
    EXPECT_TRUE(peer.latches.empty());
    device.latch_index = 7;
    mtpdevice_apply_latch(device);
    // The first call sent index 7 and set the field back to -1, so this one finds nothing to do
    // and the peer sees a single latch.
    mtpdevice_apply_latch(device);
    EXPECT_EQ(peer.latches, std::vector<int32_t>{7});
    EXPECT_EQ(device.latch_index, -1);
    device.latch_index = 3;
    device.set_latch = nullptr;
    mtpdevice_apply_latch(device);
    // Without the callback the latch cannot be sent, and the index is kept instead of being
    // dropped unsent.
    EXPECT_EQ(device.latch_index, 3);
}

TEST_F(Transaction, ResponseParametersComeBack) {
    peer.vendor[{0, 0x9810}] = [](ptppeer_t&, const std::vector<uint32_t>& p, const bytes_t&) {
        // Answers OK (0x2001) with two parameters derived from the request: 41 + 1 = 42, and a
        // fixed 99. The first shows that the request's parameter arrived, the second that more
        // than one value comes back.
        return ptpvendor_result_t{0x2001, {p.at(0) + 1, 99}, {}};
    };
    mtpparams_t response{};
    EXPECT_TRUE(mtpdevice_execute_params(device, 0x9810, mtpparams_make(41), response));
    EXPECT_EQ(response.num_params, 2u);
    EXPECT_EQ(response.values[0], 42u);
    EXPECT_EQ(response.values[1], 99u);
}

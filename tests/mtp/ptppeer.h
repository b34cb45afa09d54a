// The scripted PTP peer: a camera at the other end of the cable for tests,
// fuzz targets and benchmarks. It answers through the six transport callbacks
// of a PTP device as ISO 15740 says (DeviceInfo, a property table, storages,
// objects, capture), and lets a test add vendor operations, rules that replace
// answers, strict scripts, container faults, delays and stalls, a camera that
// vanishes, events from any thread, trigger latches, a transcript of every
// call, and a byte form of the answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ptp_builder.h"
#include "ptp_fixtures.h"
#include "zw/mtp/mtpdevice.h"

namespace zwtest {

using bytes_t = std::vector<uint8_t>;

// A property value: integers in `i` (two's complement in the low bytes of
// their width), texts in `s`, the elements of an array type in `items`.
struct ptpvalue_t {
    uint64_t i = 0;
    std::string s;
    std::vector<uint64_t> items;
};

enum class ptpwrite_t { Accept, Refuse, Ignore };

struct ptpproperty_t {
    uint16_t code = 0;
    uint16_t datatype = 0x0004;  // UINT16
    uint8_t getset = 1;
    ptpvalue_t default_value;
    ptpvalue_t current;
    uint8_t form = 0;  // 0 None, 1 Range, 2 Enumeration
    ptpvalue_t min, max, step;
    std::vector<ptpvalue_t> values;
    ptpwrite_t write = ptpwrite_t::Accept;
    uint16_t refuse_code = 0x2019;  // DeviceBusy
};

// An object: its ObjectInfo bytes (the size field is kept equal to the
// object's size) and its bytes, given or computed (byte i = generate(i)).
struct ptpobject_t {
    uint32_t handle = 0;
    uint32_t storage = 0x00010001;
    bytes_t info;
    bytes_t data;
    uint64_t size = 0;
    uint8_t (*generate)(uint64_t index) = nullptr;
    bytes_t persistent_id = bytes_t(16, 0);
};

uint8_t ptppeer_default_byte(uint64_t index);

// How an answer's data container leaves the peer.
enum class ptpfault_t {
    None,
    Short,        // `fault_bytes` fewer payload bytes than the dataset
    Long,         // `fault_bytes` more payload bytes than the dataset
    EmptyData,    // OK with an empty data phase
    WrongType,    // a container of the wrong type: answered 0x2007
    WrongTid,     // another transaction id: answered 0x2004
    LyingLength,  // the header claims more than arrived: the bytes as received
    Stall,        // no answer: 0x2002 after the delay, as a time-out
    VanishInData  // part of the data (`fault_bytes`), then 0x2002 and the camera is gone
};

struct ptpevent_t {
    uint16_t code = 0;
    std::vector<uint32_t> params;
};

// A full answer that replaces the camera's own.
struct ptpanswer_t {
    bool has_response = false;  // false: the camera's own answer (faults, events and delay still apply)
    uint16_t response = 0x2001;
    std::vector<uint32_t> params;
    bool has_data = false;
    bytes_t data;
    ptpfault_t fault = ptpfault_t::None;
    uint64_t fault_bytes = 0;
    std::vector<ptpevent_t> events;  // queued after the answer
    int delay_ms = 0;
};

// A rule: the answer for the n-th occurrence of an operation (0: every one)
// or for transaction number k (1-based, 0: any).
struct ptprule_t {
    uint32_t operation = 0;
    uint32_t occurrence = 0;
    uint32_t transaction = 0;
    ptpanswer_t answer;
    bool used = false;
};

// A script step: the command expected next and its answer.
struct ptpstep_t {
    uint32_t operation = 0;
    bool check_params = false;
    std::vector<uint32_t> params;
    bool check_data = false;
    bytes_t data_out;
    ptpanswer_t answer;
};

struct ptppeer_t;

// A vendor operation: parameters and data-out bytes in; response code,
// response parameters and data-in bytes out.
struct ptpvendor_result_t {
    uint16_t response = 0x2001;
    std::vector<uint32_t> params;
    bytes_t data;
    // Instead of `data`: bytes the caller keeps, sent without a copy of the
    // peer's own, as object bytes are.
    const bytes_t* view = nullptr;
    // The camera's own answer instead (a responder that takes only some
    // parameters of a standard operation).
    bool standard = false;
};
using ptpvendor_fn =
    std::function<ptpvendor_result_t(ptppeer_t& peer, const std::vector<uint32_t>& params, const bytes_t& data_out)>;

enum class ptpcallback_t { Execute, ExecuteRead, ExecuteWrite, HasEvent, PopEvent, SetLatch };

struct ptpcall_t {
    ptpcallback_t callback;
    uint32_t protocol = 0;
    uint32_t operation = 0;
    std::vector<uint32_t> params;
    bytes_t data_out;
    uint32_t response = 0;
    double duration_ms = 0;
    int32_t latch = -1;
};

struct ptppeer_t {
    // The camera
    bytes_t deviceinfo;
    std::map<uint16_t, ptpproperty_t> properties;
    std::vector<uint32_t> storages;
    std::map<uint32_t, ptpobject_t> objects;
    std::map<uint16_t, bytes_t> object_props;  // GetObjectPropsSupported answers by format
    uint32_t next_handle = 1;
    ptpobject_t capture_template;  // what InitiateCapture adds
    bool capture_complete_event = true;
    std::map<std::pair<uint32_t, uint32_t>, ptpvendor_fn> vendor;  // (protocol, operation)

    // Scripting
    std::vector<ptprule_t> rules;
    std::deque<ptpstep_t> script;
    bool strict = false;
    int delay_ms = 0;        // before every answer
    uint32_t vanish_at = 0;  // from this transaction on (1-based), 0: never
    bool vanished = false;
    bool cancel_next_latch = false;

    // Byte form
    bool from_bytes = false;
    bytes_t answer_bytes;
    size_t answer_pos = 0;
    bool recording = false;
    bytes_t recorded;

    // Record of the session
    uint32_t num_transactions = 0;
    std::map<uint32_t, uint32_t> occurrences;
    std::vector<ptpcall_t> transcript;
    std::vector<int32_t> latches;

    // Events: guarded, so that other threads may queue them.
    std::mutex event_mutex;
    struct queued_t {
        ptpevent_t event;
        uint32_t at_transaction = 0;
        std::chrono::steady_clock::time_point due{};
    };
    std::deque<queued_t> events;
};

// The camera

void ptppeer_init(ptppeer_t& peer);
// A camera from a DeviceInfo fixture; the fixture's properties get no table
// entries (add them with ptppeer_add_property).
void ptppeer_set_deviceinfo(ptppeer_t& peer, const deviceinfo_fixture& info);
void ptppeer_set_deviceinfo_bytes(ptppeer_t& peer, const bytes_t& bytes);
void ptppeer_add_property(ptppeer_t& peer, const ptpproperty_t& prop);
ptpproperty_t ptpproperty_enum(uint16_t code, uint16_t datatype, uint64_t current, const std::vector<uint64_t>& values,
                               uint8_t getset = 1);
ptpproperty_t ptpproperty_range(uint16_t code, uint16_t datatype, uint64_t current, uint64_t min, uint64_t max,
                                uint64_t step, uint8_t getset = 1);
ptpproperty_t ptpproperty_text(uint16_t code, const std::string& current, uint8_t getset = 1);
ptpproperty_t ptpproperty_texts(uint16_t code, const std::string& current, const std::vector<std::string>& values,
                                uint8_t getset = 1);
// A read-only property without a form (a status the camera reports).
ptpproperty_t ptpproperty_flag(uint16_t code, uint16_t datatype, uint64_t current);
// Sets an integer property's current value (nothing when the table lacks it).
void ptppeer_set_current(ptppeer_t& peer, uint16_t code, uint64_t value);
// The property table in code order.
std::vector<ptpproperty_t> ptppeer_table(const ptppeer_t& peer);
// `n` bytes of the peer's default pattern (ptppeer_default_byte).
bytes_t ptppeer_default_bytes(size_t n);
uint32_t ptppeer_add_object(ptppeer_t& peer, uint16_t format, const std::string& filename, uint64_t size,
                            const bytes_t* data = nullptr);
// The standard camera of the tests: the Ricoh fixture, its properties and one card.
void ptppeer_standard_camera(ptppeer_t& peer);

// Scripting

void ptppeer_add_rule(ptppeer_t& peer, uint32_t operation, uint32_t occurrence, const ptpanswer_t& answer);
void ptppeer_add_rule_at(ptppeer_t& peer, uint32_t transaction, const ptpanswer_t& answer);
void ptppeer_add_step(ptppeer_t& peer, const ptpstep_t& step);
ptpanswer_t ptpanswer_response(uint16_t code);
ptpanswer_t ptpanswer_data(const bytes_t& payload, uint16_t code = 0x2001);
ptpanswer_t ptpanswer_fault(ptpfault_t fault, uint64_t bytes = 0);
void ptppeer_vanish(ptppeer_t& peer);

// Events

void ptppeer_queue_event(ptppeer_t& peer, uint16_t code, std::vector<uint32_t> params = {});
void ptppeer_queue_event_at(ptppeer_t& peer, uint32_t transaction, uint16_t code, std::vector<uint32_t> params = {});
void ptppeer_queue_event_after(ptppeer_t& peer, int delay_ms, uint16_t code, std::vector<uint32_t> params = {});

// Byte form: each transaction takes a u16 response code, a u32 data length
// and that many data bytes; the camera vanishes when the bytes run out.
void ptppeer_set_answer_bytes(ptppeer_t& peer, const bytes_t& bytes);

// The device side

// Hands the peer's six callbacks to the device (mtpdevice_setup).
bool ptppeer_attach(ptppeer_t& peer, zw::mtpdevice_t& device);
// The callbacks themselves, with the peer as user data.
uint32_t ptppeer_execute(uint32_t protocol, uint32_t code, const zw::mtpparams_t& params, zw::mtpparams_t& response,
                         void* peer);
uint32_t ptppeer_execute_read(uint32_t protocol, uint32_t code, const zw::mtpparams_t& params,
                              zw::mtpparams_t& response, zw::mtpbuffer_t& data, void* peer);
uint32_t ptppeer_execute_write(uint32_t protocol, uint32_t code, const zw::mtpparams_t& params,
                               zw::mtpparams_t& response, zw::mtpbuffer_t& data, void* peer);
bool ptppeer_has_event(void* peer);
bool ptppeer_pop_event(zw::mtpdeviceevent_t& event, void* peer);
void ptppeer_set_latch(int32_t latch_index, void* peer);

// One transaction through the callbacks as the device would send it: a
// data-in phase read into `out` (when given), or `data` sent as a data-out
// phase; the response code.
uint32_t ptppeer_call_read(ptppeer_t& peer, uint32_t protocol, uint32_t op, const std::vector<uint32_t>& params,
                           bytes_t* out = nullptr);
uint32_t ptppeer_call_write(ptppeer_t& peer, uint32_t protocol, uint32_t op, const std::vector<uint32_t>& params,
                            const bytes_t& data);

// Container face: given a command container (and, for an operation with a
// data-out phase, the host's data container), the data and response
// containers the camera sends back, header included; faults show as the
// containers themselves. A stalled or vanished camera sends no response.
struct ptpcontainers_t {
    bytes_t data;
    bytes_t response;
};
bool ptppeer_containers(ptppeer_t& peer, uint32_t protocol, const bytes_t& command, const bytes_t* data_out,
                        ptpcontainers_t& out);
// The oldest due event as an event container (code and up to three parameters).
bool ptppeer_event_container(ptppeer_t& peer, bytes_t& out);

// Transcript

// The operations sent, in order (data-phase and plain transactions alike).
std::vector<uint32_t> ptppeer_operations(const ptppeer_t& peer);
uint32_t ptppeer_count(const ptppeer_t& peer, uint32_t operation);
// Checks that the operations sent since `from` are exactly `ops`.
::testing::AssertionResult ptppeer_sent(const ptppeer_t& peer, size_t from, const std::vector<uint32_t>& ops);
::testing::AssertionResult ptppeer_sent_nothing(const ptppeer_t& peer, size_t from);
size_t ptppeer_mark(const ptppeer_t& peer);

// Wire encoding of values, shared with the tests that build their own answers.
void ptpvalue_encode(ptp_builder& b, uint16_t datatype, const ptpvalue_t& v);
// A write of the value bytes to a property of the table, as SetDevicePropValue
// takes it: the response code (the table's value changes only on OK).
uint16_t ptppeer_write_property(ptppeer_t& peer, uint16_t code, const bytes_t& data);
bytes_t ptppeer_propdesc_bytes(const ptpproperty_t& prop);

}  // namespace zwtest

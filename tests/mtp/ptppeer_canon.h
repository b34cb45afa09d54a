// Canon EOS responders for the scripted peer: the extended device info,
// remote and event mode, GetEvent record streams from a queue (records of any
// type and size, sizes that lie, streams without their closing record), a
// table of vendor properties reported through the stream and written with
// SetDevicePropValueEx, the serial number on request, shutter-button presses
// that make a shot in camera memory or on the card, autofocus, live-view
// frames, zoom and focus drive, and the transfer acknowledgements.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "ptppeer.h"

namespace zwtest {

// One record of a GetEvent stream or of a live-view frame: u32 size, u32 type,
// payload. `size` >= 0 replaces the true size (8 + the payload's).
struct canonrecord_t {
    uint32_t type = 0;
    bytes_t payload;
    int64_t size = -1;
};

// A vendor property as the camera reports it: the value bytes of its
// PropValueChanged record and the values of its AvailListChanged record (none:
// no such record). A write is answered `refuse` when that is not 0.
struct ptpcanonprop_t {
    uint16_t code = 0;
    bytes_t value;
    std::vector<bytes_t> allowed;
    uint16_t refuse = 0;
};

// One file of an image-format value: kind (1 JPEG, 6 RAW), size and quality.
struct canonformat_t {
    uint32_t kind = 1;
    uint32_t size = 0;
    uint32_t quality = 3;
};

// A function of a custom-function group and its parameters.
struct canonfunc_t {
    uint32_t id = 0;
    std::vector<uint32_t> params;
};
struct canongroup_t {
    uint32_t id = 0;
    std::vector<canonfunc_t> functions;
};

// The facts of one live-view frame (records 1, 4, 5, 8, 13 and 14).
struct canonframe_t {
    bytes_t jpeg;
    uint32_t zoom = 1;
    int32_t x = 0, y = 0;                 // zoom position
    uint32_t af = 0;                      // bit 0: in focus
    int32_t rect[4] = {0, 0, 1344, 896};  // zoom rectangle x, y, width, height
    uint32_t sensor_width = 6720, sensor_height = 4480;
};

struct ptpcanon_t {
    // GetDeviceInfoEx: the codes added to DeviceInfo; `info_ex` non-empty
    // replaces the whole answer.
    std::vector<uint32_t> ex_events{0xC186, 0xC18A, 0xC18B, 0xC1A7};
    std::vector<uint32_t> ex_props;
    bytes_t info_ex;
    // The vendor properties by code.
    std::map<uint16_t, ptpcanonprop_t> props;
    // GetEvent: the streams still to give, oldest first; then the 8-byte
    // closing record alone. Event mode on puts the report of every property
    // first; a write, a requested value, a shot and a focus add a stream.
    std::deque<bytes_t> streams;
    uint32_t remote_mode = 0, event_mode = 0;
    // Every SetDevicePropValueEx record as it arrived.
    std::vector<bytes_t> writes;
    // The serial number text the camera reports on request, or the response
    // it gives instead.
    std::string serial = "0000812345678";
    uint16_t serial_answer = 0x2001;
    // Shutter button: the responses to a half and a full press and to their
    // releases, and to the one-shot RemoteRelease.
    uint16_t half_press = 0x2001, full_press = 0x2001, release_full = 0x2001, release_half = 0x2001;
    uint16_t remote_release = 0x2001;
    // The shot a full press makes: in camera memory when CaptureDestination
    // is 4 (RequestObjectTransfer), on the card otherwise (ObjectAddedEx),
    // both for 5 and 6. `deliver` false: the camera is busy and then idle
    // without a file. `split` puts the busy status in a stream of its own.
    bytes_t shot;
    std::string shot_name = "IMG_0001.JPG";
    uint16_t shot_format = 0x3801;
    bool deliver = true;
    bool split = false;
    // Handles acknowledged by TransferComplete and CancelTransfer.
    std::vector<uint32_t> completed, cancelled;
    // Autofocus: the DoAf response, and the in-focus word of the FocusInfoEx
    // stream after DoAf or a half press (-1: no such stream).
    uint16_t doaf = 0x2001;
    int32_t focus_word = -1;
    // Live view: frames still to give, then `frame`; no frame answers 0xA102.
    std::deque<bytes_t> frames;
    bytes_t frame;
    // Queue an interrupt event on the transport with every stream the camera
    // adds, as the camera's own hint that GetEvent has news.
    bool interrupts = true;
};

// The 5D Mark IV fixture (or another DeviceInfo) with the Canon responders,
// the standard and vendor properties and one memory card; the state lives in
// `canon`, owned by the caller.
void ptppeer_canon_camera(ptppeer_t& peer, ptpcanon_t& canon, const deviceinfo_fixture& info);
// The 5D Mark IV fixture with another model text ("Canon EOS R").
deviceinfo_fixture canon_fixture(const std::string& model);

// Values
bytes_t canon_u32(uint32_t v);
bytes_t canon_imageformat_bytes(const std::vector<canonformat_t>& files, int64_t count = -1);
bytes_t canon_customfunc_bytes(const std::vector<canongroup_t>& groups);
// FocusInfoEx: the header with `points` points, their bytes and the in-focus word.
bytes_t canon_focusinfo_bytes(uint16_t points, uint16_t in_focus);
// An 8-bit text, with its NUL unless `nul` is false.
bytes_t canon_cstring(const std::string& text, bool nul = true);
// A property table entry with UINT32 values.
ptpcanonprop_t canon_prop(uint16_t code, uint32_t current, const std::vector<uint32_t>& allowed = {});
// The current value of a table entry as a number (its first four bytes).
uint32_t canon_current(const ptpcanon_t& canon, uint16_t code);

// Records
canonrecord_t canon_record(uint32_t type, const std::vector<uint32_t>& words);
canonrecord_t canon_propvalue(uint16_t code, uint32_t value);
canonrecord_t canon_propvalue_bytes(uint16_t code, const bytes_t& value);
// AvailListChanged; `count` >= 0 replaces the true count.
canonrecord_t canon_availlist(uint16_t code, const std::vector<uint32_t>& values, int64_t count = -1);
canonrecord_t canon_availlist_bytes(uint16_t code, const std::vector<bytes_t>& values, int64_t count = -1);
// ObjectAddedEx (0xC181) or ObjectAddedEx2 (0xC1A7).
canonrecord_t canon_object_added(uint32_t handle, uint32_t size, const std::string& name, uint32_t type = 0xC181,
                                 bool nul = true);
// RequestObjectTransfer (0xC186) or RequestObjectTransfer2 (0xC1A9).
canonrecord_t canon_transfer(uint32_t handle, uint16_t format, uint32_t size, uint32_t type = 0xC186);
canonrecord_t canon_status(uint32_t status);

// A GetEvent stream: the records, then the closing type-0 record unless
// `close` is false.
bytes_t canon_event_bytes(const std::vector<canonrecord_t>& records, bool close = true);
// GetViewFinderData data: the records as they are.
bytes_t canon_liveview_bytes(const std::vector<canonrecord_t>& records);
// The six records of a frame, in the order 1, 4, 5, 8, 13, 14.
std::vector<canonrecord_t> canon_liveview_records(const canonframe_t& frame);

}  // namespace zwtest

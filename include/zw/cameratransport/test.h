// The test driver and the test transport: simulated cameras that run the
// whole camera stack without hardware.
//
// The driver turns the option "zwcamera.num_test_devices" into that many
// detected devices spread over six ports; "zwcamera.test_photo_path" names a
// folder whose files the cameras deliver as their photos.
//
// Camera i of a process has the serial number "TEST_<port>_<base + i>", where
// base is the option "zwcamera.test_serial_base" (a decimal number, 0 by
// default, which gives "TEST_<port>_<i>"). Every process makes the same
// serials unless told otherwise, so processes that meet in one grid each set
// a base of their own, TESTDRIVER_MAX_DEVICES apart, before their cameras are
// first detected. A process keeps its base, so its camera keys
// ("Nikon|D5300|TEST_1_1007") stay the same from one detection to the next; a
// changed base reads as other cameras at the next detection.
//
// The transport answers PTP transactions like a Nikon D5300: it identifies
// itself, lists one storage, takes pictures with realistic busy times,
// reports new objects through Nikon event polling and delivers photos from
// the folder, or a generated 6000 x 4000 JPEG, at 30 MiB/s.
#pragma once

#include <atomic>
#include <mutex>

#include "zw/cameratransport/trevents.h"
#include "zw/core/config.h"
#include "zw/core/datetime.h"
#include "zw/core/filename.h"
#include "zw/core/inline/array.h"
#include "zw/core/string.h"
#include "zw/mtp/mtpbuffer.h"
#include "zw/mtp/mtpdevice.h"

namespace zw {

struct pnpid_t;

// Test driver

// Most simulated cameras a count option can ask for.
constexpr s32 TESTDRIVER_MAX_DEVICES = 1000;
// Largest serial base: the serial numbers of a process stay below 2^32.
constexpr u32 TESTDRIVER_MAX_SERIAL_BASE = 4000000000u;
// Simulated cameras are spread over this many ports (download pools).
constexpr u32 TESTDRIVER_NUM_PORTS = 6;

struct testdriver_t {
    config_t opt_num_devices;  // "zwcamera.num_test_devices"
    config_t opt_photo_path;   // "zwcamera.test_photo_path"
    config_t opt_serial_base;  // "zwcamera.test_serial_base"
    bool options_bound;
    s32 num_devices;  // the count last read
    u32 serial_base;  // the base last read
    // Guards opt_photo_path: photos are picked on the download workers.
    std::mutex photo_lock;
};

void testdriver_init(testdriver_t& obj);
void testdriver_term(testdriver_t& obj);
void testdriver_start(testdriver_t& obj);
void testdriver_stop(testdriver_t& obj);
// 1 when the count grew since it was last read, 2 when it shrank, else 0.
u32 testdriver_update(testdriver_t& obj);
// Appends the pnpids of the configured cameras; true.
bool testdriver_detect(testdriver_t& obj, array_t<pnpid_t>& out);
bool testdriver_accepts(testdriver_t& obj, const pnpid_t& pnpid);
// The file of the photo folder that object `handle` delivers: entry number
// handle mod (number of files) in sorted order. False without a folder or
// files.
bool testdriver_pick_photo(testdriver_t& obj, u32 handle, filename_t& filename);
// The pnpid of simulated camera `index`, its serial number counted from
// serial_base.
void testdriver_format_pnpid(pnpid_t& out, u32 index, u32 serial_base = 0);
// The camera count an option text stands for: a decimal number from 0 to
// TESTDRIVER_MAX_DEVICES. Any other text counts 0 and a larger number is
// limited; both log a Warning.
s32 testdriver_parse_count(const string_t& text);
// The serial base an option text stands for: a decimal number from 0 to
// TESTDRIVER_MAX_SERIAL_BASE. Any other text counts 0 and logs a Warning.
u32 testdriver_parse_serial_base(const string_t& text);

// The started driver the test transports pick their photos through; null
// while none is started.
testdriver_t* testdriver_active();

// Test transport

struct testtransport_t {
    string_t name;  // the simulated serial number
    stopwatch_t busy_timer;
    bool is_focusing;      // an autofocus is running
    bool capture_pending;  // a capture's photo has not been reported yet
    bool is_busy;          // a capture or autofocus is running
    s32 num_objects;       // objects reported so far; the last one's handle
    s32 latch_index;       // latch of the next transaction without data phase; -1 none
};

// Size of the generated photo.
constexpr u32 TESTPHOTO_WIDTH = 6000;
constexpr u32 TESTPHOTO_HEIGHT = 4000;
// Simulated transfer speed: 30 MiB/s in bytes per millisecond.
constexpr double TESTTRANSPORT_BYTES_PER_MS = 31457.28;
// Result of a transaction held by a latch that was not released.
constexpr u32 TESTTRANSPORT_LATCH_NOT_RELEASED = 1;

void testtransport_init(testtransport_t& obj);
void testtransport_term(testtransport_t& obj);
bool testtransport_open(testtransport_t& obj, const pnpid_t& pnpid);
void testtransport_close(testtransport_t& obj, bool forced);
u32 testtransport_update(testtransport_t& obj, trevents_t& events);
void testtransport_set_latch(testtransport_t& obj, s32 index);
u32 testtransport_execute(testtransport_t& obj, u32 protocol, u32 code, const mtpparams_t& params,
                          mtpparams_t& response);
u32 testtransport_execute_read(testtransport_t& obj, u32 protocol, u32 code, const mtpparams_t& params,
                               mtpparams_t& response, mtpbuffer_t& data);
u32 testtransport_execute_write(testtransport_t& obj, u32 protocol, u32 code, const mtpparams_t& params,
                                mtpparams_t& response, mtpbuffer_t& data);

// Waiting on a trigger latch: true when it was released. The transport
// manager installs its waiter; without one every latch counts as cancelled.
using testlatch_wait_fn = bool (*)(s32 index);
void testtransport_set_latch_wait(testlatch_wait_fn fn);

// The generated photo of this process (made and encoded on first use, then
// shared): JPEG bytes and their count; null when it could not be made.
const u8* testphoto_bytes(u64& num_bytes);
// Writes a generated photo into `data` with a comment segment right after the
// start marker that names the camera and the object, so that every delivery
// has bytes of its own.
bool testphoto_write(mtpbuffer_t& data, const string_t& serial, u32 handle);

}  // namespace zw

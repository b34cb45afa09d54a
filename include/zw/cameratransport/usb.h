// The USB driver and the USB transport over libusb.
//
// The driver owns the process's libusb context: it starts and stops it,
// collects hot-plug notifications, lists the devices that have a still-image
// camera interface, finds one again by its pnpid, resets a device and routes
// libusb's own log lines into the program's log.
//
// The transport carries PTP for one camera: it opens the still-image
// interface and a session, runs each transaction as containers on the bulk
// endpoints, collects events from the interrupt endpoint and notices that the
// device is gone.
#pragma once

#include <libusb-1.0/libusb.h>

#include <atomic>
#include <mutex>

#include "zw/cameratransport/trevents.h"
#include "zw/core/config.h"
#include "zw/core/inline/array.h"
#include "zw/core/string.h"
#include "zw/mtp/mtpbuffer.h"
#include "zw/mtp/mtpdevice.h"

namespace zw {

struct pnpid_t;

// USB driver

struct usbdriver_t {
    libusb_context* ctx;
    libusb_hotplug_callback_handle hotplug;  // -1 while none is registered
    std::atomic<u32> hotplug_events;         // 1 a device arrived, 2 a device left
    config_t opt_transfer_size;
    config_t opt_async_transfers;
    bool options_bound;
    // Largest single bulk read; 0 one packet, -1 the whole remainder. Read by
    // transactions on worker threads.
    std::atomic<s32> transfer_size;
    s32 async_transfers;  // kept, unused
    s32 log_level;        // libusb level last set; -1 none
    // Open USB cameras; while there is none, only hot-plug news can be
    // waiting in libusb, and its events are handled every
    // USB_HOTPLUG_EVENTS_MS instead of on every update.
    std::atomic<u32> num_open;
    stopwatch_t hotplug_timer;
};

constexpr i64 USB_HOTPLUG_EVENTS_MS = 250;

// Change bits of the driver's update.
constexpr u32 USB_DEVICE_ARRIVED = 1;
constexpr u32 USB_DEVICE_LEFT = 2;

void usbdriver_init(usbdriver_t& obj);
void usbdriver_term(usbdriver_t& obj);
void usbdriver_start(usbdriver_t& obj);
void usbdriver_stop(usbdriver_t& obj);
u32 usbdriver_update(usbdriver_t& obj);
void usbdriver_handle_events(usbdriver_t& obj);
// The descriptors libusb announces its events on (hot-plug among them), at
// most max of them into fds; the count.
u32 usbdriver_poll_fds(usbdriver_t& obj, int* fds, u32 max);
bool usbdriver_detect(usbdriver_t& obj, array_t<pnpid_t>& out);
bool usbdriver_accepts(usbdriver_t& obj, const pnpid_t& pnpid);
// A referenced libusb device with its camera descriptors, or null.
libusb_device* usbdriver_find_device(usbdriver_t& obj, const pnpid_t& pnpid, libusb_device_descriptor& descriptor,
                                     libusb_config_descriptor*& config, const libusb_interface_descriptor*& interface,
                                     const libusb_endpoint_descriptor*& endpoint_in,
                                     const libusb_endpoint_descriptor*& endpoint_out,
                                     const libusb_endpoint_descriptor*& endpoint_event);
void usbdriver_reset_device(usbdriver_t& obj, libusb_device_handle* handle);
// The first still-image interface of a device (class 6/1/1 with bulk IN, bulk
// OUT and interrupt IN endpoints); the caller frees `config`.
bool usbdriver_find_camera_interface(libusb_device* device, const libusb_device_descriptor& descriptor,
                                     libusb_config_descriptor*& config, const libusb_interface_descriptor*& interface,
                                     const libusb_endpoint_descriptor*& endpoint_in,
                                     const libusb_endpoint_descriptor*& endpoint_out,
                                     const libusb_endpoint_descriptor*& endpoint_event);
// The USB pnpid of a device from its bus, port, address, port path and ids.
void usbdriver_format_pnpid(pnpid_t& out, u32 bus, u32 port, u32 address, const u8* path, u32 path_length, u32 vendor,
                            u32 product);
// Logs a negative libusb code with `text`; true when it was an error.
bool usb_check_error(int code, const char* text);

// USB transport

enum : u32 {
    PTPEVENTPHASE_Idle = 0,
    PTPEVENTPHASE_Pending = 1,
    PTPEVENTPHASE_Complete = 2,
    PTPEVENTPHASE_Failed = 3,
};

// Largest event container accepted; a longer one is dropped.
constexpr u64 USBEVENT_MAX_BYTES = 1024;
// Largest single reservation of a data read.
constexpr u64 USB_MAX_READ_BYTES = u64(256) << 20;
// A container read fails once it has taken longer than this floor plus one
// millisecond per USB_READ_BYTES_PER_MS bytes its header announced (10 s
// plus 1 s per MB), however steadily the bytes trickle in.
constexpr u32 USB_READ_DEADLINE_MS = 10000;
constexpr u64 USB_READ_BYTES_PER_MS = 1000;
// Status bit: the device is gone.
constexpr u32 USBSTATUS_GONE = 2;

struct usbtransport_t;

struct usbeventtransfer_t {
    usbtransport_t* transport;
    libusb_transfer* handle;
    bool is_pending;
    bool is_cancelled;  // a cancel was asked since the last submission
    u32 phase;
    u64 offset;
    mtpbuffer_t buffer;
};

struct usbtransport_t {
    libusb_device_handle* handle;
    libusb_device_descriptor descriptor;
    libusb_config_descriptor* config;
    const libusb_interface_descriptor* interface;
    const libusb_endpoint_descriptor* endpoint_in;
    const libusb_endpoint_descriptor* endpoint_out;
    const libusb_endpoint_descriptor* endpoint_event;
    u32 session_id;
    u32 next_transaction_id;
    std::atomic<u32> status;
    s32 latch_index;
    u32 read_deadline_ms;  // USB_READ_DEADLINE_MS; tests lower it
    mtpbuffer_t buffer;
    trevents_t events;  // received, not yet handed to the transport
    usbeventtransfer_t event;
    // Guards `event` and `events`: libusb runs the event completion on any
    // thread that is inside a transfer of the context.
    std::mutex lock;
};

void usbtransport_init(usbtransport_t& obj);
void usbtransport_term(usbtransport_t& obj);
bool usbtransport_open(usbtransport_t& obj, const pnpid_t& pnpid);
void usbtransport_close(usbtransport_t& obj, bool forced);
u32 usbtransport_update(usbtransport_t& obj, trevents_t& events);
u32 usbtransport_execute(usbtransport_t& obj, u32 protocol, u32 code, const mtpparams_t& params, mtpparams_t& response);
u32 usbtransport_execute_read(usbtransport_t& obj, u32 protocol, u32 code, const mtpparams_t& params,
                              mtpparams_t& response, mtpbuffer_t& data);
u32 usbtransport_execute_write(usbtransport_t& obj, u32 protocol, u32 code, const mtpparams_t& params,
                               mtpparams_t& response, mtpbuffer_t& data);
void usbtransport_set_latch(usbtransport_t& obj, s32 index);

// Interpretation of received bytes, kept apart so that it can be fed
// arbitrary packets.

// Checks the header of a container whose first `received` bytes arrived
// (at least 12): the transaction id (0xFFFFFFFF accepts any), the type (2, 3
// or 4) and a length that is neither below 12 nor below what arrived.
bool usbcontainer_check_header(const u8* bytes, u64 received, u32 expected_id);
// Copies the response parameters of a whole response container (at most five
// of the words received); leaves `response` alone when there are none.
void usbcontainer_response_params(const u8* bytes, u64 received, mtpparams_t& response);
// The event buffer has just gained `length` bytes: completes the container
// when they add up (appending its event to `events`) and drops one whose
// header announces fewer than 12 or more than USBEVENT_MAX_BYTES bytes, or
// that received more than it announced. Sets `phase` Complete whenever the
// next packet must start a new container.
void usbevent_assemble(usbeventtransfer_t& ev, u64 length, trevents_t& events);

}  // namespace zw

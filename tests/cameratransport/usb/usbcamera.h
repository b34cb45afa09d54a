// An emulated USB still-image camera in a umockdev testbed. The real libusb
// Linux backend talks to it through usbfs ioctls, which are answered here in
// process: a command written to bulk OUT queues its data and response
// containers; each bulk IN URB takes at most the rest of the current
// container (a container whose length is a multiple of 512 is followed by a
// zero-length packet); events leave in 8-byte interrupt packets. Faults can be
// injected: stalls, write time-outs, cut writes, raw (lying) containers,
// zero-length packets and a device that vanishes.
//
// Programs using it run under LD_PRELOAD=libumockdev-preload.so.0.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct _UMockdevTestbed;
struct _UMockdevIoctlBase;

namespace zwtest {

using usbbytes_t = std::vector<uint8_t>;

// A command as the camera received it, with its data-out payload.
struct usbcommand_t {
    uint16_t code = 0;
    uint32_t transaction_id = 0;
    std::vector<uint32_t> params;
    usbbytes_t data_out;
};

// The camera's answer: an optional data-in payload, then the response.
struct usbanswer_t {
    bool has_data = false;
    usbbytes_t data;
    uint16_t response = 0x2001;
    std::vector<uint32_t> params;
};

using usbresponder_fn = std::function<usbanswer_t(const usbcommand_t& command)>;
// A camera that answers with whole containers: the command container and, for
// an operation with a data-out phase, the host's data container in; the
// containers to send back out (the scripted PTP peer's container face).
using usbcontainers_fn = std::function<std::vector<usbbytes_t>(const usbbytes_t& command, const usbbytes_t* data_out)>;

// What a device looks like on the bus.
struct usbdevice_desc_t {
    uint16_t vendor = 0x1234;
    uint16_t product = 0x5678;
    // Each configuration is a list of interfaces; each interface
    // (class, subclass, protocol) with its endpoints (address, attributes, max packet).
    struct endpoint_t {
        uint8_t address;
        uint8_t attributes;
        uint16_t max_packet;
    };
    struct interface_t {
        uint8_t cls = 6, subclass = 1, protocol = 1;
        std::vector<endpoint_t> endpoints;
    };
    std::vector<std::vector<interface_t>> configs;
};

// The still-image interface of the tests: bulk IN 0x81, bulk OUT 0x02, interrupt IN 0x83 (8 bytes).
usbdevice_desc_t usbcamera_standard_desc();
usbbytes_t usbcamera_descriptors(const usbdevice_desc_t& desc);

struct usburb_t;

struct usbcamera_t {
    _UMockdevTestbed* testbed = nullptr;
    _UMockdevIoctlBase* handler = nullptr;
    std::string syspath;  // of the camera
    std::string devnode;  // /dev/bus/usb/...

    std::mutex mutex;                    // everything below: the ioctl handler runs on umockdev's thread
    usbresponder_fn respond;             // none: commands are taken and never answered
    usbcontainers_fn containers;         // when set, answers instead of `respond`
    std::vector<uint16_t> data_out_ops;  // operations with a data-out phase
    bool have_pending_command = false;
    usbcommand_t pending_command;
    usbbytes_t pending_command_bytes;
    usbbytes_t out_stream;
    std::deque<usbbytes_t> in_queue;  // containers; an empty entry is a zero-length packet
    size_t in_pos = 0;
    std::deque<usbbytes_t> event_packets;
    std::deque<usburb_t*> waiting;    // submitted, not completed
    std::deque<usburb_t*> completed;  // to be reaped

    // Faults
    int stall_in = 0;          // next IN URBs end with -EPIPE
    int hang_out = 0;          // next OUT URBs never complete (time out with nothing sent)
    int cut_out = -1;          // the next OUT URB takes these bytes, then hangs
    bool endless_zlp = false;  // IN URBs with nothing to send get zero-length packets
    bool gone = false;

    // Record
    std::vector<usbcommand_t> commands;
    std::map<uint8_t, int> urbs_submitted;  // by endpoint address
    int resets = 0;
    int claims = 0;
    int clear_halts = 0;
    std::vector<unsigned long> unknown_ioctls;
};

// Adds bus 20 (root hub, a hub on port 1) and the camera on port 2 at
// address 11, and answers its ioctls. False with a message when umockdev fails.
bool usbcamera_create(usbcamera_t& cam, const usbdevice_desc_t& desc = usbcamera_standard_desc(),
                      std::string* error = nullptr);
// Another answering camera in the testbed of `first`, under the hub at `port`
// with its address; no hot-plug event is sent. A port whose camera vanished
// may be used again: the camera plugged in again under a new address. Destroy
// it (it holds a reference to the testbed) once libusb has let go of it.
bool usbcamera_create_beside(usbcamera_t& cam, usbcamera_t& first, int port, int address,
                             const usbdevice_desc_t& desc = usbcamera_standard_desc(), std::string* error = nullptr);
// Adds another device under the hub at `port` with its address; no ioctls are answered.
bool usbcamera_add_device(usbcamera_t& cam, const usbdevice_desc_t& desc, int port, int address,
                          std::string* syspath = nullptr);
void usbcamera_destroy(usbcamera_t& cam);
// A hot-plug notification for a device path.
void usbcamera_uevent(usbcamera_t& cam, const std::string& syspath, const char* action);

// The default answers: sessions open and close with OK; GetObject (0x1009)
// answers `object_size` bytes (byte i = i * 7 + 3).
usbresponder_fn usbcamera_default_responder(uint64_t object_size = 0);
uint8_t usbcamera_object_byte(uint64_t index);

// Raw containers straight into the IN stream (for lying and mismatched ones).
void usbcamera_queue_in(usbcamera_t& cam, const usbbytes_t& bytes);
usbbytes_t usbcamera_container(uint16_t type, uint16_t code, uint32_t tid, const usbbytes_t& payload = {},
                               int32_t announced = -1);
// An event container cut into 8-byte interrupt packets (or `packets` given whole).
void usbcamera_queue_event(usbcamera_t& cam, uint16_t code, uint32_t tid, std::vector<uint32_t> params = {});
void usbcamera_queue_event_packets(usbcamera_t& cam, const std::vector<usbbytes_t>& packets);
// The camera vanishes: waiting URBs end with -ENODEV, the device leaves the
// testbed and a "remove" uevent follows.
void usbcamera_vanish(usbcamera_t& cam);
void usbcamera_set(usbcamera_t& cam, const std::function<void(usbcamera_t&)>& change);

template <typename T>
T usbcamera_get(usbcamera_t& cam, T usbcamera_t::*field) {
    std::lock_guard<std::mutex> guard(cam.mutex);
    return cam.*field;
}

}  // namespace zwtest

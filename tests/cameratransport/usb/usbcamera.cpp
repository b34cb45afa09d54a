// The emulated USB camera: a umockdev testbed device whose usbfs ioctls are
// answered in process.
#include "usbcamera.h"

#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <umockdev.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zwtest {

// One submitted URB, from SUBMITURB to reap. on_ioctl allocates it and puts it in `waiting` or
// straight into `completed`; pump() or DISCARDURB moves it from the first to the second; REAPURB
// writes the result back and frees it. It sits in one of the two queues at a time, and
// usbcamera_destroy() frees those that were not reaped.
struct usburb_t {
    UMockdevIoctlData* urb = nullptr;     // the client's usbdevfs_urb (kept)
    UMockdevIoctlData* buffer = nullptr;  // its transfer buffer
    uint8_t endpoint = 0;
    int length = 0;
    int actual = 0;
    // Zero or a negative errno, as usbfs reports it: -EPIPE for a stall, -ENOENT for a discarded
    // URB, -ENODEV once the camera is gone.
    int status = 0;
};

namespace {

constexpr const char* ROOT = "/devices/pci0000:00/0000:00:14.0/usb20";
constexpr const char* HUB = "/devices/pci0000:00/0000:00:14.0/usb20/20-1";
constexpr uint8_t EP_IN = 0x81;
constexpr uint8_t EP_OUT = 0x02;
constexpr uint8_t EP_EVENT = 0x83;

// USB descriptors and container headers are little-endian, so the low byte goes first: 0x1234 is
// stored as 34 12.
void put16(usbbytes_t& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(usbbytes_t& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

std::string hex(const usbbytes_t& b) {
    std::string s;
    char t[3];
    for (uint8_t c : b) {
        std::snprintf(t, sizeof t, "%02x", c);
        s += t;
    }
    return s;
}

usbdevice_desc_t hub_desc() {
    usbdevice_desc_t d;
    d.vendor = 0x1d6b;
    d.product = 0x0002;
    usbdevice_desc_t::interface_t i;
    i.cls = 9;
    i.subclass = 0;
    i.protocol = 0;
    i.endpoints = {{0x81, 3, 4}};
    d.configs = {{i}};
    return d;
}

// Builds one umockdev text record. N gives the device node, E a udev property, A a sysfs attribute
// and H an attribute in hex. The blank line at the end closes the record, which lets
// usbcamera_create() join two of them in one string.
std::string device_record(const std::string& path, const usbdevice_desc_t& desc, int bus, int address) {
    char node[64];
    std::snprintf(node, sizeof node, "bus/usb/%03d/%03d", bus, address);
    std::string r;
    r += "P: " + path + "\n";
    r += std::string("N: ") + node + "\n";
    r += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n";
    r += std::string("E: DEVNAME=/dev/") + node + "\n";
    char line[128];
    std::snprintf(line, sizeof line, "E: BUSNUM=%03d\nE: DEVNUM=%03d\nE: PRODUCT=%x/%x/100\n", bus, address,
                  desc.vendor, desc.product);
    r += line;
    // The doubled backslash puts a literal \n into the record, which umockdev turns into a newline
    // inside the attribute value; the plain newline ends the record line.
    std::snprintf(line, sizeof line, "A: busnum=%d\nA: devnum=%d\nA: bConfigurationValue=1\\n\nA: speed=480\\n\n", bus,
                  address);
    r += line;
    std::snprintf(line, sizeof line, "A: idVendor=%04x\nA: idProduct=%04x\n", desc.vendor, desc.product);
    r += line;
    r += "H: descriptors=" + hex(usbcamera_descriptors(desc)) + "\n\n";
    return r;
}

// The 12 bytes that start a container: length (4), type (2), code (2) and transaction id (4).
// `length` counts these 12 bytes too.
usbbytes_t header(uint32_t length, uint16_t type, uint16_t code, uint32_t tid) {
    usbbytes_t b;
    put32(b, length);
    put16(b, type);
    put16(b, code);
    put32(b, tid);
    return b;
}

// Completes what can be completed; the caller holds the mutex.
void pump(usbcamera_t& cam) {
    // URBs are served in the order of submission, so consecutive IN URBs receive consecutive
    // pieces of the stream. An OUT URB found here is one held back by a fault: it matches no
    // branch below and ends only when it is discarded or the camera is gone.
    for (auto it = cam.waiting.begin(); it != cam.waiting.end();) {
        usburb_t* u = *it;
        bool done = false;
        if (cam.gone) {
            u->status = -ENODEV;
            done = true;
        } else if (u->endpoint == EP_IN) {
            // The stall is tested before the queue, so a stalled URB consumes no data and the
            // container is still there for the next one.
            if (cam.stall_in > 0) {
                --cam.stall_in;
                u->status = -EPIPE;
                done = true;
            } else if (!cam.in_queue.empty()) {
                usbbytes_t& c = cam.in_queue.front();
                // A 700-byte container read with 512-byte URBs gives 512 bytes, leaving in_pos at
                // 512, then 188, which ends the container. An empty entry gives n = 0 and is
                // removed at once, completing the URB with no data.
                const size_t left = c.size() - cam.in_pos;
                const size_t n = left < size_t(u->length) ? left : size_t(u->length);
                if (n) std::memcpy(u->buffer->data, c.data() + cam.in_pos, n);
                u->actual = int(n);
                cam.in_pos += n;
                if (cam.in_pos == c.size()) {
                    // A container that filled the URB exactly and is a whole
                    // number of packets is ended by a zero-length packet.
                    const bool zlp = !c.empty() && c.size() % 512 == 0 && n == size_t(u->length);
                    cam.in_queue.pop_front();
                    cam.in_pos = 0;
                    if (zlp) cam.in_queue.push_front(usbbytes_t{});
                }
                done = true;
            } else if (cam.endless_zlp) {
                u->actual = 0;
                done = true;
            }
        } else if (u->endpoint == EP_EVENT) {
            if (!cam.event_packets.empty()) {
                // An interrupt URB takes one packet, and the packet leaves the queue whole: bytes
                // beyond the URB's length are not kept for the next URB, unlike on bulk IN.
                usbbytes_t p = cam.event_packets.front();
                cam.event_packets.pop_front();
                const size_t n = p.size() < size_t(u->length) ? p.size() : size_t(u->length);
                if (n) std::memcpy(u->buffer->data, p.data(), n);
                u->actual = int(n);
                done = true;
            }
        }
        if (done) {
            cam.completed.push_back(u);
            it = cam.waiting.erase(it);
        } else {
            ++it;
        }
    }
}

// Records the command and queues what the camera sends back; the caller pumps afterwards. The
// callbacks run with cam.mutex held, so they must not call functions that lock it, such as
// usbcamera_queue_in() or usbcamera_set().
void answer(usbcamera_t& cam, const usbcommand_t& cmd, const usbbytes_t& command, const usbbytes_t* data_out) {
    cam.commands.push_back(cmd);
    if (cam.containers) {
        // Empty containers are dropped because an empty entry in in_queue stands for a zero-length
        // packet.
        for (usbbytes_t& c : cam.containers(command, data_out))
            if (!c.empty()) cam.in_queue.push_back(std::move(c));
        return;
    }
    if (!cam.respond) return;  // a camera that says nothing
    usbanswer_t a = cam.respond(cmd);
    // The data container (type 2) repeats the command's code, while the response (type 3) carries
    // the response code; both carry the command's transaction id. With has_data set and no data, a
    // bare 12-byte container is still sent.
    if (a.has_data) cam.in_queue.push_back(usbcamera_container(2, cmd.code, cmd.transaction_id, a.data));
    usbbytes_t params;
    for (uint32_t p : a.params) put32(params, p);
    cam.in_queue.push_back(usbcamera_container(3, a.response, cmd.transaction_id, params));
}

// Containers written to bulk OUT.
void take_out(usbcamera_t& cam, const uint8_t* bytes, size_t n) {
    // Container borders need not match URB borders. Bytes gather in out_stream, so a container may
    // arrive over several writes and one write may hold several containers.
    cam.out_stream.insert(cam.out_stream.end(), bytes, bytes + n);
    while (cam.out_stream.size() >= 12) {
        const uint32_t length = get32(cam.out_stream.data());
        // A length smaller than the header would leave no way to find the next container, so the
        // whole stream is dropped. It also keeps the loop from erasing zero bytes forever.
        if (length < 12) {
            cam.out_stream.clear();
            return;
        }
        if (cam.out_stream.size() < length) return;
        const uint8_t* c = cam.out_stream.data();
        const uint16_t type = get16(c + 4);
        usbcommand_t cmd;
        cmd.code = get16(c + 6);
        cmd.transaction_id = get32(c + 8);
        if (type == 1) {
            // Parameters fill the rest of the container: a length of 20 gives two, at offsets 12
            // and 16. One to three trailing bytes are ignored.
            for (uint32_t off = 12; off + 4 <= length; off += 4) cmd.params.push_back(get32(c + off));
            bool data_out = false;
            for (uint16_t op : cam.data_out_ops) data_out |= op == cmd.code;
            // Copied because `c` points into out_stream, from which these bytes are erased below,
            // while a pending command has to last until its data container arrives.
            const usbbytes_t command(c, c + length);
            if (data_out) {
                // A command with a data-out phase is neither recorded nor answered yet; both
                // happen when its data container is complete.
                cam.pending_command = cmd;
                cam.pending_command_bytes = command;
                cam.have_pending_command = true;
            } else {
                answer(cam, cmd, command, nullptr);
            }
        } else if (type == 2 && cam.have_pending_command) {
            cam.pending_command.data_out.assign(c + 12, c + length);
            cam.have_pending_command = false;
            const usbbytes_t data(c, c + length);
            answer(cam, cam.pending_command, cam.pending_command_bytes, &data);
        }
        cam.out_stream.erase(cam.out_stream.begin(), cam.out_stream.begin() + length);
    }
}

void finish_urb(usburb_t* u) {
    auto* urb = reinterpret_cast<usbdevfs_urb*>(u->urb->data);
    urb->status = u->status;
    urb->actual_length = u->actual;
}

void free_urb(usburb_t* u) {
    if (u->urb) g_object_unref(u->urb);
    delete u;
}

// The memory the ioctl argument points to.
UMockdevIoctlData* pointee(UMockdevIoctlData* arg, size_t length) {
    GError* error = nullptr;
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, length, &error);
    if (error) g_error_free(error);
    return d;
}

// Answers one usbfs ioctl and returns TRUE to tell umockdev it was handled. The state changes
// under cam.mutex, which is released before the client is completed. Most cases leave the answer
// in `result` and `err`; a successful reap completes the client itself.
gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
    usbcamera_t& cam = *static_cast<usbcamera_t*>(user);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    std::unique_lock<std::mutex> guard(cam.mutex);
    long result = 0;
    int err = 0;
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        // These capabilities let libusb hand over a large bulk transfer as one URB instead of
        // cutting it into small ones, so URB lengths here follow the transfer sizes the client
        // asks for.
        const uint32_t caps = USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                              USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_ZERO_PACKET;
        UMockdevIoctlData* out = pointee(arg, sizeof caps);
        if (out) std::memcpy(out->data, &caps, sizeof caps);
        break;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_DISCONNECT_CLAIM: ++cam.claims; break;
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_SETCONFIGURATION: break;
    case USBDEVFS_CLEAR_HALT: ++cam.clear_halts; break;
    // Forgets half-sent containers in both directions and a command waiting for its data. Queued
    // events and waiting URBs stay.
    case USBDEVFS_RESET:
        ++cam.resets;
        cam.in_queue.clear();
        cam.in_pos = 0;
        cam.out_stream.clear();
        cam.have_pending_command = false;
        break;
    // ENODATA is the usbfs answer for an interface with no kernel driver bound, so there is
    // nothing for libusb to detach.
    case USBDEVFS_IOCTL:
    case USBDEVFS_GETDRIVER:
        result = -1;
        err = ENODATA;
        break;
    case USBDEVFS_SUBMITURB: {
        if (cam.gone) {
            result = -1;
            err = ENODEV;
            break;
        }
        UMockdevIoctlData* urbdata = pointee(arg, sizeof(usbdevfs_urb));
        if (!urbdata) {
            result = -1;
            err = EFAULT;
            break;
        }
        auto* urb = reinterpret_cast<usbdevfs_urb*>(urbdata->data);
        auto* u = new usburb_t;
        // The reference keeps the client's URB available after this ioctl returns, since the
        // result is written into it only at reap time.
        u->urb = static_cast<UMockdevIoctlData*>(g_object_ref(urbdata));
        u->endpoint = urb->endpoint;
        u->length = urb->buffer_length;
        GError* error = nullptr;
        u->buffer =
            umockdev_ioctl_data_resolve(urbdata, offsetof(usbdevfs_urb, buffer), size_t(urb->buffer_length), &error);
        if (!u->buffer) {
            if (error) g_error_free(error);
            free_urb(u);
            result = -1;
            err = EINVAL;
            break;
        }
        // Counted once the URB and its buffer could be read, so rejected submissions do not
        // appear, while URBs that later hang do.
        ++cam.urbs_submitted[u->endpoint];
        if (u->endpoint == EP_OUT) {
            if (cam.hang_out > 0) {
                --cam.hang_out;
                cam.waiting.push_back(u);
            } else if (cam.cut_out >= 0) {
                u->actual = cam.cut_out < u->length ? cam.cut_out : u->length;
                take_out(cam, u->buffer->data, size_t(u->actual));
                cam.cut_out = -1;
                cam.waiting.push_back(u);
            } else {
                u->actual = u->length;
                take_out(cam, u->buffer->data, size_t(u->length));
                cam.completed.push_back(u);
            }
        } else {
            cam.waiting.push_back(u);
        }
        // IN URBs are often submitted before the command is written, so the answer just queued can
        // complete them now.
        pump(cam);
        break;
    }
    case USBDEVFS_DISCARDURB: {
        // EINVAL stands unless the URB is still waiting; one that has already completed keeps its
        // result and is reaped normally.
        result = -1;
        err = EINVAL;
        uint64_t target = 0;
        // The argument is the URB's address itself, so it is compared with client_addr rather than
        // followed.
        if (arg->data_len >= 8) std::memcpy(&target, arg->data, 8);
        for (auto it = cam.waiting.begin(); it != cam.waiting.end(); ++it) {
            if ((*it)->urb->client_addr != target) continue;
            (*it)->status = -ENOENT;
            cam.completed.push_back(*it);
            cam.waiting.erase(it);
            result = 0;
            err = 0;
            break;
        }
        break;
    }
    // Neither request blocks here: with nothing completed both return EAGAIN. After the camera has
    // gone, finished URBs are still handed out first, and ENODEV follows once the queue is empty.
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: {
        pump(cam);
        if (cam.completed.empty()) {
            result = -1;
            err = cam.gone ? ENODEV : EAGAIN;
            break;
        }
        usburb_t* u = cam.completed.front();
        cam.completed.pop_front();
        finish_urb(u);
        UMockdevIoctlData* slot = pointee(arg, sizeof(void*));
        // The client gets back the address of its own URB, which is how it recognises the
        // transfer. Our reference is dropped only after the client has been completed, because the
        // reply refers to that URB.
        if (slot) umockdev_ioctl_data_set_ptr(slot, 0, u->urb);
        guard.unlock();
        umockdev_ioctl_client_complete(client, 0, 0);
        free_urb(u);
        return TRUE;
    }
    default:
        // Kept so that a test can see which requests the emulation does not implement.
        cam.unknown_ioctls.push_back(request);
        result = -1;
        err = ENOTTY;
        break;
    }
    guard.unlock();
    umockdev_ioctl_client_complete(client, result, err);
    return TRUE;
}

}  // namespace

usbdevice_desc_t usbcamera_standard_desc() {
    usbdevice_desc_t d;
    usbdevice_desc_t::interface_t i;
    i.endpoints = {{EP_IN, 2, 512}, {EP_OUT, 2, 512}, {EP_EVENT, 3, 8}};
    d.configs = {{i}};
    return d;
}

// Builds the 18-byte device descriptor followed by the configurations. The same bytes serve the
// hubs and the cameras through device_record().
usbbytes_t usbcamera_descriptors(const usbdevice_desc_t& desc) {
    usbbytes_t b = {18, 1, 0x00, 0x02, 0, 0, 0, 64};
    put16(b, desc.vendor);
    put16(b, desc.product);
    put16(b, 0x0100);
    b.insert(b.end(), {0, 0, 0, uint8_t(desc.configs.size())});
    for (size_t c = 0; c < desc.configs.size(); ++c) {
        usbbytes_t body;
        uint8_t number = 0;
        for (const auto& i : desc.configs[c]) {
            body.insert(body.end(), {9, 4, number++, 0, uint8_t(i.endpoints.size()), i.cls, i.subclass, i.protocol, 0});
            for (const auto& e : i.endpoints) {
                body.insert(body.end(), {7, 5, e.address, e.attributes});
                put16(body, e.max_packet);
                body.push_back(e.attributes == 3 ? 10 : 0);
            }
        }
        usbbytes_t head = {9, 2};
        // The total length covers the configuration descriptor and what follows it, so the body is
        // built first. The standard camera has 9 + 3 * 7 = 30 bytes of body, giving 39.
        put16(head, uint16_t(9 + body.size()));
        // Configurations are numbered from 1 and interfaces from 0.
        head.insert(head.end(), {uint8_t(desc.configs[c].size()), uint8_t(c + 1), 0, 0xC0, 50});
        b.insert(b.end(), head.begin(), head.end());
        b.insert(b.end(), body.begin(), body.end());
    }
    return b;
}

namespace {

// Adds the camera under the hub at `port` with its address and answers the
// ioctls of its device node.
bool plug(usbcamera_t& cam, const usbdevice_desc_t& desc, int port, int address, std::string* error) {
    std::string path;
    if (!usbcamera_add_device(cam, desc, port, address, &path)) {
        if (error) *error = "camera";
        return false;
    }
    char node[64];
    // The bus number must match the 20 that usbcamera_add_device() puts in the record, or the
    // handler would be attached to another node.
    std::snprintf(node, sizeof node, "/dev/bus/usb/020/%03d", address);
    cam.syspath = "/sys" + path;
    cam.devnode = node;
    cam.handler = umockdev_ioctl_base_new();
    // The handler keeps the address of `cam`, so the object must not move or end before
    // usbcamera_destroy().
    g_signal_connect(cam.handler, "handle-ioctl", G_CALLBACK(on_ioctl), &cam);
    GError* err = nullptr;
    if (!umockdev_testbed_attach_ioctl(cam.testbed, cam.devnode.c_str(), cam.handler, &err)) {
        if (error) *error = err ? err->message : "attach_ioctl";
        if (err) g_error_free(err);
        return false;
    }
    return true;
}

}  // namespace

bool usbcamera_create(usbcamera_t& cam, const usbdevice_desc_t& desc, std::string* error) {
    cam.testbed = umockdev_testbed_new();
    // Parents come before children: the root hub, then the hub whose path prefixes that of the
    // cameras.
    std::string records = device_record(ROOT, hub_desc(), 20, 1) + device_record(HUB, hub_desc(), 20, 2);
    GError* err = nullptr;
    if (!umockdev_testbed_add_from_string(cam.testbed, records.c_str(), &err)) {
        if (error) *error = err ? err->message : "add_from_string";
        if (err) g_error_free(err);
        return false;
    }
    return plug(cam, desc, 2, 11, error);
}

bool usbcamera_create_beside(usbcamera_t& cam, usbcamera_t& first, int port, int address, const usbdevice_desc_t& desc,
                             std::string* error) {
    // Holding its own reference lets the two cameras be destroyed in either order.
    cam.testbed = static_cast<UMockdevTestbed*>(g_object_ref(first.testbed));
    return plug(cam, desc, port, address, error);
}

// Uses only the testbed of `cam`. Port 2 becomes the path ending in 20-1.2. The path is returned
// even on failure and starts at /devices, without the /sys that plug() adds. An umockdev error
// goes to stderr.
bool usbcamera_add_device(usbcamera_t& cam, const usbdevice_desc_t& desc, int port, int address, std::string* syspath) {
    const std::string path = std::string(HUB) + "/20-1." + std::to_string(port);
    GError* err = nullptr;
    const bool ok = umockdev_testbed_add_from_string(cam.testbed, device_record(path, desc, 20, address).c_str(), &err);
    if (err) {
        std::fprintf(stderr, "umockdev: %s\n", err->message);
        g_error_free(err);
    }
    if (syspath) *syspath = path;
    return ok;
}

// Detaches first, so that no new ioctl reaches the handler while the queues are emptied. It locks
// cam.mutex itself. The pointers are cleared at the end, so a second call finds nothing to
// release.
void usbcamera_destroy(usbcamera_t& cam) {
    if (cam.testbed && cam.handler) {
        GError* err = nullptr;
        umockdev_testbed_detach_ioctl(cam.testbed, cam.devnode.c_str(), &err);
        if (err) g_error_free(err);
    }
    {
        std::lock_guard<std::mutex> guard(cam.mutex);
        for (usburb_t* u : cam.waiting) free_urb(u);
        for (usburb_t* u : cam.completed) free_urb(u);
        cam.waiting.clear();
        cam.completed.clear();
    }
    if (cam.handler) g_object_unref(cam.handler);
    if (cam.testbed) g_object_unref(cam.testbed);
    cam.handler = nullptr;
    cam.testbed = nullptr;
}

void usbcamera_uevent(usbcamera_t& cam, const std::string& syspath, const char* action) {
    umockdev_testbed_uevent(cam.testbed, syspath.c_str(), action);
}

// The value wraps at 256: index 36 gives 255 and index 37 gives 6.
uint8_t usbcamera_object_byte(uint64_t index) { return uint8_t(index * 7 + 3); }

usbresponder_fn usbcamera_default_responder(uint64_t object_size) {
    // Codes other than 0x1009 get the default answer, response 0x2001 with no data. An object_size
    // of 0 still sends a data container, just without payload.
    return [object_size](const usbcommand_t& cmd) {
        usbanswer_t a;
        if (cmd.code == 0x1009) {
            a.has_data = true;
            a.data.resize(object_size);
            for (uint64_t i = 0; i < object_size; ++i) a.data[i] = usbcamera_object_byte(i);
        }
        return a;
    };
}

usbbytes_t usbcamera_container(uint16_t type, uint16_t code, uint32_t tid, const usbbytes_t& payload,
                               int32_t announced) {
    // `announced` changes only the length field, not the bytes sent. A 4-byte payload normally
    // announces 16; with announced = 100 the header says 100 while 16 bytes follow.
    usbbytes_t b = header(announced >= 0 ? uint32_t(announced) : uint32_t(12 + payload.size()), type, code, tid);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

void usbcamera_queue_in(usbcamera_t& cam, const usbbytes_t& bytes) {
    std::lock_guard<std::mutex> guard(cam.mutex);
    // Goes behind what is already queued. Empty `bytes` queue a zero-length packet.
    cam.in_queue.push_back(bytes);
    pump(cam);
}

void usbcamera_queue_event(usbcamera_t& cam, uint16_t code, uint32_t tid, std::vector<uint32_t> params) {
    usbbytes_t payload;
    for (uint32_t p : params) put32(payload, p);
    const usbbytes_t c = usbcamera_container(4, code, tid, payload);
    std::vector<usbbytes_t> packets;
    // An event without parameters has 12 bytes and leaves as packets of 8 and 4; with one
    // parameter it has 16 and leaves as 8 and 8, with no zero-length packet after it.
    for (size_t i = 0; i < c.size(); i += 8)
        packets.emplace_back(c.begin() + long(i), c.begin() + long(i + 8 < c.size() ? i + 8 : c.size()));
    usbcamera_queue_event_packets(cam, packets);
}

void usbcamera_queue_event_packets(usbcamera_t& cam, const std::vector<usbbytes_t>& packets) {
    std::lock_guard<std::mutex> guard(cam.mutex);
    for (const auto& p : packets) cam.event_packets.push_back(p);
    pump(cam);
}

void usbcamera_vanish(usbcamera_t& cam) {
    {
        // Waiting URBs are ended before the device leaves the testbed, so the client can still
        // reap them. The lock is released before the testbed calls.
        std::lock_guard<std::mutex> guard(cam.mutex);
        cam.gone = true;
        pump(cam);
    }
    const std::string path = cam.syspath;
    // Sent while the device is still in the testbed, because umockdev reads the event's subsystem
    // from the device's sysfs directory.
    umockdev_testbed_uevent(cam.testbed, path.c_str(), "remove");
    umockdev_testbed_remove_device(cam.testbed, path.c_str());
}

// `change` runs with the mutex held, so it must access the fields directly and not call functions
// that lock. The pump afterwards applies the change to URBs already waiting; setting endless_zlp,
// for example, completes an idle IN URB at once.
void usbcamera_set(usbcamera_t& cam, const std::function<void(usbcamera_t&)>& change) {
    std::lock_guard<std::mutex> guard(cam.mutex);
    change(cam);
    pump(cam);
}

}  // namespace zwtest

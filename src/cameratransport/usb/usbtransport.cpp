// The USB transport: PTP containers on the bulk endpoints of a still-image
// interface, events from its interrupt endpoint.
#include <chrono>
#include <cstring>
#include <thread>

#include "zw/cameratransport/pnpid.h"
#include "zw/cameratransport/usb.h"
#include "zw/cameratransport/trmanager.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"

namespace zw {

namespace {

using clock_type = std::chrono::steady_clock;

constexpr u32 RESPONSE_OK = 0x2001;
constexpr u32 GENERAL_ERROR = 0x2002;
constexpr u32 INVALID_TRANSACTION_ID = 0x2004;
constexpr u32 INCOMPLETE_TRANSFER = 0x2007;
constexpr u32 SESSION_ALREADY_OPEN = 0x201E;
constexpr u32 OP_OPEN_SESSION = 0x1002;
constexpr u32 OP_CLOSE_SESSION = 0x1003;
// A local result, not a PTP code: it lies below the 0x2000 range of PTP responses, so it cannot be
// mistaken for an answer from the camera.
constexpr u32 LATCH_NOT_RELEASED = 1;
// PTP reserves this id for containers outside a transaction, such as events, so a command must
// never carry it.
constexpr u32 NO_ID = 0xFFFFFFFF;

constexpr unsigned COMMAND_TIMEOUT_MS = 1000;
constexpr unsigned DATA_TIMEOUT_MS = 3000;
constexpr unsigned READ_TIMEOUT_MS = 3000;
constexpr int HEADER_WAIT_MS = 3000;
constexpr int NO_PROGRESS_MS = 3000;

// The transport manager's USB driver, when it is started: the transports
// open, read and reset their devices through it.
usbdriver_t* usbdriver_active() {
    trmanager_t* mgr = nullptr;
    trmanager_init(mgr);
    // Callers must cope with null: open_device then finds no device, and read_container falls back
    // to its default chunk size.
    if (!mgr || !mgr->drivers.usb.ctx) return nullptr;
    return &mgr->drivers.usb;
}

// Waits on a trigger latch of the transport manager: true when it was released.
bool wait_latch(s32 index) {
    trmanager_t* mgr = nullptr;
    trmanager_init(mgr);
    return mgr && trmanager_wait_latch(*mgr, index);
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

double ms_since(clock_type::time_point t) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - t).count();
}

// PTP numbers are little-endian. Reading byte by byte works on any host and at any alignment: 0C
// 00 00 00 gives 12.
u32 rd32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
u16 rd16(const u8* p) { return u16(p[0] | p[1] << 8); }

// Decodes the 12-byte container header: length at 0, type at 4, code at 6, transaction id at 8.
// The length counts the header too. The caller must have checked that 12 bytes are there.
mtpheader_t parse_header(const u8* p) {
    mtpheader_t h;
    h.num_bytes = rd32(p);
    h.type = rd16(p + 4);
    h.code = rd16(p + 6);
    h.transaction_id = rd32(p + 8);
    return h;
}

void log_header(const char* dir, const mtpheader_t& h) {
    log_print(LOGLEVEL_Trace, LOGCATEGORY_Camera, "PTP header  [%s]: { num_bytes=%u, container=%u, op_code=%x, id=%u }",
              dir, h.num_bytes, u32(h.type), u32(h.code), h.transaction_id);
}

const char* op_name(u32 protocol, u32 code) { return string_cstr(mtpoperation_to_str(protocol, code)); }

// Skips the two ids that a normal command may not use, 0 (for opening a session) and 0xFFFFFFFF.
// After 0xFFFFFFFE the stored next id is 0xFFFFFFFF, so the following call returns 1 and stores 2.
u32 take_transaction_id(usbtransport_t& obj) {
    u32 id = obj.next_transaction_id;
    if (id == 0 || id == NO_ID) id = 1;
    obj.next_transaction_id = id + 1;
    return id;
}

// Marks the transport as gone when libusb reports that the device has left. The bit stays set
// until open_session or init clears the status, and usbtransport_update returns it to its caller.
bool set_gone(usbtransport_t& obj, int code) {
    if (code == LIBUSB_ERROR_NO_DEVICE) {
        obj.status.fetch_or(USBSTATUS_GONE);
        return true;
    }
    return false;
}

// The interface and endpoint pointers point into config, so they have to be cleared together with
// it.
void clear_descriptors(usbtransport_t& obj) {
    if (obj.config) libusb_free_config_descriptor(obj.config);
    obj.config = nullptr;
    obj.interface = nullptr;
    obj.endpoint_in = obj.endpoint_out = obj.endpoint_event = nullptr;
    std::memset(&obj.descriptor, 0, sizeof(obj.descriptor));
}

void LIBUSB_CALL event_callback(libusb_transfer* transfer);

// Submits the event transfer; the caller holds the transport's lock.
void event_submit(usbeventtransfer_t& ev) {
    usbtransport_t& obj = *ev.transport;
    zw_ASSERT_MSG(ev.handle != nullptr && !ev.is_pending, "event transfer allocated and idle");
    // A libusb transfer may not be submitted again while it is in flight.
    if (!ev.handle || ev.is_pending) return;
    // Any phase but Pending starts a new container with an empty buffer. In phase Pending part of
    // a container has already arrived, so offset and bytes are kept and the next packet is added
    // behind them.
    if (ev.phase != PTPEVENTPHASE_Pending) {
        ev.offset = 0;
        ev.phase = PTPEVENTPHASE_Pending;
        buffer_clear(ev.buffer.buffer);
        mtpbuffer_reset_raw(ev.buffer, obj.endpoint_event->wMaxPacketSize);
    }
    u8* room = nullptr;
    if (!mtpbuffer_lock(ev.buffer, MTPBUFFER_HEADER_SIZE, &room)) {
        ev.phase = PTPEVENTPHASE_Failed;
        return;
    }
    // Time-out 0 means no limit: the transfer waits until the camera sends an event, an error
    // occurs or it is cancelled. Until then the buffer stays locked, as libusb writes straight
    // into it.
    libusb_fill_interrupt_transfer(ev.handle, obj.handle, obj.endpoint_event->bEndpointAddress, room,
                                   obj.endpoint_event->wMaxPacketSize, event_callback, &ev, 0);
    if (usb_check_error(libusb_submit_transfer(ev.handle), "failed to submit USB event transfer")) {
        // Failed is not final: with is_pending still false, the next usbtransport_update submits
        // again and starts an empty container.
        ev.phase = PTPEVENTPHASE_Failed;
        mtpbuffer_unlock(ev.buffer, 0);
        return;
    }
    log_print(LOGLEVEL_Trace, LOGCATEGORY_Camera, "scheduled USB event transfer from offset: %zu", size_t(ev.offset));
    ev.is_pending = true;
    ev.is_cancelled = false;
}

// Runs on whichever thread is handling libusb events, which can also be one inside a synchronous
// bulk transfer. It takes the transport's lock, and std::mutex is not recursive, so nobody may
// handle events or start a bulk transfer while holding that lock.
void LIBUSB_CALL event_callback(libusb_transfer* transfer) {
    zw_ASSERT_MSG(transfer && transfer->user_data, "event transfer with its record");
    if (!transfer || !transfer->user_data) return;
    usbeventtransfer_t& ev = *static_cast<usbeventtransfer_t*>(transfer->user_data);
    usbtransport_t& obj = *ev.transport;
    std::lock_guard<std::mutex> guard(obj.lock);
    zw_ASSERT_MSG(ev.phase == PTPEVENTPHASE_Pending, "event transfer collecting");
    const int length = transfer->actual_length < 0 ? 0 : transfer->actual_length;
    log_print(LOGLEVEL_Trace, LOGCATEGORY_Camera, "USB transfer[EVT]: %d bytes (%d %s)", length, int(transfer->status),
              libusb_error_name(int(transfer->status)));
    ev.is_pending = false;
    // Ends the lock taken by event_submit and keeps just the bytes that really arrived.
    if (ev.buffer.ptr) mtpbuffer_unlock(ev.buffer, u64(length));
    if (transfer->status == LIBUSB_TRANSFER_NO_DEVICE) obj.status.fetch_or(USBSTATUS_GONE);
    if (transfer->status == LIBUSB_TRANSFER_COMPLETED) {
        usbevent_assemble(ev, u64(length), obj.events);
        // Keeps one event transfer in flight. After a partial container this continues it; after a
        // complete or dropped one it starts the next.
        event_submit(ev);
        return;
    }
    // Cancelling is how event_cancel ends the transfer, so that status is not logged as an error.
    if (transfer->status != LIBUSB_TRANSFER_CANCELLED)
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "USB transfer event failed: %d %s (%s)", int(transfer->status),
                  libusb_error_name(int(transfer->status)), libusb_strerror(int(transfer->status)));
    ev.phase = PTPEVENTPHASE_Failed;
}

// Allocates the event transfer when there is none and submits it.
void event_start(usbtransport_t& obj) {
    std::lock_guard<std::mutex> guard(obj.lock);
    if (obj.event.is_pending) return;
    if (!obj.event.handle) {
        obj.event.handle = libusb_alloc_transfer(0);
        if (!obj.event.handle) {
            log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to allocate USB event transfer");
            return;
        }
    }
    event_submit(obj.event);
}

// Only asks for the cancellation. The transfer stays pending until event_callback has run, so its
// memory and buffer must be left alone after this returns. is_cancelled keeps a second call from
// asking again.
void event_cancel(usbtransport_t& obj) {
    std::lock_guard<std::mutex> guard(obj.lock);
    if (obj.event.is_pending && obj.event.handle && !obj.event.is_cancelled) {
        usb_check_error(libusb_cancel_transfer(obj.event.handle), "failed to cancel USB event transfer");
        obj.event.is_cancelled = true;
    }
}

// Cancels the event transfer, waits up to 3 seconds for its callback, then puts the record back to
// idle. Must be called without the lock.
void event_stop(usbtransport_t& obj) {
    event_cancel(obj);
    usbdriver_t* driver = usbdriver_active();
    const auto start = clock_type::now();
    for (;;) {
        {
            // The lock is held just for this look. Keeping it while events are handled below would
            // deadlock with event_callback, which needs it to clear is_pending.
            std::lock_guard<std::mutex> guard(obj.lock);
            if (!obj.event.handle || !obj.event.is_pending) break;
        }
        if (ms_since(start) >= 3000) break;
        // The callback runs from within event handling, so waiting without it could go on until
        // the limit.
        if (driver) usbdriver_handle_events(*driver);
        sleep_ms(10);
    }
    std::lock_guard<std::mutex> guard(obj.lock);
    // libusb does not allow a transfer to be freed while it is still in flight.
    if (obj.event.handle && !obj.event.is_pending) libusb_free_transfer(obj.event.handle);
    // One still pending after 3 seconds is left to libusb.
    obj.event.handle = nullptr;
    obj.event.is_pending = false;
    if (obj.event.buffer.ptr) mtpbuffer_unlock(obj.event.buffer, 0);
    obj.event.phase = PTPEVENTPHASE_Idle;
    obj.event.offset = 0;
}

void clear_events(usbtransport_t& obj) {
    std::lock_guard<std::mutex> guard(obj.lock);
    trevents_clear(obj.events);
}

// Sends one complete container. Returns RESPONSE_OK, GENERAL_ERROR, or LATCH_NOT_RELEASED, in
// which case no byte has been sent. For a command, three silent time-outs of 1000 ms and two
// pauses of 10 ms make about 3 seconds before it gives up.
u32 write_container(usbtransport_t& obj, const libusb_endpoint_descriptor* endpoint, mtpbuffer_t& container,
                    unsigned timeout_ms, s32 latch) {
    zw_ASSERT_MSG(endpoint == obj.endpoint_out && (endpoint->bmAttributes & 3) == 2, "bulk OUT endpoint");
    const mtpheader_t* header = mtpbuffer_header(container);
    zw_ASSERT_MSG(header != nullptr, "container with a header");
    if (!header) return GENERAL_ERROR;
    log_header("OUT", *header);
    // The length comes from the header, so mtpbuffer_write_header must have been called on the
    // container first.
    const int num_bytes = int(header->num_bytes);
    int transferred = 0;
    int code = 0;
    s64 released_us = -1;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        // The wait sits directly before the transfer so that sending starts as soon as the latch
        // opens. Clearing latch makes a retry send at once instead of waiting for a second
        // release.
        if (latch >= 0) {
            if (!wait_latch(latch)) return LATCH_NOT_RELEASED;
            released_us = s64(datetime_from_ticks(i64(datetime_ticks()), TIMEUNIT_Microseconds));
            latch = -1;
        }
        transferred = 0;
        code = libusb_bulk_transfer(obj.handle, endpoint->bEndpointAddress, buffer_ptr(container.buffer), num_bytes,
                                    &transferred, timeout_ms);
        log_print(LOGLEVEL_Trace, LOGCATEGORY_Camera, "USB transfer[OUT]: %d bytes (%d %s)", transferred, code,
                  libusb_error_name(code));
        // A time-out that sent part of the container is not retried: the
        // camera would see the container twice.
        if (code == LIBUSB_ERROR_TIMEOUT && transferred == 0 && attempt < 3) {
            sleep_ms(10);
            continue;
        }
        break;
    }
    // The release time was taken before the transfer but is logged after it, so that writing the
    // log does not delay the send.
    if (released_us >= 0) {
        std::this_thread::yield();
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "latch released at %lld us", (long long)released_us);
    }
    set_gone(obj, code);
    if (code < 0 && transferred == 0) {
        usb_check_error(code, "failed to write USB endpoint");
        return GENERAL_ERROR;
    }
    // A partial write is a failure even without an error code: 12 of 16 bytes would leave the
    // camera waiting for the rest.
    if (transferred != num_bytes) {
        if (code < 0) usb_check_error(code, "failed to write USB endpoint");
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "USB transfer write size mismatch: %d (expected %d) bytes",
                  transferred, num_bytes);
        return GENERAL_ERROR;
    }
    if (usb_check_error(code, "failed to write USB endpoint")) return GENERAL_ERROR;
    return RESPONSE_OK;
}

// Reads one container; `other_id` tells a refusal for another transaction id
// apart, so that the caller can answer 0x2004.
bool read_container(usbtransport_t& obj, const libusb_endpoint_descriptor* endpoint, mtpbuffer_t& buffer, u32 id,
                    u32* other_id = nullptr) {
    // Works in two stages: packet-sized reads until the 12-byte header is there, then larger reads
    // for the rest of the announced length. On true the buffer holds the raw container, header
    // included, with exactly num_bytes bytes.
    zw_ASSERT_MSG(id != NO_ID, "a transaction id");
    zw_ASSERT_MSG(endpoint == obj.endpoint_in, "bulk IN endpoint");
    if (id == NO_ID || endpoint != obj.endpoint_in) return false;
    // The packet size is used as a divisor further down, so it must not be 0.
    const u32 packet = endpoint->wMaxPacketSize ? endpoint->wMaxPacketSize : 512;
    // A read that was given up may have left the buffer locked; it has to be unlocked before it is
    // cleared.
    if (buffer.ptr) mtpbuffer_unlock(buffer, 0);
    buffer_clear(buffer.buffer);
    mtpbuffer_reset_raw(buffer, packet);
    const auto start = clock_type::now();
    u64 received = 0;
    int retries = 0;
    int code = 0;
    for (;;) {
        u8* room = nullptr;
        if (!mtpbuffer_lock(buffer, packet, &room)) return false;
        int got = 0;
        code = libusb_bulk_transfer(obj.handle, endpoint->bEndpointAddress, room, int(packet), &got, READ_TIMEOUT_MS);
        if (!(code == LIBUSB_ERROR_TIMEOUT && got == 0))
            log_print(LOGLEVEL_Trace, LOGCATEGORY_Camera, "USB transfer[ IN]: %d bytes (%d %s)", got, code,
                      libusb_error_name(code));
        mtpbuffer_unlock(buffer, u64(got));
        received += u64(got);
        // An empty or short packet without error is retried like a time-out, since a camera may
        // need a while before it answers. Other errors end the wait at once.
        const bool retryable = code == 0 || code == LIBUSB_ERROR_TIMEOUT || code == LIBUSB_ERROR_IO;
        // The 3000 ms limit holds also once part of a header has arrived.
        if (received < MTPBUFFER_HEADER_SIZE && retryable && ms_since(start) < HEADER_WAIT_MS) {
            sleep_ms(10);
            ++retries;
            continue;
        }
        break;
    }
    set_gone(obj, code);
    if (received < MTPBUFFER_HEADER_SIZE) {
        if (code < 0) usb_check_error(code, "failed to read USB endpoint (header)");
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "USB transfer read size too small: %d (expected %u) bytes",
                  int(received), 12u);
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "USB transfer failed after %.2fms and %d retries",
                  ms_since(start), retries);
        return false;
    }
    if (retries > 0)
        log_print(LOGLEVEL_Verbose, LOGCATEGORY_Camera, "USB transfer succeeded after %.2fms and %d retries",
                  ms_since(start), retries);
    const u8* bytes = buffer_ptr(buffer.buffer);
    log_header(" IN", parse_header(bytes));
    if (!usbcontainer_check_header(bytes, received, id)) {
        const u32 got_id = parse_header(bytes).transaction_id;
        // Set just for an id mismatch. Callers preset it to their own id, so a changed value tells
        // this refusal from the other failures.
        if (other_id && got_id != id) *other_id = got_id;
        return false;
    }
    const u64 num_bytes = parse_header(bytes).num_bytes;
    // Small containers, such as most responses, fit into the first packet and end here.
    if (received == num_bytes) return true;

    usbdriver_t* driver = usbdriver_active();
    const s32 size = driver ? driver->transfer_size.load() : 1048576;
    // The option gives the bytes per read: -1 asks for the whole container at once, 0 for one
    // packet at a time.
    u64 chunk = size == -1 ? num_bytes : size == 0 ? packet : u64(size);
    if (chunk > USB_MAX_READ_BYTES) chunk = USB_MAX_READ_BYTES;
    // A camera sending a packet now and then, each just before the read
    // times out, must not hold the camera thread for as long as it likes.
    const double deadline_ms = double(obj.read_deadline_ms) + double(num_bytes / USB_READ_BYTES_PER_MS);
    auto progress = clock_type::now();
    while (received < num_bytes) {
        // Each chunk gets two retries of its own, thus at most three short reads before the checks
        // below decide.
        int retries_left = 2;
        code = 0;
        for (;;) {
            const double left_ms = deadline_ms - ms_since(start);
            if (left_ms <= 0) {
                log_print(LOGLEVEL_Error, LOGCATEGORY_Camera,
                          "USB transfer deadline passed after %.2fms: %llu of %llu bytes received", ms_since(start),
                          (unsigned long long)received, (unsigned long long)num_bytes);
                return false;
            }
            // Shortens the last reads so that they end near the deadline. The + 1 matters because
            // libusb takes 0 as no time-out: 0.4 ms left becomes 1, not 0.
            const unsigned timeout_ms = left_ms < READ_TIMEOUT_MS ? unsigned(left_ms) + 1 : READ_TIMEOUT_MS;
            const u64 remaining = num_bytes - received;
            u64 ask = chunk < remaining ? chunk : remaining;
            // Bulk reads are asked for in whole packets, as a packet larger than the room left
            // makes libusb report an overflow. With 1000 bytes remaining and packets of 512, ask
            // is 1024 while expected is 1000.
            ask = (ask + packet - 1) / packet * packet;
            const u64 expected = ask < remaining ? ask : remaining;
            u8* room = nullptr;
            if (!mtpbuffer_lock(buffer, ask, &room)) return false;
            int got = 0;
            code = libusb_bulk_transfer(obj.handle, endpoint->bEndpointAddress, room, int(ask), &got, timeout_ms);
            log_print(LOGLEVEL_Trace, LOGCATEGORY_Camera, "USB transfer[ IN]: %d bytes (%d %s)", got, code,
                      libusb_error_name(code));
            zw_ASSERT_MSG(u64(got) <= ask, "no more than asked");
            // The count is used to advance the buffer, so one outside the locked room is treated
            // as nothing received.
            if (got < 0 || u64(got) > ask) got = 0;
            mtpbuffer_unlock(buffer, u64(got));
            received += u64(got);
            if (got > 0) progress = clock_type::now();
            if (u64(got) == expected) break;
            // Only a plain short read, a time-out or an I/O error is worth a retry; anything else,
            // such as a device that left, stops here and is reported below.
            if (code != 0 && code != LIBUSB_ERROR_TIMEOUT && code != LIBUSB_ERROR_IO) {
                log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "USB data read size mismatch: %d (expected %d) bytes",
                          got, int(expected));
                break;
            }
            if (received >= num_bytes) break;
            // A read cut by the deadline ends at the check above.
            if (code == LIBUSB_ERROR_TIMEOUT && deadline_ms - ms_since(start) <= 0) continue;
            // Leaving with code 0 is not yet a failure: the outer loop goes on with fresh retries
            // for as long as bytes keep coming. A last code of time-out or I/O error makes the
            // read fail just below.
            if (retries_left == 0) break;
            --retries_left;
            sleep_ms(10);
        }
        set_gone(obj, code);
        if (usb_check_error(code, "failed to read USB endpoint (data)")) return false;
        // Possible because ask was rounded up: with 1000 bytes remaining, a camera that fills all
        // 1024 has sent 24 more than it announced.
        if (received > num_bytes) {
            log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "USB data read size mismatch: %d (expected %d) bytes",
                      int(received), int(num_bytes));
            return false;
        }
        // A camera answering empty packets forever must not keep us here.
        if (received < num_bytes && ms_since(progress) >= NO_PROGRESS_MS) {
            log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "USB transfer failed after %.2fms and %d retries",
                      ms_since(start), retries);
            return false;
        }
    }
    return true;
}

// Builds a command container in the transport's own buffer and sends it. That buffer is shared
// with read_response, so the command bytes are gone once the answer is read.
u32 write_command(usbtransport_t& obj, u32 id, u32 protocol, u32 code, const mtpparams_t& params, s32 latch) {
    if (obj.buffer.ptr) mtpbuffer_unlock(obj.buffer, 0);
    mtpbuffer_reset_raw(obj.buffer, 0);
    buffer_clear(obj.buffer.buffer);
    mtpbuffer_reset(obj.buffer);
    // PTP allows at most five parameters; a larger count is cut rather than sent.
    const u32 n = params.num_params < 5 ? params.num_params : 5;
    for (u32 i = 0; i < n; ++i) mtpbuffer_write_uint32(obj.buffer, params.values[i]);
    // Type 1 is a command; 2 is data, 3 a response and 4 an event. write_container takes the byte
    // count from this header.
    mtpbuffer_write_header(obj.buffer, 1, u16(code), id);
    const u32 rc = write_container(obj, obj.endpoint_out, obj.buffer, COMMAND_TIMEOUT_MS, latch);
    // A latch that was not released sent nothing, so it is passed on without being logged as an
    // error.
    if (rc != LATCH_NOT_RELEASED && rc != RESPONSE_OK)
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to write USB command %u: %s", id,
                  op_name(protocol, code));
    return rc;
}

// Returns the camera's own response code, or a PTP error code chosen here when no proper response
// was read. The caller therefore cannot tell a general error sent by the camera from a failed read
// by the code alone.
u32 read_response(usbtransport_t& obj, u32 id, u32 protocol, u32 code, mtpparams_t& response) {
    // Starts equal to id; read_container changes it only for a container that carries another id.
    u32 other_id = id;
    if (!read_container(obj, obj.endpoint_in, obj.buffer, id, &other_id)) {
        if (other_id != id) {
            log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to read USB response %u (transaction ID %u): %s", id,
                      other_id, op_name(protocol, code));
            return INVALID_TRANSACTION_ID;
        }
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to read USB response %u: %s", id,
                  op_name(protocol, code));
        return GENERAL_ERROR;
    }
    const u8* bytes = buffer_ptr(obj.buffer.buffer);
    const u64 received = obj.buffer.buffer.num_bytes;
    const mtpheader_t h = parse_header(bytes);
    // Type 3 is a response. A data container here means that the exchange is out of step, as data
    // should have been read earlier.
    if (h.type != 3) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to read USB response %u (container %u): %s", id,
                  u32(h.type), op_name(protocol, code));
        return INCOMPLETE_TRANSFER;
    }
    if (h.transaction_id != id) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to read USB response %u (transaction ID %u): %s", id,
                  h.transaction_id, op_name(protocol, code));
        return INVALID_TRANSACTION_ID;
    }
    usbcontainer_response_params(bytes, received, response);
    return h.code;
}

// The exchange for operations without a data phase. Every command that went out must have its
// response read before the next one, or that next one would find the old answer.
u32 transact(usbtransport_t& obj, u32 id, u32 protocol, u32 code, const mtpparams_t& params, mtpparams_t& response,
             s32 latch) {
    const u32 rc = write_command(obj, id, protocol, code, params, latch);
    if (rc != RESPONSE_OK) return rc;
    return read_response(obj, id, protocol, code, response);
}

// Finds, opens, configures and claims the device, then starts listening for events. On failure it
// undoes what it did, so the transport is closed again and may be opened anew.
bool open_device(usbtransport_t& obj, const pnpid_t& pnpid) {
    zw_ASSERT_MSG(obj.handle == nullptr && obj.config == nullptr, "transport closed");
    if (obj.handle || obj.config) return false;
    usbdriver_t* driver = usbdriver_active();
    libusb_device* device = nullptr;
    if (driver)
        device = usbdriver_find_device(*driver, pnpid, obj.descriptor, obj.config, obj.interface, obj.endpoint_in,
                                       obj.endpoint_out, obj.endpoint_event);
    if (!device) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "failed to find USB camera device");
        clear_descriptors(obj);
        return false;
    }
    libusb_device_handle* handle = nullptr;
    const int rc = libusb_open(device, &handle);
    // Dropped whether or not the open worked: an open handle keeps a reference of its own.
    libusb_unref_device(device);
    if (usb_check_error(rc, "failed to open USB device")) {
        clear_descriptors(obj);
        return false;
    }
    obj.handle = handle;
    // While this count is not 0, usbdriver_update handles events on each call. Every path that
    // closes the handle must take it back.
    if (driver) driver->num_open.fetch_add(1);
    // Lets libusb take the interface from a kernel driver while it is claimed and give it back on
    // release. A failure is just logged; if a driver really is in the way, the claim below fails.
    if (libusb_has_capability(LIBUSB_CAP_SUPPORTS_DETACH_KERNEL_DRIVER))
        usb_check_error(libusb_set_auto_detach_kernel_driver(handle, 1), "failed to enable USB auto driver detach");
    int active = 0;
    // The configuration is set just when it differs, because setting the active one again makes
    // many devices do a light reset. It also has to happen before the interface is claimed.
    if (!usb_check_error(libusb_get_configuration(handle, &active), "failed to get USB configuration") &&
        active != obj.config->bConfigurationValue)
        usb_check_error(libusb_set_configuration(handle, obj.config->bConfigurationValue),
                        "failed to set USB configuration");
    if (usb_check_error(libusb_claim_interface(handle, obj.interface->bInterfaceNumber),
                        "failed to claim USB interface")) {
        libusb_close(handle);
        obj.handle = nullptr;
        if (driver) driver->num_open.fetch_sub(1);
        clear_descriptors(obj);
        return false;
    }
    log_print(LOGLEVEL_Verbose, LOGCATEGORY_Camera,
              "opened USB transport for device:\nconfig: %d\niface:  %d\nendpoint[ IN]: addr=%d maxpacket=%d\n"
              "endpoint[OUT]: addr=%d maxpacket=%d\nendpoint[EVT]: addr=%d maxpacket=%d",
              int(obj.config->bConfigurationValue), int(obj.interface->bInterfaceNumber),
              int(obj.endpoint_in->bEndpointAddress), int(obj.endpoint_in->wMaxPacketSize),
              int(obj.endpoint_out->bEndpointAddress), int(obj.endpoint_out->wMaxPacketSize),
              int(obj.endpoint_event->bEndpointAddress), int(obj.endpoint_event->wMaxPacketSize));
    // A failure here does not fail the open: usbtransport_update tries again whenever no event
    // transfer is pending.
    event_start(obj);
    return true;
}

// Starts a session with id 1. The numbering begins anew, and a gone bit or a latch left from
// earlier use is dropped. OpenSession itself is sent with transaction id 0, as PTP demands.
u32 open_session(usbtransport_t& obj) {
    obj.session_id = 1;
    obj.next_transaction_id = 1;
    obj.status.store(0);
    obj.latch_index = -1;
    mtpparams_t params{1, {1, 0, 0, 0, 0}};
    mtpparams_t response{};
    u32 rc = transact(obj, 0, 0, OP_OPEN_SESSION, params, response, -1);
    // The camera still holds a session, for instance one that was never closed. It is closed with
    // transaction id 1 and opened again with 0, so the first command after that gets id 2.
    if (rc == SESSION_ALREADY_OPEN) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "USB session already open, forcing close/reopen");
        mtpparams_t none{};
        const u32 closed = transact(obj, take_transaction_id(obj), 0, OP_CLOSE_SESSION, none, response, -1);
        if (closed != RESPONSE_OK) {
            log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "failed to close USB session: %s",
                      string_cstr(mtpresponse_to_str(0, closed)));
            // The caller, usbtransport_open, answers any code but RESPONSE_OK with a device reset.
            return SESSION_ALREADY_OPEN;
        }
        rc = transact(obj, 0, 0, OP_OPEN_SESSION, params, response, -1);
    }
    if (rc != RESPONSE_OK)
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to open USB session: %s",
                  string_cstr(mtpresponse_to_str(0, rc)));
    return rc;
}

// Ends the event transfer, releases the interface and closes the handle.
void close_device(usbtransport_t& obj, bool reset) {
    if (obj.handle) {
        // The event transfer has to end before the interface is released and the handle closed, as
        // it uses both.
        event_stop(obj);
        clear_events(obj);
        usb_check_error(libusb_release_interface(obj.handle, obj.interface->bInterfaceNumber),
                        "failed to release USB interface");
        usbdriver_t* driver = usbdriver_active();
        // The reset needs the handle, so it comes before libusb_close.
        if (reset && driver) usbdriver_reset_device(*driver, obj.handle);
        libusb_close(obj.handle);
        obj.handle = nullptr;
        if (driver) driver->num_open.fetch_sub(1);
    }
    // Last, because releasing the interface above still reads its number from the descriptors. It
    // also runs when there is no handle.
    clear_descriptors(obj);
}

}  // namespace

void usbtransport_init(usbtransport_t& obj) {
    obj.handle = nullptr;
    // Set before clear_descriptors, which would otherwise pass an uninitialised pointer to libusb.
    obj.config = nullptr;
    clear_descriptors(obj);
    obj.session_id = 0;
    obj.next_transaction_id = 0;
    obj.status.store(0);
    obj.latch_index = -1;
    obj.read_deadline_ms = USB_READ_DEADLINE_MS;
    mtpbuffer_init(obj.buffer);
    trevents_init(obj.events, "USB");
    // A pointer back to the transport, needed by the callback; obj must therefore not be moved or
    // copied after init.
    obj.event.transport = &obj;
    obj.event.handle = nullptr;
    obj.event.is_pending = false;
    obj.event.is_cancelled = false;
    obj.event.phase = PTPEVENTPHASE_Idle;
    obj.event.offset = 0;
    mtpbuffer_init(obj.event.buffer);
}

// Frees the buffers and the queue but closes nothing, so usbtransport_close has to come first. The
// event buffer in particular must no longer be in use by libusb.
void usbtransport_term(usbtransport_t& obj) {
    zw_ASSERT_MSG(obj.handle == nullptr, "usb transport closed");
    zw_ASSERT_MSG(obj.config == nullptr, "usb descriptors freed");
    zw_ASSERT_MSG(trevents_is_empty(obj.events), "no queued usb events");
    zw_ASSERT_MSG(obj.event.handle == nullptr, "usb event transfer freed");
    mtpbuffer_term(obj.buffer);
    mtpbuffer_term(obj.event.buffer);
    trevents_term(obj.events);
}

// Tries twice. If the device opens but the session does not, it is closed with a reset and
// everything is done once more. A device that cannot be opened at all is not reset.
bool usbtransport_open(usbtransport_t& obj, const pnpid_t& pnpid) {
    if (!open_device(obj, pnpid)) return false;
    if (open_session(obj) == RESPONSE_OK) return true;
    log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "USB session in bad state, forcing reset");
    close_device(obj, true);
    if (!open_device(obj, pnpid)) return false;
    if (open_session(obj) == RESPONSE_OK) return true;
    close_device(obj, false);
    return false;
}

// Ends the session and closes the device. With forced, no command is sent, since a hung camera
// would cost the caller several seconds of time-outs; the camera may then still report an open
// session next time. Calling it on a closed transport is allowed.
void usbtransport_close(usbtransport_t& obj, bool forced) {
    if (obj.handle) {
        event_cancel(obj);
        if (forced) {
            log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "skipping USB close session due to lost/hung handle");
        } else {
            mtpparams_t none{};
            mtpparams_t response{};
            const u32 rc = transact(obj, take_transaction_id(obj), 0, OP_CLOSE_SESSION, none, response, -1);
            if (rc != RESPONSE_OK)
                log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "failed to close USB session: %s",
                          string_cstr(mtpresponse_to_str(0, rc)));
        }
    }
    close_device(obj, false);
}

// Hands the queued camera events to the caller and returns the status bits. It also brings the
// event transfer back to life after a failure. Once the device is gone it returns early and leaves
// both alone.
u32 usbtransport_update(usbtransport_t& obj, trevents_t& events) {
    zw_ASSERT_MSG(obj.handle != nullptr && obj.endpoint_event != nullptr, "usb transport open");
    if (!obj.handle || !obj.endpoint_event) return obj.status.load();
    if (obj.status.load() & USBSTATUS_GONE) return obj.status.load();
    // event_callback fills the same queue under this lock, possibly on another thread.
    std::lock_guard<std::mutex> guard(obj.lock);
    trevents_move(events, obj.events);
    if (!obj.event.is_pending) {
        if (!obj.event.handle) obj.event.handle = libusb_alloc_transfer(0);
        if (!obj.event.handle)
            log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to allocate USB event transfer");
        else
            event_submit(obj.event);
    }
    return obj.status.load();
}

u32 usbtransport_execute(usbtransport_t& obj, u32 protocol, u32 code, const mtpparams_t& params,
                         mtpparams_t& response) {
    // OpenSession goes out with transaction id 0 and uses up none of the numbered ids.
    const u32 id = code == OP_OPEN_SESSION ? 0 : take_transaction_id(obj);
    const s32 latch = obj.latch_index;
    // A latch serves one operation. It is cleared before the transfer, so a failed command
    // consumes it as well.
    obj.latch_index = -1;
    return transact(obj, id, protocol, code, params, response, latch);
}

// Runs a command whose data comes from the camera: command, data container, response. On success
// data holds the raw container, so the payload begins after the 12-byte header.
u32 usbtransport_execute_read(usbtransport_t& obj, u32 protocol, u32 code, const mtpparams_t& params,
                              mtpparams_t& response, mtpbuffer_t& data) {
    const u32 id = take_transaction_id(obj);
    // Reads do not wait on latches; one that was set is dropped, so it cannot delay a later
    // command by surprise.
    obj.latch_index = -1;
    const u32 rc = write_command(obj, id, protocol, code, params, -1);
    if (rc != RESPONSE_OK) return rc;
    u32 other_id = id;
    if (!read_container(obj, obj.endpoint_in, data, id, &other_id)) {
        if (other_id != id) {
            log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to read USB data %u (transaction id %u): %s", id,
                      other_id, op_name(protocol, code));
            return INVALID_TRANSACTION_ID;
        }
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to read USB data %u: %s", id, op_name(protocol, code));
        return GENERAL_ERROR;
    }
    const mtpheader_t h = parse_header(buffer_ptr(data.buffer));
    // Type 2 is data. A camera that answers with a response container right away, without a data
    // phase, ends here as 0x2007.
    if (h.type != 2) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to read USB data %u (container %u): %s", id, u32(h.type),
                  op_name(protocol, code));
        return INCOMPLETE_TRANSFER;
    }
    // The data container repeats the operation code of its command, so another code means data for
    // something else.
    if (h.code != code) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to read USB data %u (op code %u): %s", id, u32(h.code),
                  op_name(protocol, code));
        return GENERAL_ERROR;
    }
    if (h.transaction_id != id) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to read USB data %u (transaction id %u): %s", id,
                  h.transaction_id, op_name(protocol, code));
        return INVALID_TRANSACTION_ID;
    }
    return read_response(obj, id, protocol, code, response);
}

// Runs a command that sends data to the camera: command, data container, response. The header in
// data is written here, with the new transaction id.
u32 usbtransport_execute_write(usbtransport_t& obj, u32 protocol, u32 code, const mtpparams_t& params,
                               mtpparams_t& response, mtpbuffer_t& data) {
    const u32 id = take_transaction_id(obj);
    const s32 latch = obj.latch_index;
    obj.latch_index = -1;
    // The command goes out without the latch, which is kept for the data container. The camera is
    // then already waiting for the data, and its arrival is what the release times.
    u32 rc = write_command(obj, id, protocol, code, params, -1);
    if (rc != RESPONSE_OK) return rc;
    mtpbuffer_write_header(data, 2, u16(code), id);
    rc = write_container(obj, obj.endpoint_out, data, DATA_TIMEOUT_MS, latch);
    if (rc != LATCH_NOT_RELEASED && rc != RESPONSE_OK)
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to write USB data %u: %s", id, op_name(protocol, code));
    if (rc == LATCH_NOT_RELEASED) {
        // The camera has begun the transaction: complete it.
        rc = write_container(obj, obj.endpoint_out, data, DATA_TIMEOUT_MS, -1);
        if (rc != RESPONSE_OK)
            log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to write USB data %u: %s", id,
                      op_name(protocol, code));
    }
    if (rc != RESPONSE_OK) return rc;
    return read_response(obj, id, protocol, code, response);
}

// Arms a latch for the next operation; a negative index means none. usbtransport_execute waits
// before its command, usbtransport_execute_write before its data.
void usbtransport_set_latch(usbtransport_t& obj, s32 index) { obj.latch_index = index; }

// Checks a container's first bytes before the announced length is trusted for further reads.
// Passing NO_ID as expected_id skips the comparison of ids.
bool usbcontainer_check_header(const u8* bytes, u64 received, u32 expected_id) {
    if (received < MTPBUFFER_HEADER_SIZE) return false;
    const mtpheader_t h = parse_header(bytes);
    if (expected_id != NO_ID && h.transaction_id != expected_id) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "USB transfer transaction id mismatch: %u (expected %u)",
                  h.transaction_id, expected_id);
        return false;
    }
    // Type 1, a command, goes from host to camera and is never valid here.
    if (h.type < 2 || h.type > 4) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "USB transfer container type invalid: %u", u32(h.type));
        return false;
    }
    // The length may exceed what has arrived, as the rest is still to be read, but it may not be
    // less: 12 announced with 16 received is refused. Afterwards num_bytes - received in
    // read_container cannot wrap around.
    if (h.num_bytes < MTPBUFFER_HEADER_SIZE || h.num_bytes < received) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "USB transfer container length invalid: %u (received %llu)",
                  h.num_bytes, (unsigned long long)received);
        return false;
    }
    return true;
}

// Reads the parameters behind the header: a container of 20 bytes holds (20 - 12) / 4 = 2. Without
// any, response is left as it was, so callers should pass it in zeroed.
void usbcontainer_response_params(const u8* bytes, u64 received, mtpparams_t& response) {
    if (received <= MTPBUFFER_HEADER_SIZE) return;
    u64 length = parse_header(bytes).num_bytes;
    // Never reads past what arrived: 32 bytes announced but 24 received give 3 parameters, not 5.
    if (length > received) length = received;
    if (length <= MTPBUFFER_HEADER_SIZE) return;
    u64 n = (length - MTPBUFFER_HEADER_SIZE) / 4;
    zw_ASSERT_MSG(n <= 5, "at most five response parameters");
    if (n > 5) n = 5;
    response.num_params = u32(n);
    for (u64 i = 0; i < n; ++i) response.values[i] = rd32(bytes + MTPBUFFER_HEADER_SIZE + 4 * i);
}

// Adds one packet to the event being collected and queues the event once it is whole. With packets
// of 8 bytes, a 16-byte event returns early at offset 8 and is queued at 16. An early return
// leaves the phase Pending, which tells event_submit to continue the container. The caller holds
// the transport's lock.
void usbevent_assemble(usbeventtransfer_t& ev, u64 length, trevents_t& events) {
    ev.offset += length;
    const u64 have = ev.buffer.buffer.num_bytes;
    if (ev.offset < MTPBUFFER_HEADER_SIZE || have < MTPBUFFER_HEADER_SIZE) return;
    const u8* bytes = buffer_ptr(ev.buffer.buffer);
    const mtpheader_t h = parse_header(bytes);
    // A length that cannot be right would keep the collection waiting forever or let it grow
    // without limit. Phase Complete makes the next submit start with an empty buffer.
    if (h.num_bytes < MTPBUFFER_HEADER_SIZE || h.num_bytes > USBEVENT_MAX_BYTES || ev.offset > h.num_bytes) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "USB event container dropped: %u bytes announced, %llu received",
                  h.num_bytes, (unsigned long long)ev.offset);
        ev.offset = 0;
        ev.phase = PTPEVENTPHASE_Complete;
        return;
    }
    if (ev.offset != h.num_bytes) return;
    log_header("EVT", h);
    // An unexpected id is logged, but the event is still used.
    if (h.transaction_id != NO_ID)
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "USB event transaction id mismatch: %u (expected 0xffffffff)",
                  h.transaction_id);
    if (h.type == 4) {
        log_print(LOGLEVEL_Verbose, LOGCATEGORY_Camera, "USB camera event %u: %x - %s", h.transaction_id, u32(h.code),
                  string_cstr(mtpevent_to_str(0, h.code)));
        // Just the first parameter is passed on. It takes up bytes 12 to 15, so an event of fewer
        // than 16 bytes gets 0.
        const u32 param = h.num_bytes >= 16 && have >= 16 ? rd32(bytes + 12) : 0;
        trevents_push(events, mtpdeviceevent_t{h.code, param});
    } else {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to read USB event (container %u)", u32(h.type));
    }
    ev.offset = 0;
    ev.phase = PTPEVENTPHASE_Complete;
}

}  // namespace zw

// The USB driver: the libusb context, hot-plug, listing of still-image
// cameras, device look-up by pnpid, reset and the libusb log bridge.
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "zw/cameratransport/pnpid.h"
#include "zw/cameratransport/usb.h"
#include "zw/core/datetime.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"

namespace zw {

namespace {

// Same value as the text that bind_options registers. It stays in force when the configured text
// is refused by read_option.
constexpr s32 DEFAULT_TRANSFER_SIZE = 1048576;
constexpr s32 DEFAULT_ASYNC_TRANSFERS = 8;
constexpr u16 APPLE_VENDOR = 0x05ac;

// Bridges libusb messages into the camera log category. Trailing blanks and line ends are cut by
// length, through the %.*s precision, because the text belongs to libusb and is const.
void log_cb(libusb_context*, enum libusb_log_level level, const char* text) {
    u32 ours = 0;  // no level: no category shows it
    switch (level) {
    case LIBUSB_LOG_LEVEL_ERROR: ours = LOGLEVEL_Error; break;
    case LIBUSB_LOG_LEVEL_WARNING: ours = LOGLEVEL_Warning; break;
    case LIBUSB_LOG_LEVEL_INFO: ours = LOGLEVEL_Verbose; break;
    case LIBUSB_LOG_LEVEL_DEBUG: ours = LOGLEVEL_Trace; break;
    default: break;
    }
    if (!text) return;
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
    log_print(ours, LOGCATEGORY_Camera, "%.*s", int(n), text);
}

// Called by libusb from inside its event handling, so it does no device work and just records the
// event bit. Arrival (1) and departure (2) between two updates add up to 3, and usbdriver_update
// hands them out together. Returning 0 keeps the callback registered; a non-zero value would make
// libusb remove it.
int LIBUSB_CALL hotplug_cb(libusb_context*, libusb_device*, libusb_hotplug_event event, void* user) {
    usbdriver_t& obj = *static_cast<usbdriver_t*>(user);
    const u32 bits = u32(event);
    zw_ASSERT_MSG(bits == USB_DEVICE_ARRIVED || bits == USB_DEVICE_LEFT, "known hot-plug event");
    if (bits == USB_DEVICE_ARRIVED || bits == USB_DEVICE_LEFT) obj.hotplug_events.fetch_or(bits);
    return 0;
}

// Tests the most detailed level first, since the first enabled one decides. With neither enabled,
// libusb still reports warnings and errors.
s32 wanted_log_level() {
    if (log_is_enabled(LOGLEVEL_Trace, LOGCATEGORY_Camera)) return LIBUSB_LOG_LEVEL_DEBUG;
    if (log_is_enabled(LOGLEVEL_Verbose, LOGCATEGORY_Camera)) return LIBUSB_LOG_LEVEL_INFO;
    return LIBUSB_LOG_LEVEL_WARNING;
}

// Cheap enough to run on each update: libusb is called only when the wanted level differs from the
// cached one. The cached -1 set by init and stop matches no wanted level, so a new context gets
// its level at once.
void set_log_level(usbdriver_t& obj) {
    const s32 level = wanted_log_level();
    if (level == obj.log_level) return;
    libusb_set_option(obj.ctx, LIBUSB_OPTION_LOG_LEVEL, int(level));
    obj.log_level = level;
}

// Reads an option text into `value`; a text that is not a whole decimal
// number, or is below -1, is refused and the last good value kept.
template <typename T>
void read_option(config_t& cfg, const char* key, T& value) {
    const char* text = string_cstr(config_value(cfg));
    // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // An empty text gives end == text, and "64k" stops at the 'k' with a character left over, so
    // both are refused. The upper bound keeps the cast to s32 exact where long has 64 bits. -1
    // passes, as read_container gives it a meaning of its own for the transfer size.
    if (end == text || *end != '\0' || errno == ERANGE || v < -1 || v > 0x7FFFFFFF) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "invalid value of %s: \"%s\" (keeping %d)", key, text,
                  int(s32(value)));
        return;
    }
    value = s32(v);
}

// Binds once and remembers it until usbdriver_term, so stopping and starting the driver again does
// not bind twice. The values are read straight away, before a transport can ask for them.
void bind_options(usbdriver_t& obj) {
    if (obj.options_bound) return;
    config_bind(obj.opt_transfer_size, zw_STR("zwcamera.usb_transfer_size"), zw_STR("1048576"));
    config_bind(obj.opt_async_transfers, zw_STR("zwcamera.usb_async_transfers"), zw_STR("8"));
    obj.options_bound = true;
    read_option(obj.opt_transfer_size, "zwcamera.usb_transfer_size", obj.transfer_size);
    read_option(obj.opt_async_transfers, "zwcamera.usb_async_transfers", obj.async_transfers);
}

// Used by both usbdriver_detect and usbdriver_find_device, so that a listed camera and a later
// look-up yield the same text.
bool build_pnpid(libusb_device* device, const libusb_device_descriptor& d, pnpid_t& out) {
    u8 path[8];
    int n = libusb_get_port_numbers(device, path, 8);
    // A failed query is a negative number, which would turn into a huge length when cast to u32.
    // With 0 the id is built without the port path instead of being given up.
    if (usb_check_error(n, "failed to query USB path")) n = 0;
    usbdriver_format_pnpid(out, libusb_get_bus_number(device), libusb_get_port_number(device),
                           libusb_get_device_address(device), path, u32(n), d.idVendor, d.idProduct);
    return true;
}

}  // namespace

// Returns true on failure. Any code from 0 upwards counts as success, so results that are counts,
// such as the length of a device list, can be passed in directly.
bool usb_check_error(int code, const char* text) {
    if (code >= 0) return false;
    log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s: %d %s (%s)", text, code, libusb_error_name(code),
              libusb_strerror(code));
    return true;
}

void usbdriver_init(usbdriver_t& obj) {
    obj.ctx = nullptr;
    // -1 marks that no callback is registered; usbdriver_stop and the check in usbdriver_term both
    // rely on it.
    obj.hotplug = -1;
    obj.hotplug_events.store(0);
    config_init(obj.opt_transfer_size);
    config_init(obj.opt_async_transfers);
    obj.options_bound = false;
    obj.transfer_size.store(DEFAULT_TRANSFER_SIZE);
    obj.async_transfers = DEFAULT_ASYNC_TRANSFERS;
    obj.log_level = -1;
    obj.num_open.store(0);
    stopwatch_init(obj.hotplug_timer);
}

// Call usbdriver_stop first: this does not exit libusb, it merely asserts that the context and the
// callback are gone.
void usbdriver_term(usbdriver_t& obj) {
    zw_ASSERT_MSG(obj.ctx == nullptr, "usb context stopped");
    zw_ASSERT_MSG(obj.hotplug == -1, "usb hot-plug deregistered");
    config_term(obj.opt_transfer_size);
    config_term(obj.opt_async_transfers);
    obj.options_bound = false;
    stopwatch_term(obj.hotplug_timer);
}

// Does nothing when already started. If libusb_init fails, ctx stays null and a later call may try
// again. Failing to get hot-plug events is not fatal: the context stays open and cameras can still
// be listed.
void usbdriver_start(usbdriver_t& obj) {
    if (obj.ctx) return;
    bind_options(obj);
    // Set globally and before libusb_init, so that messages from the initialisation itself also
    // reach our log.
    libusb_set_log_cb(nullptr, log_cb, LIBUSB_LOG_CB_GLOBAL);
    libusb_context* ctx = nullptr;
    if (usb_check_error(libusb_init(&ctx), "failed to open USB")) return;
    obj.ctx = ctx;
    set_log_level(obj);
    if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
        const int events = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
        libusb_hotplug_callback_handle handle = -1;
        const int rc =
            libusb_hotplug_register_callback(ctx, events, 0, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                             LIBUSB_HOTPLUG_MATCH_ANY, hotplug_cb, &obj, &handle);
        if (!usb_check_error(rc, "failed to register USB hotplug")) {
            obj.hotplug = handle;
            log_print(LOGLEVEL_Verbose, LOGCATEGORY_Camera, "registered USB hotplug handler");
        }
    } else {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "unable to receive USB hotplug events");
    }
}

// Undoes usbdriver_start, the callback before the context it belongs to. Device handles must be
// closed before this, as libusb_exit ends the context they use.
void usbdriver_stop(usbdriver_t& obj) {
    if (!obj.ctx) return;
    if (obj.hotplug != -1) libusb_hotplug_deregister_callback(obj.ctx, obj.hotplug);
    libusb_exit(obj.ctx);
    obj.ctx = nullptr;
    obj.hotplug = -1;
    obj.hotplug_events.store(0);
    obj.log_level = -1;
}

// Meant to be called repeatedly: it picks up changed options, follows the log level, lets libusb
// deliver its callbacks and returns the hot-plug bits gathered since the last call.
u32 usbdriver_update(usbdriver_t& obj) {
    if (obj.options_bound) {
        if (config_has_changed(obj.opt_transfer_size))
            read_option(obj.opt_transfer_size, "zwcamera.usb_transfer_size", obj.transfer_size);
        if (config_has_changed(obj.opt_async_transfers))
            read_option(obj.opt_async_transfers, "zwcamera.usb_async_transfers", obj.async_transfers);
    }
    if (obj.ctx) {
        set_log_level(obj);
        // With a transport open, events are handled on each call so that camera events arrive
        // promptly. With none open, just hot-plug matters, and a pass every USB_HOTPLUG_EVENTS_MS
        // is enough.
        if (obj.num_open.load(std::memory_order_relaxed) != 0 || !stopwatch_is_running(obj.hotplug_timer)) {
            usbdriver_handle_events(obj);
            stopwatch_start(obj.hotplug_timer, USB_HOTPLUG_EVENTS_MS, TIMEUNIT_Milliseconds);
        }
    }
    // Reads and clears in one atomic step, so a bit set by the callback in between cannot get
    // lost. It comes after the event handling, so what that pass found is returned now.
    return obj.hotplug_events.exchange(0);
}

void usbdriver_handle_events(usbdriver_t& obj) {
    if (!obj.ctx) return;
    // A zero time-out makes libusb handle what is ready and return without waiting.
    timeval tv{0, 0};
    usb_check_error(libusb_handle_events_timeout_completed(obj.ctx, &tv, nullptr), "USB event handling failed");
}

// Fills fds with at most max descriptors that libusb wants polled for input and returns how many.
// The result is 0 without a context or when libusb offers no list.
u32 usbdriver_poll_fds(usbdriver_t& obj, int* fds, u32 max) {
    if (!obj.ctx) return 0;
    const libusb_pollfd** list = libusb_get_pollfds(obj.ctx);
    if (!list) return 0;
    u32 n = 0;
    for (const libusb_pollfd** p = list; *p && n < max; ++p)
        if ((*p)->events & POLLIN) fds[n++] = (*p)->fd;
    libusb_free_pollfds(list);
    return n;
}

// Finds the first alternate setting that is a PTP still-image interface with its three endpoints.
// On true the caller owns config and must free it, but not before it is done with the interface
// and endpoints, which point into it. On false the outputs are null and nothing is left to free.
bool usbdriver_find_camera_interface(libusb_device* device, const libusb_device_descriptor& descriptor,
                                     libusb_config_descriptor*& config, const libusb_interface_descriptor*& interface,
                                     const libusb_endpoint_descriptor*& endpoint_in,
                                     const libusb_endpoint_descriptor*& endpoint_out,
                                     const libusb_endpoint_descriptor*& endpoint_event) {
    config = nullptr;
    interface = nullptr;
    endpoint_in = endpoint_out = endpoint_event = nullptr;
    for (u32 c = 0; c < descriptor.bNumConfigurations; ++c) {
        libusb_config_descriptor* cfg = nullptr;
        if (libusb_get_config_descriptor(device, u8(c), &cfg) < 0 || !cfg) continue;
        for (u32 i = 0; i < cfg->bNumInterfaces; ++i) {
            const libusb_interface& iface = cfg->interface[i];
            for (int a = 0; a < iface.num_altsetting; ++a) {
                const libusb_interface_descriptor& alt = iface.altsetting[a];
                // Class 6, subclass 1, protocol 1 is the USB still-image class with PTP. It uses
                // exactly a bulk IN, a bulk OUT and an interrupt IN endpoint, hence the count of
                // 3.
                if (alt.bNumEndpoints != 3 || alt.bInterfaceClass != 6 || alt.bInterfaceSubClass != 1 ||
                    alt.bInterfaceProtocol != 1)
                    continue;
                const libusb_endpoint_descriptor *in = nullptr, *out = nullptr, *evt = nullptr;
                for (u32 e = 0; e < alt.bNumEndpoints; ++e) {
                    const libusb_endpoint_descriptor& ep = alt.endpoint[e];
                    // Bit 7 of the address gives the direction: 0x81 is IN, 0x02 is OUT.
                    const bool is_in = (ep.bEndpointAddress & 0x80) != 0;
                    // Transfer type 2 is bulk and 3 is interrupt.
                    if (ep.bmAttributes == 2 && is_in)
                        in = &ep;
                    else if (ep.bmAttributes == 2)
                        out = &ep;
                    else if (ep.bmAttributes == 3 && is_in)
                        evt = &ep;
                }
                if (in && out && evt) {
                    config = cfg;
                    interface = &alt;
                    endpoint_in = in;
                    endpoint_out = out;
                    endpoint_event = evt;
                    return true;
                }
            }
        }
        // Reached when this configuration had no match. On a match the function returned above
        // with cfg still alive.
        libusb_free_config_descriptor(cfg);
    }
    return false;
}

// Builds the location and id texts. Bus 1, port 2, address 10 and path {3, 2} give the location
// "1.2.a-3.2", the address being in hex; vendor 0x1234 and product 0x5678 then give the id
// "1.2.a-3.2-1234.5678". The address is assigned when a device is enumerated, so plugging the
// camera in again can change its id.
void usbdriver_format_pnpid(pnpid_t& out, u32 bus, u32 port, u32 address, const u8* path, u32 path_length, u32 vendor,
                            u32 product) {
    out.type = TRANSPORTTYPE_USB;
    out.port = bus;
    string_format(out.location, "%u.%u.%x", bus, port, address);
    if (path && path_length > 0) {
        string_append_cstr(out.location, "-");
        for (u32 i = 0; i < path_length && i < 8; ++i)
            string_append_format(out.location, i == 0 ? "%u" : ".%u", u32(path[i]));
    }
    string_format(out.id, "%s-%04x.%04x", string_cstr(out.location), vendor, product);
}

// Adds a pnpid to out for each camera found. True means that the list could be read, even when it
// held no camera; a device whose descriptor cannot be read is skipped.
bool usbdriver_detect(usbdriver_t& obj, array_t<pnpid_t>& out) {
    if (!obj.ctx) return false;
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(obj.ctx, &list);
    if (usb_check_error(int(n), "USB device detection failed")) return false;
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "number of USB devices: %d", int(n));
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor d;
        if (usb_check_error(libusb_get_device_descriptor(list[i], &d), "failed to get USB descriptor")) continue;
        if (d.idVendor == APPLE_VENDOR) continue;
        libusb_config_descriptor* config = nullptr;
        const libusb_interface_descriptor* iface = nullptr;
        const libusb_endpoint_descriptor *in = nullptr, *outp = nullptr, *evt = nullptr;
        if (!usbdriver_find_camera_interface(list[i], d, config, iface, in, outp, evt)) continue;
        // Here it matters only that the interface exists. After this call iface and the endpoints
        // dangle and must not be used.
        libusb_free_config_descriptor(config);
        pnpid_t p;
        pnpid_init(p);
        build_pnpid(list[i], d, p);
        // p is terminated here just when the append failed; once appended, its strings belong to
        // the array entry.
        if (!array_append(out, p)) pnpid_term(p);
    }
    // The 1 also drops the reference that the list holds on each device.
    libusb_free_device_list(list, 1);
    return true;
}

bool usbdriver_accepts(usbdriver_t&, const pnpid_t&) { return true; }

// Lists the devices afresh and compares rebuilt ids with pnpid. A returned device carries a
// reference that the caller must drop with libusb_unref_device, and config must be freed by the
// caller too.
libusb_device* usbdriver_find_device(usbdriver_t& obj, const pnpid_t& pnpid, libusb_device_descriptor& descriptor,
                                     libusb_config_descriptor*& config, const libusb_interface_descriptor*& interface,
                                     const libusb_endpoint_descriptor*& endpoint_in,
                                     const libusb_endpoint_descriptor*& endpoint_out,
                                     const libusb_endpoint_descriptor*& endpoint_event) {
    if (!obj.ctx) return nullptr;
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(obj.ctx, &list);
    if (usb_check_error(int(n), "USB device detection failed")) return nullptr;
    libusb_device* found = nullptr;
    pnpid_t p;
    pnpid_init(p);
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor d;
        if (usb_check_error(libusb_get_device_descriptor(list[i], &d), "failed to get USB descriptor")) continue;
        build_pnpid(list[i], d, p);
        if (!pnpid_equal(p, pnpid)) continue;
        if (usbdriver_find_camera_interface(list[i], d, config, interface, endpoint_in, endpoint_out, endpoint_event)) {
            descriptor = d;
            // Takes a reference before the list is freed below, which would otherwise drop the
            // last one and leave the caller a dead pointer.
            found = libusb_ref_device(list[i]);
        }
        // The id has matched, so the search ends even if the device has no usable camera
        // interface; the result is then null.
        break;
    }
    pnpid_term(p);
    libusb_free_device_list(list, 1);
    return found;
}

// Resets the device and waits until the bus lists as many devices as before, up to about 3
// seconds. The handle stays open and is still the caller's to close.
void usbdriver_reset_device(usbdriver_t& obj, libusb_device_handle* handle) {
    auto count = [&obj]() -> ssize_t {
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(obj.ctx, &list);
        if (n >= 0) libusb_free_device_list(list, 1);
        return n;
    };
    const ssize_t before = count();
    usb_check_error(libusb_reset_device(handle), "failed to reset USB");
    stopwatch_t sw;
    stopwatch_init(sw);
    stopwatch_start(sw, 3, TIMEUNIT_Seconds);
    while (stopwatch_is_running(sw)) {
        // Sleeping before the count gives the device 200 ms to drop off the bus; counting at once
        // could still see the old number and end the wait too early.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (count() >= before) break;
    }
    stopwatch_term(sw);
}

}  // namespace zw

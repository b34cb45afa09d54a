// The test driver: as many simulated cameras as the count option asks for,
// and the photo folder they deliver from.
#include <atomic>

#include "zw/cameratransport/pnpid.h"
#include "zw/cameratransport/test.h"
#include "zw/core/debug.h"
#include "zw/core/file.h"
#include "zw/core/log.h"
#include "zw/core/stringarray.h"

namespace zw {

namespace {

// Simulates cameras from configuration options alone. Starting binds the options and publishes the
// driver for testdriver_active. Each update rereads the options and reports whether the device
// count grew or shrank, and detection then builds one identity per index. The photo path has its
// own lock, because picking a photo copies it while binding may be writing it.
const char* const OPT_NUM_DEVICES = "zwcamera.num_test_devices";
const char* const OPT_PHOTO_PATH = "zwcamera.test_photo_path";
const char* const OPT_SERIAL_BASE = "zwcamera.test_serial_base";

std::atomic<testdriver_t*> g_active{nullptr};

void bind_options(testdriver_t& obj) {
    // A restart keeps the first bindings.
    if (obj.options_bound) return;
    string_t key, value;
    string_init(key);
    string_init(value);
    string_set_cstr(key, OPT_NUM_DEVICES);
    string_set_cstr(value, "0");
    config_bind(obj.opt_num_devices, key, value);
    string_set_cstr(key, OPT_SERIAL_BASE);
    config_bind(obj.opt_serial_base, key, value);
    string_set_cstr(key, OPT_PHOTO_PATH);
    string_clear(value);
    {
        std::lock_guard<std::mutex> guard(obj.photo_lock);
        config_bind(obj.opt_photo_path, key, value);
    }
    string_term(key);
    string_term(value);
    obj.options_bound = true;
}

// Reads the count and the serial base when their options changed; answers
// the previous count.
s32 reread_count(testdriver_t& obj) {
    const s32 before = obj.num_devices;
    // A new serial base alone leaves the count as it was, so testdriver_update reports nothing;
    // the new locations appear with the next detection.
    if (config_has_changed(obj.opt_serial_base))
        obj.serial_base = testdriver_parse_serial_base(config_value(obj.opt_serial_base));
    if (config_has_changed(obj.opt_num_devices))
        obj.num_devices = testdriver_parse_count(config_value(obj.opt_num_devices));
    return before;
}

}  // namespace

// Accepts one optional sign and then digits only. "-0" gives 0 without a warning, while "-3", "+"
// and "12x" warn and give 0. A number above the limit is capped.
s32 testdriver_parse_count(const string_t& text) {
    const char* p = string_cstr(text);
    const u64 n = string_length(text);
    u64 i = 0;
    bool negative = false;
    if (i < n && (p[i] == '-' || p[i] == '+')) negative = p[i++] == '-';
    bool valid = i < n;
    u64 value = 0;
    // Digits are still checked once the limit is passed, so a huge number ending in a letter gives
    // 0, not the cap. The value stops growing there and cannot overflow.
    for (; valid && i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') {
            valid = false;
        } else if (value <= u64(TESTDRIVER_MAX_DEVICES)) {
            value = value * 10 + u64(p[i] - '0');  // beyond the limit the exact value no longer matters
        }
    }
    if (!valid || (negative && value != 0)) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "invalid number of test devices: \"%s\", using 0", p);
        return 0;
    }
    if (value > u64(TESTDRIVER_MAX_DEVICES)) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "number of test devices limited to %d: %s",
                  int(TESTDRIVER_MAX_DEVICES), p);
        return TESTDRIVER_MAX_DEVICES;
    }
    return s32(value);
}

// Takes no sign, and unlike the count a number above the limit gives 0, not the limit.
u32 testdriver_parse_serial_base(const string_t& text) {
    const char* p = string_cstr(text);
    const u64 n = string_length(text);
    u64 value = 0;
    bool valid = n > 0;
    for (u64 i = 0; valid && i < n; ++i) {
        valid = p[i] >= '0' && p[i] <= '9';
        if (valid) value = value * 10 + u64(p[i] - '0');
        // Checked after each digit, so the value never grows far enough to wrap.
        valid = valid && value <= TESTDRIVER_MAX_SERIAL_BASE;
    }
    if (!valid) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "invalid test serial base: \"%s\", using 0", p);
        return 0;
    }
    return u32(value);
}

// Index 3 with serial base 100 gives the id "test03" and a location ending in "_103". The id
// ignores the base, so pnpid_equal still matches a device after the base has changed. The sum is
// made in 64 bits so it cannot wrap.
void testdriver_format_pnpid(pnpid_t& out, u32 index, u32 serial_base) {
    out.type = TRANSPORTTYPE_Test;
    string_format(out.id, "test%02u", index);
    string_format(out.location, "TEST_%u_%llu", index % TESTDRIVER_NUM_PORTS,
                  (unsigned long long)(u64(serial_base) + index));
    out.port = index % TESTDRIVER_NUM_PORTS;
}

testdriver_t* testdriver_active() { return g_active.load(); }

void testdriver_init(testdriver_t& obj) {
    config_init(obj.opt_num_devices);
    config_init(obj.opt_photo_path);
    config_init(obj.opt_serial_base);
    obj.options_bound = false;
    obj.num_devices = 0;
    obj.serial_base = 0;
}

void testdriver_term(testdriver_t& obj) {
    // The exchange overwrites its expected value on failure, hence the local copy. The pointer is
    // cleared only if it still names this driver, so another one started since stays active.
    testdriver_t* self = &obj;
    g_active.compare_exchange_strong(self, nullptr);
    config_term(obj.opt_num_devices);
    config_term(obj.opt_photo_path);
    config_term(obj.opt_serial_base);
    obj.options_bound = false;
}

void testdriver_start(testdriver_t& obj) {
    // Bound before the pointer is published, so whoever gets the driver from testdriver_active
    // finds its options ready.
    bind_options(obj);
    g_active.store(&obj);
}

// Only withdraws the published pointer; the options stay bound and can still be read.
void testdriver_stop(testdriver_t& obj) {
    testdriver_t* self = &obj;
    g_active.compare_exchange_strong(self, nullptr);
}

// Answers 1 for more devices, 2 for fewer and 0 for no change or unbound options: going from 2 to
// 5 gives 1, from 5 to 0 gives 2.
u32 testdriver_update(testdriver_t& obj) {
    if (!obj.options_bound) return 0;
    const s32 before = reread_count(obj);
    if (obj.num_devices > before) return 1;
    if (obj.num_devices < before) return 2;
    return 0;
}

bool testdriver_detect(testdriver_t& obj, array_t<pnpid_t>& out) {
    // A count picked up here becomes the previous count of the next testdriver_update, which then
    // reports no change for it.
    if (obj.options_bound) reread_count(obj);
    for (s32 i = 0; i < obj.num_devices; ++i) {
        pnpid_t p;
        pnpid_init(p);
        testdriver_format_pnpid(p, u32(i), obj.serial_base);
        // Once appended, the strings of p belong to the list, so p is terminated only on failure.
        if (!array_append(out, p)) pnpid_term(p);  // that camera is left out of this detection
    }
    return true;
}

bool testdriver_accepts(testdriver_t&, const pnpid_t&) { return true; }

bool testdriver_pick_photo(testdriver_t& obj, u32 handle, filename_t& filename) {
    string_t folder;
    string_init(folder);
    {
        // Held just for the copy, so listing the folder does not block others.
        std::lock_guard<std::mutex> guard(obj.photo_lock);
        if (obj.options_bound) string_copy(folder, config_value(obj.opt_photo_path));
    }
    bool ok = false;
    if (string_not_empty(folder)) {
        stringarray_t files;
        stringarray_init(files);
        if (filesys_list_files(folder, false, files) && stringarray_size(files) > 0) {
            // Handles wrap around the listing: with 3 files, handle 7 takes index 1. The folder is
            // listed on each call, so a changed folder can map a handle to another file.
            filename_set(filename, stringarray_get(files, handle % stringarray_size(files)));
            ok = true;
        }
        stringarray_term(files);
    }
    string_term(folder);
    return ok;
}

}  // namespace zw

// PTP transactions: hand an operation to the transport, time it, log it in
// one format and count its failures through the protocol's hooks.
#include "zw/core/log.h"
#include "zw/mtp/mtpdevice.h"

namespace zw {

namespace {

// Selects the transport callback, and with it the log wording and level. Command carries no data
// buffer; Read and Write need one.
enum class kind_t { Command, Read, Write };

// Upper limit for the hex dump of a read. The text "showing max 64" in the log line repeats the
// number and has to change with it.
constexpr u64 MAX_DUMP_BYTES = 64;

// Tells whether the first parameter is a property code, so that the log can name the property. An
// operation without parameters is ruled out first, because the callers go on to read values[0].
bool is_property_op(u32 operation, const mtpparams_t& params, kind_t kind) {
    if (params.num_params == 0) return false;
    if (kind == kind_t::Read) return operation == 0x1014 || operation == 0x1015;
    if (kind == kind_t::Write) return operation == 0x1016;
    return false;
}

// The buffer is dereferenced for Read and Write only, so a Command may pass null. The last return
// covers a kind outside the enum with the general error code of PTP.
u32 call_transport(mtpdevice_t& device, kind_t kind, u32 operation, const mtpparams_t& params, mtpparams_t& response,
                   mtpbuffer_t* buffer) {
    switch (kind) {
    case kind_t::Command: return device.execute(device.protocol, operation, params, response, device.user_data);
    case kind_t::Read:
        return device.execute_read(device.protocol, operation, params, response, *buffer, device.user_data);
    case kind_t::Write:
        return device.execute_write(device.protocol, operation, params, response, *buffer, device.user_data);
    }
    return 0x2002;
}

// Every operation passes through here. Without a matching callback it returns false at once, with
// nothing logged or counted and `response` unchanged. Otherwise the result depends only on the
// response code: a read that brings no bytes is still a success.
bool transaction(mtpdevice_t& device, kind_t kind, u32 operation, const mtpparams_t& params, mtpparams_t& response,
                 mtpbuffer_t* buffer) {
    if ((kind == kind_t::Command && !device.execute) || (kind == kind_t::Read && !device.execute_read) ||
        (kind == kind_t::Write && !device.execute_write))
        return false;
    // Cleared before the call, so that values from an earlier operation can't be taken for this
    // one's answer.
    response = mtpparams_t{};
    stopwatch_t sw;
    stopwatch_init(sw);
    // Runs with no limit and only measures. It encloses nothing but the transport call, so the
    // time in the error lines leaves out formatting and logging.
    stopwatch_start(sw, 0, TIMEUNIT_Infinite);
    const u32 code = call_transport(device, kind, operation, params, response, buffer);
    stopwatch_stop(sw);
    const f32 ms = stopwatch_elapsed_f(sw, TIMEUNIT_Milliseconds);
    stopwatch_term(sw);

    const char* name = mtpdevice_name(device);
    // The command's text is made only for a line the log keeps.
    string_t command;
    string_init(command);
    bool formatted = false;
    // Formats on the first call and returns the stored text afterwards, so one transaction that
    // writes several lines pays for it once. The returned pointer belongs to `command` and is
    // valid until string_term at the end.
    auto command_text = [&]() -> const char* {
        if (!formatted) mtpdevice_format_command(device, operation, params, command);
        formatted = true;
        return string_cstr(command);
    };
    // Asked before a log call, because command_text() would be evaluated as an argument even if
    // the line were then dropped.
    auto logs = [](u32 level) { return log_is_enabled(level, LOGCATEGORY_Camera); };
    const bool ok = code == MTPRESPONSE_OK;
    if (ok) {
        if (kind == kind_t::Command) {
            // For Fujifilm these two operations are logged at trace level when they succeed. Their
            // failures are still reported as errors like those of other commands.
            const bool quiet = device.protocol == MTPPROTOCOL_Fujifilm && (operation == 0x100B || operation == 0x1006);
            const u32 level = quiet ? LOGLEVEL_Trace : LOGLEVEL_Info;
            if (logs(level))
                log_print(level, LOGCATEGORY_Camera, "%s] sent PTP command to device: %s", name, command_text());
        } else if (kind == kind_t::Read) {
            if (logs(LOGLEVEL_Trace))
                log_print(LOGLEVEL_Trace, LOGCATEGORY_Camera, "%s] read PTP data from device: %s", name,
                          command_text());
            const u64 n = mtpbuffer_num_bytes(*buffer);
            // The hook counts the empty read and its answer decides whether a warning is written.
            // Without a hook an empty read passes silently.
            if (n == 0 && device.hooks.record_zero_read && device.hooks.record_zero_read(device, operation))
                log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "%s] zero sized PTP read from device: %s", name,
                          command_text());
            if (logs(LOGLEVEL_Trace)) {
                string_t text;
                string_init(text);
                string_format(text, "PTP output transfer data: %s\n", command_text());
                string_append_format(text, "%llu bytes (showing max 64)\n", (unsigned long long)n);
                // 200 bytes read give a dump of 64, and 10 give all 10. With 0 the dump is skipped
                // and the buffer's pointer isn't asked for.
                const u64 shown = n < MAX_DUMP_BYTES ? n : MAX_DUMP_BYTES;
                if (shown) string_append_hexdump(text, mtpbuffer_ptr(*buffer), s64(shown));
                log_print(LOGLEVEL_Trace, LOGCATEGORY_Camera, "%s] %s", name, string_cstr(text));
                string_term(text);
            }
        } else if (is_property_op(operation, params, kind)) {
            // A property write is logged by the name of the property instead of the raw command.
            string_t prop;
            string_init(prop);
            mtpdevice_property_name(device, params.values[0], prop);
            log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] sent PTP property to device: %s", name,
                      string_cstr(prop));
            string_term(prop);
        } else if (logs(LOGLEVEL_Info)) {
            log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s] sent PTP write device: %s", name, command_text());
        }
    } else if (!(code == MTPRESPONSE_LATCH_CANCELLED && kind != kind_t::Read)) {
        // A command or write that ends with a cancelled latch doesn't get here, so it is neither
        // counted nor logged; a read with that code does. The hook is called for its counting even
        // if it then returns false to keep the error out of the log.
        if (device.hooks.record_error && device.hooks.record_error(device, operation, code)) {
            const string_t& rname = mtpresponse_to_str(device.protocol, code);
            if (kind == kind_t::Command) {
                log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] failed to execute PTP command: %s - %s (%.2f ms)",
                          name, command_text(), string_cstr(rname), double(ms));
            } else {
                const char* what = kind == kind_t::Read ? "read" : "write";
                if (is_property_op(operation, params, kind)) {
                    string_t prop;
                    string_init(prop);
                    mtpdevice_property_name(device, params.values[0], prop);
                    log_print(LOGLEVEL_Error, LOGCATEGORY_Camera,
                              "%s] failed to execute PTP %s: %s - %s - %s (%.2f ms)", name, what, command_text(),
                              string_cstr(prop), string_cstr(rname), double(ms));
                    string_term(prop);
                } else {
                    log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "%s] failed to execute PTP %s: %s - %s (%.2f ms)",
                              name, what, command_text(), string_cstr(rname), double(ms));
                }
            }
        }
    }
    // Reached on every path after string_init, as nothing returns in between. A new early return
    // would have to release the string too.
    string_term(command);
    return ok;
}

}  // namespace

mtpparams_t mtpparams_make() { return mtpparams_t{}; }
// The count goes first, then five slots with the unused ones at zero: two parameters 5 and 7 give
// {2, {5, 7, 0, 0, 0}}.
mtpparams_t mtpparams_make(u32 a) { return mtpparams_t{1, {a, 0, 0, 0, 0}}; }
mtpparams_t mtpparams_make(u32 a, u32 b) { return mtpparams_t{2, {a, b, 0, 0, 0}}; }
mtpparams_t mtpparams_make(u32 a, u32 b, u32 c) { return mtpparams_t{3, {a, b, c, 0, 0}}; }

// For callers that need only success or failure; the response parameters are dropped.
// mtpdevice_execute_params is the one to use when they matter.
bool mtpdevice_execute(mtpdevice_t& device, u32 operation, const mtpparams_t& params) {
    mtpparams_t response{};
    return mtpdevice_execute_params(device, operation, params, response);
}

bool mtpdevice_execute_params(mtpdevice_t& device, u32 operation, const mtpparams_t& params, mtpparams_t& response) {
    return transaction(device, kind_t::Command, operation, params, response, nullptr);
}

bool mtpdevice_execute_read(mtpdevice_t& device, mtpbuffer_t& buffer, u32 operation, const mtpparams_t& params) {
    mtpparams_t response{};
    return transaction(device, kind_t::Read, operation, params, response, &buffer);
}

bool mtpdevice_execute_write(mtpdevice_t& device, mtpbuffer_t& buffer, u32 operation, const mtpparams_t& params) {
    mtpparams_t response{};
    return transaction(device, kind_t::Write, operation, params, response, &buffer);
}

// Replaces whatever `out` held with the operation's name and its parameters in hex: 1 and 255 come
// out as "(1,ff)" after the name. The count is capped at 5, the size of the value array, so a
// larger num_params can't read past it.
void mtpdevice_format_command(const mtpdevice_t& device, u32 operation, const mtpparams_t& params, string_t& out) {
    string_copy(out, mtpoperation_to_str(device.protocol, operation));
    string_append_char(out, '(');
    const u32 n = params.num_params < 5 ? params.num_params : 5;
    for (u32 i = 0; i < n; ++i) string_append_format(out, i ? ",%x" : "%x", params.values[i]);
    string_append_char(out, ')');
}

// Works once per latched capture: the index is reset after use, so a second operation in the same
// capture doesn't set the latch again. A negative index means that no latch is wanted.
void mtpdevice_apply_latch(mtpdevice_t& device) {
    if (device.latch_index < 0 || !device.set_latch) return;
    device.set_latch(device.latch_index, device.user_data);
    device.latch_index = -1;
}

// Once true, the answer stays true, because has_failed is tested first and isn't reset here; this
// also keeps the error line from being written again. One fatal error is enough, while zero reads
// are tolerated up to 5 and the sixth fails the device. Minor errors are logged but don't count
// towards the decision.
bool mtpdevice_check_communication(mtpdevice_t& device) {
    if (device.has_failed) return true;
    if (device.num_fatal_errors != 0 || device.num_zero_reads > 5) {
        device.has_failed = 1;
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera,
                  "%s] communication issues detected for camera: %d fatal, %d minor, %d zero reads",
                  mtpdevice_name(device), int(device.num_fatal_errors), int(device.num_minor_errors),
                  int(device.num_zero_reads));
        return true;
    }
    return false;
}

}  // namespace zw

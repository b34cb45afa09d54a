// Camera options and the process-wide camera context.
#include "zw/camera/cameracontext.h"

#include "zw/camera/photo.h"
#include "zw/core/context.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/core/memory.h"

namespace zw {

namespace {

// Narrows a key to the 16 bits of a message field id.
constexpr u16 key(u32 k) { return u16(k); }

// The options' fields with their keys, in message order.
struct optionbool_t {
    // A pointer to member names the field without an object, so one table serves every options
    // record through o.*e.field.
    u32 key;
    bool cameraoptions_t::*field;
};
// An entry here is enough for a new flag: init sets it to false, and copy, write and read all loop
// over this table. The order is also the order in which the flags are written.
constexpr optionbool_t OPTION_BOOLS[] = {
    {CAMERAKEY_AutoConnect, &cameraoptions_t::auto_connect},
    {CAMERAKEY_AutoSynchroniseTime, &cameraoptions_t::auto_synchronise_time},
    {CAMERAKEY_AutoScanBarcode, &cameraoptions_t::auto_scan_barcode},
    {CAMERAKEY_AutoBackup, &cameraoptions_t::auto_backup},
    {CAMERAKEY_OverwriteBackup, &cameraoptions_t::overwrite_backup},
    {CAMERAKEY_AddBarcodeToMetadata, &cameraoptions_t::add_barcode_to_metadata},
    {CAMERAKEY_RestrictBarcodeFormat, &cameraoptions_t::restrict_barcode_format},
    {CAMERAKEY_FilterBarcodeScanning, &cameraoptions_t::filter_barcode_scanning},
    {CAMERAKEY_ResetSequenceNumOnEdit, &cameraoptions_t::reset_sequence_num_on_edit},
    {CAMERAKEY_ResetBatchNumOnEdit, &cameraoptions_t::reset_batch_num_on_edit},
};

struct optionu32_t {
    u32 key;
    u32 cameraoptions_t::*field;
    // Limits handed to the integer read; a value outside them makes cameraoptions_read_msg refuse
    // the message.
    u32 min;
    u32 max;
};

struct optionstr_t {
    u32 key;
    string_t cameraoptions_t::*field;
};

// Texts that are local to a computer.
constexpr optionstr_t OPTION_PATHS[] = {
    {CAMERAKEY_DownloadPath, &cameraoptions_t::download_path},
    {CAMERAKEY_FallbackPath, &cameraoptions_t::fallback_path},
    {CAMERAKEY_BackupPath, &cameraoptions_t::backup_path},
    {CAMERAKEY_ApplicationName, &cameraoptions_t::application_name},
};

// Init, term, copy and read follow this table, but cameraoptions_write_msg names its strings one
// by one. A new entry needs a line there as well.
constexpr optionstr_t OPTION_STRINGS[] = {
    {CAMERAKEY_FilenameExpression, &cameraoptions_t::filename_expression},
    {CAMERAKEY_PhotoSessionName, &cameraoptions_t::session_name},
    {CAMERAKEY_UniqueTag, &cameraoptions_t::unique_tag},
    {CAMERAKEY_Barcode, &cameraoptions_t::barcode},
    {CAMERAKEY_PhotoBarcodeFormat, &cameraoptions_t::barcode_format},
    {CAMERAKEY_DefaultStorage, &cameraoptions_t::default_storage},
    {CAMERAKEY_DefaultFocusMode, &cameraoptions_t::default_focus_mode},
    {CAMERAKEY_BarcodeCameraFilter, &cameraoptions_t::barcode_camera_filter},
};

// Copy and read follow this table. The default in cameraoptions_init and the line in
// cameraoptions_write_msg are kept by hand, so a new number needs both.
constexpr optionu32_t OPTION_NUMBERS[] = {
    {CAMERAKEY_PhotoSessionNum, &cameraoptions_t::session_num, 0, UINT32_MAX},
    {CAMERAKEY_NodeTimeout, &cameraoptions_t::node_timeout, CAMERAOPTIONS_NODE_TIMEOUT_MIN,
     CAMERAOPTIONS_NODE_TIMEOUT_MAX},
    {CAMERAKEY_DefaultLiveviewFPS, &cameraoptions_t::default_liveview_fps, 0, CAMERAOPTIONS_FPS_MAX},
    {CAMERAKEY_DefaultVideoFPS, &cameraoptions_t::default_video_fps, 0, CAMERAOPTIONS_FPS_MAX},
};
// Sizes the array in cameraoptions_read_msg that holds the numbers, so it grows with the table.
constexpr u64 NUM_OPTION_NUMBERS = sizeof(OPTION_NUMBERS) / sizeof(OPTION_NUMBERS[0]);

}  // namespace

// Options record

void cameraoptions_init(cameraoptions_t& o) {
    for (const auto& e : OPTION_BOOLS) o.*e.field = false;
    // The numbers get a default each, as their table carries limits but no start value.
    o.session_num = 1;
    o.node_timeout = 20;
    o.default_liveview_fps = 20;
    o.default_video_fps = 20;
    for (const auto& e : OPTION_STRINGS) string_init(o.*e.field);
    for (const auto& e : OPTION_PATHS) string_init(o.*e.field);
    vcard_init(o.barcode_vcard);
}

void cameraoptions_term(cameraoptions_t& o) {
    for (const auto& e : OPTION_STRINGS) string_term(o.*e.field);
    for (const auto& e : OPTION_PATHS) string_term(o.*e.field);
    vcard_term(o.barcode_vcard);
}

// The parsed card is copied along with the barcode it came from, which spares a second parse.
// Copying a record onto itself is skipped.
void cameraoptions_copy(cameraoptions_t& dst, const cameraoptions_t& src) {
    if (&dst == &src) return;
    for (const auto& e : OPTION_BOOLS) dst.*e.field = src.*e.field;
    for (const auto& e : OPTION_NUMBERS) dst.*e.field = src.*e.field;
    for (const auto& e : OPTION_STRINGS) string_copy(dst.*e.field, src.*e.field);
    for (const auto& e : OPTION_PATHS) string_copy(dst.*e.field, src.*e.field);
    vcard_copy(dst.barcode_vcard, src.barcode_vcard);
}

bool cameraoptions_write_msg(const cameraoptions_t& o, msgbuilder_t& b, bool with_paths) {
    for (const auto& e : OPTION_BOOLS)
        if (!msgbuilder_add_bool(b, key(e.key), o.*e.field)) return false;
    // The chain stops at the first field that cannot be added, leaving the builder partly filled,
    // so the message is complete only when the result is true. The parsed card is not sent; the
    // reader builds it again from the barcode. Paths and application name go out only on request,
    // because they hold for one computer.
    return msgbuilder_add_u32(b, key(CAMERAKEY_NodeTimeout), o.node_timeout) &&
           msgbuilder_add_str(b, key(CAMERAKEY_FilenameExpression), o.filename_expression) &&
           msgbuilder_add_str(b, key(CAMERAKEY_PhotoSessionName), o.session_name) &&
           msgbuilder_add_u32(b, key(CAMERAKEY_PhotoSessionNum), o.session_num) &&
           msgbuilder_add_str(b, key(CAMERAKEY_UniqueTag), o.unique_tag) &&
           msgbuilder_add_str(b, key(CAMERAKEY_Barcode), o.barcode) &&
           msgbuilder_add_str(b, key(CAMERAKEY_PhotoBarcodeFormat), o.barcode_format) &&
           msgbuilder_add_str(b, key(CAMERAKEY_DefaultStorage), o.default_storage) &&
           msgbuilder_add_str(b, key(CAMERAKEY_DefaultFocusMode), o.default_focus_mode) &&
           msgbuilder_add_u32(b, key(CAMERAKEY_DefaultLiveviewFPS), o.default_liveview_fps) &&
           msgbuilder_add_u32(b, key(CAMERAKEY_DefaultVideoFPS), o.default_video_fps) &&
           msgbuilder_add_str(b, key(CAMERAKEY_BarcodeCameraFilter), o.barcode_camera_filter) &&
           (!with_paths || (msgbuilder_add_str(b, key(CAMERAKEY_DownloadPath), o.download_path) &&
                            msgbuilder_add_str(b, key(CAMERAKEY_FallbackPath), o.fallback_path) &&
                            msgbuilder_add_str(b, key(CAMERAKEY_BackupPath), o.backup_path) &&
                            msgbuilder_add_str(b, key(CAMERAKEY_ApplicationName), o.application_name)));
}

// Takes options from a message in two passes, checking the numbers first and then assigning. The
// result says whether the body was accepted, while changed says whether an option differs now; an
// accepted body that repeats the current options gives true with changed false.
bool cameraoptions_read_msg(cameraoptions_t& o, const msgdata_t* body, bool with_paths, bool& changed) {
    changed = false;
    if (!body) return false;
    // The numbers are read before anything is taken: one that cannot be
    // taken refuses the whole body.
    u32 numbers[NUM_OPTION_NUMBERS];
    for (u64 i = 0; i < NUM_OPTION_NUMBERS; ++i) {
        const optionu32_t& e = OPTION_NUMBERS[i];
        bool found = false;
        // Read as 64 bits, so the whole u32 range up to UINT32_MAX fits before the cast below.
        s64 v = 0;
        if (!msgdata_read_integer(body, key(e.key), e.min, e.max, found, v)) return false;
        // A number that is not in the message keeps its current value, so a message may carry just
        // some of the options.
        numbers[i] = found ? u32(v) : o.*e.field;
    }
    for (const auto& e : OPTION_BOOLS) msgdata_update_bool(body, nullptr, key(e.key), changed, o.*e.field);
    for (u64 i = 0; i < NUM_OPTION_NUMBERS; ++i) {
        u32& field = o.*OPTION_NUMBERS[i].field;
        // Comparing first keeps changed false when the message repeats the current number.
        if (field != numbers[i]) {
            field = numbers[i];
            changed = true;
        }
    }
    for (const auto& e : OPTION_STRINGS) msgdata_update_str(body, nullptr, key(e.key), changed, o.*e.field);
    // Without with_paths, paths in the body are ignored and the local ones stay.
    if (with_paths)
        for (const auto& e : OPTION_PATHS) msgdata_update_str(body, nullptr, key(e.key), changed, o.*e.field);
    // Runs after the strings are in, so that the card is built from the new barcode. A change to
    // some other option parses it again too, with the same result.
    if (changed) vcard_parse(o.barcode_vcard, o.barcode);
    return true;
}

// Context

namespace {

void* context_alloc() {
    auto* ctx = memory_alloc_t<cameracontext_t>(CAMERA_TAG);
    if (!ctx) return nullptr;
    // The record comes from a plain memory block and no constructor has run, so the mutex is
    // constructed in place. context_free calls its destructor by hand for the same reason.
    new (&ctx->mutex) std::mutex();
    ctx->next_sequence_num = 1;
    ctx->next_batch_num = 1;
    cameraoptions_init(ctx->options);
    string_init(ctx->filter_text);
    // Marks that filter holds no compiled expression yet. regfree and regexec may touch it only
    // while this is true.
    ctx->filter_is_valid = false;
    return ctx;
}

void context_free(void* ptr) {
    auto* ctx = static_cast<cameracontext_t*>(ptr);
    if (!ctx) return;
    // regfree is valid only on an expression that regcomp accepted.
    if (ctx->filter_is_valid) regfree(&ctx->filter);
    string_term(ctx->filter_text);
    cameraoptions_term(ctx->options);
    ctx->mutex.~mutex();
    memory_release(ctx);
}

// Runs f on the record under its mutex; a handle without record is a failed check.
template <typename R, typename F>
R locked(cameracontexthandle_t& h, R fallback, F&& f) {
    zw_ASSERT(h.ctx != nullptr);
    // Beyond the assert, a handle without record gets the fallback. The fallback's type also sets
    // the return type, which is why callers with nothing to return pass 0 and ignore the result.
    if (!h.ctx) return fallback;
    // The mutex is not recursive: f must not call another function that goes through locked, or
    // the thread waits for itself. f should work on the record it is given.
    std::lock_guard<std::mutex> lock(h.ctx->mutex);
    return f(*h.ctx);
}

}  // namespace

void cameracontext_init(cameracontexthandle_t& h) {
    // The record lives in a slot of the process context, which gets the functions to create and
    // free it. Handles point to that one record and do not own it.
    h.ctx = static_cast<cameracontext_t*>(context_get_slot(CONTEXTSLOT_Slot2, context_alloc, context_free));
}

// Only lets go of the pointer; the record stays for the other handles.
void cameracontext_term(cameracontexthandle_t& h) { h.ctx = nullptr; }

bool cameracontext_set_options(cameracontexthandle_t& h, const msgdata_t* body, bool with_paths, bool& changed) {
    // Cleared here too, since the read that would clear it does not run on a handle without
    // record.
    changed = false;
    return locked(h, false,
                  [&](cameracontext_t& c) { return cameraoptions_read_msg(c.options, body, with_paths, changed); });
}

void cameracontext_set_sequence_num(cameracontexthandle_t& h, u32 n) {
    locked(h, 0, [&](cameracontext_t& c) { return c.next_sequence_num = n; });
}

// Moves the number up only: with 10 as next, 7 changes nothing and 15 makes it 15. Comparison and
// write share one lock, so a number raised by another thread in between cannot be lowered. To go
// back, use cameracontext_set_sequence_num.
void cameracontext_raise_sequence_num(cameracontexthandle_t& h, u32 n) {
    locked(h, 0, [&](cameracontext_t& c) {
        if (c.next_sequence_num < n) c.next_sequence_num = n;
        return 0;
    });
}

void cameracontext_set_batch_num(cameracontexthandle_t& h, u32 n) {
    locked(h, 0, [&](cameracontext_t& c) { return c.next_batch_num = n; });
}

u32 cameracontext_batch_num(cameracontexthandle_t& h) {
    return locked(h, 0u, [](cameracontext_t& c) { return c.next_batch_num; });
}

// Shows the next number without taking it; another thread may use it right after.
// cameracontext_name_photo is where a number is taken.
u32 cameracontext_sequence_num(cameracontexthandle_t& h) {
    return locked(h, 0u, [](cameracontext_t& c) { return c.next_sequence_num; });
}

bool cameracontext_auto_connect(cameracontexthandle_t& h) {
    return locked(h, false, [](cameracontext_t& c) { return c.options.auto_connect; });
}

bool cameracontext_auto_synchronise_time(cameracontexthandle_t& h) {
    return locked(h, false, [](cameracontext_t& c) { return c.options.auto_synchronise_time; });
}

bool cameracontext_add_barcode_to_metadata(cameracontexthandle_t& h) {
    return locked(h, false, [](cameracontext_t& c) { return c.options.add_barcode_to_metadata; });
}

// Strings are copied out under the lock instead of returned by reference, since another thread may
// replace the options as soon as it is released.
void cameracontext_barcode(cameracontexthandle_t& h, string_t& out) {
    locked(h, 0, [&](cameracontext_t& c) { return string_copy(out, c.options.barcode); });
}

void cameracontext_download_path(cameracontexthandle_t& h, string_t& out) {
    locked(h, 0, [&](cameracontext_t& c) { return string_copy(out, c.options.download_path); });
}

void cameracontext_fallback_path(cameracontexthandle_t& h, string_t& out) {
    locked(h, 0, [&](cameracontext_t& c) { return string_copy(out, c.options.fallback_path); });
}

u32 cameracontext_default_liveview_fps(cameracontexthandle_t& h) {
    return locked(h, 0u, [](cameracontext_t& c) { return c.options.default_liveview_fps; });
}

u32 cameracontext_default_video_fps(cameracontexthandle_t& h) {
    return locked(h, 0u, [](cameracontext_t& c) { return c.options.default_video_fps; });
}

// One lock covers the whole copy, so the fields belong together. Separate calls to the single
// getters could mix old and new options.
void cameracontext_options(cameracontexthandle_t& h, cameraoptions_t& out) {
    locked(h, 0, [&](cameracontext_t& c) {
        cameraoptions_copy(out, c.options);
        return 0;
    });
}

void cameracontext_default_property(cameracontexthandle_t& h, u32 type, string_t& out) {
    zw_ASSERT(camerapropertytype_is_valid(type));
    // A type past Unknown leaves out untouched, whereas a known type without a default clears it.
    if (type > CAMERAPROPERTYTYPE_Unknown) return;
    locked(h, 0, [&](cameracontext_t& c) {
        if (type == CAMERAPROPERTYTYPE_FocusMode)
            string_copy(out, c.options.default_focus_mode);
        else if (type == CAMERAPROPERTYTYPE_Storage)
            string_copy(out, c.options.default_storage);
        else
            string_clear(out);
        return 0;
    });
}

bool cameracontext_should_scan_barcode(cameracontexthandle_t& h, camera_t& camera, bool& restrict_format,
                                       string_t& barcode_format) {
    // The name is read before the context is locked: the metadata record has
    // a lock of its own.
    string_t name;
    string_init(name);
    string_copy(name, camerametadata_name(camerametadatarecord_get(camera.metadata)));
    const bool scan = locked(h, false, [&](cameracontext_t& c) {
        const cameraoptions_t& o = c.options;
        // On this and the other refusals both outputs keep their old values; they are set only
        // when the result is true.
        if (!o.auto_scan_barcode) return false;
        if (o.filter_barcode_scanning) {
            // The compiled expression is kept in the context and made again only when the filter
            // text differs from the one it was made from.
            if (!string_eq(c.filter_text, o.barcode_camera_filter)) {
                string_copy(c.filter_text, o.barcode_camera_filter);
                // The old expression has to be freed before regcomp writes over it. The text is
                // stored even if compiling fails, so a bad filter is logged once and not again for
                // each photo; until it changes, no photo passes.
                if (c.filter_is_valid) regfree(&c.filter);
                c.filter_is_valid = regcomp(&c.filter, string_cstr(c.filter_text), REG_EXTENDED) == 0;
                if (!c.filter_is_valid)
                    log_print(LOGLEVEL_Error, LOGCATEGORY_App, "failed to compile barcode filter expression: %s",
                              string_cstr(c.filter_text));
            }
            if (!c.filter_is_valid) return false;
            // The whole name must match, not merely contain a match.
            regmatch_t match;
            if (regexec(&c.filter, string_cstr(name), 1, &match, 0) != 0) return false;
            // regexec reports the leftmost, longest match, so checking both ends shows whether it
            // covers the name. The filter "cam[0-9]" accepts "cam1", but in "cam12" it matches 0
            // to 4 of 5 characters and is refused.
            if (match.rm_so != 0 || u64(match.rm_eo) != string_length(name)) return false;
        }
        restrict_format = o.restrict_barcode_format;
        string_copy(barcode_format, o.barcode_format);
        return true;
    });
    string_term(name);
    return scan;
}

// Naming

namespace {

// Builds the file name from the options, the camera's metadata and the numbers already set in
// photo. It must run under the context lock and after those numbers are final, because they can be
// part of the name.
void compute_name(cameracontext_t& c, camera_t& camera, photo_t& photo, const string_t& barcode) {
    // The cache was brought up to date before the context was locked.
    const camerametadata_t& m = camera.metadata.cache;
    const cameraoptions_t& o = c.options;
    photo_compute_name(photo.computed_name, o.filename_expression, o.application_name, photo.session_name, o.unique_tag,
                       barcode, m.name, camera.serial, m.group, photo.original_name, photo.extension, photo.session_num,
                       photo.sequence_num, photo.batch_num, o.barcode_vcard);
    filename_t f;
    filename_init(f);
    filename_set(f, photo.computed_name);
    // The extension went into the name as an input and is read back from the result, so that
    // photo.extension agrees with the name the expression really produced.
    string_copy(photo.extension, filename_extension(f));
    filename_term(f);
}

}  // namespace

void cameracontext_name_photo(cameracontexthandle_t& h, camera_t& camera, const photo_t* primary, photo_t& photo) {
    // Called for its effect on the cache, which compute_name reads later. It stays outside the
    // context lock because it may wait for the lock of the metadata record.
    camerametadatarecord_get(camera.metadata);
    locked(h, 0, [&](cameracontext_t& c) {
        // A photo with a primary takes over its session, batch and sequence, so the two share
        // their numbers and no new sequence number is used up.
        if (primary) {
            string_copy(photo.session_name, primary->session_name);
            photo.session_num = primary->session_num;
            photo.batch_num = primary->batch_num;
            photo.sequence_num = primary->sequence_num;
        } else {
            string_copy(photo.session_name, c.options.session_name);
            photo.session_num = c.options.session_num;
            photo.batch_num = camera.batch_num;
            // Taking the number and moving on happen under one lock, so two cameras cannot get the
            // same one: with 7 as next, this photo gets 7 and the following one 8.
            photo.sequence_num = c.next_sequence_num++;
        }
        // Keeps the next batch number above the one this camera uses: at batch 5 a next number of
        // 3 becomes 6, while at batch 2 it stays 3.
        if (c.next_batch_num <= camera.batch_num) c.next_batch_num = camera.batch_num + 1;
        zw_ASSERT(string_is_empty(photo.barcode_info));
        compute_name(c, camera, photo, c.options.barcode);
        return 0;
    });
}

// Names a photo again once a barcode was read from it, so barcode_info must be filled. The resets
// come first, because the new name uses the numbers they change.
void cameracontext_apply_barcode(cameracontexthandle_t& h, camera_t& camera, photo_t& photo) {
    zw_ASSERT(string_not_empty(photo.barcode_info));
    camerametadatarecord_get(camera.metadata);
    locked(h, 0, [&](cameracontext_t& c) {
        if (c.options.reset_sequence_num_on_edit) {
            // This photo becomes the first under the new barcode, so it gets 1 and the next one 2.
            c.next_sequence_num = 2;
            photo.sequence_num = 1;
        }
        if (c.options.reset_batch_num_on_edit) {
            c.next_batch_num = 2;
            // The camera moves on to batch 2 along with the context, while this photo is put in
            // batch 1.
            camera.batch_num = 2;
            photo.batch_num = 1;
        }
        // The barcode becomes the current option, so photos that cameracontext_name_photo names
        // from now on carry it as well.
        string_copy(c.options.barcode, photo.barcode_info);
        compute_name(c, camera, photo, photo.barcode_info);
        return 0;
    });
}

}  // namespace zw

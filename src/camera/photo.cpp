// The photo record and its message form.
#include "zw/camera/photo.h"
#include "cameramsg_internal.h"

namespace zw {

namespace {

// Sets up and releases the photo_t record, writes it as message keys and applies received keys to
// it. Tables that pair a key with a member pointer drive the reading of texts, numbers and bools,
// and a separate list of string members drives init and term. Enumerations travel by name, and the
// barcode rectangle as four edges. photo_init must come before any other call on a record, since
// the reader compares each incoming value with the stored one and the writer tests fields for
// being empty or unknown.
constexpr u16 key(u32 k) { return u16(k); }

using detail::cameramsg_get_name;

// Ties a message key to the string member it fills, so that a new text needs only a table row to
// be read. Writing it still takes a line in photo_write_msg.
struct photostr_t {
    u32 key;
    string_t photo_t::*field;
};

// Texts read from messages into their fields, whoever sent them.
constexpr photostr_t PHOTO_TEXTS[] = {
    {CAMERAKEY_CameraKey, &photo_t::owner},
    {CAMERAKEY_PhotoOriginalName, &photo_t::original_name},
    {CAMERAKEY_PhotoOriginalPath, &photo_t::original_path},
    {CAMERAKEY_PhotoComputedName, &photo_t::computed_name},
    {CAMERAKEY_PhotoSessionName, &photo_t::session_name},
    {CAMERAKEY_PhotoDateCaptured, &photo_t::date_captured},
    {CAMERAKEY_PhotoOrigin, &photo_t::origin},
    {CAMERAKEY_PhotoAperture, &photo_t::aperture},
    {CAMERAKEY_PhotoShutterSpeed, &photo_t::shutter_speed},
    {CAMERAKEY_PhotoISO, &photo_t::iso},
    {CAMERAKEY_PhotoFocalLength, &photo_t::focal_length},
    {CAMERAKEY_PhotoPersistentID, &photo_t::persistent_id},
    {CAMERAKEY_PhotoHash, &photo_t::hash},
    {CAMERAKEY_PhotoBarcode, &photo_t::barcode_info},
    {CAMERAKEY_PhotoBarcodeFormat, &photo_t::barcode_format},
};

// Every string field, for init and term.
constexpr string_t photo_t::*PHOTO_STRINGS[] = {
    &photo_t::key,           &photo_t::owner,         &photo_t::name,          &photo_t::original_name,
    &photo_t::original_path, &photo_t::computed_name, &photo_t::session_name,  &photo_t::date_captured,
    &photo_t::origin,        &photo_t::hash,          &photo_t::barcode_info,  &photo_t::barcode_format,
    &photo_t::extension,     &photo_t::aperture,      &photo_t::shutter_speed, &photo_t::iso,
    &photo_t::focal_length,  &photo_t::persistent_id,
};

// For members of type u32 that hold plain numbers. The file size is a u64 and is read on its own;
// enumerations are also u32 but arrive as names.
struct photou32_t {
    u32 key;
    u32 photo_t::*field;
};

constexpr photou32_t PHOTO_NUMBERS[] = {
    {CAMERAKEY_PhotoStorageID, &photo_t::storage_id}, {CAMERAKEY_PhotoWidth, &photo_t::width},
    {CAMERAKEY_PhotoHeight, &photo_t::height},        {CAMERAKEY_PhotoSequenceNum, &photo_t::sequence_num},
    {CAMERAKEY_PhotoBatchNum, &photo_t::batch_num},   {CAMERAKEY_PhotoSessionNum, &photo_t::session_num},
};

struct photobool_t {
    u32 key;
    bool photo_t::*field;
};

constexpr photobool_t PHOTO_BOOLS[] = {
    {CAMERAKEY_PhotoIsImage, &photo_t::is_image},
    {CAMERAKEY_PhotoIsHidden, &photo_t::is_hidden},
    {CAMERAKEY_PhotoIsScanned, &photo_t::is_scanned},
};

// Only ever raises changed, so one variable can collect the outcome of many fields.
void set_if_changed(u32& field, u32 value, bool& changed) {
    if (field == value) return;
    field = value;
    changed = true;
}

}  // namespace

// Each string member has to be listed in PHOTO_STRINGS, or it is neither set up here nor released
// in photo_term.
void photo_init(photo_t& photo) {
    for (auto field : PHOTO_STRINGS) string_init(photo.*field);
    filename_init(photo.file);
    rect_init(photo.barcode_location);
    photo.location = PHOTOLOCATION_Unknown;
    photo.format = CODECTYPE_Unknown;
    photo.orientation = ORIENTATION_Unknown;
    photo.backup_status = PHOTOBACKUPSTATUS_Unknown;
    photo.storage_id = 0;
    photo.width = 0;
    photo.height = 0;
    photo.filesize = 0;
    // The one flag that starts true: a record counts as an image until a message or other code
    // says otherwise.
    photo.is_image = true;
    photo.is_hidden = false;
    photo.is_scanned = false;
    photo.batch_num = 0;
    photo.sequence_num = 0;
    photo.session_num = 0;
}

// Releases what photo_init set up: the strings, the file name and the barcode rectangle. Numbers
// and flags keep their last values, so the record needs photo_init again before further use.
void photo_term(photo_t& photo) {
    for (auto field : PHOTO_STRINGS) string_term(photo.*field);
    filename_term(photo.file);
    rect_term(photo.barcode_location);
}

// Writes a fixed set of keys in any case, even if empty or 0, and then the optional ones that have
// something to say. False means that a key could not be added, with the earlier ones already in
// the builder.
bool photo_write_msg(const photo_t& p, msgbuilder_t& b) {
    auto str = [&](u32 k, const string_t& s) { return msgbuilder_add_str(b, key(k), s); };
    if (!(str(CAMERAKEY_PhotoSelection, photoselection_to_str(PHOTOSELECTION_Single)) &&
          str(CAMERAKEY_PhotoKey, p.key) && str(CAMERAKEY_CameraKey, p.owner) &&
          str(CAMERAKEY_PhotoLocation, photolocation_to_str(p.location)) &&
          str(CAMERAKEY_PhotoOriginalName, p.original_name) && str(CAMERAKEY_PhotoOriginalPath, p.original_path) &&
          str(CAMERAKEY_PhotoComputedName, p.computed_name) && str(CAMERAKEY_PhotoDateCaptured, p.date_captured) &&
          str(CAMERAKEY_PhotoOrigin, p.origin) && str(CAMERAKEY_PhotoFormat, codectype_to_str(p.format)) &&
          str(CAMERAKEY_PhotoOrientation, orientation_to_str(p.orientation)) &&
          str(CAMERAKEY_PhotoAperture, p.aperture) && str(CAMERAKEY_PhotoShutterSpeed, p.shutter_speed) &&
          str(CAMERAKEY_PhotoISO, p.iso) && str(CAMERAKEY_PhotoFocalLength, p.focal_length) &&
          msgbuilder_add_u32(b, key(CAMERAKEY_PhotoWidth), p.width) &&
          msgbuilder_add_u32(b, key(CAMERAKEY_PhotoHeight), p.height) &&
          msgbuilder_add_u64(b, key(CAMERAKEY_PhotoFilesize), p.filesize) &&
          msgbuilder_add_bool(b, key(CAMERAKEY_PhotoIsImage), p.is_image) &&
          msgbuilder_add_bool(b, key(CAMERAKEY_PhotoIsHidden), p.is_hidden) &&
          msgbuilder_add_u32(b, key(CAMERAKEY_PhotoSequenceNum), p.sequence_num) &&
          msgbuilder_add_u32(b, key(CAMERAKEY_PhotoBatchNum), p.batch_num) &&
          msgbuilder_add_u32(b, key(CAMERAKEY_PhotoSessionNum), p.session_num) &&
          str(CAMERAKEY_PhotoSessionName, p.session_name) &&
          msgbuilder_add_u32(b, key(CAMERAKEY_PhotoStorageID), p.storage_id) &&
          str(CAMERAKEY_PhotoPersistentID, p.persistent_id)))
        return false;
    // Sent only when true. A reader that finds no key keeps its own state, so a message from here
    // can set the scanned mark but not take it back.
    if (p.is_scanned && !msgbuilder_add_bool(b, key(CAMERAKEY_PhotoIsScanned), true)) return false;
    // From here on an empty field is left out, and the reader then keeps the name, file or hash it
    // already has.
    if (string_not_empty(p.name) && !str(CAMERAKEY_PhotoName, p.name)) return false;
    if (filename_not_empty(p.file) && !str(CAMERAKEY_PhotoFilename, filename_path(p.file))) return false;
    if (string_not_empty(p.hash) && !str(CAMERAKEY_PhotoHash, p.hash)) return false;
    // The barcode text decides for the whole group: without it, neither the format nor the
    // location is sent.
    if (string_not_empty(p.barcode_info) &&
        !(str(CAMERAKEY_PhotoBarcode, p.barcode_info) && str(CAMERAKEY_PhotoBarcodeFormat, p.barcode_format) &&
          msgbuilder_add_f32(b, key(CAMERAKEY_PhotoBarcodeLocationLeft), rect_left(p.barcode_location)) &&
          msgbuilder_add_f32(b, key(CAMERAKEY_PhotoBarcodeLocationTop), rect_top(p.barcode_location)) &&
          msgbuilder_add_f32(b, key(CAMERAKEY_PhotoBarcodeLocationRight), rect_right(p.barcode_location)) &&
          msgbuilder_add_f32(b, key(CAMERAKEY_PhotoBarcodeLocationBottom), rect_bottom(p.barcode_location))))
        return false;
    if (p.backup_status != PHOTOBACKUPSTATUS_Unknown &&
        !str(CAMERAKEY_PhotoBackupStatus, photobackupstatus_to_str(p.backup_status)))
        return false;
    return true;
}

// Updates the fields whose keys are present and returns whether any of them changed; false is no
// sign of failure. The photo's own key is not read, so the caller must already have picked the
// right record. The name and the file path are taken only with accept_local_names.
bool photo_read_msg(photo_t& p, const msgdata_t* body, bool accept_local_names) {
    if (!body) return false;
    bool changed = false;
    // The same variable goes through all the update calls, which works because they raise it on a
    // change and leave it alone otherwise.
    for (const auto& e : PHOTO_TEXTS) msgdata_update_str(body, nullptr, key(e.key), changed, p.*e.field);
    if (accept_local_names) msgdata_update_str(body, nullptr, key(CAMERAKEY_PhotoName), changed, p.name);
    for (const auto& e : PHOTO_NUMBERS) msgdata_update_u32(body, nullptr, key(e.key), changed, p.*e.field);
    msgdata_update_u64(body, nullptr, key(CAMERAKEY_PhotoFilesize), changed, p.filesize);
    for (const auto& e : PHOTO_BOOLS) msgdata_update_bool(body, nullptr, key(e.key), changed, p.*e.field);

    // Starts from the stored edges so that a message may bring only some of them. With 0.1, 0.2,
    // 0.3, 0.4 stored and only a right edge of 0.5 received, the rectangle becomes 0.1, 0.2, 0.5,
    // 0.4. The order here, in edge_keys and in rect_set must agree.
    f32 edges[4] = {rect_left(p.barcode_location), rect_top(p.barcode_location), rect_right(p.barcode_location),
                    rect_bottom(p.barcode_location)};
    const u32 edge_keys[4] = {CAMERAKEY_PhotoBarcodeLocationLeft, CAMERAKEY_PhotoBarcodeLocationTop,
                              CAMERAKEY_PhotoBarcodeLocationRight, CAMERAKEY_PhotoBarcodeLocationBottom};
    // Kept apart from changed, which may already be true from an earlier field, so the rectangle
    // is rebuilt only for a change of its own.
    bool edge_changed = false;
    for (u32 i = 0; i < 4; ++i) msgdata_update_f32(body, nullptr, key(edge_keys[i]), edge_changed, edges[i]);
    if (edge_changed) {
        rect_set(p.barcode_location, edges[0], edges[1], edges[2], edges[3]);
        changed = true;
    }

    u32 value = 0;
    // A format name that gives no valid codec leaves the stored format alone; the orientation is
    // guarded in the same way.
    if (cameramsg_get_name(body, CAMERAKEY_PhotoFormat, codectype_from_str, value) && codectype_is_valid(value))
        set_if_changed(p.format, value, changed);
    if (cameramsg_get_name(body, CAMERAKEY_PhotoOrientation, orientation_from_str, value) &&
        orientation_is_valid(value))
        set_if_changed(p.orientation, value, changed);
    // No validity check here: an unknown location name replaces the stored one with whatever
    // photolocation_from_str returns for it.
    if (cameramsg_get_name(body, CAMERAKEY_PhotoLocation, photolocation_from_str, value))
        set_if_changed(p.location, value, changed);
    // A message can move a backup status on but not start one. After photo_init the status is
    // Unknown, so the key is ignored until other code has set a status.
    if (p.backup_status != PHOTOBACKUPSTATUS_Unknown &&
        cameramsg_get_name(body, CAMERAKEY_PhotoBackupStatus, photobackupstatus_from_str, value))
        set_if_changed(p.backup_status, value, changed);

    // The plain text comparison comes first and spares building a filename_t when the path is
    // exactly the stored one.
    if (accept_local_names) {
        string_t path;
        string_init(path);
        if (msgdata_get_str(body, nullptr, key(CAMERAKEY_PhotoFilename), path) &&
            !string_eq(path, filename_path(p.file))) {
            // Compared in normal form, so that the same path read again is no change.
            filename_t f;
            filename_init(f);
            filename_set(f, path);
            if (filename_ne(f, p.file)) {
                filename_copy(p.file, f);
                changed = true;
            }
            filename_term(f);
        }
        string_term(path);
    }
    return changed;
}

}  // namespace zw

// ObjectInfo dataset: parsing, persistent id, dump and object format helpers.
#include "zw/mtp/mtpobjectinfo.h"

#include "zw/core/log.h"
#include "zw/mtp/mtpvalue.h"

namespace zw {

namespace {

// Fills a record from the ObjectInfo bytes a camera sends and answers questions about the file's
// format. A record is initialised first, then filled by the dataset read and, separately, by the
// persistent id read, and finally terminated to release its strings. Both reads advance the
// caller's cursor and log a failure before returning false. The protocol number stored with the
// record matters later, because vendor format codes are judged together with it.
bool fail(const char* field) {
    log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to extract PTP objectinfo: %s", field);
    return false;
}

}  // namespace

// Has to run before any other function touches the record: reading and copying write into the
// strings that are set up here.
void mtpobjectinfo_init(mtpobjectinfo_t& obj) {
    obj.protocol = 0;
    obj.handle = 0;
    obj.storage_id = 0;
    obj.format = MTPOBJECTFORMAT_Undefined;
    obj.protection = 0;
    obj.num_bytes = 0;
    obj.thumb_format = MTPOBJECTFORMAT_Undefined;
    obj.thumb_num_bytes = 0;
    obj.thumb_width = 0;
    obj.thumb_height = 0;
    obj.width = 0;
    obj.height = 0;
    obj.depth = 0;
    obj.parent_object = 0;
    obj.association_type = 0;
    obj.association_desc = 0;
    obj.seq_num = 0;
    string_init(obj.filename);
    datetime_init(obj.capture_date);
    datetime_clear(obj.capture_date);
    string_init(obj.persistent_id);
}

void mtpobjectinfo_term(mtpobjectinfo_t& obj) {
    string_term(obj.filename);
    string_term(obj.persistent_id);
    datetime_term(obj.capture_date);
}

// Gives dst its own copy of the strings while the remaining fields are taken over by plain
// assignment.
void mtpobjectinfo_copy(mtpobjectinfo_t& dst, const mtpobjectinfo_t& src) {
    if (&dst == &src) return;
    // The assignment below would overwrite dst's string handles with those of src, leaving both
    // records with the same storage and losing dst's own. They are set aside here and put back
    // before the text is copied.
    string_t filename = dst.filename, persistent_id = dst.persistent_id;
    dst = src;
    dst.filename = filename;
    dst.persistent_id = persistent_id;
    string_copy(dst.filename, src.filename);
    string_copy(dst.persistent_id, src.persistent_id);
}

// Reads the fields strictly in dataset order, since each read moves the cursor to the next one.
// The fixed part takes 52 bytes, so the filename starts 52 bytes after the initial cursor. On
// failure the fields read so far keep their new values and the later ones their old values, so the
// record should be used only after true. The persistent id is not part of this dataset and stays
// as it was.
bool mtpobjectinfo_read(mtpobjectinfo_t& obj, u32 protocol, u32 handle, const mtpbuffer_t& data, u64& cursor) {
    // Protocol and handle come from the caller and are set before the first read, so
    // mtpobjectinfo_is_valid says nothing about whether the read succeeded.
    obj.protocol = protocol;
    obj.handle = handle;
    obj.storage_id = 0;
    obj.format = MTPOBJECTFORMAT_Undefined;
    if (!mtpbuffer_read_uint32(data, cursor, obj.storage_id)) return fail("storage_id");
    if (!mtpbuffer_read_uint16(data, cursor, obj.format)) return fail("format");
    if (!mtpbuffer_read_uint16(data, cursor, obj.protection)) return fail("protection");
    if (!mtpbuffer_read_uint32(data, cursor, obj.num_bytes)) return fail("num_bytes");
    if (!mtpbuffer_read_uint16(data, cursor, obj.thumb_format)) return fail("thumb_format");
    if (!mtpbuffer_read_uint32(data, cursor, obj.thumb_num_bytes)) return fail("thumb_num_bytes");
    if (!mtpbuffer_read_uint32(data, cursor, obj.thumb_width)) return fail("thumb_width");
    if (!mtpbuffer_read_uint32(data, cursor, obj.thumb_height)) return fail("thumb_height");
    if (!mtpbuffer_read_uint32(data, cursor, obj.width)) return fail("width");
    if (!mtpbuffer_read_uint32(data, cursor, obj.height)) return fail("height");
    if (!mtpbuffer_read_uint32(data, cursor, obj.depth)) return fail("depth");
    if (!mtpbuffer_read_uint32(data, cursor, obj.parent_object)) return fail("parent_object");
    if (!mtpbuffer_read_uint16(data, cursor, obj.association_type)) return fail("association_type");
    if (!mtpbuffer_read_uint32(data, cursor, obj.association_desc)) return fail("association_desc");
    if (!mtpbuffer_read_uint32(data, cursor, obj.seq_num)) return fail("seq_num");
    if (!mtpbuffer_read_string(data, cursor, obj.filename)) return fail("filename");
    // The capture date is optional: missing or unreadable leaves it unset.
    datetime_clear(obj.capture_date);
    // Read into a local first, so a failed read cannot leave a half-filled date in the record.
    datetime_t date;
    datetime_init(date);
    if (mtpbuffer_read_datetime(data, cursor, date)) obj.capture_date = date;
    return true;
}

// Stores the 128-bit id as 32 lower-case hex digits. The old id is cleared only after the read
// succeeded, so a failure keeps it.
bool mtpobjectinfo_read_persistent_id(mtpobjectinfo_t& obj, const mtpbuffer_t& data, u64& cursor) {
    mtpint128_t id;
    if (!mtpbuffer_read_uint128(data, cursor, id)) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to extract PUOID for objectinfo");
        return false;
    }
    string_clear(obj.persistent_id);
    // Runs from the last byte to the first, so bytes[15] gives the leading two digits: with
    // bytes[15] = 0x01 and bytes[0] = 0xff the text starts with "01" and ends with "ff". The width
    // of two keeps leading zeros, which keeps ids equal in length.
    for (int i = 15; i >= 0; --i) string_append_format(obj.persistent_id, "%02x", unsigned(id.bytes[i]));
    return true;
}

// Adds one line per field to the text. Each line begins with its own line break, and "%*s" with an
// empty string pads it by indent spaces.
void mtpobjectinfo_dump(const mtpobjectinfo_t& obj, string_t& text, int indent) {
    string_append_format(text, "\n%*sHandle:        %u", indent, "", obj.handle);
    string_append_format(text, "\n%*sStorage ID:    %u", indent, "", obj.storage_id);
    string_append_format(text, "\n%*sFormat:        %s", indent, "",
                         string_cstr(mtpobjectformat_to_str(obj.protocol, obj.format)));
    string_append_format(text, "\n%*sProtection:    %x", indent, "", unsigned(obj.protection));
    string_append_format(text, "\n%*sNum bytes:     %u", indent, "", obj.num_bytes);
    string_append_format(text, "\n%*sWidth:         %u", indent, "", obj.width);
    string_append_format(text, "\n%*sHeight:        %u", indent, "", obj.height);
    string_append_format(text, "\n%*sFilename:      %s", indent, "", string_cstr(obj.filename));
    string_append_format(text, "\n%*sDate created:  ", indent, "");
    datetime_format(obj.capture_date, text);
    string_append_format(text, "\n%*sPersistent ID: %s", indent, "", string_cstr(obj.persistent_id));
}

// Handle 0 marks a record that does not stand for a camera object, which is the state after
// mtpobjectinfo_init.
bool mtpobjectinfo_is_valid(const mtpobjectinfo_t& obj) { return obj.handle != 0; }

bool mtpobjectinfo_is_video(const mtpobjectinfo_t& obj) { return mtpobjectformat_is_video(obj.protocol, obj.format); }

// The general format codes count as video under every protocol. The two Canon codes lie in the
// vendor range, where another vendor may use the same number for something else, so they count
// only under the Canon protocol.
bool mtpobjectformat_is_video(u32 protocol, u32 format) {
    switch (format) {
    case MTPOBJECTFORMAT_AVI:
    case MTPOBJECTFORMAT_MPEG:
    case MTPOBJECTFORMAT_ASF:
    case MTPOBJECTFORMAT_MOV:
    case MTPOBJECTFORMAT_UndefinedVideo:
    case MTPOBJECTFORMAT_WMV:
    case MTPOBJECTFORMAT_MP4Container:
    case MTPOBJECTFORMAT_MP2:
    case MTPOBJECTFORMAT_3GPContainer: return true;
    case MTPOBJECTFORMAT_Canon_MOV:
    case MTPOBJECTFORMAT_Canon_MOV2: return protocol == MTPPROTOCOL_Canon;
    default: return false;
    }
}

// Picks the decoder family for a format code; codes without one, video included, give Unknown.
u32 mtpobjectformat_codectype(u32 protocol, u32 format) {
    switch (format) {
    case MTPOBJECTFORMAT_EXIF_JPEG:
    case MTPOBJECTFORMAT_JFIF:
    case MTPOBJECTFORMAT_JP2: return CODECTYPE_JPEG;
    case MTPOBJECTFORMAT_TIFF_EP:
    case MTPOBJECTFORMAT_TIFF:
    case MTPOBJECTFORMAT_TIFF_IT: return CODECTYPE_TIFF;
    case MTPOBJECTFORMAT_PNG: return CODECTYPE_PNG;
    default: break;
    }
    // Vendor codes have to be read together with the protocol: 0xB101 is raw for both Sony Alpha
    // and Canon, while 0xB301 is raw for Sony Alpha and Unknown for Canon.
    if (protocol == MTPPROTOCOL_SonyAlpha && (format == 0xB101 || format == 0xB301)) return CODECTYPE_Raw;
    if (protocol == MTPPROTOCOL_Canon && (format == 0xB101 || format == 0xB103 || format == 0xB108))
        return CODECTYPE_Raw;
    return CODECTYPE_Unknown;
}

// Formats with a listed extension return it directly. The Canon codes are looked at only under the
// Canon protocol, and everything else falls back to the display name of the format.
const string_t& mtpobjectformat_extension(u32 protocol, u32 format) {
    switch (format) {
    case MTPOBJECTFORMAT_EXIF_JPEG: return zw_STR("JPG");
    case MTPOBJECTFORMAT_TIFF_EP:
    case MTPOBJECTFORMAT_TIFF_IT: return zw_STR("TIFF");
    case MTPOBJECTFORMAT_JP2: return zw_STR("JP2");
    case MTPOBJECTFORMAT_JPX: return zw_STR("JPX");
    default: break;
    }
    if (protocol == MTPPROTOCOL_Canon) {
        switch (format) {
        case MTPOBJECTFORMAT_Canon_CRW: return zw_STR("CRW");
        case MTPOBJECTFORMAT_Canon_CR2: return zw_STR("CR2");
        case MTPOBJECTFORMAT_Canon_MOV: return zw_STR("MOV");
        case MTPOBJECTFORMAT_Canon_MOV2: return zw_STR("MOV2");
        case MTPOBJECTFORMAT_Canon_CR3: return zw_STR("CR3");
        default: break;
        }
    }
    return mtpobjectformat_to_str(protocol, format);
}

}  // namespace zw

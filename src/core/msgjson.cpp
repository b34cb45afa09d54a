// The JSON form of messages: writing a message as one JSON object, and
// building a message from a parsed JSON document.
//
// JSON comes from programs outside the process, so reading refuses, with a
// line in the log, whatever has no faithful message form instead of bending
// it: null, unknown keys inside nested objects, integers beyond 64 bits,
// numbers beyond the float range, nesting deeper than a receiver accepts.
#include "zw/core/msgjson.h"

#include <cfloat>
#include <cstdio>
#include <cstring>

#include "zw/core/context.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/core/msgnames.h"

namespace zw {

namespace {

// Longest piece of an outside text (an unknown key or type) quoted in a log line.
#define JSON_LOG_TEXT "%.64s"

// A field for log lines: its registered name, else its number.
struct fieldlabel_t {
    char text[24];
    const char* str;
};

fieldlabel_t field_label(u16 field) {
    fieldlabel_t label;
    label.text[0] = 0;
    const string_t& name = msg_field_name(field);
    if (string_not_empty(name)) {
        label.str = string_cstr(name);
    } else if (field == 0) {
        label.str = "array element";
    } else {
        std::snprintf(label.text, sizeof(label.text), "field[%hu]", field);
        label.str = label.text;
    }
    return label;
}

// ---------------------------------------------------------------- writing

// The layout rules that make a message's field tree readable: those of the
// header and root without the type rule (a type beyond Event is written as
// "Unknown"), then the node rules. Null when they hold, else the rule that
// fails; the node rules log their own line.
const char* check_layout(const msg_t* obj) {
    if (obj->marker != MSG_MARKER) return "obj->marker == MSG_MARKER";
    const u64 data_offset = obj->data_offset;
    const u64 num_bytes = obj->num_bytes;
    if (data_offset == 0) return num_bytes == sizeof(msg_t) ? nullptr : "obj->num_bytes == sizeof(msg_t)";
    if (data_offset < sizeof(msg_t)) return "obj->data_offset == 0 || obj->data_offset >= sizeof(msg_t)";
    static constexpr const char* SIZE_RULE = "obj->num_bytes == obj->data_offset + data->base_offset + data->num_bytes";
    if (data_offset + sizeof(msgdata_t) > num_bytes) return SIZE_RULE;
    const msgdata_t* data = msg_data(obj);
    if (num_bytes != data_offset + u64(data->base_offset) + u64(data->num_bytes)) return SIZE_RULE;
    if (!(data->datatype == MSGDATATYPE_Object || data->datatype == MSGDATATYPE_Array))
        return "data->datatype == MSGDATATYPE_Object || data->datatype == MSGDATATYPE_Array";
    if (data->next_offset != 0) return "data->next_offset == 0";
    if (!msgdata_validate(data, 0)) return "msgdata_validate(data, 0)";
    return nullptr;
}

// Closes the innermost block; false when the closing bracket could not be written.
bool end_block(jsonwriter_t& obj) {
    const u64 before = string_length(obj.text);
    jsonwriter_end(obj);
    return string_length(obj.text) > before;
}

// The strings of an AStr payload: each one's bytes and its NUL; bytes behind
// the last NUL are no string (as the readers of the payload see it).
bool write_astr(jsonwriter_t& obj, const msgdata_t* value) {
    const u8* p = static_cast<const u8*>(msgdata_data(value));
    const u64 n = p ? msgdata_num_bytes(value) : 0;
    u64 start = 0;
    for (u64 i = 0; i < n; ++i) {
        if (p[i] != 0) continue;
        string_t s;
        string_init(s);
        string_set_literal(s, reinterpret_cast<const char*>(p + start), i - start);
        const bool ok = jsonwriter_add_str(obj, s);
        string_term(s);
        if (!ok) return false;
        start = i + 1;
    }
    return true;
}

}  // namespace

bool jsonwriter_write_msgdata(jsonwriter_t& obj, u16 field, const msgdata_t* value) {
    zw_ASSERT(value != nullptr);
    zw_ASSERT(obj.block != nullptr);
    if (value == nullptr || obj.block == nullptr) return false;

    const bool member = field != 0;
    const string_t& name = member ? msg_field_name(field) : context_empty_string();
    if (obj.block->kind == JSONTYPE_Object && !member) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Message, "msg to json: a field without id stands inside an object");
        return false;
    }
    if (member && string_is_empty(name)) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Message, "msg to json: field %hu has no registered name", field);
        return false;
    }

    bool ok = false;
    const u32 type = msgdata_type(value);
    switch (type) {
    case MSGDATATYPE_Bool: {
        bool v = false;
        msgdata_bool(value, v);
        ok = member ? jsonwriter_set_bool(obj, name, v) : jsonwriter_add_bool(obj, v);
        break;
    }
    case MSGDATATYPE_S32:
    case MSGDATATYPE_U32:
    case MSGDATATYPE_S64:
    case MSGDATATYPE_U64: {
        // U64 values from 2^63 up are written as their signed 64-bit form.
        s64 v = 0;
        if (type == MSGDATATYPE_S32) {
            s32 x = 0;
            msgdata_s32(value, x);
            v = x;
        } else if (type == MSGDATATYPE_U32) {
            u32 x = 0;
            msgdata_u32(value, x);
            v = x;
        } else if (type == MSGDATATYPE_S64) {
            msgdata_s64(value, v);
        } else {
            u64 x = 0;
            msgdata_u64(value, x);
            v = s64(x);
        }
        ok = member ? jsonwriter_set_s64(obj, name, v) : jsonwriter_add_s64(obj, v);
        break;
    }
    case MSGDATATYPE_F32: {
        f32 v = 0.0f;
        msgdata_f32(value, v);
        ok = member ? jsonwriter_set_float(obj, name, v) : jsonwriter_add_float(obj, v);
        break;
    }
    case MSGDATATYPE_Str: {
        string_t s;
        string_init(s);
        msgdata_str(value, s);
        ok = member ? jsonwriter_set_str(obj, name, s) : jsonwriter_add_str(obj, s);
        string_term(s);
        break;
    }
    case MSGDATATYPE_Raw: {
        buffer_t b;
        buffer_init(b);
        msgdata_raw(value, b);
        ok = member ? jsonwriter_set_base64(obj, name, b) : jsonwriter_add_base64(obj, b);
        buffer_term(b);
        break;
    }
    case MSGDATATYPE_AStr:
    case MSGDATATYPE_Object:
    case MSGDATATYPE_Array: {
        const u32 kind = type == MSGDATATYPE_Object ? JSONTYPE_Object : JSONTYPE_Array;
        jsonblock_t block;
        if (!jsonwriter_begin_key(obj, kind, block, name, obj.block->pretty)) break;
        if (type == MSGDATATYPE_AStr) {
            ok = write_astr(obj, value);
        } else {
            // Objects key their children by field name; arrays write
            // theirs as elements whatever their ids.
            ok = true;
            for (const msgdata_t* child = msgdata_next(value, nullptr); child && ok;
                 child = msgdata_next(value, child)) {
                ok = jsonwriter_write_msgdata(obj, type == MSGDATATYPE_Object ? msgdata_field(child) : 0, child);
            }
            // A failing child has logged its reason.
            if (!ok) {
                jsonwriter_end(obj);
                return false;
            }
        }
        // The block lives in this frame: it is closed whatever happened inside.
        if (!end_block(obj)) ok = false;
        break;
    }
    default:
        log_print(LOGLEVEL_Error, LOGCATEGORY_Message, "msg to json: %s has datatype %u without JSON form",
                  field_label(field).str, type);
        return false;
    }
    if (!ok) log_print(LOGLEVEL_Error, LOGCATEGORY_Message, "msg to json: cannot write %s", field_label(field).str);
    return ok;
}

const string_t& jsonwriter_write_msg(jsonwriter_t& obj, const msg_t* msg, bool pretty) {
    zw_ASSERT(obj.is_locked);
    zw_ASSERT(obj.block == nullptr);
    if (!obj.is_locked || obj.block != nullptr || msg == nullptr) return context_empty_string();
    if (const char* rule = check_layout(msg)) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Message, "msg to json: refused a malformed message: %s", rule);
        return context_empty_string();
    }

    const msg_t hdr = *msg;
    jsonblock_t root;
    if (!jsonwriter_begin(obj, JSONTYPE_Object, root, pretty)) return context_empty_string();
    bool ok = jsonwriter_set_str(obj, zw_STR("msg_type"), msgtype_name(hdr.msg_type)) &&
              jsonwriter_set_str(obj, zw_STR("msg_id"), msg_name(hdr.msg_id)) &&
              jsonwriter_set_s64(obj, zw_STR("msg_seq_num"), hdr.seq_num) &&
              jsonwriter_set_s64(obj, zw_STR("msg_user_id"), hdr.user_id) &&
              jsonwriter_set_bool(obj, zw_STR("msg_result"), (hdr.flags & MSGFLAG_Nack) == 0);
    if (!ok) log_print(LOGLEVEL_Error, LOGCATEGORY_Message, "msg to json: cannot write the header");
    if (ok && hdr.data_offset != 0) {
        const msgdata_t* data = msg_data(msg);
        for (const msgdata_t* child = msgdata_next(data, nullptr); child && ok; child = msgdata_next(data, child))
            ok = jsonwriter_write_msgdata(obj, msgdata_field(child), child);
    }
    const u64 before = string_length(obj.text);
    const string_t& text = jsonwriter_end(obj);
    if (!ok || string_length(obj.text) == before) return context_empty_string();
    return text;
}

// ---------------------------------------------------------------- reading

namespace {

enum class numberkind { Integer, Float, OutOfRange };

// Integer when the number has no fraction digits and its value is whole
// (15e-1 and 1e-5 are not); the value must then fit 64 bits. Otherwise a
// float within the float range.
numberkind classify_number(const jsonvalue_t* value, s64& integer, f32& real) {
    if (value->fraction == 0) {
        s64 v = value->integer_part;
        s64 e = value->exponent;
        bool whole = true;
        for (; e > 0 && v != 0; --e) {
            if (v > INT64_MAX / 10 || v < INT64_MIN / 10) return numberkind::OutOfRange;
            v *= 10;
        }
        for (; e < 0 && v != 0; ++e) {
            if (v % 10 != 0) {
                whole = false;
                break;
            }
            v /= 10;
        }
        // An integer part too long for 64 bits is kept by the parser as its
        // leading digits rounded away from zero and an exponent, so it
        // overflows above as well.
        if (whole) {
            integer = v;
            return numberkind::Integer;
        }
    }
    const double d = jsonvalue_number_f64(value);
    if (!(d <= double(FLT_MAX) && d >= -double(FLT_MAX))) return numberkind::OutOfRange;
    real = jsonvalue_double(value);
    return numberkind::Float;
}

bool is_header_key(const string_t& key) {
    return string_eq(key, zw_STR("msg_type")) || string_eq(key, zw_STR("msg_id")) ||
           string_eq(key, zw_STR("msg_seq_num")) || string_eq(key, zw_STR("msg_user_id")) ||
           string_eq(key, zw_STR("msg_result"));
}

bool out_of_memory(u16 field) {
    log_print(LOGLEVEL_Error, LOGCATEGORY_Message, "msg from json: no memory for %s", field_label(field).str);
    return false;
}

bool too_large(u16 field, u64 num_bytes) {
    log_print(LOGLEVEL_Error, LOGCATEGORY_Message, "msg from json: %s is too large (%llu bytes)",
              field_label(field).str, static_cast<unsigned long long>(num_bytes));
    return false;
}

// An array of strings only (or of nothing) becomes an AStr.
bool add_astr(msgbuilder_t& obj, u16 field, const jsonvalue_t* value) {
    stringarray_t sa;
    stringarray_init(sa);
    bool ok = true;
    for (const jsonvalue_t* e = jsonvalue_next(value, nullptr); e && ok; e = jsonvalue_next(value, e)) {
        ok = stringarray_append(sa, jsonvalue_str(e));
        if (ok && stringarray_num_bytes(sa) > MSGDATA_MAX_SIZE) {
            stringarray_term(sa);
            return too_large(field, stringarray_num_bytes(sa));
        }
    }
    if (ok) ok = msgbuilder_add_astr(obj, field, sa);
    stringarray_term(sa);
    return ok ? true : out_of_memory(field);
}

// Objects and Arrays: the members (each keyed by a registered field name) or
// the elements (field 0), stopping at the first failure; the container is
// closed either way.
bool add_container(msgbuilder_t& obj, u16 field, const jsonvalue_t* value, bool is_object) {
    const jsonvalue_t* first = jsonvalue_next(value, nullptr);
    // A receiver refuses a container with children at the deepest level.
    if (first && obj.depth >= MSGDATA_MAX_DEPTH) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Message, "msg from json: %s nests deeper than %u levels",
                  field_label(field).str, MSGDATA_MAX_DEPTH);
        return false;
    }
    if (!msgbuilder_begin(obj, field, is_object ? MSGDATATYPE_Object : MSGDATATYPE_Array)) return out_of_memory(field);
    const u32 at = obj.parent;
    bool ok = true;
    for (const jsonvalue_t* e = first; e && ok; e = jsonvalue_next(value, e)) {
        u16 id = 0;
        if (is_object) {
            const string_t& key = jsonvalue_key(e);
            id = msg_find_field(key);
            if (id == 0) {
                log_print(LOGLEVEL_Error, LOGCATEGORY_Message,
                          "msg from json: unknown field \"" JSON_LOG_TEXT "\" in %s", string_cstr(key),
                          field_label(field).str);
                ok = false;
                break;
            }
        }
        ok = msgbuilder_add_json(obj, id, e);
    }
    msgbuilder_end(obj, nullptr);
    if (ok) {
        const u32 num_bytes = reinterpret_cast<const msgdata_t*>(obj.block + at)->num_bytes;
        if (num_bytes > MSGDATA_MAX_SIZE) return too_large(field, num_bytes);
    }
    return ok;
}

}  // namespace

bool msgbuilder_add_json(msgbuilder_t& obj, u16 field, const jsonvalue_t* value) {
    // A field needs an open container; at depth 0 an object would start a message.
    if (!obj.is_locked || obj.depth == 0) {
        zw_ASSERT(obj.is_locked);
        zw_ASSERT(obj.depth > 0);
        return false;
    }
    switch (jsonvalue_type(value)) {
    case JSONTYPE_String: {
        const string_t& text = jsonvalue_str(value);
        if (string_length(text) + 1 > MSGDATA_MAX_SIZE) return too_large(field, string_length(text) + 1);
        return msgbuilder_add_str(obj, field, text) || out_of_memory(field);
    }
    case JSONTYPE_Number: {
        s64 integer = 0;
        f32 real = 0.0f;
        bool ok = false;
        switch (classify_number(value, integer, real)) {
        case numberkind::Integer:
            ok = (integer >= 0 && integer <= s64(UINT32_MAX)) ? msgbuilder_add_u32(obj, field, u32(integer))
                                                              : msgbuilder_add_s64(obj, field, integer);
            break;
        case numberkind::Float: ok = msgbuilder_add_f32(obj, field, real); break;
        case numberkind::OutOfRange:
            log_print(LOGLEVEL_Error, LOGCATEGORY_Message, "msg from json: the number of %s is out of range",
                      field_label(field).str);
            return false;
        }
        return ok || out_of_memory(field);
    }
    case JSONTYPE_True:
    case JSONTYPE_False:
        return msgbuilder_add_bool(obj, field, jsonvalue_type(value) == JSONTYPE_True) || out_of_memory(field);
    case JSONTYPE_Object: return add_container(obj, field, value, true);
    case JSONTYPE_Array: {
        bool strings = true;
        for (const jsonvalue_t* e = jsonvalue_next(value, nullptr); e && strings; e = jsonvalue_next(value, e))
            strings = jsonvalue_type(e) == JSONTYPE_String;
        return strings ? add_astr(obj, field, value) : add_container(obj, field, value, false);
    }
    default:
        log_print(LOGLEVEL_Error, LOGCATEGORY_Message, "msg from json: %s has no value", field_label(field).str);
        return false;
    }
}

msg_t* msg_from_json(msgbuilder_t& obj, jsondoc_t& doc) {
    const jsonvalue_t* root = json_root(doc);
    const u32 root_type = jsonvalue_type(root);
    if (root_type != JSONTYPE_Object && root_type != JSONTYPE_Array) return nullptr;
    const bool is_object = root_type == JSONTYPE_Object;

    // Anything but a known type gives a type value that receivers refuse.
    u32 type = MSGTYPE_Event + 1;
    u16 id = 0;
    u32 seq_num = 0;
    u32 user_id = 0;
    bool nack = false;
    if (is_object) {
        const jsonvalue_t* t = jsonvalue_find(root, zw_STR("msg_type"));
        const string_t& type_name = jsonvalue_str(t);
        for (u32 i = MSGTYPE_Request; i <= MSGTYPE_Event; ++i) {
            if (string_ieq(type_name, msgtype_name(i))) type = i;
        }
        if (type > MSGTYPE_Event)
            log_print(LOGLEVEL_Warning, LOGCATEGORY_Message, "msg from json: unknown msg_type \"" JSON_LOG_TEXT "\"",
                      string_cstr(type_name));
        const string_t& id_name = jsonvalue_str(jsonvalue_find(root, zw_STR("msg_id")));
        id = msg_find_id(id_name);
        if (id == 0 && string_not_empty(id_name))
            log_print(LOGLEVEL_Warning, LOGCATEGORY_Message, "msg from json: unknown msg_id \"" JSON_LOG_TEXT "\"",
                      string_cstr(id_name));
        seq_num = u32(jsonvalue_int(jsonvalue_find(root, zw_STR("msg_seq_num"))));
        user_id = u32(jsonvalue_int(jsonvalue_find(root, zw_STR("msg_user_id"))));
        const jsonvalue_t* result = jsonvalue_find(root, zw_STR("msg_result"));
        nack = result != nullptr && jsonvalue_type(result) != JSONTYPE_True;
    } else {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Message, "msg from json: an array is no message");
    }

    if (!msgbuilder_begin(obj, id, is_object ? MSGDATATYPE_Object : MSGDATATYPE_Array)) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Message, "msg from json: no memory for the message");
        return nullptr;
    }
    // The elements of an array root have no keys: nothing to append.
    if (is_object) {
        for (const jsonvalue_t* m = jsonvalue_next(root, nullptr); m; m = jsonvalue_next(root, m)) {
            const string_t& key = jsonvalue_key(m);
            const u16 field = msg_find_field(key);
            if (field == 0) {
                if (!is_header_key(key))
                    log_print(LOGLEVEL_Warning, LOGCATEGORY_Message,
                              "msg from json: skipped unknown field \"" JSON_LOG_TEXT "\"", string_cstr(key));
                continue;
            }
            if (!msgbuilder_add_json(obj, field, m)) return nullptr;
        }
    }
    msg_t* msg = nullptr;
    if (!msgbuilder_end(obj, &msg) || msg == nullptr) return nullptr;
    const u32 num_bytes = msg_data(msg)->num_bytes;
    if (num_bytes > MSGDATA_MAX_SIZE) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Message, "msg from json: the message is too large (%u bytes)", num_bytes);
        return nullptr;
    }
    msg->msg_type = type;
    msg->seq_num = seq_num;
    msg->user_id = user_id;
    if (nack) msg->flags = msg->flags | MSGFLAG_Nack;
    return msg;
}

}  // namespace zw

// Message, field and endpoint names, and the readable dump of a message.
#include "zw/core/msgnames.h"

#include <cstring>

#include "msg_internal.h"
#include "zw/core/context.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/core/memory.h"
#include "zw/core/msgbuilder.h"
#include "zw/core/msgcontext.h"

namespace zw {

namespace {

// Maps message and field ids to names and back, keeps display names for endpoints, and renders a
// message as indented text. The message and field registries share one mutex, and each pairs an
// array indexed by id with a dictionary keyed by name. Endpoint names live in a hash table under a
// mutex of their own. The dump takes its labels from these lookups, printing the plain number
// where no name is known, and walks the field tree recursively.
constexpr u32 DUMP_MAX_INDENT = 16;
constexpr u64 DUMP_MAX_RAW = 64;

// Steps 2 to 4 of a registration, under the registry mutex; the caller has
// checked the id.
void registry_add(msgregistry_t& reg, u16 id, const string_t& str) {
    std::lock_guard<std::mutex> lock(msg_context().registry_mutex);
    // Grows the array until the id is a valid index: registering id 5 in an empty registry appends
    // slots 0 to 5. A null slot means that id has no name yet.
    while (array_size(reg.names) <= id) {
        const bool ok = array_append(reg.names, msgnameslot_t{nullptr});
        zw_ASSERT(ok);
        if (!ok) return;
    }
    msgnameslot_t& slot = array_lock(reg.names, id);
    const string_t& name = slot.name ? *slot.name : string_empty();
    // An id keeps its name for good; registering it under a different one is a caller error.
    zw_ASSERT(string_is_empty(name) || string_eq(name, str));
    if (!slot.name) {
        // The string gets its own allocation and the slot holds just the pointer, so references
        // handed out by registry_name stay valid when the array grows and moves its slots.
        slot.name = static_cast<string_t*>(memory_alloc(sizeof(string_t), alignof(string_t), memorytag("str"), 0));
        if (!slot.name) return;
        string_init(*slot.name);
    }
    string_copy(*slot.name, str);

    // The dictionary key is a second copy of the text, independent of the slot's string. Once
    // inserted it belongs to the table; if the insert fails it is released here.
    dictentry_t<unsigned short> entry;
    string_init(entry.key);
    string_copy(entry.key, str);
    entry.value = id;
    dictentry_t<unsigned short>* stored = nullptr;
    const bool ok = hashtable_insert(reg.dict, entry, stored);
    if (!ok) string_term(entry.key);
    zw_ASSERT(ok);
}

// The returned reference is used after the lock is released, which relies on registered strings
// staying allocated. An unknown id gives the empty string, so callers test for emptiness rather
// than null.
const string_t& registry_name(msgregistry_t& reg, u16 id) {
    std::lock_guard<std::mutex> lock(msg_context().registry_mutex);
    if (id < array_size(reg.names)) {
        const msgnameslot_t& slot = array_get(reg.names, id);
        if (slot.name) return *slot.name;
    }
    return context_empty_string();
}

// Returns 0 for an unknown name. That is unambiguous because the register functions refuse id 0.
u16 registry_find(msgregistry_t& reg, const string_t& name) {
    std::lock_guard<std::mutex> lock(msg_context().registry_mutex);
    dictentry_t<unsigned short>* entry = nullptr;
    if (!hashtable_find(reg.dict, name, entry)) return 0;
    return entry->value;
}

// "<label>%s\n" with the endpoint's display name, else "<label>%u\n".
void dump_endpoint(string_t& out, const char* label, u32 id) {
    msgcontext_t& ctx = msg_context();
    // Held until the text is appended, since entry points into the table and another thread could
    // rename or remove it meanwhile.
    std::lock_guard<std::mutex> lock(ctx.endpoint_name_mutex);
    msgname_t* entry = nullptr;
    if (hashtable_find(ctx.endpoint_names, u64(id), entry) && string_not_empty(entry->name))
        string_append_format(out, "%s%s\n", label, string_cstr(entry->name));
    else
        string_append_format(out, "%s%u\n", label, id);
}

// Reads a scalar payload by copying, so the payload needs no particular alignment. A missing
// payload or one of the wrong size yields zero: a U32 field holding 2 bytes prints as 0.
template <typename T>
T payload_value(const msgdata_t* node) {
    T v{};
    const void* p = msgdata_data(node);
    if (p && node->num_bytes == sizeof(T)) std::memcpy(&v, p, sizeof(T));
    return v;
}

}  // namespace

void msg_register_name(u16 id, const string_t& str) {
    zw_ASSERT(id != 0);
    if (id == 0) return;
    registry_add(msg_context().messages, id, str);
}

void msg_register_field(u16 field, const string_t& str) {
    zw_ASSERT(field != 0);
    if (field == 0) return;
    registry_add(msg_context().fields, field, str);
}

const string_t& msg_name(u16 id) { return registry_name(msg_context().messages, id); }
const string_t& msg_field_name(u16 field) { return registry_name(msg_context().fields, field); }
u16 msg_find_id(const string_t& name) { return registry_find(msg_context().messages, name); }
u16 msg_find_field(const string_t& name) { return registry_find(msg_context().fields, name); }

void msgnode_set_name(u32 id, const string_t& name) {
    msgcontext_t& ctx = msg_context();
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(ctx.endpoint_name_mutex);
        msgname_t* entry = nullptr;
        // A new endpoint is inserted with an empty name first, and entry then refers to the stored
        // element, so new and known endpoints share the compare and copy below. Setting the name
        // it already has changes nothing and logs nothing.
        if (!hashtable_find(ctx.endpoint_names, u64(id), entry)) {
            msgname_t fresh;
            fresh.id = id;
            string_init(fresh.name);
            if (!hashtable_insert(ctx.endpoint_names, fresh, entry)) return;
        }
        if (!string_eq(entry->name, name)) {
            string_copy(entry->name, name);
            changed = true;
        }
    }
    // Logged outside the lock: the log must never wait on message state.
    if (changed) log_print(LOGLEVEL_Verbose, LOGCATEGORY_Message, "msgnode id %u: %s", id, string_cstr(name));
}

void msgnode_clear_name(u32 id) {
    msgcontext_t& ctx = msg_context();
    std::lock_guard<std::mutex> lock(ctx.endpoint_name_mutex);
    msgname_t removed;
    // The removed element is moved out to the caller's variable, which leaves its string to be
    // released here.
    if (hashtable_remove(ctx.endpoint_names, u64(id), &removed)) string_term(removed.name);
}

// Appends to out without clearing it, so a caller that reuses a string must empty it first. The
// header lines are written even when the field tree cannot be read.
void msg_dump(const msg_t* obj, string_t& out) {
    zw_ASSERT(obj != nullptr);
    if (!obj) return;
    const msg_t hdr = *obj;
    const string_t& name = msg_name(hdr.msg_id);
    string_append_format(out, "num_bytes:   %u\n", hdr.num_bytes);
    string_append_format(out, "seq_num:     %u\n", hdr.seq_num);
    string_append_format(out, "user_id:     %u\n", hdr.user_id);
    dump_endpoint(out, "src_id:      ", hdr.src_id);
    dump_endpoint(out, "dst_id:      ", hdr.dst_id);
    string_append_format(out, "src_session: %u\n", hdr.src_session);
    string_append_format(out, "dst_session: %u\n", hdr.dst_session);
    if (string_is_empty(name))
        string_append_format(out, "msg_id:      %hu\n", hdr.msg_id);
    else
        string_append_format(out, "msg_id:      %s\n", string_cstr(name));
    string_append_format(out, "type:        %s\n", string_cstr(msgtype_name(hdr.msg_type)));
    string_append_format(out, "flags:       0x%08x\n", hdr.flags);

    // Framed and routed messages are dumped before anyone validated their
    // fields: the tree is shown only when it can be read safely.
    if (hdr.data_offset == 0 || !detail::msg_tree_is_readable(obj)) return;
    const msgdata_t* root = msg_data(obj);
    // The root container gets no line of its own; its children start at indent 0.
    for (const msgdata_t* child = msgdata_next(root, nullptr); child; child = msgdata_next(root, child))
        msgdata_dump(child, out, 0);
}

void msgdata_dump(const msgdata_t* node, string_t& out, u32 indent) {
    zw_ASSERT(node != nullptr);
    if (!node) return;
    char prefix[DUMP_MAX_INDENT + 1];
    // Deeper nodes are still printed, but the indentation stops growing at 16 spaces, which keeps
    // the prefix within its array. At two spaces a level, level 9 would want 18 and gets 16.
    const u32 n = indent < DUMP_MAX_INDENT ? indent : DUMP_MAX_INDENT;
    std::memset(prefix, ' ', n);
    prefix[n] = 0;

    const u16 field = node->field;
    const string_t& name = msg_field_name(field);
    // The label has no line end: a scalar value follows on the same line, while a container starts
    // a new line for its children.
    if (string_is_empty(name))
        string_append_format(out, "%sfield[%hu]:", prefix, field);
    else
        string_append_format(out, "%s%s:", prefix, string_cstr(name));

    const u8* payload = static_cast<const u8*>(msgdata_data(node));
    // A node without payload counts as size 0, whatever its header says, so the text, list and raw
    // cases below read nothing from it.
    const u64 size = payload ? node->num_bytes : 0;
    switch (node->datatype) {
    // Read as a byte rather than a bool, so that any nonzero value prints as true.
    case MSGDATATYPE_Bool: string_append_format(out, " %s\n", payload_value<u8>(node) ? "true" : "false"); break;
    case MSGDATATYPE_S32: string_append_format(out, " %d\n", payload_value<s32>(node)); break;
    case MSGDATATYPE_U32: string_append_format(out, " %u\n", payload_value<u32>(node)); break;
    case MSGDATATYPE_S64: string_append_format(out, " %lld\n", static_cast<long long>(payload_value<s64>(node))); break;
    case MSGDATATYPE_U64:
        string_append_format(out, " %llu\n", static_cast<unsigned long long>(payload_value<u64>(node)));
        break;
    case MSGDATATYPE_F32: string_append_format(out, " %f\n", double(payload_value<f32>(node))); break;
    case MSGDATATYPE_Str:
        string_append_cstr(out, " \"");
        // The text as stored, without its NUL.
        if (size > 1) log_append_clipped(out, payload, size - 1);
        string_append_cstr(out, "\"\n");
        break;
    case MSGDATATYPE_AStr: {
        string_append_cstr(out, " [");
        u64 start = 0;
        bool first = true;
        // Each NUL closes one string. The bytes "ab", NUL, NUL, "c", NUL print as ["ab","","c"]:
        // the second NUL finds i equal to start and gives an empty string. Bytes behind the last
        // NUL are not shown.
        for (u64 i = 0; i < size; ++i) {
            if (payload[i] != 0) continue;
            string_append_cstr(out, first ? "\"" : ",\"");
            if (i > start) string_append_bytes(out, payload + start, i - start);
            string_append_char(out, '"');
            first = false;
            start = i + 1;
        }
        string_append_cstr(out, "]\n");
        break;
    }
    case MSGDATATYPE_Raw:
        // The full size is printed even when the dump is cut: 200 bytes are reported as 200,
        // followed by the first 64.
        string_append_format(out, " %llu bytes (showing max 64)\n", static_cast<unsigned long long>(size));
        string_append_hexdump(out, payload, s64(size < DUMP_MAX_RAW ? size : DUMP_MAX_RAW));
        string_append_char(out, '\n');
        break;
    case MSGDATATYPE_Object:
    case MSGDATATYPE_Array:
        string_append_char(out, '\n');
        // Recursion passes the indent on by value, so siblings line up and each level of nesting
        // adds two spaces.
        for (const msgdata_t* child = msgdata_next(node, nullptr); child; child = msgdata_next(node, child))
            msgdata_dump(child, out, indent + 2);
        break;
    default: break;
    }
}

}  // namespace zw

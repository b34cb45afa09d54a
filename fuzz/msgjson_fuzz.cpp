// Fuzzes the JSON form of messages with texts from outside: any text parses
// or fails cleanly, a message built from it obeys the node rules, its JSON
// form is written and read again, and every block taken is given back.
#include <cstdint>
#include <cstdlib>

#include "zw/core/context.h"
#include "zw/core/msgjson.h"
#include "zw/core/msgnames.h"
#include "zw/core/utf8.h"

using namespace zw;

namespace {

struct state_t {
    jsondoc_t doc;
    msgbuilder_t builder;
    jsonwriter_t writer;
};

// The message built from text, null when the text or a value is refused.
msg_t* read(state_t& st, const string_t& text) {
    if (st.builder.is_locked) msgbuilder_unlock(st.builder);
    msgbuilder_lock(st.builder);
    if (!json_parse(st.doc, text)) return nullptr;
    msg_t* msg = msg_from_json(st.builder, st.doc);
    if (msg == nullptr) return nullptr;
    // Whatever the header says, the field tree obeys the node rules.
    if (!msgdata_validate(msg_data(msg), 0)) std::abort();
    if (msgtype_is_valid(msg_type(msg)) && !msg_validate(msg)) std::abort();
    return msg;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    context_init();
    msg_register_name(2001, zw_STR("Request"));
    msg_register_field(1, zw_STR("a"));
    msg_register_field(2, zw_STR("b"));
    msg_register_field(3, zw_STR("inner"));
    msg_register_field(4, zw_STR("list"));
    // Warm up the thread's log line, so that the block count below is steady.
    msg_validate(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const u64 blocks = context_instance().counters.num_blocks.load();
    {
        state_t st;
        json_init(st.doc);
        msgbuilder_init(st.builder);
        jsonwriter_init(st.writer);
        string_t text;
        string_init(text);
        string_copy_bytes(text, data, size);

        if (msg_t* msg = read(st, text)) {
            jsonwriter_lock(st.writer);
            const string_t& json = jsonwriter_write_msg(st.writer, msg, size % 2 == 0);
            // Every field of a message read from JSON has a name.
            if (string_is_empty(json)) std::abort();
            // Whatever bytes the input's texts held, the JSON form is UTF-8.
            if (!utf8_is_valid(string_cstr(json), string_length(json))) std::abort();
            string_copy(text, json);
            jsonwriter_unlock(st.writer);
            // Our own text parses; its values may still be refused (a float
            // beyond 2^63 is written as a whole number too large for 64 bits).
            if (!json_parse(st.doc, text)) std::abort();
            read(st, text);
        }

        string_term(text);
        if (st.builder.is_locked) msgbuilder_unlock(st.builder);
        msgbuilder_term(st.builder);
        jsonwriter_term(st.writer);
        json_term(st.doc);
    }
    if (context_instance().counters.num_blocks.load() != blocks) std::abort();
    return 0;
}

// The messaging part of the core context.
#include "zw/core/msgcontext.h"

#include "zw/core/memory.h"

namespace zw {

namespace {

msgcontext_t g_msgctx;

void registry_init(msgregistry_t& reg) {
    array_init(reg.names);
    hashtable_init(reg.dict);
}

void registry_term(msgregistry_t& reg) {
    for (msgnameslot_t& slot : reg.names) {
        if (!slot.name) continue;
        string_term(*slot.name);
        memory_release(slot.name);
    }
    array_term(reg.names);
    hashtable_foreach(reg.dict, [](dictentry_t<unsigned short>& e) { string_term(e.key); });
    hashtable_term(reg.dict);
}

}  // namespace

msgcontext_t& msg_context() { return g_msgctx; }

void msg_context_init() {
    {
        std::lock_guard<std::mutex> lock(g_msgctx.registry_mutex);
        registry_init(g_msgctx.messages);
        registry_init(g_msgctx.fields);
    }
    std::lock_guard<std::mutex> lock(g_msgctx.endpoint_name_mutex);
    hashtable_init(g_msgctx.endpoint_names);
}

void msg_context_term() {
    {
        std::lock_guard<std::mutex> lock(g_msgctx.endpoint_name_mutex);
        hashtable_foreach(g_msgctx.endpoint_names, [](msgname_t& e) { string_term(e.name); });
        hashtable_term(g_msgctx.endpoint_names);
    }
    std::lock_guard<std::mutex> lock(g_msgctx.registry_mutex);
    registry_term(g_msgctx.messages);
    registry_term(g_msgctx.fields);
}

}  // namespace zw

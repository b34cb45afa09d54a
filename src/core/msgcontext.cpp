// The messaging part of the core context.
#include "zw/core/msgcontext.h"

#include "zw/core/channel.h"
#include "zw/core/debug.h"
#include "zw/core/memory.h"

namespace zw {

namespace {

// One instance for the whole process, locked in three parts: registry_mutex covers messages and
// fields, channel_map_mutex the channels and events, endpoint_name_mutex the endpoint names.
msgcontext_t g_msgctx;

void registry_init(msgregistry_t& reg) {
    array_init(reg.names);
    hashtable_init(reg.dict);
}

void registry_term(msgregistry_t& reg) {
    for (msgnameslot_t& slot : reg.names) {
        // A slot without a name owns nothing; the others own a heap string, whose contents go
        // before the block that holds it.
        if (!slot.name) continue;
        string_term(*slot.name);
        memory_release(slot.name);
    }
    array_term(reg.names);
    // The keys are strings too and are ended while the table can still be walked.
    hashtable_foreach(reg.dict, [](dictentry_t<unsigned short>& e) { string_term(e.key); });
    hashtable_term(reg.dict);
}

}  // namespace

msgcontext_t& msg_context() { return g_msgctx; }

// Each lock is dropped before the next is taken, so no two of these mutexes are held together.
void msg_context_init() {
    g_msgctx.endpoint_counter.store(0);
    {
        std::lock_guard<std::mutex> lock(g_msgctx.registry_mutex);
        registry_init(g_msgctx.messages);
        registry_init(g_msgctx.fields);
    }
    {
        std::lock_guard<std::mutex> lock(g_msgctx.channel_map_mutex);
        array_init(g_msgctx.channels);
        array_init(g_msgctx.free_channels);
        hashtable_init(g_msgctx.channel_map);
        hashtable_init(g_msgctx.event_map);
        version_new(g_msgctx.event_stamp);
    }
    std::lock_guard<std::mutex> lock(g_msgctx.endpoint_name_mutex);
    hashtable_init(g_msgctx.endpoint_names);
}

void msg_context_term() {
    msgcontext_t& ctx = g_msgctx;
    {
        std::lock_guard<std::mutex> lock(ctx.channel_map_mutex);
        // Whoever put channels or events into the maps must have taken them out by now.
        zw_ASSERT(hashtable_size(ctx.channel_map) == 0);
        zw_ASSERT(hashtable_size(ctx.event_map) == 0);
    }
    {
        std::lock_guard<std::mutex> lock(ctx.endpoint_name_mutex);
        hashtable_foreach(ctx.endpoint_names, [](msgname_t& e) { string_term(e.name); });
        hashtable_term(ctx.endpoint_names);
    }
    {
        std::lock_guard<std::mutex> lock(ctx.registry_mutex);
        registry_term(ctx.messages);
        registry_term(ctx.fields);
    }
    std::lock_guard<std::mutex> lock(ctx.channel_map_mutex);
    // These channels are heap blocks: each is closed, torn down, then freed.
    for (channel_t* ch : ctx.channels) {
        channel_close(*ch);
        channel_term(*ch);
        memory_release(ch);
    }
    array_term(ctx.channels);
    // The pairs lie inside the array's entries, so they have no block of their own to release.
    for (msgfreechannels_t& entry : ctx.free_channels) {
        channel_close(entry.local_a);
        channel_close(entry.local_b);
        channel_term(entry.local_a);
        channel_term(entry.local_b);
    }
    array_term(ctx.free_channels);
    hashtable_term(ctx.channel_map);
    hashtable_foreach(ctx.event_map, [](msgevent_t& e) { array_term(e.subscribers); });
    hashtable_term(ctx.event_map);
    version_term(ctx.event_stamp);
}

}  // namespace zw

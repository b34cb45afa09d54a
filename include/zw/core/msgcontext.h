// The messaging part of the core context: name registries, endpoint names,
// the channel map and the event map. Created when the core starts
// (msg_context_init) and freed when it ends (msg_context_term).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "zw/core/inline/array.h"
#include "zw/core/inline/hashtable.h"
#include "zw/core/msgnode.h"
#include "zw/core/string.h"
#include "zw/core/version.h"

namespace zw {

// A name and the id registered under it.
template <typename T>
struct dictentry_t {
    string_t key;
    T value;
};
template <typename T>
inline const string_t& array_key(const dictentry_t<T>& e) {
    return e.key;
}

// The display name of an endpoint.
struct msgname_t {
    u32 id;
    string_t name;
};
inline u64 array_key(const msgname_t& e) { return e.id; }

// A registered name, kept in a record of its own so that a name handed out
// stays in place when the table grows; null where nothing is registered.
struct msgnameslot_t {
    string_t* name;
};

// A registry of 16-bit ids and their names.
struct msgregistry_t {
    array_t<msgnameslot_t> names;                   // indexed by id
    hashtable_t<dictentry_t<unsigned short>> dict;  // name -> id, exact comparison
};

// The channels of a thread that has ended, kept for the next thread that
// attaches: the main channel (writers may still hold its address, so it is
// never freed before the core ends) and the two local channels.
struct msgfreechannels_t {
    channel_t* main;
    channel_t local_a;
    channel_t local_b;
};

struct msgcontext_t {
    // Constructed when the program is loaded, like every mutex of the context.
    // Lock order: attach_mutex before channel_map_mutex.
    std::mutex registry_mutex;          // both registries
    std::mutex channel_map_mutex;       // channels, channel_map, event_map and its stamp
    std::mutex attach_mutex;            // attaching and detaching endpoints, and waiting for it
    std::mutex endpoint_name_mutex;     // endpoint_names
    std::condition_variable attach_cv;  // notified when a node attaches or detaches
    std::atomic<u32> endpoint_counter;
    msgregistry_t messages;
    msgregistry_t fields;
    array_t<channel_t*> channels;              // every thread's main channel, in creation order
    array_t<msgfreechannels_t> free_channels;  // channels of ended threads, taken again first
    hashtable_t<msgchannel_t> channel_map;     // node id -> main channel of its thread
    hashtable_t<msgname_t> endpoint_names;
    hashtable_t<msgevent_t> event_map;  // publisher id -> subscribers
    version_t event_stamp;              // revision + 1 on every change of event_map
};

msgcontext_t& msg_context();
void msg_context_init();
void msg_context_term();

}  // namespace zw

// The messaging part of the core context: name registries and endpoint names.
// Created when the core starts (msg_context_init) and freed when it ends
// (msg_context_term); the endpoint modules keep their process-wide state here too.
#pragma once

#include <mutex>

#include "zw/core/inline/array.h"
#include "zw/core/inline/hashtable.h"
#include "zw/core/string.h"

namespace zw {

// A name and the id registered under it.
template <typename T>
struct dictentry_t {
    string_t key;
    T value;
};
template <typename T>
inline const string_t& array_key(const dictentry_t<T>& e) { return e.key; }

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

struct msgcontext_t {
    // Constructed when the program is loaded, like every mutex of the context.
    std::mutex registry_mutex;       // both registries
    std::mutex endpoint_name_mutex;  // endpoint_names
    msgregistry_t messages;
    msgregistry_t fields;
    hashtable_t<msgname_t> endpoint_names;
};

msgcontext_t& msg_context();
void msg_context_init();
void msg_context_term();

}  // namespace zw

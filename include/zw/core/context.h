// The process-wide core context and the per-thread records, with their slots.
#pragma once

#include <atomic>
#include <mutex>

#include "zw/core/core_ag.h"
#include "zw/core/filename.h"
#include "zw/core/inline/array.h"
#include "zw/core/memory.h"
#include "zw/core/string.h"

namespace zw {

using slot_alloc_fn = void* (*)();
using slot_free_fn = void (*)(void* obj);

struct userctx_t {
    void* obj;
    slot_alloc_fn alloc;
    slot_free_fn free;
};
using usertls_t = userctx_t;

constexpr u32 CONTEXT_NUM_SLOTS = 8;
constexpr u32 TLS_NUM_SLOTS = 8;

struct msgtls_t;  // a thread's message state, owned by the message endpoints

struct tls_t {
    u32 thread_num;
    u64 stack_index;
    array_t<string_t*> strings;  // scratch string pool
    u8 log_flag;                 // set while this thread builds a log line
    string_t log_line;
    msgtls_t* msg;
    usertls_t slots[TLS_NUM_SLOTS];
    // A foreign thread's mark that it is using its record (tls_use); lives in
    // the thread itself. Null for threads that entered the core.
    std::atomic<u32>* in_use;
};

struct context_t {
    std::recursive_mutex mutex;
    std::atomic<u32> ref_count;
    u32 next_thread_num;
    corecounters_t counters;
    memorytracker_t memory;
    string_t crash_path;
    std::atomic<u32> version_counter;
    std::atomic<u32> channel_counter;
    string_t empty;
    string_t app_name;
    string_t app_ident;
    string_t app_lname;
    string_t app_version;
    directory_t data_dir;
    filename_t log_path;
    array_t<tls_t*> foreign_tls;  // records of threads that never entered, while they run
    std::atomic<bool> closing;    // the last context_term frees foreign records: none are handed out
    userctx_t slots[CONTEXT_NUM_SLOTS];
    // Each slot's object once made, for look-ups without the mutex; cleared
    // before the object is freed.
    std::atomic<void*> published[CONTEXT_NUM_SLOTS];
};

void context_init();
void context_term();
void context_setup(const string_t& name, const string_t& version, u32 flags);
context_t& get_context();
// The raw context record, for code that must check whether the core runs.
extern context_t g_context;
inline context_t& context_instance() { return g_context; }
inline bool context_is_running() { return context_instance().ref_count.load(std::memory_order_acquire) > 0; }
tls_t* get_tls();
// get_tls for a use that ends with tls_unuse: while the core ends, a foreign
// thread gets null instead of a record about to be freed, and the record of
// one in use is freed only after tls_unuse.
tls_t* tls_use();
void tls_unuse();
void* context_get_slot(u32 slot, slot_alloc_fn alloc, slot_free_fn free);
void* context_get_tlsslot(u32 slot, slot_alloc_fn alloc, slot_free_fn free);

const string_t& context_app_name();
const string_t& context_app_ident();
const string_t& context_app_lname();
const string_t& context_app_version();
const string_t& context_empty_string();
const directory_t& context_data_dir();
const filename_t& context_log_path();
void context_set_crash_path(const string_t& path);

string_t* tls_push_string();
void tls_pop_string();

bool context_ident_filter(u32 codepoint);

// Scoped core reference: context_init on construction, context_term on destruction.
struct context_scope_t {
    context_scope_t() { context_init(); }
    ~context_scope_t() { context_term(); }
    context_scope_t(const context_scope_t&) = delete;
    context_scope_t& operator=(const context_scope_t&) = delete;
};

}  // namespace zw

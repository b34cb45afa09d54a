// The core context: start-up and shutdown of the core as one unit, thread
// records, process and thread slots, scratch strings.
#include "zw/core/context.h"

#include <sched.h>

#include "zw/core/config.h"
#include "zw/core/datetime.h"
#include "zw/core/debug.h"
#include "zw/core/file.h"
#include "zw/core/filesys.h"
#include "zw/core/log.h"
#include "zw/core/msgcontext.h"
#include "zw/core/msgnode.h"
#include "zw/core/record.h"
#include "zw/core/resource.h"
#include "zw/core/utf8.h"
#include "zw/core/version.h"

namespace zw {

namespace {

// Counts core starts, so that a thread record left behind by an earlier run of
// the core (a foreign thread whose record was freed at shutdown) is never used.
std::atomic<u32> g_generation{0};

struct tlsanchor_t {
    u32 ref_count = 0;
    u32 generation = 0;
    tls_t* obj = nullptr;
    bool foreign = false;        // obj was made by get_tls for a thread that never entered
    std::atomic<u32> in_use{0};  // see tls_use
};
thread_local tlsanchor_t tlsctx;

// Forgets a record that belongs to an earlier run of the core.
inline void tlsctx_refresh() {
    if (tlsctx.ref_count > 0 && tlsctx.generation != g_generation.load(std::memory_order_acquire)) {
        tlsctx.ref_count = 0;
        tlsctx.obj = nullptr;
        tlsctx.foreign = false;
    }
}

void strings_init() {
    string_init(g_context.empty);
    string_init(g_context.app_name);
    string_init(g_context.app_ident);
    string_init(g_context.app_lname);
    string_init(g_context.app_version);
}

void strings_term() {
    string_term(g_context.empty);
    string_term(g_context.app_name);
    string_term(g_context.app_ident);
    string_term(g_context.app_lname);
    string_term(g_context.app_version);
}

tls_t* tls_create() {
    auto* tls = static_cast<tls_t*>(
        memory_alloc(sizeof(tls_t), alignof(tls_t), memorytag("tls"), MEMORYFLAG_DoNotTrack | MEMORYFLAG_ZeroClear));
    zw_ASSERT(tls != nullptr);
    if (!tls) return nullptr;
    tls->thread_num = 0;
    tls->stack_index = 0;
    for (auto& slot : tls->slots) slot = usertls_t{nullptr, nullptr, nullptr};
    tls->thread_num = g_context.next_thread_num++;
    return tls;
}

void tls_strings_init(tls_t* tls) {
    array_init(tls->strings);
    tls->stack_index = 0;
}

void tls_strings_term(tls_t* tls) {
    for (string_t* s : tls->strings) {
        string_term(*s);
        memory_release(s);
    }
    array_term(tls->strings);
}

void tls_slots_term(tls_t* tls) {
    for (auto& slot : tls->slots) {
        if (slot.obj && slot.free) slot.free(slot.obj);
        slot = usertls_t{nullptr, nullptr, nullptr};
    }
}

// Terminates a thread record that is not the last of the core.
void tls_term(tls_t* obj) {
    tls_slots_term(obj);
    msgchannel_thread_term(obj);
    zw_ASSERT(obj->stack_index == 0);
    tls_strings_term(obj);
}

// Frees the record of a foreign thread (context mutex held).
void foreign_free(tls_t* foreign) {
    tls_term(foreign);
    string_term(foreign->log_line);
    memory_release(foreign);
}

// A foreign thread's record goes when the thread exits, so that threads that
// come and go (a library's worker threads that log) leave nothing behind.
struct foreignexit_t {
    bool armed = false;
    ~foreignexit_t() {
        if (!armed) return;
        std::lock_guard<std::recursive_mutex> lock(g_context.mutex);
        tlsctx_refresh();
        tls_t* tls = tlsctx.obj;
        if (!tlsctx.foreign || !tls || g_context.ref_count.load() == 0 || g_context.closing.load()) return;
        u64 index = 0;
        bool found = false;
        for (u64 i = 0; i < array_size(g_context.foreign_tls); ++i) {
            if (array_get(g_context.foreign_tls, i) == tls) {
                index = i;
                found = true;
                break;
            }
        }
        if (!found) return;
        array_remove(g_context.foreign_tls, index, 1);
        foreign_free(tls);
        tlsctx.ref_count = 0;
        tlsctx.obj = nullptr;
        tlsctx.foreign = false;
    }
};
thread_local foreignexit_t t_foreign_exit;

// The record of a thread currently being set up; log_tls_init() and the
// other per-thread initialisers reach it through get_tls().
void tls_enter(tls_t* tls) {
    tlsctx.obj = tls;
    tlsctx.generation = g_generation.load(std::memory_order_relaxed);
}

}  // namespace

// Constructed when the program is loaded; lives until it exits.
context_t g_context;

context_t& get_context() {
    context_t& ctx = g_context;
    zw_ASSERT(ctx.ref_count > 0);
    return ctx;
}

void context_init() {
    std::lock_guard<std::recursive_mutex> lock(g_context.mutex);
    tlsctx_refresh();
    const u32 count = g_context.ref_count.fetch_add(1) + 1;
    tlsctx.ref_count += 1;
    if (tlsctx.ref_count > 1) return;

    if (count == 1) {
        g_context.closing.store(false);
        g_generation.fetch_add(1, std::memory_order_release);
        g_context.next_thread_num = 0;
        for (auto& slot : g_context.slots) slot = userctx_t{nullptr, nullptr, nullptr};
        for (auto& obj : g_context.published) obj.store(nullptr, std::memory_order_relaxed);
        memory_ctx_init();
        tls_enter(tls_create());
        g_context.channel_counter.store(0);
        log_init();
        log_tls_init();
        string_init(g_context.crash_path);
        version_ctx_init();
        strings_init();
        directory_init(g_context.data_dir);
        filename_init(g_context.log_path);
        array_init(g_context.foreign_tls);
        record_registry_init();
        config_registry_init();
        msg_context_init();
        msgchannel_thread_init(tlsctx.obj);
        resource_ctx_init();
        tls_strings_init(tlsctx.obj);
    } else {
        tls_enter(tls_create());
        if (tlsctx.obj) {
            tls_strings_init(tlsctx.obj);
            log_tls_init();
            msgchannel_thread_init(tlsctx.obj);
        }
    }
}

void context_term() {
    std::lock_guard<std::recursive_mutex> lock(g_context.mutex);
    tlsctx_refresh();
    if (g_context.ref_count == 0) return;
    zw_ASSERT(tlsctx.ref_count > 0);
    if (tlsctx.ref_count == 0) return;

    if (tlsctx.ref_count == 1) {
        tls_t* tls = tlsctx.obj;
        zw_ASSERT(tlsctx.obj != nullptr);
        if (g_context.ref_count == 1) {
            // From here on foreign threads get no record (tls_use), and one
            // that is using its record is waited for before it is freed.
            g_context.closing.store(true);
            for (tls_t* foreign : g_context.foreign_tls) {
                while (foreign->in_use && foreign->in_use->load() != 0) sched_yield();
                foreign_free(foreign);
            }
            array_term(g_context.foreign_tls);
            if (tls) tls_slots_term(tls);
            for (auto& obj : g_context.published) obj.store(nullptr, std::memory_order_release);
            for (auto& slot : g_context.slots) {
                if (slot.obj && slot.free) slot.free(slot.obj);
                slot = userctx_t{nullptr, nullptr, nullptr};
            }
            if (tls) tls_strings_term(tls);
            resource_ctx_term();
            msgchannel_thread_term(tls);
            msg_context_term();
            config_registry_term();
            record_registry_term();
            strings_term();
            directory_term(g_context.data_dir);
            filename_term(g_context.log_path);
            version_ctx_term();
            string_term(g_context.crash_path);
            memory_report();
            if (tls) log_tls_term();
            log_term();
            memory_release(tls);
            tlsctx.obj = nullptr;
            memory_ctx_term();
        } else if (tls) {
            tls_term(tls);
            log_tls_term();
            memory_release(tls);
            tlsctx.obj = nullptr;
        }
    }
    g_context.ref_count.fetch_sub(1);
    tlsctx.ref_count -= 1;
}

void context_setup(const string_t& name, const string_t& version, u32 flags) {
    zw_ASSERT(g_context.ref_count > 0);
    string_copy(g_context.app_name, name);
    string_copy(g_context.app_ident, name);
    string_remove_if(g_context.app_ident, context_ident_filter);
    string_copy(g_context.app_lname, g_context.app_ident);
    string_transform(g_context.app_lname, utf8_tolower);
    string_copy(g_context.app_version, version);

    directory_t app_data;
    directory_init(app_data);
    directory_set_known(app_data, DIRECTORYTYPE_AppData);
    directory_copy_join(g_context.data_dir, app_data, g_context.app_name);
    directory_term(app_data);
    if (!filesys_exists_directory(g_context.data_dir)) filesys_mkdir_directory(g_context.data_dir);
    const char* lname = string_cstr(g_context.app_lname);
    if (flags & 2) {
        filename_t crash;
        filename_init(crash);
        filename_format_in_directory(crash, g_context.data_dir, "%s_crash.dmp", lname);
        context_set_crash_path(filename_path(crash));
        filename_term(crash);
    }
    if (flags & 1) {
        filename_t history;
        filename_init(history);
        filename_format_in_directory(g_context.log_path, g_context.data_dir, "%s_log.txt", lname);
        filename_format_in_directory(history, g_context.data_dir, "%s_history.txt", lname);
        log_open_file(filename_path(g_context.log_path), filename_path(history));
        filename_term(history);
    }

    datetime_t now;
    datetime_now(now);
    log_print(LOGLEVEL_Info, LOGCATEGORY_General, "date: %02d/%02d/%04d %02d:%02d:%02d.%03d", now.day, now.month,
              now.year, now.hour, now.minute, now.second, now.microsecond / 1000);
    log_print(LOGLEVEL_Info, LOGCATEGORY_General, "%s linux-x64 %s", string_cstr(g_context.app_name),
              string_cstr(g_context.app_version));
}

tls_t* get_tls() {
    tlsctx_refresh();
    if (tlsctx.ref_count > 0) return tlsctx.obj;
    zw_ASSERT(tlsctx.obj == nullptr);
    if (g_context.ref_count == 0) {
        zw_ASSERT(g_context.ref_count > 0);
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> lock(g_context.mutex);
    // The core may have ended, or be ending, while this thread waited.
    if (g_context.ref_count == 0 || g_context.closing.load()) return nullptr;
    tls_t* tls = tls_create();
    if (!tls) return nullptr;
    tlsctx.ref_count += 1;
    tls_enter(tls);
    tlsctx.foreign = true;
    tls->in_use = &tlsctx.in_use;
    tls_strings_init(tls);
    log_tls_init();
    msgchannel_thread_init(tls);
    array_append(g_context.foreign_tls, tls);
    t_foreign_exit.armed = true;
    return tls;
}

tls_t* tls_use() {
    // The mark comes before the look at closing, and the last context_term
    // sets closing before it looks at the marks: one always sees the other.
    tlsctx.in_use.fetch_add(1);
    if (g_context.closing.load() && (tlsctx.foreign || tlsctx.ref_count == 0)) {
        tlsctx.in_use.fetch_sub(1);
        return nullptr;
    }
    tls_t* tls = get_tls();
    if (!tls) tlsctx.in_use.fetch_sub(1);
    return tls;
}

void tls_unuse() { tlsctx.in_use.fetch_sub(1); }

void* context_get_slot(u32 slot, slot_alloc_fn alloc, slot_free_fn free) {
    zw_ASSERT(contextslot_is_valid(slot));
    if (!contextslot_is_valid(slot)) return nullptr;
    zw_ASSERT(g_context.ref_count > 0);
    // A made object is read without the mutex: its callbacks were stored
    // before it was published.
    if (void* obj = g_context.published[slot].load(std::memory_order_acquire)) {
        const userctx_t& userctx = g_context.slots[slot];
        zw_ASSERT(userctx.alloc == alloc);
        zw_ASSERT(userctx.free == free);
        return obj;
    }
    std::lock_guard<std::recursive_mutex> lock(g_context.mutex);
    userctx_t& userctx = g_context.slots[slot];
    if (userctx.obj) {
        zw_ASSERT(userctx.alloc == alloc);
        zw_ASSERT(userctx.free == free);
        return userctx.obj;
    }
    zw_ASSERT(alloc != nullptr);
    if (!alloc) return nullptr;
    userctx.obj = alloc();
    userctx.alloc = alloc;
    userctx.free = free;
    g_context.published[slot].store(userctx.obj, std::memory_order_release);
    return userctx.obj;
}

void* context_get_tlsslot(u32 slot, slot_alloc_fn alloc, slot_free_fn free) {
    zw_ASSERT(tlsslot_is_valid(slot));
    if (!tlsslot_is_valid(slot)) return nullptr;
    tls_t* tls = get_tls();
    if (!tls) return nullptr;
    usertls_t& usertls = tls->slots[slot];
    if (usertls.obj) {
        zw_ASSERT(usertls.alloc == alloc);
        zw_ASSERT(usertls.free == free);
        return usertls.obj;
    }
    zw_ASSERT(alloc != nullptr);
    if (!alloc) return nullptr;
    usertls.obj = alloc();
    usertls.alloc = alloc;
    usertls.free = free;
    return usertls.obj;
}

const string_t& context_app_name() { return get_context().app_name; }
const string_t& context_app_ident() { return get_context().app_ident; }
const string_t& context_app_lname() { return get_context().app_lname; }
const string_t& context_app_version() { return get_context().app_version; }
const string_t& context_empty_string() { return get_context().empty; }
const directory_t& context_data_dir() { return get_context().data_dir; }
const filename_t& context_log_path() { return get_context().log_path; }

void context_set_crash_path(const string_t& path) { string_copy(g_context.crash_path, path); }

string_t* tls_push_string() {
    tls_t* tls = get_tls();
    if (!tls) return nullptr;
    if (tls->stack_index >= array_size(tls->strings)) {
        auto* s = static_cast<string_t*>(memory_alloc(sizeof(string_t), alignof(string_t), memorytag("str"), 0));
        zw_ASSERT(s != nullptr);
        if (!s) return nullptr;
        string_init(*s);
        array_append(tls->strings, s);
    }
    return array_get(tls->strings, tls->stack_index++);
}

void tls_pop_string() {
    tls_t* tls = get_tls();
    if (!tls) return;
    zw_ASSERT(tls->stack_index > 0);
    if (tls->stack_index > 0) tls->stack_index -= 1;
}

bool context_ident_filter(u32 cp) {
    const bool keep = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '_';
    return !keep;
}

}  // namespace zw

// The option registry and config_t handles.
#include "zw/core/config.h"

#include "zw/core/debug.h"
#include "zw/core/inline/array.h"
#include "zw/core/memory.h"
#include "zw/core/string.h"

namespace zw {

namespace {

// The option registry of the core context: one handle per option created by a
// bind, which keeps the option's record alive until the core ends.
struct configregistry_t {
    std::mutex mutex;
    array_t<config_t> handles;
};
configregistry_t g_options;

// Texts cross threads here, so they are always copied, never shared.
bool copy_text(string_t& dst, const string_t& src) {
    return string_copy_bytes(dst, string_cstr(src), string_length(src));
}

string_t* value_create() {
    auto* s = memory_alloc_t<string_t>(memorytag("cam"));
    if (!s) return nullptr;
    string_init(*s);
    return s;
}

// Locks the slot and gives its shared string, creating an empty one when the
// slot has none. On failure the slot is unlocked again.
bool value_lock(config_t& cfg, string_t** out) {
    *out = nullptr;
    void* data = nullptr;
    if (!record_lock(cfg.record, &data)) return false;
    auto* shared = static_cast<string_t*>(data);
    if (!shared) shared = value_create();
    if (!shared) {
        record_unlock(cfg.record, nullptr, config_value_atfree, nullptr, false);
        return false;
    }
    *out = shared;
    return true;
}

}  // namespace

void config_value_atfree(void* ptr, void*) {
    zw_ASSERT(ptr != nullptr);
    if (!ptr) return;
    auto* s = static_cast<string_t*>(ptr);
    string_term(*s);
    memory_release(s);
}

void config_init(config_t& cfg) {
    record_init(cfg.record);
    string_init(cfg.value);
}

void config_term(config_t& cfg) {
    record_term(cfg.record);
    string_term(cfg.value);
}

bool config_open(config_t& cfg, const string_t& key) { return record_open(cfg.record, RECORDSLOT_Config, key); }

bool config_bind(config_t& cfg, const string_t& key, const string_t& default_value) {
    std::lock_guard<std::mutex> lock(g_options.mutex);
    if (!config_open(cfg, key)) return false;
    // An option bound before keeps its value. Whether it was is told by the
    // registry, not by other holders of the record: a plain config_open on
    // another thread holds it too, and must not make the default go missing.
    for (const config_t& bound : g_options.handles) {
        if (bound.record.impl == cfg.record.impl) return true;
    }

    config_set_value(cfg, default_value);
    version_reset(cfg.record.version);
    config_t keeper;
    config_init(keeper);
    if (config_open(keeper, key) && array_append(g_options.handles, keeper)) return true;
    config_term(keeper);
    return false;
}

bool config_is_valid(const config_t& cfg) { return record_is_valid(cfg.record); }

bool config_has_changed(const config_t& cfg) {
    // An unbound handle (a failed bind) never changes.
    if (!record_is_valid(cfg.record)) return false;
    return record_has_changed(cfg.record);
}

const string_t& config_value(config_t& cfg) {
    if (!record_is_valid(cfg.record) || !record_has_changed(cfg.record)) return cfg.value;
    string_t* shared = nullptr;
    if (!value_lock(cfg, &shared)) return cfg.value;
    copy_text(cfg.value, *shared);
    record_unlock(cfg.record, shared, config_value_atfree, nullptr, false);
    return cfg.value;
}

bool config_set_value(config_t& cfg, const string_t& text) {
    string_t* shared = nullptr;
    if (!value_lock(cfg, &shared)) return false;
    bool changed = false;
    if (!string_eq(*shared, text)) {
        changed = copy_text(*shared, text);
        if (changed) copy_text(cfg.value, text);
    }
    record_unlock(cfg.record, shared, config_value_atfree, nullptr, changed);
    return changed;
}

bool config_lock(config_t& cfg, string_t** out) { return value_lock(cfg, out); }

void config_unlock(config_t& cfg, string_t* ptr, bool changed) {
    zw_ASSERT(ptr != nullptr);
    if (!record_is_valid(cfg.record)) return;
    if (!ptr) {
        // Still unlock the slot, leaving its value as it is.
        void* data = cfg.record.impl->slots[cfg.record.slot].data;
        record_unlock(cfg.record, data, config_value_atfree, nullptr, false);
        return;
    }
    record_unlock(cfg.record, ptr, config_value_atfree, nullptr, changed);
}

void config_registry_init() {
    std::lock_guard<std::mutex> lock(g_options.mutex);
    array_init(g_options.handles);
}

void config_registry_term() {
    std::lock_guard<std::mutex> lock(g_options.mutex);
    for (config_t& cfg : g_options.handles) config_term(cfg);
    array_term(g_options.handles);
}

}  // namespace zw

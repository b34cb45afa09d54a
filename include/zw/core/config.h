// The option registry: named internal options with text values, kept in the
// Config slot of shared records. Bind a handle with a default, then poll it.
#pragma once

#include "zw/core/record.h"
#include "zw/core/types.h"

namespace zw {

struct config_t {
    record_t record;  // the option's record, slot Config
    string_t value;   // this handle's own copy of the option text
};

void config_init(config_t& cfg);
void config_term(config_t& cfg);
bool config_open(config_t& cfg, const string_t& key);
// Opens the option; the first binder of a key creates it with its default and
// the registry keeps it until the core ends. Later binders keep the value.
bool config_bind(config_t& cfg, const string_t& key, const string_t& default_value);
bool config_is_valid(const config_t& cfg);
bool config_has_changed(const config_t& cfg);
// The handle's copy of the value, refreshed first when the option changed.
const string_t& config_value(config_t& cfg);
// True when the value differed from the stored one.
bool config_set_value(config_t& cfg, const string_t& text);
// Direct access to the shared value under the record's lock.
bool config_lock(config_t& cfg, string_t** out);
void config_unlock(config_t& cfg, string_t* ptr, bool changed);

void config_registry_init();
void config_registry_term();
// Frees a shared value string (the record's destructor of the Config slot).
void config_value_atfree(void* ptr, void* userctx = nullptr);

}  // namespace zw

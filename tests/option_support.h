// Sets a registry option the way the API and the GUI do. Header-only, so that
// the benchmarks share it with the tests.
#pragma once

#include <string>

#include "zw/core/config.h"
#include "zw/core/string.h"

namespace zwtest {

inline void set_option(const char* key, const std::string& value) {
    zw::config_t cfg;
    zw::config_init(cfg);
    zw::string_t k, v;
    zw::string_init(k);
    zw::string_init(v);
    zw::string_set_cstr(k, key);
    zw::config_bind(cfg, k, v);
    zw::string_set_cstr(v, value.c_str());
    zw::config_set_value(cfg, v);
    zw::string_term(k);
    zw::string_term(v);
    zw::config_term(cfg);
}

// The resource cache's size option (5 unless set) set to text; false when
// the option could not be bound.
inline bool set_resource_cache_option(const char* text) {
    zw::config_t cfg;
    zw::config_init(cfg);
    zw::string_scope_t value(text);
    const bool bound = zw::config_bind(cfg, zw_STR("zw.resource_cache"), zw_STR("5"));
    zw::config_set_value(cfg, value);
    zw::config_term(cfg);
    return bound;
}

}  // namespace zwtest

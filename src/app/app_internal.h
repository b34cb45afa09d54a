// Small helpers shared by the application sources.
#pragma once

#include <cstring>

#include "zw/core/string.h"

namespace zw {

// A string record referring to a NUL-terminated text that outlives it.
inline string_t str_ref(const char* cstr) {
    string_t s;
    string_init_literal(s, cstr, std::strlen(cstr));
    return s;
}

}  // namespace zw

// Application version texts: v<major>.<minor>, optionally -beta-<number>.
#pragma once

#include "zw/core/string.h"

namespace zw {

struct appversion_t {
    s32 major;
    s32 minor;
    s32 beta;  // 0 when not a beta
    bool is_beta;
};

void appversion_init(appversion_t& v);
void appversion_term(appversion_t& v);
bool appversion_parse(appversion_t& v, const string_t& text);
bool appversion_eq(const appversion_t& a, const appversion_t& b);
bool appversion_ne(const appversion_t& a, const appversion_t& b);

}  // namespace zw

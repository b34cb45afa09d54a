// Internal checks: a failed check prints its fixed report, logs it and goes on.
#pragma once

#include "zw/core/types.h"

namespace zw {

// Prints the report to standard output, logs it (Error, General) and flushes the log.
void assert_failed(const string_t* report);
// Writes text to standard output and flushes it.
void debug_print(const string_t& text);
void debug_print_cstr(const char* cstr);
// Ends the program at once.
[[noreturn]] void debug_trap();
// Kept for callers that mark a debugging point; no effect.
void debug_hook(bool flag);
int debug_query();

}  // namespace zw

// The report is a constant record: path, line, the expression as written.
#define zw_ASSERT(expr)                                                                     \
    do {                                                                                    \
        if (!(expr)) [[unlikely]] {                                                         \
            static constexpr ::zw::string_t zw_report_ =                                    \
                zw_STR_RECORD(__FILE__ ":" zw_STRINGIFY(__LINE__) ": ASSERT: " #expr "\n"); \
            ::zw::assert_failed(&zw_report_);                                               \
        }                                                                                   \
    } while (0)

// The same with a report in words of its own, for a check the expression
// would not explain (a `false` in a branch that must not be reached); a check
// of an expression uses zw_ASSERT, whose report is that expression.
#define zw_ASSERT_MSG(expr, text)                                                          \
    do {                                                                                   \
        if (!(expr)) [[unlikely]] {                                                        \
            static constexpr ::zw::string_t zw_report_ =                                   \
                zw_STR_RECORD(__FILE__ ":" zw_STRINGIFY(__LINE__) ": ASSERT: " text "\n"); \
            ::zw::assert_failed(&zw_report_);                                              \
        }                                                                                  \
    } while (0)

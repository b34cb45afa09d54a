// Internal check reports and standard output.
#include "zw/core/debug.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zw/core/log.h"
#include "zw/core/string.h"

namespace zw {

// Writes text to standard output and flushes it at once, so that a later debug_trap, which aborts
// the process, loses none of it.
void debug_print(const string_t& text) {
    std::fwrite(string_cstr(text), 1, string_length(text), stdout);
    std::fflush(stdout);
}

void debug_print_cstr(const char* cstr) {
    if (cstr) std::fputs(cstr, stdout);
    std::fflush(stdout);
}

// Returns after reporting to both standard output and the log; it does not stop the process
// itself.
void assert_failed(const string_t* report) {
    debug_print(*report);
    log_write_string(LOGLEVEL_Error, LOGCATEGORY_General, *report);
    log_flush();
}

void debug_trap() { std::abort(); }

void debug_hook(bool) {}
int debug_query() { return 0; }

}  // namespace zw

// The process log: per-category level masks, a line prefix with time, category,
// level and thread number; lines go to standard output, the log file and the log channel.
// Every line written is valid UTF-8: a byte of its text that starts no valid
// sequence (a client's raw request, a file's bytes) is written as U+FFFD.
#pragma once

#include <cstdarg>

#include "zw/core/core_ag.h"
#include "zw/core/types.h"

namespace zw {

struct channel_t;

void log_print(u32 level, u32 category, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void log_vprint(u32 level, u32 category, const char* fmt, va_list args);
void log_write(u32 level, u32 category, const char* cstr);
void log_write_string(u32 level, u32 category, const string_t& text);
void log_hexdump(u32 level, u32 category, const void* ptr, u64 n);
bool log_is_enabled(u32 level, u32 category);
// One entry, its line head included, is at most LOG_ENTRY_LIMIT bytes: a
// longer one is cut there on a character boundary and ends with
// " … (N bytes cut)". Well under the file's bound, so that no single entry
// turns the file over or takes the history's place.
constexpr u64 LOG_ENTRY_LIMIT = 64 * 1024;
// Texts from outside (a request, a message, a file) are logged up to
// LOG_TEXT_LIMIT bytes; a longer one shows its start, cut on a character
// boundary, then " … (N bytes)" with its whole size.
constexpr u64 LOG_TEXT_LIMIT = 4096;
// Appends size bytes of text to out as a log line shows them.
void log_append_clipped(string_t& out, const void* text, u64 size);
// text as a log line shows it: text itself when it is short enough, else the
// cut form written into scratch.
const char* log_clip(string_t& scratch, const string_t& text);
void log_set_levels(u32 levels, u32 category, bool enable);
// Opens the log file afresh after moving the previous run's lines to the end
// of the history file, which keeps within the bound (8 MiB) by dropping its
// oldest lines. While the program runs, a log file that would pass the bound
// is moved into the history, where it takes the place of the older lines, and
// a fresh one begins with a line saying so. Warning and Error lines reach the
// file at once; the other lines (Info and the rest) within about a second,
// written out by a thread of the log's own even when nothing more is logged,
// so that a program killed or crashed loses at most its last second's.
bool log_open_file(const string_t& log_path, const string_t& history_path);
// For tests: the bound of the log file and the history file (0: 8 MiB again).
void log_set_file_limit(u64 bytes);
void log_flush();
void log_attach();
void log_detach();
channel_t* log_channel();
// Lines the log channel did not take since the log started: no reader was
// attached, or the reader had left 4 MiB of lines unread.
u64 log_channel_dropped();
void log_init();
void log_term();
void log_tls_init();
void log_tls_term();

}  // namespace zw

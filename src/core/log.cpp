// The process log.
#include "zw/core/log.h"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "zw/core/channel.h"
#include "zw/core/context.h"
#include "zw/core/datetime.h"
#include "zw/core/memory.h"
#include "zw/core/string.h"
#include "zw/core/utf8.h"

namespace zw {

namespace {

constexpr u32 LOG_NUM_CATEGORIES = LOGCATEGORY_Unknown;
constexpr u8 LOG_DEFAULT_MASK = LOGLEVEL_Info | LOGLEVEL_Error | LOGLEVEL_Warning;
constexpr u64 LOG_HISTORY_LIMIT = 8ull << 20;
constexpr u64 LOG_LINE_RESERVE = 2000;
constexpr u32 LOG_CHANNEL_FLAGS =
    MEMORYFLAG_DoNotTrack | CHANNELFLAG_DoNotWait | CHANNELFLAG_DisableWriteLock | CHANNELFLAG_DisableLogging;
// Lines below Warning wait in the file's buffer at most this long.
constexpr auto LOG_FLUSH_DELAY = std::chrono::seconds(1);
// Ring bytes that unread lines may take in the log channel. A reader that
// never reads (a mode without a log panel) or falls this far behind loses the
// newer lines instead of letting the ring grow without end.
constexpr u64 LOG_CHANNEL_LIMIT = 4ull << 20;

struct logstate_t {
    std::atomic<u8> masks[LOG_NUM_CATEGORIES];
    // Recursive: a failed check inside the locked section (the channel's own
    // checks) logs and flushes again on the same thread.
    std::recursive_mutex mutex;
    FILE* file;
    channel_t channel;
    std::atomic<u64> channel_dropped;
    // The open file's paths, its bytes and lines so far, and the bound past
    // which it is moved into the history (the history's own bound too).
    std::string log_path;
    std::string history_path;
    u64 file_bytes;
    u64 file_lines;
    u64 file_limit;
    // The flusher: a thread of the log's own that writes out the file's
    // buffer a second after a line that did not flush it, so that a program
    // that goes quiet (and then is killed or crashes) leaves no line unwritten.
    // Lines set flush_pending; flush_mutex guards only the wait.
    std::mutex flush_mutex;
    // Never destroyed: a process ended by exit() (Qt's, when its display
    // goes) destroys the globals with the flusher still waiting on it, and
    // destroying a condition variable that has a waiter never returns.
    std::condition_variable& flush_wake = *new std::condition_variable;
    std::atomic<bool> flush_pending;
    bool flush_stop;
    // Made on the heap, so that a process that ends without ending the log
    // leaves a running thread behind rather than a joinable one destroyed.
    std::thread* flusher;
};

logstate_t g_log;

using log_lock_t = std::lock_guard<std::recursive_mutex>;

// Hands a finished line, with its NUL, to the log channel; false when the
// channel did not take it (no reader, or the reader is too far behind).
bool channel_put_line(const string_t& line) {
    if (!g_log.channel.impl) return false;  // the log has ended
    const u64 len = string_length(line) + 1;
    const u64 space = ((len + 7) & ~u64(7)) + sizeof(channelmarker_t);
    if (channel_num_pending(g_log.channel) + space > LOG_CHANNEL_LIMIT) return false;
    // A line logged about a failed write must not change what the writer is told.
    const u32 result = channel_last_result();
    const bool ok = channel_write(g_log.channel, 0, string_cstr(line), len);
    channel_set_last_result(result);
    return ok;
}

// The head of every line, "[hh:mm:ss.mmm category    level:thread] ", for a
// line made now; its length.
int format_header(char (&out)[64], u32 level, u32 category, u32 thread_num) {
    datetime_t now;
    datetime_now(now);
    const int len = std::snprintf(out, sizeof out, "[%02d:%02d:%02d.%03d %8.8s %8.8s:%3u] ", now.hour, now.minute,
                                  now.second, now.microsecond / 1000, string_cstr(logcategory_name(category)),
                                  string_cstr(loglevel_name(level)), thread_num);
    return len < 0 ? 0 : std::min(len, int(sizeof out) - 1);
}

bool query_size(const char* path, u64& size) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = u64(st.st_size);
    return true;
}

// Copies the bytes of path from offset on to the end of out; false when the
// file could not be read whole.
bool copy_from(FILE* out, const char* path, u64 offset) {
    FILE* in = std::fopen(path, "rb");
    if (!in) return false;
    bool ok = std::fseek(in, long(offset), SEEK_SET) == 0;
    char buf[65536];
    size_t n;
    while (ok && (n = std::fread(buf, 1, sizeof(buf), in)) > 0) ok = std::fwrite(buf, 1, n, out) == n;
    ok = ok && !std::ferror(in);
    std::fclose(in);
    return ok;
}

// Where the first line at or after offset begins in path: just past the
// first newline at offset - 1 or later; size when no line begins there.
u64 next_line_start(const char* path, u64 offset, u64 size) {
    if (offset == 0) return 0;
    FILE* in = std::fopen(path, "rb");
    if (!in) return size;
    u64 pos = offset - 1;
    u64 found = size;
    if (std::fseek(in, long(pos), SEEK_SET) == 0) {
        char buf[65536];
        size_t n;
        while (found == size && (n = std::fread(buf, 1, sizeof(buf), in)) > 0) {
            if (const void* nl = std::memchr(buf, '\n', n)) found = pos + u64(static_cast<const char*>(nl) - buf) + 1;
            pos += n;
        }
    }
    std::fclose(in);
    return std::min(found, size);
}

// Moves the log file's lines to the end of the history file, which never
// passes the bound: when the two together would, the history's oldest lines
// go first, whole lines at a time, and a log that alone passes the bound
// (one written before entries were bounded) keeps only its newest lines. At
// a turn-over while the program runs (full), the history starts over with
// the full file.
void move_to_history(const char* log_path, const char* history_path, u64 limit, bool full) {
    u64 log_size = 0;
    u64 history_size = 0;
    const bool have_log = query_size(log_path, log_size);
    bool have_history = query_size(history_path, history_size);
    if (have_history && full) {
        std::remove(history_path);
        have_history = false;
        history_size = 0;
    }
    if (!have_log && (!have_history || history_size <= limit)) return;
    if (!have_history && log_size <= limit && std::rename(log_path, history_path) == 0) return;
    const u64 total = history_size + log_size;
    if (have_history && total <= limit) {
        FILE* out = std::fopen(history_path, "ab");
        if (!out) return;
        copy_from(out, log_path, 0);
        std::fclose(out);
        return;
    }
    // Keep the newest lines that fit: the history from the first line that
    // begins past the bytes to drop, or the log from its own first line
    // there (a run's log always begins a line).
    const u64 drop = total > limit ? total - limit : 0;
    u64 history_from = history_size;
    u64 log_from = 0;
    if (drop < history_size)
        history_from = next_line_start(history_path, drop, history_size);
    else if (drop > history_size)
        log_from = next_line_start(log_path, drop - history_size, log_size);
    const std::string temp = std::string(history_path) + ".tmp";
    FILE* out = std::fopen(temp.c_str(), "wb");
    if (!out) return;
    bool ok = true;
    if (have_history && history_from < history_size) ok = copy_from(out, history_path, history_from);
    if (ok && have_log && log_from < log_size) ok = copy_from(out, log_path, log_from);
    ok = std::fclose(out) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), history_path) != 0) std::remove(temp.c_str());
}

// Opens the log file afresh, with its byte order mark; under the log mutex.
bool open_locked(const char* log_path) {
    FILE* f = std::fopen(log_path, "wb");
    if (!f) return false;
    if (g_log.file) std::fclose(g_log.file);
    g_log.file = f;
    static const u8 BOM[3] = {0xEF, 0xBB, 0xBF};
    std::fwrite(BOM, 1, 3, f);
    g_log.file_bytes = 3;
    g_log.file_lines = 0;
    return true;
}

void file_put(const char* text, u64 n) {
    std::fwrite(text, 1, n, g_log.file);
    g_log.file_bytes += n;
    g_log.file_lines += 1;
}

// Under the log mutex, before a line of n bytes is written: a log file that
// the line would take past its bound goes to the history, and a fresh one
// begins with a line that says so. A file of a single line is kept, so that
// the notice itself never starts another turn.
void rotate_if_full(u64 n, u32 thread_num) {
    if (!g_log.file || g_log.file_lines < 2 || g_log.file_bytes + n <= g_log.file_limit) return;
    const u64 moved = g_log.file_bytes;
    std::fclose(g_log.file);
    g_log.file = nullptr;
    move_to_history(g_log.log_path.c_str(), g_log.history_path.c_str(), g_log.file_limit, true);
    if (!open_locked(g_log.log_path.c_str())) return;  // the log goes on without a file, as when opening fails
    char header[64];
    format_header(header, LOGLEVEL_Info, LOGCATEGORY_General, thread_num);
    char notice[600];
    const int len = std::snprintf(notice, sizeof notice, "%slog file reached %llu bytes: its lines were moved to %s\n",
                                  header, (unsigned long long)moved, g_log.history_path.c_str());
    if (len <= 0) return;
    const u64 size = u64(len) < sizeof notice ? u64(len) : sizeof notice - 1;
    // The path is the file system's bytes: shown as UTF-8 like every line.
    std::string shown(utf8_repaired_length(notice, size), '\0');
    utf8_repair(notice, size, shown.data());
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fflush(stdout);
    file_put(shown.data(), shown.size());
}

// Asks the flusher to write out the file's buffer within a second.
void request_flush() {
    if (g_log.flush_pending.exchange(true, std::memory_order_acq_rel)) return;  // asked already
    std::lock_guard<std::mutex> wait_lock(g_log.flush_mutex);
    g_log.flush_wake.notify_one();
}

void flusher_main() {
    std::unique_lock<std::mutex> wait_lock(g_log.flush_mutex);
    for (;;) {
        g_log.flush_wake.wait(wait_lock, [] { return g_log.flush_stop || g_log.flush_pending.load(); });
        if (g_log.flush_stop) return;
        // The lines of the coming second go out with the one that woke it.
        g_log.flush_wake.wait_for(wait_lock, LOG_FLUSH_DELAY, [] { return g_log.flush_stop; });
        if (g_log.flush_stop) return;  // the file is closed next, which writes it out
        g_log.flush_pending.store(false, std::memory_order_release);
        wait_lock.unlock();
        log_flush();
        wait_lock.lock();
    }
}

// Under the log mutex, once a file is open.
void start_flusher() {
    if (g_log.flusher) return;
    g_log.flush_stop = false;
    g_log.flush_pending.store(false, std::memory_order_relaxed);
    // The flusher takes no signal: SIGINT and SIGTERM go to the program's threads.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    g_log.flusher = new std::thread(flusher_main);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Outside the log mutex, which the flusher may be waiting for.
void stop_flusher() {
    std::thread* flusher = nullptr;
    {
        log_lock_t lock(g_log.mutex);
        std::swap(flusher, g_log.flusher);
    }
    if (!flusher) return;
    {
        std::lock_guard<std::mutex> wait_lock(g_log.flush_mutex);
        g_log.flush_stop = true;
    }
    g_log.flush_wake.notify_all();
    flusher->join();
    delete flusher;
}

// Makes a finished line valid UTF-8 in place: a byte that starts no valid
// sequence becomes U+FFFD, whatever the text came from (a client's request,
// a file, a camera).
void make_utf8(string_t& line) {
    const u64 len = string_length(line);
    if (utf8_is_valid(string_cstr(line), len)) return;
    const std::string copy(string_cstr(line), len);
    const u64 size = utf8_repaired_length(copy.data(), len);
    char* bytes = nullptr;
    if (string_lock(line, size, &bytes)) {
        utf8_repair(copy.data(), len, bytes);
        string_unlock(line, size);
        return;
    }
    // No room to grow: each bad byte becomes '?' where it stands.
    if (!string_lock(line, len, &bytes)) return;
    const u8* p = reinterpret_cast<const u8*>(bytes);
    const u8* end = p + len;
    while (p < end) {
        const u32 n = *p < 0x80 ? 1 : utf8_sequence_length(p, end);
        if (n == 0) bytes[p - reinterpret_cast<const u8*>(bytes)] = '?';
        p += n ? n : 1;
    }
    string_unlock(line, len);
}

// The one point where lines leave the log, valid UTF-8 by now (finish_line).
void write_line(u32 level, const string_t& line, u32 thread_num) {
    // Standard output first, outside the lock.
    std::fwrite(string_cstr(line), 1, string_length(line), stdout);
    std::fflush(stdout);

    log_lock_t lock(g_log.mutex);
    rotate_if_full(string_length(line), thread_num);
    if (g_log.file) file_put(string_cstr(line), string_length(line));
    if (!channel_put_line(line)) g_log.channel_dropped.fetch_add(1, std::memory_order_relaxed);
    corecounters_t& counters = context_instance().counters;
    counters.num_log_lines.fetch_add(1, std::memory_order_relaxed);
    counters.log_bytes.fetch_add(string_length(line) + 1, std::memory_order_relaxed);
    // Warnings and errors reach the file at once: after a hard kill or a
    // crash the file still holds the lines that say why. Other lines reach it
    // within a second, written out by the flusher, so that a program that goes
    // quiet keeps none of them in memory.
    if (!g_log.file) return;
    if (level & (LOGLEVEL_Error | LOGLEVEL_Warning))
        std::fflush(g_log.file);
    else
        request_flush();
}

// Starts a line on this thread; null when the line must not be made (nested call,
// core not running).
tls_t* begin_line(u32 level, u32 category) {
    if (category >= LOG_NUM_CATEGORIES) return nullptr;
    if ((g_log.masks[category].load(std::memory_order_relaxed) & level) == 0) return nullptr;
    if (!context_is_running()) return nullptr;
    tls_t* tls = tls_use();
    if (!tls) return nullptr;
    if (tls->log_flag) {
        tls_unuse();
        return nullptr;
    }
    tls->log_flag = 1;
    char header[64];
    const int len = format_header(header, level, category, tls->thread_num);
    string_copy_bytes(tls->log_line, header, u64(len));
    return tls;
}

// Bytes of the text of the line being built on this thread that were not
// taken into it.
thread_local u64 t_cut_bytes = 0;

// Appends n bytes of text to the line being built, as far as the entry's
// bound leaves room (a little past it, so that the cut finds whole
// characters); the rest is only counted.
void append_bounded(tls_t* tls, const void* text, u64 n) {
    const u64 len = string_length(tls->log_line);
    const u64 room = len < LOG_ENTRY_LIMIT + 4 ? LOG_ENTRY_LIMIT + 4 - len : 0;
    u64 take = std::min(n, room);
    // A character across the end is left to the uncounted rest whole, so
    // that no valid text ends in a broken one the repair would enlarge.
    const u8* bytes = static_cast<const u8*>(text);
    for (int i = 0; i < 3 && take < n && take > 0 && (bytes[take] & 0xC0) == 0x80; ++i) take -= 1;
    if (take) string_append_bytes(tls->log_line, text, take);
    t_cut_bytes += n - take;
}

// Ends the line: its bytes made valid UTF-8, one past the entry's bound is
// cut there, before a UTF-8 continuation byte, and says how many bytes it left
// out; then the newline (always after a cut, and otherwise when the text has
// none of its own).
void finish_line(tls_t* tls, bool newline) {
    string_t& line = tls->log_line;
    // Repaired before the cut, so that the bound holds for the bytes written.
    make_utf8(line);
    const u64 len = string_length(line);
    if (len > LOG_ENTRY_LIMIT) {
        char* bytes = nullptr;
        if (string_lock(line, len, &bytes)) {
            u64 cut = LOG_ENTRY_LIMIT;
            for (int i = 0; i < 3 && cut > 0 && (u8(bytes[cut]) & 0xC0) == 0x80; ++i) cut -= 1;
            t_cut_bytes += len - cut;
            string_unlock(line, cut);
        }
    }
    if (t_cut_bytes) {
        string_append_format(line, " \u2026 (%llu bytes cut)\n", (unsigned long long)t_cut_bytes);
        t_cut_bytes = 0;
    } else if (newline) {
        string_append_char(line, '\n');
    }
}

void end_line(tls_t* tls, u32 level, bool newline = true) {
    finish_line(tls, newline);
    write_line(level, tls->log_line, tls->thread_num);
    // A line string that a long text grew goes back to its usual size.
    if (tls->log_line.buffer.max_bytes > 2 * LOG_ENTRY_LIMIT) {
        string_term(tls->log_line);
        string_init(tls->log_line);
        string_set_flags(tls->log_line, MEMORYFLAG_DoNotTrack | BUFFERFLAG_AutoResize);
        string_reserve(tls->log_line, LOG_LINE_RESERVE);
    }
    tls->log_flag = 0;
    tls_unuse();
}

}  // namespace

void log_vprint(u32 level, u32 category, const char* fmt, va_list args) {
    tls_t* tls = begin_line(level, category);
    if (!tls) return;
    string_append_vformat(tls->log_line, fmt, args);
    end_line(tls, level);
}

void log_print(u32 level, u32 category, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    log_vprint(level, category, fmt, args);
    va_end(args);
}

void log_write(u32 level, u32 category, const char* cstr) {
    tls_t* tls = begin_line(level, category);
    if (!tls) return;
    append_bounded(tls, cstr, std::strlen(cstr));
    end_line(tls, level);
}

void log_write_string(u32 level, u32 category, const string_t& text) {
    tls_t* tls = begin_line(level, category);
    if (!tls) return;
    append_bounded(tls, string_cstr(text), string_length(text));
    end_line(tls, level);
}

void log_hexdump(u32 level, u32 category, const void* ptr, u64 n) {
    tls_t* tls = begin_line(level, category);
    if (!tls) return;
    string_append_format(tls->log_line, "%llu bytes\n", static_cast<unsigned long long>(n));
    // The dump shows as many bytes as one entry holds (16 a line of up to
    // 80 characters); the count above is the whole size.
    const u64 shown = std::min<u64>(n, LOG_ENTRY_LIMIT / 80 * 16);
    string_append_hexdump(tls->log_line, ptr, s64(shown));
    end_line(tls, level, false);
}

void log_append_clipped(string_t& out, const void* text, u64 size) {
    const u8* bytes = static_cast<const u8*>(text);
    if (size <= LOG_TEXT_LIMIT) {
        if (size) string_append_bytes(out, bytes, size);
        return;
    }
    // Cut before a UTF-8 continuation byte, so that the line ends on a whole character.
    u64 cut = LOG_TEXT_LIMIT;
    for (int i = 0; i < 3 && cut > 0 && (bytes[cut] & 0xC0) == 0x80; ++i) cut -= 1;
    string_append_bytes(out, bytes, cut);
    string_append_format(out, " \u2026 (%llu bytes)", (unsigned long long)size);
}

const char* log_clip(string_t& scratch, const string_t& text) {
    const u64 size = string_length(text);
    if (size <= LOG_TEXT_LIMIT) return string_cstr(text);
    string_clear(scratch);
    log_append_clipped(scratch, string_cstr(text), size);
    return string_cstr(scratch);
}

bool log_is_enabled(u32 level, u32 category) {
    if (category >= LOG_NUM_CATEGORIES) return false;
    return (g_log.masks[category].load(std::memory_order_relaxed) & level) != 0;
}

void log_set_levels(u32 levels, u32 category, bool enable) {
    if (category >= LOG_NUM_CATEGORIES) return;
    if (enable)
        g_log.masks[category].fetch_or(u8(levels), std::memory_order_relaxed);
    else
        g_log.masks[category].fetch_and(u8(~levels), std::memory_order_relaxed);
}

bool log_open_file(const string_t& log_path, const string_t& history_path) {
    {
        log_lock_t lock(g_log.mutex);
        // The previous run's log always goes to the history.
        move_to_history(string_cstr(log_path), string_cstr(history_path), g_log.file_limit, false);
        if (!open_locked(string_cstr(log_path))) return false;
        g_log.log_path = string_cstr(log_path);
        g_log.history_path = string_cstr(history_path);
        start_flusher();
    }
    log_print(LOGLEVEL_Info, LOGCATEGORY_General, "log file opened: %s", string_cstr(log_path));
    return true;
}

void log_set_file_limit(u64 bytes) {
    log_lock_t lock(g_log.mutex);
    g_log.file_limit = bytes ? bytes : LOG_HISTORY_LIMIT;
}

void log_flush() {
    log_lock_t lock(g_log.mutex);
    if (g_log.file) std::fflush(g_log.file);
}

void log_attach() {
    log_lock_t lock(g_log.mutex);
    channel_attach(g_log.channel);
}

void log_detach() {
    log_lock_t lock(g_log.mutex);
    channel_detach(g_log.channel);
}

channel_t* log_channel() { return &g_log.channel; }

u64 log_channel_dropped() { return g_log.channel_dropped.load(std::memory_order_relaxed); }

void log_init() {
    log_lock_t lock(g_log.mutex);
    g_log.file = nullptr;
    g_log.flusher = nullptr;
    channel_init(g_log.channel);
    channel_set_flags(g_log.channel, LOG_CHANNEL_FLAGS);
    channel_open(g_log.channel);
    g_log.channel_dropped.store(0, std::memory_order_relaxed);
    g_log.file_bytes = 0;
    g_log.file_lines = 0;
    g_log.file_limit = LOG_HISTORY_LIMIT;
    for (auto& mask : g_log.masks) mask.store(LOG_DEFAULT_MASK, std::memory_order_relaxed);
}

void log_term() {
    stop_flusher();
    log_lock_t lock(g_log.mutex);
    // A reader still attached at shutdown stops being one here.
    channel_detach(g_log.channel);
    channel_close(g_log.channel);
    channel_term(g_log.channel);
    if (g_log.file) {
        std::fclose(g_log.file);
        g_log.file = nullptr;
    }
    g_log.log_path.clear();
    g_log.log_path.shrink_to_fit();
    g_log.history_path.clear();
    g_log.history_path.shrink_to_fit();
}

void log_tls_init() {
    tls_t* tls = get_tls();
    tls->log_flag = 0;
    string_init(tls->log_line);
    string_set_flags(tls->log_line, MEMORYFLAG_DoNotTrack | BUFFERFLAG_AutoResize);
    string_reserve(tls->log_line, LOG_LINE_RESERVE);
    if (tls->thread_num == 0) {
        static const u8 BOM[3] = {0xEF, 0xBB, 0xBF};
        std::fwrite(BOM, 1, 3, stdout);
        std::fflush(stdout);
    }
}

void log_tls_term() {
    tls_t* tls = get_tls();
    string_term(tls->log_line);
}

}  // namespace zw

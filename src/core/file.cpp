// Files: queries, streams, whole-file load and save, and the file-system
// changes (delete, rename, copy, mkdir). Status and tree operations use
// std::filesystem with error codes; reading and writing use stdio streams.
#include "zw/core/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "zw/core/buffer.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"

namespace zw {

namespace fs = std::filesystem;

namespace {

std::atomic<filesys_safe_save_hook_fn> g_safe_save_hook{nullptr};

// How many fresh names a safe save tries when its temporary name is taken.
constexpr int SAFE_SAVE_ATTEMPTS = 8;

// The bytes a whole-file copy moves at a time.
constexpr size_t COPY_CHUNK_BYTES = size_t(1) << 20;

const u8 UTF8_BOM[3] = {0xEF, 0xBB, 0xBF};

inline fs::path to_path(const string_t& s) { return fs::path(std::string(string_cstr(s), string_length(s))); }

std::string errno_text(int err) { return std::generic_category().message(err); }

void log_fs_error(const char* format, const std::error_code& ec) {
    log_print(LOGLEVEL_Error, LOGCATEGORY_General, format, ec.category().name(), ec.value(), ec.message().c_str());
}

// Status with links followed, no log line.
void query_quiet(fileinfo_t& info, const char* path) {
    info = fileinfo_t{false, false, 0, 0};
    struct stat st;
    if (::stat(path, &st) != 0) return;
    info.exists = true;
    info.timestamp = st.st_mtime > 0 ? u64(st.st_mtime) : 0;
    info.change_ns = st.st_mtim.tv_sec > 0 ? u64(st.st_mtim.tv_sec) * 1000000000ull + u64(st.st_mtim.tv_nsec) : 0;
    if (S_ISDIR(st.st_mode))
        info.is_dir = true;
    else
        info.num_bytes = st.st_size > 0 ? u64(st.st_size) : 0;
}

// Creates the missing directory part of a file path.
void make_parent_directory(const string_t& path) {
    filename_t f;
    filename_init(f);
    filename_set(f, path);
    const directory_t& dir = filename_directory(f);
    if (directory_not_empty(dir) && !filesys_exists_directory(dir)) filesys_mkdir_directory(dir);
    filename_term(f);
}

// Writes the whole buffer (with the BOM and terminator rules) in one call.
bool write_buffer(FILE* fp, const char* path, const buffer_t& buffer, u32 flags) {
    if (flags & FILEFLAG_UTF8Bom) {
        if (std::fwrite(UTF8_BOM, 1, sizeof(UTF8_BOM), fp) != sizeof(UTF8_BOM))
            log_print(LOGLEVEL_Warning, LOGCATEGORY_General, "failed to write utf-8 BOM to file (err %s): %s",
                      errno_text(errno).c_str(), path);
    }
    u64 length = buffer_num_bytes(buffer);
    const u8* bytes = buffer_ptr(buffer);
    if ((flags & FILEFLAG_TextTerminator) && length > 0 && bytes[length - 1] == 0) length -= 1;
    const u64 written = length > 0 ? std::fwrite(bytes, 1, length, fp) : 0;
    if (written < length) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_General,
                  "failed to save file (size mismatch: %llu, expected %llu, err %s): %s",
                  static_cast<unsigned long long>(written), static_cast<unsigned long long>(length),
                  errno_text(errno).c_str(), path);
        return false;
    }
    return true;
}

// The path a descriptor was opened on, for a log line.
std::string fd_path(int fd) {
    char link[64];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    char path[4096];
    const ssize_t n = ::readlink(link, path, sizeof(path) - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

// Flushes and closes a stream that was written to; with sync its bytes reach
// the disk first. Buffered bytes are written only here, so a full disk may
// show up now and must fail the save.
bool close_written(FILE* fp, const char* path, bool sync = false) {
    bool ok = std::fflush(fp) == 0;
    int err = errno;
    // A file system that cannot sync (a pipe, a read-only mount) is no failure.
    if (ok && sync && ::fsync(::fileno(fp)) != 0 && errno != EINVAL && errno != EROFS) {
        ok = false;
        err = errno;
    }
    std::string named;
    if (!path) {
        named = fd_path(::fileno(fp));
        path = named.c_str();
    }
    if (std::fclose(fp) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok)
        log_print(LOGLEVEL_Error, LOGCATEGORY_General, "failed to flush file (err %s): %s", errno_text(err).c_str(),
                  path);
    return ok;
}

// The folder and the name of a save's target, as the system resolves them
// (no lexical shortcuts through "..", which could lead to another folder).
struct target_t {
    const char* path;
    fs::path folder;
    std::string name;
};

bool split_target(const string_t& path, target_t& target) {
    const fs::path p = to_path(path);
    target.path = string_cstr(path);
    target.folder = p.parent_path();
    target.name = p.filename().native();
    return !target.name.empty() && target.name != "." && target.name != "..";
}

// The mode a new file gets from open(..., 0666): the process's umask applied.
// Read from /proc rather than set and reset, which would race other threads.
mode_t new_file_mode() {
    FILE* f = std::fopen("/proc/self/status", "re");
    if (f) {
        char line[256];
        while (std::fgets(line, sizeof(line), f)) {
            unsigned mask = 0;
            if (std::sscanf(line, "Umask: %o", &mask) == 1) {
                std::fclose(f);
                return mode_t(0666 & ~mask);
            }
        }
        std::fclose(f);
    }
    return 0644;
}

// The leaf of a temporary file of target without its random part: the
// target's own name is left out when it would make the name too long.
std::string temp_prefix(const target_t& target) {
    std::string leaf = ".";
    if (target.name.size() <= 200) {
        leaf += target.name;
        leaf += '.';
    }
    return leaf;
}

bool is_temp_leaf(const std::string& prefix, const char* leaf) {
    const size_t n = std::strlen(leaf);
    if (n != prefix.size() + 16 + 4 || std::strncmp(leaf, prefix.c_str(), prefix.size()) != 0) return false;
    for (size_t i = prefix.size(); i < prefix.size() + 16; ++i) {
        const char c = leaf[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return std::strcmp(leaf + prefix.size() + 16, ".tmp") == 0;
}

// Removes temporary files of earlier saves of the same target that never got
// renamed (the saving process died). A save in progress holds a lock on its
// temporary file until it is renamed: a file that can be locked is a leftover.
void remove_leftovers(const target_t& target) {
    const std::string prefix = temp_prefix(target);
    const std::string folder = target.folder.empty() ? std::string(".") : target.folder.native();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        if (!is_temp_leaf(prefix, entry->d_name)) continue;
        const std::string leftover = (fs::path(folder) / entry->d_name).native();
        const int fd = ::open(leftover.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            log_print(LOGLEVEL_Warning, LOGCATEGORY_General, "removing unfinished temp file: %s", leftover.c_str());
            ::unlink(leftover.c_str());
        }
        ::close(fd);
    }
    ::closedir(dir);
}

// Makes a rename inside folder durable.
void sync_folder(const target_t& target) {
    const std::string folder = target.folder.empty() ? std::string(".") : target.folder.native();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// ".<name>.<16 random hex digits>.tmp" beside the target; the target's own
// name is left out when it would make the name too long.
bool make_temp_path(const target_t& target, std::string& out) {
    u8 random[8];
    if (getrandom(random, sizeof(random), 0) != ssize_t(sizeof(random))) return false;
    char hex[17];
    for (int i = 0; i < 8; ++i) std::snprintf(hex + i * 2, 3, "%02x", random[i]);
    std::string leaf = temp_prefix(target);
    leaf += hex;
    leaf += ".tmp";
    out = (target.folder / leaf).native();
    return true;
}

// Creates a new temporary file for target in the target's own folder: created
// exclusively (never through an existing name or link), readable by its owner
// only while it is written, and locked before anything else is done with it
// (see remove_leftovers). Another save's clean-up may catch the file between
// its creation and its lock: that one then holds the lock, or the file has
// lost its name, and a fresh name is taken.
int create_temp(const target_t& target, std::string& temp) {
    int fd = -1;
    for (int attempt = 0; attempt < SAFE_SAVE_ATTEMPTS && fd < 0; ++attempt) {
        if (!make_temp_path(target, temp)) break;
        log_print(LOGLEVEL_Verbose, LOGCATEGORY_General, "filesys open (mode %s): %s", "wb", temp.c_str());
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno != EEXIST) break;
            continue;
        }
        struct stat st;
        const bool caught = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (caught || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) log_print(LOGLEVEL_Error, LOGCATEGORY_General, "failed to open file: %s", temp.c_str());
    return fd;
}

// Closes the stream of a temporary that is given up, without a line.
void drop_stream(filestream_t& s) {
    if (s.fp) std::fclose(s.fp);
    filestream_init(s);
}

bool load_whole(const string_t& path, buffer_t* buffer, string_t* text, u64& timestamp) {
    filestream_t s;
    filestream_init(s);
    if (!filestream_open(s, path, FILEFLAG_Read)) return false;
    const u64 size = s.num_bytes;
    if (size == 0) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_General, "file is zero sized: %s", string_cstr(path));
        timestamp = s.timestamp;
        filestream_close(s);
        return true;
    }
    u8* ptr = nullptr;
    char* chars = nullptr;
    // The read fills every byte that is kept: no zero-fill first.
    const bool locked = buffer ? buffer_lock_uninit(*buffer, size, &ptr) : string_lock(*text, size, &chars);
    if (text) ptr = reinterpret_cast<u8*>(chars);
    if (!locked || !ptr) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_General, "failed to lock buffer for file load (%llu bytes): %s",
                  static_cast<unsigned long long>(size), string_cstr(path));
        filestream_close(s);
        return false;
    }
    const u64 got = std::fread(ptr, 1, size, s.fp);
    const int err = errno;
    u64 kept = got;
    if (text) {
        // A string ends at its first NUL: the text is cut there, once, with a line.
        if (const void* nul = std::memchr(ptr, 0, got)) {
            kept = u64(static_cast<const u8*>(nul) - ptr);
            log_print(LOGLEVEL_Warning, LOGCATEGORY_General, "text file holds a NUL byte at %llu: cut there: %s",
                      static_cast<unsigned long long>(kept), string_cstr(path));
        }
    }
    if (buffer)
        buffer_unlock(*buffer, got);
    else
        string_unlock(*text, kept);
    if (got < size) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_General,
                  "failed to load file (size mismatch: %llu, expected %llu, err %s): %s",
                  static_cast<unsigned long long>(got), static_cast<unsigned long long>(size), errno_text(err).c_str(),
                  string_cstr(path));
        filestream_close(s);
        return false;
    }
    timestamp = s.timestamp;
    filestream_close(s);
    return true;
}

}  // namespace

// Queries

void fileinfo_init(fileinfo_t& info) { info = fileinfo_t{false, false, 0, 0}; }
void fileinfo_term(fileinfo_t& info) { info = fileinfo_t{false, false, 0, 0}; }

bool filesys_query(fileinfo_t& info, const string_t& path) {
    log_print(LOGLEVEL_Verbose, LOGCATEGORY_General, "filesys query: %s", string_cstr(path));
    query_quiet(info, string_cstr(path));
    return info.exists;
}

bool filesys_exists_path(const string_t& path) {
    fileinfo_t info;
    return filesys_query(info, path);
}

bool filesys_exists(const filename_t& f) { return filesys_exists_path(filename_path(f)); }
bool filesys_exists_directory(const directory_t& d) { return filesys_exists_path(directory_path(d)); }

// Streams

void filestream_init(filestream_t& s) { s = filestream_t{nullptr, 0, 0, 0}; }
void filestream_term(filestream_t& s) { filestream_close(s); }

bool filestream_close(filestream_t& s) {
    if (!s.fp) return true;
    FILE* fp = s.fp;
    const bool written = (s.flags & (FILEFLAG_Write | FILEFLAG_Append)) != 0;
    filestream_init(s);
    if (!written) {
        std::fclose(fp);
        return true;
    }
    return close_written(fp, nullptr, true);
}

bool filestream_open(filestream_t& s, const string_t& path, u32 flags) {
    filestream_close(s);
    const char* cpath = string_cstr(path);
    fileinfo_t info;
    filesys_query(info, path);
    if (info.exists && info.is_dir) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_General, "file is actually a directory: %s", cpath);
        return false;
    }
    if (!info.exists) {
        if (flags & FILEFLAG_Read) {
            log_print(LOGLEVEL_Verbose, LOGCATEGORY_General, "file does not exist: %s", cpath);
            return false;
        }
        if (flags & FILEFLAG_CreateDir) make_parent_directory(path);
    }
    const char* mode = (flags & FILEFLAG_Append) ? "ab" : (flags & FILEFLAG_Write) ? "wb" : "rb";
    log_print(LOGLEVEL_Verbose, LOGCATEGORY_General, "filesys open (mode %s): %s", mode, cpath);
    FILE* fp = nullptr;
    if ((flags & FILEFLAG_Exclusive) && (flags & (FILEFLAG_Write | FILEFLAG_Append))) {
        // The file is created by this call or not at all: two writers that
        // chose the same new name never write into one file.
        const int oflags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | ((flags & FILEFLAG_Append) ? O_APPEND : 0);
        const int fd = info.exists ? -1 : ::open(cpath, oflags, 0666);
        if (fd < 0 && (info.exists || errno == EEXIST)) {
            log_print(LOGLEVEL_Verbose, LOGCATEGORY_General, "file already exists: %s", cpath);
            return false;
        }
        if (fd >= 0) {
            fp = ::fdopen(fd, mode);
            if (!fp) ::close(fd);
        }
    } else {
        // "e": the descriptor is not inherited by programs this process starts.
        const std::string open_mode = std::string(mode) + "e";
        fp = std::fopen(cpath, open_mode.c_str());
    }
    if (!fp) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_General, "failed to open file: %s", cpath);
        return false;
    }
    s.fp = fp;
    s.num_bytes = info.num_bytes;
    s.timestamp = info.timestamp;
    s.flags = flags;
    return true;
}

bool filestream_open_filename(filestream_t& s, const filename_t& f, u32 flags) {
    return filestream_open(s, filename_path(f), flags);
}

FILE* filestream_fp(const filestream_t& s) {
    zw_ASSERT(s.fp != nullptr);
    return s.fp;
}

u64 filestream_num_bytes(const filestream_t& s) {
    zw_ASSERT(s.fp != nullptr);
    return s.num_bytes;
}

u64 filestream_timestamp(const filestream_t& s) {
    zw_ASSERT(s.fp != nullptr);
    return s.timestamp;
}

// Whole files

bool filesys_load(const string_t& path, buffer_t& buffer, u64& timestamp) {
    return load_whole(path, &buffer, nullptr, timestamp);
}

bool filesys_load_text(const string_t& path, string_t& text, u64& timestamp) {
    return load_whole(path, nullptr, &text, timestamp);
}

bool filesys_save_direct(const string_t& path, const buffer_t& buffer, u32 flags) {
    zw_ASSERT((flags & FILEFLAG_Read) == 0);
    flags &= ~u32(FILEFLAG_Read);
    filestream_t s;
    filestream_init(s);
    if (!filestream_open(s, path, flags)) return false;
    const bool ok = write_buffer(s.fp, string_cstr(path), buffer, flags);
    FILE* fp = s.fp;
    s.fp = nullptr;
    return close_written(fp, string_cstr(path)) && ok;
}

bool filesys_save(const string_t& path, const buffer_t& buffer, u32 flags) {
    if (!(flags & FILEFLAG_SafeSave)) return filesys_save_direct(path, buffer, flags | FILEFLAG_Write);
    const char* cpath = string_cstr(path);
    const u32 direct_flags = (flags & ~u32(FILEFLAG_Read)) | FILEFLAG_Write;

    target_t target;
    bool done = false;
    tempfile_t temp;
    tempfile_init(temp);
    if (!split_target(path, target)) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_General, "failed to get temp filename, fallback to direct save: %s",
                  cpath);
    } else if (!tempfile_open(temp, path, direct_flags & FILEFLAG_CreateDir) ||
               !write_buffer(filestream_fp(temp.stream), string_cstr(temp.path), buffer,
                             direct_flags & ~u32(FILEFLAG_Append)) ||
               !tempfile_close(temp)) {
        tempfile_discard(temp);
        log_print(LOGLEVEL_Warning, LOGCATEGORY_General, "failed to save to temp filename, fallback to direct save: %s",
                  cpath);
    } else {
        if (filesys_safe_save_hook_fn hook = g_safe_save_hook.load()) hook(temp.path, path);
        if (tempfile_commit(temp, path, true)) {
            done = true;
        } else {
            log_print(LOGLEVEL_Warning, LOGCATEGORY_General,
                      "failed to rename from temp filename, fallback to temp copy: %s", cpath);
            done = filesys_copy(path, temp.path);
            tempfile_discard(temp);
            if (!done)
                log_print(LOGLEVEL_Warning, LOGCATEGORY_General,
                          "failed to copy from temp filename, fallback to direct save: %s", cpath);
        }
    }
    tempfile_term(temp);
    if (done) return true;
    return filesys_save_direct(path, buffer, direct_flags);
}

bool filesys_save_filename(const filename_t& f, const buffer_t& buffer, u32 flags) {
    return filesys_save(filename_path(f), buffer, flags);
}

bool filesys_save_text(const string_t& path, const string_t& text, u32 flags) {
    return filesys_save(path, string_buffer(text), flags | FILEFLAG_TextTerminator | FILEFLAG_UTF8Bom);
}

bool filesys_save_text_filename(const filename_t& f, const string_t& text, u32 flags) {
    return filesys_save_text(filename_path(f), text, flags);
}

bool filesys_append(const string_t& destination, const string_t& source) {
    buffer_t buffer;
    buffer_init(buffer);
    u64 timestamp = 0;
    bool ok = filesys_load(source, buffer, timestamp);
    if (ok && buffer_not_empty(buffer)) ok = filesys_save_direct(destination, buffer, FILEFLAG_Append);
    buffer_term(buffer);
    return ok;
}

void filesys_set_safe_save_hook(filesys_safe_save_hook_fn hook) { g_safe_save_hook.store(hook); }

// Temporary files

void tempfile_init(tempfile_t& t) {
    filestream_init(t.stream);
    string_init(t.path);
    t.lock_fd = -1;
    t.mode = 0;
}

void tempfile_term(tempfile_t& t) {
    tempfile_discard(t);
    string_term(t.path);
}

bool tempfile_open(tempfile_t& t, const string_t& target_path, u32 flags) {
    tempfile_discard(t);
    target_t target;
    if (!split_target(target_path, target)) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_General, "failed to open file: %s", string_cstr(target_path));
        return false;
    }
    if (flags & FILEFLAG_CreateDir) make_parent_directory(target_path);
    remove_leftovers(target);
    std::string temp;
    const int fd = create_temp(target, temp);
    if (fd < 0) return false;
    FILE* fp = ::fdopen(fd, "wb");
    if (!fp) {
        ::close(fd);
        ::unlink(temp.c_str());
        log_print(LOGLEVEL_Error, LOGCATEGORY_General, "failed to open file: %s", temp.c_str());
        return false;
    }
    t.lock_fd = ::dup(fd);  // shares the lock, which outlives the stream
    t.stream.fp = fp;
    t.stream.flags = FILEFLAG_Write;
    string_copy_bytes(t.path, temp.data(), temp.size());  // the exact bytes of the name
    // A target that exists keeps its access rights; a new one gets those a
    // direct save would give it.
    struct stat st;
    if (::stat(target.path, &st) == 0 && S_ISREG(st.st_mode))
        t.mode = u32(st.st_mode & 0777);
    else
        t.mode = u32(new_file_mode());
    return true;
}

bool tempfile_open_filename(tempfile_t& t, const filename_t& target, u32 flags) {
    return tempfile_open(t, filename_path(target), flags);
}

bool tempfile_write(tempfile_t& t, const buffer_t& bytes) {
    if (!t.stream.fp) return false;
    return write_buffer(t.stream.fp, string_cstr(t.path), bytes, 0);
}

bool tempfile_close(tempfile_t& t) {
    if (!t.stream.fp) return string_not_empty(t.path);
    ::fchmod(::fileno(t.stream.fp), mode_t(t.mode));
    // The bytes reach the disk before the name does: a power cut leaves the
    // old file or the new one, never a short one.
    return filestream_close(t.stream);
}

bool tempfile_commit(tempfile_t& t, const string_t& target_path, bool replace) {
    if (string_is_empty(t.path)) return false;
    if (t.stream.fp && !tempfile_close(t)) {
        const int err = errno;
        tempfile_discard(t);
        errno = err;
        return false;
    }
    target_t target;
    if (!split_target(target_path, target)) {
        errno = EINVAL;
        return false;
    }
    log_print(LOGLEVEL_Verbose, LOGCATEGORY_General, "filesys rename: %s -> %s", string_cstr(t.path), target.path);
    const bool moved =
        replace ? ::rename(string_cstr(t.path), target.path) == 0 : filesys_rename_noreplace(t.path, target_path);
    if (!moved) {
        const int err = errno;
        if (err != EEXIST)
            log_fs_error("file rename error: %s : %d (%s)", std::error_code(err, std::system_category()));
        errno = err;
        return false;
    }
    sync_folder(target);
    string_clear(t.path);
    if (t.lock_fd >= 0) ::close(t.lock_fd);
    t.lock_fd = -1;
    return true;
}

void tempfile_discard(tempfile_t& t) {
    drop_stream(t.stream);
    if (string_not_empty(t.path)) ::unlink(string_cstr(t.path));
    string_clear(t.path);
    if (t.lock_fd >= 0) ::close(t.lock_fd);
    t.lock_fd = -1;
}

// Text files

void textfile_init(textfile_t& t) {
    string_init(t.text);
    string_set_flags(t.text, BUFFERFLAG_FreeOnClear);
    t.timestamp = 0;
}

void textfile_term(textfile_t& t) {
    string_term(t.text);
    t.timestamp = 0;
}

void textfile_clear(textfile_t& t) {
    string_clear(t.text);
    t.timestamp = 0;
}

bool textfile_load(textfile_t& t, const string_t& path) {
    string_clear(t.text);
    return filesys_load_text(path, t.text, t.timestamp);
}

bool textfile_load_filename(textfile_t& t, const filename_t& f) { return textfile_load(t, filename_path(f)); }

// Changing the file system

bool filesys_delete(const string_t& path) {
    std::error_code ec;
    const fs::path p = to_path(path);
    const fs::file_status st = fs::symlink_status(p, ec);
    if (ec || !fs::exists(st)) return false;
    if (fs::is_directory(st)) {
        // The root directory, by whatever name it is reached, is never removed.
        struct stat dir, root;
        if (::stat(string_cstr(path), &dir) != 0)
            ec = std::error_code(errno, std::system_category());
        else if (::stat("/", &root) != 0 || (dir.st_dev == root.st_dev && dir.st_ino == root.st_ino))
            ec = std::error_code(ENOTSUP, std::system_category());
        else
            fs::remove_all(p, ec);
        if (ec) {
            log_fs_error("file remove all error: %s : %d (%s)", ec);
            return false;
        }
        return true;
    }
    log_print(LOGLEVEL_Verbose, LOGCATEGORY_General, "filesys delete: %s", string_cstr(path));
    const bool removed = fs::remove(p, ec);
    if (ec) {
        if (ec != std::errc::no_such_file_or_directory) log_fs_error("file remove error: %s : %d (%s)", ec);
        return false;
    }
    return removed;
}

bool filesys_delete_filename(const filename_t& f) { return filesys_delete(filename_path(f)); }
bool filesys_delete_directory(const directory_t& d) { return filesys_delete(directory_path(d)); }

bool filesys_rename(const string_t& from, const string_t& to) {
    std::error_code ec;
    const fs::file_status st = fs::status(to_path(from), ec);
    if (ec || !fs::exists(st) || fs::is_directory(st)) return false;
    log_print(LOGLEVEL_Verbose, LOGCATEGORY_General, "filesys rename: %s -> %s", string_cstr(from), string_cstr(to));
    if (string_eq(from, to)) return true;
    fs::rename(to_path(from), to_path(to), ec);
    if (ec) {
        log_fs_error("file rename error: %s : %d (%s)", ec);
        return false;
    }
    return true;
}

bool filesys_keep_aside(const string_t& path, string_t& kept) {
    if (!filesys_exists_path(path)) return false;
    string_format(kept, "%s.bad", string_cstr(path));
    // The rename replaces a copy kept before.
    return filesys_rename(path, kept);
}

bool filesys_rename_noreplace(const string_t& from, const string_t& to) {
    const char* f = string_cstr(from);
    const char* t = string_cstr(to);
    if (::renameat2(AT_FDCWD, f, AT_FDCWD, t, RENAME_NOREPLACE) == 0) return true;
    // A file system that refuses the flag: a hard link, then the old name goes.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    if (::link(f, t) != 0) return false;
    ::unlink(f);
    return true;
}

bool filesys_copy(const string_t& destination, const string_t& source) {
    log_print(LOGLEVEL_Verbose, LOGCATEGORY_General, "filesys copy: %s -> %s", string_cstr(source),
              string_cstr(destination));
    std::error_code ec;
    fs::copy_file(to_path(source), to_path(destination), fs::copy_options::overwrite_existing, ec);
    if (ec) {
        log_fs_error("file copy error: %s : %d (%s)", ec);
        return false;
    }
    return true;
}

bool filesys_copy_filename(const filename_t& destination, const filename_t& source) {
    return filesys_copy(filename_path(destination), filename_path(source));
}

bool filesys_copy_whole(const string_t& destination, const string_t& source, bool replace) {
    log_print(LOGLEVEL_Verbose, LOGCATEGORY_General, "filesys copy: %s -> %s", string_cstr(source),
              string_cstr(destination));
    const auto fail = [](int err) {
        log_fs_error("file copy error: %s : %d (%s)", std::error_code(err, std::system_category()));
        return false;
    };
    const int in = ::open(string_cstr(source), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (in < 0 || ::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = in < 0 ? errno : EINVAL;
        if (in >= 0) ::close(in);
        return fail(err);
    }
    tempfile_t temp;
    tempfile_init(temp);
    bool ok = tempfile_open(temp, destination, 0);
    if (ok) temp.mode = u32(st.st_mode & 0777);  // a copy keeps the source's access rights
    std::vector<u8> chunk(ok ? COPY_CHUNK_BYTES : 0);
    while (ok) {
        const ssize_t n = ::read(in, chunk.data(), chunk.size());
        if (n == 0) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || std::fwrite(chunk.data(), 1, size_t(n), filestream_fp(temp.stream)) != size_t(n)) ok = fail(errno);
    }
    if (ok && !tempfile_commit(temp, destination, replace)) ok = errno == EEXIST ? fail(EEXIST) : false;
    tempfile_term(temp);
    ::close(in);
    return ok;
}

bool filesys_mkdir(const string_t& path) {
    if (string_is_empty(path)) return false;
    std::error_code ec;
    const bool created = fs::create_directories(to_path(path), ec);
    if (ec) {
        log_fs_error("file mkdir error: %s : %d (%s)", ec);
        return false;
    }
    return created;
}

bool filesys_mkdir_directory(const directory_t& d) { return filesys_mkdir(directory_path(d)); }

// Listing, free space, the working directory

bool filesys_list_files(const string_t& path, bool recursive, stringarray_t& out) {
    const fs::path root(std::string(string_cstr(path), string_length(path)));
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return false;
    const u64 before = stringarray_size(out);
    filename_t f;
    filename_init(f);
    string_t text;
    string_init(text);
    // An entry that cannot be read ends the walk; what was found so far stays.
    fs::recursive_directory_iterator it(root, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        std::error_code type_ec;
        if (entry.is_directory(type_ec)) {
            if (!recursive) it.disable_recursion_pending();
            continue;
        }
        string_set_std(text, entry.path().native());
        filename_set(f, text);
        if (filename_not_empty(f)) stringarray_insort(out, filename_path(f));
    }
    string_term(text);
    filename_term(f);
    return stringarray_size(out) > before;
}

bool filesys_list_files_directory(const directory_t& d, bool recursive, stringarray_t& out) {
    return filesys_list_files(directory_path(d), recursive, out);
}

u64 filesys_free_space(const string_t& path) {
    if (string_is_empty(path)) return 0;
    struct statvfs st;
    if (::statvfs(string_cstr(path), &st) != 0) {
        // A volume that cannot be asked (a card pulled out) has no room.
        const std::string reason = std::generic_category().message(errno);
        string_scope_t shown;
        log_print(LOGLEVEL_Error, LOGCATEGORY_General, "failed to query free space (err %s): %s", reason.c_str(),
                  log_clip(shown, path));
        return 0;
    }
    return u64(st.f_bavail) * u64(st.f_frsize);
}

u64 filesys_free_space_directory(const directory_t& d) { return filesys_free_space(directory_path(d)); }

void filesys_set_current(const string_t& path) {
    if (::chdir(string_cstr(path)) != 0) {
        // ignored: the caller keeps working in the previous directory
    }
}

}  // namespace zw

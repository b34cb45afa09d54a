// Saving, renaming and hashing photos.
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zw/camera/photo.h"
#include "zw/core/datetime.h"
#include "zw/core/file.h"
#include "zw/core/loadedfile.h"
#include "zw/core/log.h"

namespace zw {

namespace {

// Moves file on to the next free "_N" stem after the one it has: used when
// a name that was free a moment ago has been taken by another writer.
void next_unique(filename_t& file, string_t& out_name, u64 dir_skip, const string_t& base_stem, u64& n) {
    do {
        filename_set_numbered_stem(file, base_stem, ++n);
    } while (filesys_exists(file));
    const string_t& path = filename_path(file);
    string_copy_bytes(out_name, string_cstr(path) + dir_skip, string_length(path) - dir_skip);
}

// The stem the "_N" suffixes are added to, and the N the file has now.
void split_unique_stem(const filename_t& file, const filename_t& plain, string_t& base_stem, u64& n) {
    string_copy(base_stem, filename_stem(plain));
    n = 0;
    if (filename_eq(file, plain)) return;
    const string_t& stem = filename_stem(file);
    const u64 len = string_length(base_stem);
    if (string_length(stem) > len + 1) n = std::strtoull(string_cstr(stem) + len + 1, nullptr, 10);
}

u64 dir_skip_of(const filename_t& file, const string_t& out_name) {
    return string_length(filename_path(file)) - string_length(out_name);
}

// After attempt() failed on out_file because its name was taken (taken() is
// true), tries it again on the next free "_N" stems for as long as a name it
// found free is taken by another writer. out_name and out_file follow.
template <typename Attempt, typename Taken>
bool retry_unique(const string_t& directory, const string_t& name, const string_t& extension, string_t& out_name,
                  filename_t& out_file, const Attempt& attempt, const Taken& taken) {
    filename_t plain;
    filename_init(plain);
    string_t plain_name;
    string_init(plain_name);
    photo_compute_path(directory, name, extension, false, plain_name, plain);
    string_t base_stem;
    string_init(base_stem);
    u64 n = 0;
    split_unique_stem(out_file, plain, base_stem, n);
    const u64 skip = dir_skip_of(out_file, out_name);
    bool ok = false;
    while (!ok && taken()) {
        next_unique(out_file, out_name, skip, base_stem, n);
        ok = attempt();
    }
    string_term(base_stem);
    string_term(plain_name);
    filename_term(plain);
    return ok;
}

// The folder out_file lies in, as photo_compute_path joined it with out_name.
void folder_of(const filename_t& out_file, const string_t& out_name, string_t& folder) {
    const string_t& path = filename_path(out_file);
    u64 n = dir_skip_of(out_file, out_name);
    if (n > 1 && string_cstr(path)[n - 1] == '/') --n;
    string_copy_bytes(folder, string_cstr(path), n);
}

// Gives a written temporary the computed name; with make_unique never over
// another file: a name taken in the meantime moves on to the next "_N" stem,
// and only the rename is tried again.
bool commit_unique(tempfile_t& temp, const string_t& directory, const string_t& name, const string_t& extension,
                   bool make_unique, string_t& out_name, filename_t& out_file) {
    const auto attempt = [&] { return tempfile_commit(temp, filename_path(out_file), !make_unique); };
    bool ok = attempt();
    if (!ok && make_unique && errno == EEXIST)
        ok = retry_unique(directory, name, extension, out_name, out_file, attempt, [] { return errno == EEXIST; });
    return ok;
}

// Saves into one folder: the bytes go into a hidden temporary beside the
// computed path, reach the disk, and then take the name. A failed write
// removes its temporary and fails at once.
bool save_in(const string_t& directory, const string_t& name, const string_t& extension, bool make_unique,
             string_t& out_name, filename_t& out_file, const buffer_t& bytes) {
    if (!photo_compute_path(directory, name, extension, make_unique, out_name, out_file)) return false;
    tempfile_t temp;
    tempfile_init(temp);
    const bool ok = tempfile_open_filename(temp, out_file, FILEFLAG_CreateDir) && tempfile_write(temp, bytes) &&
                    tempfile_close(temp) &&
                    commit_unique(temp, directory, name, extension, make_unique, out_name, out_file);
    tempfile_term(temp);
    return ok;
}

// The length a JPEG's markers promise when its end-of-image marker is not in
// the bytes; 0 when it is, or when the bytes are no JPEG. The headers are
// walked segment by segment from the start-of-image marker; a segment that
// runs past the bytes promises its own end. At the start of scan the stream
// is complete exactly when an FF D9 pair follows somewhere: the pair is
// searched from the end, where a whole photo has it, so a complete photo
// costs no scan of its entropy-coded data. A scan without that pair promises
// at least the missing marker.
u64 jpeg_promised_length(const u8* p, u64 n) {
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return 0;
    u64 pos = 2;
    for (;;) {
        if (pos >= n) return n + 2;
        if (p[pos] != 0xFF) return 0;
        while (pos < n && p[pos] == 0xFF) ++pos;
        if (pos >= n) return n + 2;
        const u8 marker = p[pos++];
        if (marker == 0xD9) return 0;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (marker == 0xDA) {
            for (u64 end = n; end > pos;) {
                const void* hit = memrchr(p + pos, 0xFF, end - pos);
                if (!hit) break;
                const u64 at = u64(static_cast<const u8*>(hit) - p);
                if (at + 1 < n && p[at + 1] == 0xD9) return 0;
                end = at;
            }
            return n + 2;
        }
        if (pos + 2 > n) return pos + 2;
        const u64 length = (u64(p[pos]) << 8) | p[pos + 1];
        if (length < 2) return 0;
        pos += length;
        if (pos > n) return pos;
    }
}

// The Warning for a photo shorter than its JPEG markers say.
void check_jpeg_length(const buffer_t& bytes) {
    const u64 n = buffer_num_bytes(bytes);
    const u64 expected = jpeg_promised_length(buffer_ptr(bytes), n);
    if (expected != 0 && n < expected)
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera,
                  "photo may be corrupted, detected size mismatch: %llu (expected %llu)",
                  static_cast<unsigned long long>(n), static_cast<unsigned long long>(expected));
}

}  // namespace

bool photo_save(const string_t& download_dir, const string_t& fallback_dir, const string_t& name_in,
                const string_t& extension, bool make_unique, string_t& out_name, filename_t& out_file,
                const buffer_t& bytes) {
    // The name may be the output itself; the fallback needs it unchanged.
    string_t name;
    string_init(name);
    string_copy(name, name_in);
    stopwatch_t sw;
    stopwatch_init(sw);
    stopwatch_start(sw, 0, TIMEUNIT_Infinite);
    bool ok = string_not_empty(download_dir) &&
              save_in(download_dir, name, extension, make_unique, out_name, out_file, bytes);
    if (!ok) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "saving photo to fallback location");
        ok = string_not_empty(fallback_dir) &&
             save_in(fallback_dir, name, extension, make_unique, out_name, out_file, bytes);
    }
    if (!ok) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to save photo: %s", filename_cstr(out_file));
        string_clear(out_name);
        filename_clear(out_file);
    } else {
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "photo saved in %.2f ms to: %s",
                  double(stopwatch_elapsed_f(sw, TIMEUNIT_Milliseconds)), filename_cstr(out_file));
        check_jpeg_length(bytes);
    }
    string_term(name);
    return ok;
}

bool photo_rename(const string_t& directory, const string_t& name_in, const string_t& extension, bool make_unique,
                  const filename_t& old_path, string_t& out_name, filename_t& out_file) {
    // The inputs may be the outputs themselves (a photo renaming its own file).
    filename_t old_file;
    filename_init(old_file);
    filename_copy(old_file, old_path);
    string_t name;
    string_init(name);
    string_copy(name, name_in);
    bool ok = photo_compute_path(directory, name, extension, make_unique, out_name, out_file);
    // A name with folders renames into them.
    if (ok && !filesys_exists_directory(filename_directory(out_file)))
        filesys_mkdir_directory(filename_directory(out_file));
    if (ok && !make_unique) {
        ok = filesys_rename(filename_path(old_file), filename_path(out_file));
    } else if (ok) {
        const auto attempt = [&] { return filesys_rename_noreplace(filename_path(old_file), filename_path(out_file)); };
        ok = attempt();
        if (!ok && errno == EEXIST)
            ok = retry_unique(directory, name, extension, out_name, out_file, attempt, [] { return errno == EEXIST; });
    }
    if (!ok) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to rename photo: %s", filename_cstr(old_file));
        string_clear(out_name);
        filename_clear(out_file);
    } else {
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "photo renamed to: %s", filename_cstr(out_file));
    }
    filename_term(old_file);
    string_term(name);
    return ok;
}

bool photo_commit(tempfile_t& temp, const string_t& name, const string_t& extension, bool make_unique,
                  string_t& out_name, filename_t& out_file) {
    string_t directory;
    string_init(directory);
    folder_of(out_file, out_name, directory);
    const bool ok = commit_unique(temp, directory, name, extension, make_unique, out_name, out_file);
    string_term(directory);
    return ok;
}

bool photo_hash_buffer(string_t& out, const string_t& photo_name, const buffer_t& bytes) {
    stopwatch_t sw;
    stopwatch_init(sw);
    stopwatch_start(sw, 0, TIMEUNIT_Infinite);
    string_format(out, "%08X", buffer_hash(bytes));
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "computed hash in %.2f ms for photo: %s - %s",
              double(stopwatch_elapsed_f(sw, TIMEUNIT_Milliseconds)), string_cstr(photo_name), string_cstr(out));
    return true;
}

namespace {

// Hashes the file's bytes where the system's file cache holds them, mapped
// read-only: no block of the file's size is allocated, zeroed and filled for
// it. False when the file cannot be mapped (an empty one cannot), so that
// the caller loads it instead.
bool hash_mapped(string_t& out, const filename_t& file) {
    const int fd = ::open(filename_cstr(file), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    void* p = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        p = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) return false;
    buffer_t view;
    buffer_init_reference(view, p, u64(st.st_size));
    photo_hash_buffer(out, filename_name(file), view);
    buffer_term(view);
    ::munmap(p, size_t(st.st_size));
    return true;
}

}  // namespace

bool photo_hash_file(string_t& out, const filename_t& file) {
    stopwatch_t sw;
    stopwatch_init(sw);
    stopwatch_start(sw, 0, TIMEUNIT_Infinite);
    bool ok = hash_mapped(out, file);
    if (!ok) {
        fileresource_t r;
        fileresource_init(r);
        ok = fileresource_load_filename(r, file);
        if (ok) photo_hash_buffer(out, filename_name(file), file_buffer(*fileresource_ptr(r)));
        fileresource_term(r);
    }
    if (!ok) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to compute hash for photo: %s",
                  string_cstr(filename_name(file)));
        return false;
    }
    log_print(LOGLEVEL_Verbose, LOGCATEGORY_General, "filesys hash (%.2f ms): %s",
              double(stopwatch_elapsed_f(sw, TIMEUNIT_Milliseconds)), filename_cstr(file));
    return true;
}

}  // namespace zw

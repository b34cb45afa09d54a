// Loaded files (mapped when large) and file resources shared by path.
#include "zw/core/loadedfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zw/core/debug.h"
#include "zw/core/file.h"
#include "zw/core/memory.h"
#include "zw/core/resourcehandle.h"
#include "zw/core/string.h"

namespace zw {

namespace {

// Loads whole files into a file_t, either read into its buffer or mapped read-only, and shares
// such files between handles opened on the same path. The file functions at the top work on one
// file_t and record its time and size, so that later checks can tell whether the contents are
// still current. The fileresource functions pass a small traits type to the resourcehandle
// templates, which do the holding and locking. A shared load first tries the contents already
// held, then takes the lock, looks again, reads if needed, and hands the outcome back through
// unlock.
void mapping_free(filemapping_t* m) {
    if (m->addr) ::munmap(m->addr, m->mapped_bytes);
    if (m->owns_fd && m->fd >= 0) ::close(m->fd);
    memory_release(m);
}

// Maps the whole file read-only. False, with nothing left open, on any failure.
bool file_map(file_t& f, const string_t& path, u64 timestamp) {
    if (string_is_empty(path)) return false;
    auto* m = memory_alloc_t<filemapping_t>(memorytag("fp "));
    if (!m) return false;
    // Null until mmap succeeds, so that mapping_free on the failure paths below skips munmap, and
    // with it the mapped_bytes not yet set.
    m->addr = nullptr;
    m->fd = ::open(string_cstr(path), O_RDONLY | O_CLOEXEC);
    m->owns_fd = m->fd >= 0;
    struct stat st;
    // The tests run in order: fstat needs an open descriptor, and st holds nothing to test until
    // fstat succeeds. Empty files are refused because mmap rejects a length of zero.
    if (m->fd < 0 || ::fstat(m->fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        mapping_free(m);
        return false;
    }
    const u64 num_bytes = u64(st.st_size);
    const u64 page = u64(::sysconf(_SC_PAGESIZE));
    void* addr = ::mmap(nullptr, num_bytes, PROT_READ, MAP_SHARED, m->fd, 0);
    if (addr == MAP_FAILED) {
        mapping_free(m);
        return false;
    }
    m->addr = addr;
    m->num_bytes = num_bytes;
    // munmap gets the length in whole pages, while the buffer keeps the exact size: with 4096-byte
    // pages, a file of 10000 bytes has mapped_bytes 12288.
    m->mapped_bytes = zw_ALIGN_UP(num_bytes, page);
    f.mapping = m;
    buffer_set_reference(f.buffer, addr, num_bytes);
    f.timestamp = timestamp;
    return true;
}

// Overwrites mapping without unmapping it, so this is for a file_t that holds nothing yet;
// file_clear is for one in use.
void file_make(file_t& f) {
    buffer_init(f.buffer);
    buffer_set_tag(f.buffer, memorytag("fp "));
    buffer_set_flags(f.buffer, BUFFERFLAG_FreeOnClear);
    f.timestamp = 0;
    f.change_ns = 0;
    f.num_bytes = 0;
    f.mapping = nullptr;
}

}  // namespace

// Loaded files

void file_init(file_t& f) { file_make(f); }

void file_term(file_t& f) {
    file_clear(f);
    buffer_term(f.buffer);
}

void file_clear(file_t& f) {
    // The buffer goes first, as for a mapped file it points into the pages that mapping_free
    // unmaps.
    buffer_clear(f.buffer);
    f.timestamp = 0;
    f.change_ns = 0;
    f.num_bytes = 0;
    if (f.mapping) {
        mapping_free(f.mapping);
        f.mapping = nullptr;
    }
}

// The old contents are dropped before anything is tried, so a failed load does not bring them
// back.
bool file_load(file_t& f, const string_t& path) {
    file_clear(f);
    fileinfo_t info;
    fileinfo_init(info);
    filesys_query(info, path);
    // The state the contents are checked against later; taken before the
    // read, so that a change during the read shows as a change.
    auto keep_state = [&f, &info]() {
        f.change_ns = info.change_ns;
        f.num_bytes = info.num_bytes;
    };
    // The bound is strict: a file of exactly FILE_MAP_THRESHOLD bytes is read. A missing path or a
    // directory also goes on to filesys_load, whose result then decides.
    if (info.exists && !info.is_dir && info.num_bytes > FILE_MAP_THRESHOLD) {
        zw_ASSERT(f.mapping == nullptr);
        if (!f.mapping && file_map(f, path, info.timestamp)) {
            keep_state();
            return true;
        }
        // Not mapped: read instead, without a line of its own.
    }
    if (!filesys_load(path, f.buffer, f.timestamp)) return false;
    keep_state();
    return true;
}

bool file_load_filename(file_t& f, const filename_t& path) { return file_load(f, filename_path(path)); }

// The buffer passed in must not be f's own, because file_clear runs before the bytes are written.
bool file_save(file_t& f, const string_t& path, const buffer_t& buffer, u32 flags) {
    file_clear(f);
    if (!filesys_save(path, buffer, flags)) return false;
    fileinfo_t info;
    fileinfo_init(info);
    // Asked after the write, unlike in file_load, so that the recorded time and size are those of
    // the new file.
    filesys_query(info, path);
    zw_ASSERT(info.exists);
    zw_ASSERT(!info.is_dir);
    buffer_copy(f.buffer, buffer);
    // A shared copy takes the source's flags; the contents keep their own.
    f.buffer.flags |= BUFFERFLAG_FreeOnClear;
    f.timestamp = info.timestamp;
    f.change_ns = info.change_ns;
    f.num_bytes = info.num_bytes;
    return true;
}

bool file_save_filename(file_t& f, const filename_t& path, const buffer_t& buffer, u32 flags) {
    return file_save(f, filename_path(path), buffer, flags);
}

// File resources

namespace {

// Tells the resourcehandle templates which object to share, in which slot, and how to set it up
// and end it.
struct filekind_t {
    using type = file_t;
    static constexpr u32 slot = RESOURCESLOT_File;
    static void init(file_t& f) { file_init(f); }
    static void term(file_t& f) { file_term(f); }
    static constexpr atfree_fn atfree = fileresource_file_atfree;
};

}  // namespace

void fileresource_file_atfree(void* file, void*) {
    zw_ASSERT(file != nullptr);
    resourcehandle::free_object<filekind_t>(file);
}

void fileresource_init(fileresource_t& r) { resourcehandle::init(r); }

void fileresource_term(fileresource_t& r) { fileresource_close(r); }

void fileresource_close(fileresource_t& r) { resourcehandle::close<filekind_t>(r); }

void fileresource_copy(fileresource_t& r, const fileresource_t& other) {
    // The call stands outside zw_ASSERT, so the copy does not depend on the macro evaluating its
    // argument.
    const bool acquired = resourcehandle::copy<filekind_t>(r, other);
    zw_ASSERT(acquired);
}

bool fileresource_acquire(fileresource_t& r) {
    zw_ASSERT(r.ptr == nullptr);
    return resourcehandle::acquire<filekind_t>(r);
}

void fileresource_release(fileresource_t& r) {
    zw_ASSERT(r.ptr != nullptr);
    resourcehandle::release<filekind_t>(r);
}

file_t* fileresource_ptr(const fileresource_t& r) {
    zw_ASSERT(fileresource_is_valid(r));
    return r.ptr;
}

const string_t& fileresource_name(const fileresource_t& r) { return resource_name(r.resource); }

u64 fileresource_pin(fileresource_t& r) { return resourcehandle::pin(r); }

bool fileresource_unpin(fileresource_t& r, u64 id) { return resourcehandle::unpin<filekind_t>(r, id); }

// The handle must not hold contents already. After a success, fileresource_unlock has to follow on
// every path.
bool fileresource_lock(fileresource_t& r, file_t*& file, u64& timestamp, version_t& version) {
    zw_ASSERT(r.ptr == nullptr);
    return resourcehandle::lock<filekind_t>(r, file, timestamp, version);
}

bool fileresource_unlock(fileresource_t& r, file_t* file, u64 timestamp, const version_t& version) {
    zw_ASSERT(r.ptr != nullptr);
    // Null stands for no usable contents; otherwise it must be the very object that the lock gave
    // out.
    zw_ASSERT(file == nullptr || file == r.ptr);
    return resourcehandle::unlock<filekind_t>(r, file, timestamp, version);
}

bool fileresource_load(fileresource_t& r, const string_t& path) {
    fileresource_close(r);
    if (string_is_empty(path) || !resource_open(r.resource, path)) return false;

    fileinfo_t info;
    fileinfo_init(info);
    if (fileresource_acquire(r)) {
        filesys_query(info, path);
        if (!info.exists) {
            fileresource_release(r);
            return false;
        }
        // The held contents are current: decided on the time to the
        // nanosecond and the size, as a rewrite within one second keeps the
        // whole seconds.
        if (file_is_current(*r.ptr, info)) return true;
        // Released before locking, as fileresource_lock asserts that the handle holds nothing.
        fileresource_release(r);
    }

    file_t* file = nullptr;
    u64 timestamp = 0;
    version_t version;
    version_init(version);
    if (!fileresource_lock(r, file, timestamp, version)) return false;
    // A time other than zero means the resource already had contents when locked; zero leads to a
    // first load with a new version.
    if (timestamp != 0) {
        zw_ASSERT(timestamp == file_timestamp(*file));
        zw_ASSERT(version_is_valid(version));
        // Asked again under the lock: info was not queried if the acquire failed, and may be out
        // of date if it succeeded.
        filesys_query(info, path);
        if (!info.exists) {
            file = nullptr;
        } else if (!file_is_current(*file, info)) {
            if (file_load(*file, path)) {
                timestamp = file_timestamp(*file);
                version_increment(version);
            } else {
                file = nullptr;
            }
        }
        // Else another thread read it meanwhile: the contents are current.
    } else if (file_load(*file, path)) {
        timestamp = file_timestamp(*file);
        version_new(version);
    } else {
        file = nullptr;
    }
    // All failures meet here, so unlock gets no time or version without contents to go with them.
    if (!file) {
        timestamp = 0;
        version_reset(version);
    }
    return fileresource_unlock(r, file, timestamp, version);
}

bool fileresource_load_filename(fileresource_t& r, const filename_t& path) {
    return fileresource_load(r, filename_path(path));
}

bool fileresource_save(fileresource_t& r, const string_t& path, u32 flags, const buffer_t& buffer) {
    fileresource_close(r);
    if (string_is_empty(path) || !resource_open(r.resource, path)) return false;
    file_t* file = nullptr;
    u64 timestamp = 0;
    version_t version;
    version_init(version);
    // Failing here means nothing was written to disk.
    if (!fileresource_lock(r, file, timestamp, version)) return false;
    const bool saved = file_save(*file, path, buffer, flags);
    if (saved) {
        timestamp = file_timestamp(*file);
        // A valid version belongs to earlier contents of this path and is counted on; otherwise
        // the save starts a new one.
        if (version_is_valid(version))
            version_increment(version);
        else
            version_new(version);
    } else {
        // file_save cleared the shared object before writing, so there are no earlier contents to
        // fall back on.
        file = nullptr;
        timestamp = 0;
        version_reset(version);
    }
    // The file is written whether or not the copy can be held afterwards: a
    // writer that failed on the same path meanwhile drops the shared copy.
    // Reporting that as a failed save would make callers write the bytes
    // again under another name.
    if (!fileresource_unlock(r, file, timestamp, version) && saved) {
        // Unlock failed, so the handle is given the time and version of the written file directly.
        r.timestamp = timestamp;
        version_copy(r.version, version);
    }
    // True speaks for the file on disk only; the handle may hold no contents, which
    // fileresource_ptr asserts against.
    return saved;
}

bool fileresource_save_filename(fileresource_t& r, const filename_t& path, u32 flags, const buffer_t& buffer) {
    return fileresource_save(r, filename_path(path), flags, buffer);
}

}  // namespace zw

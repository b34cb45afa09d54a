// Image, EXIF and histogram resources: typed handles over the resource slots
// and the loaders that remake a slot's data only when its file changed.
#include "zw/image/imageresource.h"

#include "zw/core/datetime.h"
#include "zw/core/debug.h"
#include "zw/core/file.h"
#include "zw/core/loadedfile.h"
#include "zw/core/log.h"
#include "zw/core/memory.h"

namespace zw {

namespace {

// What differs between the three kinds.
void kind_init(image_t& x) { image_init(x); }
void kind_init(exif_t& x) { exif_init(x); }
void kind_init(histogram_t& x) { histogram_init(x); }
void kind_term(image_t& x) { image_term(x); }
void kind_term(exif_t& x) { exif_term(x); }
void kind_term(histogram_t& x) { histogram_term(x); }
// The data is filled (a writer made it).
bool kind_filled(const image_t& x) { return bitmap_is_valid(x.bitmap); }
bool kind_filled(const exif_t& x) { return exif_not_empty(x); }
bool kind_filled(const histogram_t& x) { return histogram_is_valid(x); }

template <typename T>
void kind_atfree(void* ptr, void*) {
    zw_ASSERT(ptr != nullptr);
    if (!ptr) return;
    T* x = static_cast<T*>(ptr);
    kind_term(*x);
    memory_release(x);
}

template <typename H>
void handle_forget(H& obj) {
    obj.ptr = nullptr;
    obj.timestamp = 0;
    version_reset(obj.version);
}

template <typename H, u32 SLOT>
void handle_init(H& obj) {
    resource_init(obj.resource);
    obj.ptr = nullptr;
    obj.timestamp = 0;
    version_init(obj.version);
}

template <typename H, u32 SLOT>
void handle_reset(H& obj) {
    if (obj.ptr) resource_release(obj.resource, SLOT);
    resource_close(obj.resource);
    handle_forget(obj);
}

template <typename H, u32 SLOT>
void handle_term(H& obj) {
    handle_reset<H, SLOT>(obj);
    version_term(obj.version);
}

template <typename H, u32 SLOT>
bool handle_acquire(H& obj) {
    zw_ASSERT(obj.ptr == nullptr);
    // A second acquisition would leave a reader count that is never given back.
    if (obj.ptr) return false;
    void* data = nullptr;
    u64 size = 0;
    version_t version;
    version_init(version);
    if (!resource_acquire(obj.resource, SLOT, data, size, version)) return false;
    if (!data) {
        resource_release(obj.resource, SLOT);
        return false;
    }
    obj.ptr = static_cast<decltype(obj.ptr)>(data);
    obj.timestamp = size;
    version_copy(obj.version, version);
    return true;
}

template <typename H, u32 SLOT>
void handle_copy(H& dst, const H& src) {
    if (&dst == &src) return;
    handle_reset<H, SLOT>(dst);
    resource_copy(dst.resource, src.resource);
    if (src.ptr) {
        const bool ok = handle_acquire<H, SLOT>(dst);
        zw_ASSERT(ok);
    }
}

template <typename H, u32 SLOT>
void handle_release(H& obj) {
    zw_ASSERT(obj.ptr != nullptr);
    if (!obj.ptr) return;
    resource_release(obj.resource, SLOT);
    handle_forget(obj);
}

template <typename H>
u64 handle_pin(H& obj) {
    if (!obj.ptr) return 0;
    return resource_pin(obj.resource);
}

template <typename H, u32 SLOT>
bool handle_unpin(H& obj, u64 id) {
    handle_reset<H, SLOT>(obj);
    if (!resource_unpin(obj.resource, id)) return false;
    return handle_acquire<H, SLOT>(obj);
}

template <typename H, typename T, u32 SLOT>
bool handle_lock(H& obj, T*& ptr, u64& timestamp, version_t& version) {
    ptr = nullptr;
    timestamp = 0;
    version_reset(version);
    zw_ASSERT(obj.ptr == nullptr);
    // Locking while this handle holds the slot would wait for itself.
    if (obj.ptr) return false;
    void* data = nullptr;
    u64 size = 0;
    version_t current;
    version_init(current);
    if (!resource_lock(obj.resource, SLOT, data, size, current)) return false;
    T* x = static_cast<T*>(data);
    if (!x) {
        x = memory_alloc_t<T>(memorytag("res"));
        if (!x) {
            resource_unlock(obj.resource, SLOT, nullptr, size, current, nullptr, nullptr);
            return false;
        }
        kind_init(*x);
    }
    obj.ptr = x;
    obj.timestamp = size;
    version_copy(obj.version, current);
    ptr = x;
    timestamp = size;
    version_copy(version, current);
    return true;
}

template <typename H, typename T, u32 SLOT>
bool handle_unlock(H& obj, T* ptr, u64 timestamp, const version_t& version) {
    zw_ASSERT(obj.ptr != nullptr);
    zw_ASSERT(ptr == nullptr || ptr == obj.ptr);
    if (!obj.ptr) return false;
    T* locked = obj.ptr;
    handle_forget(obj);
    if (ptr) {
        // Only the slot's own object is stored; another one is not ours to keep.
        resource_unlock(obj.resource, SLOT, locked, timestamp, version, kind_atfree<T>, nullptr);
        return handle_acquire<H, SLOT>(obj);
    }
    kind_term(*locked);
    memory_release(locked);
    resource_unlock(obj.resource, SLOT, nullptr, timestamp, version, nullptr, nullptr);
    return false;
}

// Produces the kind's data for path into the locked object; on success sets
// the timestamp and version of the data it was made from.
bool kind_produce(image_t& image, const string_t& path, u64& timestamp, version_t& version) {
    stopwatch_t sw;
    stopwatch_init(sw);
    stopwatch_start(sw, 0, TIMEUNIT_Infinite);
    fileresource_t file;
    fileresource_init(file);
    bool ok = fileresource_load(file, path) && image_decode(image, file_buffer(*fileresource_ptr(file)));
    if (ok) {
        timestamp = fileresource_timestamp(file);
        version_copy(version, fileresource_version(file));
        log_print(LOGLEVEL_Verbose, LOGCATEGORY_Image, "decoded %ux%u %s in %.2f ms: %s", image_info(image).width,
                  image_info(image).height, string_cstr(codectype_to_str(image_codec_type(image))),
                  double(stopwatch_elapsed_f(sw, TIMEUNIT_Milliseconds)), string_cstr(path));
    }
    fileresource_term(file);
    stopwatch_term(sw);
    return ok;
}

bool kind_produce(exif_t& exif, const string_t& path, u64& timestamp, version_t& version) {
    fileresource_t file;
    fileresource_init(file);
    const bool ok = fileresource_load(file, path) && exif_read(exif, file_buffer(*fileresource_ptr(file)));
    if (ok) {
        timestamp = fileresource_timestamp(file);
        version_copy(version, fileresource_version(file));
    }
    fileresource_term(file);
    return ok;
}

bool kind_produce(histogram_t& hist, const string_t& path, u64& timestamp, version_t& version) {
    imageresource_t image;
    imageresource_init(image);
    const bool ok = imageresource_load(image, path) && histogram_compute(hist, imageresource_ptr(image)->bitmap);
    if (ok) {
        timestamp = imageresource_timestamp(image);
        version_copy(version, imageresource_version(image));
    }
    imageresource_term(image);
    return ok;
}

template <typename H, typename T, u32 SLOT>
bool handle_load(H& obj, const string_t& path) {
    handle_reset<H, SLOT>(obj);
    if (string_is_empty(path) || !resource_open(obj.resource, path)) return false;

    fileinfo_t info;
    fileinfo_init(info);
    if (handle_acquire<H, SLOT>(obj)) {
        filesys_query(info, path);
        if (!info.exists) {
            handle_release<H, SLOT>(obj);
            return false;
        }
        if (info.timestamp == obj.timestamp) return true;  // the shared data is current
        handle_release<H, SLOT>(obj);
    }

    T* data = nullptr;
    u64 timestamp = 0;
    version_t version;
    version_init(version);
    if (!handle_lock<H, T, SLOT>(obj, data, timestamp, version)) return false;
    if (kind_filled(*data)) {
        // Another thread may have made it while this one waited for the lock.
        filesys_query(info, path);
        if (info.exists && info.timestamp == timestamp) return handle_unlock<H, T, SLOT>(obj, data, timestamp, version);
    }
    if (kind_produce(*data, path, timestamp, version)) return handle_unlock<H, T, SLOT>(obj, data, timestamp, version);
    version_reset(version);
    return handle_unlock<H, T, SLOT>(obj, static_cast<T*>(nullptr), 0, version);
}

}  // namespace

#define ZW_RESOURCE_HANDLE(P, T, SLOT)                                                                       \
    void P##_init(P##_t& obj) { handle_init<P##_t, SLOT>(obj); }                                              \
    void P##_term(P##_t& obj) { handle_term<P##_t, SLOT>(obj); }                                              \
    void P##_reset(P##_t& obj) { handle_reset<P##_t, SLOT>(obj); }                                            \
    void P##_copy(P##_t& dst, const P##_t& src) { handle_copy<P##_t, SLOT>(dst, src); }                        \
    bool P##_acquire(P##_t& obj) { return handle_acquire<P##_t, SLOT>(obj); }                                 \
    T* P##_ptr(const P##_t& obj) {                                                                            \
        zw_ASSERT(P##_is_valid(obj));                                                                         \
        return obj.ptr;                                                                                       \
    }                                                                                                         \
    const string_t& P##_name(const P##_t& obj) { return resource_name(obj.resource); }                        \
    u64 P##_pin(P##_t& obj) { return handle_pin(obj); }                                                       \
    void P##_release(P##_t& obj) { handle_release<P##_t, SLOT>(obj); }                                        \
    bool P##_unpin(P##_t& obj, u64 id) { return handle_unpin<P##_t, SLOT>(obj, id); }                         \
    bool P##_lock(P##_t& obj, T*& ptr, u64& timestamp, version_t& version) {                                  \
        return handle_lock<P##_t, T, SLOT>(obj, ptr, timestamp, version);                                     \
    }                                                                                                         \
    bool P##_unlock(P##_t& obj, T* ptr, u64 timestamp, const version_t& version) {                            \
        return handle_unlock<P##_t, T, SLOT>(obj, ptr, timestamp, version);                                   \
    }                                                                                                         \
    void P##_atfree(void* ptr, void* userctx) { kind_atfree<T>(ptr, userctx); }                               \
    bool P##_load(P##_t& obj, const string_t& path) { return handle_load<P##_t, T, SLOT>(obj, path); }        \
    bool P##_load_filename(P##_t& obj, const filename_t& path) {                                              \
        return handle_load<P##_t, T, SLOT>(obj, filename_path(path));                                         \
    }

ZW_RESOURCE_HANDLE(imageresource, image_t, RESOURCESLOT_Image)
ZW_RESOURCE_HANDLE(exifresource, exif_t, RESOURCESLOT_EXIF)
ZW_RESOURCE_HANDLE(histogramresource, histogram_t, RESOURCESLOT_Histogram)

#undef ZW_RESOURCE_HANDLE

bool imageresource_save(imageresource_t& obj, const string_t& path, u32 flags, u32 codec_type,
                        const bitmap_t& bitmap) {
    imageresource_reset(obj);
    if (string_is_empty(path) || !resource_open(obj.resource, path)) return false;
    image_t* image = nullptr;
    u64 timestamp = 0;
    version_t version;
    version_init(version);
    if (!imageresource_lock(obj, image, timestamp, version)) return false;
    image_set(*image, codec_type, bitmap);

    buffer_t bytes;
    buffer_init(bytes);
    if (image_encode(*image, bytes)) {
        fileresource_t file;
        fileresource_init(file);
        if (fileresource_save(file, path, flags, bytes)) {
            timestamp = fileresource_timestamp(file);
            version_copy(version, fileresource_version(file));
        }
        fileresource_term(file);
    }
    buffer_term(bytes);
    return imageresource_unlock(obj, image, timestamp, version);
}

bool imageresource_save_filename(imageresource_t& obj, const filename_t& path, u32 flags, u32 codec_type,
                                 const bitmap_t& bitmap) {
    return imageresource_save(obj, filename_path(path), flags, codec_type, bitmap);
}

}  // namespace zw

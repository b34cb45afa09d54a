// Image, EXIF and histogram resources: typed handles over the resource slots
// and the loaders that remake a slot's data only when its file changed.
#include "zw/image/imageresource.h"

#include "zw/core/datetime.h"
#include "zw/core/debug.h"
#include "zw/core/file.h"
#include "zw/core/loadedfile.h"
#include "zw/core/log.h"
#include "zw/core/memory.h"
#include "zw/core/resourcehandle.h"

namespace zw {

namespace {

// What differs between the three kinds: the data type, its slot, its init and
// term functions and the slot's free callback.
template <typename T, u32 Slot, void (*Init)(T&), void (*Term)(T&), atfree_fn Atfree>
struct kind_t {
    using type = T;
    // Everything here is static, so a kind needs no object; it is passed as a template argument to
    // handle_load and the resourcehandle functions.
    static constexpr u32 slot = Slot;
    static void init(T& x) { Init(x); }
    static void term(T& x) { Term(x); }
    static constexpr atfree_fn atfree = Atfree;
};
using imagekind_t = kind_t<image_t, RESOURCESLOT_Image, image_init, image_term, imageresource_atfree>;
using exifkind_t = kind_t<exif_t, RESOURCESLOT_EXIF, exif_init, exif_term, exifresource_atfree>;
using histogramkind_t =
    kind_t<histogram_t, RESOURCESLOT_Histogram, histogram_init, histogram_term, histogramresource_atfree>;
// The data is filled (a writer made it).
bool kind_filled(const image_t& x) { return bitmap_is_valid(x.bitmap); }
bool kind_filled(const exif_t& x) { return exif_not_empty(x); }
bool kind_filled(const histogram_t& x) { return histogram_is_valid(x); }

// The data was made from the file as info describes it: decided on the time to
// the nanosecond and the size, as the core's loaded files are, since a rewrite
// within one second keeps the whole seconds.
template <typename T>
bool kind_is_current(const T& x, const fileinfo_t& info) {
    // A missing file never counts as current, whatever the stamps say. The size is compared as
    // well, so a replacement that kept the old time but has another length is still noticed.
    return info.exists && x.source_ns == info.change_ns && x.source_bytes == info.num_bytes;
}
template <typename T>
void kind_set_source(T& x, const file_t& file) {
    // The stamps come from the loaded file that supplied the bytes, not from a new query. If the
    // file on disk changes during decoding, the data carries the old stamps and the next load sees
    // the mismatch.
    x.source_ns = file.change_ns;
    x.source_bytes = file.num_bytes;
}

// Produces the kind's data for path into the locked object; on success sets
// the timestamp and version of the data it was made from.
bool kind_produce(image_t& image, const string_t& path, u64& timestamp, version_t& version) {
    // Runs from before the file is loaded, so the logged milliseconds cover reading as well as
    // decoding.
    stopwatch_t sw;
    stopwatch_init(sw);
    stopwatch_start(sw, 0, TIMEUNIT_Infinite);
    fileresource_t file;
    fileresource_init(file);
    // The && matters: the file pointer is asked for only after a successful load.
    bool ok = fileresource_load(file, path) && image_decode(image, file_buffer(*fileresource_ptr(file)));
    if (ok) {
        // Timestamp and version are taken over while the file handle is still open. On failure
        // they stay untouched, and handle_load replaces them.
        timestamp = fileresource_timestamp(file);
        version_copy(version, fileresource_version(file));
        kind_set_source(image, *fileresource_ptr(file));
        log_print(LOGLEVEL_Verbose, LOGCATEGORY_Image, "decoded %ux%u %s in %.2f ms: %s", image_info(image).width,
                  image_info(image).height, string_cstr(codectype_to_str(image_codec_type(image))),
                  double(stopwatch_elapsed_f(sw, TIMEUNIT_Milliseconds)), string_cstr(path));
    }
    fileresource_term(file);
    stopwatch_term(sw);
    return ok;
}

// Works on the file's bytes directly, so asking for EXIF alone does not decode the picture.
bool kind_produce(exif_t& exif, const string_t& path, u64& timestamp, version_t& version) {
    fileresource_t file;
    fileresource_init(file);
    const bool ok = fileresource_load(file, path) && exif_read(exif, file_buffer(*fileresource_ptr(file)));
    if (ok) {
        timestamp = fileresource_timestamp(file);
        version_copy(version, fileresource_version(file));
        kind_set_source(exif, *fileresource_ptr(file));
    }
    fileresource_term(file);
    return ok;
}

// Goes through the image resource, so an image already loaded for this path is used instead of
// being decoded again. It runs with the histogram's slot locked and loads the image inside that.
// The image loader never turns back to histograms; keep it so, or two threads could wait for each
// other.
bool kind_produce(histogram_t& hist, const string_t& path, u64& timestamp, version_t& version) {
    imageresource_t image;
    imageresource_init(image);
    const bool ok = imageresource_load(image, path) && histogram_compute(hist, imageresource_ptr(image)->bitmap);
    if (ok) {
        timestamp = imageresource_timestamp(image);
        version_copy(version, imageresource_version(image));
        // Copied from the image and not queried anew: the histogram must be dated by the file its
        // pixels came from. If the file is rewritten while the bins are counted, both the image
        // and the histogram are seen as stale next time.
        hist.source_ns = imageresource_ptr(image)->source_ns;
        hist.source_bytes = imageresource_ptr(image)->source_bytes;
    }
    imageresource_term(image);
    return ok;
}

// Tries the cheap way first: shared access to existing data whose stamps match the file. Otherwise
// it takes the write lock, looks again, and only then produces the data. A true result means the
// data can be read through the handle, which the histogram producer relies on when it calls
// imageresource_ptr right after the load.
template <typename K, typename H>
bool handle_load(H& obj, const string_t& path) {
    using T = typename K::type;
    // The handle may still hold an earlier resource; it has to let go before it is opened on a new
    // path.
    resourcehandle::close<K>(obj);
    if (string_is_empty(path) || !resource_open(obj.resource, path)) return false;

    fileinfo_t info;
    fileinfo_init(info);
    if (resourcehandle::acquire<K>(obj)) {
        filesys_query(info, path);
        // A file that has vanished fails the load even though shared data made from it is still
        // there.
        if (!info.exists) {
            resourcehandle::release<K>(obj);
            return false;
        }
        if (kind_is_current(*obj.ptr, info)) return true;  // the shared data is current
        // Shared access is given up before the lock is requested, since locking expects a handle
        // that holds nothing. Other threads can get in between the two calls, which is why the
        // state is examined again under the lock.
        resourcehandle::release<K>(obj);
    }

    T* data = nullptr;
    u64 timestamp = 0;
    version_t version;
    version_init(version);
    if (!resourcehandle::lock<K>(obj, data, timestamp, version)) return false;
    // The object can be unfilled, filled but stale, or just made by another thread. Only a filled
    // one is worth comparing, and the file is queried again because the earlier info may be old,
    // or was never fetched if the acquire failed.
    if (kind_filled(*data)) {
        // Another thread may have made it while this one waited for the lock.
        filesys_query(info, path);
        if (kind_is_current(*data, info)) return resourcehandle::unlock<K>(obj, data, timestamp, version);
    }
    // The object is overwritten in place while locked, and unlock receives the timestamp and
    // version that the producer set.
    if (kind_produce(*data, path, timestamp, version)) return resourcehandle::unlock<K>(obj, data, timestamp, version);
    // After a failed attempt the object may be half made, so unlock is given null, a zero
    // timestamp and a reset version in its place.
    version_reset(version);
    return resourcehandle::unlock<K>(obj, static_cast<T*>(nullptr), 0, version);
}

}  // namespace

// Generates the public functions of one handle type: P is the name prefix and K the kind, so
// exifresource with exifkind_t yields exifresource_load calling handle_load<exifkind_t>. The
// asserts spell out the call order: acquire and lock need a handle that holds nothing, release and
// unlock one that does, and unlock takes either null or the very pointer that lock gave. P##_reset
// leaves the handle usable, while P##_term also ends its version. Do not put line comments inside
// the body: the backslash would carry them over the following lines.
#define ZW_RESOURCE_HANDLE(P, K)                                                          \
    void P##_init(P##_t& obj) { resourcehandle::init(obj); }                              \
    void P##_term(P##_t& obj) {                                                           \
        resourcehandle::close<K>(obj);                                                    \
        version_term(obj.version);                                                        \
    }                                                                                     \
    void P##_reset(P##_t& obj) { resourcehandle::close<K>(obj); }                         \
    void P##_discard(P##_t& obj) { resourcehandle::discard<K>(obj); }                     \
    void P##_copy(P##_t& dst, const P##_t& src) {                                         \
        const bool ok = resourcehandle::copy<K>(dst, src);                                \
        zw_ASSERT(ok);                                                                    \
    }                                                                                     \
    bool P##_acquire(P##_t& obj) {                                                        \
        zw_ASSERT(obj.ptr == nullptr);                                                    \
        return resourcehandle::acquire<K>(obj);                                           \
    }                                                                                     \
    K::type* P##_ptr(const P##_t& obj) {                                                  \
        zw_ASSERT(P##_is_valid(obj));                                                     \
        return obj.ptr;                                                                   \
    }                                                                                     \
    const string_t& P##_name(const P##_t& obj) { return resource_name(obj.resource); }    \
    u64 P##_pin(P##_t& obj) { return resourcehandle::pin(obj); }                          \
    void P##_release(P##_t& obj) {                                                        \
        zw_ASSERT(obj.ptr != nullptr);                                                    \
        resourcehandle::release<K>(obj);                                                  \
    }                                                                                     \
    bool P##_unpin(P##_t& obj, u64 id) { return resourcehandle::unpin<K>(obj, id); }      \
    bool P##_lock(P##_t& obj, K::type*& ptr, u64& timestamp, version_t& version) {        \
        zw_ASSERT(obj.ptr == nullptr);                                                    \
        return resourcehandle::lock<K>(obj, ptr, timestamp, version);                     \
    }                                                                                     \
    bool P##_unlock(P##_t& obj, K::type* ptr, u64 timestamp, const version_t& version) {  \
        zw_ASSERT(obj.ptr != nullptr);                                                    \
        zw_ASSERT(ptr == nullptr || ptr == obj.ptr);                                      \
        return resourcehandle::unlock<K>(obj, ptr, timestamp, version);                   \
    }                                                                                     \
    void P##_atfree(void* ptr, void*) {                                                   \
        zw_ASSERT(ptr != nullptr);                                                        \
        resourcehandle::free_object<K>(ptr);                                              \
    }                                                                                     \
    bool P##_load(P##_t& obj, const string_t& path) { return handle_load<K>(obj, path); } \
    bool P##_load_filename(P##_t& obj, const filename_t& path) { return handle_load<K>(obj, filename_path(path)); }

// These expansions also define the atfree callbacks that the kinds above already name as template
// arguments.
ZW_RESOURCE_HANDLE(imageresource, imagekind_t)
ZW_RESOURCE_HANDLE(exifresource, exifkind_t)
ZW_RESOURCE_HANDLE(histogramresource, histogramkind_t)

#undef ZW_RESOURCE_HANDLE

bool imageresource_save(imageresource_t& obj, const string_t& path, u32 flags, u32 codec_type, const bitmap_t& bitmap) {
    // Drops whatever the handle held, since imageresource_lock asserts that it holds nothing.
    imageresource_reset(obj);
    if (string_is_empty(path) || !resource_open(obj.resource, path)) return false;
    image_t* image = nullptr;
    u64 timestamp = 0;
    version_t version;
    version_init(version);
    // The slot stays locked through encoding and writing, so a load of the same path that needs
    // the lock waits until the pixels and their stamps belong together.
    if (!imageresource_lock(obj, image, timestamp, version)) return false;
    // The resource keeps the caller's pixels, not a decode of the lossy JPEG that is written from
    // them.
    image_set(*image, codec_type, bitmap);

    buffer_t bytes;
    buffer_init(bytes);
    if (image_encode(*image, bytes)) {
        fileresource_t file;
        fileresource_init(file);
        if (fileresource_save(file, path, flags, bytes)) {
            timestamp = fileresource_timestamp(file);
            version_copy(version, fileresource_version(file));
            // Stamping the image with the file just written lets the next load of this path find
            // it current and skip the decode.
            if (fileresource_is_valid(file)) kind_set_source(*image, *fileresource_ptr(file));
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

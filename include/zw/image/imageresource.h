// Image resources: decoded images, EXIF records and histograms shared between
// threads through the core's resources. A resource is named by the file's
// path; each kind lives in its own slot (Image, EXIF, Histogram) with one
// writer or many readers at a time. The slot keeps the modification time of
// the file its data was made from (in the slot's size field) and that data's
// version; the data keeps that file's time to the nanosecond and its size,
// which decide whether it is current, so an unchanged file is never decoded
// twice and a changed one (even within the same second) is decoded again.
// Pinned ids hand a held resource to another thread.
#pragma once

#include "zw/core/filename.h"
#include "zw/core/resource.h"
#include "zw/core/string.h"
#include "zw/core/types.h"
#include "zw/core/version.h"
#include "zw/image/exif.h"
#include "zw/image/histogram.h"
#include "zw/image/imagecodec.h"

namespace zw {

// A handle on one slot, holding data of type T. ptr is set exactly while the
// handle holds the slot (acquired or write-locked); timestamp and version then
// describe it.
template <typename T>
struct typedresource_t {
    resource_t resource;
    T* ptr;
    u64 timestamp;
    version_t version;
};

using imageresource_t = typedresource_t<image_t>;          // the Image slot
using exifresource_t = typedresource_t<exif_t>;            // the EXIF slot
using histogramresource_t = typedresource_t<histogram_t>;  // the Histogram slot

// The functions of the handle P##_t over data of type T.
#define ZW_TYPEDRESOURCE_API(P, T)                                                               \
    void P##_init(P##_t& obj);                                                                   \
    void P##_term(P##_t& obj);                                                                   \
    /* Releases the data if held and closes the resource; the handle is reusable. */             \
    void P##_reset(P##_t& obj);                                                                  \
    /* As reset, and the data is not kept in the resource cache for later (resource_discard). */ \
    void P##_discard(P##_t& obj);                                                                \
    /* Resets dst, shares src's resource and, when src holds data, acquires it. */               \
    void P##_copy(P##_t& dst, const P##_t& src);                                                 \
    inline bool P##_is_valid(const P##_t& obj) { return obj.ptr != nullptr; }                    \
    /* Takes the slot for reading; false (holding nothing) when the slot is empty. */            \
    bool P##_acquire(P##_t& obj);                                                                \
    T* P##_ptr(const P##_t& obj);                                                                \
    inline u64 P##_timestamp(const P##_t& obj) { return obj.timestamp; }                         \
    inline const version_t& P##_version(const P##_t& obj) { return obj.version; }                \
    const string_t& P##_name(const P##_t& obj);                                                  \
    inline resource_t& P##_resource(P##_t& obj) { return obj.resource; }                         \
    /* 0 when nothing is held; otherwise the pin id of the held resource. */                     \
    u64 P##_pin(P##_t& obj);                                                                     \
    void P##_release(P##_t& obj);                                                                \
    /* Resets the handle, takes the pinned resource over and acquires its data. */               \
    bool P##_unpin(P##_t& obj, u64 id);                                                          \
    /* Takes the slot for writing; an empty slot gets a new empty object. */                     \
    bool P##_lock(P##_t& obj, T*& ptr, u64& timestamp, version_t& version);                      \
    /* With ptr (the locked object): stores it and holds it for reading after. */                \
    /* With null: frees the locked object, stores nothing and returns false. */                  \
    bool P##_unlock(P##_t& obj, T* ptr, u64 timestamp, const version_t& version);                \
    /* The slot's free callback. */                                                              \
    void P##_atfree(void* ptr, void* userctx = nullptr);

ZW_TYPEDRESOURCE_API(imageresource, image_t)
ZW_TYPEDRESOURCE_API(exifresource, exif_t)
ZW_TYPEDRESOURCE_API(histogramresource, histogram_t)

#undef ZW_TYPEDRESOURCE_API

// The loaders: obj holds the current data made from the file at path, made
// again only when the file's modification time (to the nanosecond) or size
// differs from those the shared data was made from. False (slot left empty)
// for a missing, unreadable or undecodable file.
bool imageresource_load(imageresource_t& obj, const string_t& path);
bool imageresource_load_filename(imageresource_t& obj, const filename_t& path);
bool exifresource_load(exifresource_t& obj, const string_t& path);
bool exifresource_load_filename(exifresource_t& obj, const filename_t& path);
// The histogram of the file's decoded image (shared through its image slot).
bool histogramresource_load(histogramresource_t& obj, const string_t& path);
bool histogramresource_load_filename(histogramresource_t& obj, const filename_t& path);

// Publishes the bitmap as the image of path and, for codec type JPEG, encodes
// and saves it there (file flags as for a file save). The image is published
// even when encoding or saving fails; the timestamp and version are then the
// slot's previous ones.
bool imageresource_save(imageresource_t& obj, const string_t& path, u32 flags, u32 codec_type, const bitmap_t& bitmap);
bool imageresource_save_filename(imageresource_t& obj, const filename_t& path, u32 flags, u32 codec_type,
                                 const bitmap_t& bitmap);

}  // namespace zw

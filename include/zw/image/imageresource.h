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

// A handle on the Image slot. ptr is set exactly while the handle holds the
// slot (acquired or write-locked); timestamp and version then describe it.
struct imageresource_t {
    resource_t resource;
    image_t* ptr;
    u64 timestamp;
    version_t version;
};

void imageresource_init(imageresource_t& obj);
void imageresource_term(imageresource_t& obj);
// Releases the data if held and closes the resource; the handle is reusable.
void imageresource_reset(imageresource_t& obj);
// As reset, and the data is not kept in the resource cache for later
// (resource_discard).
void imageresource_discard(imageresource_t& obj);
// Resets dst, shares src's resource and, when src holds data, acquires it.
void imageresource_copy(imageresource_t& dst, const imageresource_t& src);
inline bool imageresource_is_valid(const imageresource_t& obj) { return obj.ptr != nullptr; }
// Takes the slot for reading; false (holding nothing) when the slot is empty.
bool imageresource_acquire(imageresource_t& obj);
image_t* imageresource_ptr(const imageresource_t& obj);
inline u64 imageresource_timestamp(const imageresource_t& obj) { return obj.timestamp; }
inline const version_t& imageresource_version(const imageresource_t& obj) { return obj.version; }
const string_t& imageresource_name(const imageresource_t& obj);
inline resource_t& imageresource_resource(imageresource_t& obj) { return obj.resource; }
// 0 when nothing is held; otherwise the pin id of the held resource.
u64 imageresource_pin(imageresource_t& obj);
void imageresource_release(imageresource_t& obj);
// Resets the handle, takes the pinned resource over and acquires its data.
bool imageresource_unpin(imageresource_t& obj, u64 id);
// Takes the slot for writing; an empty slot gets a new empty object.
bool imageresource_lock(imageresource_t& obj, image_t*& ptr, u64& timestamp, version_t& version);
// With ptr (the locked object): stores it and holds it for reading after.
// With null: frees the locked object, stores nothing and returns false.
bool imageresource_unlock(imageresource_t& obj, image_t* ptr, u64 timestamp, const version_t& version);
// The slot's free callback.
void imageresource_atfree(void* ptr, void* userctx = nullptr);

// A handle on the EXIF slot. ptr is set exactly while the handle holds the
// slot (acquired or write-locked); timestamp and version then describe it.
struct exifresource_t {
    resource_t resource;
    exif_t* ptr;
    u64 timestamp;
    version_t version;
};

void exifresource_init(exifresource_t& obj);
void exifresource_term(exifresource_t& obj);
// Releases the data if held and closes the resource; the handle is reusable.
void exifresource_reset(exifresource_t& obj);
// As reset, and the data is not kept in the resource cache for later
// (resource_discard).
void exifresource_discard(exifresource_t& obj);
// Resets dst, shares src's resource and, when src holds data, acquires it.
void exifresource_copy(exifresource_t& dst, const exifresource_t& src);
inline bool exifresource_is_valid(const exifresource_t& obj) { return obj.ptr != nullptr; }
// Takes the slot for reading; false (holding nothing) when the slot is empty.
bool exifresource_acquire(exifresource_t& obj);
exif_t* exifresource_ptr(const exifresource_t& obj);
inline u64 exifresource_timestamp(const exifresource_t& obj) { return obj.timestamp; }
inline const version_t& exifresource_version(const exifresource_t& obj) { return obj.version; }
const string_t& exifresource_name(const exifresource_t& obj);
inline resource_t& exifresource_resource(exifresource_t& obj) { return obj.resource; }
// 0 when nothing is held; otherwise the pin id of the held resource.
u64 exifresource_pin(exifresource_t& obj);
void exifresource_release(exifresource_t& obj);
// Resets the handle, takes the pinned resource over and acquires its data.
bool exifresource_unpin(exifresource_t& obj, u64 id);
// Takes the slot for writing; an empty slot gets a new empty object.
bool exifresource_lock(exifresource_t& obj, exif_t*& ptr, u64& timestamp, version_t& version);
// With ptr (the locked object): stores it and holds it for reading after.
// With null: frees the locked object, stores nothing and returns false.
bool exifresource_unlock(exifresource_t& obj, exif_t* ptr, u64 timestamp, const version_t& version);
// The slot's free callback.
void exifresource_atfree(void* ptr, void* userctx = nullptr);

// A handle on the Histogram slot. ptr is set exactly while the handle holds the
// slot (acquired or write-locked); timestamp and version then describe it.
struct histogramresource_t {
    resource_t resource;
    histogram_t* ptr;
    u64 timestamp;
    version_t version;
};

void histogramresource_init(histogramresource_t& obj);
void histogramresource_term(histogramresource_t& obj);
// Releases the data if held and closes the resource; the handle is reusable.
void histogramresource_reset(histogramresource_t& obj);
// As reset, and the data is not kept in the resource cache for later
// (resource_discard).
void histogramresource_discard(histogramresource_t& obj);
// Resets dst, shares src's resource and, when src holds data, acquires it.
void histogramresource_copy(histogramresource_t& dst, const histogramresource_t& src);
inline bool histogramresource_is_valid(const histogramresource_t& obj) { return obj.ptr != nullptr; }
// Takes the slot for reading; false (holding nothing) when the slot is empty.
bool histogramresource_acquire(histogramresource_t& obj);
histogram_t* histogramresource_ptr(const histogramresource_t& obj);
inline u64 histogramresource_timestamp(const histogramresource_t& obj) { return obj.timestamp; }
inline const version_t& histogramresource_version(const histogramresource_t& obj) { return obj.version; }
const string_t& histogramresource_name(const histogramresource_t& obj);
inline resource_t& histogramresource_resource(histogramresource_t& obj) { return obj.resource; }
// 0 when nothing is held; otherwise the pin id of the held resource.
u64 histogramresource_pin(histogramresource_t& obj);
void histogramresource_release(histogramresource_t& obj);
// Resets the handle, takes the pinned resource over and acquires its data.
bool histogramresource_unpin(histogramresource_t& obj, u64 id);
// Takes the slot for writing; an empty slot gets a new empty object.
bool histogramresource_lock(histogramresource_t& obj, histogram_t*& ptr, u64& timestamp, version_t& version);
// With ptr (the locked object): stores it and holds it for reading after.
// With null: frees the locked object, stores nothing and returns false.
bool histogramresource_unlock(histogramresource_t& obj, histogram_t* ptr, u64 timestamp, const version_t& version);
// The slot's free callback.
void histogramresource_atfree(void* ptr, void* userctx = nullptr);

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
bool imageresource_save(imageresource_t& obj, const string_t& path, u32 flags, u32 codec_type,
                        const bitmap_t& bitmap);
bool imageresource_save_filename(imageresource_t& obj, const filename_t& path, u32 flags, u32 codec_type,
                                 const bitmap_t& bitmap);

}  // namespace zw

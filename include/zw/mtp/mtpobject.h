// A camera file known to a PTP device: its photo record (first, so a pointer
// to the object is one to its photo), its download state and its ObjectInfo.
#pragma once

#include "zw/camera/photo.h"
#include "zw/core/file.h"
#include "zw/mtp/mtpbuffer.h"
#include "zw/mtp/mtpobjectinfo.h"

namespace zw {

struct mtpdevice_t;

struct mtpobject_t {
    photo_t photo;
    u8 exists;
    u8 in_memory;
    u8 is_saved;
    u8 is_acknowledged;
    u64 owner_index;
    u64 capture_index;
    mtpobjectinfo_t info;
    // The saved file of the reshoot target this object replaces; removed only
    // once the replacement is written, kept when its download fails.
    filename_t replaced_file;
};

// A zeroed object (tag "mtp") with its photo and info initialised; null when
// memory is short.
mtpobject_t* mtpobject_alloc();
void mtpobject_free(mtpobject_t* object);
inline photo_t* mtpobject_photo(mtpobject_t* object) { return &object->photo; }
inline mtpobjectinfo_t* mtpobject_info(mtpobject_t* object) { return &object->info; }

// Sets a new or reused object up from an ObjectInfo: identity, numbers and
// the computed name.
void mtpobject_set_info(mtpobject_t* object, mtpdevice_t& device, const mtpobjectinfo_t& info, bool in_memory,
                        bool replaces_reshoot, bool relink);
// Saves a whole object held in `data`; true when the file was written.
bool mtpobject_save(mtpobject_t* object, mtpdevice_t& device, const mtpbuffer_t& data);
// The two ends of a download that streams into the object's file. The bytes
// go into a hidden temporary beside the computed path, never into the name
// itself; the cleanup gives the temporary the name (the next free "_N" name
// when another file took it meanwhile) when the download succeeded and its
// bytes reached the disk, and removes it otherwise. The cleanup answers
// whether the file was kept.
bool mtpobject_open_file(mtpobject_t* object, tempfile_t& file);
bool mtpobject_cleanup(mtpobject_t* object, tempfile_t& file, bool success);

}  // namespace zw

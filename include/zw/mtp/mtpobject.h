// A camera file known to a PTP device: its photo record (first, so a pointer
// to the object is one to its photo), its download state and its ObjectInfo.
#pragma once

#include "zw/camera/photo.h"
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
};

// A zeroed object (tag "mtp") with its photo and info initialised; null when
// memory is short.
mtpobject_t* mtpobject_alloc();
void mtpobject_free(mtpobject_t* object);
inline photo_t* mtpobject_photo(mtpobject_t* object) { return &object->photo; }
inline mtpobjectinfo_t* mtpobject_info(mtpobject_t* object) { return &object->info; }

}  // namespace zw

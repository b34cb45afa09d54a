// Camera objects: the record of one camera file.
#include "zw/mtp/mtpobject.h"

#include "zw/core/debug.h"
#include "zw/core/memory.h"

namespace zw {

// Creates and destroys the record of one camera file. A new record starts with cleared flags and
// indices, or is null when memory runs out; freeing accepts null and asserts that a photo held in
// memory was acknowledged first.
mtpobject_t* mtpobject_alloc() {
    auto* object = memory_alloc_t<mtpobject_t>(memorytag("mtp"));
    if (!object) return nullptr;
    photo_init(object->photo);
    object->exists = 0;
    object->in_memory = 0;
    object->is_saved = 0;
    object->is_acknowledged = 0;
    object->owner_index = 0;
    object->capture_index = 0;
    mtpobjectinfo_init(object->info);
    return object;
}

void mtpobject_free(mtpobject_t* object) {
    if (!object) return;
    zw_ASSERT_MSG(object->in_memory == false || object->is_acknowledged, "obj.in_memory == false || obj.is_acknowledged");
    photo_term(object->photo);
    mtpobjectinfo_term(object->info);
    memory_release(object);
}

}  // namespace zw

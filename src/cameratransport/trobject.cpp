// Transport objects: a photo of a camera and the device it lives on.
#include <new>

#include "zw/cameratransport/trdevice.h"
#include "zw/core/debug.h"
#include "zw/core/memory.h"

namespace zw {

namespace {

// Runs as the at-free hook that trobject_create sets, so it sees the record once no handle holds
// it. The device reference is given up here, but the mtp pointer is merely cleared: the record
// borrows that object and never frees it.
void record_free(void* ptr, void*) {
    auto* rec = static_cast<trobjectrecord_t*>(ptr);
    trdevice_term(rec->device);
    rec->mtp = nullptr;
}

}  // namespace

void trobject_init(trobject_t& obj) { obj.rec = nullptr; }

void trobject_term(trobject_t& obj) {
    if (obj.rec) memory_release(obj.rec);
    obj.rec = nullptr;
}

// Builds the whole record before touching obj, so a refused argument or a failed allocation leaves
// the old value in place.
bool trobject_create(trobject_t& obj, const trdevice_t& device, mtpobject_t* mtp) {
    zw_ASSERT(trdevice_is_valid(device));
    zw_ASSERT(mtp != nullptr);
    if (!trdevice_is_valid(device) || !mtp) return false;
    void* mem =
        memory_alloc(sizeof(trobjectrecord_t), alignof(trobjectrecord_t), memorytag("cam"), MEMORYFLAG_ZeroClear);
    if (!mem) return false;
    auto* rec = new (mem) trobjectrecord_t;
    rec->is_orphan = false;
    trdevice_init(rec->device);
    trdevice_copy(rec->device, device);
    rec->mtp = mtp;
    memory_set_atfree(rec, record_free, nullptr);
    // Released after the device was copied, since `device` may be a reference into the very record
    // that obj still holds.
    trobject_term(obj);
    obj.rec = rec;
    return true;
}

// Shares the record by reference count rather than copying it. An invalid source leaves obj empty,
// and assigning a handle to itself drops the record if it has been orphaned.
void trobject_assign(trobject_t& obj, const trobject_t& other) {
    if (obj.rec == other.rec) {
        if (!trobject_is_valid(obj)) trobject_term(obj);
        return;
    }
    trobject_term(obj);
    if (trobject_is_valid(other)) {
        memory_retain(other.rec);
        obj.rec = other.rec;
    }
}

bool trobject_is_valid(const trobject_t& obj) {
    return obj.rec && !obj.rec->is_orphan && obj.rec->mtp && trdevice_is_valid(obj.rec->device);
}

const string_t& array_key(const trobject_t& obj) {
    // Static, because the function returns a reference that must outlive the call even for an
    // invalid object.
    static const string_t empty{};
    zw_ASSERT(trobject_is_valid(obj));
    if (!trobject_is_valid(obj)) return empty;
    return obj.rec->mtp->photo.key;
}

photo_t* trobject_photo(const trobject_t& obj) {
    zw_ASSERT(trobject_is_valid(obj));
    return trobject_is_valid(obj) ? &obj.rec->mtp->photo : nullptr;
}

mtpobject_t* trobject_mtp(const trobject_t& obj) {
    zw_ASSERT(trobject_is_valid(obj));
    return trobject_is_valid(obj) ? obj.rec->mtp : nullptr;
}

const trdevice_t& trobject_device(const trobject_t& obj) {
    static const trdevice_t none{nullptr};
    zw_ASSERT(trobject_is_valid(obj));
    return trobject_is_valid(obj) ? obj.rec->device : none;
}

// The flag sits in the shared record, so every handle to it turns invalid at once, while the
// memory stays until the last one lets go.
void trobject_set_orphan(trobject_t& obj) {
    zw_ASSERT(obj.rec != nullptr && !obj.rec->is_orphan);
    if (!obj.rec || obj.rec->is_orphan) return;
    obj.rec->is_orphan = true;
    obj.rec->mtp = nullptr;
}

}  // namespace zw

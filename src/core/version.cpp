// Version stamps.
#include "zw/core/version.h"

#include <atomic>

#include "zw/core/context.h"

namespace zw {

namespace {
// Each field is read and written atomically on its own, but id and revision are not one atomic
// unit: a concurrent reader can see one new and one old.
inline void set_id(version_t& v, u64 id) { std::atomic_ref<u64>(v.id).exchange(id); }
inline void set_revision(version_t& v, u32 r) { std::atomic_ref<u32>(v.revision).exchange(r); }
// atomic_ref needs a non-const object here; load does not modify it.
inline u64 get_id(const version_t& v) { return std::atomic_ref<u64>(const_cast<u64&>(v.id)).load(); }
inline u32 get_revision(const version_t& v) { return std::atomic_ref<u32>(const_cast<u32&>(v.revision)).load(); }
}  // namespace

void version_init(version_t& v) {
    set_id(v, 0);
    set_revision(v, 0);
}
void version_reset(version_t& v) { version_init(v); }
void version_term(version_t& v) { version_init(v); }
bool version_is_valid(const version_t& v) { return get_id(v) != 0; }

void version_new(version_t& v) {
    // The counter starts at 1 in version_ctx_init, which must run first, so that 0 can mark a
    // stamp without a version.
    u32 id = context_instance().version_counter.fetch_add(1, std::memory_order_relaxed);
    set_id(v, id);
    set_revision(v, 1);
}

void version_increment(version_t& v) { std::atomic_ref<u32>(v.revision).fetch_add(1); }

void version_copy(version_t& dst, const version_t& src) {
    set_id(dst, get_id(src));
    set_revision(dst, get_revision(src));
}

// Makes dst follow src and tells whether it had to: {5,1} against {5,2} gives true, and asking
// again gives false.
bool version_update(version_t& dst, const version_t& src) {
    u64 id = get_id(src);
    u32 revision = get_revision(src);
    if (get_id(dst) == id && get_revision(dst) == revision) return false;
    set_id(dst, id);
    set_revision(dst, revision);
    return true;
}

bool version_eq(const version_t& a, const version_t& b) {
    return get_id(a) == get_id(b) && get_revision(a) == get_revision(b);
}
bool version_ne(const version_t& a, const version_t& b) { return !version_eq(a, b); }

void version_ctx_init() { context_instance().version_counter.store(1); }
void version_ctx_term() {}

}  // namespace zw

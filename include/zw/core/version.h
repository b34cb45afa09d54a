// version_t: a process-unique id and a revision counted up on every change.
#pragma once

#include <atomic>

#include "zw/core/types.h"

namespace zw {

// Plain fields; every write is an atomic exchange (std::atomic_ref), so a
// reader on another thread sees each field whole.
struct version_t {
    u64 id;
    u32 revision;
};

void version_init(version_t& v);
void version_reset(version_t& v);
void version_term(version_t& v);
bool version_is_valid(const version_t& v);
void version_new(version_t& v);
void version_increment(version_t& v);
void version_copy(version_t& dst, const version_t& src);
bool version_update(version_t& dst, const version_t& src);
bool version_eq(const version_t& a, const version_t& b);
bool version_ne(const version_t& a, const version_t& b);
void version_ctx_init();
void version_ctx_term();

}  // namespace zw

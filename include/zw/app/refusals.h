// Refusals of outside input (a forged claim, a bad version, a malformed
// request) logged once per source and reason, then counted: a peer that
// repeats a refused message cannot fill the log. Once a source has been
// quiet for a while, a line with the count of what was refused after the
// first line follows, and its next refusal is logged again.
#pragma once

#include "zw/core/datetime.h"
#include "zw/core/types.h"

namespace zw {

// Sources told apart; refusals from any further source share one entry per
// reason, shown as "other sources".
constexpr u32 REFUSALS_MAX_SOURCES = 24;
constexpr u32 REFUSALS_MAX_ENTRIES = REFUSALS_MAX_SOURCES + 8;
// How long a source must be quiet before its count is logged.
constexpr i64 REFUSALS_QUIET_MS = 5000;

struct refusal_t {
    bool used;
    bool is_other;  // the shared entry of the sources past REFUSALS_MAX_SOURCES
    u32 reason;
    u32 level;
    u64 count;  // refusals since the logged one
    char source[48];
    i64 last;  // ticks of the last refusal; quiet once quiet_ms have passed since
};

struct refusals_t {
    u32 category;
    const char* const* count_lines;  // per reason: the count line's format, with the count (%llu) and the source (%s)
    u32 num_reasons;
    i64 quiet_ms;  // read when a refusal comes and when the counts are flushed
    refusal_t entries[REFUSALS_MAX_ENTRIES];
};

// count_lines[reason] is the format of the reason's count line, given the
// count (%llu) and the source (%s).
void refusals_init(refusals_t& obj, u32 category, const char* const* count_lines, u32 num_reasons);
void refusals_term(refusals_t& obj);
// Notes one refusal; true when the caller logs it now (the first from that
// source for that reason since the source was quiet), false when it is counted.
bool refusals_note(refusals_t& obj, const char* source, u32 reason, u32 level);
// Logs the count line of each source quiet for quiet_ms (all of them when
// all is set) and forgets it.
void refusals_flush(refusals_t& obj, bool all);
// Refusals counted and not yet logged.
u64 refusals_pending(const refusals_t& obj);

}  // namespace zw

// Refusals logged once per source and reason, then counted.
#include "zw/app/refusals.h"

#include <cstdio>
#include <cstring>

#include "zw/core/log.h"

namespace zw {

namespace {

const char* const OTHER_SOURCES = "other sources";

// Elapsed time counts from the entry's latest refusal, logged or counted, so a steady stream keeps
// its burst open.
bool is_quiet(const refusals_t& obj, const refusal_t& e) {
    return i64(datetime_ticks()) - e.last >= datetime_to_ticks(obj.quiet_ms, TIMEUNIT_Milliseconds);
}

// Stored names are cut to fit the field, so comparing only that many characters lets an overlong
// source match its own entry; sources that differ only beyond the cut share one.
bool same_source(const refusal_t& e, const char* source) {
    return std::strncmp(e.source, source, sizeof e.source - 1) == 0;
}

// The count leaves out the refusal that refusals_note returned true for: three in a row give true,
// false, false and a count of 2. A count of 0 therefore ends without a line.
void end_burst(refusals_t& obj, refusal_t& e) {
    if (e.count > 0) {
        if (e.reason < obj.num_reasons) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            log_print(e.level, obj.category, obj.count_lines[e.reason], (unsigned long long)e.count, e.source);
#pragma GCC diagnostic pop
        }
    }
    e = refusal_t{};
}

}  // namespace

// Only the pointer to count_lines is kept, so the table must outlive obj. Each line is a format
// taking an unsigned long long, then a string.
void refusals_init(refusals_t& obj, u32 category, const char* const* count_lines, u32 num_reasons) {
    obj = refusals_t{};
    obj.category = category;
    obj.count_lines = count_lines;
    obj.num_reasons = num_reasons;
    obj.quiet_ms = REFUSALS_QUIET_MS;
}

// Counts still pending are dropped unlogged; refusals_flush with all set writes them first.
void refusals_term(refusals_t& obj) { obj = refusals_t{}; }

bool refusals_note(refusals_t& obj, const char* source, u32 reason, u32 level) {
    if (!source) source = "?";
    refusal_t* found = nullptr;
    refusal_t* other = nullptr;
    refusal_t* free_entry = nullptr;
    u32 sources = 0;
    for (refusal_t& e : obj.entries) {
        if (!e.used) {
            if (!free_entry) free_entry = &e;
            continue;
        }
        if (e.is_other) {
            if (e.reason == reason) other = &e;
            continue;
        }
        // Entries are per source and reason, so one source refused for two reasons counts twice
        // towards the limit.
        sources += 1;
        if (e.reason == reason && same_source(e, source)) found = &e;
    }
    // A source seen before, or the shared entry once the table holds its most sources.
    if (!found && sources >= REFUSALS_MAX_SOURCES) found = other;
    if (found) {
        // The first of a new burst is logged again.
        const bool new_burst = found->count == 0 && is_quiet(obj, *found);
        // Set only after is_quiet has read the old time, or no burst would ever look new.
        found->last = i64(datetime_ticks());
        if (new_burst) return true;
        found->count += 1;
        return false;
    }
    if (!free_entry) return false;  // every shared entry taken: counted nowhere, logged never
    refusal_t& e = *free_entry;
    e.used = true;
    e.is_other = sources >= REFUSALS_MAX_SOURCES;
    e.reason = reason;
    e.level = level;
    e.count = 0;
    std::snprintf(e.source, sizeof e.source, "%s", e.is_other ? OTHER_SOURCES : source);
    e.last = i64(datetime_ticks());
    return true;
}

void refusals_flush(refusals_t& obj, bool all) {
    for (refusal_t& e : obj.entries)
        if (e.used && (all || is_quiet(obj, e))) end_burst(obj, e);
}

u64 refusals_pending(const refusals_t& obj) {
    u64 n = 0;
    for (const refusal_t& e : obj.entries)
        if (e.used) n += e.count;
    return n;
}

}  // namespace zw

// Helpers shared by the Canon protocol's files: the current value of a Canon
// property as a number, and a view that keeps the readers of one record inside
// that record's bytes.
#pragma once

#include "zw/mtp/mtpdevice.h"

namespace zw {

// The current value of an integer descriptor, 0 for a value of any other kind.
u32 canon_current(const mtpdevicepropdesc_t& desc);

// Points `view` at the payload bytes [start, start + size) of `data`, so that
// offset 0 of the view is `start` of the data and nothing past start + size
// can be read through it. The caller checks that the span lies inside the
// data and releases the view with mtpbuffer_term.
void canon_record_view(const mtpbuffer_t& data, u64 start, u64 size, mtpbuffer_t& view);

// The bytes a counted list of `count` elements of `width` bytes needs are
// there from `cursor` on.
bool canon_fits(const mtpbuffer_t& data, u64 cursor, u64 count, u64 width);

// Canon_SerialNumber's value: the 8-bit text up to the first NUL, which must
// lie inside the data; without one nothing is read.
bool canon_read_cstring(const mtpbuffer_t& data, u64& cursor, string_t& text);

// Ends a pending autofocus the way it was started: DoAf is cancelled, a
// half press is let go; then the autofocus task ends with `success`.
void canon_end_autofocus(mtpdevice_t& device, bool success);

}  // namespace zw

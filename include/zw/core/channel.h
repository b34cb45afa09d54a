// Channels: variable-length byte records from any number of writer threads to
// one reader thread, through a ring buffer. Records are written and read in
// place; a zero-length record (end of messages) tells the reader that no more
// work will come and is never consumed.
#pragma once

#include "zw/core/core_ag.h"
#include "zw/core/types.h"

namespace zw {

// State of a marker in the ring.
constexpr u32 CHANNELSTATE_Empty = 0;    // free
constexpr u32 CHANNELSTATE_Pending = 1;  // reserved, being filled
constexpr u32 CHANNELSTATE_Ready = 2;    // committed record
constexpr u32 CHANNELSTATE_EOM = 3;      // end-of-messages marker

// The header in front of every record in the ring, at an offset that is a
// multiple of 8. Distances are relative to the marker and taken modulo the
// ring size, so a block of records can move inside the ring unchanged.
struct channelmarker_t {
    u64 num_bytes;  // record size as the writer asked for it
    u64 offset;     // distance from the marker to the record's first byte
    u64 next;       // distance from the marker to the next marker
    u32 state;      // CHANNELSTATE_*
    u32 unused;
};
static_assert(sizeof(channelmarker_t) == 32);

// Size of a fresh ring; rings grow in whole steps of this size.
constexpr u64 CHANNEL_RING_STEP = 1ull << 20;

struct channelimpl_t;

// The handle, usually a member of its owner. flags combines the allocator
// flags (MEMORYFLAG_DoNotTrack, MEMORYFLAG_ZeroClear), passed to every block
// the channel allocates, with the CHANNELFLAG_* bits that steer writing.
struct channel_t {
    channelimpl_t* impl;  // null while closed
    u32 flags;
};

void channel_init(channel_t& obj);
void channel_term(channel_t& obj);
void channel_set_flags(channel_t& obj, u32 flags);
bool channel_open(channel_t& obj);
void channel_close(channel_t& obj);

// Makes the calling thread the channel's reader, or stops it being so.
void channel_attach(channel_t& obj);
void channel_detach(channel_t& obj);
bool channel_is_attached(channel_t& obj);
u64 channel_num_bytes(channel_t& obj);
// Ring bytes taken by records not yet consumed, markers and padding included.
u64 channel_num_pending(channel_t& obj);
bool channel_is_empty(channel_t& obj);
bool channel_is_eom(channel_t& obj);
// An end-of-messages marker has been written, whatever records wait before
// it (channel_is_eom holds once they are read).
bool channel_has_eom(channel_t& obj);
// Drops every record of a detached channel and gives a grown ring back.
void channel_clear(channel_t& obj);

// Reserves len bytes (len >= 1; a record of 0 bytes is refused); on success
// the caller fills *out and calls channel_write_end. flags are per-call
// CHANNELFLAG_* bits.
//
// A writer on another thread waits while the ring is full, except with
// CHANNELFLAG_DoNotWait or when the writer is itself the reader of a channel:
// then the record waits in the channel's overflow list (bounded; past the
// bound the write fails with CHANNELRESULT_Full and a log line).
bool channel_write_begin(channel_t& obj, u32 flags, void** out, u64 len);
void channel_write_end(channel_t& obj);
// For a writer with more records at hand: commits the record in hand, which
// the reader can read at once, and reserves the next as channel_write_begin
// does, keeping the channel between the two when the next one fits. The last
// record of the run ends with channel_write_end. False, with nothing held,
// when the next record cannot be reserved; the record in hand is committed
// either way.
bool channel_write_next(channel_t& obj, u32 flags, void** out, u64 len);
bool channel_write(channel_t& obj, u32 flags, const void* data, u64 len);
bool channel_write_eom(channel_t& obj);
// How the calling thread's last write ended: CHANNELRESULT_Ok, Detached (no
// reader), Full, Busy (DoNotCompete), Refused (empty record) or NoMemory.
u32 channel_last_result();
// Sets what channel_last_result() answers, for layers that refuse a record
// before it reaches a channel (message routing).
void channel_set_last_result(u32 result);

// Reader thread only: the next record, in place; each successful read is
// followed by one channel_read_end before the next read.
bool channel_read_begin(channel_t& obj, void** out, u64* len);
bool channel_wait_read_begin(channel_t& obj, void** out, u64* len, i64 count, u32 unit);
void channel_read_end(channel_t& obj);

// Reader thread only: waiting for a record together with other input, with
// poll(2) or zmq_poll on a descriptor instead of channel_wait_read_begin.
// channel_poll_fd gives the descriptor (made on first call; -1 when the
// channel is closed or none can be made). channel_poll_begin announces the
// wait and is false, announcing nothing, when a record (or the end of
// messages) is already there; from then on a record written makes the
// descriptor readable. channel_poll_end ends the wait and empties the
// descriptor.
int channel_poll_fd(channel_t& obj);
bool channel_poll_begin(channel_t& obj);
void channel_poll_end(channel_t& obj);

// Inner steps, called with the state mutex held.
bool channel_try_reserve(channel_t& obj, void** out, u64 len);
bool channel_resize(channel_t& obj, u64 num_bytes);
void channel_commit(channel_t& obj, bool eom);

}  // namespace zw

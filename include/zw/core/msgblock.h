// Blocks for messages of a photo's size, which a transport can send without
// copying them.
//
// A large message is built in a mapping of its own, backed by huge pages
// where the system gives them: memory fresh from the allocator is faulted in
// 4 KiB at a time as it is written, which costs many times the writing
// itself; a 2 MiB page is one fault. A block is counted: whoever builds in it
// holds it, and so does each transport that sends a message lying in it
// until the message is gone, on whatever thread that happens. The last one to
// let go keeps the block, pages and all, for the next large message (the
// replies of a transfer reuse the few blocks of the replies in flight); kept
// blocks go back to the system once none was taken for a few seconds
// (msgblock_trim) or all at once.
//
// Lending: the owner of a finished message in a block (a message builder, see
// msgbuilder_lend) marks it lent; until the mark is taken back, a transport
// that is handed that message can hold its block (msgblock_retain_lent) and
// send the bytes in place. A lent message does not change from its first send
// on, and its owner builds nothing over it while others hold the block.
#pragma once

#include "zw/core/msg.h"
#include "zw/core/types.h"

namespace zw {

struct msgblock_t;

// Messages from this size on are worth a block of their own.
constexpr u64 MSGBLOCK_MIN_BYTES = 2u << 20;

// A block with room for at least size bytes, held once: a kept one (the
// smallest that fits; it still holds the bytes it carried before) or a new
// mapping. Null when no memory can be had.
msgblock_t* msgblock_acquire(u64 size);
u8* msgblock_data(const msgblock_t* block);
u64 msgblock_room(const msgblock_t* block);
// Lets go of one hold; the last one keeps the block for reuse, or unmaps it
// when enough are kept. Any thread.
void msgblock_release(msgblock_t* block);
// Whether anyone but one holder holds the block.
bool msgblock_is_shared(const msgblock_t* block);
// Unmaps the kept blocks idle for a few seconds, or all kept blocks.
void msgblock_trim(bool all);

// Marks msg, a finished message of num_bytes inside the block, as the
// block's lent message (replacing an earlier mark); false, with nothing
// marked, when it does not lie inside. msgblock_unlend takes the mark back.
bool msgblock_lend(msgblock_t* block, const msg_t* msg);
void msgblock_unlend(msgblock_t* block);
// Another hold on the block of msg when msg is a lent message (the same
// address and size); null otherwise. Let it go with msgblock_release.
msgblock_t* msgblock_retain_lent(const msg_t* msg);

}  // namespace zw

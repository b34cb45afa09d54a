// The pacing of photo chunks asked of one holder (the collecting side): how
// many bytes may be asked of it at once (its window), the rate its chunks
// arrive at, and when its chunks are late or lost. The transfer
// (gridtransfer.cpp) asks, receives and stores; this decides the sizes and
// the waits.
#pragma once

#include "zw/grid/grid.h"

namespace zw {

// Whether the photo's transfer has a chunk request on its way: sent, not
// answered, and neither waiting for room nor waiting to be asked again.
bool gridpacing_chunk_in_flight(gridphoto_t* photo);

// The size of the next chunk of a photo from its node: 0 while the bytes
// already asked of the node fill its window (the photo waits for room).
// A holder that is not a network node is asked for the largest chunk.
u32 gridpacing_chunk_size(grid_t& grid, gridphoto_t* photo, gridnode_t* node);

// A chunk of n bytes, asked at asked_at (ticks), has arrived from the node:
// its rate and window follow what the chunk took, and the chunks asked of
// the node after it wait afresh from now.
void gridpacing_measure(grid_t& grid, gridnode_t* node, u64 n, u64 asked_at);

// The node's chunks came slower than its rate said: the rate and the
// window are halved.
void gridpacing_slow_down(grid_t& grid, gridnode_t* node);

// Halves the node's window when its chunks have stopped coming for much
// longer than the bytes asked of it should take.
void gridpacing_check_late(grid_t& grid, gridnode_t* node);

// Milliseconds a chunk request to the node may go without any chunk
// arriving from it before it is taken for lost and asked again, with
// `more` bytes about to be asked besides those on their way.
u64 gridpacing_chunk_wait_ms(const grid_t& grid, const gridnode_t* node, u64 more);

}  // namespace zw

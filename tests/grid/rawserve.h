// The wire form of the bare ZeroMQ transfer that the transfer benchmark
// measures the grid against: one small request per chunk over PUSH/PULL, and
// the chunk as a two-part reply (this header, then the bytes).
#pragma once

#include <cstdint>

namespace zwtest {

// Asks for `size` bytes at `offset` of file number `file` (the holder's files
// sorted by name); `tag` comes back unchanged.
struct rawrequest_t {
    uint32_t file;
    uint32_t offset;
    uint32_t size;
    uint32_t tag;
};

// The chunk served: its offset after clamping and its length; the length is 0
// past the end or for a file the holder does not have.
struct rawreply_t {
    uint32_t file;
    uint32_t offset;
    uint32_t size;
    uint32_t tag;
};

}  // namespace zwtest

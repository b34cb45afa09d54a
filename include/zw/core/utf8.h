// UTF-8: a lenient bidirectional iterator, a strict decoder and encoder, ASCII classes.
#pragma once

#include <string>

#include "zw/core/types.h"

namespace zw {

constexpr u32 UTF8_INVALID = 0xFFFFFFFFu;
constexpr u32 UTF8_TRUNCATED = 0xFFFFFFFEu;
constexpr u32 UTF8_REPLACEMENT = 0xFFFDu;

struct utf8iterator_t {
    u32 codepoint;
    u64 offset;
    u64 size;
    const char* data;
};

void utf8iterator_init(utf8iterator_t& it);
void utf8iterator_term(utf8iterator_t& it);
bool utf8iterator_begin(utf8iterator_t& it, const char* data, u64 offset);
bool utf8iterator_next(utf8iterator_t& it);
bool utf8iterator_prev(utf8iterator_t& it);
inline u32 utf8iterator_codepoint(const utf8iterator_t& it) { return it.codepoint; }
inline u64 utf8iterator_offset(const utf8iterator_t& it) { return it.offset; }
inline u64 utf8iterator_size(const utf8iterator_t& it) { return it.size; }

u32 utf8_decode_strict(const u8*& cursor, const u8* end);
void utf8_append_codepoint(u32 codepoint, std::string& out);
// Encodes into out (room for 4 bytes); returns the byte count.
u32 utf8_encode(u32 codepoint, char* out);

// Text from outside (a client, a camera, a file) may hold any bytes; what the
// program writes is UTF-8. A byte that starts no valid sequence is replaced by
// U+FFFD on its own, so that the bytes after it are kept.
constexpr u32 UTF8_REPLACEMENT_BYTES = 3;
// Length of the valid sequence at p (1 to 4), 0 when none starts there.
u32 utf8_sequence_length(const u8* p, const u8* end);
bool utf8_is_valid(const char* data, u64 length);
// Bytes the text takes once repaired.
u64 utf8_repaired_length(const char* data, u64 length);
// Writes the repaired text at out (room for utf8_repaired_length bytes);
// returns the end.
char* utf8_repair(const char* data, u64 length, char* out);

bool utf8_is_ascii(u32 cp);
bool utf8_is_digit(u32 cp);
bool utf8_is_space(u32 cp);
u32 utf8_tolower(u32 cp);
u32 utf8_toupper(u32 cp);

}  // namespace zw

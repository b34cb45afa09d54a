// Writes the seed inputs of the message fuzz targets: a few well-formed
// messages into <corpus>/msg_fuzz, and streams of them into
// <corpus>/msgframer_fuzz. Run by hand when the message form changes:
//     build/fuzz/fuzz/write_seeds fuzz/corpus
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "zw/core/context.h"
#include "zw/core/msg.h"
#include "zw/core/msgbuilder.h"

using namespace zw;

namespace {

// Shared by finish and write_seeds; main initialises and locks it before the first message is
// begun and unlocks it after the last.
msgbuilder_t b;

// Closes the outermost object of the message being built. A failed build exits the process with
// code 1, so callers use the result without a null check.
msg_t* finish() {
    msg_t* m = nullptr;
    if (!msgbuilder_end(b, &m) || m == nullptr) {
        std::fprintf(stderr, "write_seeds: a seed message failed to build\n");
        std::exit(1);
    }
    return m;
}

void write_seeds(const char* dir) {
    std::vector<std::vector<u8>> seeds;
    // Copies the message's bytes out before unlocking, so the seed no longer depends on the
    // builder; locking again readies it for the next message and leaves it locked, as main
    // expects.
    auto take = [&](msg_t* m) {
        const u8* p = reinterpret_cast<const u8*>(m);
        seeds.emplace_back(p, p + msg_num_bytes(m));
        msgbuilder_unlock(b);
        msgbuilder_lock(b);
    };
    // The smallest built seed: an object with no fields.
    msgbuilder_begin(b, 2001, MSGDATATYPE_Object);
    take(finish());
    msgbuilder_begin(b, 2002, MSGDATATYPE_Object);
    msgbuilder_add_u32(b, 1, 7);
    msgbuilder_add_bool(b, 2, true);
    msgbuilder_add_s64(b, 3, -9);
    msgbuilder_add_f32(b, 4, 2.5f);
    // Bit 40 lies beyond 32 bits, so a reader that truncates the value gets 0.
    msgbuilder_add_u64(b, 5, 1ull << 40);
    msgbuilder_add_s32(b, 6, -3);
    take(finish());
    stringarray_t sa;
    stringarray_init(sa);
    stringarray_append_cstr(sa, "a");
    stringarray_append_cstr(sa, "bc");
    buffer_t raw;
    buffer_init(raw);
    buffer_set(raw, "\x01\x02\x03", 3);
    msgbuilder_begin(b, 2003, MSGDATATYPE_Object);
    msgbuilder_add_str(b, 1, zw_STR("text"));
    msgbuilder_add_astr(b, 2, sa);
    msgbuilder_add_raw(b, 3, raw);
    // An array holding a number and an object. The two ends below close the inner object, then
    // this array; finish closes the message itself.
    msgbuilder_begin(b, 4, MSGDATATYPE_Array);
    msgbuilder_add_u32(b, 0, 1);
    msgbuilder_begin(b, 0, MSGDATATYPE_Object);
    msgbuilder_add_str(b, 5, zw_STR("deep"));
    msgbuilder_end(b, nullptr);
    msgbuilder_end(b, nullptr);
    take(finish());
    stringarray_term(sa);
    buffer_term(raw);
    // Nested as deeply as a received message may be.
    msgbuilder_begin(b, 2004, MSGDATATYPE_Object);
    // Containers alternate, objects at even i and arrays at odd, with ids 20 to 28. With the outer
    // object that makes ten levels; the innermost, i = 8, is an object.
    for (int i = 0; i < 9; ++i) msgbuilder_begin(b, u16(20 + i), i % 2 ? MSGDATATYPE_Array : MSGDATATYPE_Object);
    msgbuilder_add_u32(b, 0, 9);
    // Closes only these nine, leaving the outer object to finish.
    for (int i = 0; i < 9; ++i) msgbuilder_end(b, nullptr);
    take(finish());

    // Message seeds one by one; framer seeds: a header-only Nack and all three back to back.
    std::vector<u8> nack(64, 0);
    // Zeroed first, so header fields not set below are 0.
    msg_t h{};
    h.marker = MSG_MARKER;
    // Equals the size of the vector, so no payload follows the header.
    h.num_bytes = 64;
    h.msg_type = MSGTYPE_Reply;
    h.flags = MSGFLAG_Nack;
    std::memcpy(nack.data(), &h, 64);
    // Added before the loop, so the Nack also becomes a msg_fuzz file, seed4.
    seeds.push_back(nack);
    const std::string base = dir;
    for (size_t i = 0; i < seeds.size(); ++i) {
        // An ofstream creates no folders: both corpus subfolders must already exist.
        std::ofstream(base + "/msg_fuzz/seed" + std::to_string(i), std::ios::binary)
            .write(reinterpret_cast<const char*>(seeds[i].data()), std::streamsize(seeds[i].size()));
    }
    std::vector<u8> all;
    for (const auto& s : seeds) all.insert(all.end(), s.begin(), s.end());
    std::ofstream(base + "/msgframer_fuzz/seed0", std::ios::binary)
        .write(reinterpret_cast<const char*>(all.data()), std::streamsize(all.size()));
    // A stream of a single message, the one with scalar fields.
    std::ofstream(base + "/msgframer_fuzz/seed1", std::ios::binary)
        .write(reinterpret_cast<const char*>(seeds[1].data()), std::streamsize(seeds[1].size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    context_init();
    msgbuilder_init(b);
    msgbuilder_lock(b);
    write_seeds(argv[1]);
    msgbuilder_unlock(b);
    msgbuilder_term(b);
    context_term();
    return 0;
}

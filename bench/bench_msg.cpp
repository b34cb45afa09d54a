// Messages built and validated per second: a typical camera event with
// numbers, texts and a nested object, built in a reused builder and checked
// the way a message from another computer is checked.
#include <benchmark/benchmark.h>

#include <cstring>

#include "zw/core/context.h"
#include "zw/core/msg.h"
#include "zw/core/msgbuilder.h"
#include "zw/core/msgframer.h"

using namespace zw;

namespace {

// Returns with the builder still locked. The caller finishes with the message first, then calls
// msgbuilder_unlock, and only then may build again.
msg_t* build_event(msgbuilder_t& b, const string_t& name, const stringarray_t& list) {
    msgbuilder_lock(b);
    msgbuilder_begin(b, 2040, MSGDATATYPE_Object);
    msgbuilder_add_str(b, 1000, name);
    msgbuilder_add_u32(b, 1001, 3);
    msgbuilder_add_bool(b, 1002, true);
    // Field ids run from 1010 to 1023, clear of 1000 to 1002 used above.
    for (u16 i = 0; i < 14; ++i) {
        msgbuilder_begin(b, u16(1010 + i), MSGDATATYPE_Object);
        msgbuilder_add_str(b, 2000, name);
        msgbuilder_add_astr(b, 2001, list);
        msgbuilder_add_s64(b, 2002, -s64(i));
        msgbuilder_add_f32(b, 2003, 1.5f * float(i));
        // Closing a nested object yields no message, hence the null; only the outermost end below
        // fills in m.
        msgbuilder_end(b, nullptr);
    }
    msg_t* m = nullptr;
    msgbuilder_end(b, &m);
    return m;
}

// Sets up the context before the builder, name and list, and tears down in reverse, so
// context_term comes last.
struct Fixture {
    msgbuilder_t b;
    string_t name;
    stringarray_t list;
    Fixture() {
        context_init();
        msgbuilder_init(b);
        string_init_cstr(name, "Canon EOS R5 0123456789");
        stringarray_init(list);
        for (const char* s : {"1/125", "1/250", "1/500", "1/1000", "1/2000"}) stringarray_append_cstr(list, s);
    }
    ~Fixture() {
        stringarray_term(list);
        string_term(name);
        msgbuilder_term(b);
        context_term();
    }
};

void BM_MsgBuild(benchmark::State& state) {
    Fixture fx;
    for (auto _ : state) {
        msg_t* m = build_event(fx.b, fx.name, fx.list);
        benchmark::DoNotOptimize(m);
        // Unlocks inside the loop because build_event locks the builder again on the next pass.
        msgbuilder_unlock(fx.b);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MsgBuild);

void BM_MsgValidate(benchmark::State& state) {
    Fixture fx;
    // Built once outside the timed loop; the builder stays locked until the loop has finished
    // reading m.
    msg_t* m = build_event(fx.b, fx.name, fx.list);
    const u64 bytes = msg_num_bytes(m);
    for (auto _ : state) {
        msg_t* received = msg_from_bytes(static_cast<void*>(m), bytes);
        benchmark::DoNotOptimize(msg_validate(received));
    }
    msgbuilder_unlock(fx.b);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(s64(state.iterations() * bytes));
}
BENCHMARK(BM_MsgValidate);

void BM_MsgBuildAndValidate(benchmark::State& state) {
    Fixture fx;
    for (auto _ : state) {
        msg_t* m = build_event(fx.b, fx.name, fx.list);
        // Validation reads the message in place, so it has to come before the unlock.
        benchmark::DoNotOptimize(msg_validate(msg_from_bytes(static_cast<void*>(m), msg_num_bytes(m))));
        msgbuilder_unlock(fx.b);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MsgBuildAndValidate);

void BM_MsgFrameAndRead(benchmark::State& state) {
    Fixture fx;
    msg_t* m = build_event(fx.b, fx.name, fx.list);
    const u64 bytes = msg_num_bytes(m);
    msgframer_t f;
    msgframer_init(f);
    for (auto _ : state) {
        // Empties the framer on each pass, so msgframer_next returns the message copied in this
        // pass and nothing piles up.
        msgframer_clear(f);
        u8* room = nullptr;
        msgframer_reserve(f, bytes, &room);
        // The copy stands in for bytes arriving from a socket and is part of the measured time.
        // Reserve supplies the room, and commit then declares how many bytes were written.
        std::memcpy(room, m, bytes);
        msgframer_commit(f, bytes);
        msg_t* framed = msgframer_next(f);
        u32 v = 0;
        // Reads field 1001, which build_event set to 3, from the framed copy rather than from m.
        msgdata_get_u32(msg_data(framed), nullptr, 1001, v);
        benchmark::DoNotOptimize(v);
    }
    msgframer_term(f);
    msgbuilder_unlock(fx.b);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MsgFrameAndRead);

}  // namespace

BENCHMARK_MAIN();

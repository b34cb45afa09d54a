// The tagged allocator: guards, reports, leak and peak figures, double release.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "test_support.h"
#include "zw/core/asan.h"
#include "zw/core/memory.h"
#include "zw/core/string.h"

using namespace zw;
using MemoryTest = zwtest::CoreTest;
using zwtest::StdoutCapture;

namespace {

// Builds the text a report on one block must contain, for the tests to search for in captured
// stdout. Tag, sequence number, size and pointer all take part, so a report on another block can't
// satisfy the search. The cast makes the size fit %llu whatever type u64 is.
std::string block_text(const char* what, const char* tag, u32 seq, u64 size, void* ptr) {
    char buf[256];
    std::snprintf(buf, sizeof(buf), "%s: tag=%s seq=%u size=%llu, ptr=%p", what, tag, seq,
                  static_cast<unsigned long long>(size), ptr);
    return buf;
}

// The header sits HEADER_SIZE bytes before the pointer the caller holds. The tests read the number
// while the block is still live and keep it for the later comparison.
u32 seq_of(void* ptr) { return reinterpret_cast<blockheader_t*>(static_cast<u8*>(ptr) - HEADER_SIZE)->seq; }

}  // namespace

TEST_F(MemoryTest, AllocGivesAlignedTaggedBlocks) {
    for (u64 alignment : {0ull, 1ull, 2ull, 4ull, 8ull, 16ull, 32ull, 64ull}) {
        void* p = memory_alloc(24, alignment, memorytag("tst"), 0);
        ASSERT_NE(p, nullptr);
        // Requests below 8 are raised to 8, zero included: 0, 1, 2 and 4 all expect 8, while 32
        // expects 32.
        u64 expected = alignment > 8 ? alignment : 8;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % expected, 0u) << alignment;
        EXPECT_EQ(memory_num_bytes(p), 24u);
        EXPECT_EQ(memory_refcount(p), 1u);
        memory_release(p);
    }
    // Null must be accepted by all four calls; the two queries answer 0.
    EXPECT_EQ(memory_refcount(nullptr), 0u);
    EXPECT_EQ(memory_num_bytes(nullptr), 0u);
    memory_retain(nullptr);
    memory_release(nullptr);
}

TEST_F(MemoryTest, BadRequestsAreReportedAndStillServed) {
    StdoutCapture out;
    void* zero = memory_alloc(0, 8, memorytag("tst"), 0);
    // A tag may use only its low 24 bits. Setting the top byte triggers the assertion, and the
    // header check further down expects that byte to have been stripped.
    void* tagged = memory_alloc(8, 8, 0xFF000000u | memorytag("tst"), 0);
    std::string text = out.take();
    ASSERT_NE(zero, nullptr);
    ASSERT_NE(tagged, nullptr);
    EXPECT_NE(text.find(": ASSERT: num_bytes > 0\n"), std::string::npos);
    EXPECT_NE(text.find(": ASSERT: (tag & 0xFF000000) == 0\n"), std::string::npos);
    auto* hdr = reinterpret_cast<blockheader_t*>(static_cast<u8*>(tagged) - HEADER_SIZE);
    EXPECT_EQ(hdr->tag, memorytag("tst"));
    memory_release(zero);
    memory_release(tagged);
}

TEST_F(MemoryTest, TramplingIsReportedWhenTheBlockIsFreed) {
    // one byte past the end
    u8* p = static_cast<u8*>(memory_alloc(12, 1, memorytag("tst"), 0));
    const u32 seq = seq_of(p);
    // With size 12 the valid bytes are 0 to 11, so this hits the first byte behind the block. The
    // trailing guard has to start right there, without padding, for a one-byte overrun to be
    // noticed.
    p[12] = 0x55;
    StdoutCapture out;
    memory_release(p);
    std::string text = out.take();
    EXPECT_NE(text.find(block_text("memory trampling detected post", "tst", seq, 12, p)), std::string::npos) << text;
    EXPECT_EQ(text.find("double free"), std::string::npos);

    // the leading guard
    u8* q = static_cast<u8*>(memory_alloc(16, 8, memorytag("tsq"), 0));
    const u32 seq_q = seq_of(q);
    // Damage in front of the block is reported twice, as a double free and as trampling, whereas
    // damage behind it must not mention a double free.
    q[-1] = 0;
    StdoutCapture out2;
    memory_release(q);
    text = out2.take();
    EXPECT_NE(text.find(block_text("double free detected", "tsq", seq_q, 16, q)), std::string::npos) << text;
    EXPECT_NE(text.find(block_text("memory trampling detected pre", "tsq", seq_q, 16, q)), std::string::npos);
    // Releasing damaged blocks must leave the two block counts in agreement.
    EXPECT_EQ(context_instance().counters.num_blocks.load(), context_instance().memory.num_blocks);
}

TEST_F(MemoryTest, DoubleReleaseIsReportedAndNeverFreesTwice) {
    void* keep = memory_alloc(32, 8, memorytag("kep"), 0);
    void* p = memory_alloc(32, 8, memorytag("dbl"), 0);
    const u32 seq = seq_of(p);
    // Counts both blocks. The first release takes it to live - 1, and the two repeats must leave
    // it there.
    const u32 live = context_instance().memory.num_blocks;
    memory_release(p);
    EXPECT_EQ(context_instance().memory.num_blocks, live - 1);
    StdoutCapture out;
    memory_release(p);  // second release: reported, list and heap untouched
    memory_release(p);  // and a third
    std::string text = out.take();
    std::string line = block_text("double free detected", "dbl", seq, 32, p);
    // Both repeats print the same line, so the second search starts one character after the first
    // match; otherwise it would find the same report again.
    size_t first = text.find(line);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find(line, first + 1), std::string::npos);
    EXPECT_EQ(context_instance().memory.num_blocks, live - 1);
    // keep was allocated before p, so unlinking p makes it the head of the list.
    EXPECT_EQ(context_instance().memory.head, reinterpret_cast<blockheader_t*>(static_cast<u8*>(keep) - HEADER_SIZE));
    memory_release(keep);
}

// A released block waits in the quarantine, but AddressSanitizer still sees
// it as freed: a write into it ends the program with a report.
TEST_F(MemoryTest, WriteIntoReleasedBlockIsReportedBySanitizer) {
#ifndef ZW_ASAN
    GTEST_SKIP() << "needs AddressSanitizer";
#else
    // In this style the child process runs the test again from its start, so it does its own
    // allocation and release before the fatal write.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // volatile stops the compiler from dropping writes whose result is never read.
    auto* p = static_cast<volatile u8*>(memory_alloc(48, 8, memorytag("uaf"), 0));
    p[0] = 1;
    memory_release(const_cast<u8*>(p));
    EXPECT_DEATH(p[10] = 2, "use-after-poison");
#endif
}

TEST_F(MemoryTest, RetainingADoNotShareBlockIsReportedButCounted) {
    void* p = memory_alloc(8, 8, memorytag("tst"), BUFFERFLAG_DoNotShare);
    StdoutCapture out;
    memory_retain(p);
    EXPECT_NE(out.take().find(": ASSERT: (ref->flags & BUFFERFLAG_DoNotShare) == 0\n"), std::string::npos);
    // The assertion only reports: the count still goes from 1 to 2, so two releases are needed.
    EXPECT_EQ(memory_refcount(p), 2u);
    memory_release(p);
    EXPECT_EQ(memory_refcount(p), 1u);
    memory_release(p);
}

TEST_F(MemoryTest, FreeCallbackRunsOnceAtTheLastRelease) {
    // A lambda without captures can't reach locals, so it records its results in statics. They
    // outlive the test, hence the reset of calls for repeated runs.
    static int calls;
    static void* seen;
    calls = 0;
    int user = 7;
    void* p = memory_alloc(8, 8, memorytag("tst"), MEMORYFLAG_ZeroClear);
    EXPECT_EQ(*static_cast<u64*>(p), 0u);
    memory_set_atfree(
        p,
        [](void* ptr, void* ctx) {
            ++calls;
            seen = ptr;
            EXPECT_EQ(*static_cast<int*>(ctx), 7);
        },
        &user);
    // The count goes 1, 2, 1, 0, and the callback may run only on the last step. user must stay
    // alive until then.
    memory_retain(p);
    memory_release(p);
    EXPECT_EQ(calls, 0);
    memory_release(p);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, p);
}

TEST_F(MemoryTest, CsvDumpListsEveryLiveBlockNewestFirst) {
    std::string path = zwtest::make_temp_dir("csv") + "/dump.csv";
    string_scope_t p(path.c_str());
    void* a = memory_alloc(11, 8, memorytag("aaa"), 0);
    // The flag doesn't keep a block out of the dump; as the newer of the two, this one is listed
    // first.
    void* b = memory_alloc(22, 8, memorytag("bbb"), MEMORYFLAG_DoNotTrack);
    memory_dump_csv(p);
    std::ifstream in(path);
    std::string header, first, second;
    std::getline(in, header);
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(header, "seq, tag, size, ptr");
    char expect[128];
    std::snprintf(expect, sizeof(expect), "%u, bbb, 22, %p", seq_of(b), b);
    EXPECT_EQ(first, expect);
    std::snprintf(expect, sizeof(expect), "%u, aaa, 11, %p", seq_of(a), a);
    EXPECT_EQ(second, expect);
    memory_release(b);
    memory_release(a);
}

// Starts and ends the context itself, because the report under test is printed by context_term.
TEST(Memory, LeakReportAndPeakAtTheEndOfARun) {
    context_init();
    void* older = memory_alloc(100, 8, memorytag("old"), 0);
    void* newer = memory_alloc(200, 8, memorytag("new"), 0);
    void* untracked = memory_alloc(300, 8, memorytag("utr"), MEMORYFLAG_DoNotTrack);
    // Released before the end, so it is no leak, yet it still raises the peak: 100 + 200 + 300 +
    // 1048576 = 1049176 bytes, the lower bound checked below.
    void* freed = memory_alloc(1048576, 8, memorytag("big"), 0);
    memory_release(freed);
    // Sequence numbers and counters are copied now, while the context is still running, to be
    // compared with the text printed when it ends.
    const u32 seq_old = seq_of(older), seq_new = seq_of(newer);
    const u32 allocs = context_instance().memory.num_allocs;
    const u32 peak_blocks = context_instance().memory.peak_blocks;
    const u64 peak_bytes = context_instance().memory.peak_bytes;
    StdoutCapture out;
    context_term();
    std::string text = out.take();

    size_t pos_new = text.find(block_text("memory leak", "new", seq_new, 200, newer));
    size_t pos_old = text.find(block_text("memory leak", "old", seq_old, 100, older));
    ASSERT_NE(pos_new, std::string::npos) << text;
    ASSERT_NE(pos_old, std::string::npos);
    EXPECT_LT(pos_new, pos_old);  // newest first
    // Three blocks are still live, but the untracked one is neither named nor counted, which
    // leaves 2 leaks.
    EXPECT_EQ(text.find("tag=utr"), std::string::npos);
    EXPECT_NE(text.find("Error:  0] 2 unfreed memory allocations\n"), std::string::npos);
    char summary[160];
    // The division is done in float and then widened, so that rounding to two decimals agrees with
    // the printed figure; 1049176 bytes would give 1.00.
    std::snprintf(summary, sizeof(summary), "Info:  0] memory usage: %.02f MB peak (%u blocks), %u allocs, 2 leaks\n",
                  double(float(peak_bytes) / 1048576.0f), peak_blocks, allocs);
    EXPECT_NE(text.find(summary), std::string::npos) << text;
    EXPECT_GE(peak_bytes, 1048576u + 600u);

    // the blocks outlived the core: hand them back to the system directly
    for (void* p : {older, newer, untracked}) std::free(static_cast<u8*>(p) - HEADER_SIZE);
}

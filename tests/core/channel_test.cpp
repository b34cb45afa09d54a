#include "zw/core/channel.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "zw/core/log.h"

using namespace zw;

namespace {

constexpr u64 MiB = 1ull << 20;

// Runs f on a thread of its own that has entered the core, and waits for it.
template <typename F>
void on_other_thread(F f) {
    std::thread t([&] {
        context_init();
        f();
        context_term();
    });
    t.join();
}

std::vector<u8> pattern(u64 len, u32 seed) {
    std::vector<u8> v(len);
    for (u64 i = 0; i < len; ++i) v[i] = u8(seed * 31 + i * 7);
    return v;
}

bool write_pattern(channel_t& ch, u32 flags, u64 len, u32 seed) {
    std::vector<u8> v = pattern(len, seed);
    return channel_write(ch, flags, v.data(), len);
}

// Reads the next record and checks that it is the pattern (len, seed);
// returns where its bytes lay in the ring.
const u8* read_pattern(channel_t& ch, u64 len, u32 seed) {
    void* ptr = nullptr;
    u64 n = 0;
    EXPECT_TRUE(channel_wait_read_begin(ch, &ptr, &n, 0, TIMEUNIT_Infinite));
    EXPECT_EQ(n, len);
    if (ptr && n == len) {
        EXPECT_EQ(std::memcmp(ptr, pattern(len, seed).data(), len), 0) << "seed " << seed;
    }
    channel_read_end(ch);
    return static_cast<const u8*>(ptr);
}

class ChannelTest : public zwtest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        channel_init(ch);
    }
    void TearDown() override {
        channel_detach(ch);
        channel_close(ch);
        channel_term(ch);
        CoreTest::TearDown();
    }
    channel_t ch;
};

}  // namespace

TEST_F(ChannelTest, LifecycleAndSmallRecord) {
    EXPECT_FALSE(channel_is_attached(ch));
    EXPECT_EQ(channel_num_bytes(ch), 0u);
    EXPECT_TRUE(channel_is_empty(ch));
    EXPECT_FALSE(channel_is_eom(ch));

    ASSERT_TRUE(channel_open(ch));
    EXPECT_TRUE(channel_open(ch));
    EXPECT_EQ(channel_num_bytes(ch), MiB);
    EXPECT_TRUE(channel_is_empty(ch));
    EXPECT_FALSE(channel_is_eom(ch));
    EXPECT_FALSE(write_pattern(ch, 0, 5, 1)) << "no reader attached";
    EXPECT_TRUE(channel_is_empty(ch));

    channel_attach(ch);
    EXPECT_TRUE(channel_is_attached(ch));
    void* ptr = nullptr;
    u64 len = 7;
    EXPECT_FALSE(channel_read_begin(ch, &ptr, &len));
    EXPECT_EQ(ptr, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_FALSE(channel_wait_read_begin(ch, &ptr, &len, 0, TIMEUNIT_Zero));
    EXPECT_FALSE(channel_wait_read_begin(ch, &ptr, &len, 2, TIMEUNIT_Milliseconds));

    // 5 bytes take 8 plus the marker.
    ASSERT_TRUE(write_pattern(ch, 0, 5, 1));
    EXPECT_EQ(channel_num_pending(ch), 40u);
    EXPECT_FALSE(channel_is_empty(ch));
    read_pattern(ch, 5, 1);
    EXPECT_TRUE(channel_is_empty(ch));

    // Closing an attached channel is reported.
    zwtest::StdoutCapture out;
    channel_close(ch);
    EXPECT_NE(out.take().find("ASSERT: impl->is_attached == false"), std::string::npos);
}

TEST_F(ChannelTest, EndOfMessagesIsNeverConsumed) {
    ASSERT_TRUE(channel_open(ch));
    channel_attach(ch);
    ASSERT_TRUE(write_pattern(ch, 0, 100, 1));
    EXPECT_FALSE(channel_has_eom(ch));
    ASSERT_TRUE(channel_write_eom(ch));
    ASSERT_TRUE(write_pattern(ch, 0, 100, 2));
    EXPECT_FALSE(channel_is_eom(ch)) << "a record is still ahead of the marker";
    EXPECT_TRUE(channel_has_eom(ch)) << "the marker has come, behind the record";

    read_pattern(ch, 100, 1);
    EXPECT_TRUE(channel_is_eom(ch));
    EXPECT_TRUE(channel_has_eom(ch));
    for (int i = 0; i < 3; ++i) {
        void* ptr = &ch;
        u64 len = 1;
        EXPECT_FALSE(channel_read_begin(ch, &ptr, &len));
        EXPECT_EQ(ptr, nullptr);
        EXPECT_EQ(len, 0u);
        EXPECT_FALSE(channel_wait_read_begin(ch, &ptr, &len, 0, TIMEUNIT_Infinite)) << "returns at once";
        EXPECT_TRUE(channel_is_eom(ch));
    }
    // The marker alone occupies 32 bytes; the record behind it stays unread.
    EXPECT_EQ(channel_num_pending(ch), 32u + 104u + 32u);
}

// The descriptor a reader polls together with other input: quiet while
// nothing comes, readable once a record from another thread arrives during
// the announced wait, empty again after the wait ends.
TEST_F(ChannelTest, PollDescriptorWakesTheReaderForRecordsAndTheEnd) {
    EXPECT_EQ(channel_poll_fd(ch), -1) << "closed";
    EXPECT_FALSE(channel_poll_begin(ch));
    ASSERT_TRUE(channel_open(ch));
    channel_attach(ch);
    const int fd = channel_poll_fd(ch);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(channel_poll_fd(ch), fd);
    auto readable = [fd](int ms) {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, ms) == 1;
    };

    ASSERT_TRUE(write_pattern(ch, 0, 16, 1));
    EXPECT_FALSE(channel_poll_begin(ch)) << "a record is already there";
    read_pattern(ch, 16, 1);

    ASSERT_TRUE(channel_poll_begin(ch));
    EXPECT_FALSE(readable(20));
    channel_poll_end(ch);

    for (int round = 0; round < 2; ++round) {
        const bool eom = round == 1;
        ASSERT_TRUE(channel_poll_begin(ch));
        std::thread writer([&] {
            context_init();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_TRUE(eom ? channel_write_eom(ch) : write_pattern(ch, 0, 24, 2));
            context_term();
        });
        EXPECT_TRUE(readable(10000)) << round;
        writer.join();
        channel_poll_end(ch);
        EXPECT_FALSE(readable(0)) << "emptied by the end of the wait";
        if (!eom) read_pattern(ch, 24, 2);
    }
    EXPECT_TRUE(channel_is_eom(ch));
    EXPECT_FALSE(channel_poll_begin(ch)) << "the end of messages is already there";
}

// Writes from another thread with CHANNELFLAG_DoNotWait never grow the ring,
// which makes the exact space rules visible.
TEST_F(ChannelTest, ExactFitAndWrapToStart) {
    ASSERT_TRUE(channel_open(ch));
    channel_attach(ch);
    const u64 N = MiB;
    bool ok_more = true, ok_exact = false;
    on_other_thread([&] {
        ok_more = write_pattern(ch, CHANNELFLAG_DoNotWait, N - 63, 1);
        ok_exact = write_pattern(ch, CHANNELFLAG_DoNotWait, N - 64, 2);
    });
    EXPECT_FALSE(ok_more) << "one byte more than the free space";
    ASSERT_TRUE(ok_exact) << "record plus following marker exactly fill the ring";
    const u8* base = read_pattern(ch, N - 64, 2) - sizeof(channelmarker_t);
    EXPECT_EQ(channel_num_bytes(ch), N);

    // The marker at put now sits at the very end: the next record's bytes go
    // to the start of the ring.
    on_other_thread([&] { ok_exact = write_pattern(ch, CHANNELFLAG_DoNotWait, 1000, 3); });
    ASSERT_TRUE(ok_exact);
    // Free space between put (1000) and get (N - 32): exactly N - 1096 bytes.
    on_other_thread([&] {
        ok_more = write_pattern(ch, CHANNELFLAG_DoNotWait, N - 1095, 4);
        ok_exact = write_pattern(ch, CHANNELFLAG_DoNotWait, N - 1096, 5);
    });
    EXPECT_FALSE(ok_more);
    ASSERT_TRUE(ok_exact);

    // Without DoNotWait a writer into the full ring completes once the reader
    // has freed space.
    std::atomic<bool> written{false};
    std::thread writer([&] {
        context_init();
        written = write_pattern(ch, 0, 2000, 6);
        context_term();
    });
    EXPECT_EQ(read_pattern(ch, 1000, 3), base);
    read_pattern(ch, N - 1096, 5);
    read_pattern(ch, 2000, 6);
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_TRUE(channel_is_empty(ch));
    EXPECT_EQ(channel_num_bytes(ch), N);
}

TEST_F(ChannelTest, ReaderThreadGrowsRingAtOnce) {
    log_set_levels(LOGLEVEL_Verbose, LOGCATEGORY_General, true);
    zwtest::StdoutCapture out;
    ASSERT_TRUE(channel_open(ch));  // channel[0] is the log's
    channel_attach(ch);
    ASSERT_TRUE(write_pattern(ch, 0, 600000, 1));
    ASSERT_TRUE(write_pattern(ch, 0, 600000, 2));
    // max(2 * 600000 + 1 MiB, 4 * 600000) raised to whole MiB.
    EXPECT_EQ(channel_num_bytes(ch), 3 * MiB);

    // While a record is being read the ring cannot move: the write fails.
    void* ptr = nullptr;
    u64 len = 0;
    ASSERT_TRUE(channel_read_begin(ch, &ptr, &len));
    EXPECT_FALSE(write_pattern(ch, 0, 3 * MiB, 3));
    channel_read_end(ch);
    read_pattern(ch, 600000, 2);
    EXPECT_TRUE(channel_is_empty(ch));

    const std::string text = out.take();
    EXPECT_NE(text.find("resizing channel[1] (1048576 to 3145728)"), std::string::npos) << text;
    EXPECT_NE(text.find("ASSERT: impl.red == 0"), std::string::npos);
}

TEST_F(ChannelTest, GrowingWrappedRingKeepsOrder) {
    ASSERT_TRUE(channel_open(ch));
    channel_attach(ch);
    ASSERT_TRUE(write_pattern(ch, 0, 400000, 1));
    ASSERT_TRUE(write_pattern(ch, 0, 400000, 2));
    read_pattern(ch, 400000, 1);
    // Does not fit behind the second record, fits before get: wraps.
    ASSERT_TRUE(write_pattern(ch, 0, 300000, 3));
    EXPECT_EQ(channel_num_bytes(ch), MiB);
    // Fits nowhere: the reader thread grows the wrapped ring.
    ASSERT_TRUE(write_pattern(ch, 0, 600000, 4));
    EXPECT_EQ(channel_num_bytes(ch), 3 * MiB);
    ASSERT_TRUE(write_pattern(ch, 0, 10, 5));

    read_pattern(ch, 400000, 2);
    read_pattern(ch, 300000, 3);
    read_pattern(ch, 600000, 4);
    read_pattern(ch, 10, 5);
    EXPECT_TRUE(channel_is_empty(ch));
}

TEST_F(ChannelTest, LargeRecordFromOtherThreadGrowsOnceDrained) {
    ASSERT_TRUE(channel_open(ch));
    channel_attach(ch);
    ASSERT_TRUE(write_pattern(ch, 0, 1000, 1));
    bool no_wait = true;
    on_other_thread([&] { no_wait = write_pattern(ch, CHANNELFLAG_DoNotWait, 2 * MiB, 2); });
    EXPECT_FALSE(no_wait);

    std::atomic<bool> written{false};
    std::thread writer([&] {
        context_init();
        written = write_pattern(ch, 0, 2 * MiB, 3);
        context_term();
    });
    read_pattern(ch, 1000, 1);
    read_pattern(ch, 2 * MiB, 3);
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(channel_num_bytes(ch), 8 * MiB);
    // Given back once small records follow the large one.
    on_other_thread([&] {
        for (u32 i = 0; i < 16; ++i) EXPECT_TRUE(write_pattern(ch, 0, 100, 10 + i));
    });
    for (u32 i = 0; i < 16; ++i) read_pattern(ch, 100, 10 + i);
    EXPECT_EQ(channel_num_bytes(ch), 1 * MiB);
}

TEST_F(ChannelTest, ManyWritersOneReader) {
    ASSERT_TRUE(channel_open(ch));
    channel_attach(ch);
    constexpr u32 WRITERS = 4;
    constexpr u32 RECORDS = 20000;
    // Each record: writer, sequence number, then a pattern; every 500th is
    // large so that writers also wait for space. The last two writers hand
    // their records over in runs of up to eight with channel_write_next, so
    // runs also meet a full ring and records too large for it.
    auto record_len = [](u32 seq) -> u64 { return seq % 500 == 499 ? 200000 : 8 + (seq * 37) % 300; };
    std::vector<std::thread> writers;
    std::atomic<u32> failures{0};
    for (u32 w = 0; w < WRITERS; ++w) {
        writers.emplace_back([&, w] {
            context_init();
            bool held = false;  // a run's record is reserved
            void* out = nullptr;
            for (u32 seq = 0; seq < RECORDS; ++seq) {
                const u64 len = record_len(seq);
                std::vector<u8> v = pattern(len, w * RECORDS + seq);
                std::memcpy(v.data(), &w, 4);
                std::memcpy(v.data() + 4, &seq, 4);
                if (w >= 2) {
                    held = held ? channel_write_next(ch, 0, &out, len) : channel_write_begin(ch, 0, &out, len);
                    if (!held) {
                        failures++;
                        continue;
                    }
                    std::memcpy(out, v.data(), len);
                    if (seq % 8 == 7 || seq + 1 == RECORDS) {
                        channel_write_end(ch);
                        held = false;
                    }
                } else if (seq % 2) {
                    void* out = nullptr;
                    if (!channel_write_begin(ch, 0, &out, len)) {
                        failures++;
                        continue;
                    }
                    std::memcpy(out, v.data(), len);
                    channel_write_end(ch);
                } else if (!channel_write(ch, 0, v.data(), len)) {
                    failures++;
                }
            }
            context_term();
        });
    }
    u32 next[WRITERS] = {};
    u32 bad = 0;
    for (u32 n = 0; n < WRITERS * RECORDS; ++n) {
        void* ptr = nullptr;
        u64 len = 0;
        ASSERT_TRUE(channel_wait_read_begin(ch, &ptr, &len, 0, TIMEUNIT_Infinite));
        u32 w = 0, seq = 0;
        std::memcpy(&w, ptr, 4);
        std::memcpy(&seq, static_cast<u8*>(ptr) + 4, 4);
        ASSERT_LT(w, WRITERS);
        ASSERT_EQ(seq, next[w]) << "writer " << w;
        next[w] += 1;
        std::vector<u8> v = pattern(len, w * RECORDS + seq);
        if (len != record_len(seq) || std::memcmp(static_cast<u8*>(ptr) + 8, v.data() + 8, len - 8) != 0) bad++;
        channel_read_end(ch);
    }
    for (auto& t : writers) t.join();
    EXPECT_EQ(failures, 0u);
    EXPECT_EQ(bad, 0u);
    EXPECT_TRUE(channel_is_empty(ch));

    on_other_thread([&] { EXPECT_TRUE(channel_write_eom(ch)); });
    void* ptr = nullptr;
    u64 len = 0;
    EXPECT_FALSE(channel_wait_read_begin(ch, &ptr, &len, 0, TIMEUNIT_Infinite));
    EXPECT_TRUE(channel_is_eom(ch));
}

// Runs of records where the writer does not hold the write mutex alone: the
// reader thread's own run that must grow the ring, and a run into a channel
// without a write lock. Last, a run that must wake a sleeping reader.
TEST_F(ChannelTest, RunsOfRecordsWithoutAWriteLockOfTheirOwn) {
    ASSERT_TRUE(channel_open(ch));
    channel_attach(ch);
    auto run = [&](const std::vector<u64>& lens, u32 seed) {
        void* out = nullptr;
        for (size_t k = 0; k < lens.size(); ++k) {
            const bool held =
                k == 0 ? channel_write_begin(ch, 0, &out, lens[k]) : channel_write_next(ch, 0, &out, lens[k]);
            ASSERT_TRUE(held) << "record " << k;
            std::memcpy(out, pattern(lens[k], seed + u32(k)).data(), lens[k]);
        }
        channel_write_end(ch);
    };
    // As two single writes would: max(2 * 600000 + 1 MiB, 4 * 600000) raised
    // to whole MiB.
    run({600000, 600000}, 10);
    EXPECT_EQ(channel_num_bytes(ch), 3 * MiB);
    read_pattern(ch, 600000, 10);
    read_pattern(ch, 600000, 11);

    channel_detach(ch);
    channel_close(ch);
    channel_set_flags(ch, CHANNELFLAG_DisableWriteLock);
    ASSERT_TRUE(channel_open(ch));
    channel_attach(ch);
    on_other_thread([&] { run({5, 300, 70000}, 20); });
    read_pattern(ch, 5, 20);
    read_pattern(ch, 300, 21);
    read_pattern(ch, 70000, 22);
    EXPECT_TRUE(channel_is_empty(ch));

    // A wait that runs out makes the next wait sleep at once; the writer's
    // run may come before or while the reader sleeps, and must reach it. Its
    // third record does not fit the ring until the reader has read.
    channel_detach(ch);
    channel_close(ch);
    channel_set_flags(ch, 0);
    ASSERT_TRUE(channel_open(ch));
    channel_attach(ch);
    void* ptr = nullptr;
    u64 len = 0;
    EXPECT_FALSE(channel_wait_read_begin(ch, &ptr, &len, 1, TIMEUNIT_Milliseconds));
    std::thread writer([&] {
        context_init();
        run({64, 400000, 400000, 400000}, 30);
        context_term();
    });
    read_pattern(ch, 64, 30);
    for (u32 k = 1; k < 4; ++k) read_pattern(ch, 400000, 30 + k);
    writer.join();
    EXPECT_TRUE(channel_is_empty(ch));
}

TEST_F(ChannelTest, DoNotCompeteAndPerCallFlags) {
    ASSERT_TRUE(channel_open(ch));
    channel_attach(ch);
    void* out = nullptr;
    ASSERT_TRUE(channel_write_begin(ch, 0, &out, 4));
    std::memcpy(out, "abcd", 4);
    bool competed = true;
    on_other_thread([&] { competed = write_pattern(ch, CHANNELFLAG_DoNotCompete, 8, 1); });
    EXPECT_FALSE(competed) << "another writer holds the channel";
    channel_write_end(ch);
    on_other_thread([&] { competed = write_pattern(ch, CHANNELFLAG_DoNotCompete, 8, 1); });
    EXPECT_TRUE(competed);

    // The write lock cannot be switched off per call: reported and ignored.
    zwtest::StdoutCapture capture;
    EXPECT_TRUE(write_pattern(ch, CHANNELFLAG_DisableWriteLock, 8, 2));
    EXPECT_NE(capture.take().find("ASSERT: (flags & CHANNELFLAG_DisableWriteLock) == 0"), std::string::npos);

    void* ptr = nullptr;
    u64 len = 0;
    ASSERT_TRUE(channel_read_begin(ch, &ptr, &len));
    EXPECT_EQ(std::string(static_cast<char*>(ptr), len), "abcd");
    channel_read_end(ch);
    read_pattern(ch, 8, 1);
    read_pattern(ch, 8, 2);
}

// A record of no bytes would stay at the head for good: it is refused, and
// records around it pass.
TEST_F(ChannelTest, EmptyRecordIsRefused) {
    ASSERT_TRUE(channel_open(ch));
    channel_attach(ch);
    ASSERT_TRUE(write_pattern(ch, 0, 3, 1));
    zwtest::StdoutCapture capture;
    void* out = &ch;
    EXPECT_FALSE(channel_write_begin(ch, 0, &out, 0));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(channel_last_result(), CHANNELRESULT_Refused);
    bool other = true;
    on_other_thread([&] { other = channel_write(ch, 0, "", 0); });
    EXPECT_FALSE(other);
    const std::string text = capture.take();
    EXPECT_NE(text.find("refused empty record for channel["), std::string::npos) << text;
    ASSERT_TRUE(write_pattern(ch, 0, 4, 2));
    read_pattern(ch, 3, 1);
    read_pattern(ch, 4, 2);
    EXPECT_TRUE(channel_is_empty(ch));
    EXPECT_FALSE(channel_is_eom(ch));
}

// Two threads, each the reader of its own channel, that write to each other
// far more than a ring holds before either reads: neither waits for the
// other; every record arrives, in order.
TEST_F(ChannelTest, TwoReadersWritingToEachOtherNeverWait) {
    constexpr u32 RECORDS = 30000;
    constexpr u64 LEN = 100;
    channel_t other;
    channel_init(other);
    ASSERT_TRUE(channel_open(ch));
    ASSERT_TRUE(channel_open(other));
    channel_attach(ch);
    std::atomic<bool> other_ready{false};
    std::atomic<u32> failures{0};
    auto send_all = [&](channel_t& to) {
        for (u32 seq = 0; seq < RECORDS; ++seq) {
            std::vector<u8> v = pattern(LEN, seq);
            std::memcpy(v.data(), &seq, 4);
            if (!channel_write(to, 0, v.data(), LEN)) failures++;
        }
    };
    auto read_all = [&](channel_t& from) {
        for (u32 seq = 0; seq < RECORDS; ++seq) {
            void* ptr = nullptr;
            u64 len = 0;
            if (!channel_wait_read_begin(from, &ptr, &len, 0, TIMEUNIT_Infinite)) {
                failures++;
                return;
            }
            u32 got = 0;
            std::memcpy(&got, ptr, 4);
            if (got != seq || len != LEN) failures++;
            channel_read_end(from);
        }
    };
    std::thread peer([&] {
        context_init();
        channel_attach(other);
        other_ready = true;
        send_all(ch);
        read_all(other);
        channel_detach(other);
        context_term();
    });
    while (!other_ready) std::this_thread::yield();
    send_all(other);
    read_all(ch);
    peer.join();
    EXPECT_EQ(failures, 0u);
    EXPECT_TRUE(channel_is_empty(ch));
    channel_close(other);
    channel_term(other);
}

// The overflow of a reader that never reads is bounded: past the bound the
// write fails, says so, and tells a full channel from one without reader.
TEST_F(ChannelTest, OverflowIsBoundedAndTellsFullFromDetached) {
    channel_t mine;
    channel_init(mine);
    ASSERT_TRUE(channel_open(mine));
    channel_attach(mine);  // this thread reads a channel of its own
    ASSERT_TRUE(channel_open(ch));
    std::atomic<bool> attached{false};
    std::atomic<bool> release{false};
    std::thread idle([&] {
        context_init();
        channel_attach(ch);
        attached = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        channel_detach(ch);
        context_term();
    });
    while (!attached) std::this_thread::yield();

    zwtest::StdoutCapture capture;
    const std::vector<u8> v(MiB - 64, 2);
    u64 taken = 0;
    while (taken < 200 && channel_write(ch, 0, v.data(), v.size())) taken += 1;
    const u32 result = channel_last_result();
    const u64 pending = channel_num_pending(ch);
    release = true;
    idle.join();
    EXPECT_GT(taken, 1u);
    EXPECT_LT(taken, 200u);
    EXPECT_EQ(result, CHANNELRESULT_Full);
    EXPECT_LE(pending, 66 * MiB);
    EXPECT_NE(capture.take().find("full: refused record of"), std::string::npos);

    EXPECT_FALSE(channel_write(ch, 0, v.data(), 8));
    EXPECT_EQ(channel_last_result(), CHANNELRESULT_Detached);
    channel_clear(ch);
    EXPECT_EQ(channel_num_pending(ch), 0u);
    EXPECT_EQ(channel_num_bytes(ch), MiB);
    channel_detach(mine);
    channel_close(mine);
    channel_term(mine);
}

// A writer waiting for a slow reader sleeps instead of spinning.
TEST_F(ChannelTest, WaitingWriterDoesNotSpin) {
    ASSERT_TRUE(channel_open(ch));
    channel_attach(ch);
    const std::vector<u8> v(100000, 3);
    on_other_thread([&] {
        while (channel_write(ch, CHANNELFLAG_DoNotWait, v.data(), v.size())) {}
    });
    std::atomic<bool> done{false};
    double cpu_ms = 0;
    std::thread writer([&] {
        context_init();
        struct rusage before {
        }, after{};
        getrusage(RUSAGE_THREAD, &before);
        EXPECT_TRUE(channel_write(ch, 0, v.data(), v.size()));
        getrusage(RUSAGE_THREAD, &after);
        auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
        cpu_ms = ms(after.ru_utime) + ms(after.ru_stime) - ms(before.ru_utime) - ms(before.ru_stime);
        done = true;
        context_term();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_FALSE(done);
    void* ptr = nullptr;
    u64 len = 0;
    while (!done) {
        if (channel_read_begin(ch, &ptr, &len)) channel_read_end(ch);
    }
    writer.join();
    EXPECT_LT(cpu_ms, 100.0) << "the writer spun while it waited";
    while (channel_read_begin(ch, &ptr, &len)) channel_read_end(ch);
}

// Large records from another thread, with runs of small ones between them
// that let the grown ring shrink again: every record arrives, none waits for
// good on a ring that shrank under it.
TEST_F(ChannelTest, LargeAndSmallRecordsWhileTheRingGrowsAndShrinks) {
    ASSERT_TRUE(channel_open(ch));
    channel_attach(ch);
    auto len_of = [](u32 seq) -> u64 { return seq % 20 < 3 ? MiB + 100 + seq : 64; };
    constexpr u32 RECORDS = 120;
    std::atomic<u32> failures{0};
    std::thread writer([&] {
        context_init();
        for (u32 seq = 0; seq < RECORDS; ++seq) {
            if (!write_pattern(ch, 0, len_of(seq), seq)) failures++;
        }
        context_term();
    });
    for (u32 seq = 0; seq < RECORDS; ++seq) read_pattern(ch, len_of(seq), seq);
    writer.join();
    EXPECT_EQ(failures, 0u);
    EXPECT_TRUE(channel_is_empty(ch));
}

// A reader that keeps going from busy to waiting and back: records one at a
// time, in bursts, with the writer sometimes pausing long enough for the
// reader to go to sleep and sometimes not. A wake-up lost on the way into a
// wait would leave the reader asleep on a record for good.
TEST_F(ChannelTest, ReaderGoingToSleepBetweenRecordsIsWokenForEach) {
    ASSERT_TRUE(channel_open(ch));
    channel_attach(ch);
    constexpr u32 ROUNDS = 300;
    std::atomic<u32> read{0};
    std::thread writer([&] {
        context_init();
        u32 seq = 0;
        for (u32 round = 0; round < ROUNDS; ++round) {
            const u32 burst = 1 + round % 3;
            for (u32 i = 0; i < burst; ++i, ++seq) EXPECT_TRUE(channel_write(ch, 0, &seq, sizeof(seq)));
            // Every third round the writer waits for the reader to catch up
            // and then lets it fall asleep.
            if (round % 3 == 2) {
                while (read.load() < seq) std::this_thread::yield();
                std::this_thread::sleep_for(std::chrono::microseconds(round % 2 ? 50 : 500));
            }
        }
        context_term();
    });
    u32 expected = 0;
    for (u32 round = 0; round < ROUNDS; ++round) {
        for (u32 i = 0; i < 1 + round % 3; ++i, ++expected) {
            void* ptr = nullptr;
            u64 n = 0;
            ASSERT_TRUE(channel_wait_read_begin(ch, &ptr, &n, 0, TIMEUNIT_Infinite));
            u32 seq = 0;
            std::memcpy(&seq, ptr, sizeof(seq));
            EXPECT_EQ(seq, expected);
            channel_read_end(ch);
            read.store(expected + 1);
        }
    }
    writer.join();
    EXPECT_TRUE(channel_is_empty(ch));
}

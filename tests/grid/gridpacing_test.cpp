// The pacing of photo chunks asked of one holder: the window (the bytes
// asked at once) and how it follows the rate the chunks arrive at, its
// shares among transfers, lateness, and how long a chunk may take before it
// is asked again. Transfers are set up by hand on a
// recording peer; times are set in the past instead of waited for.
#include <algorithm>
#include <string>
#include <vector>

#include "../../src/grid/gridpacing.h"
#include "gridops_fixture.h"

using namespace zw;
using namespace gridtest;

namespace {

u64 ticks_of(double seconds) { return u64(seconds * double(datetime_ticks_per_second())); }

class PacingTest : public OpsTest {
protected:
    void SetUp() override {
        OpsTest::SetUp();
        grid.options.network_transfer_size = 52428800;
        grid.options.camera.node_timeout = 20;
        node = add_peer("10.7.0.3").node;
    }

    // A photo of `size` bytes whose transfer from the node has begun.
    gridphoto_t* transfer(u64 size) {
        const std::string key = "5e0c0000-0000-4000-8000-00000000" + std::to_string(1000 + photos++);
        gridphoto_t* photo = grid_find_photo(grid, zwtest_str(key.c_str()), true);
        photo->info.filesize = size;
        photo->node = node;
        photo->transfer.status = GRIDTRANSFERSTATUS_InProgress;
        array_append(grid.transfer_queue, photo);
        return photo;
    }

    // The photo's request for `size` bytes went out `ago` seconds ago.
    void ask(gridphoto_t* photo, u32 size, double ago = 0) {
        photo->transfer.asked = size;
        photo->transfer.asked_at = datetime_ticks() - ticks_of(ago);
        stopwatch_start(photo->transfer.reply_timer, 60, TIMEUNIT_Seconds);
    }

    // The photo's chunk of n bytes, asked `seconds` ago, is in (nothing came
    // from the node meanwhile).
    void arrive(gridphoto_t* photo, u64 n, double seconds) {
        node->chunk_arrival = datetime_ticks() - ticks_of(seconds + 1);
        photo->transfer.asked_at = datetime_ticks() - ticks_of(seconds);
        gridpacing_measure(grid, node, n, photo->transfer.asked_at);
        stopwatch_stop(photo->transfer.reply_timer);
        photo->transfer.offset += n;
    }

    gridnode_t* node = nullptr;
    int photos = 0;
};

// From the first chunk of a link measured afresh, the window grows at most
// twofold per chunk up to what the rate brings in a second (an eighth of
// the node timeout when shorter), within 64 KiB and 256 MiB.
TEST_F(PacingTest, TheWindowStartsSmallGrowsAtMostTwofoldAndFollowsTheRate) {
    struct row_t {
        const char* link;
        u32 node_timeout;
        double rate;  // bytes a second
        u32 window;   // where it settles
    };
    const row_t rows[] = {
        {"loopback", 20, 4e9, 256u << 20},
        {"10 Mbit/s", 20, 1.25e6, 1250000},
        {"10 Mbit/s, node timeout 4 s", 4, 1.25e6, 625000},
        {"1 Mbit/s, node timeout 1 s", 1, 125000, 65536},
    };
    grid.options.network_transfer_size = s32(GRID_TRANSFER_MAX_CHUNK);
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.link);
        grid.options.camera.node_timeout = row.node_timeout;
        node->chunk_window = 0;
        node->chunk_rate = 0;
        node->chunk_arrival = 0;
        gridphoto_t* photo = transfer(1ull << 30);
        u32 size = gridpacing_chunk_size(grid, photo, node);
        EXPECT_EQ(size, 256u << 10);
        for (int i = 0; i < 14; ++i) {
            const u32 before = node->chunk_window;
            ask(photo, size);
            arrive(photo, size, double(size) / row.rate);
            EXPECT_LE(node->chunk_window, 2 * before);
            size = gridpacing_chunk_size(grid, photo, node);
            EXPECT_EQ(size, std::min(node->chunk_window, GRID_TRANSFER_MAX_CHUNK)) << "one transfer takes the whole window";
        }
        EXPECT_NEAR(double(node->chunk_window), double(row.window), 2.0);
        photo->transfer.status = GRIDTRANSFERSTATUS_Complete;
    }
}

// Two transfers from one holder ask for half the window each, a third waits
// for room; no chunk passes networkTransferSize or the bytes left. After a
// second with nothing asked and nothing in, the link is measured afresh.
TEST_F(PacingTest, TransfersShareTheWindowAndAnIdleLinkStartsAgainSmall) {
    node->chunk_window = 4u << 20;
    node->chunk_rate = 100e6;
    node->chunk_arrival = datetime_ticks();
    gridphoto_t* a = transfer(100u << 20);
    gridphoto_t* b = transfer(100u << 20);
    gridphoto_t* c = transfer(100u << 20);
    EXPECT_EQ(gridpacing_chunk_size(grid, a, node), 2u << 20);
    ask(a, 2u << 20);
    EXPECT_EQ(gridpacing_chunk_size(grid, b, node), 2u << 20);
    ask(b, 2u << 20);
    EXPECT_EQ(gridpacing_chunk_size(grid, c, node), 0u) << "no room: it waits";
    stopwatch_stop(a->transfer.reply_timer);
    grid.options.network_transfer_size = 1 << 20;
    EXPECT_EQ(gridpacing_chunk_size(grid, a, node), 1u << 20);
    grid.options.network_transfer_size = 52428800;
    a->transfer.offset = a->info.filesize - 1000;
    EXPECT_EQ(gridpacing_chunk_size(grid, a, node), 1000u);

    // Idle: nothing on its way, the last chunk long ago.
    stopwatch_stop(b->transfer.reply_timer);
    node->chunk_arrival = datetime_ticks() - ticks_of(0.5);
    EXPECT_EQ(gridpacing_chunk_size(grid, c, node), 2u << 20) << "half a second is not idle";
    node->chunk_arrival = datetime_ticks() - ticks_of(1.5);
    EXPECT_EQ(gridpacing_chunk_size(grid, c, node), 128u << 10);
    EXPECT_EQ(node->chunk_window, 256u << 10);
    EXPECT_EQ(node->chunk_rate, 0.0);
}

// Chunks are late when nothing has come from the holder for four times what
// the bytes asked should take at its rate, and at least a second, counted
// from the last chunk in: then the window halves, once per such spell.
TEST_F(PacingTest, ChunksAreLateCountedFromTheLastOneIn) {
    node->chunk_rate = 1.25e6;
    node->chunk_window = 1250000;
    gridphoto_t* a = transfer(100u << 20);
    ask(a, 312500, 30);  // asked long ago, behind other chunks
    node->chunk_arrival = datetime_ticks() - ticks_of(0.8);
    gridpacing_check_late(grid, node);
    EXPECT_EQ(node->chunk_window, 1250000u) << "a chunk came 0.8 s ago";
    node->chunk_arrival = datetime_ticks() - ticks_of(1.2);
    gridpacing_check_late(grid, node);
    EXPECT_EQ(node->chunk_window, 625000u);
    gridpacing_check_late(grid, node);
    EXPECT_EQ(node->chunk_window, 625000u) << "late again only a spell after the cut";

    // Four times the bytes asked at the rate: 2 MB at 1.25 MB/s may take 6.4 s.
    node->chunk_rate = 1.25e6;
    node->chunk_window = 4u << 20;
    ask(a, 2000000, 30);
    node->chunk_slowed_at = 0;
    node->chunk_arrival = datetime_ticks() - ticks_of(5);
    gridpacing_check_late(grid, node);
    EXPECT_EQ(node->chunk_window, 4u << 20);
    node->chunk_arrival = datetime_ticks() - ticks_of(7);
    gridpacing_check_late(grid, node);
    EXPECT_LT(node->chunk_window, 4u << 20);
}

// A chunk request is asked again only once nothing has come from its holder
// for the node timeout, and for as long as the bytes asked of it take at
// 1 Mbit/s; each chunk that comes starts the wait of those behind it afresh,
// so a link that fell sharply brings what was asked at its old rate without
// any of it being asked twice.
TEST_F(PacingTest, AChunkWaitsForItsHolderFromTheLastChunkIn) {
    struct row_t {
        u32 node_timeout;
        u32 in_flight;  // bytes on their way
        u32 more;       // about to be asked
        u64 wait_ms;
    };
    const row_t rows[] = {
        {10, 0, 65536, 10000},
        {10, 6000000, 0, 48000},
        {10, 6000000, 250000, 50000},
        {20, 1000000, 0, 20000},
    };
    gridphoto_t* a = transfer(100u << 20);
    for (const row_t& row : rows) {
        SCOPED_TRACE(std::to_string(row.in_flight) + " bytes on their way");
        grid.options.camera.node_timeout = row.node_timeout;
        if (row.in_flight)
            ask(a, row.in_flight);
        else
            stopwatch_stop(a->transfer.reply_timer);
        EXPECT_EQ(gridpacing_chunk_wait_ms(grid, node, row.more), row.wait_ms);
    }

    // Two chunks asked one after the other; the first takes almost the wait
    // of the second, which is then given the whole wait again. One asked
    // before them that has not come is lost: its wait runs on.
    grid.options.camera.node_timeout = 10;
    gridphoto_t* lost = transfer(100u << 20);
    gridphoto_t* b = transfer(100u << 20);
    ask(lost, 1000000, 30);
    ask(a, 3000000, 23);
    ask(b, 3000000, 22);
    stopwatch_start(lost->transfer.reply_timer, 100, TIMEUNIT_Milliseconds);
    stopwatch_start(b->transfer.reply_timer, 100, TIMEUNIT_Milliseconds);
    arrive(a, 3000000, 23);
    EXPECT_TRUE(gridpacing_chunk_in_flight(b));
    EXPECT_GT(stopwatch_remaining(b->transfer.reply_timer, TIMEUNIT_Milliseconds), 20000);
    EXPECT_LE(stopwatch_remaining(lost->transfer.reply_timer, TIMEUNIT_Milliseconds), 100);
}

}  // namespace

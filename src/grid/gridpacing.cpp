// The pacing of photo chunks asked of each holder: window, rate, lateness
// and the wait before a chunk is taken for lost.
#include "gridpacing.h"

#include "zw/core/log.h"

namespace zw {

namespace {

// A holder of this version sends its chunks on a connection of their own, so
// its pings and replies never wait behind them (src/app/network.cpp). The
// bytes asked of one holder at once, by every transfer from it together, are
// still kept to what crosses the link within a second at the rate its
// chunks have been arriving at (and within an eighth of the node timeout):
// an older holder sends everything on one ordered connection, so
// whatever it sends after a chunk waits behind it; and when a link falls,
// what was asked at the old rate has to cross before smaller requests take
// effect. That window starts small when the node has sent nothing for a
// while, grows at most twofold per chunk that arrives while the rate holds,
// and shrinks at once when the rate falls or a chunk is late. A transfer
// asks for at most half of it while others from the holder run, so one
// chunk crosses while the next is asked for and the link stays busy.
// networkTransferSize is the largest chunk ever asked for.
constexpr u32 k_first_window = 262144;
constexpr u32 k_most_window = 256u << 20;
constexpr f64 k_window_seconds = 1.0;
constexpr u32 k_window_timeout_share = 8;
// Idle this long (nothing asked, nothing arrived), a node's link is measured afresh.
constexpr f64 k_idle_seconds = 1.0;
// A chunk is late when the link has brought nothing for this many times
// what the bytes asked should take, and at least for k_late_seconds.
constexpr f64 k_late_factor = 4.0;
constexpr f64 k_late_seconds = 1.0;
// A chunk request is taken for lost only when nothing has come from its
// holder for the node timeout, and for as long as the bytes asked of it
// would take at this rate (1 Mbit/s): a link that fell sharply still brings
// what was asked at its old rate, and asking for it again would only queue
// the same bytes behind it.
constexpr f64 k_slowest_rate = 125000.0;

f64 seconds_between(u64 from, u64 to) {
    return to > from ? f64(to - from) / f64(datetime_ticks_per_second()) : 0.0;
}

// The time the bytes asked of a node may take to cross.
f64 window_seconds(const grid_t& grid) {
    const u32 timeout = grid.options.camera.node_timeout > 0 ? grid.options.camera.node_timeout : 1;
    const f64 share = f64(timeout) / f64(k_window_timeout_share);
    return share < k_window_seconds ? share : k_window_seconds;
}

// The window that a rate allows, within its bounds.
u32 window_for_rate(const grid_t& grid, f64 rate) {
    const f64 size = rate * window_seconds(grid);
    if (size >= f64(k_most_window)) return k_most_window;
    return size <= f64(GRID_TRANSFER_MIN_CHUNK) ? GRID_TRANSFER_MIN_CHUNK : u32(size);
}

// What is asked of a node right now: the bytes of the chunk requests not
// answered yet, when the first of them was sent, and how many transfers
// from it are under way (but for `except`).
struct asked_t {
    u64 bytes = 0;
    u64 first_at = 0;
    u32 transfers = 0;
};

asked_t asked_of(const grid_t& grid, const gridnode_t* node, const gridphoto_t* except) {
    asked_t out;
    for (gridphoto_t* photo : grid.transfer_queue) {
        if (photo == except || photo->node != node || photo->transfer.status != GRIDTRANSFERSTATUS_InProgress)
            continue;
        out.transfers += 1;
        if (!gridpacing_chunk_in_flight(photo)) continue;
        out.bytes += photo->transfer.asked;
        if (out.first_at == 0 || photo->transfer.asked_at < out.first_at) out.first_at = photo->transfer.asked_at;
    }
    return out;
}

}  // namespace

bool gridpacing_chunk_in_flight(gridphoto_t* photo) {
    return photo->transfer.status == GRIDTRANSFERSTATUS_InProgress && !photo->transfer.ask_again &&
           !photo->transfer.waiting && stopwatch_is_running(photo->transfer.reply_timer);
}

u32 gridpacing_chunk_size(grid_t& grid, gridphoto_t* photo, gridnode_t* node) {
    const u32 most = grid_transfer_chunk_size(grid);
    const u64 left = photo->info.filesize > photo->transfer.offset ? photo->info.filesize - photo->transfer.offset : 0;
    if (!node || !node->is_network) return most;  // nothing else waits behind a local holder's replies
    const asked_t asked = asked_of(grid, node, photo);
    const u64 now = datetime_ticks();
    if (asked.bytes == 0 && (node->chunk_arrival == 0 || seconds_between(node->chunk_arrival, now) > k_idle_seconds)) {
        // Whatever the link did before, it is measured afresh.
        node->chunk_rate = 0;
        node->chunk_window = 0;
    }
    if (node->chunk_window == 0) node->chunk_window = k_first_window;
    const u64 window = node->chunk_window;
    u64 size = asked.transfers > 0 ? window / 2 : window;
    const u64 room = window > asked.bytes ? window - asked.bytes : 0;
    if (size > room) size = room;
    if (size < GRID_TRANSFER_MIN_CHUNK) size = asked.bytes == 0 ? GRID_TRANSFER_MIN_CHUNK : 0;
    if (size > most) size = most;
    if (size > left && left > 0) size = left;
    return u32(size);
}

// The link's rate is what the chunk took since the link could start
// bringing it (its request went out, or the chunk before it was in), and
// the window follows it, growing at most twofold.
void gridpacing_measure(grid_t& grid, gridnode_t* node, u64 n, u64 asked_at) {
    const u64 now = datetime_ticks();
    const u64 from = node->chunk_arrival > asked_at ? node->chunk_arrival : asked_at;
    const f64 seconds = seconds_between(from, now);
    node->chunk_rate = f64(n) / (seconds > 0.001 ? seconds : 0.001);
    node->chunk_arrival = now;
    const u64 grown = u64(node->chunk_window ? node->chunk_window : k_first_window) * 2;
    const u32 allowed = window_for_rate(grid, node->chunk_rate);
    node->chunk_window = grown < allowed ? u32(grown) : allowed;
    // The holder serves its requests in turn and its chunks come in that
    // order: those asked after this one are behind it, and late only from
    // now. One asked before it that is still not here keeps its wait.
    const u64 wait = gridpacing_chunk_wait_ms(grid, node, 0);
    for (gridphoto_t* photo : grid.transfer_queue)
        if (photo->node == node && gridpacing_chunk_in_flight(photo) && photo->transfer.asked_at >= asked_at)
            stopwatch_start(photo->transfer.reply_timer, s64(wait), TIMEUNIT_Milliseconds);
}

// The rate is taken as half of what the window lets cross now.
void gridpacing_slow_down(grid_t& grid, gridnode_t* node) {
    const f64 window_rate = f64(node->chunk_window ? node->chunk_window : k_first_window) / window_seconds(grid);
    if (node->chunk_rate <= 0.0 || node->chunk_rate > window_rate) node->chunk_rate = window_rate;
    node->chunk_rate /= 2;
    node->chunk_window = window_for_rate(grid, node->chunk_rate);
    node->chunk_slowed_at = datetime_ticks();
}

// Late counts from the last chunk that came from the node (or the first
// request since, or the last cut), never from a request alone: chunks asked
// at once arrive one after the other.
void gridpacing_check_late(grid_t& grid, gridnode_t* node) {
    const asked_t asked = asked_of(grid, node, nullptr);
    if (asked.bytes == 0 || node->chunk_rate <= 0.0) return;
    u64 from = node->chunk_arrival > asked.first_at ? node->chunk_arrival : asked.first_at;
    if (node->chunk_slowed_at > from) from = node->chunk_slowed_at;
    f64 allowed = k_late_factor * f64(asked.bytes) / node->chunk_rate;
    if (allowed < k_late_seconds) allowed = k_late_seconds;
    if (seconds_between(from, datetime_ticks()) <= allowed) return;
    gridpacing_slow_down(grid, node);
    log_print(LOGLEVEL_Verbose, LOGCATEGORY_Camera, "photo chunks late from node %s: asking %u bytes at once",
              string_cstr(node->endpoint), node->chunk_window);
}

u64 gridpacing_chunk_wait_ms(const grid_t& grid, const gridnode_t* node, u64 more) {
    const u64 timeout_ms = u64(grid.options.camera.node_timeout > 0 ? grid.options.camera.node_timeout : 1) * 1000;
    if (!node || !node->is_network) return timeout_ms;
    const u64 bytes = asked_of(grid, node, nullptr).bytes + more;
    const u64 crossing_ms = u64(f64(bytes) / k_slowest_rate * 1000.0);
    return crossing_ms > timeout_ms ? crossing_ms : timeout_ms;
}

}  // namespace zw

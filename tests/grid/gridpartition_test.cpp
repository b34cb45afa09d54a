// Two nodes, each in a network namespace of its own joined by a veth pair: a
// network partition (cutting the link mid-transfer makes both sides let go of
// each other, and once it is back they find each other again and the transfer
// completes), and a slow link. Deadlines guard against hangs only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gridbed.h"
#include "gridfiles.h"
#include "test_support.h"

using namespace zwtest;
namespace fs = std::filesystem;

namespace {

// Short, so the cut is short; under a sanitizer on a busy machine a node may
// miss it and let go of its peer early, which only restarts the transfer.
constexpr unsigned k_node_timeout = 5;
// The addresses inside the two namespaces; every pair of namespaces is a
// network of its own, so beds running at the same time do not meet.
const char* const k_holder_address = "10.213.0.1";
const char* const k_collector_address = "10.213.0.2";

class PartitionTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        std::string why;
        const char* const address[2] = {k_holder_address, k_collector_address};
        const netnsresult_t made = netnspair_make(net, "zwpart", address, why);
        if (made == netnsresult_t::Refused) GTEST_SKIP() << "network namespaces are refused here: " << why;
        ASSERT_EQ(made, netnsresult_t::Made) << why;
        ASSERT_TRUE(gridbed_init(bed));
        bed_made = true;
    }

    void TearDown() override {
        if (bed_made) {
            if (HasFailure())
                for (size_t k = 1; k < bed.children.size(); ++k)
                    if (bed.children[k].pid > 0) gridbed_stop(bed, int(k));
            gridbed_term(bed);
            if (HasFailure()) gridbed_show_logs(bed, 60);
        }
        // Also after a failure: the namespaces and the pair outlive the test otherwise.
        if (net.is_made) netnspair_remove(net);
        CoreTest::TearDown();
    }

    // Both ends of the pair send at most `rate` (a tc rate, "10mbit").
    bool shape_link(const std::string& rate) { return shaper("add", "rate " + rate + " burst 64kb latency 200ms"); }

    // Adds ("add") or changes ("change") the token bucket of both ends.
    bool shaper(const std::string& verb, const std::string& bucket) {
        bool ok = true;
        for (int i = 0; i < 2; ++i) {
            std::string out;
            ok = run_shell("ip netns exec " + net.ns[i] + " tc qdisc " + verb + " dev " + net.veth[i] + " root tbf " +
                               bucket,
                           &out) &&
                 ok;
            EXPECT_TRUE(ok) << out;
        }
        return ok;
    }

    bool set_link(const char* state) {
        bool ok = true;
        for (int i = 0; i < 2; ++i) {
            std::string out;
            ok = run_shell("ip -n " + net.ns[i] + " link set " + net.veth[i] + " " + state, &out) && ok;
            EXPECT_TRUE(ok) << out;
        }
        return ok;
    }

    std::string download(int k) { return bed.dir + "/download" + std::to_string(k); }
    // What node k logged (its standard output, flushed line by line) from `from` on.
    std::string log_of(int k, size_t from = 0) {
        const std::string text = read_file_string(bed.children[size_t(k)].home + "/stdout.txt");
        return text.size() > from ? text.substr(from) : std::string();
    }

    gridbed_t bed;
    bool bed_made = false;
    netnspair_t net;
};

// The holder (node 1) shoots a photo too large to be held in memory, so the
// collector (node 2) writes it into its temporary chunk by chunk.
TEST_F(PartitionTest, TransferSurvivesPartitionAndHeal) {
    const std::string photos = bed.dir + "/photos1";
    fs::create_directories(photos);
    fs::create_directories(download(1));
    fs::create_directories(download(2));
    write_jpeg(photos + "/big.jpg", 5, (100ull << 20) + (1 << 20));
    const std::string timeout = std::to_string(k_node_timeout);
    gridbed_set_netns(bed, 1, net.ns[0], k_holder_address);
    gridbed_set_netns(bed, 2, net.ns[1], k_collector_address);
    ASSERT_TRUE(gridbed_start(bed, 1,
                              {"--network-mode", "P2P", "--cameras", "1", "--photo-path", photos, "--download",
                               download(1), "--node-timeout", timeout, "--shoot-once"}));
    ASSERT_TRUE(gridbed_start(bed, 2,
                              {"--network-mode", "P2P", "--download", download(2), "--node-timeout", timeout,
                               "--transfer-mode", "All", "--transfer-size", "1048576", "--peer", k_holder_address}));

    // Mid-transfer: the collector's temporary has grown past a few chunks.
    auto temporary_bytes = [&] {
        std::uintmax_t most = 0;
        for (const std::string& f : hidden_files(download(2))) {
            std::error_code ec;
            const std::uintmax_t n = fs::file_size(f, ec);
            if (!ec && n > most) most = n;
        }
        return most;
    };
    ASSERT_TRUE(gridbed_pump_until(bed, [&](std::string& missing) {
        missing = "the collector's temporary past 8 MiB (" + std::to_string(temporary_bytes()) +
                  "; the holder has written " + std::to_string(folder_bytes(download(1))) + " bytes)";
        return temporary_bytes() > (8u << 20);
    }));
    const size_t cut_at[3] = {0, log_of(1).size(), log_of(2).size()};
    const auto cut = std::chrono::steady_clock::now();
    ASSERT_TRUE(set_link("down"));
    ASSERT_TRUE(visible_files(download(2)).empty()) << "the transfer ended before the cut";

    // Down for the node timeout and a second more, and until both sides have
    // let go of each other.
    const std::string holder = std::string("tcp://") + k_holder_address + ":";
    const std::string collector = std::string("tcp://") + k_collector_address + ":";
    std::string photo;
    ASSERT_TRUE(gridbed_pump_until(bed, [&](std::string& missing) {
        missing = "both sides detached, and the collector's transfer reset";
        const std::string a = log_of(1, cut_at[1]), b = log_of(2, cut_at[2]);
        const size_t reset = b.find("reset pending transfer for photo: ");
        if (reset != std::string::npos && photo.empty()) {
            const size_t begin = reset + std::string("reset pending transfer for photo: ").size();
            photo = b.substr(begin, b.find('\n', begin) - begin);
        }
        return std::chrono::steady_clock::now() - cut >= std::chrono::seconds(k_node_timeout + 1) &&
               a.find("disconnecting unresponsive node: " + collector) != std::string::npos &&
               b.find("disconnecting unresponsive node: " + holder) != std::string::npos && reset != std::string::npos;
    }));
    ASSERT_FALSE(photo.empty());
    {
        // The photo waits for its holder: no temporary, no file, and neither
        // failed nor cancelled.
        const std::string b = log_of(2, cut_at[2]);
        EXPECT_TRUE(hidden_files(download(2)).empty());
        EXPECT_TRUE(visible_files(download(2)).empty());
        EXPECT_EQ(count_of(b, "photo transfer failed for: " + photo + "\n"), 0u) << b;
        EXPECT_EQ(count_of(b, "cancelled pending transfer for photo: " + photo + "\n"), 0u) << b;
    }

    const size_t heal_at[3] = {0, log_of(1).size(), log_of(2).size()};
    ASSERT_TRUE(set_link("up"));
    ASSERT_TRUE(gridbed_pump_until(bed, [&](std::string& missing) {
        missing = "both sides synchronised again and the photo at the collector (" +
                  std::to_string(folder_bytes(download(2))) + " bytes there)";
        const std::string a = log_of(1, heal_at[1]), b = log_of(2, heal_at[2]);
        return a.find(std::string("synchronising node: ") + k_collector_address + "\n") != std::string::npos &&
               b.find(std::string("synchronising node: ") + k_holder_address + "\n") != std::string::npos &&
               b.find("photo transfer complete for photo: " + photo + "\n") != std::string::npos &&
               visible_files(download(2)).size() == 1 && hidden_files(download(2)).empty();
    }));
    EXPECT_TRUE(gridbed_stop(bed, 2));
    EXPECT_TRUE(gridbed_stop(bed, 1));

    const std::string b = log_of(2);
    EXPECT_EQ(count_of(b, "photo transfer complete for photo: " + photo + "\n"), 1u);
    EXPECT_EQ(count_of(b, "photo transfer failed for: " + photo + "\n"), 0u);
    ASSERT_EQ(visible_files(download(1)).size(), 1u);
    ASSERT_EQ(visible_files(download(2)).size(), 1u);
    EXPECT_TRUE(same_bytes(visible_files(download(1))[0], visible_files(download(2))[0]));
    EXPECT_TRUE(hidden_files(download(2)).empty());
}

// A photo that takes longer than the node timeout to cross the link, with
// the largest chunk size (the option's default) allowed: the collector asks
// for it in chunks that cross the link well within the timeout, so neither
// side takes the other for gone while the photo comes, and it arrives once.
TEST_F(PartitionTest, APhotoSlowerThanTheNodeTimeoutCrossesASlowLink) {
    const std::string photos = bed.dir + "/photos1";
    fs::create_directories(photos);
    fs::create_directories(download(1));
    fs::create_directories(download(2));
    // 27 MiB at 10 Mbit/s: about 23 s on the wire, past the default node
    // timeout of 20 s that both sides keep.
    write_jpeg(photos + "/slow.jpg", 7, 27ull << 20);
    ASSERT_TRUE(shape_link("10mbit"));
    gridbed_set_netns(bed, 1, net.ns[0], k_holder_address);
    gridbed_set_netns(bed, 2, net.ns[1], k_collector_address);
    ASSERT_TRUE(gridbed_start(bed, 1,
                              {"--network-mode", "P2P", "--cameras", "1", "--photo-path", photos, "--download",
                               download(1), "--node-timeout", "20", "--shoot-once"}));
    ASSERT_TRUE(gridbed_start(bed, 2,
                              {"--network-mode", "P2P", "--download", download(2), "--node-timeout", "20",
                               "--transfer-mode", "All", "--transfer-size", "52428800", "--peer", k_holder_address}));

    const std::string dropped = "disconnecting unresponsive node: ";
    auto collected = [&] {
        return visible_files(download(2)).size() == 1 && hidden_files(download(2)).empty() &&
               log_of(2).find("photo saved locally as: ") != std::string::npos;
    };
    ASSERT_TRUE(gridbed_pump_until(bed, [&](std::string& missing) {
        const int drops = count_of(log_of(1), dropped) + count_of(log_of(2), dropped);
        missing = "the photo at the collector (" + std::to_string(folder_bytes(download(2))) + " bytes there, " +
                  std::to_string(drops) + " disconnects)";
        return collected() || drops > 0;
    }));
    EXPECT_TRUE(collected());
    EXPECT_TRUE(gridbed_stop(bed, 2));
    EXPECT_TRUE(gridbed_stop(bed, 1));

    const std::string a = log_of(1), b = log_of(2);
    EXPECT_EQ(count_of(a, dropped), 0) << a;
    EXPECT_EQ(count_of(b, dropped), 0) << b;
    EXPECT_EQ(count_of(b, "reset pending transfer for photo: "), 0) << b;
    EXPECT_EQ(count_of(b, "photo transfer complete for photo: "), 1) << b;
    ASSERT_EQ(visible_files(download(1)).size(), 1u);
    ASSERT_EQ(visible_files(download(2)).size(), 1u);
    EXPECT_TRUE(same_bytes(visible_files(download(1))[0], visible_files(download(2))[0]));
}

}  // namespace

namespace {

// Seconds of the day from a log line's head "[HH:MM:SS.mmm ...".
double line_seconds(const std::string& line) {
    int h = 0, m = 0, s = 0, ms = 0;
    if (std::sscanf(line.c_str(), "[%d:%d:%d.%d", &h, &m, &s, &ms) != 4) return -1;
    return h * 3600.0 + m * 60.0 + s + ms / 1000.0;
}

std::vector<std::string> lines_with(const std::string& text, const std::string& what) {
    std::vector<std::string> out;
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        if (line.find(what) != std::string::npos) out.push_back(line);
    }
    return out;
}

unsigned long long tx_bytes(const std::string& ns, const std::string& dev) {
    std::string out;
    if (!run_shell("ip netns exec " + ns + " cat /sys/class/net/" + dev + "/statistics/tx_bytes", &out)) return 0;
    return std::strtoull(out.c_str(), nullptr, 10);
}

}  // namespace

// A link that was fast, then slows to 10 Mbit/s: the collector measures it
// afresh and asks the holder for no more at once than crosses in a fraction
// of a second, so no side takes the other for gone, no photo starts again,
// the link stays busy, and a command to the holder's camera through the
// collector is answered while the photos cross.
TEST_F(PartitionTest, CommandsDoNotWaitBehindPhotosOnALinkThatSlowedDown) {
    const std::string photos = bed.dir + "/photos1";
    fs::create_directories(photos);
    fs::create_directories(download(1));
    fs::create_directories(download(2));
    // Each shot of the two cameras takes the next file of the two.
    const std::vector<std::string> sources = {photos + "/a.jpg", photos + "/b.jpg"};
    write_jpeg(sources[0], 21, 27000000);
    write_jpeg(sources[1], 22, 27000000);
    gridbed_set_netns(bed, 1, net.ns[0], k_holder_address);
    gridbed_set_netns(bed, 2, net.ns[1], k_collector_address);
    ASSERT_TRUE(gridbed_start(bed, 1,
                              {"--network-mode", "P2P", "--cameras", "2", "--photo-path", photos, "--download",
                               download(1), "--node-timeout", "20", "--shoot-once"}));
    ASSERT_TRUE(gridbed_start(bed, 2,
                              {"--network-mode", "P2P", "--download", download(2), "--node-timeout", "20",
                               "--transfer-mode", "All", "--transfer-size", "52428800", "--peer", k_holder_address,
                               "--probe-rename", "250"}));
    const std::string dropped = "disconnecting unresponsive node: ";
    const std::string saved = "photo saved locally as: ";
    auto drops = [&] { return count_of(log_of(1), dropped) + count_of(log_of(2), dropped); };
    auto wait_saved = [&](int n) {
        return gridbed_pump_until(bed, [&](std::string& missing) {
            missing = std::to_string(count_of(log_of(2), saved)) + " of " + std::to_string(n) +
                      " photos at the collector (" + std::to_string(folder_bytes(download(2))) + " bytes there, " +
                      std::to_string(drops()) + " disconnects)";
            return count_of(log_of(2), saved) >= n || drops() > 0;
        });
    };
    // The unshaped round: the collector measures a fast link.
    ASSERT_TRUE(wait_saved(2));
    ASSERT_EQ(drops(), 0);

    ASSERT_TRUE(shape_link("10mbit"));
    const size_t from = log_of(2).size();
    const unsigned long long sent_before = tx_bytes(net.ns[0], net.veth[0]);
    ASSERT_EQ(::kill(bed.children[1].pid, SIGUSR1), 0);
    ASSERT_TRUE(wait_saved(4));
    const unsigned long long sent = tx_bytes(net.ns[0], net.veth[0]) - sent_before;
    EXPECT_TRUE(gridbed_stop(bed, 2));
    EXPECT_TRUE(gridbed_stop(bed, 1));

    const std::string a = log_of(1), b = log_of(2), shaped = log_of(2, from);
    EXPECT_EQ(count_of(a, dropped), 0) << a;
    EXPECT_EQ(count_of(b, dropped), 0) << b;
    EXPECT_EQ(count_of(b, "reset pending transfer for photo: "), 0) << b;
    EXPECT_EQ(count_of(b, "photo transfer failed"), 0) << b;
    const std::vector<std::string> got = visible_files(download(2));
    ASSERT_EQ(got.size(), 4u);
    for (const std::string& f : got) EXPECT_TRUE(same_bytes(f, sources[0]) || same_bytes(f, sources[1])) << f;
    EXPECT_TRUE(hidden_files(download(2)).empty());

    // The link was busy from the first request of the shaped round to the
    // last photo in: the spans of the two transfers joined.
    std::vector<std::pair<double, double>> spans;
    for (const std::string& begun : lines_with(shaped, "initiated photo network transfer for: ")) {
        const std::string name = begun.substr(begun.find("for: ") + 5);
        const std::vector<std::string> ended = lines_with(shaped, "photo transfer complete for photo: " + name);
        ASSERT_EQ(ended.size(), 1u) << name;
        spans.push_back({line_seconds(begun), line_seconds(ended[0])});
    }
    ASSERT_EQ(spans.size(), 2u) << shaped;
    std::sort(spans.begin(), spans.end());
    double busy = 0, until = 0;
    for (auto [begin, end] : spans) {
        if (begin > until) until = begin;
        if (end > until) {
            busy += end - until;
            until = end;
        }
    }
    const double share = 2.0 * 27000000.0 / busy / (10e6 / 8);
    std::vector<double> trips;
    const size_t last_in = shaped.rfind(saved);
    for (const std::string& line : lines_with(shaped.substr(0, last_in), "command round trip: "))
        trips.push_back(std::strtod(line.c_str() + line.find("trip: ") + 6, nullptr));
    const double worst = trips.empty() ? 0.0 : *std::max_element(trips.begin(), trips.end());
    std::vector<double> sorted = trips;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted.empty() ? 0.0 : sorted[sorted.size() / 2];
    std::printf("shaped round: link share %.3f over %.1f s, %.3f bytes sent per byte of photo, %zu commands "
                "answered in %.0f ms (median), %.0f ms at most, %d disconnects\n",
                share, busy, double(sent) / (2.0 * 27000000.0), trips.size(), median, worst,
                count_of(a, dropped) + count_of(b, dropped));
    // A command does not wait behind photo data (it waited seconds behind
    // whole photos); a collector that saves a photo of its own meanwhile
    // may hold one a little longer on a loaded disk.
    EXPECT_GE(trips.size(), 3u) << shaped;
    EXPECT_LT(median, 1000.0) << shaped;
    EXPECT_LT(worst, 3000.0) << shaped;
    EXPECT_LT(double(sent), 1.2 * 2.0 * 27000000.0);
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer slows each chunk's handling many times over: only a
    // link kept mostly busy is asked of it.
    EXPECT_GE(share, 0.5);
#else
    EXPECT_GE(share, 0.8);
#endif
}

// A link that falls sharply in the middle of a collection, from fast to
// 2 Mbit/s: what the collector asked at the fast rate still has to cross,
// seconds of it, yet neither side takes the other for gone (its pings and
// replies do not wait behind the photo bytes), no chunk is asked again, no
// photo starts again, and a command to the holder's camera through the
// collector is answered within a second or so while the link is slow. The
// link comes back afterwards, so the rest crosses fast.
TEST_F(PartitionTest, ALinkThatFallsSharplyDropsNoNodeAndCommandsAreAnswered) {
    const std::string photos = bed.dir + "/photos1";
    fs::create_directories(photos);
    fs::create_directories(download(1));
    fs::create_directories(download(2));
    const std::vector<std::string> sources = {photos + "/a.jpg", photos + "/b.jpg"};
    write_jpeg(sources[0], 31, 30000000);
    write_jpeg(sources[1], 32, 30000000);
    // Fast, with a short queue: the fall is the link's, not a queue's. The
    // bucket stays the same size, so that the packets queued while the link
    // was fast fit it once it is slow.
    const std::string fast = "rate 200mbit burst 64kb latency 20ms";
    ASSERT_TRUE(shaper("add", fast));
    gridbed_set_netns(bed, 1, net.ns[0], k_holder_address);
    gridbed_set_netns(bed, 2, net.ns[1], k_collector_address);
    const unsigned long long before = tx_bytes(net.ns[0], net.veth[0]);
    ASSERT_TRUE(gridbed_start(bed, 1,
                              {"--network-mode", "P2P", "--cameras", "2", "--photo-path", photos, "--download",
                               download(1), "--node-timeout", "10", "--shoot-once"}));
    ASSERT_TRUE(gridbed_start(bed, 2,
                              {"--network-mode", "P2P", "--download", download(2), "--node-timeout", "10",
                               "--transfer-mode", "All", "--transfer-size", "52428800", "--peer", k_holder_address,
                               "--probe-rename", "250"}));
    const std::string dropped = "disconnecting unresponsive node: ";
    const std::string saved = "photo saved locally as: ";
    auto drops = [&] { return count_of(log_of(1), dropped) + count_of(log_of(2), dropped); };
    ASSERT_TRUE(gridbed_pump_until(bed, [&](std::string& missing) {
        const unsigned long long sent = tx_bytes(net.ns[0], net.veth[0]) - before;
        missing = "10 MB on their way from the holder (" + std::to_string(sent) + " sent)";
        return sent >= 10000000;
    }));
    ASSERT_TRUE(shaper("change", "rate 2mbit burst 64kb latency 200ms"));
    const auto fell = std::chrono::steady_clock::now();
    const size_t from = log_of(2).size();
    ASSERT_LT(count_of(log_of(2), saved), 2) << "the photos crossed before the fall";

    // Slow for twice the node timeout, well past the time the bytes asked
    // at the fast rate take to cross.
    const std::string trip = "command round trip: ";
    ASSERT_TRUE(gridbed_pump_until(bed, [&](std::string& missing) {
        const int trips = count_of(log_of(2, from), trip);
        missing = std::to_string(trips) + " command round trips on the slow link, " + std::to_string(drops()) +
                  " disconnects";
        return (std::chrono::steady_clock::now() - fell >= std::chrono::seconds(20) && trips >= 5) || drops() > 0;
    }));
    const std::string slow = log_of(2, from);
    ASSERT_TRUE(shaper("change", fast));
    ASSERT_TRUE(gridbed_pump_until(bed, [&](std::string& missing) {
        missing = std::to_string(count_of(log_of(2), saved)) + " of 2 photos at the collector (" +
                  std::to_string(folder_bytes(download(2))) + " bytes there, " + std::to_string(drops()) +
                  " disconnects)";
        return count_of(log_of(2), saved) >= 2 || drops() > 0;
    }));
    EXPECT_TRUE(gridbed_stop(bed, 2));
    EXPECT_TRUE(gridbed_stop(bed, 1));

    const std::string a = log_of(1), b = log_of(2);
    EXPECT_EQ(count_of(a, dropped), 0) << a;
    EXPECT_EQ(count_of(b, dropped), 0) << b;
    EXPECT_EQ(count_of(b, "initiated photo network transfer for: "), 2) << b;
    EXPECT_EQ(count_of(b, "reset pending transfer for photo: "), 0) << b;
    EXPECT_EQ(count_of(b, "photo transfer request not answered"), 0) << b;
    EXPECT_EQ(count_of(b, "photo transfer failed"), 0) << b;
    const std::vector<std::string> got = visible_files(download(2));
    ASSERT_EQ(got.size(), 2u);
    for (const std::string& f : got) EXPECT_TRUE(same_bytes(f, sources[0]) || same_bytes(f, sources[1])) << f;
    EXPECT_TRUE(hidden_files(download(2)).empty());

    std::vector<double> trips;
    for (const std::string& line : lines_with(slow, trip))
        trips.push_back(std::strtod(line.c_str() + line.find(trip) + trip.size(), nullptr));
    std::vector<double> sorted = trips;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted.empty() ? 0.0 : sorted[sorted.size() / 2];
    const double worst = sorted.empty() ? 0.0 : sorted.back();
    std::printf("slow link: %zu commands answered in %.0f ms (median), %.0f ms at most\n", trips.size(), median,
                worst);
    EXPECT_GE(trips.size(), 5u) << slow;
    EXPECT_LT(median, 1000.0) << slow;
    EXPECT_LT(worst, 3000.0) << slow;
}

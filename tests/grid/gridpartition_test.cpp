// Two nodes, each in a network namespace of its own joined by a veth pair: a
// network partition (cutting the link mid-transfer makes both sides let go of
// each other, and once it is back they find each other again and the transfer
// completes), and a slow link. Deadlines guard against hangs only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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
    bool shape_link(const std::string& rate) {
        bool ok = true;
        for (int i = 0; i < 2; ++i) {
            std::string out;
            ok = run_shell("ip netns exec " + net.ns[i] + " tc qdisc add dev " + net.veth[i] + " root tbf rate " +
                               rate + " burst 64kb latency 200ms",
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

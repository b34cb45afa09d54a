// Photo transfers between nodes, with a recording socket playing the other
// node: as the holder it receives node 0's chunk requests and the test
// answers them (also with chunks no real holder would send); as the
// collector it asks node 0 for chunks of node 0's own files.
#include <dirent.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gridops_fixture.h"
#include "zw/core/log.h"

using namespace zw;
using namespace gridtest;

namespace {

size_t count(const std::string& text, const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

std::string hash_of(const std::string& bytes) {
    buffer_t b;
    buffer_init_reference(b, bytes.data(), bytes.size());
    char text[16];
    std::snprintf(text, sizeof text, "%08X", buffer_hash(b));
    return text;
}

// Bytes that differ from position to position.
std::string pattern(size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = char(x >> 24);
    }
    return s;
}

class TransferTest : public OpsTest {
protected:
    void SetUp() override {
        OpsTest::SetUp();
        download = zwtest::make_temp_dir("download");
        string_copy_cstr(grid.options.camera.download_path, download.c_str());
        grid.options.network_transfer_size = 65536;
        holder = &add_peer("10.7.0.2");
    }

    // A photo the peer holds, announced with these bytes' size and hash.
    gridphoto_t* announce(const std::string& key, const std::string& bytes, const char* name, bool image = true) {
        gridphoto_t* photo = grid_find_photo(grid, zwtest_str(key.c_str()), true);
        string_copy_cstr(photo->info.computed_name, name);
        string_copy_cstr(photo->info.hash, hash_of(bytes).c_str());
        photo->info.filesize = bytes.size();
        photo->info.is_image = image;
        photo->info.location = PHOTOLOCATION_LocalDisk;
        gridnode_add_photo(*holder->node, photo);
        return photo;
    }

    // The last chunk request node 0 sent for the photo.
    Msg request(gridphoto_t* photo) {
        for (size_t i = holder->sent.size(); i-- > 0;) {
            Msg m = holder->sent[i];
            string_scope_t key;
            if (msg_id(m.msg()) == GRIDMSG_TransferPhoto &&
                msgdata_get_str(m.body(), nullptr, CAMERAKEY_PhotoKey, key) && string_eq(key, photo->info.key))
                return m;
        }
        return Msg{};
    }
    static u32 field(Msg m, u16 id) {
        u32 v = ~0u;
        msgdata_get_u32(m.body(), nullptr, id, v);
        return v;
    }

    // The holder's answer to a request: offset and bytes as given.
    void answer_chunk(Msg req, gridphoto_t* photo, u32 offset, const std::string& bytes, bool ack = true) {
        std::string key = string_cstr(photo->info.key);
        deliver(holder->node, answer(req, ack, holder->address, "P2P", [=](msgbuilder_t& b) {
                    msgbuilder_add_str(b, CAMERAKEY_PhotoSelection, string_scope_t("Single"));
                    msgbuilder_add_str(b, CAMERAKEY_PhotoKey, string_scope_t(key.c_str()));
                    msgbuilder_add_u32(b, GRIDKEY_TransferOffset, offset);
                    buffer_t raw;
                    buffer_init_reference(raw, bytes.data(), bytes.size());
                    msgbuilder_add_raw(b, GRIDKEY_TransferData, raw);
                }));
    }

    // Answers every outstanding request with the bytes asked for, until the
    // photo's transfer ends.
    void serve_all(gridphoto_t* photo, const std::string& bytes) {
        for (int guard = 0; guard < 1000 && photo->transfer.status == GRIDTRANSFERSTATUS_InProgress; ++guard) {
            Msg req = request(photo);
            u32 o = field(req, GRIDKEY_TransferOffset), n = field(req, GRIDKEY_TransferSize);
            if (o > bytes.size()) o = u32(bytes.size());
            answer_chunk(req, photo, o, bytes.substr(o, n));
        }
    }

    // Every file in the download folder, hidden ones included.
    std::set<std::string> files() {
        std::set<std::string> out;
        for (auto& e : std::filesystem::recursive_directory_iterator(download))
            if (e.is_regular_file()) out.insert(e.path().filename().string());
        return out;
    }
    std::string file(const std::string& name) { return zwtest::read_file_string(download + "/" + name); }
    size_t hidden_count() {
        size_t n = 0;
        for (const std::string& f : files()) n += f[0] == '.';
        return n;
    }

    std::string download;
    Peer* holder = nullptr;
};

// One row per chunk the holder sends after a correct first chunk, on both
// roads (in memory for an image, through the temporary otherwise).
TEST_F(TransferTest, OnlyAFileOfTheAnnouncedSizeAndHashIsPutInPlace) {
    const std::string bytes = pattern(100000);
    const u32 chunk = 65536;
    struct row_t {
        const char* name;
        u32 offset;
        std::string data;
        const char* log;  // expected line
        bool lands;
    };
    std::string changed = bytes.substr(chunk);
    changed[100] ^= 1;
    const std::vector<row_t> rows = {
        {"longer than asked", chunk, bytes.substr(chunk) + std::string(chunk, 'x'), "photo transfer failed for", false},
        {"past the announced size", chunk, bytes.substr(chunk) + "x", "photo transfer failed for", false},
        {"empty below the size", chunk, "", "photo transfer size mismatch: 65536 (expected 100000)", false},
        {"one byte changed", chunk, changed, "photo transfer hash mismatch", false},
        {"at another offset (a clamped answer)", 100000, "", "photo transfer offset mismatch: 65536 vs 100000", false},
        {"as announced", chunk, bytes.substr(chunk), "photo saved locally as", true},
    };
    int k = 0;
    for (bool image : {true, false}) {
        for (const row_t& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (image ? " (memory)" : " (temporary)"));
            const std::string name = "P" + std::to_string(k) + ".jpg";
            gridphoto_t* photo = announce("photo-" + std::to_string(k), bytes, name.c_str(), image);
            ++k;
            grid_queue_transfer(grid, photo);
            grid_transfer_update(grid);
            ASSERT_EQ(photo->transfer.status, GRIDTRANSFERSTATUS_InProgress);
            answer_chunk(request(photo), photo, 0, bytes.substr(0, chunk));
            ASSERT_EQ(field(request(photo), GRIDKEY_TransferOffset), chunk);
            if (!image) {
                EXPECT_EQ(files().count("." + std::string(string_cstr(photo->info.key)) + ".transfer"), 1u);
            }

            zwtest::StdoutCapture out;
            answer_chunk(request(photo), photo, row.offset, row.data);
            std::string log = out.take();
            EXPECT_EQ(count(log, row.log), 1u) << log;
            for (const std::string& f : files()) {
                EXPECT_EQ(f.find(".transfer"), std::string::npos) << f;
                EXPECT_LE(std::filesystem::file_size(download + "/" + f), bytes.size()) << f;
            }
            if (row.lands) {
                EXPECT_EQ(photo->transfer.status, GRIDTRANSFERSTATUS_Complete);
                EXPECT_TRUE(photo->is_saved);
                EXPECT_EQ(file(name), bytes);
                EXPECT_EQ(std::string(string_cstr(photo->local_hash)), hash_of(bytes));
                EXPECT_EQ(std::string(string_cstr(photo->info.name)), name);
                // The request for the end of the file has its empty answer ignored.
                answer_chunk(request(photo), photo, u32(bytes.size()), "");
                EXPECT_EQ(photo->transfer.status, GRIDTRANSFERSTATUS_Complete);
            } else {
                EXPECT_EQ(photo->transfer.status, GRIDTRANSFERSTATUS_None);
                EXPECT_FALSE(photo->is_saved);
                EXPECT_EQ(files().count(name), 0u);
            }
        }
    }
}

TEST_F(TransferTest, ANameTakenDuringTheTransferIsKeptAndThePhotoLandsBesideIt) {
    const std::string bytes = pattern(70000);
    for (bool image : {true, false}) {
        SCOPED_TRACE(image ? "memory" : "temporary");
        const std::string name = image ? "IMG.jpg" : "CLIP.mov";
        const std::string stem = image ? "IMG" : "CLIP", ext = image ? ".jpg" : ".mov";
        gridphoto_t* photo =
            announce(image ? "5e0c0000-0000-4000-8000-0000000000a1" : "5e0c0000-0000-4000-8000-0000000000a2", bytes,
                     name.c_str(), image);
        grid_queue_transfer(grid, photo);
        grid_transfer_update(grid);
        answer_chunk(request(photo), photo, 0, bytes.substr(0, 65536));
        // The camera server saves a photo of its own under the same name meanwhile.
        zwtest::write_file_string(download + "/" + name, "local photo");
        answer_chunk(request(photo), photo, 65536, bytes.substr(65536));
        EXPECT_EQ(file(name), "local photo");
        EXPECT_EQ(file(stem + "_1" + ext), bytes);
        EXPECT_EQ(std::string(string_cstr(photo->info.name)), stem + "_1" + ext);
        EXPECT_EQ(photo->transfer.status, GRIDTRANSFERSTATUS_Complete);
    }
}

// Each collection ends with a PhotoUpdated for the API alone: the photo's
// name and file on this computer once it is here (fetched in memory, through
// the temporary, or found here already), and its status when it failed. The
// holder hears none of it: its record keeps its own path.
TEST_F(TransferTest, TheApiHearsWhereEachCollectedPhotoIsNow) {
    attach_relay();
    const std::string small = pattern(50000, 2), large = pattern(100000, 3), here = pattern(3000, 4);
    zwtest::write_file_string(download + "/H.jpg", here);
    struct row_t {
        const char* name;
        std::string bytes;
        bool image;
        std::string served;  // what the holder sends; empty: nothing is asked
        const char* status;
        bool lands;
    };
    std::string changed = small;
    changed[10] ^= 1;
    const std::vector<row_t> rows = {
        {"M.jpg", small, true, small, "Complete", true},
        {"T.mov", large, false, large, "Complete", true},
        {"H.jpg", here, true, "", "Complete", true},
        {"F.jpg", small, true, changed, "None", false},
    };
    int k = 0;
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string key = "5e0c0000-0000-4000-8000-00000000030" + std::to_string(k++);
        gridphoto_t* photo = announce(key, row.bytes, row.name, row.image);
        pump(10);
        relay_events.clear();
        const size_t told = holder->count(GRIDMSG_PhotoUpdated);
        grid_queue_transfer(grid, photo);
        grid_transfer_update(grid);
        if (!row.served.empty()) serve_all(photo, row.served);
        grid_transfer_update(grid);
        pump(20);
        std::vector<Msg> events;
        for (Msg& m : relay_events) {
            string_scope_t k2;
            if (msg_id(m.msg()) == GRIDMSG_PhotoUpdated && msgdata_get_str(m.body(), nullptr, CAMERAKEY_PhotoKey, k2) &&
                key == k2.c_str())
                events.push_back(m);
        }
        ASSERT_EQ(events.size(), 1u);
        string_scope_t name, file, status, node;
        EXPECT_EQ(msgdata_get_str(events[0].body(), nullptr, CAMERAKEY_PhotoName, name), row.lands);
        EXPECT_EQ(msgdata_get_str(events[0].body(), nullptr, CAMERAKEY_PhotoFilename, file), row.lands);
        if (row.lands) {
            EXPECT_STREQ(name.c_str(), row.name);
            EXPECT_EQ(std::string(file.c_str()), download + "/" + row.name);
        }
        EXPECT_TRUE(msgdata_get_str(events[0].body(), nullptr, GRIDKEY_TransferStatus, status));
        EXPECT_STREQ(status.c_str(), row.status);
        EXPECT_TRUE(msgdata_get_str(events[0].body(), nullptr, GRIDKEY_NodeKey, node));
        EXPECT_STREQ(node.c_str(), "10.7.0.2");
        EXPECT_EQ(holder->count(GRIDMSG_PhotoUpdated), told);
    }
}

// The download folder on a small disk that fills up: the photos that fit are
// saved, each that does not names the cause and leaves nothing behind, and
// the closing line counts both.
TEST_F(TransferTest, AFullDiskNamesTheCauseAndTheClosingLineCountsSavedAndFailed) {
    const std::string small = download + "/small";
    std::filesystem::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=128k") != 0)
        GTEST_SKIP() << "no small disk to fill (mounting a tmpfs: " << std::strerror(errno) << ")";
    std::shared_ptr<void> unmount(nullptr, [&](void*) { ::umount2(small.c_str(), MNT_DETACH); });
    string_copy_cstr(grid.options.camera.download_path, small.c_str());
    grid.options.network_max_transfers = 4;

    // 32 pages: two photos of 15 pages fit, the third does not.
    std::vector<std::string> bytes;
    std::vector<gridphoto_t*> photos;
    for (int i = 0; i < 3; ++i) {
        bytes.push_back(pattern(60000, 10 + unsigned(i)));
        photos.push_back(announce("5e0c0000-0000-4000-8000-00000000040" + std::to_string(i), bytes.back(),
                                  ("S" + std::to_string(i) + ".jpg").c_str()));
        grid_queue_transfer(grid, photos.back());
    }
    zwtest::StdoutCapture out;
    grid_transfer_update(grid);
    for (int i = 0; i < 3; ++i) serve_all(photos[size_t(i)], bytes[size_t(i)]);
    grid_transfer_update(grid);
    const std::string log = out.take();

    EXPECT_TRUE(photos[0]->is_saved);
    EXPECT_TRUE(photos[1]->is_saved);
    EXPECT_FALSE(photos[2]->is_saved);
    EXPECT_EQ(count(log, "failed to save locally: "), 1u) << log;
    EXPECT_EQ(count(log, "S2.jpg - No space left on device\n"), 1u) << log;
    // Complete is said of the saved photos only.
    EXPECT_EQ(count(log, "photo transfer complete for photo: S0.jpg\n"), 1u) << log;
    EXPECT_EQ(count(log, "photo transfer complete for photo: S2.jpg\n"), 0u) << log;
    EXPECT_EQ(count(log, "photo transfer complete: 2 saved, 0 already here, 1 failed\n"), 1u) << log;
    std::set<std::string> left;
    for (auto& e : std::filesystem::directory_iterator(small)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"S0.jpg", "S1.jpg"}));
}

TEST_F(TransferTest, CancelResetAndFailureLeaveNoTemporary) {
    const std::string bytes = pattern(200000);
    const std::string temp = ".5e0c0000-0000-4000-8000-0000000000b1.transfer";
    gridphoto_t* photo = announce("5e0c0000-0000-4000-8000-0000000000b1", bytes, "V.mov", false);
    auto start_and_take_one_chunk = [&] {
        grid_queue_transfer(grid, photo);
        grid_transfer_update(grid);
        ASSERT_EQ(photo->transfer.status, GRIDTRANSFERSTATUS_InProgress);
        answer_chunk(request(photo), photo, 0, bytes.substr(0, 65536));
        ASSERT_EQ(files().count(temp), 1u);
    };

    start_and_take_one_chunk();
    grid_transfer_cancel_all(grid);
    EXPECT_EQ(photo->transfer.status, GRIDTRANSFERSTATUS_None);
    EXPECT_TRUE(files().empty());

    start_and_take_one_chunk();
    answer_chunk(request(photo), photo, 0, "");  // a refusal: the offset check fails it
    EXPECT_EQ(photo->transfer.status, GRIDTRANSFERSTATUS_None);
    EXPECT_TRUE(files().empty());
    grid_transfer_update(grid);  // the queue of finished entries is cleared

    // The holder goes away: the photo waits for it; the refusal made up for
    // the outstanding request changes nothing.
    start_and_take_one_chunk();
    grid_detach_node(grid, holder->node);
    pump(50);
    EXPECT_EQ(photo->transfer.status, GRIDTRANSFERSTATUS_IsPending);
    EXPECT_TRUE(files().empty());
    for (int i = 0; i < 3; ++i) grid_transfer_update(grid);
    EXPECT_EQ(photo->transfer.status, GRIDTRANSFERSTATUS_IsPending);
    EXPECT_EQ(array_size(grid.transfer_queue), 1u);

    // Back and Ready: it starts again from the first byte and completes.
    holder->sent.clear();
    grid_attach_node(grid, holder->node, zwtest_str("tcp://10.7.0.2:5555"), 0, keep_sent, nullptr, &holder->sent);
    grid_transfer_update(grid);
    EXPECT_EQ(photo->transfer.status, GRIDTRANSFERSTATUS_IsPending);  // Pending until it answers
    deliver(holder->node, answer(holder->last(GRIDMSG_NetworkPing), true, holder->address));
    ASSERT_EQ(holder->node->status, GRIDNODESTATUS_Ready);
    grid_transfer_update(grid);
    ASSERT_EQ(photo->transfer.status, GRIDTRANSFERSTATUS_InProgress);
    EXPECT_EQ(field(request(photo), GRIDKEY_TransferOffset), 0u);
    serve_all(photo, bytes);
    EXPECT_EQ(photo->transfer.status, GRIDTRANSFERSTATUS_Complete);
    EXPECT_EQ(file("V.mov"), bytes);
    EXPECT_EQ(files().size(), 1u);
}

// A holder that answers pings but leaves a chunk request unanswered for the
// node timeout is asked for that chunk again: the transfer goes on from the
// bytes it has, and the late answer to the request given up on, when it
// comes, neither fails nor feeds it.
TEST_F(TransferTest, AChunkNotAnsweredIsAskedAgainAndALateAnswerIsIgnored) {
    grid.options.camera.node_timeout = 1;
    const std::string bytes = pattern(200000);
    gridphoto_t* photo = announce("5e0c0000-0000-4000-8000-0000000000b4", bytes, "L.mov", false);
    grid_queue_transfer(grid, photo);
    grid_transfer_update(grid);
    answer_chunk(request(photo), photo, 0, bytes.substr(0, 65536));
    const Msg given_up = request(photo);
    ASSERT_EQ(field(given_up, GRIDKEY_TransferOffset), 65536u);

    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const size_t asked = holder->count(GRIDMSG_TransferPhoto);
    {
        zwtest::StdoutCapture out;
        grid_transfer_update(grid);
        EXPECT_EQ(count(out.take(), "photo transfer request not answered by node"), 1u);
    }
    ASSERT_EQ(photo->transfer.status, GRIDTRANSFERSTATUS_InProgress);
    EXPECT_EQ(holder->count(GRIDMSG_TransferPhoto), asked + 1);
    EXPECT_EQ(field(request(photo), GRIDKEY_TransferOffset), 65536u);
    EXPECT_EQ(hidden_count(), 1u) << "the temporary is kept";

    zwtest::StdoutCapture out;
    answer_chunk(given_up, photo, 65536, bytes.substr(65536, 65536));
    EXPECT_EQ(count(out.take(), "photo transfer offset mismatch"), 0u);
    EXPECT_EQ(photo->transfer.status, GRIDTRANSFERSTATUS_InProgress);
    EXPECT_EQ(photo->transfer.offset, 65536u);
    serve_all(photo, bytes);
    EXPECT_EQ(photo->transfer.status, GRIDTRANSFERSTATUS_Complete);
    EXPECT_TRUE(file("L.mov") == bytes);
}

// The bytes asked of one holder at once, by all transfers from it together,
// stay within the holder's window: after an idle spell it starts small
// whatever the link did before, grows at most twofold per chunk, and halves
// when the chunks stop coming; every photo still arrives whole.
TEST_F(TransferTest, TheBytesAskedOfAHolderAtOnceStayWithinItsWindow) {
    grid.options.network_transfer_size = 52428800;
    grid.options.network_max_transfers = 4;
    grid.options.camera.node_timeout = 20;
    gridnode_t* node = holder->node;
    // A fast round long ago.
    node->chunk_rate = 1e12;
    node->chunk_window = 64u << 20;
    node->chunk_arrival = datetime_ticks() - u64(datetime_to_ticks(5, TIMEUNIT_Seconds));
    std::vector<std::string> bytes;
    std::vector<gridphoto_t*> photos;
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(pattern((8u << 20) + 1000u * unsigned(i), 30 + unsigned(i)));
        photos.push_back(announce("5e0c0000-0000-4000-8000-0000000006" + std::to_string(10 + i), bytes.back(),
                                  ("W" + std::to_string(i) + ".jpg").c_str()));
        grid_queue_transfer(grid, photos.back());
    }
    grid_transfer_update(grid);

    // The requests not answered yet, oldest first, that ask for bytes.
    std::set<u32> answered;
    auto unanswered = [&] {
        std::vector<std::pair<Msg, size_t>> out;
        for (Msg m : holder->sent) {
            if (msg_id(m.msg()) != GRIDMSG_TransferPhoto || answered.count(msg_seq_num(m.msg()))) continue;
            string_scope_t key;
            msgdata_get_str(m.body(), nullptr, CAMERAKEY_PhotoKey, key);
            for (size_t i = 0; i < photos.size(); ++i)
                if (string_eq(key, photos[i]->info.key)) out.push_back({m, i});
        }
        return out;
    };
    auto asked = [&] {
        u64 n = 0;
        for (auto& [m, i] : unanswered())
            if (field(m, GRIDKEY_TransferOffset) < bytes[i].size()) n += field(m, GRIDKEY_TransferSize);
        return n;
    };
    auto answer_oldest = [&] {
        auto pending = unanswered();
        if (pending.empty()) return false;
        auto [m, i] = pending.front();
        answered.insert(msg_seq_num(m.msg()));
        u32 o = field(m, GRIDKEY_TransferOffset);
        if (o > bytes[i].size()) o = u32(bytes[i].size());
        answer_chunk(m, photos[i], o, bytes[i].substr(o, field(m, GRIDKEY_TransferSize)));
        return true;
    };

    // Answers the oldest request: nothing more is asked while the bytes
    // asked pass the window (requests sized under a larger one are out).
    auto step = [&] {
        const u64 before = asked();
        const auto pending = unanswered();
        if (pending.empty()) return false;
        const auto& [m, i] = pending.front();
        const u64 oldest = field(m, GRIDKEY_TransferOffset) < bytes[i].size() ? field(m, GRIDKEY_TransferSize) : 0;
        const u32 window = node->chunk_window;
        answer_oldest();
        grid_transfer_update(grid);
        EXPECT_LE(node->chunk_window, 2 * window);
        EXPECT_LE(asked(), std::max<u64>({window, node->chunk_window, before - oldest}));
        return true;
    };

    EXPECT_LE(asked(), 256u << 10);
    EXPECT_EQ(unanswered().size(), 1u) << "the others wait for room";
    // Six chunks, growing at most twofold from 256 KiB, leave half of the
    // 32 MiB to come.
    for (int i = 0; i < 6 && step(); ++i) {
    }
    // How far it grew depends on how fast the answers came; it never passes 256 MiB.
    const u32 window = node->chunk_window;
    EXPECT_LE(window, 256u << 20);
    ASSERT_GT(asked(), 0u) << "chunks are on their way";

    // Nothing comes: once the chunks are late (at least a second, longer
    // when more was asked than the rate brings in a quarter second), the
    // window halves before they are in.
    for (int i = 0; i < 600 && node->chunk_window == window; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        grid_transfer_update(grid);
    }
    EXPECT_NEAR(double(node->chunk_window), double(std::max(window / 2, 65536u)), 1.0);

    for (int guard = 0; guard < 10000 && step(); ++guard) {
    }
    grid_transfer_update(grid);
    for (size_t i = 0; i < photos.size(); ++i) {
        EXPECT_EQ(photos[i]->transfer.status, GRIDTRANSFERSTATUS_Complete) << i;
        EXPECT_TRUE(file("W" + std::to_string(i) + ".jpg") == bytes[i]) << i;
    }
}

// A chunk request the connection to a holder still attached does not take
// (its queue full for a moment) is sent again a second later, from the
// bytes already here: the photo never starts again from the first byte.
TEST_F(TransferTest, ARequestNotSentToAnAttachedHolderIsAskedAgainFromTheBytesHere) {
    const std::string bytes = pattern(200000);
    gridphoto_t* photo = announce("5e0c0000-0000-4000-8000-0000000000b9", bytes, "Q.mov", false);
    grid_queue_transfer(grid, photo);
    grid_transfer_update(grid);
    msgsocket_t& socket = holder->node->socket;
    const msgsocket_send_fn works = socket.socket;
    socket.socket = [](msgsocket_t&, const msg_t*, void*) { return false; };
    answer_chunk(request(photo), photo, 0, bytes.substr(0, 65536));
    socket.socket = works;
    EXPECT_EQ(photo->transfer.status, GRIDTRANSFERSTATUS_InProgress);
    EXPECT_EQ(photo->transfer.offset, 65536u);
    const size_t asked = holder->count(GRIDMSG_TransferPhoto);
    grid_transfer_update(grid);
    EXPECT_EQ(holder->count(GRIDMSG_TransferPhoto), asked) << "asked again at once";
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    grid_transfer_update(grid);
    ASSERT_EQ(holder->count(GRIDMSG_TransferPhoto), asked + 1);
    EXPECT_EQ(field(request(photo), GRIDKEY_TransferOffset), 65536u);
    serve_all(photo, bytes);
    EXPECT_EQ(photo->transfer.status, GRIDTRANSFERSTATUS_Complete);
    EXPECT_TRUE(file("Q.mov") == bytes);
}

// A holder that does not hold this node Ready yet refuses the chunk request
// without naming the photo: the chunk is asked for again a second later, and
// the transfer goes on from the bytes it has.
TEST_F(TransferTest, ARefusalThatNamesNoPhotoIsAskedAgainASecondLater) {
    const std::string bytes = pattern(100000);
    gridphoto_t* photo = announce("5e0c0000-0000-4000-8000-0000000000b5", bytes, "G.jpg");
    grid_queue_transfer(grid, photo);
    grid_transfer_update(grid);
    answer_chunk(request(photo), photo, 0, bytes.substr(0, 65536));
    ASSERT_EQ(field(request(photo), GRIDKEY_TransferOffset), 65536u);

    zwtest::StdoutCapture out;
    deliver(holder->node, answer(request(photo), false, holder->address));
    EXPECT_EQ(count(out.take(), "photo transfer request refused by node"), 1u);
    EXPECT_EQ(photo->transfer.status, GRIDTRANSFERSTATUS_InProgress);
    const size_t asked = holder->count(GRIDMSG_TransferPhoto);
    grid_transfer_update(grid);
    EXPECT_EQ(holder->count(GRIDMSG_TransferPhoto), asked) << "asked again at once";
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    grid_transfer_update(grid);
    ASSERT_EQ(photo->transfer.status, GRIDTRANSFERSTATUS_InProgress);
    EXPECT_EQ(holder->count(GRIDMSG_TransferPhoto), asked + 1);
    EXPECT_EQ(field(request(photo), GRIDKEY_TransferOffset), 65536u);
    serve_all(photo, bytes);
    EXPECT_EQ(photo->transfer.status, GRIDTRANSFERSTATUS_Complete);
    EXPECT_TRUE(file("G.jpg") == bytes);
}

// A holder that refuses a photo by name (it no longer has it) ends that
// transfer at once, and Transfer All leaves the photo out, while it still
// fetches the others, until the holder announces the photo again; a
// selection of that photo alone asks anew.
TEST_F(TransferTest, APhotoRefusedAsMissingIsLeftOutOfTransferAllUntilAnnouncedAgain) {
    const std::string bytes = pattern(1000);
    gridphoto_t* gone = announce("5e0c0000-0000-4000-8000-0000000000c1", bytes, "gone.jpg");
    gridphoto_t* here = announce("5e0c0000-0000-4000-8000-0000000000c2", pattern(1000, 2), "here.jpg");
    grid_queue_transfer(grid, gone);
    grid_transfer_update(grid);
    ASSERT_EQ(gone->transfer.status, GRIDTRANSFERSTATUS_InProgress);
    answer_chunk(request(gone), gone, 0, "", false);
    EXPECT_EQ(gone->transfer.status, GRIDTRANSFERSTATUS_None);
    grid_transfer_update(grid);
    ASSERT_EQ(array_size(grid.transfer_queue), 0u);

    gridphotoselection_t s;
    photoselection_init(s);
    auto transfer = [&](u32 mode, gridphoto_t* photo) {
        s.mode = mode;
        s.photo = photo;
        zwtest::StdoutCapture out;
        grid_task_transfer_photos(grid, s);
        grid_transfer_update(grid);
        return out.take();
    };
    const size_t asked = holder->count(GRIDMSG_TransferPhoto);
    std::string log = transfer(PHOTOSELECTION_All, nullptr);
    EXPECT_EQ(gone->transfer.status, GRIDTRANSFERSTATUS_None);
    EXPECT_EQ(here->transfer.status, GRIDTRANSFERSTATUS_InProgress);
    EXPECT_EQ(holder->count(GRIDMSG_TransferPhoto), asked + 1);
    EXPECT_EQ(count(log, "not asking again for 1 photos their holders refused as missing"), 1u) << log;
    serve_all(here, pattern(1000, 2));
    EXPECT_EQ(here->transfer.status, GRIDTRANSFERSTATUS_Complete);
    grid_transfer_update(grid);

    // Asked for alone, it is asked for.
    transfer(PHOTOSELECTION_Single, gone);
    EXPECT_EQ(gone->transfer.status, GRIDTRANSFERSTATUS_InProgress);
    answer_chunk(request(gone), gone, 0, "", false);
    grid_transfer_update(grid);

    // The holder announces it again: Transfer All fetches it.
    const std::string key = string_cstr(gone->info.key);
    deliver(holder->node, build(GRIDMSG_PhotoUpdated, MSGTYPE_Event, sender(holder->address, "P2P", [&](msgbuilder_t& b) {
                                    msgbuilder_add_str(b, CAMERAKEY_PhotoSelection, string_scope_t("Single"));
                                    msgbuilder_add_str(b, CAMERAKEY_PhotoKey, string_scope_t(key.c_str()));
                                    msgbuilder_add_str(b, GRIDKEY_NodeKey, string_scope_t(holder->address.c_str()));
                                })));
    transfer(PHOTOSELECTION_All, nullptr);
    ASSERT_EQ(gone->transfer.status, GRIDTRANSFERSTATUS_InProgress);
    serve_all(gone, bytes);
    EXPECT_EQ(gone->transfer.status, GRIDTRANSFERSTATUS_Complete);
    EXPECT_TRUE(file("gone.jpg") == bytes);
    photoselection_term(s);
}

// A holder that no longer knows the photo (it restarted without its
// records) refuses every request: after a few tries a second apart, and the
// node timeout, the transfer fails with one error naming the photo and the node, the queue
// ends, and queueing the photo again asks again. The same-named file in the
// download folder is hashed once per queueing, not once per try.
TEST_F(TransferTest, AHolderThatRefusesEveryRequestEndsTheTransfer) {
    grid.options.camera.node_timeout = 1;  // tries go on for the node timeout at least
    const std::string bytes = pattern(100000);
    zwtest::write_file_string(download + "/F.jpg", pattern(100000, 3));
    gridphoto_t* photo = announce("5e0c0000-0000-4000-8000-0000000000b6", bytes, "F.jpg");
    auto refuse_all = [&] {
        std::string log;
        for (int guard = 0; guard < 20 && photo->transfer.status == GRIDTRANSFERSTATUS_InProgress; ++guard) {
            zwtest::StdoutCapture out;
            deliver(holder->node, answer(request(photo), false, holder->address));
            grid_transfer_update(grid);
            // The next try goes out once the wait between tries is over.
            EXPECT_TRUE(zwtest::wait_on_progress(
                [&](std::string&) {
                    return !photo->transfer.ask_again || photo->transfer.status != GRIDTRANSFERSTATUS_InProgress;
                },
                [&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    grid_transfer_update(grid);
                },
                30));
            log += out.take();
        }
        zwtest::StdoutCapture out;
        grid_transfer_update(grid);
        return log + out.take();
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const size_t asked = holder->count(GRIDMSG_TransferPhoto);
        zwtest::StdoutCapture out;
        grid_queue_transfer(grid, photo);
        grid_transfer_update(grid);
        std::string log = out.take();
        ASSERT_EQ(photo->transfer.status, GRIDTRANSFERSTATUS_InProgress);
        log += refuse_all();
        EXPECT_EQ(photo->transfer.status, GRIDTRANSFERSTATUS_None);
        EXPECT_EQ(holder->count(GRIDMSG_TransferPhoto), asked + 5);
        EXPECT_EQ(count(log, "photo exists locally but with different hash: F.jpg"), 1u) << log;
        EXPECT_EQ(count(log, "Error:"), 1u) << log;
        EXPECT_EQ(count(log, "photo transfer failed for: F.jpg (refused 5 times by node " +
                                 std::string(string_cstr(holder->node->endpoint)) + ")"),
                  1u)
            << log;
        EXPECT_EQ(count(log, "photo transfer complete: 0 saved, 0 already here, 1 failed\n"), 1u) << log;
        EXPECT_EQ(array_size(grid.transfer_queue), 0u);
        EXPECT_EQ(hidden_count(), 0u);
    }
    EXPECT_EQ(file("F.jpg"), pattern(100000, 3));
}

TEST_F(TransferTest, ARemovedHolderOrAPhotoGoneFromItsDiskEndsTheWait) {
    const std::string bytes = pattern(1000);
    gridphoto_t* removed = announce("5e0c0000-0000-4000-8000-0000000000b2", bytes, "R.jpg");
    gridphoto_t* moved = announce("5e0c0000-0000-4000-8000-0000000000b3", bytes, "M.jpg");
    Peer& other = add_peer("10.7.0.3");
    gridnode_add_photo(*other.node, moved);
    grid_queue_transfer(grid, removed);
    grid_queue_transfer(grid, moved);
    grid_detach_node(grid, holder->node);
    grid_detach_node(grid, other.node);
    grid_transfer_update(grid);
    EXPECT_EQ(removed->transfer.status, GRIDTRANSFERSTATUS_IsPending);
    EXPECT_EQ(moved->transfer.status, GRIDTRANSFERSTATUS_IsPending);

    grid_remove_node(grid, holder->node);
    moved->info.location = PHOTOLOCATION_Camera;
    grid_transfer_update(grid);
    EXPECT_EQ(removed->transfer.status, GRIDTRANSFERSTATUS_None);
    EXPECT_EQ(moved->transfer.status, GRIDTRANSFERSTATUS_None);
    grid_transfer_update(grid);
    EXPECT_EQ(array_size(grid.transfer_queue), 0u);
}

// The Transfer request and the user action queue what this node lacks.
TEST_F(TransferTest, TransferRequestAndActionQueueTheSelection) {
    attach_relay();
    gridphoto_t* a = announce("5e0c0000-0000-4000-8000-000000000201", "a", "A.jpg");
    gridphoto_t* b = announce("5e0c0000-0000-4000-8000-000000000202", "b", "B.jpg");
    gridphoto_t* own = grid_find_photo(grid, zwtest_str("5e0c0000-0000-4000-8000-000000000203"), true);
    gridnode_add_photo(*grid_local_node(grid), own);
    zwtest::StdoutCapture out;
    relay_request(build(GRIDMSG_Transfer, MSGTYPE_Request, [](msgbuilder_t& m) {
        msgbuilder_add_str(m, CAMERAKEY_PhotoSelection, string_scope_t("All"));
    }));
    ASSERT_TRUE(pump_until([&] { return answers.size() == 1; }));
    EXPECT_FALSE(msg_is_nack(answers[0].msg()));
    EXPECT_EQ(count(out.take(), "checking for transfer: 3 photos"), 1u);
    EXPECT_EQ(a->transfer.status, GRIDTRANSFERSTATUS_IsPending);
    EXPECT_EQ(b->transfer.status, GRIDTRANSFERSTATUS_IsPending);
    EXPECT_EQ(own->transfer.status, GRIDTRANSFERSTATUS_None);
    EXPECT_EQ(array_size(grid.transfer_queue), 2u);

    relay_request(build(GRIDMSG_Transfer, MSGTYPE_Request, [](msgbuilder_t& m) {
        msgbuilder_add_str(m, CAMERAKEY_PhotoSelection, string_scope_t("Single"));
        msgbuilder_add_str(m, CAMERAKEY_PhotoKey, string_scope_t("5e0c0000-0000-4000-8000-0000000009ff"));
    }));
    ASSERT_TRUE(pump_until([&] { return answers.size() == 2; }));
    EXPECT_TRUE(msg_is_nack(answers[1].msg()));

    grid_transfer_cancel_all(grid);
    gridphotoselection_t single;
    photoselection_init(single);
    single.mode = PHOTOSELECTION_Single;
    single.photo = b;
    grid_transfer_photos(grid, single);
    photoselection_term(single);
    EXPECT_EQ(b->transfer.status, GRIDTRANSFERSTATUS_IsPending);
    EXPECT_EQ(a->transfer.status, GRIDTRANSFERSTATUS_None);
}

TEST_F(TransferTest, ALeftoverTemporaryIsRemovedWhenThePhotoStartsAgain) {
    const std::string bytes = pattern(1000);
    for (bool image : {true, false}) {
        const std::string key = image ? "5e0c0000-0000-4000-8000-0000000000c1" : "5e0c0000-0000-4000-8000-0000000000c2";
        zwtest::write_file_string(download + "/." + key + ".transfer", pattern(5000, 7));
        gridphoto_t* photo = announce(key, bytes, image ? "C.jpg" : "C.mov", image);
        grid_queue_transfer(grid, photo);
        grid_transfer_update(grid);
        ASSERT_EQ(photo->transfer.status, GRIDTRANSFERSTATUS_InProgress);
        if (image)
            EXPECT_EQ(files().count("." + key + ".transfer"), 0u);
        else
            EXPECT_EQ(std::filesystem::file_size(download + "/." + key + ".transfer"), 0u);
        serve_all(photo, bytes);
        EXPECT_EQ(file(image ? "C.jpg" : "C.mov"), bytes);
        EXPECT_EQ(files().count("." + key + ".transfer"), 0u);
    }
}

TEST_F(TransferTest, WhatCannotTravelIsNotQueued) {
    gridphoto_t* huge = announce("5e0c0000-0000-4000-8000-0000000000d1", "", "HUGE.mov", false);
    huge->info.filesize = 4294967296ull;
    gridphoto_t* bad_key = announce("../evil", "abc", "E.jpg");
    zwtest::StdoutCapture out;
    grid_queue_transfer(grid, huge);
    grid_queue_transfer(grid, bad_key);
    std::string log = out.take();
    EXPECT_EQ(count(log, "photo too large for network transfer: HUGE.mov (4294967296 bytes)"), 1u) << log;
    EXPECT_EQ(count(log, "photo key cannot name a file: ../evil"), 1u) << log;
    EXPECT_EQ(array_size(grid.transfer_queue), 0u);
    EXPECT_EQ(huge->transfer.status, GRIDTRANSFERSTATUS_None);

    // A computed name from the peer that leads out of the download folder.
    gridphoto_t* escape = announce("5e0c0000-0000-4000-8000-0000000000d2", "abc", "/");
    grid_queue_transfer(grid, escape);
    zwtest::StdoutCapture out2;
    grid_transfer_update(grid);
    log = out2.take();
    EXPECT_EQ(count(log, "failed to begin photo network transfer for: /"), 1u) << log;
    EXPECT_EQ(escape->transfer.status, GRIDTRANSFERSTATUS_None);
    EXPECT_EQ(holder->count(GRIDMSG_TransferPhoto), 0u);
}

TEST_F(TransferTest, ChunkSizeOutOfRangeIsClampedWithOneWarning) {
    struct {
        s32 option;
        u32 used;
        const char* warning;
    } cases[] = {
        {0, 65536, "network transfer size out of range: 0 (using 65536)"},
        {200 << 20, 67108864, "network transfer size out of range: 209715200 (using 67108864)"},
        {52428800, 52428800, nullptr},
    };
    for (auto& c : cases) {
        grid.options.network_transfer_size = c.option;
        zwtest::StdoutCapture out;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(grid_transfer_chunk_size(grid), c.used);
        std::string log = out.take();
        EXPECT_EQ(count(log, "network transfer size out of range"), c.warning ? 1u : 0u) << log;
        if (c.warning) {
            EXPECT_EQ(count(log, c.warning), 1u) << log;
        }
    }
}

TEST_F(TransferTest, AtMostTheTransferLimitStartsAndProgressIsCounted) {
    grid.options.network_max_transfers = 4;
    const std::string bytes = pattern(1000);
    std::vector<gridphoto_t*> photos;
    for (int i = 0; i < 6; ++i)
        photos.push_back(announce("5e0c0000-0000-4000-8000-0000000000e" + std::to_string(i), bytes,
                                  ("E" + std::to_string(i) + ".jpg").c_str()));
    for (gridphoto_t* p : photos) grid_queue_transfer(grid, p);
    grid_transfer_update(grid);
    int started = 0;
    for (gridphoto_t* p : photos) started += p->transfer.status == GRIDTRANSFERSTATUS_InProgress;
    EXPECT_EQ(started, 4);
    EXPECT_EQ(holder->count(GRIDMSG_TransferPhoto), 4u);
    grid_transfer_update(grid);
    EXPECT_EQ(grid.stats.transfers_queued, 6u);
    EXPECT_EQ(grid.stats.transfers_active, 4u);

    // Two finish: the remaining two start; progress is the share of bytes done.
    log_set_levels(LOGLEVEL_Verbose, LOGCATEGORY_Camera, true);
    answer_chunk(request(photos[0]), photos[0], 0, bytes);
    answer_chunk(request(photos[1]), photos[1], 0, bytes);
    zwtest::StdoutCapture out;
    grid_transfer_update(grid);
    std::string log = out.take();
    EXPECT_EQ(photos[4]->transfer.status, GRIDTRANSFERSTATUS_InProgress);
    EXPECT_EQ(photos[5]->transfer.status, GRIDTRANSFERSTATUS_InProgress);
    EXPECT_EQ(grid.stats.transfer_progress, 33u);
    EXPECT_EQ(count(log, "photo transfer progress: 33%"), 1u) << log;
    EXPECT_EQ(count(log, "network transfer rate: "), 0u);

    for (size_t i = 2; i < 6; ++i) serve_all(photos[i], bytes);
    zwtest::StdoutCapture out2;
    grid_transfer_update(grid);
    log = out2.take();
    EXPECT_EQ(count(log, "photo transfer complete: 6 saved, 0 already here, 0 failed\n"), 1u) << log;
    EXPECT_EQ(array_size(grid.transfer_queue), 0u);
    EXPECT_EQ(grid.stats.transfers_queued, 0u);
    EXPECT_GT(holder->node->transfer_rate, 0.0f);
}

// A file of the photo's name is taken for the photo only when its hash is the
// one the holder announced, for a video as for an image: another file of the
// same size stays and the photo is fetched beside it.
TEST_F(TransferTest, AFileAlreadyHereIsAdoptedOrFetchedBesideIt) {
    const std::string bytes = pattern(3000);
    const std::string another = pattern(3000, 9);
    int k = 0;
    for (bool image : {true, false}) {
        SCOPED_TRACE(image ? "image" : "video");
        const std::string ext = image ? ".jpg" : ".mov";
        const char* what = image ? "photo" : "media";
        zwtest::write_file_string(download + "/SAME" + ext, bytes);
        zwtest::write_file_string(download + "/OTHER" + ext, another);
        gridphoto_t* same =
            announce("5e0c0000-0000-4000-8000-0000000000f" + std::to_string(k++), bytes, ("SAME" + ext).c_str(), image);
        gridphoto_t* other = announce("5e0c0000-0000-4000-8000-0000000000f" + std::to_string(k++), bytes,
                                      ("OTHER" + ext).c_str(), image);
        const size_t asked = holder->count(GRIDMSG_TransferPhoto);
        grid_queue_transfer(grid, same);
        grid_queue_transfer(grid, other);
        zwtest::StdoutCapture out;
        grid_transfer_update(grid);
        std::string log = out.take();
        EXPECT_EQ(count(log, std::string(what) + " already transferred: SAME" + ext), 1u) << log;
        EXPECT_EQ(count(log, "already transferred: OTHER"), 0u) << log;
        EXPECT_EQ(count(log, "photo exists locally but with different hash: OTHER" + ext), 1u) << log;
        EXPECT_TRUE(same->is_saved);
        EXPECT_EQ(std::string(filename_cstr(same->info.file)), download + "/SAME" + ext);
        EXPECT_FALSE(other->is_saved);
        EXPECT_EQ(holder->count(GRIDMSG_TransferPhoto), asked + 1);
        serve_all(other, bytes);
        EXPECT_TRUE(file("OTHER" + ext) == another);
        EXPECT_TRUE(file("OTHER_1" + ext) == bytes);
        zwtest::StdoutCapture closing;
        grid_transfer_update(grid);
        log = closing.take();
        // The photo found here is counted apart from the one fetched.
        EXPECT_EQ(count(log, "photo transfer complete: 1 saved, 1 already here, 0 failed\n"), 1u) << log;
    }
}

// A photo held by the peer under the name of one this computer took itself
// names no file here until its own bytes are in place: however its transfer
// ends short of that, deleting it (a user's delete, a rollback, the holder's
// Delete) leaves the local photo alone.
TEST_F(TransferTest, DeletingAPeerPhotoNeverDeletesTheLocalPhotoOfTheSameName) {
    const std::string bytes = pattern(100000);
    const std::string local = pattern(4000, 5);
    zwtest::write_file_string(download + "/PEP_1.jpg", local);
    struct row_t {
        const char* name;
        std::function<void(gridphoto_t*)> end;
    };
    const std::vector<row_t> rows = {
        {"still running", [&](gridphoto_t*) {}},
        {"cancelled", [&](gridphoto_t*) { grid_transfer_cancel_all(grid); }},
        {"failed",
         [&](gridphoto_t* p) {
             std::string changed = bytes.substr(65536);
             changed[10] ^= 1;
             answer_chunk(request(p), p, 65536, changed);
         }},
        {"refused", [&](gridphoto_t* p) { deliver(holder->node, answer(request(p), false, holder->address)); }},
        {"reset with the holder gone", [&](gridphoto_t*) { grid_detach_node(grid, holder->node); }},
    };
    int k = 0;
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        if (holder->node->status != GRIDNODESTATUS_Ready) {
            holder->sent.clear();
            grid_attach_node(grid, holder->node, zwtest_str("tcp://10.7.0.2:5555"), 0, keep_sent, nullptr,
                             &holder->sent);
            deliver(holder->node, answer(holder->last(GRIDMSG_NetworkPing), true, holder->address));
            ASSERT_EQ(holder->node->status, GRIDNODESTATUS_Ready);
        }
        gridphoto_t* photo = announce("5e0c0000-0000-4000-8000-0000000001a" + std::to_string(k++), bytes, "PEP_1.jpg");
        grid_queue_transfer(grid, photo);
        grid_transfer_update(grid);
        ASSERT_EQ(photo->transfer.status, GRIDTRANSFERSTATUS_InProgress);
        answer_chunk(request(photo), photo, 0, bytes.substr(0, 65536));
        row.end(photo);
        EXPECT_FALSE(photo->is_saved);
        EXPECT_FALSE(filename_not_empty(photo->info.file)) << filename_cstr(photo->info.file);
        gridphoto_delete_files(photo);
        EXPECT_TRUE(file("PEP_1.jpg") == local) << "the local photo changed";
        grid_transfer_cancel_all(grid);
    }
    EXPECT_EQ(files(), std::set<std::string>{"PEP_1.jpg"});
}

// Node 0 as the holder: the peer asks for chunks of node 0's own files.
class ServeTest : public TransferTest {
protected:
    gridphoto_t* local_photo(const std::string& key, const std::string& path, u64 size) {
        gridphoto_t* photo = grid_find_photo(grid, zwtest_str(key.c_str()), true);
        string_copy_cstr(photo->info.computed_name, std::filesystem::path(path).filename().c_str());
        filename_set(photo->info.file, zwtest_str(path.c_str()));
        string_copy_cstr(photo->info.name, std::filesystem::path(path).filename().c_str());
        photo->info.filesize = size;
        photo->info.location = PHOTOLOCATION_LocalDisk;
        photo->is_saved = true;
        gridnode_add_photo(*grid_local_node(grid), photo);
        return photo;
    }
    // The peer's request and node 0's answer to it.
    Msg ask(const std::string& key, const std::function<void(msgbuilder_t&)>& fields) {
        size_t before = holder->sent.size();
        deliver(holder->node, build(GRIDMSG_TransferPhoto, MSGTYPE_Request,
                                    sender(holder->address, "P2P",
                                           [&](msgbuilder_t& b) {
                                               msgbuilder_add_str(b, CAMERAKEY_PhotoKey, string_scope_t(key.c_str()));
                                               fields(b);
                                           }),
                                    ++seq));
        EXPECT_EQ(holder->sent.size(), before + 1);
        return holder->sent.empty() ? Msg{} : holder->sent.back();
    }
    static std::function<void(msgbuilder_t&)> chunk(u32 offset, u32 size, const char* selection = "Single") {
        return [=](msgbuilder_t& b) {
            msgbuilder_add_str(b, CAMERAKEY_PhotoSelection, string_scope_t(selection));
            msgbuilder_add_u32(b, GRIDKEY_TransferOffset, offset);
            msgbuilder_add_u32(b, GRIDKEY_TransferSize, size);
        };
    }
    static std::string data(Msg m) {
        buffer_t raw;
        buffer_init(raw);
        if (!msgdata_get_raw(m.body(), nullptr, GRIDKEY_TransferData, raw)) return "<none>";
        return std::string(reinterpret_cast<const char*>(buffer_ptr(raw)), buffer_num_bytes(raw));
    }
    u32 seq = 100;
};

TEST_F(ServeTest, ChunksAreServedClampedAndRefusedAsTheRequestSays) {
    const std::string bytes = pattern(5000);
    const std::string path = download + "/own.jpg";
    zwtest::write_file_string(path, bytes);
    gridphoto_t* photo = local_photo("5e0c0000-0000-4000-8000-000000000101", path, bytes.size());
    const std::string key = string_cstr(photo->info.key);

    Msg m = ask(key, chunk(1000, 2000));
    EXPECT_FALSE(msg_is_nack(m.msg()));
    EXPECT_EQ(field(m, GRIDKEY_TransferOffset), 1000u);
    EXPECT_EQ(data(m), bytes.substr(1000, 2000));

    m = ask(key, chunk(4000, 2000));
    EXPECT_EQ(data(m), bytes.substr(4000));

    m = ask(key, chunk(0, 0));  // size 0: an empty chunk
    EXPECT_FALSE(msg_is_nack(m.msg()));
    EXPECT_EQ(data(m), "");

    zwtest::StdoutCapture out;
    m = ask(key, chunk(9000, 100));
    EXPECT_EQ(count(out.take(), "photo transfer offset clamped to file size"), 1u);
    EXPECT_EQ(field(m, GRIDKEY_TransferOffset), 5000u);
    EXPECT_EQ(data(m), "");

    // Refusals: not Single, unknown key, not saved here, fields missing.
    EXPECT_TRUE(msg_is_nack(ask(key, chunk(0, 10, "All")).msg()));
    // A photo not known here: the refusal names it, so the collector ends
    // that transfer at once instead of asking again.
    {
        zwtest::StdoutCapture unknown_out;
        Msg unknown = ask("5e0c0000-0000-4000-8000-0000000009ff", chunk(0, 10));
        EXPECT_TRUE(msg_is_nack(unknown.msg()));
        string_scope_t named;
        EXPECT_TRUE(msgdata_get_str(unknown.body(), nullptr, CAMERAKEY_PhotoKey, named));
        EXPECT_STREQ(string_cstr(named), "5e0c0000-0000-4000-8000-0000000009ff");
        EXPECT_EQ(field(unknown, GRIDKEY_TransferOffset), 0u);
        EXPECT_EQ(data(unknown), "");
        EXPECT_EQ(count(unknown_out.take(),
                        "transfer request for photo that is not known here: 5e0c0000-0000-4000-8000-0000000009ff"),
                  1u);
    }
    EXPECT_TRUE(msg_is_nack(ask(key, [](msgbuilder_t& b) {
                                msgbuilder_add_str(b, CAMERAKEY_PhotoSelection, string_scope_t("Single"));
                            }).msg()));
    photo->is_saved = false;
    zwtest::StdoutCapture out2;
    m = ask(key, chunk(0, 10));
    std::string log = out2.take();
    EXPECT_TRUE(msg_is_nack(m.msg()));
    EXPECT_EQ(field(m, GRIDKEY_TransferOffset), 0u);
    EXPECT_EQ(data(m), "");
    EXPECT_EQ(count(log, "transfer request for photo that is not downloaded: own.jpg"), 1u) << log;
}

TEST_F(ServeTest, ALargeFileIsServedChunkByChunkWithinBoundedMemory) {
    const u64 size = 150ull << 20;
    const std::string path = download + "/big.mov";
    {
        std::ofstream f(path, std::ios::binary);
        std::string block = pattern(1 << 20, 3);
        for (u64 i = 0; i < size >> 20; ++i) {
            block[0] = char(i);
            f.write(block.data(), std::streamsize(block.size()));
        }
    }
    gridphoto_t* photo = local_photo("5e0c0000-0000-4000-8000-000000000102", path, size);
    const std::string key = string_cstr(photo->info.key);
    const u32 chunk_size = 50u << 20;
    memorytracker_t& mem = context_instance().memory;
    mem.mutex.lock();
    mem.peak_bytes = mem.num_bytes;
    const u64 base = mem.num_bytes;
    mem.mutex.unlock();

    // A request for 1 GiB is served 64 MiB.
    Msg first = ask(key, chunk(0, 1u << 30));
    EXPECT_EQ(data(first).size(), 64u << 20);
    std::ifstream in(path, std::ios::binary);
    std::string expect(64u << 20, '\0');
    in.read(expect.data(), std::streamsize(expect.size()));
    EXPECT_TRUE(data(first) == expect);
    holder->sent.clear();

    mem.mutex.lock();
    mem.peak_bytes = mem.num_bytes;
    mem.mutex.unlock();
    u64 total = 0;
    for (u64 o = 0; o < size; o += chunk_size) {
        Msg m = ask(key, chunk(u32(o), chunk_size));
        total += data(m).size();
        holder->sent.clear();
    }
    EXPECT_EQ(total, size);
    EXPECT_LT(mem.peak_bytes - base, 3ull * chunk_size);
}

// Many peers starting transfers at once: every file is read chunk by chunk
// and every answer holds the file's own bytes.
TEST_F(ServeTest, FirstChunksOfManyFilesAreReadChunkByChunk) {
    const size_t size = 100000, chunk_size = 65536;
    std::vector<std::string> contents;
    std::vector<std::string> keys;
    for (int i = 0; i < 8; ++i) {
        contents.push_back(pattern(size, 20 + i));
        const std::string path = download + "/many" + std::to_string(i) + ".jpg";
        zwtest::write_file_string(path, contents.back());
        gridphoto_t* photo = local_photo("5e0c0000-0000-4000-8000-00000000011" + std::to_string(i), path, size);
        keys.push_back(string_cstr(photo->info.key));
    }
    for (int i = 0; i < 8; ++i) {
        Msg m = ask(keys[i], chunk(0, chunk_size));
        EXPECT_FALSE(msg_is_nack(m.msg())) << i;
        EXPECT_TRUE(data(m) == contents[i].substr(0, chunk_size)) << i;
    }
    for (int i = 0; i < 8; ++i) {
        Msg m = ask(keys[i], chunk(chunk_size, chunk_size));
        EXPECT_EQ(field(m, GRIDKEY_TransferOffset), chunk_size) << i;
        EXPECT_TRUE(data(m) == contents[i].substr(chunk_size)) << i;
    }
}

}  // namespace

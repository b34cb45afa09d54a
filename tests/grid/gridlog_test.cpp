// Log transfer: the answer with the tail of this node's log, the names and
// limits of saved remote logs, and a child node answering for real.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "gridbed.h"
#include "gridops_fixture.h"

using namespace zw;
using gridtest::answer;
using gridtest::build;
using gridtest::Msg;
using gridtest::Peer;

namespace fs = std::filesystem;

namespace {

using fill_t = std::function<void(msgbuilder_t&)>;

fill_t nodes(const char* mode, const char* key = nullptr) {
    return [=](msgbuilder_t& b) {
        if (mode) msgbuilder_add_str(b, GRIDKEY_NodeSelection, string_scope_t(mode));
        if (key) msgbuilder_add_str(b, GRIDKEY_NodeKey, string_scope_t(key));
    };
}

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7 + i / 4093) % 26);
    return s;
}

std::string raw(Msg& m, u16 field) {
    buffer_t b;
    buffer_init(b);
    std::string out;
    if (msgdata_get_raw(m.body(), nullptr, field, b))
        out.assign(reinterpret_cast<const char*>(buffer_ptr(b)), buffer_num_bytes(b));
    buffer_term(b);
    return out;
}

class LogTest : public gridtest::OpsTest {
protected:
    void SetUp() override {
        OpsTest::SetUp();
        context_setup(zw_STR("Pelloro"), zw_STR("v5.1"), 1);
        data_dir = directory_cstr(context_data_dir());
        for (const auto& e : fs::directory_iterator(data_dir))
            if (e.path().filename().string().rfind("pelloro_log_", 0) == 0) fs::remove(e.path());
        grid_set_local_address(grid, zwtest_str("10.7.0.1"), zwtest_str("tcp://10.7.0.1:5555"));
    }
    // The answer the grid sent the peer for the request with that sequence number.
    Msg reply_to(Peer& p, u32 seq) {
        for (Msg m : p.sent)
            if (msg_type(m.msg()) == MSGTYPE_Reply && m.msg()->seq_num == seq) return m;
        return Msg{};
    }
    void request(Peer& p, const fill_t& fill, u32 seq) {
        deliver(p.node, build(GRIDMSG_TransferLog, MSGTYPE_Request, gridtest::sender(p.address, "P2P", fill), seq));
    }
    // Asks the peer for its log; it answers with these fields.
    void fetch(Peer& p, const fill_t& fill) {
        gridnodeselection_t s;
        nodeselection_init(s);
        s.mode = GRIDSELECTION_Single;
        s.node = p.node;
        grid_transfer_logs(grid, s);
        nodeselection_term(s);
        Msg asked = p.last(GRIDMSG_TransferLog);
        ASSERT_FALSE(asked.bytes.empty());
        deliver(p.node, answer(asked, true, p.address, "P2P", fill));
    }
    static fill_t log_reply(const char* key, const std::string& bytes) {
        return [=](msgbuilder_t& b) {
            nodes("Single", key)(b);
            buffer_t data;
            buffer_init(data);
            buffer_set(data, bytes.data(), bytes.size());
            msgbuilder_add_raw(b, GRIDKEY_TransferData, data);
            buffer_term(data);
        };
    }
    std::vector<std::string> saved_logs() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(data_dir))
            if (e.path().filename().string().rfind("pelloro_log_", 0) == 0) out.push_back(e.path().filename().string());
        return out;
    }

    std::string data_dir;
};

// A 3 MiB log goes whole; of a 20 MiB one only the last 8 MiB. The logger
// itself writes near the start of the file meanwhile, so the start of a
// whole log is not compared.
TEST_F(LogTest, RequestIsAnsweredWithTheTailOfTheLog) {
    Peer& p = add_peer("10.7.0.2");
    const std::string log_path = filename_cstr(context_log_path());
    struct row_t {
        size_t size;
        size_t sent;
    };
    u32 seq = 10;
    for (row_t row : {row_t{3u << 20, 3u << 20}, row_t{20u << 20, 8u << 20}}) {
        const std::string content = pattern(row.size);
        zwtest::write_file_string(log_path, content);
        request(p, nodes("All"), ++seq);
        Msg reply = reply_to(p, seq);
        ASSERT_FALSE(reply.bytes.empty()) << row.size;
        EXPECT_FALSE(msg_is_nack(reply.msg()));
        string_scope_t text;
        EXPECT_TRUE(msgdata_get_str(reply.body(), nullptr, GRIDKEY_NodeSelection, text));
        EXPECT_STREQ(text.c_str(), "Single");
        EXPECT_TRUE(msgdata_get_str(reply.body(), nullptr, GRIDKEY_NodeKey, text));
        EXPECT_STREQ(text.c_str(), "10.7.0.1");
        std::string data = raw(reply, GRIDKEY_TransferData);
        ASSERT_EQ(data.size(), row.sent) << row.size;
        const size_t compared = row.sent - (1u << 20);
        EXPECT_TRUE(data.compare(row.sent - compared, compared, content, row.size - compared, compared) == 0)
            << row.size;
    }
}

// A request whose selection leaves this node out gets a data-less
// acknowledgement; one naming no known node, a refusal.
TEST_F(LogTest, RequestsForOtherNodes) {
    Peer& p = add_peer("10.7.0.2");
    add_peer("10.7.0.3");
    struct row_t {
        const char* name;
        fill_t fill;
        int answer;  // 1 acknowledged without data, -1 refused
    };
    const row_t rows[] = {
        {"another node", nodes("Single", "10.7.0.3"), 1},
        {"an unknown node", nodes("Single", "10.9.9.9"), -1},
        {"no selection", nodes(nullptr), -1},
        {"an unknown mode", nodes("Most"), -1},
    };
    u32 seq = 20;
    for (const row_t& row : rows) {
        request(p, row.fill, ++seq);
        Msg reply = reply_to(p, seq);
        ASSERT_FALSE(reply.bytes.empty()) << row.name;
        EXPECT_EQ(msg_is_nack(reply.msg()) ? -1 : 1, row.answer) << row.name;
        EXPECT_EQ(raw(reply, GRIDKEY_TransferData), "") << row.name;
        string_scope_t address;
        EXPECT_TRUE(msgdata_get_str(reply.body(), nullptr, GRIDKEY_NetworkAddress, address)) << row.name;
    }
    EXPECT_EQ(grid_find_node(grid, zwtest_str("10.9.9.9"), false), nullptr);
}

// The saved file: spaces and colons become "_", an address keeps its dots,
// and nothing in a node's name leads out of the data folder.
TEST_F(LogTest, RepliesAreSavedUnderCleanNamesInTheDataFolder) {
    struct row_t {
        const char* address;
        const char* node_name;
        const char* file;
    };
    const row_t rows[] = {
        {"10.7.0.4", "studio left: 2", "pelloro_log_10.7.0.4_studio_left__2.txt"},
        {"10.7.0.5", "../../x y:z", "pelloro_log_10.7.0.5_.._.._x_y_z.txt"},
        {"10.7.0.6", "", "pelloro_log_10.7.0.6_.txt"},
    };
    for (const row_t& row : rows) {
        Peer& p = add_peer(row.address);
        string_copy_cstr(p.node->name, row.node_name);
        const std::string bytes = "log of " + std::string(row.address) + "\n";
        zwtest::StdoutCapture out;
        fetch(p, log_reply(row.address, bytes));
        std::string text = out.take();
        const std::string path = data_dir + "/" + row.file;
        EXPECT_EQ(zwtest::read_file_string(path), bytes) << row.file;
        EXPECT_NE(text.find("remote node log transferred to: " + path), std::string::npos) << text;
    }
    EXPECT_EQ(saved_logs().size(), 3u);
    EXPECT_FALSE(fs::exists(fs::path(data_dir).parent_path().parent_path() / "x y:z"));
}

// Replies nobody asked for, replies over 8 MiB and replies about unknown
// nodes save nothing.
TEST_F(LogTest, UnaskedOversizedOrUnknownRepliesSaveNothing) {
    Peer& p = add_peer("10.7.0.7");
    Msg stray = build(GRIDMSG_TransferLog, MSGTYPE_Reply,
                      gridtest::sender(p.address, "P2P", log_reply(p.address.c_str(), "x")), 999);
    deliver(p.node, stray);

    zwtest::StdoutCapture out;
    fetch(p, log_reply(p.address.c_str(), std::string((9u << 20), 'l')));
    std::string text = out.take();
    EXPECT_NE(text.find("remote node log too large: 9437184 bytes from 10.7.0.7"), std::string::npos) << text;

    fetch(p, log_reply("10.9.9.9", "who"));
    fetch(p, nodes("Single", p.address.c_str()));  // no data
    EXPECT_TRUE(saved_logs().empty());
    EXPECT_EQ(grid_find_node(grid, zwtest_str("10.9.9.9"), false), nullptr);

    // The limit itself is saved.
    fetch(p, log_reply(p.address.c_str(), std::string(GRID_LOG_TRANSFER_LIMIT, 'l')));
    EXPECT_EQ(saved_logs().size(), 1u);
}

class LogBedTest : public zwtest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        context_setup(zw_STR("Pelloro"), zw_STR("v5.1"), 1);
        ASSERT_TRUE(zwtest::gridbed_init(bed));
    }
    void TearDown() override {
        zwtest::gridbed_term(bed);
        CoreTest::TearDown();
    }
    zwtest::gridbed_t bed;
};

// A child asked with NodeSelection All answers with its own log, which node
// 0 saves; what arrived is the child's log file as it was then.
TEST_F(LogBedTest, ChildAnswersWithItsOwnLog) {
    ASSERT_TRUE(zwtest::gridbed_start(bed, 1));
    gridnode_t* child = gridbed_add_child(bed, 1);
    ASSERT_TRUE(zwtest::gridbed_pump_until(bed, [&](std::string& missing) {
        missing = "the child Ready";
        return child->status == GRIDNODESTATUS_Ready;
    }));
    gridnodeselection_t all;
    nodeselection_init(all);
    all.mode = GRIDSELECTION_All;
    const std::string data_dir = directory_cstr(context_data_dir());
    const std::string prefix = "pelloro_log_" + zwtest::gridbed_address(bed, 1) + "_";
    std::string saved;
    // The child takes requests from node 0 only once node 0 is Ready on its
    // side too: until then it refuses, and the request is sent again.
    auto last = std::chrono::steady_clock::now() - std::chrono::seconds(10);
    ASSERT_TRUE(zwtest::gridbed_pump_until(bed, [&](std::string& missing) {
        missing = "a file " + prefix + "*.txt in " + data_dir;
        for (const auto& e : fs::directory_iterator(data_dir))
            if (e.path().filename().string().rfind(prefix, 0) == 0) saved = e.path().string();
        if (saved.empty() && std::chrono::steady_clock::now() - last > std::chrono::seconds(1)) {
            last = std::chrono::steady_clock::now();
            grid_transfer_logs(bed.grid, all);
        }
        return !saved.empty();
    }));
    nodeselection_term(all);
    const std::string got = zwtest::read_file_string(saved);
    const std::string log = zwtest::read_file_string(bed.children[1].home + "/.local/share/Pelloro/pelloro_log.txt");
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(log.compare(0, got.size(), got), 0) << "not the start of the child's log";
    EXPECT_TRUE(zwtest::gridbed_stop(bed, 1));
}

}  // namespace

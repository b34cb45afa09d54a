// The message framer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"
#include "zw/core/log.h"
#include "zw/core/msgbuilder.h"
#include "zw/core/msgframer.h"

using namespace zw;

namespace {

// Feeds bytes to one message framer the way a socket reader would and checks which messages come
// out. Input goes in through receive(), which reserves room, copies bytes and commits the count,
// and messages come out of msgframer_next() until it returns null. The inputs are real builder
// output or a bare header, copied into vectors so that tests can cut, join or split them freely.
// The fixture's framer f is set up after the core environment and torn down before it.
class MsgFramer : public zwtest::CoreTest {
protected:
    void SetUp() override {
        zwtest::CoreTest::SetUp();
        msgframer_init(f);
    }
    void TearDown() override {
        msgframer_term(f);
        zwtest::CoreTest::TearDown();
    }
    // Receives bytes as a socket would: reserve, write, commit.
    void receive(const std::vector<u8>& bytes, size_t from = 0, size_t count = ~size_t(0)) {
        // The default count means the rest: with from = 70 and 120 bytes, count becomes 50. from
        // must not exceed the size, or the subtraction wraps.
        if (count > bytes.size() - from) count = bytes.size() - from;
        u8* room = nullptr;
        // A failed ASSERT leaves only this helper; the calling test runs on.
        ASSERT_TRUE(msgframer_reserve(f, count, &room));
        if (count) std::memcpy(room, bytes.data() + from, count);
        msgframer_commit(f, count);
    }
    msgframer_t f;
};

// A message with an empty root Object (80 bytes), or with a Bool and a U32 (120 bytes).
std::vector<u8> message(u16 id, bool fields, u32 flags = 0) {
    msgbuilder_t b;
    msgbuilder_init(b);
    msgbuilder_lock(b);
    msgbuilder_begin(b, id, MSGDATATYPE_Object);
    if (fields) {
        msgbuilder_add_bool(b, 1, true);
        msgbuilder_add_u32(b, 2, 0xA5A5A5A5u);
    }
    msg_t* m = nullptr;
    msgbuilder_end(b, &m);
    m->flags = flags;
    // m points at the builder's memory, so the bytes are copied out before the unlock and term
    // below.
    std::vector<u8> out(reinterpret_cast<u8*>(m), reinterpret_cast<u8*>(m) + msg_num_bytes(m));
    msgbuilder_unlock(b);
    msgbuilder_term(b);
    return out;
}

// A header-only message of 64 bytes.
std::vector<u8> header_only(u16 id) {
    msg_t h{};
    h.marker = MSG_MARKER;
    // The size covers the header alone, so no root msgdata follows it.
    h.num_bytes = 64;
    h.msg_id = id;
    std::vector<u8> out(64);
    std::memcpy(out.data(), &h, 64);
    return out;
}

}  // namespace

TEST_F(MsgFramer, OneDatagramOneMessage) {
    const std::vector<u8> m = message(7, false);
    ASSERT_EQ(m.size(), 80u);
    msgframer_clear(f);
    receive(m);
    msg_t* got = msgframer_next(f);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(msg_id(got), 7u);
    EXPECT_EQ(msgframer_next(f), nullptr);
    // Asked twice, because an empty framer must keep answering null.
    EXPECT_EQ(msgframer_next(f), nullptr);
}

TEST_F(MsgFramer, BackToBackMessagesAtAnyAlignment) {
    // 97 + 64 + 120 + 80 bytes: the messages after the first lie at odd
    // offsets, as unpadded messages do.
    std::vector<u8> bytes = message(1, true);
    bytes.resize(97);  // cut to a Bool-only message
    {
        msg_t* h = reinterpret_cast<msg_t*>(bytes.data());
        msgdata_t* root = msg_data(h);
        // 97 is the 64-byte header, the 16-byte root and a 17-byte Bool. The root counts only what
        // follows its own header, hence 17, and a next_offset of 0 ends the sibling list where the
        // U32 used to follow.
        h->num_bytes = 97;
        root->num_bytes = 17;
        const_cast<msgdata_t*>(msgdata_next(root, nullptr))->next_offset = 0;
    }
    // These start at bytes 97, 161 and 281 of the stream.
    for (const auto& part : {header_only(2), message(3, true), message(4, false)})
        bytes.insert(bytes.end(), part.begin(), part.end());
    receive(bytes);
    const u16 ids[] = {1, 2, 3, 4};
    for (u16 id : ids) {
        msg_t* m = msgframer_next(f);
        ASSERT_NE(m, nullptr) << id;
        EXPECT_EQ(msg_id(m), id);
        EXPECT_TRUE(msg_validate(m)) << id;
        if (id == 3) {
            u32 v = 0;
            EXPECT_TRUE(msgdata_get_u32(msg_data(m), nullptr, 2, v));
            EXPECT_EQ(v, 0xA5A5A5A5u);
        }
    }
    EXPECT_EQ(msgframer_next(f), nullptr);
}

TEST_F(MsgFramer, PartialMessageWaitsForTheRest) {
    const std::vector<u8> m = message(9, true);
    receive(m, 0, 10);  // less than a header
    EXPECT_EQ(msgframer_next(f), nullptr);
    receive(m, 10, 60);  // a header, but not the whole message
    EXPECT_EQ(msgframer_next(f), nullptr);
    // The last 50 bytes complete the 120.
    receive(m, 70);
    msg_t* got = msgframer_next(f);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(msg_num_bytes(got), 120u);
    EXPECT_EQ(msgframer_next(f), nullptr);
}

TEST_F(MsgFramer, GarbageBlocksUntilCleared) {
    // 80 bytes are enough for a header, so it is the content that stops the framer, not a lack of
    // data.
    std::vector<u8> junk(80, 0x41);
    receive(junk);
    EXPECT_EQ(msgframer_next(f), nullptr);
    receive(message(1, false));
    EXPECT_EQ(msgframer_next(f), nullptr);  // no search for the next marker
    msgframer_clear(f);
    // The clear dropped the good message along with the junk, so it has to be received again.
    receive(message(1, false));
    EXPECT_NE(msgframer_next(f), nullptr);
}

TEST_F(MsgFramer, ReserveDropsWhatWasHandedOut) {
    std::vector<u8> two = message(1, false);
    const std::vector<u8> second = message(2, true);
    two.insert(two.end(), second.begin(), second.begin() + 50);
    receive(two);
    ASSERT_NE(msgframer_next(f), nullptr);
    // Handing out a message only moves the offset: all 80 + 50 bytes stay in the buffer until the
    // next reserve.
    EXPECT_EQ(buffer_num_bytes(f.buffer), 130u);
    EXPECT_EQ(f.offset, 80u);
    u8* room = nullptr;
    ASSERT_TRUE(msgframer_reserve(f, 70, &room));
    EXPECT_EQ(f.offset, 0u);
    EXPECT_EQ(buffer_num_bytes(f.buffer), 50u);
    // The unread half message has moved to the front, and room lies right behind it.
    EXPECT_EQ(std::memcmp(buffer_ptr(f.buffer), second.data(), 50), 0);
    std::memcpy(room, second.data() + 50, 70);
    msgframer_commit(f, 70);
    msg_t* m = msgframer_next(f);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(msg_id(m), 2u);
}

TEST_F(MsgFramer, CommitBeyondTheReservedRoomIsCut) {
    u8* room = nullptr;
    ASSERT_TRUE(msgframer_reserve(f, 64, &room));
    const std::vector<u8> h = header_only(5);
    std::memcpy(room, h.data(), 64);
    // The buffer may hold more than the 64 bytes asked for, so the limit is read from it.
    const u64 room_bytes = buffer_max_bytes(f.buffer);
    zwtest::StdoutCapture cap;
    msgframer_commit(f, room_bytes + 1000);
    EXPECT_NE(cap.take().find("ASSERT"), std::string::npos);
    EXPECT_EQ(buffer_num_bytes(f.buffer), room_bytes);
    // Only the first 64 bytes were written, and the header there needs no more.
    EXPECT_NE(msgframer_next(f), nullptr);

    // After a clear nothing is reserved, whatever memory the buffer kept.
    msgframer_clear(f);
    zwtest::StdoutCapture cap2;
    msgframer_commit(f, 64);
    EXPECT_NE(cap2.take().find("ASSERT"), std::string::npos);
    EXPECT_EQ(buffer_num_bytes(f.buffer), 0u);
    EXPECT_EQ(msgframer_next(f), nullptr);
}

TEST_F(MsgFramer, FramedMessagesAreTracedUnlessTransportLayer) {
    log_set_levels(LOGLEVEL_Trace, LOGCATEGORY_Message, true);
    std::vector<u8> bytes = message(11, true);
    const std::vector<u8> quiet = message(12, false, MSGFLAG_TransportLayer);
    bytes.insert(bytes.end(), quiet.begin(), quiet.end());
    zwtest::StdoutCapture cap;
    receive(bytes);
    EXPECT_NE(msgframer_next(f), nullptr);
    EXPECT_NE(msgframer_next(f), nullptr);
    const std::string out = cap.take();
    // Switched off again before the checks, so that the level does not outlast this test.
    log_set_levels(LOGLEVEL_Trace, LOGCATEGORY_Message, false);
    EXPECT_NE(out.find("new message framed:\nnum_bytes:   120\n"), std::string::npos) << out;
    EXPECT_NE(out.find("msg_id:      11\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("msg_id:      12\n"), std::string::npos) << out;
}

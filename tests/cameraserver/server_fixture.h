// Test harness of the camera server: simulated cameras with small JPEG
// photos, a client node on the test thread that sends requests and collects
// replies and events, and the camera server either on a camera thread of its
// own or driven pass by pass on the test thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "camera/camera_fixture.h"
#include "cameraserver/server_support.h"
#include "test_support.h"
#include "option_support.h"
#include "zw/camera/cameracontext.h"
#include "zw/cameraserver/cameraserver.h"
#include "zw/core/config.h"
#include "zw/core/msgids.h"
#include "zw/core/msgnames.h"

namespace cstest {

using namespace zw;

inline std::string s(const string_t& t) { return std::string(string_cstr(t), string_length(t)); }

using zwtest::set_option;

inline std::string key_of(int i) { return "Nikon|D5300|TEST_" + std::to_string(i) + "_" + std::to_string(i); }

using Fill = std::function<bool(msgbuilder_t&)>;

inline bool add_str(msgbuilder_t& b, u32 field, const std::string& text) {
    string_t t;
    string_init(t);
    string_set_std(t, text);
    const bool ok = msgbuilder_add_str(b, u16(field), t);
    string_term(t);
    return ok;
}

inline bool add_astr(msgbuilder_t& b, u32 field, const std::vector<std::string>& texts) {
    stringarray_t a;
    stringarray_init(a);
    string_t t;
    string_init(t);
    for (const std::string& x : texts) {
        string_set_std(t, x);
        stringarray_append(a, t);
    }
    const bool ok = msgbuilder_add_astr(b, u16(field), a);
    string_term(t);
    stringarray_term(a);
    return ok;
}

// Field writers that combine into one body.
inline Fill all() {
    return [](msgbuilder_t& b) { return add_str(b, CAMERAKEY_CameraSelection, "All"); };
}
inline Fill single(const std::string& key) {
    return [key](msgbuilder_t& b) {
        return add_str(b, CAMERAKEY_CameraSelection, "Single") && add_str(b, CAMERAKEY_CameraKey, key);
    };
}
inline Fill photo(const std::string& key) {
    return [key](msgbuilder_t& b) {
        return add_str(b, CAMERAKEY_PhotoSelection, "Single") && add_str(b, CAMERAKEY_PhotoKey, key);
    };
}
inline Fill operator+(Fill a, Fill b) {
    return [a, b](msgbuilder_t& m) { return a(m) && b(m); };
}
inline Fill str(u32 field, const std::string& text) {
    return [=](msgbuilder_t& b) { return add_str(b, field, text); };
}
inline Fill s32f(u32 field, s32 v) {
    return [=](msgbuilder_t& b) { return msgbuilder_add_s32(b, u16(field), v); };
}
inline Fill u32f(u32 field, u32 v) {
    return [=](msgbuilder_t& b) { return msgbuilder_add_u32(b, u16(field), v); };
}
inline Fill s64f(u32 field, s64 v) {
    return [=](msgbuilder_t& b) { return msgbuilder_add_s64(b, u16(field), v); };
}
inline Fill boolf(u32 field, bool v) {
    return [=](msgbuilder_t& b) { return msgbuilder_add_bool(b, u16(field), v); };
}
inline Fill nothing() {
    return [](msgbuilder_t&) { return true; };
}

// A finished message of that id whose root object the function fills.
inline std::vector<u8> build(u16 id, const Fill& fill) {
    msgbuilder_t b;
    msgbuilder_init(b);
    msgbuilder_lock(b);
    std::vector<u8> out;
    msg_t* m = nullptr;
    if (msgbuilder_begin(b, id, MSGDATATYPE_Object) && fill(b) && msgbuilder_end(b, &m) && m) {
        const u8* p = reinterpret_cast<const u8*>(m);
        out.assign(p, p + msg_num_bytes(m));
    }
    msgbuilder_unlock(b);
    msgbuilder_term(b);
    EXPECT_FALSE(out.empty());
    return out;
}

// A message of that id without any body.
inline std::vector<u8> build_bare(u16 id) {
    msg_t h{};
    h.marker = MSG_MARKER;
    h.num_bytes = sizeof(msg_t);
    h.msg_id = id;
    const u8* p = reinterpret_cast<const u8*>(&h);
    return std::vector<u8>(p, p + sizeof(h));
}

inline Fill options(bool auto_connect, const std::string& download_dir) {
    return [=](msgbuilder_t& b) { return zwtest::write_camera_options(b, auto_connect, download_dir); };
}

// A message the client received, kept in memory of its own.
struct Received {
    u32 type;
    u16 id;
    u32 seq;
    bool nack;
    std::vector<u8> bytes;
    const msgdata_t* body() const { return msg_data(reinterpret_cast<const msg_t*>(bytes.data())); }
    std::string str(u32 field) const { return body() ? camtest::str_field(body(), field) : "<absent>"; }
    bool has(u32 field) const { return body() && camtest::has_field(body(), field); }
    s32 s32v(u32 field) const {
        s32 v = -12345;
        if (body()) msgdata_get_s32(body(), nullptr, u16(field), v);
        return v;
    }
    u32 u32v(u32 field) const {
        u32 v = ~0u;
        if (body()) msgdata_get_u32(body(), nullptr, u16(field), v);
        return v;
    }
};

class Harness : public zwtest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        camerakey_register();
        gridmsg_register();
        gridkey_register();
        photo_dir = zwtest::make_temp_dir("photos");
        for (u32 i = 0; i < 3; ++i) {
            std::vector<u8> jpeg = camtest::make_jpeg(64, 48, i + 1);
            const std::string path = photo_dir + "/p" + std::to_string(i) + ".jpg";
            zwtest::write_file_string(path, std::string(jpeg.begin(), jpeg.end()));
            sources.push_back(std::string(jpeg.begin(), jpeg.end()));
        }
        download_dir = zwtest::make_temp_dir("downloads");
        set_option("zwcamera.test_photo_path", photo_dir);
        set_option("zwcamera.num_test_devices", "0");
        msgnode_init(client);
        msgnode_attach(client, on_message, this);
        msgnode_init(server_node);
    }
    void TearDown() override {
        if (msgnode_is_attached(server_node)) msgnode_unsubscribe(client, server_id());
        msgnode_detach(client);
        msgnode_term(client);
        msgnode_term(server_node);
        CoreTest::TearDown();
    }

    static void on_message(msgnode_t&, msg_t* m, void* ctx) {
        auto* self = static_cast<Harness*>(ctx);
        const u8* p = reinterpret_cast<const u8*>(m);
        self->received.push_back(
            Received{msg_type(m), msg_id(m), msg_seq_num(m), msg_is_nack(m), std::vector<u8>(p, p + msg_num_bytes(m))});
    }

    // Runs the server side for a moment and handles what reached the client.
    virtual void pump() = 0;

    // Pumps until done, for as long as the server keeps sending messages or
    // writing into the download folder; false after `seconds` without either.
    template <typename F>
    bool pump_until(F&& done, int seconds = 30) {
        return zwtest::wait_on_progress(
            [&](std::string& progress) {
                progress = std::to_string(received.size()) + " messages, " +
                           std::to_string(download_dir.empty() ? 0 : zwtest::folder_bytes(download_dir)) + " bytes";
                return bool(done());
            },
            [&] { pump(); }, seconds);
    }
    void pump_for(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) pump();
    }

    u32 server_id() const { return msgnode_id(server_node); }

    // Sends a request to the server; its sequence number.
    u32 send(std::vector<u8> bytes) {
        msg_t* m = reinterpret_cast<msg_t*>(bytes.data());
        EXPECT_TRUE(msgnode_send_request(client, server_id(), 1, m));
        return msg_seq_num(m);
    }
    u32 send(u16 id, const Fill& fill) { return send(build(id, fill)); }

    const Received* find_reply(u32 seq) const {
        for (const Received& r : received)
            if (r.type == MSGTYPE_Reply && r.seq == seq) return &r;
        return nullptr;
    }
    size_t num_replies(u32 seq) const {
        size_t n = 0;
        for (const Received& r : received) n += r.type == MSGTYPE_Reply && r.seq == seq;
        return n;
    }
    // Waits for the reply (a guard against a hang, not a speed check); the
    // index of the reply in received, or -1.
    int await_reply(u32 seq, int seconds = 30) {
        pump_until([&] { return find_reply(seq) != nullptr; }, seconds);
        for (size_t i = 0; i < received.size(); ++i)
            if (received[i].type == MSGTYPE_Reply && received[i].seq == seq) return int(i);
        return -1;
    }
    // Sends, waits and tells whether the reply was positive; false on no reply.
    bool ack(u16 id, const Fill& fill) {
        const int at = await_reply(send(id, fill));
        EXPECT_GE(at, 0) << "no reply to " << id;
        return at >= 0 && !received[size_t(at)].nack;
    }

    std::vector<const Received*> events(u16 id, size_t from = 0, size_t to = ~size_t(0)) const {
        std::vector<const Received*> out;
        for (size_t i = from; i < received.size() && i < to; ++i)
            if (received[i].type == MSGTYPE_Event && received[i].id == id) out.push_back(&received[i]);
        return out;
    }
    // The last status each camera published.
    std::map<std::string, std::string> statuses() const {
        std::map<std::string, std::string> out;
        for (const Received* e : events(GRIDMSG_CameraUpdated))
            if (e->has(CAMERAKEY_CameraStatus)) out[e->str(CAMERAKEY_CameraKey)] = e->str(CAMERAKEY_CameraStatus);
        return out;
    }
    bool all_ready(int n) const {
        std::map<std::string, std::string> st = statuses();
        for (int i = 0; i < n; ++i)
            if (st[key_of(i)] != "Ready") return false;
        return true;
    }
    // Photos published since the index.
    size_t num_photos(size_t from = 0) const { return events(GRIDMSG_PhotoUpdated, from).size(); }

    // n simulated cameras connected and published Ready.
    bool connect(int n) {
        set_option("zwcamera.num_test_devices", std::to_string(n));
        if (!ack(GRIDMSG_SetOptions, options(true, download_dir))) return false;
        return pump_until([&] { return all_ready(n); });
    }

    // Makes the cameras deliver a photo of that size; one of 60 MiB keeps a
    // camera lent to its download thread for about two seconds.
    void use_big_photo(size_t size = 60u << 20) {
        const std::string dir = zwtest::make_temp_dir("bigphoto");
        std::string bytes = sources[0];
        bytes.resize(size, '\0');
        zwtest::write_file_string(dir + "/big.jpg", bytes);
        set_option("zwcamera.test_photo_path", dir);
    }

    // The photos saved under their names; a hidden temporary is a save still
    // in progress (it may be renamed while the folder is read).
    std::vector<std::string> downloaded() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(download_dir, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code type_ec;
            if (it->is_regular_file(type_ec) && it->path().filename().string().rfind('.', 0) != 0)
                out.push_back(it->path().string());
        }
        return out;
    }

    msgnode_t client;
    msgnode_t server_node;
    std::vector<Received> received;
    std::string photo_dir;
    std::string download_dir;
    std::vector<std::string> sources;
};

// The server on a camera thread of its own, running its loop.
class ServerThread : public Harness {
protected:
    void SetUp() override {
        Harness::SetUp();
        server_thread = zwtest::start_server_thread(server_node);
        ASSERT_TRUE(msgnode_wait_attached(server_node, 10, TIMEUNIT_Seconds));
        ASSERT_TRUE(msgnode_subscribe(client, server_id()));
    }
    void TearDown() override {
        stop();
        Harness::TearDown();
    }
    void stop() {
        if (!server_thread.joinable()) return;
        msgnode_unsubscribe(client, server_id());
        msgchannel_send_eom(server_id());
        server_thread.join();
    }
    void pump() override { msgchannel_dispatch(5, TIMEUNIT_Milliseconds); }

    std::thread server_thread;
};

// The server driven pass by pass on the test thread, for the cases that
// need a hand on the devices between passes.
class ServerLocal : public Harness {
protected:
    void SetUp() override {
        Harness::SetUp();
        cameraserver_init(server);
        msgnode_set_name(msgnode_id(server_node), zw_STR("cameraserver"));
        ASSERT_TRUE(msgnode_attach(server_node, cameraserver_handle_message, &server));
        trmanager_start(*server.manager);
        ASSERT_TRUE(msgnode_subscribe(client, server_id()));
    }
    void TearDown() override {
        msgnode_unsubscribe(client, server_id());
        trmanager_shutdown(*server.manager);
        msgnode_detach(server_node);
        cameraserver_term(server);
        Harness::TearDown();
    }
    void pump() override {
        cameraserver_update_all(server, server_node);
        msgchannel_dispatch(2, TIMEUNIT_Milliseconds);
    }
    trdevice_t device(int i) {
        trdevice_t d;
        trdevice_init(d);
        string_t k;
        string_init(k);
        string_set_std(k, key_of(i));
        trmanager_find_device(*server.manager, k, d);
        string_term(k);
        return d;  // one reference: the caller terms it
    }

    cameraserver_t server;
};

}  // namespace cstest

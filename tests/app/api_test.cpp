// The API dispatcher and the External API service in the running logic.
#include <chrono>
#include <future>
#include <thread>

#include "app_support.h"
#include "zw/app/app_ag.h"
#include "zw/core/config.h"
#include "zw/core/msgbuilder.h"

namespace {

using Api = apptest::LogicTest;

// Stands in for a grid that never answers, so a request stays pending.
void silent_grid(zw::msgnode_t&, zw::msg_t*, void*) {}

std::string config_value(const char* key) {
    zw::config_t cfg;
    zw::config_init(cfg);
    zw::config_bind(cfg, zw::string_scope_t(key), zw_STR(""));
    std::string value = zw::string_cstr(zw::config_value(cfg));
    zw::config_term(cfg);
    return value;
}

TEST_F(Api, SetConfigSetsTheRegistry) {
    zwtest::StdoutCapture capture;
    tick();
    const std::string yes =
        ask(R"({"msg_type": "Request", "msg_id": "SetConfig", "msg_seq_num": 5, "msg_user_id": 6,)"
            R"( "ConfigKey": "zwcamera.cache_images", "ConfigValue": "true"})");
    const std::string no = ask(R"({"msg_type": "Request", "msg_id": "SetConfig", "ConfigKey": "zwtest.x"})");
    const std::string log = capture.take();
    EXPECT_NE(yes.find("\"msg_id\": \"SetConfig\""), std::string::npos) << yes;
    EXPECT_NE(yes.find("\"msg_seq_num\": 5"), std::string::npos);
    EXPECT_NE(yes.find("\"msg_result\": true"), std::string::npos);
    EXPECT_NE(no.find("\"msg_result\": false"), std::string::npos) << no;
    EXPECT_EQ(config_value("zwcamera.cache_images"), "true");
    EXPECT_NE(log.find("set config[zwcamera.cache_images]: true"), std::string::npos);
}

TEST_F(Api, ForwardedRequestsKeepTheClientsNumbers) {
    zwtest::StdoutCapture capture;
    tick();
    const std::string reply = ask(
        R"({"msg_type": "Request", "msg_id": "SetSequenceNum", "msg_seq_num": 41, "msg_user_id": 9, "PhotoSequenceNum": 3})");
    capture.take();
    EXPECT_NE(reply.find("\"msg_id\": \"SetSequenceNum\""), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"msg_seq_num\": 41"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"msg_user_id\": 9"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"msg_result\": true"), std::string::npos) << reply;
    EXPECT_EQ(zw::grid_sequence_num(ctx->grid), 3u) << "the grid's own handler took it";
    EXPECT_EQ(zw::array_size(ctx->api.tasks.tasks), 0u);
}

TEST_F(Api, LightroomMayNeitherShutDownNorSetConfig) {
    zwtest::StdoutCapture capture;
    tick();
    EXPECT_TRUE(zw::api_handle_request(ctx->api, zw_STR(R"({"msg_type": "Request", "msg_id": "Shutdown"})"), false,
                                       true));
    EXPECT_TRUE(zw::api_handle_request(
        ctx->api,
        zw_STR(R"({"msg_type": "Request", "msg_id": "SetConfig", "ConfigKey": "zwtest.lr", "ConfigValue": "1"})"),
        false, true));
    const std::string log = capture.take();
    EXPECT_NE(log.find("ignoring Lightroom request to shutdown"), std::string::npos);
    EXPECT_NE(log.find(R"("msg_id": "Shutdown", "msg_seq_num": 0, "msg_user_id": 0, "msg_result": false)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(R"("msg_id": "SetConfig", "msg_seq_num": 0, "msg_user_id": 0, "msg_result": false)"),
              std::string::npos);
    EXPECT_EQ(config_value("zwtest.lr"), "");
}

TEST_F(Api, RequestsFromOtherComputersMayNotChangeLocalSettings) {
    zwtest::StdoutCapture capture;
    tick();
    for (const char* text :
         {R"({"msg_type": "Request", "msg_id": "SetConfig", "ConfigKey": "zwtest.remote", "ConfigValue": "1"})",
          R"({"msg_type": "Request", "msg_id": "SetOptions", "DownloadPath": "/tmp/elsewhere"})"}) {
        EXPECT_TRUE(zw::api_process_request(ctx->api, zw::string_scope_t(text), nullptr, true, false, true));
    }
    const std::string log = capture.take();
    EXPECT_EQ(config_value("zwtest.remote"), "");
    EXPECT_NE(log.find("refusing API request from another computer: SetConfig"), std::string::npos);
    EXPECT_NE(log.find("refusing API request from another computer: SetOptions"), std::string::npos);

    struct peer_case {
        const char* address;
        bool local;
    };
    for (const peer_case& c : std::vector<peer_case>{{"127.0.0.1", true},
                                                     {"127.4.5.6", true},
                                                     {"::1", true},
                                                     {"::ffff:127.0.0.1", true},
                                                     {nullptr, true},
                                                     {"192.0.2.2", false},
                                                     {"::ffff:10.0.0.1", false},
                                                     {"fe80::1", false}})
        EXPECT_EQ(zw::externalapi_is_loopback_peer(c.address), c.local) << (c.address ? c.address : "null");
}

// An event the grid relays to the dispatcher.
void relay_event(zw::grid_t& grid, zw::u32 id) {
    zw::msgbuilder_t builder;
    zw::msgbuilder_init(builder);
    zw::msgbuilder_lock(builder);
    zw::msg_t* event = nullptr;
    zw::msgbuilder_begin(builder, zw::u16(id), zw::MSGDATATYPE_Object);
    zw::msgbuilder_add_str(builder, zw::u16(zw::CAMERAKEY_CameraKey), zw_STR("CAM1"));
    zw::msgbuilder_end(builder, &event);
    zw::msgnode_send_event(grid.node_relayevent, event);
    zw::msgbuilder_unlock(builder);
    zw::msgbuilder_term(builder);
}

TEST_F(Api, LiveViewEventsOnlyForALiveViewConsumer) {
    zwtest::StdoutCapture quiet;
    tick();
    const zw::u32 before = ctx->externalapi.events_out;
    relay_event(ctx->grid, zw::GRIDMSG_LiveviewUpdated);
    tick();
    EXPECT_EQ(ctx->externalapi.events_out, before);
    relay_event(ctx->grid, zw::GRIDMSG_CameraUpdated);
    tick();
    EXPECT_EQ(ctx->externalapi.events_out, before + 1);
    ctx->options.apiLiveviewConsumer = true;
    relay_event(ctx->grid, zw::GRIDMSG_LiveviewUpdated);
    tick();
    EXPECT_EQ(ctx->externalapi.events_out, before + 2);
}

TEST_F(Api, ANewPublisherEndpointLeavesTheRequestSocket) {
    zwtest::StdoutCapture quiet;
    tick();
    void* rep = ctx->externalapi.socket;
    void* pub = ctx->externalapi.publisher_socket;
    const std::string other = "tcp://127.0.0.1:" + std::to_string(apptest::free_port());
    zw::string_copy_cstr(ctx->options.apiPublisherEndpoint, other.c_str());
    zw::version_increment(ctx->options.changeVersion);
    tick();
    EXPECT_EQ(ctx->externalapi.socket, rep);
    EXPECT_NE(ctx->externalapi.publisher_socket, pub);
    EXPECT_STREQ(zw::string_cstr(ctx->externalapi.publisher_endpoint), other.c_str());
    EXPECT_NE(ask(R"({"msg_type": "Request", "msg_id": "SetConfig", "ConfigKey": "k", "ConfigValue": "v"})")
                  .find("\"msg_result\": true"),
              std::string::npos);
}

TEST_F(Api, OnlyLoopbackEndpointsAreBound) {
    const int port = apptest::free_port();
    const std::string p = std::to_string(port);
    struct endpoint_case {
        std::string endpoint;
        bool local;
    };
    const std::vector<endpoint_case> cases = {
        {"tcp://127.0.0.1:" + p, true}, {"tcp://localhost:" + p, true}, {"inproc://x", true},
        {"ipc:///tmp/x.ipc", true},     {"tcp://*:" + p, false},        {"tcp://0.0.0.0:" + p, false},
        {"tcp://eth0:" + p, false},     {"tcp://192.0.2.2:" + p, false}, {"tcp://127.0.0.1;192.0.2.2:" + p, false},
    };
    for (const endpoint_case& c : cases)
        EXPECT_EQ(zw::externalapi_is_local_endpoint(zw::string_scope_t(c.endpoint.c_str())), c.local) << c.endpoint;

    zwtest::StdoutCapture capture;
    zw::string_copy_cstr(ctx->options.apiServerEndpoint, ("tcp://0.0.0.0:" + p).c_str());
    tick();
    const std::string log = capture.take();
    EXPECT_NE(log.find("not binding External API server socket on tcp://0.0.0.0:" + p), std::string::npos) << log;
    EXPECT_NE(log.find("apiAllowRemoteClients"), std::string::npos);
    auto reply = std::async(std::launch::async, [&] { return apptest::request("tcp://127.0.0.1:" + p, "{}", 300); });
    while (reply.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) tick(5);
    EXPECT_EQ(reply.get(), "");
}

TEST_F(Api, ARequestPendingAtQuitLeavesNoFailedCheck) {
    zwtest::StdoutCapture capture;
    tick();
    zw::msgnode_detach(ctx->grid.node_grid);
    zw::msgnode_attach(ctx->grid.node_grid, silent_grid, nullptr);
    auto reply = std::async(std::launch::async, [&] {
        return apptest::request(server, R"({"msg_type": "Request", "msg_id": "Shoot", "CameraSelection": "All"})", 500);
    });
    for (int i = 0; i < 400 && ctx->externalapi.request_in == 0; ++i) tick(5);
    EXPECT_EQ(ctx->externalapi.request_in, 1u);
    EXPECT_EQ(ctx->externalapi.reply_out, 0u);
    shutdown();
    reply.wait();
    const std::string log = capture.take();
    EXPECT_EQ(ctx->externalapi.request_in, ctx->externalapi.reply_out);
    EXPECT_NE(log.find("discarding 1 API requests"), std::string::npos);
    EXPECT_EQ(log.find("ASSERT"), std::string::npos) << log;
    EXPECT_EQ(zw::array_size(ctx->api.tasks.tasks), 0u);
}

}  // namespace

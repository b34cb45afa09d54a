// The API dispatcher and the External API service in the running logic.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include <zmq.h>

#include "app_support.h"
#include "zw/app/app_ag.h"
#include "zw/core/config.h"
#include "zw/core/context.h"
#include "zw/core/log.h"
#include "zw/core/msgbuilder.h"
#include "zw/core/utf8.h"

namespace {

namespace fs = std::filesystem;
using Api = apptest::LogicTest;
using apptest::config_value;
using apptest::relay_event;

// Stands in for a grid that never answers, so a request stays pending.
void silent_grid(zw::msgnode_t&, zw::msg_t*, void*) {}

// A client with one simulated camera and the photo it shot.
class ApiOnePhoto : public Api {
protected:
    // The object is left open after the comma. A test appends "msg_id", the other fields and the
    // closing brace itself, so a text added without its final brace is not a whole JSON object.
    const std::string request = R"({"msg_type": "Request", "msg_seq_num": 1, "msg_user_id": 1, )";

    // Ticks until `reached` holds, while the log grows.
    bool wait_for(const char* what, const std::function<bool()>& reached) {
        // Declared outside the lambda so that it still holds the last log text when the wait ends.
        // If the wait fails, the message prints that text, which shows how far the program got.
        std::string log;
        const bool ok = zwtest::wait_on_progress(
            [&](std::string& progress) {
                // The flush comes before the read, since the log is read back from its file: lines
                // still buffered would be absent from both the size and the failure message. The
                // size serves as the progress text, so it changes whenever the log grows.
                zw::log_flush();
                log = zwtest::read_file_string(zw::filename_cstr(zw::context_log_path()));
                progress = std::to_string(log.size());
                return reached();
            },
            [&] { tick(5); }, 60);
        EXPECT_TRUE(ok) << what << "\n" << log;
        return ok;
    }

    // The one photo, once it is saved.
    zw::gridphoto_t* saved_photo() {
        // Gives null while the list is empty and also when it holds more than one photo. Tests
        // that call this after shoot_one_photo() use the result without a check, so a second photo
        // in the list would make them follow a null pointer.
        if (zw::array_size(ctx->grid.photo_list) != 1) return nullptr;
        zw::gridphoto_t* photo = zw::array_get(ctx->grid.photo_list, 0);
        // Both conditions are needed: callers open info.file straight away, so the flag alone
        // would not do if the name were still empty.
        return photo->is_saved && zw::filename_not_empty(photo->info.file) ? photo : nullptr;
    }

    // One simulated camera Ready, a Shoot of All, and its photo saved.
    void shoot_one_photo() {
        // A failed ASSERT in a helper returns from the helper and not from the test. That is why
        // this method returns void and why its callers wrap it in ASSERT_NO_FATAL_FAILURE; without
        // the wrapper a test would go on with no photo.
        ASSERT_NE(
            ask(request + R"("msg_id": "SetConfig", "ConfigKey": "zwcamera.num_test_devices", "ConfigValue": "1"})")
                .find("\"msg_result\": true"),
            std::string::npos);
        // Setting the config value only asks for the device. The camera turns up in the list and
        // becomes Ready during later ticks, so the count and the status are polled together before
        // the Shoot.
        ASSERT_TRUE(wait_for("a Ready camera", [&] {
            return zw::array_size(ctx->grid.camera_list) == 1 &&
                   zw::array_get(ctx->grid.camera_list, 0)->camera.status == zw::CAMERASTATUS_Ready;
        }));
        ASSERT_NE(ask(request + R"("msg_id": "Shoot", "CameraSelection": "All"})").find("\"msg_result\": true"),
                  std::string::npos);
        // A true reply to Shoot comes before the image is on disk, hence the second wait. Once it
        // ends, saved_photo() is not null and its file name is set.
        ASSERT_TRUE(wait_for("the photo saved", [&] { return saved_photo() != nullptr; }));
    }
};

TEST_F(Api, SetConfigSetsTheRegistry) {
    zwtest::StdoutCapture capture;
    tick();
    const std::string yes = ask(R"({"msg_type": "Request", "msg_id": "SetConfig", "msg_seq_num": 5, "msg_user_id": 6,)"
                                R"( "ConfigKey": "zwcamera.cache_images", "ConfigValue": "true"})");
    // This request names a key but carries no value. It must be answered false, where the complete
    // request above it is answered true.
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
    // The numbers 41 and 9 differ from each other and from the 3 being set. A reply with a number
    // given to the request on its way to the grid, or with the two swapped, would fail the checks
    // below.
    const std::string reply = ask(
        R"({"msg_type": "Request", "msg_id": "SetSequenceNum", "msg_seq_num": 41, "msg_user_id": 9, "PhotoSequenceNum": 3})");
    capture.take();
    EXPECT_NE(reply.find("\"msg_id\": \"SetSequenceNum\""), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"msg_seq_num\": 41"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"msg_user_id\": 9"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"msg_result\": true"), std::string::npos) << reply;
    EXPECT_EQ(zw::grid_sequence_num(ctx->grid), 3u) << "the grid's own handler took it";
    // The entry that ties a forwarded request to its client must be gone once the reply is out.
    // One left behind would be counted as pending and discarded at quit.
    EXPECT_EQ(zw::array_size(ctx->api.tasks.tasks), 0u);
}

TEST_F(Api, LightroomMayNeitherShutDownNorSetConfig) {
    zwtest::StdoutCapture capture;
    tick();
    // The return value says whether the text was a request at all, not whether it was carried out:
    // a refused Shutdown still returns true, and the refusal stands in msg_result. The last
    // argument marks the request as coming from the Lightroom link.
    EXPECT_TRUE(
        zw::api_handle_request(ctx->api, zw_STR(R"({"msg_type": "Request", "msg_id": "Shutdown"})"), false, true));
    EXPECT_TRUE(zw::api_handle_request(
        ctx->api,
        zw_STR(R"({"msg_type": "Request", "msg_id": "SetConfig", "ConfigKey": "zwtest.lr", "ConfigValue": "1"})"),
        false, true));
    const std::string log = capture.take();
    EXPECT_NE(log.find("ignoring Lightroom request to shutdown"), std::string::npos);
    // The request carried no sequence or user number, so the reply shows 0 for both. It is looked
    // for in the log because no client socket takes part in this call.
    EXPECT_NE(log.find(R"("msg_id": "Shutdown", "msg_seq_num": 0, "msg_user_id": 0, "msg_result": false)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(R"("msg_id": "SetConfig", "msg_seq_num": 0, "msg_user_id": 0, "msg_result": false)"),
              std::string::npos);
    // config_value gives an empty string for a key that is not set, so this shows that the refused
    // SetConfig stored nothing.
    EXPECT_EQ(config_value("zwtest.lr"), "");
}

TEST_F(Api, RequestsFromOtherComputersMayNotChangeLocalSettings) {
    zwtest::StdoutCapture capture;
    tick();
    // The dispatcher is called directly with its last flag set, which marks the sender as another
    // computer, so the test needs no second machine. As for Lightroom, a refused request still
    // returns true.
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

// Another computer may read and shoot, but not rename this node nor empty
// its download folder; a selection that leaves this node out is no concern of
// the dispatcher. From this computer both work.
TEST_F(Api, OtherComputersMayNeitherRenameNorCleanThisNode) {
    zwtest::StdoutCapture capture;
    tick();
    // Taken as std::string copies before any request runs, so the later comparisons are against
    // the old values even when the options' own buffers are rewritten.
    const std::string folder = zw::string_cstr(ctx->grid.options.camera.download_path);
    // One photo lies at the top and one in a subfolder, because CleanNode empties both levels, as
    // the last two checks of the test show. A refusal has to leave both files in place.
    fs::create_directories(folder + "/sub");
    zwtest::write_file_string(folder + "/PEP_1.jpg", "photo");
    zwtest::write_file_string(folder + "/sub/PEP_2.jpg", "photo");
    const std::string name = zw::string_cstr(ctx->grid.options.camera.application_name);
    const zw::u32 mode = ctx->options.networkMode;
    // Stops right after the opening quote of the NodeName value. Each use adds the name, the
    // closing quote and the brace, as in stolen"}.
    const std::string rename =
        R"({"msg_type": "Request", "msg_id": "RenameNode", "NodeSelection": "Single", "NodeKey": "local", "NodeName": ")";
    struct remote_case {
        std::string text;
        const char* refused;  // the name in the refusal line, or null when taken
    };
    // The rows cover the ways a request can reach this node: a selection of All, Single or
    // Multiple with the key "local", and a bare NodeKey with no selection. The last two rows are
    // the counterpart: reading cameras and shooting stay open to other computers.
    const std::vector<remote_case> cases = {
        {rename + R"(stolen"})", "RenameNode"},
        {R"({"msg_type": "Request", "msg_id": "CleanNode", "NodeSelection": "All"})", "CleanNode"},
        {R"({"msg_type": "Request", "msg_id": "CleanNode", "NodeSelection": "Single", "NodeKey": "local"})",
         "CleanNode"},
        {R"({"msg_type": "Request", "msg_id": "CleanNode", "NodeSelection": "Multiple", "NodeKeys": ["local"]})",
         "CleanNode"},
        {R"({"msg_type": "Request", "msg_id": "SetNetworkMode", "NodeKey": "local", "NodeNetworkMode": "Slave"})",
         "SetNetworkMode"},
        {R"({"msg_type": "Request", "msg_id": "SetNetworkMode", "NodeSelection": "All", "NodeNetworkMode": "Slave"})",
         "SetNetworkMode"},
        {R"({"msg_type": "Request", "msg_id": "GetCamera", "CameraSelection": "All"})", nullptr},
        {R"({"msg_type": "Request", "msg_id": "Shoot", "CameraSelection": "All"})", nullptr},
    };
    // Three rows refuse CleanNode and two refuse SetNetworkMode. With a quiet time above zero, a
    // repeat could be counted instead of logged, and the search for its refusal line would fail.
    ctx->api.refusals.quiet_ms = 0;
    capture.take();
    for (const remote_case& c : cases) {
        SCOPED_TRACE(c.text);
        // A capture for each row, so that the refusal line of an earlier row cannot satisfy the
        // search made for this one.
        zwtest::StdoutCapture one;
        EXPECT_TRUE(zw::api_process_request(ctx->api, zw::string_scope_t(c.text.c_str()), nullptr, true, false, true));
        // The ticks come before the checks to give a request that was wrongly let through the time
        // to delete a file or change a name. Checking at once could miss such an effect.
        for (int i = 0; i < 5; ++i) tick();
        const std::string log = one.take();
        if (c.refused) {
            EXPECT_NE(log.find(std::string("refusing API request from another computer: ") + c.refused),
                      std::string::npos)
                << log;
            EXPECT_NE(log.find("\"msg_result\": false"), std::string::npos) << log;
        } else {
            // For the rows that are let through, the test checks the absence of a refusal and not
            // the result, since no simulated camera is set up here.
            EXPECT_EQ(log.find("refusing API request from another computer"), std::string::npos) << log;
        }
        EXPECT_TRUE(fs::exists(folder + "/PEP_1.jpg"));
        EXPECT_TRUE(fs::exists(folder + "/sub/PEP_2.jpg"));
        // The name is kept in the options and in the local node's record, and the network mode in
        // the program's options and the grid's. Both copies are checked, as a change to just one
        // would be a partly executed request.
        EXPECT_EQ(zw::string_cstr(ctx->grid.options.camera.application_name), name);
        EXPECT_EQ(zw::string_cstr(zw::grid_local_node(ctx->grid)->name), name);
        EXPECT_EQ(ctx->options.networkMode, mode);
        EXPECT_NE(ctx->grid.options.network_mode, zw::GRIDNETWORKMODE_Slave);
    }

    zwtest::StdoutCapture quiet;
    // The same rename text, now sent by a client on this computer, must succeed. This shows that
    // the refusals above came from where the request was sent and not from an error in its text.
    const std::string renamed = ask(rename + R"(renamed"})");
    EXPECT_NE(renamed.find("\"msg_result\": true"), std::string::npos) << renamed;
    EXPECT_STREQ(zw::string_cstr(ctx->grid.options.camera.application_name), "renamed");
    const std::string cleaned = ask(R"({"msg_type": "Request", "msg_id": "CleanNode", "NodeSelection": "All"})");
    EXPECT_NE(cleaned.find("\"msg_result\": true"), std::string::npos) << cleaned;
    EXPECT_FALSE(fs::exists(folder + "/PEP_1.jpg"));
    EXPECT_FALSE(fs::exists(folder + "/sub/PEP_2.jpg"));
}

// The folders of SetOptions are full paths: a relative one is refused with a
// Warning naming it, and nothing of the request is taken.
TEST_F(Api, SetOptionsRefusesFoldersThatAreNotAbsolute) {
    {
        // The first tick runs inside its own block, so its output is swallowed and this capture
        // has ended before the loop opens one for each case.
        zwtest::StdoutCapture quiet;
        tick();
    }
    const std::string absolute = zwtest::make_temp_dir("absolute");
    struct path_case {
        const char* key;
        const char* path;
        bool taken;
    };
    // The tilde row is refused like the relative ones: ~ is a shell shorthand, and the path does
    // not start at the root. The temporary folder gives the two rows that must be taken.
    const std::vector<path_case> cases = {
        {"DownloadPath", "photos", false},        {"FallbackPath", "./spare", false},
        {"BackupPath", "../backup", false},       {"DownloadPath", "~/photos", false},
        {"DownloadPath", absolute.c_str(), true}, {"BackupPath", absolute.c_str(), true},
    };
    for (const path_case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.path);
        const std::string before_download = zw::string_cstr(ctx->grid.options.camera.download_path);
        const std::string before_fallback = zw::string_cstr(ctx->grid.options.camera.fallback_path);
        const std::string before_backup = zw::string_cstr(ctx->grid.options.camera.backup_path);
        zwtest::StdoutCapture capture;
        // The session name travels beside the folder to show whether a refused request was partly
        // applied. The first row sends "DownloadPath": "photos" with "PhotoSessionName":
        // "changed", and neither may be stored.
        const std::string reply = ask(std::string(R"({"msg_type": "Request", "msg_id": "SetOptions", ")") + c.key +
                                      "\": \"" + c.path + R"(", "PhotoSessionName": "changed"})");
        const std::string log = capture.take();
        EXPECT_NE(reply.find(c.taken ? "\"msg_result\": true" : "\"msg_result\": false"), std::string::npos) << reply;
        const std::string warning = std::string("refusing ") + c.key + " that is not an absolute path: " + c.path;
        // Compares two truth values: the warning has to be present when the folder is refused and
        // absent when it is taken. The text ends in the path as sent, so it names the offending
        // value.
        EXPECT_EQ(log.find(warning) != std::string::npos, !c.taken) << log;
        if (!c.taken) {
            EXPECT_EQ(zw::string_cstr(ctx->grid.options.camera.download_path), before_download);
            EXPECT_EQ(zw::string_cstr(ctx->grid.options.camera.fallback_path), before_fallback);
            EXPECT_EQ(zw::string_cstr(ctx->grid.options.camera.backup_path), before_backup);
            EXPECT_STRNE(zw::string_cstr(ctx->grid.options.camera.session_name), "changed");
        } else {
            EXPECT_STREQ(zw::string_cstr(ctx->grid.options.camera.session_name), "changed");
            // The name is cleared again so that the next row starts from a value other than
            // "changed". Without this, a second accepted row would pass even if it stored nothing,
            // and a refused row placed after it would fail.
            zw::string_copy_cstr(ctx->grid.options.camera.session_name, "");
        }
    }
}

// A client shoots with a simulated camera, renames the photo and reshoots
// it: the new image replaces the renamed file under its new name, and no
// other photo file is left in the folder.
TEST_F(ApiOnePhoto, AReshootOfARenamedPhotoReplacesItsFile) {
    zwtest::StdoutCapture capture;
    tick();
    const std::string folder = zw::string_cstr(ctx->grid.options.camera.download_path);
    // Lists the top level of the folder and does not go into subfolders. The error_code form makes
    // a folder that cannot be opened give an empty list instead of an exception, and the sort is
    // needed because directories are read in no particular order.
    auto jpegs = [&] {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec))
            if (e.path().extension() == ".jpg") names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    ASSERT_NO_FATAL_FAILURE(shoot_one_photo());
    const std::string key = zw::string_cstr(saved_photo()->info.key);
    // The bytes of the first image are kept, since the file name stays the same across the reshoot
    // and only the content can tell the new image from the old.
    const std::string first = zwtest::read_file_string(zw::filename_cstr(saved_photo()->info.file));
    ASSERT_FALSE(first.empty());

    // Closes the key's quote but not the object, so it can end either request below, each of which
    // adds its own brace.
    const std::string photo = R"("PhotoSelection": "Single", "PhotoKey": ")" + key + "\"";
    ASSERT_NE(ask(request + R"("msg_id": "RenamePhoto", "PhotoComputedName": "keeper.jpg", )" + photo + "}")
                  .find("\"msg_result\": true"),
              std::string::npos);
    // Comparing the whole list, not just looking for keeper.jpg, also shows that the rename moved
    // the file and left no copy under the old name.
    ASSERT_EQ(jpegs(), std::vector<std::string>{"keeper.jpg"});
    // Read before the Reshoot is sent. Read afterwards, it could already include the update that
    // the wait is looking for, and the wait would then not see the count change.
    const zw::u32 updates = saved_photo()->update_count;
    ASSERT_NE(ask(request + R"("msg_id": "Reshoot", )" + photo + "}").find("\"msg_result\": true"), std::string::npos);
    // The old file is set aside while the new one is written: the wait is
    // for the file under the name with the new image in it.
    ASSERT_TRUE(wait_for("the reshoot saved", [&] {
        // The photo may fail the conditions of saved_photo() while the reshoot is under way, so p
        // can be null and is tested before use. An empty file and the old bytes are both rejected,
        // so a half-finished replacement does not end the wait.
        zw::gridphoto_t* p = saved_photo();
        const std::string now = zwtest::read_file_string(folder + "/keeper.jpg");
        return p && p->update_count != updates && !now.empty() && now != first &&
               std::string(zw::filename_cstr(p->info.file)) == folder + "/keeper.jpg";
    }));
    EXPECT_EQ(jpegs(), std::vector<std::string>{"keeper.jpg"});
    // The reshoot must reuse the photo's entry. A second entry would also make saved_photo()
    // return null.
    EXPECT_EQ(zw::array_size(ctx->grid.photo_list), 1u);
    const std::string log = capture.take();
    EXPECT_EQ(log.find("ASSERT"), std::string::npos) << log;
}

TEST_F(Api, LiveViewEventsOnlyForALiveViewConsumer) {
    zwtest::StdoutCapture quiet;
    tick();
    // Read after the first tick, so events sent during start-up are not counted. The checks below
    // are all differences from this value.
    const zw::u32 before = ctx->externalapi.events_out;
    relay_event(ctx->grid, zw::GRIDMSG_LiveviewUpdated);
    tick();
    EXPECT_EQ(ctx->externalapi.events_out, before);
    // The camera event proves that events do get out, so the unchanged count before it means that
    // the live view event was held back. Of the three events relayed in this test two go out,
    // which is why the final count is before + 2.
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
    // The text is written before the version is raised, so a tick that notices the new version
    // finds the new endpoint already in place.
    zw::string_copy_cstr(ctx->options.apiPublisherEndpoint, other.c_str());
    zw::version_increment(ctx->options.changeVersion);
    tick();
    // The same pointer shows that the request socket was not closed and opened again for a change
    // that concerns the publisher alone. The request at the end checks that it still answers.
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
        {"tcp://127.0.0.1:" + p, true}, {"tcp://localhost:" + p, true},  {"inproc://x", true},
        {"ipc:///tmp/x.ipc", true},     {"tcp://*:" + p, false},         {"tcp://0.0.0.0:" + p, false},
        {"tcp://eth0:" + p, false},     {"tcp://192.0.2.2:" + p, false}, {"tcp://127.0.0.1;192.0.2.2:" + p, false},
    };
    for (const endpoint_case& c : cases)
        EXPECT_EQ(zw::externalapi_is_local_endpoint(zw::string_scope_t(c.endpoint.c_str())), c.local) << c.endpoint;

    zwtest::StdoutCapture capture;
    // Set before this test's first tick, so the refusal concerns the first attempt to bind and no
    // earlier socket of this test holds the port.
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
    // The real handler must be detached first, or it would still answer the Shoot. With
    // silent_grid in its place the request is passed on and stays open.
    zw::msgnode_detach(ctx->grid.node_grid);
    zw::msgnode_attach(ctx->grid.node_grid, silent_grid, nullptr);
    auto reply = std::async(std::launch::async, [&] {
        return apptest::request(server, R"({"msg_type": "Request", "msg_id": "Shoot", "CameraSelection": "All"})",
                                5000);
    });
    // Until the request is taken, or the client gave up waiting for it.
    while (ctx->externalapi.request_in == 0 &&
           reply.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        tick(5);
    // One request taken and none answered is the state that the shutdown has to deal with. Without
    // this check the test could pass with nothing pending.
    EXPECT_EQ(ctx->externalapi.request_in, 1u);
    EXPECT_EQ(ctx->externalapi.reply_out, 0u);
    // Called by the test itself, so that the reply, the counters and the task list can be examined
    // after the program has quit.
    shutdown();
    // Answered false before its socket closed.
    EXPECT_NE(reply.get().find("\"msg_result\": false"), std::string::npos);
    const std::string log = capture.take();
    // The pending request was answered during the shutdown, which brings the counters from 1 and 0
    // to 1 and 1. The task list has to be empty as well.
    EXPECT_EQ(ctx->externalapi.request_in, ctx->externalapi.reply_out);
    EXPECT_NE(log.find("discarding 1 API requests"), std::string::npos);
    EXPECT_EQ(log.find("ASSERT"), std::string::npos) << log;
    EXPECT_EQ(zw::array_size(ctx->api.tasks.tasks), 0u);
}

// The reply to a text from which no request could be read, so it carries 0 in place of an id.
// Tests compare it character by character, so a change in spacing alone would fail them.
const char* const kFailure = "{ \"msg_type\": \"Reply\", \"msg_id\": 0, \"msg_seq_num\": 0, \"msg_result\": false }";

// One request of several frames on a fresh REQ socket; "" when no reply came.
std::string request_parts(const std::string& endpoint, const std::vector<std::string>& parts) {
    void* context = zmq_ctx_new();
    void* socket = zmq_socket(context, ZMQ_REQ);
    // With a linger of 0, ending the context does not wait for messages that could not be
    // delivered. The receive timeout of 10 seconds bounds the wait for a server that sends no
    // reply.
    int linger = 0, timeout = 10000;
    zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof(linger));
    zmq_setsockopt(socket, ZMQ_RCVTIMEO, &timeout, sizeof(timeout));
    std::string reply;
    bool sent = zmq_connect(socket, endpoint.c_str()) == 0;
    // All frames but the last carry the flag for more to come, so ZeroMQ delivers them as one
    // message: three parts go out as more, more, last. The loop stops at the first failed send,
    // and the function then returns an empty string.
    for (size_t i = 0; sent && i < parts.size(); ++i)
        sent = zmq_send(socket, parts[i].data(), parts[i].size(), i + 1 < parts.size() ? ZMQ_SNDMORE : 0) >= 0;
    char buf[4096];
    const int n = sent ? zmq_recv(socket, buf, sizeof(buf), 0) : -1;
    // zmq_recv reports the full length of a message even when it cut it to fit the buffer. The
    // length is therefore limited to 4096 before the bytes are copied; without that, a longer
    // reply would read past the end of buf.
    if (n >= 0) reply.assign(buf, size_t(std::min(n, int(sizeof(buf)))));
    // The socket has to be closed first, because zmq_ctx_term blocks while a socket of its context
    // is still open.
    zmq_close(socket);
    zmq_ctx_term(context);
    return reply;
}

// The key goes into the JSON text as it is, without escaping, so it must hold no quote or
// backslash.
std::string set_config(const char* key) {
    return std::string(R"({"msg_type": "Request", "msg_id": "SetConfig", "ConfigKey": ")") + key +
           R"(", "ConfigValue": "1"})";
}

// A request of several frames is read whole and answered once with the
// failure reply; none of its frames is carried out, and the next client is
// answered as usual.
TEST_F(Api, AMultiPartRequestIsAnsweredOnceAndTheNextClientToo) {
    {
        zwtest::StdoutCapture quiet;
        tick();
    }
    // Each refusal a burst of its own: every case logs its line.
    ctx->externalapi.refusals.quiet_ms = 0;
    const std::string valid = set_config("zwtest.parts");
    struct parts_case {
        const char* name;
        std::vector<std::string> parts;
    };
    // Most frames are complete SetConfig requests, so a reader that took a frame by itself would
    // set zwtest.parts and fail the last check of the loop. Empty frames count as parts too:
    // "valid + empty" has to be logged as 2 parts.
    const std::vector<parts_case> cases = {
        {"2 frames", {valid, valid}},
        {"3 frames", {valid, "x", valid}},
        {"100 frames", std::vector<std::string>(100, valid)},
        {"valid + empty", {valid, ""}},
        {"empty + valid", {"", valid}},
    };
    for (const parts_case& c : cases) {
        SCOPED_TRACE(c.name);
        zwtest::StdoutCapture capture;
        auto reply = std::async(std::launch::async, [&] { return request_parts(server, c.parts); });
        while (reply.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) tick(5);
        EXPECT_EQ(reply.get(), kFailure);
        // Equal counters, together with no failed send in the log, show one answer for the whole
        // message. One answer per frame would leave the 100-frame case far out of step.
        EXPECT_EQ(ctx->externalapi.request_in, ctx->externalapi.reply_out);
        // A new client follows each refusal at once. If frames of the refused message were still
        // unread, they would be taken for this request and it would get the wrong answer.
        const std::string after = ask(set_config("zwtest.after"));
        EXPECT_NE(after.find("\"msg_result\": true"), std::string::npos) << after;
        const std::string log = capture.take();
        EXPECT_NE(log.find("refusing External API request of " + std::to_string(c.parts.size()) + " parts"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("failed to send External API message"), std::string::npos) << log;
        EXPECT_EQ(config_value("zwtest.parts"), "");
    }
}

// Multi-part requests from one client: the first refusal is logged, the rest
// counted, and once the client is quiet their count is logged.
TEST_F(Api, RepeatedMultiPartRequestsAreLoggedOnceThenCounted) {
    {
        zwtest::StdoutCapture quiet;
        tick();
    }
    // An hour, in milliseconds, so that no pause between the 20 requests can end the burst and log
    // a count early, even on a slow machine.
    ctx->externalapi.refusals.quiet_ms = 3600 * 1000;
    const std::vector<std::string> parts = {set_config("zwtest.parts"), "x"};
    zwtest::StdoutCapture capture;
    for (int i = 0; i < 20; ++i) {
        auto reply = std::async(std::launch::async, [&] { return request_parts(server, parts); });
        while (reply.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) tick(5);
        EXPECT_EQ(reply.get(), kFailure);
    }
    // With no quiet time required, the next ticks treat the burst as over and log its count. The
    // wait ends when no refusal is left uncounted.
    ctx->externalapi.refusals.quiet_ms = 0;
    EXPECT_TRUE(zwtest::wait_on_progress(
        [&](std::string& progress) {
            progress = std::to_string(zw::refusals_pending(ctx->externalapi.refusals)) + " refusals not yet logged";
            return zw::refusals_pending(ctx->externalapi.refusals) == 0;
        },
        [&] { tick(5); }, 30));
    const std::string log = capture.take();
    // Twenty refusals give one full line and a count of 19. Each request came on a fresh socket,
    // so the burst is not tied to a single connection.
    EXPECT_EQ(zwtest::count_of(log, "refusing External API request of 2 parts"), 1) << log;
    EXPECT_EQ(zwtest::count_of(log, "refused 19 more External API requests of several parts from"), 1) << log;
}

// Malformed requests and requests another computer may not make, repeated
// by one link: one line each, then a count once the link is quiet.
TEST_F(Api, RepeatedInvalidAndRemoteRequestsAreLoggedOnceThenCounted) {
    {
        zwtest::StdoutCapture quiet;
        tick();
    }
    ctx->api.refusals.quiet_ms = 3600 * 1000;
    const zw::string_scope_t invalid("hello");
    const zw::string_scope_t remote(R"({"msg_type": "Request", "msg_id": "SetConfig", "ConfigKey": "zwtest.r"})");
    zwtest::StdoutCapture capture;
    // The three kinds alternate instead of coming in blocks. A log that merely compared a refusal
    // with the one just before it would write all 6000 lines; each kind therefore needs a count of
    // its own.
    for (int i = 0; i < 2000; ++i) {
        // A text that is no request returns false, while a proper request that is refused for its
        // origin returns true. The two flags after the null pointer name the link, External API or
        // Lightroom.
        EXPECT_FALSE(zw::api_process_request(ctx->api, invalid, nullptr, true, false));
        EXPECT_FALSE(zw::api_process_request(ctx->api, invalid, nullptr, false, true));
        EXPECT_TRUE(zw::api_process_request(ctx->api, remote, nullptr, true, false, true));
    }
    // The ticks log the counts once the links have been quiet a while.
    ctx->api.refusals.quiet_ms = 0;
    EXPECT_TRUE(zwtest::wait_on_progress(
        [&](std::string& progress) {
            progress = std::to_string(zw::refusals_pending(ctx->api.refusals)) + " refusals not yet logged";
            return zw::refusals_pending(ctx->api.refusals) == 0;
        },
        [&] { tick(5); }, 30));
    // Refused requests must not leave a pending task behind, or a flood of them would grow the
    // list without limit.
    EXPECT_EQ(zw::array_size(ctx->api.tasks.tasks), 0u);
    const std::string log = capture.take();
    // Two, because the External API and the Lightroom link each log their own first refusal. For
    // each of the three kinds the sum is 1 logged + 1999 counted = 2000.
    EXPECT_EQ(zwtest::count_of(log, "received invalid API request:\nhello"), 2) << log;
    EXPECT_EQ(zwtest::count_of(log, "received 1999 more invalid API requests from the External API"), 1) << log;
    EXPECT_EQ(zwtest::count_of(log, "received 1999 more invalid API requests from the Lightroom link"), 1) << log;
    EXPECT_EQ(zwtest::count_of(log, "refusing API request from another computer: SetConfig"), 1) << log;
    EXPECT_EQ(zwtest::count_of(log, "refused 1999 more API requests from another computer: SetConfig"), 1) << log;
}

// Junk texts of every kind a faulty client sends, for the floods of the
// External API here and of the Lightroom link.
const std::vector<std::string> kJunk = {
    "hello",
    "{\"msg_type\": \"Request\", \"msg_id\": \"SetCon",
    "{}",
    "[1, 2]",
    "{\"msg_type\": \"Request\", \"msg_id\": \"Bogus\"}",
    "{\"msg_type\": \"Event\", \"msg_id\": \"SetConfig\"}",
    std::string("\0\xff junk", 7),
};

// Log entries of a capture, without the tick's once-a-second rate line and
// the camera thread's own entries; bytes: their size.
int entries_of(const std::string& log, size_t* bytes = nullptr) {
    // Matches the head of an entry and not a line, because one entry may span several lines. Group
    // 1 is the name that follows the time, and group 2 is set for the rate line. The regex is
    // static so that it is built once.
    static const std::regex header(R"(\[\d\d:\d\d:\d\d\.\d\d\d +(\w+) +\w+: *\d+\] (app logic:)?)");
    int n = 0;
    if (bytes) *bytes = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), header); it != std::sregex_iterator(); ++it) {
        if ((*it)[1] == "Camera" || (*it)[2].matched) continue;
        n += 1;
        const size_t start = size_t(it->position());
        // An entry runs up to the next line that begins with a bracket, its own newline included,
        // hence end + 1. The last entry has no successor and runs to the end of the text.
        const size_t end = log.find("\n[", start);
        if (bytes) *bytes += (end == std::string::npos ? log.size() : end + 1) - start;
    }
    return n;
}

// A flood of junk texts on the request socket adds a handful of log lines:
// the first refusal with the reader's detail, then one count line.
TEST_F(Api, AFloodOfJunkRequestsLogsAHandfulOfLines) {
    {
        zwtest::StdoutCapture quiet;
        tick();
    }
    // Stops the test early when the socket was not opened; otherwise the flood would wait for
    // replies that cannot come.
    ASSERT_TRUE(ctx->externalapi.socket);
    ctx->api.refusals.quiet_ms = 3600 * 1000;
    constexpr int kFrames = 3000;
    void* context = zmq_ctx_new();
    // A REQ socket must wait for each reply before it sends again, which would make a flood
    // impossible. A DEALER may send ahead, but it has to add the empty delimiter frame itself,
    // which a REQ socket does on its own.
    void* dealer = zmq_socket(context, ZMQ_DEALER);
    int linger = 0;
    zmq_setsockopt(dealer, ZMQ_LINGER, &linger, sizeof(linger));
    ASSERT_EQ(zmq_connect(dealer, server.c_str()), 0);
    zwtest::StdoutCapture capture;
    int sent = 0, replies = 0, failures = 0, frames = 0;
    char buf[512];
    std::string progress;
    EXPECT_TRUE(zwtest::wait_on_progress(
        [&](std::string& done) {
            done = std::to_string(sent) + " sent, " + std::to_string(replies) + " answered";
            return replies == kFrames;
        },
        [&] {
            // Requests go out ahead of the replies, at most 500 unanswered: a
            // router drops the replies to a peer past its high-water mark
            // (1,000 queued each way), and a slow machine answers many
            // requests between two reads here.
            while (sent < kFrames && sent - replies < 500 &&
                   zmq_send(dealer, "", 0, ZMQ_SNDMORE | ZMQ_DONTWAIT) >= 0) {
                const std::string& junk = kJunk[size_t(sent) % kJunk.size()];
                // The delimiter was sent without waiting, so a full queue ends the loop and lets
                // the tick and the reads below drain it. Once the delimiter is accepted, this text
                // follows as the last part of the same message.
                zmq_send(dealer, junk.data(), junk.size(), 0);
                sent += 1;
            }
            tick(5);
            // Each reply comes as the empty delimiter and the reply.
            for (int n; (n = zmq_recv(dealer, buf, sizeof(buf), ZMQ_DONTWAIT)) >= 0;) {
                // Frames are counted across ticks: the odd ones are delimiters and the even ones
                // replies. A delimiter read in one round and its reply in the next are still told
                // apart, and 3000 replies make 6000 frames.
                if (++frames % 2 != 0) continue;
                replies += 1;
                if (std::string(buf, size_t(std::min(n, int(sizeof(buf))))) == kFailure) failures += 1;
            }
        },
        60, &progress))
        << progress;
    ctx->api.refusals.quiet_ms = 0;
    EXPECT_TRUE(zwtest::wait_on_progress(
        [&](std::string& done) {
            done = std::to_string(zw::refusals_pending(ctx->api.refusals)) + " refusals not yet logged";
            return zw::refusals_pending(ctx->api.refusals) == 0;
        },
        [&] { tick(5); }, 30));
    zmq_close(dealer);
    zmq_ctx_term(context);
    const std::string log = capture.take();
    EXPECT_EQ(failures, kFrames);
    // The first refusal, the parser's detail and the count line account for three entries. The
    // limit of 6 leaves room for a few others but stays far below the 3000 requests sent.
    EXPECT_LE(entries_of(log), 6) << log;
    EXPECT_EQ(zwtest::count_of(log, "received invalid API request:\nhello"), 1) << log;
    // Other junk texts fail to parse as well, yet the detail appears once: the parser's message is
    // held back along with the refusals that are only counted.
    EXPECT_EQ(zwtest::count_of(log, "JSON parse failed at character 0:\nhello"), 1) << log;
    EXPECT_EQ(zwtest::count_of(log, "received 2999 more invalid API requests from the External API"), 1) << log;
    // Recorded in the test report as a figure to compare between runs; it decides nothing about
    // passing.
    RecordProperty("flood_log_lines", entries_of(log));
    size_t bytes = 0;
    entries_of(log, &bytes);
    RecordProperty("flood_log_bytes", int(bytes));
}

// A client that keeps the queue full: each read takes a bounded number of
// requests and returns, and every request is still answered once.
TEST_F(Api, AReadTakesABoundedNumberOfRequests) {
    zwtest::StdoutCapture quiet;
    tick();
    ASSERT_TRUE(ctx->externalapi.socket);
    // Three full reads and 5 requests more, so at least four reads are needed. A read without a
    // limit could take them all in one go and would fail the check in the loop.
    constexpr int kRequests = 3 * int(zw::EXTERNALAPI_MAX_READS) + 5;
    void* context = zmq_ctx_new();
    void* dealer = zmq_socket(context, ZMQ_DEALER);
    int linger = 0, timeout = 10000;
    zmq_setsockopt(dealer, ZMQ_LINGER, &linger, sizeof(linger));
    zmq_setsockopt(dealer, ZMQ_RCVTIMEO, &timeout, sizeof(timeout));
    ASSERT_EQ(zmq_connect(dealer, server.c_str()), 0);
    const std::string text = set_config("zwtest.flood");
    // Nothing reads the server's socket during this loop, so all the requests have to fit in the
    // queues. With many more than now, zmq_send would block here and the test would stand still.
    for (int i = 0; i < kRequests; ++i) {
        zmq_send(dealer, "", 0, ZMQ_SNDMORE);
        zmq_send(dealer, text.data(), text.size(), 0);
    }
    // Reads until all are taken, while the count keeps growing.
    const zw::u32 start = ctx->externalapi.request_in;
    std::string progress;
    EXPECT_TRUE(zwtest::wait_on_progress(
        [&](std::string& taken) {
            taken = std::to_string(ctx->externalapi.request_in - start) + " requests taken";
            return ctx->externalapi.request_in - start >= zw::u32(kRequests);
        },
        [&] {
            // Calls the read directly and not through a tick, so the growth of request_in is what
            // one read took and can be held against the limit.
            const zw::u32 before = ctx->externalapi.request_in;
            zw::externalapi_read(ctx->externalapi);
            const zw::u32 taken = ctx->externalapi.request_in - before;
            EXPECT_LE(taken, zw::EXTERNALAPI_MAX_READS);
            // Requests travel on ZeroMQ's own thread and may not have arrived yet. The pause
            // follows only an empty read, so it does not slow down the others.
            if (taken == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        },
        30, &progress))
        << progress;
    EXPECT_EQ(ctx->externalapi.request_in - start, zw::u32(kRequests));
    // No tick ran since the first of these requests was read, so equal counters show that a
    // SetConfig is answered within the read that takes it.
    EXPECT_EQ(ctx->externalapi.reply_out, ctx->externalapi.request_in);
    int replies = 0;
    char buf[4096];
    for (int i = 0; i < kRequests; ++i) {
        // A failed receive means that 10 seconds passed without a frame. Leaving the loop then
        // avoids the same wait for each reply still outstanding, and the count below reports the
        // shortfall.
        if (zmq_recv(dealer, buf, sizeof(buf), 0) < 0) break;  // the empty delimiter
        const int n = zmq_recv(dealer, buf, sizeof(buf), 0);
        if (n < 0) break;
        if (std::string(buf, size_t(std::min(n, int(sizeof(buf))))).find("\"msg_result\": true") != std::string::npos)
            replies += 1;
    }
    EXPECT_EQ(replies, kRequests);
    zmq_close(dealer);
    zmq_ctx_term(context);
}

// A long request and the value it carries are logged cut at 4 KiB with their
// sizes; the rest of each line stays as it was.
TEST_F(Api, LongRequestTextsAreLoggedCut) {
    zwtest::StdoutCapture capture;
    tick();
    const std::string value(100000, 'v');
    const std::string text =
        R"({"msg_type": "Request", "msg_id": "SetConfig", "ConfigKey": "zwtest.long", "ConfigValue": ")" + value +
        "\"}";
    EXPECT_NE(ask(text).find("\"msg_result\": true"), std::string::npos);
    // The cut applies to the log alone: the stored value still has all 100000 characters.
    EXPECT_EQ(config_value("zwtest.long"), value);
    const std::string log = capture.take();
    const std::string ellipsis = " \xE2\x80\xA6 (";
    // The limit is applied to each text by itself. The request line shows its first 4096 bytes and
    // the size of the whole request, while the config line shows 4096 times v and then 100000
    // bytes.
    EXPECT_NE(log.find("received API request:\n" + text.substr(0, 4096) + ellipsis + std::to_string(text.size()) +
                       " bytes)\n"),
              std::string::npos);
    EXPECT_NE(log.find("set config[zwtest.long]: " + value.substr(0, 4096) + ellipsis + "100000 bytes)\n"),
              std::string::npos);
    // The bound is 32768 bytes, less than a third of the value, so one line anywhere with the
    // whole value would exceed it.
    EXPECT_LT(log.size(), 4 * 8192u) << "no line holds the whole value";
}

}  // namespace

namespace {

bool is_utf8(const std::string& text) { return zw::utf8_is_valid(text.data(), text.size()); }

}  // namespace

// Texts of a request must be UTF-8: raw bytes get the fixed failure reply and
// are stored nowhere. What the program writes is UTF-8 whatever a stored name
// holds, so that every client can decode every reply.
TEST_F(Api, TextsThatAreNotUtf8AreRefusedAndNeverWritten) {
    zwtest::StdoutCapture capture;
    tick();
    zw::gridnode_t* local = zw::grid_local_node(ctx->grid);
    ASSERT_NE(local, nullptr);
    const std::string name = zw::string_cstr(local->name);
    // 0xC3 opens a two-byte character but is followed by a bracket, and 0xFF does not occur in
    // UTF-8 at all. These bytes stand in ordinary literals joined to the raw ones, because a raw
    // literal would keep the escapes as plain text.
    for (const std::string& text : {
             std::string(R"({"msg_type": "Request", "msg_id": "RenameNode", "NodeKey": "local", "NodeName": "bad)") +
                 "\xc3\x28" + "\"}",
             std::string(R"({"msg_type": "Request", "msg_id": "RenameCamera", "CameraSelection": "All", )") +
                 R"("CameraName": "bad)" + "\xc3\x28" + "\"}",
             std::string(R"({"msg_type": "Request", "msg_id": "SetOptions", "PhotoSessionName": ")") + "\xff\"}",
         }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ask(text), zw::EXTERNALAPI_FAILURE_REPLY);
    }
    EXPECT_EQ(zw::string_cstr(local->name), name);
    EXPECT_STRNE(zw::string_cstr(ctx->grid.options.camera.session_name), "\xff");
    EXPECT_NE(capture.take().find("received API request that is not UTF-8"), std::string::npos);

    // A name that holds such bytes all the same (a camera's own string, a
    // file written by another program) reaches the clients repaired.
    zw::string_copy_cstr(local->name, "bad\xc3\x28");
    zw::grid_node_updated(ctx->grid, local, true);
    for (const char* text : {R"({"msg_type": "Request", "msg_id": "Synchronise"})",
                             R"({"msg_type": "Request", "msg_id": "GetCamera", "CameraSelection": "All"})"}) {
        const std::string reply = ask(text);
        EXPECT_TRUE(is_utf8(reply)) << reply;
        EXPECT_NE(reply.find("\"msg_result\": true"), std::string::npos) << reply;
    }
    // Only the faulty byte is replaced: 0xC3 becomes U+FFFD, and the bracket after it is kept
    // because it is valid by itself.
    EXPECT_NE(ask(R"({"msg_type": "Request", "msg_id": "Synchronise"})").find("bad\xEF\xBF\xBD("), std::string::npos);
    capture.take();
}

// Numbers an integer field cannot hold, an empty download folder and photo
// names that are no file name are refused: each request answers false, and
// no number, option, file or folder changes. A RenamePhoto name is one file
// name: a separator in it is replaced, and no folder is made.
TEST_F(ApiOnePhoto, RefusedNumbersFoldersAndNamesChangeNothing) {
    zwtest::StdoutCapture capture;
    tick();
    const std::string folder = zw::string_cstr(ctx->grid.options.camera.download_path);
    // Goes into subfolders and lists folders as well as files, so a folder created by a name with
    // a separator would show up. Paths are relative to the download folder, and the sort makes two
    // listings comparable.
    auto listing = [&] {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(folder, ec))
            names.push_back(fs::relative(e.path(), folder).string());
        std::sort(names.begin(), names.end());
        return names;
    };
    ASSERT_NO_FATAL_FAILURE(shoot_one_photo());
    // Begins with a comma and closes the object, so the rows that use it end without a brace,
    // while the other rows bring their own.
    const std::string photo = R"(, "PhotoSelection": "Single", "PhotoKey": ")" +
                              std::string(zw::string_cstr(saved_photo()->info.key)) + "\"}";
    // Sets the numbers to known values, 7 and 3, that none of the refused texts would produce even
    // if it were rounded or cut to 32 bits.
    ASSERT_NE(ask(request + R"("msg_id": "SetSequenceNum", "PhotoSequenceNum": 7})").find("\"msg_result\": true"),
              std::string::npos);
    ASSERT_NE(ask(request + R"("msg_id": "SetBatchNum", "PhotoBatchNum": 3})").find("\"msg_result\": true"),
              std::string::npos);
    // Lets the effects of the accepted requests settle before the options file and the folder are
    // recorded. A save that came later would look like a change made by a refused request.
    for (int i = 0; i < 5; ++i) tick();

    const std::string options_file = zw::filename_cstr(ctx->options.optionsFile);
    const std::string options_before = zwtest::read_file_string(options_file);
    const std::vector<std::string> files_before = listing();
    const std::string download_before = zw::string_cstr(ctx->grid.options.camera.download_path);
    const std::string photo_name = zw::string_cstr(saved_photo()->info.name);
    // Each number would turn into a plausible one if it were simply converted: -5 wraps to
    // 4294967291, 9.9 is cut to 9, and both 4294967296 and 1099511627776 leave 0 in 32 bits. In
    // the last row the JSON escape stands for one backslash, so the name sent is \.jpg.
    const std::vector<std::string> refused = {
        R"("msg_id": "SetSequenceNum", "PhotoSequenceNum": -5})",
        R"("msg_id": "SetSequenceNum", "PhotoSequenceNum": 1099511627776})",
        R"("msg_id": "SetSequenceNum", "PhotoSequenceNum": 9.9})",
        R"("msg_id": "SetSequenceNum", "PhotoSequenceNum": 4294967296})",
        R"("msg_id": "SetSequenceNum", "PhotoSequenceNum": "8"})",
        R"("msg_id": "SetBatchNum", "PhotoBatchNum": -1})",
        R"("msg_id": "SetBatchNum", "PhotoBatchNum": 2.5})",
        R"("msg_id": "SetOptions", "DownloadPath": ""})",
        R"("msg_id": "RenamePhoto", "PhotoComputedName": ".jpg")" + photo,
        R"("msg_id": "RenamePhoto", "PhotoComputedName": "")" + photo,
        R"("msg_id": "RenamePhoto", "PhotoComputedName": "\\.jpg")" + photo,
    };
    for (const std::string& text : refused) {
        SCOPED_TRACE(text);
        const std::string reply = ask(request + text);
        EXPECT_NE(reply.find("\"msg_result\": false"), std::string::npos) << reply;
        for (int i = 0; i < 3; ++i) tick();
        EXPECT_EQ(zw::grid_sequence_num(ctx->grid), 7u);
        EXPECT_EQ(zw::grid_batch_num(ctx->grid), 3u);
        EXPECT_EQ(zw::string_cstr(ctx->grid.options.camera.download_path), download_before);
        EXPECT_EQ(zw::string_cstr(saved_photo()->info.name), photo_name);
        EXPECT_EQ(listing(), files_before);
        EXPECT_EQ(zwtest::read_file_string(options_file), options_before);
    }

    struct rename_case {
        const char* name;
        const char* file;
    };
    // The slash, the backslash and the colon each become an underscore, while ? * < > | are kept.
    // The third name arrives as q?*:<>|\.jpg and is stored as q?*_<>|_.jpg, so this row needs a
    // file system that allows those characters.
    for (const rename_case& c : std::vector<rename_case>{{R"(a\\b.jpg)", "a_b.jpg"},
                                                          {R"(c/d.jpg)", "c_d.jpg"},
                                                          {R"(q?*:<>|\\.jpg)", "q?*_<>|_.jpg"}}) {
        SCOPED_TRACE(c.name);
        const std::string reply =
            ask(request + R"("msg_id": "RenamePhoto", "PhotoComputedName": ")" + c.name + "\"" + photo);
        EXPECT_NE(reply.find("\"msg_result\": true"), std::string::npos) << reply;
        EXPECT_TRUE(fs::is_regular_file(folder + "/" + c.file));
        // The same number of entries as before means that the file was moved, not copied, and that
        // no folder was added.
        EXPECT_EQ(listing().size(), files_before.size());
        for (const std::string& entry : listing()) EXPECT_FALSE(fs::is_directory(folder + "/" + entry)) << entry;
    }
    capture.take();
}

// Integer fields of requests, required or optional, holding a fraction, a
// number outside their type or outside their range: each request answers
// false with one Warning naming the field, and nothing of it is carried out,
// not even the valid fields beside the refused one.
TEST_F(ApiOnePhoto, IntegersOutsideTheirRangeAreRefusedAndChangeNothing) {
    zwtest::StdoutCapture capture;
    tick();
    ASSERT_NO_FATAL_FAILURE(shoot_one_photo());
    for (int i = 0; i < 5; ++i) tick();
    // The pointer is kept for the whole test and read in each snapshot, so the camera must stay in
    // the list until the end.
    zw::gridcamera_t* camera = zw::array_get(ctx->grid.camera_list, 0);

    // A snapshot of what the refused requests might touch. The defaulted comparison takes in all
    // members, so a field added here is compared without further work, but state() fills the
    // struct by position and must list it in the same place.
    struct state_t {
        zw::u32 node_timeout, session_num, liveview_fps, video_fps, sequence_num, batch_num;
        std::string session_name;
        zw::s32 trigger_index;
        zw::u64 photos;
        std::string options_file;
        bool operator==(const state_t&) const = default;
    };
    auto state = [&] {
        const zw::cameraoptions_t& o = ctx->grid.options.camera;
        return state_t{o.node_timeout,
                       o.session_num,
                       o.default_liveview_fps,
                       o.default_video_fps,
                       zw::grid_sequence_num(ctx->grid),
                       zw::grid_batch_num(ctx->grid),
                       zw::string_cstr(o.session_name),
                       zw::camerametadatarecord_get(camera->camera.metadata).trigger_index,
                       zw::array_size(ctx->grid.photo_list),
                       zwtest::read_file_string(zw::filename_cstr(ctx->options.optionsFile))};
    };
    auto log_text = [] {
        zw::log_flush();
        return zwtest::read_file_string(zw::filename_cstr(zw::context_log_path()));
    };
    auto count = [](const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };

    struct refused_t {
        const char* field;
        const char* request;  // the fields after msg_id
    };
    // Many rows put a valid field beside the bad one, such as PhotoSessionName "changed" or
    // NodeTimeout 30, and the snapshot shows if it was applied. For NodeTimeout 0, 1 and 3601 lie
    // just outside the range, and a number in quotes is refused as well.
    const std::vector<refused_t> rows = {
        {"NodeTimeout", R"("SetOptions", "PhotoSessionName": "changed", "NodeTimeout": -1)"},
        {"NodeTimeout", R"("SetOptions", "PhotoSessionName": "changed", "NodeTimeout": 2.5)"},
        {"NodeTimeout", R"("SetOptions", "PhotoSessionName": "changed", "NodeTimeout": 4294967296)"},
        {"NodeTimeout", R"("SetOptions", "PhotoSessionName": "changed", "NodeTimeout": 0)"},
        {"NodeTimeout", R"("SetOptions", "PhotoSessionName": "changed", "NodeTimeout": 1)"},
        {"NodeTimeout", R"("SetOptions", "PhotoSessionName": "changed", "NodeTimeout": 3601)"},
        {"NodeTimeout", R"("SetOptions", "PhotoSessionName": "changed", "NodeTimeout": 2147483648)"},
        {"NodeTimeout", R"("SetOptions", "PhotoSessionName": "changed", "NodeTimeout": "30")"},
        {"PhotoSessionNum", R"("SetOptions", "NodeTimeout": 30, "PhotoSessionNum": 2.5)"},
        {"PhotoSessionNum", R"("SetOptions", "NodeTimeout": 30, "PhotoSessionNum": -3)"},
        {"DefaultLiveviewFPS", R"("SetOptions", "DefaultVideoFPS": 5, "DefaultLiveviewFPS": 1.5)"},
        {"DefaultLiveviewFPS", R"("SetOptions", "DefaultLiveviewFPS": 1001)"},
        {"DefaultVideoFPS", R"("SetOptions", "DefaultVideoFPS": 4294967296)"},
        {"PhotoSequenceNum", R"("SetSequenceNum", "PhotoSequenceNum": 9.9)"},
        {"BulbTimer", R"("Shoot", "CameraSelection": "All", "BulbTimer": 0.5)"},
        {"BulbTimer", R"("Shoot", "CameraSelection": "All", "BulbTimer": -5)"},
        {"CameraTriggerInterval", R"("ReleaseTrigger", "CameraTriggerInterval": -5)"},
        {"CameraTriggerInterval", R"("ReleaseTrigger", "CameraTriggerInterval": 1000000)"},
        {"CameraLatchIndex", R"("EngageLatch", "CameraSelection": "All", "CameraLatchIndex": 100)"},
        {"CameraLatchIndex", R"("ReleaseLatch", "CameraLatchIndex": -1)"},
        {"CameraTriggerIndex", R"("SetCameraTriggerIndex", "CameraSelection": "All", "CameraTriggerIndex": 1.5)"},
        {"CameraTriggerIndex", R"("SetCameraTriggerIndex", "CameraSelection": "All", "CameraTriggerIndex": 100)"},
        {"CameraLiveviewFPS",
         R"("LiveviewFPS", "CameraSelection": "All", "CameraLiveviewVideoFPS": 25, "CameraLiveviewFPS": 2.5)"},
        {"CameraLiveviewPositionX",
         R"("LiveviewPosition", "CameraSelection": "All", "CameraLiveviewPositionX": 1.5, "CameraLiveviewPositionY": 1)"},
    };
    const state_t before = state();
    for (const refused_t& row : rows) {
        SCOPED_TRACE(row.request);
        // Cuts the message name out of the row, which starts with a quote. For SetOptions the
        // closing quote is at index 11, so substr(1, 10) gives the ten letters.
        const std::string name = std::string(row.request).substr(1, std::string(row.request).find('"', 1) - 1);
        // The log file keeps growing and several rows name the same field, so each row compares
        // the counts before and after its own request. Exactly one new warning is expected.
        const std::string log_before = log_text();
        const std::string reply = ask(request + R"("msg_id": )" + row.request + "}");
        EXPECT_NE(reply.find("\"msg_result\": false"), std::string::npos) << reply;
        for (int i = 0; i < 3; ++i) tick();
        const std::string log_after = log_text();
        // The space at the end closes the field name, so a warning about a longer name with the
        // same beginning is not counted.
        const std::string warning = std::string("refusing ") + row.field + " ";
        EXPECT_EQ(count(log_after, warning) - count(log_before, warning), 1) << log_after.substr(log_before.size());
        // Refused before the camera server saw it, and nothing taken.
        const std::string handled = "camera request: " + name + "\n";
        EXPECT_EQ(count(log_after, handled), count(log_before, handled));
        EXPECT_TRUE(state() == before);
    }
    // The bounds themselves are taken.
    EXPECT_NE(ask(request + R"("msg_id": "SetOptions", "NodeTimeout": 3600})").find("\"msg_result\": true"),
              std::string::npos);
    EXPECT_EQ(ctx->grid.options.camera.node_timeout, 3600u);
    // This is the lower bound and also a case of notation: 2.0 has a fraction of zero and is taken
    // as the integer 2, while 2.5 above is refused.
    EXPECT_NE(ask(request + R"("msg_id": "SetOptions", "NodeTimeout": 2.0})").find("\"msg_result\": true"),
              std::string::npos);
    EXPECT_EQ(ctx->grid.options.camera.node_timeout, 2u);
    capture.take();
}

// A request naming one of the program's internal messages (the script
// link's, the camera threads', an event) is known but refused: its normal
// reply, with its own numbers and false, not the failure reply of a text
// that is no request.
TEST_F(Api, InternalMessageNamesGetTheirOwnRefusal) {
    zwtest::StdoutCapture capture;
    tick();
    for (const char* id : {"APICommand", "RunScript", "DecodeImage", "DownloadInternal", "NetworkDiscovery",
                           "CameraUpdated"}) {
        SCOPED_TRACE(id);
        // The numbers 3 and 4 tell this reply from the fixed failure reply, which carries 0 for
        // the id and the sequence number. For RunScript the reply has to hold "RunScript", 3, 4
        // and false.
        const std::string reply =
            ask(std::string(R"({"msg_type": "Request", "msg_seq_num": 3, "msg_user_id": 4, "msg_id": ")") + id + "\"}");
        EXPECT_NE(reply.find(std::string("\"msg_id\": \"") + id + "\""), std::string::npos) << reply;
        EXPECT_NE(reply.find("\"msg_seq_num\": 3"), std::string::npos) << reply;
        EXPECT_NE(reply.find("\"msg_user_id\": 4"), std::string::npos) << reply;
        EXPECT_NE(reply.find("\"msg_result\": false"), std::string::npos) << reply;
    }
    // A known name that may not be requested has to be turned away in the normal course, without
    // setting off one of the program's own checks.
    EXPECT_EQ(capture.take().find("ASSERT"), std::string::npos);
}

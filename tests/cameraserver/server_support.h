// What tests and benchmarks of the camera server share: the server on a
// camera thread of its own, and the options that point its cameras at a
// download folder.
#pragma once

#include <string>
#include <thread>

#include "zw/camera/cameracontext.h"
#include "zw/cameraserver/cameraserver.h"
#include "zw/core/context.h"
#include "zw/core/msgbuilder.h"

namespace zwtest {

// The camera server's loop on a thread with a core of its own, serving
// through node until the end of messages reaches it.
inline std::thread start_server_thread(zw::msgnode_t& node) {
    return std::thread([&node] {
        zw::context_init();
        zw::cameraserver_t server;
        zw::cameraserver_init(server);
        zw::cameraserver_run(server, node);
        zw::cameraserver_term(server);
        zw::context_term();
    });
}

// Default camera options but for auto-connect and the download folder,
// written into the message being built.
inline bool write_camera_options(zw::msgbuilder_t& b, bool auto_connect, const std::string& download_dir) {
    zw::cameraoptions_t o;
    zw::cameraoptions_init(o);
    o.auto_connect = auto_connect;
    zw::string_set_std(o.download_path, download_dir);
    const bool ok = zw::cameraoptions_write_msg(o, b, true);
    zw::cameraoptions_term(o);
    return ok;
}

}  // namespace zwtest

// The Lightroom link: two ZeroMQ STREAM sockets (raw TCP) connected to the
// plug-in inside Lightroom. The plug-in sends JSON requests on the request
// connection; replies and events go back on the publisher connection, one
// JSON line each. Also installs the plug-in folder into Lightroom's modules.
#pragma once

#include "zw/core/filename.h"
#include "zw/core/string.h"
#include "zw/core/types.h"

namespace zw {

constexpr u32 LRPLUGIN_ROUTING_ID_MAX = 256;
// The most requests one lrplugin_read takes before it returns to the tick.
constexpr u32 LRPLUGIN_MAX_READS = 16;

struct lrplugin_t {
    bool is_open;
    bool is_enabled;    // enableLightroomPlugin as last applied
    bool is_connected;  // toggled by the request connection's notifications
    string_t server_endpoint;
    string_t publisher_endpoint;
    string_t request_text;
    void* socket;            // request connection
    void* publisher_socket;  // reply and event connection
    int last_error;
    int send_error;  // errno of the last failed send, 0 after a sent text
    u32 request_in;
    u32 reply_out;
    u32 events_out;
    u8 routing_id[LRPLUGIN_ROUTING_ID_MAX];
    u32 routing_id_size;
};

void lrplugin_init(lrplugin_t& obj);
void lrplugin_term(lrplugin_t& obj);
void lrplugin_update(lrplugin_t& obj);
// Takes the waiting requests, at most LRPLUGIN_MAX_READS of them: the rest
// waits for the next tick. A connection notification ends the reading.
void lrplugin_read(lrplugin_t& obj);
void lrplugin_send_reply(lrplugin_t& obj, const string_t& text);
void lrplugin_publish_event(lrplugin_t& obj, const string_t& text);
bool lrplugin_send(lrplugin_t& obj, const string_t& text);
void lrplugin_close(lrplugin_t& obj);
bool lrplugin_is_connected(const lrplugin_t& obj);
// The request socket while the logic waits for a request on it (open and no
// reply pending), else null.
void* lrplugin_input_socket(const lrplugin_t& obj);

// Copies the plug-in folder from the program's resources into Lightroom's
// modules folder in the user's data folder, with the location file.
bool lrplugin_install();
// The same from one folder into another: the files directly in source, then
// "PE5Location.txt" holding the program's folder.
bool lrplugin_install_folder(const directory_t& source, const directory_t& destination);

}  // namespace zw

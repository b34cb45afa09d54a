// The Lightroom link on ZeroMQ STREAM sockets, and the plug-in's installation.
#include "zw/app/lrplugin.h"

#include <zmq.h>

#include <cerrno>
#include <cstring>

#include "app_internal.h"
#include "zw/app/appcontext.h"
#include "zw/core/config.h"
#include "zw/core/context.h"
#include "zw/core/debug.h"
#include "zw/core/file.h"
#include "zw/core/filesys.h"
#include "zw/core/log.h"

namespace zw {

namespace {

// Creates a STREAM socket and connects it. A socket that does not connect is
// kept, as a failed connect leaves it.
void* open_socket(void* zmq_context, const string_t& endpoint, const char* what, bool& connected) {
    connected = false;
    void* socket = app_zmq_socket(zmq_context, ZMQ_STREAM, "Lightroom plugin", what);
    if (!socket) return nullptr;
    if (zmq_connect(socket, string_cstr(endpoint)) != 0) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_App, "failed to connect Lightroom plugin %s socket: %s", what,
                  zmq_strerror(zmq_errno()));
        return socket;
    }
    connected = true;
    return socket;
}

// Downloaded images are cached for the plug-in while it is connected.
void set_cache_images(bool on) {
    config_t cfg;
    config_init(cfg);
    if (config_bind(cfg, zw_STR("zwcamera.cache_images"), context_empty_string()))
        config_set_value(cfg, on ? zw_STR("true") : zw_STR("false"));
    config_term(cfg);
}

// The plug-in's state is known only through its request connection: with
// that socket gone, it counts as not connected until the next notification.
void close_request_socket(lrplugin_t& obj) {
    app_zmq_close(obj.socket);
    if (obj.is_connected) set_cache_images(false);
    obj.is_connected = false;
}

// The publisher connection's own notifications: the plug-in took a new
// connection (its reload, or Lightroom restarting) or lost one. Replies and
// events go to the connection the socket identified last. Anything the
// plug-in writes on this connection is read and dropped.
void take_publisher_notifications(lrplugin_t& obj) {
    if (!obj.publisher_socket) return;
    for (u32 frames = 0; frames < LRPLUGIN_MAX_READS; ++frames) {
        u8 id[LRPLUGIN_ROUTING_ID_MAX];
        if (zmq_recv(obj.publisher_socket, id, sizeof(id), ZMQ_DONTWAIT) < 1) return;
        zmq_msg_t msg;
        zmq_msg_init(&msg);
        const int size = zmq_msg_recv(&msg, obj.publisher_socket, ZMQ_DONTWAIT);
        zmq_msg_close(&msg);
        if (size < 0) return;
        if (size > 0) continue;
        size_t id_size = sizeof(obj.routing_id);
        if (zmq_getsockopt(obj.publisher_socket, ZMQ_ROUTING_ID, obj.routing_id, &id_size) == 0)
            obj.routing_id_size = u32(id_size);
    }
}

void read_error(lrplugin_t& obj) {
    const int error = zmq_errno();
    if (error != 0 && error != EBADF && error != EAGAIN && error != obj.last_error)
        log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "lightroom plugin read error: %s", zmq_strerror(error));
    obj.last_error = error;
}

}  // namespace

void lrplugin_init(lrplugin_t& obj) {
    obj = lrplugin_t{};
    string_init(obj.server_endpoint);
    string_init(obj.publisher_endpoint);
    string_init(obj.request_text);
}

void lrplugin_term(lrplugin_t& obj) {
    // The sockets belong to the ZeroMQ context, which is gone by now: the
    // link was closed before.
    zw_ASSERT(!obj.is_open);
    zw_ASSERT(obj.request_in == obj.reply_out);
    zw_ASSERT(!obj.socket && !obj.publisher_socket);
    string_term(obj.server_endpoint);
    string_term(obj.publisher_endpoint);
    string_term(obj.request_text);
}

bool lrplugin_is_connected(const lrplugin_t& obj) { return obj.is_connected; }

void* lrplugin_input_socket(const lrplugin_t& obj) {
    return obj.is_open && obj.reply_out >= obj.request_in ? obj.socket : nullptr;
}

void lrplugin_update(lrplugin_t& obj) {
    appcontexthandle_t handle;
    if (!appcontext_acquire(handle)) return;
    const options_t& options = *appcontext_options(handle);
    void* zmq_context = network_zmq_context(*appcontext_network(handle));

    if (options.enableLightroomPlugin != obj.is_enabled) {
        obj.is_enabled = options.enableLightroomPlugin;
        if (!obj.is_enabled) {
            lrplugin_close(obj);
        } else if (zmq_context) {
            obj.is_open = true;
            obj.is_connected = false;
            obj.request_in = 0;
            obj.reply_out = 0;
            obj.events_out = 0;
        } else {
            log_print(LOGLEVEL_Error, LOGCATEGORY_App, "failed to open Lightroom plugin");
        }
    }
    if (!obj.is_open) return;
    if (!string_eq(obj.publisher_endpoint, options.lightroomPublisherEndpoint)) {
        string_copy(obj.publisher_endpoint, options.lightroomPublisherEndpoint);
        app_zmq_close(obj.publisher_socket);
        obj.routing_id_size = 0;
        obj.send_error = 0;
        bool connected = false;
        obj.publisher_socket = open_socket(zmq_context, obj.publisher_endpoint, "publisher", connected);
        if (connected) {
            // The socket's one peer: replies and events are addressed to it.
            size_t size = sizeof(obj.routing_id);
            if (zmq_getsockopt(obj.publisher_socket, ZMQ_ROUTING_ID, obj.routing_id, &size) == 0)
                obj.routing_id_size = u32(size);
            else
                log_print(LOGLEVEL_Error, LOGCATEGORY_App, "failed to get Lightroom plugin publisher socket id: %s",
                          zmq_strerror(zmq_errno()));
            log_print(LOGLEVEL_Info, LOGCATEGORY_App, "opened Lightroom plugin event publisher on: %s",
                      string_cstr(obj.publisher_endpoint));
        }
    }
    if (!string_eq(obj.server_endpoint, options.lightroomServerEndpoint)) {
        string_copy(obj.server_endpoint, options.lightroomServerEndpoint);
        close_request_socket(obj);
        bool connected = false;
        obj.socket = open_socket(zmq_context, obj.server_endpoint, "server", connected);
        if (connected) {
            obj.last_error = 0;
            log_print(LOGLEVEL_Info, LOGCATEGORY_App, "opened Lightroom plugin request server on:  %s",
                      string_cstr(obj.server_endpoint));
        }
    }
}

void lrplugin_read(lrplugin_t& obj) {
    if (!obj.is_open) return;
    take_publisher_notifications(obj);
    if (!obj.socket) return;
    // A plug-in that keeps sending gets the thread back after a few requests:
    // the tick goes on, and the next call reads on.
    for (u32 taken_now = 0; taken_now < LRPLUGIN_MAX_READS; ++taken_now) {
        string_clear(obj.request_text);
        if (obj.reply_out < obj.request_in) return;
        u8 id[LRPLUGIN_ROUTING_ID_MAX];
        if (zmq_recv(obj.socket, id, sizeof(id), ZMQ_DONTWAIT) < 1) {
            read_error(obj);
            return;
        }
        zmq_msg_t msg;
        zmq_msg_init(&msg);
        if (zmq_msg_recv(&msg, obj.socket, ZMQ_DONTWAIT) < 0) {
            read_error(obj);
            zmq_msg_close(&msg);
            return;
        }
        if (zmq_msg_size(&msg) == 0) {
            // A connection notification: the plug-in came or went.
            zmq_msg_close(&msg);
            obj.is_connected = !obj.is_connected;
            log_print(LOGLEVEL_Info, LOGCATEGORY_App, "lightroom plugin: %s",
                      obj.is_connected ? "connected" : "disconnected");
            set_cache_images(obj.is_connected);
            return;
        }
        obj.last_error = 0;
        obj.request_in += 1;
        string_copy_bytes(obj.request_text, zmq_msg_data(&msg), zmq_msg_size(&msg));
        zmq_msg_close(&msg);
        bool taken = false;
        appcontexthandle_t handle;
        if (appcontext_acquire(handle))
            taken = api_handle_request(*appcontext_api(handle), obj.request_text, false, true);
        if (!taken) lrplugin_send_reply(obj, context_empty_string());
    }
    string_clear(obj.request_text);
}

void lrplugin_send_reply(lrplugin_t& obj, const string_t& text) {
    // A reply for a request taken before the link closed has nobody to go to.
    if (obj.reply_out >= obj.request_in) return;
    // A reply that cannot go out now (the plug-in does not read, or its
    // connection is gone) is given up: the next request is read all the same.
    obj.reply_out += 1;
    const string_t failure = str_ref(EXTERNALAPI_FAILURE_REPLY);
    if (obj.publisher_socket) lrplugin_send(obj, string_is_empty(text) ? failure : text);
}

void lrplugin_publish_event(lrplugin_t& obj, const string_t& text) {
    if (obj.publisher_socket && lrplugin_send(obj, text)) obj.events_out += 1;
}

bool lrplugin_send(lrplugin_t& obj, const string_t& text) {
    take_publisher_notifications(obj);
    // A plug-in that stops reading fails every text until it reads again:
    // one Warning for the run of failures, another only for a new reason.
    const auto failed = [&obj](const char* frame) {
        const int error = zmq_errno();
        if (error != obj.send_error)
            log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "failed to send Lightroom plugin %s message: %s", frame,
                      zmq_strerror(error));
        obj.send_error = error;
        return false;
    };
    if (zmq_send(obj.publisher_socket, obj.routing_id, obj.routing_id_size, ZMQ_SNDMORE | ZMQ_DONTWAIT) < 0)
        return failed("id");
    // One line per text: the text and a newline, without the NUL.
    const size_t size = string_length(text);
    zmq_msg_t msg;
    if (zmq_msg_init_size(&msg, size + 1) != 0) return failed("data");
    auto* data = static_cast<char*>(zmq_msg_data(&msg));
    if (size) std::memcpy(data, string_cstr(text), size);
    data[size] = '\n';
    if (zmq_msg_send(&msg, obj.publisher_socket, ZMQ_DONTWAIT) < 0) {
        failed("data");
        zmq_msg_close(&msg);
        return false;
    }
    obj.send_error = 0;
    return true;
}

void lrplugin_close(lrplugin_t& obj) {
    close_request_socket(obj);
    app_zmq_close(obj.publisher_socket);
    if (obj.is_open) log_print(LOGLEVEL_Info, LOGCATEGORY_App, "closed Lightroom plugin");
    obj.is_open = false;
    string_clear(obj.server_endpoint);
    string_clear(obj.publisher_endpoint);
    obj.routing_id_size = 0;
    // A request still waiting for its reply goes with the sockets.
    obj.reply_out = obj.request_in;
}

bool lrplugin_install() {
    directory_scope_t source;
    directory_set_known(source, DIRECTORYTYPE_AppResource);
    directory_join(source, zw_STR("lightroom\\Pelloro5.lrplugin"));
    directory_scope_t destination;
    directory_set_known(destination, DIRECTORYTYPE_AppData);
    directory_join(destination, zw_STR("Adobe/Lightroom/Modules/Pelloro5.lrplugin"));
    return lrplugin_install_folder(source, destination);
}

bool lrplugin_install_folder(const directory_t& source, const directory_t& destination) {
    log_print(LOGLEVEL_Info, LOGCATEGORY_App, "installing Lightroom plugin to: %s", directory_cstr(destination));
    if (!filesys_exists_directory(destination)) filesys_mkdir_directory(destination);

    stringarray_t files;
    stringarray_init(files);
    bool copied = filesys_list_files_directory(source, false, files);
    filename_scope_t from;
    filename_scope_t to;
    for (u64 i = 0; i < stringarray_size(files); ++i) {
        filename_set(from, stringarray_get(files, i));
        filename_set_in_directory(to, destination, filename_name(from));
        log_print(LOGLEVEL_Info, LOGCATEGORY_App, "copying plugin file:  %s", filename_cstr(to));
        if (!filesys_copy_filename(to, from)) copied = false;
    }
    stringarray_term(files);

    filename_scope_t location;
    filename_set_in_directory(location, destination, zw_STR("PE5Location.txt"));
    log_print(LOGLEVEL_Info, LOGCATEGORY_App, "adding plugin config: %s", filename_cstr(location));
    directory_scope_t program;
    directory_set_known(program, DIRECTORYTYPE_AppBundle);
    log_print(LOGLEVEL_Info, LOGCATEGORY_App, "plugin process link:  %s", directory_cstr(program));
    const bool saved = filesys_save_filename(location, string_buffer(directory_path(program)),
                                             FILEFLAG_SafeSave | FILEFLAG_TextTerminator);
    return copied && saved;
}

}  // namespace zw

// The External API service on ZeroMQ.
#include "zw/app/externalapi.h"

#include <arpa/inet.h>
#include <zmq.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "app_internal.h"
#include "zw/app/appcontext.h"
#include "zw/core/context.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"

namespace zw {

const char* const EXTERNALAPI_FAILURE_REPLY =
    "{ \"msg_type\": \"Reply\", \"msg_id\": 0, \"msg_seq_num\": 0, \"msg_result\": false }";

namespace {

bool is_loopback_host(const std::string& host) {
    if (host == "localhost") return true;
    in_addr addr{};
    if (inet_pton(AF_INET, host.c_str(), &addr) == 1) return (ntohl(addr.s_addr) >> 24) == 127;
    return false;
}

// Creates, configures and binds one socket; a socket that does not bind is
// kept, unbound, as a failed bind leaves it.
void* open_socket(void* zmq_context, int type, const string_t& endpoint, const char* what, bool& bound) {
    bound = false;
    void* socket = app_zmq_socket(zmq_context, type, "External API", what);
    if (!socket) return nullptr;
    if (!externalapi_is_local_endpoint(endpoint)) {
        bool remote_allowed = false;
        appcontexthandle_t handle;
        if (appcontext_acquire(handle)) remote_allowed = appcontext_options(handle)->apiAllowRemoteClients;
        if (!remote_allowed) {
            log_print(LOGLEVEL_Warning, LOGCATEGORY_App,
                      "not binding External API %s socket on %s: other computers could reach it "
                      "(set apiAllowRemoteClients to allow them)",
                      what, string_cstr(endpoint));
            return socket;
        }
    }
    if (zmq_bind(socket, string_cstr(endpoint)) != 0) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_App, "failed to bind External API %s socket: %s", what,
                  zmq_strerror(zmq_errno()));
        return socket;
    }
    bound = true;
    return socket;
}

}  // namespace

bool externalapi_is_local_endpoint(const string_t& endpoint) {
    std::string text = string_cstr(endpoint);
    if (text.rfind("ipc://", 0) == 0 || text.rfind("inproc://", 0) == 0) return true;
    if (text.rfind("tcp://", 0) != 0) return false;
    std::string rest = text.substr(6);
    // A source address ("src;dst") would bind nothing here: the host is what follows it.
    if (rest.find(';') != std::string::npos) return false;
    size_t colon = rest.rfind(':');
    if (colon == std::string::npos) return false;
    return is_loopback_host(rest.substr(0, colon));
}

bool externalapi_is_loopback_peer(const char* address) {
    if (!address) return true;  // ipc:// and inproc:// peers carry no address
    std::string host = address;
    if (host.rfind("::ffff:", 0) == 0) host = host.substr(7);
    if (host == "::1") return true;
    return is_loopback_host(host);
}

namespace {

const char* const REFUSAL_COUNT_LINES[] = {"refused %llu more External API requests of several parts from %s"};

}  // namespace

void externalapi_init(externalapi_t& obj) {
    obj = externalapi_t{};
    refusals_init(obj.refusals, LOGCATEGORY_App, REFUSAL_COUNT_LINES, 1);
    string_init(obj.server_endpoint);
    string_init(obj.publisher_endpoint);
    string_init(obj.request_text);
}

void externalapi_term(externalapi_t& obj) {
    zw_ASSERT(!obj.is_open);
    zw_ASSERT(obj.request_in == obj.reply_out);
    app_zmq_close(obj.socket);
    app_zmq_close(obj.publisher_socket);
    string_term(obj.server_endpoint);
    string_term(obj.publisher_endpoint);
    string_term(obj.request_text);
    refusals_flush(obj.refusals, true);
    refusals_term(obj.refusals);
}

bool externalapi_is_open(const externalapi_t& obj) { return obj.is_open; }

void* externalapi_input_socket(const externalapi_t& obj) {
    return obj.is_open && obj.reply_out >= obj.request_in ? obj.socket : nullptr;
}

void externalapi_update(externalapi_t& obj) {
    appcontexthandle_t handle;
    if (!appcontext_acquire(handle)) return;
    const options_t& options = *appcontext_options(handle);
    void* zmq_context = network_zmq_context(*appcontext_network(handle));

    if (options.enableAPI && !obj.is_enabled) {
        obj.is_enabled = true;
        if (zmq_context)
            obj.is_open = true;
        else
            log_print(LOGLEVEL_Error, LOGCATEGORY_App, "failed to open External API");
    } else if (!options.enableAPI && obj.is_enabled) {
        obj.is_enabled = false;
        externalapi_close(obj);
    }
    if (!obj.is_open) return;
    if (!string_eq(obj.publisher_endpoint, options.apiPublisherEndpoint)) {
        string_copy(obj.publisher_endpoint, options.apiPublisherEndpoint);
        app_zmq_close(obj.publisher_socket);
        bool bound = false;
        obj.publisher_socket = open_socket(zmq_context, ZMQ_PUB, obj.publisher_endpoint, "publisher", bound);
        if (bound)
            log_print(LOGLEVEL_Info, LOGCATEGORY_App, "opened External API event publisher on: %s",
                      string_cstr(obj.publisher_endpoint));
    }
    if (!string_eq(obj.server_endpoint, options.apiServerEndpoint)) {
        string_copy(obj.server_endpoint, options.apiServerEndpoint);
        app_zmq_close(obj.socket);
        // A request still waiting for its reply goes with its socket.
        obj.reply_out = obj.request_in;
        bool bound = false;
        obj.socket = open_socket(zmq_context, ZMQ_REP, obj.server_endpoint, "server", bound);
        if (bound) {
            obj.last_error = 0;
            log_print(LOGLEVEL_Info, LOGCATEGORY_App, "opened External API req/rep server on:  %s",
                      string_cstr(obj.server_endpoint));
        }
    }
}

void externalapi_read(externalapi_t& obj) {
    refusals_flush(obj.refusals, false);
    if (!obj.is_open || !obj.socket) return;
    // A client that keeps the queue full gets the thread back after a few
    // requests: the tick goes on, and the next call reads on.
    for (u32 taken_now = 0; taken_now < EXTERNALAPI_MAX_READS; ++taken_now) {
        string_clear(obj.request_text);
        if (obj.reply_out < obj.request_in) return;
        zmq_msg_t msg;
        zmq_msg_init(&msg);
        int n = zmq_msg_recv(&msg, obj.socket, ZMQ_DONTWAIT);
        if (n < 0) {
            int error = zmq_errno();
            if (error != 0 && error != EBADF && error != EAGAIN && error != obj.last_error)
                log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "network read error: %s", zmq_strerror(error));
            obj.last_error = error;
            zmq_msg_close(&msg);
            return;
        }
        // An empty message is a request too: it is counted and answered, or
        // the socket would wait for a reply that never comes.
        obj.last_error = 0;
        obj.request_in += 1;
        // A request of several parts is no request: the socket answers only
        // once all of it is read, so the rest is read and dropped first.
        if (zmq_msg_more(&msg)) {
            const char* peer = zmq_msg_gets(&msg, "Peer-Address");
            const std::string source = peer ? peer : "a local client";
            u64 parts = 1;
            while (zmq_msg_more(&msg)) {
                zmq_msg_close(&msg);
                zmq_msg_init(&msg);
                if (zmq_msg_recv(&msg, obj.socket, ZMQ_DONTWAIT) < 0) break;
                parts += 1;
            }
            zmq_msg_close(&msg);
            if (refusals_note(obj.refusals, source.c_str(), 0, LOGLEVEL_Warning))
                log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "refusing External API request of %llu parts",
                          (unsigned long long)parts);
            externalapi_send_reply(obj, context_empty_string());
            continue;
        }
        bool from_remote = false;
        {
            appcontexthandle_t handle;
            if (appcontext_acquire(handle) && appcontext_options(handle)->apiAllowRemoteClients)
                from_remote = !externalapi_is_loopback_peer(zmq_msg_gets(&msg, "Peer-Address"));
        }
        string_copy_bytes(obj.request_text, zmq_msg_data(&msg), zmq_msg_size(&msg));
        zmq_msg_close(&msg);
        bool taken = false;
        appcontexthandle_t handle;
        if (appcontext_acquire(handle))
            taken = api_process_request(*appcontext_api(handle), obj.request_text, nullptr, true, false, from_remote);
        if (!taken) externalapi_send_reply(obj, context_empty_string());
    }
    string_clear(obj.request_text);
}

void externalapi_send_reply(externalapi_t& obj, const string_t& text) {
    // A reply for a conversation whose socket was closed or re-created has
    // nobody to go to.
    if (!obj.socket || obj.reply_out >= obj.request_in) return;
    string_t failure;
    string_init_literal(failure, EXTERNALAPI_FAILURE_REPLY, std::strlen(EXTERNALAPI_FAILURE_REPLY));
    if (externalapi_send(obj.socket, string_is_empty(text) ? failure : text)) obj.reply_out += 1;
}

void externalapi_publish_event(externalapi_t& obj, const string_t& text) {
    if (obj.publisher_socket && externalapi_send(obj.publisher_socket, text)) obj.events_out += 1;
}

bool externalapi_send(void* socket, const string_t& text) {
    zmq_msg_t msg;
    const size_t size = string_length(text);
    if (zmq_msg_init_size(&msg, size) != 0) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "failed to create External API message: %s",
                  zmq_strerror(zmq_errno()));
        return false;
    }
    if (zmq_msg_size(&msg) < size) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "failed to allocate External API message: %s",
                  zmq_strerror(zmq_errno()));
        zmq_msg_close(&msg);
        return false;
    }
    if (size) std::memcpy(zmq_msg_data(&msg), string_cstr(text), size);
    if (zmq_msg_send(&msg, socket, 0) < 0) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "failed to send External API message: %s",
                  zmq_strerror(zmq_errno()));
        zmq_msg_close(&msg);
        return false;
    }
    return true;
}

void externalapi_close(externalapi_t& obj) {
    // The replies sent last (the false ones of the requests the shutdown
    // discarded) may still be on their way: the socket keeps them for a
    // moment after it is closed, and the end of the ZeroMQ context waits for
    // them that long at most.
    if (obj.socket) {
        const int linger = EXTERNALAPI_CLOSE_LINGER_MS;
        if (zmq_setsockopt(obj.socket, ZMQ_LINGER, &linger, sizeof(linger)) != 0)
            log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "failed to set linger socket option: %d %s", zmq_errno(),
                      zmq_strerror(zmq_errno()));
    }
    app_zmq_close(obj.socket);
    app_zmq_close(obj.publisher_socket);
    if (obj.is_open) log_print(LOGLEVEL_Info, LOGCATEGORY_App, "closed External API");
    obj.is_open = false;
    string_clear(obj.server_endpoint);
    string_clear(obj.publisher_endpoint);
    // A request still waiting for its reply goes with the socket.
    obj.reply_out = obj.request_in;
}

}  // namespace zw

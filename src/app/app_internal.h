// Small helpers shared by the application sources.
#pragma once

#include <zmq.h>

#include <cstring>

#include "zw/core/log.h"
#include "zw/core/string.h"

namespace zw {

// A string record referring to a NUL-terminated text that outlives it.
inline string_t str_ref(const char* cstr) {
    string_t s;
    string_init_literal(s, cstr, std::strlen(cstr));
    return s;
}

// A ZeroMQ socket of a service of the logic thread, with linger 0; null when
// it cannot be made ("failed to open <service> <what> socket: %s").
inline void* app_zmq_socket(void* zmq_context, int type, const char* service, const char* what) {
    void* socket = zmq_socket(zmq_context, type);
    if (!socket) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_App, "failed to open %s %s socket: %s", service, what,
                  zmq_strerror(zmq_errno()));
        return nullptr;
    }
    int linger = 0;
    if (zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof(linger)) != 0)
        log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "failed to set linger socket option: %d %s", zmq_errno(),
                  zmq_strerror(zmq_errno()));
    return socket;
}

// Closes the socket, if there is one, and forgets it.
inline void app_zmq_close(void*& socket) {
    if (socket) zmq_close(socket);
    socket = nullptr;
}

}  // namespace zw

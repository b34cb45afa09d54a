// The External API service: a REP socket for JSON requests and a PUB socket
// for JSON events, on the endpoints the options name. Only loopback, ipc://
// and inproc:// endpoints are bound unless apiAllowRemoteClients is set.
#pragma once

#include "zw/app/refusals.h"
#include "zw/core/string.h"
#include "zw/core/types.h"

namespace zw {

struct externalapi_t {
    bool is_open;
    bool is_enabled;
    string_t server_endpoint;
    string_t publisher_endpoint;
    string_t request_text;
    void* socket;
    void* publisher_socket;
    int last_error;
    u32 request_in;
    refusals_t refusals;  // refused requests, logged once per client, then counted
    u32 reply_out;
    u32 events_out;
};

// The reply of a request that could not be taken.
extern const char* const EXTERNALAPI_FAILURE_REPLY;
// The most requests one externalapi_read takes before it returns to the tick.
constexpr u32 EXTERNALAPI_MAX_READS = 16;
// How long the replies still on their way may hold up the close of the
// request socket (and the end of the program), in milliseconds.
constexpr int EXTERNALAPI_CLOSE_LINGER_MS = 1000;

void externalapi_init(externalapi_t& obj);
void externalapi_term(externalapi_t& obj);
void externalapi_update(externalapi_t& obj);
// Takes the waiting requests, at most EXTERNALAPI_MAX_READS of them; a
// request of several parts is read whole and answered with the failure reply.
void externalapi_read(externalapi_t& obj);
void externalapi_send_reply(externalapi_t& obj, const string_t& text);
void externalapi_publish_event(externalapi_t& obj, const string_t& text);
bool externalapi_send(void* socket, const string_t& text);
void externalapi_close(externalapi_t& obj);
bool externalapi_is_open(const externalapi_t& obj);
// The REP socket while the logic waits for a request on it (open and no reply
// pending), else null.
void* externalapi_input_socket(const externalapi_t& obj);

// True for an endpoint that only this computer can reach: tcp:// on a
// 127.0.0.0/8 address or "localhost", ipc:// and inproc://.
bool externalapi_is_local_endpoint(const string_t& endpoint);
// True for a ZeroMQ peer address text that is a loopback address.
bool externalapi_is_loopback_peer(const char* address);

}  // namespace zw

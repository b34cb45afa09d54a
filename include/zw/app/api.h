// The API dispatcher: JSON requests of the External API, the Lightroom link
// and scripts enter the grid here, and the events the grid relays leave here.
#pragma once

#include "zw/app/refusals.h"
#include "zw/core/inline/task.h"
#include "zw/core/jsonwriter.h"
#include "zw/core/msg.h"
#include "zw/core/msgbuilder.h"
#include "zw/core/msgnode.h"
#include "zw/core/string.h"
#include "zw/grid/grid.h"

namespace zw {

struct apitask_t {
    bool is_external;
    bool is_lightroom;
    u16 msg_id;
    u32 seq_num;
    u32 user_id;
    msg_t request;  // the header of a script's APICommand request
};

struct api_t {
    msgnode_t node;
    gridnode_t* gnode;
    msgbuilder_t request_builder;
    msgbuilder_t reply_builder;
    jsonwriter_t writer;
    tasktracker_t<apitask_t> tasks;
    refusals_t refusals;  // invalid and refused requests, logged once per link and reason, then counted
};

void api_init(api_t& api);
void api_term(api_t& api);
void api_open(api_t& api);
void api_close(api_t& api);
bool api_handle_request(api_t& api, const string_t& text, bool is_external, bool is_lightroom);
// from_remote: an External API request whose peer is not on this computer
// (only possible while remote clients are allowed).
bool api_process_request(api_t& api, const string_t& text, const msg_t* script_request, bool is_external,
                         bool is_lightroom, bool from_remote = false);
void api_handle_message(msgnode_t& node, msg_t* msg, void* userctx);
void api_send_reply(api_t& api, msgnode_t& node, task_t<apitask_t>* task, const msg_t* reply);
u32 api_channel(const api_t& api);
// Logs the count lines of refused requests whose link has gone quiet.
void api_flush_refusals(api_t& api);
// The script given on the command line: starts the script thread and sends
// it RunScript from the node "api".
void api_run_script(api_t& api, const string_t& path);

}  // namespace zw

// The script thread: runs the scripts that RunScript requests to its node
// "pythonthread" name, one at a time and oldest first, in the embedded
// interpreter, and answers each request when its script has ended.
#pragma once

#include "zw/core/msgnode.h"
#include "zw/core/types.h"

namespace zw {

// The thread's argument, on the starter's stack until the node is attached.
struct pythonthread_args_t {
    msgnode_t* node;
    u32 api_node;  // the API dispatcher's node "api"
};

void pythonthread_run(void* arg);
void pythonthread_handle_request(msgnode_t& node, msg_t* msg, void* userctx);

}  // namespace zw

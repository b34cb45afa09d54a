// Fuzzes frames received from another computer: delivered through the socket
// that stands for the peer to a node of this thread, whose handler reads
// every field and answers requests back through the socket.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zw/core/context.h"
#include "zw/core/msgbuilder.h"
#include "zw/core/msgnames.h"
#include "zw/core/msgnode.h"

using namespace zw;

namespace {

msgnode_t g_node;
msgsocket_t g_socket;
u64 g_sent_bytes = 0;

void read_tree(const msgdata_t* container, u32 depth) {
    if (depth > 16) std::abort();  // validation admits no deeper tree
    for (const msgdata_t* n = msgdata_next(container, nullptr); n; n = msgdata_next(container, n)) {
        u64 v = 0;
        msgdata_as_u64(n, v);
        buffer_t raw;
        buffer_init(raw);
        msgdata_raw(n, raw);
        if (buffer_num_bytes(raw)) g_sent_bytes += buffer_ptr(raw)[buffer_num_bytes(raw) - 1];
        buffer_term(raw);
        const u32 type = msgdata_type(n);
        if (type == MSGDATATYPE_Object || type == MSGDATATYPE_Array) read_tree(n, depth + 1);
    }
}

void handler(msgnode_t& node, msg_t* msg, void*) {
    if (msg_src(msg) != msgsocket_id(g_socket)) std::abort();
    if (const msgdata_t* root = msg_data(msg)) read_tree(root, 0);
    if (msg_type(msg) == MSGTYPE_Request) msgnode_send_reply(node, msg, nullptr, msg_seq_num(msg) & 1);
}

bool send(msgsocket_t&, const msg_t* msg, void*) {
    g_sent_bytes += msg_num_bytes(msg);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    context_init();
    msg_register_name(2001, zw_STR("Request"));
    msg_register_field(1, zw_STR("first"));
    msgnode_init(g_node);
    msgsocket_init(g_socket);
    msgnode_attach(g_node, handler, nullptr);
    msgsocket_attach(g_socket, send, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The bytes end exactly at the end of their block, so any read past them is caught.
    u8* bytes = static_cast<u8*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(bytes, data, size);
    // A request of ours awaits its reply from the peer.
    msg_t request{};
    request.marker = MSG_MARKER;
    request.num_bytes = sizeof(msg_t);
    request.msg_id = 2001;
    msgnode_send_request(g_node, msgsocket_id(g_socket), 1, &request);

    msgsocket_deliver_bytes(g_socket, msgnode_id(g_node), bytes, size);
    std::free(bytes);
    array_clear(g_node.outstanding_requests);
    array_clear(g_node.outstanding_replies);
    g_node.num_settled_requests = 0;
    g_node.num_settled_replies = 0;
    return 0;
}

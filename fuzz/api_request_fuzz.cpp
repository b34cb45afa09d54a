// Fuzzes the External API with request texts from outside: each input is one
// request through the real service and dispatcher, the REP socket bound on
// inproc:// and a REQ socket of the target sending the bytes. Every input
// gets exactly one reply within a bounded number of ticks.
//
// The grid runs without a camera thread; until the grid answers requests
// itself, its node "grid" here refuses every request it is given, so that
// forwarded requests end in refusals as they will then.
#include <zmq.h>

#include <cstdint>
#include <cstdlib>

#include "zw/app/appconstants.h"
#include "zw/app/appcontext.h"
#include "zw/app/args.h"
#include "zw/core/context.h"
#include "zw/core/log.h"

using namespace zw;

namespace {

constexpr int kMaxTicks = 200;

struct target_t {
    appcontext_t* ctx;
    void* req;
};

target_t g_target{};

void refuse(msgnode_t& node, msg_t* msg, void*) {
    if (msg_type(msg) == MSGTYPE_Request) msgnode_send_nack(node, msg, nullptr);
}

void tick(appcontext_t& ctx) {
    externalapi_read(ctx.externalapi);
    msgchannel_dispatch(0, TIMEUNIT_Zero);
    grid_tick(ctx.grid);
    msgchannel_dispatch(0, TIMEUNIT_Zero);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    context_init();
    context_setup(zw_STR("Pelloro 5"), zw_STR("v5.1"), 1);
    for (u32 category = 0; category < 12; ++category) log_set_levels(0xFFFFFFFFu, category, false);
    appconstants_set(&g_appconstants);
    static char name[] = "api_request_fuzz";
    static char* argv[] = {name, nullptr};
    args_parse(1, argv);
    appcontexthandle_t handle;
    appcontext_t* ctx = appcontext_acquire(handle);
    applogic_startup(ctx->logic);
    msgnode_detach(ctx->grid.node_grid);
    msgnode_attach(ctx->grid.node_grid, refuse, nullptr);
    ctx->options.enableAPI = true;
    string_copy_cstr(ctx->options.apiServerEndpoint, "inproc://api_fuzz");
    string_copy_cstr(ctx->options.apiPublisherEndpoint, "inproc://api_fuzz_events");
    externalapi_update(ctx->externalapi);
    if (!ctx->externalapi.socket) std::abort();
    void* req = zmq_socket(network_zmq_context(ctx->network), ZMQ_REQ);
    int linger = 0;
    zmq_setsockopt(req, ZMQ_LINGER, &linger, sizeof(linger));
    if (zmq_connect(req, "inproc://api_fuzz") != 0) std::abort();
    g_target = target_t{ctx, req};
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    appcontext_t& ctx = *g_target.ctx;
    const u32 before = ctx.externalapi.reply_out;
    if (zmq_send(g_target.req, data, size, 0) < 0) std::abort();
    char reply[64];
    int replies = 0;
    for (int i = 0; i < kMaxTicks && replies == 0; ++i) {
        tick(ctx);
        if (zmq_recv(g_target.req, reply, sizeof(reply), ZMQ_DONTWAIT) >= 0) replies += 1;
    }
    if (replies != 1) std::abort();
    // Exactly one reply was sent for the request, and nothing is left pending.
    if (ctx.externalapi.reply_out != before + 1 || ctx.externalapi.reply_out != ctx.externalapi.request_in)
        std::abort();
    if (array_size(ctx.api.tasks.tasks) != 0) std::abort();
    return 0;
}

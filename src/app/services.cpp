// The services whose work comes with later parts of the program.
#include "zw/app/services.h"

#include <zmq.h>

#include <cstdio>

#include "zw/app/app_ag.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"

namespace zw {

void network_init(network_t& obj) {
    obj = network_t{};
    string_init(obj.address);
    obj.status = NETWORKSTATUS_Down;
    obj.zmq_context = zmq_ctx_new();
    if (!obj.zmq_context) log_print(LOGLEVEL_Error, LOGCATEGORY_Network, "failed to create ZeroMQ context");
}

void network_term(network_t& obj) {
    zw_ASSERT(obj.status == NETWORKSTATUS_Down);
    if (obj.zmq_context) zmq_ctx_term(obj.zmq_context);
    obj.zmq_context = nullptr;
    string_term(obj.address);
}

void* network_zmq_context(const network_t& obj) { return obj.zmq_context; }
void network_update(network_t&) {}
void network_receive(network_t&, s64, u32) {}
void network_close(network_t& obj) { obj.status = NETWORKSTATUS_Down; }
u32 network_status(const network_t& obj) { return obj.status; }
u32 network_port(const network_t& obj) { return obj.port; }
const string_t& network_address(const network_t& obj) { return obj.address; }

Discovery* discovery_create() { return nullptr; }
void discovery_destroy(Discovery*& obj) { obj = nullptr; }
void discovery_update(Discovery*) {}
void discovery_send(Discovery*) {}

void presets_init(presets_t& obj) { obj = presets_t{}; }
void presets_term(presets_t&) {}
void presets_load(presets_t&, const string_t&) {}
void presets_save(presets_t&, const string_t&) {}

void gpu_init(gpu_t& obj) { obj = gpu_t{}; }
void gpu_term(gpu_t&) {}

bool scene_run_tests(const char*) {
    std::printf("no scene self-tests in this build\n");
    std::fflush(stdout);
    return false;
}

void appicons_init(appicons_t& obj) { obj = appicons_t{}; }
void appicons_term(appicons_t&) {}

}  // namespace zw

// Writes the seed corpus of griddispatch_fuzz: the messages the dispatch
// tests send, as records of the target's input form (u8 peer: 0 the Ready
// one, 1 the Pending one; u16 length; the bytes).
// Usage: write_grid_seeds <folder>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "zw/core/context.h"
#include "zw/grid/gridmsg.h"

using namespace zw;

namespace {

using bytes_t = std::vector<u8>;

bytes_t message(u16 id, u32 type, u32 seq, u32 user, bool nack, const char* address, const char* mode,
                const std::function<void(msgbuilder_t&)>& fill) {
    msgbuilder_t b;
    msgbuilder_init(b);
    msgbuilder_lock(b);
    msgbuilder_begin(b, id, MSGDATATYPE_Object);
    if (address) {
        string_scope_t a(address), e((std::string("tcp://") + address + ":5555").c_str()), m(mode);
        msgbuilder_add_str(b, GRIDKEY_NetworkAddress, a);
        msgbuilder_add_str(b, GRIDKEY_NetworkEndpoint, e);
        msgbuilder_add_str(b, GRIDKEY_NetworkMode, m);
    }
    if (fill) fill(b);
    msg_t* msg = nullptr;
    bytes_t out;
    if (msgbuilder_end(b, &msg) && msg) {
        msg->msg_type = type;
        msg->seq_num = seq;
        msg->user_id = user;
        if (nack) msg->flags |= MSGFLAG_Nack;
        const u8* p = reinterpret_cast<const u8*>(msg);
        out.assign(p, p + msg_num_bytes(msg));
    }
    msgbuilder_unlock(b);
    msgbuilder_term(b);
    return out;
}

void record(bytes_t& input, u8 peer, const bytes_t& msg) {
    input.push_back(peer);
    input.push_back(u8(msg.size() & 0xFF));
    input.push_back(u8(msg.size() >> 8));
    input.insert(input.end(), msg.begin(), msg.end());
}

const char* READY = "10.9.0.2";
const char* PENDING = "10.9.0.3";

auto options(bool auto_connect, const char* download) {
    return [=](msgbuilder_t& b) {
        msgbuilder_add_bool(b, CAMERAKEY_AutoConnect, auto_connect);
        if (download) msgbuilder_add_str(b, CAMERAKEY_DownloadPath, string_scope_t(download));
    };
}

auto timestamp(s64 t) {
    return [=](msgbuilder_t& b) { msgbuilder_add_s64(b, GRIDKEY_NetworkTimestamp, t); };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_grid_seeds <folder>\n");
        return 2;
    }
    context_init();
    gridmsg_register();
    gridkey_register();
    std::vector<std::pair<std::string, bytes_t>> seeds;
    auto seed = [&](const char* name, const std::function<void(bytes_t&)>& fill) {
        bytes_t input;
        fill(input);
        seeds.emplace_back(name, input);
    };
    seed("options_master", [](bytes_t& in) {
        record(in, 0, message(GRIDMSG_SetOptions, MSGTYPE_Request, 1, 0, false, READY, "Master", options(true, "/tmp/x")));
    });
    seed("options_p2p", [](bytes_t& in) {
        record(in, 0, message(GRIDMSG_SetOptions, MSGTYPE_Request, 1, 0, false, READY, "P2P", options(true, nullptr)));
    });
    seed("options_slave", [](bytes_t& in) {
        record(in, 0, message(GRIDMSG_SetOptions, MSGTYPE_Request, 1, 0, false, READY, "Slave", options(false, nullptr)));
    });
    seed("pending", [](bytes_t& in) {
        record(in, 1, message(GRIDMSG_NetworkPing, MSGTYPE_Request, 1, 0, false, PENDING, "P2P", timestamp(1234)));
        record(in, 1, message(GRIDMSG_SetOptions, MSGTYPE_Request, 2, 0, false, PENDING, "Master", options(true, nullptr)));
        record(in, 1, message(GRIDMSG_CameraUpdated, MSGTYPE_Event, 3, 0, false, PENDING, "P2P", nullptr));
        record(in, 1, message(GRIDMSG_NetworkPing, MSGTYPE_Reply, 0, 0, false, PENDING, "P2P", timestamp(1)));
    });
    seed("ping", [](bytes_t& in) {
        record(in, 0, message(GRIDMSG_NetworkPing, MSGTYPE_Request, 5, 0, false, READY, "P2P", timestamp(99)));
        record(in, 0, message(GRIDMSG_NetworkPing, MSGTYPE_Request, 6, 0, false, READY, "P2P", nullptr));
        record(in, 0, message(GRIDMSG_NetworkPing, MSGTYPE_Reply, 1, 0, false, READY, "P2P", [](msgbuilder_t& b) {
            msgbuilder_add_s64(b, GRIDKEY_NetworkTimestamp, 1LL << 60);
            msgbuilder_add_u32(b, GRIDKEY_NodeSyncVersion, 3);
        }));
    });
    seed("no_handler", [](bytes_t& in) {
        record(in, 0, message(GRIDMSG_NetworkDiscovery, MSGTYPE_Request, 1, 0, false, READY, "P2P", nullptr));
        record(in, 0, message(GRIDMSG_PropertyUpdated, MSGTYPE_Request, 2, 0, false, READY, "P2P", nullptr));
        record(in, 0, message(GRIDMSG_Shoot, MSGTYPE_Request, 3, 0, false, READY, "P2P", nullptr));
    });
    seed("replies", [](bytes_t& in) {
        record(in, 0, message(GRIDMSG_SetOptions, MSGTYPE_Request, 1, 0, false, READY, "Master", options(false, nullptr)));
        record(in, 0, message(GRIDMSG_SetOptions, MSGTYPE_Reply, 2, 1, true, READY, "Master", nullptr));
        record(in, 0, message(GRIDMSG_SetOptions, MSGTYPE_Reply, 2, 1, true, READY, "Master", nullptr));
        record(in, 1, message(GRIDMSG_SetOptions, MSGTYPE_Reply, 2, 1, false, PENDING, "P2P", nullptr));
    });
    seed("foreign_address", [](bytes_t& in) {
        record(in, 0, message(GRIDMSG_SetOptions, MSGTYPE_Request, 1, 0, false, "10.9.0.99", "Master", options(true, nullptr)));
    });
    for (auto& [name, input] : seeds) {
        std::string path = std::string(argv[1]) + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return 1;
        std::fwrite(input.data(), 1, input.size(), f);
        std::fclose(f);
    }
    context_term();
    return 0;
}

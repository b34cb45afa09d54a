// Fuzzes the receiving side of a photo transfer. Input: u24 announced size
// (kept to at most 4 MiB), u16 chunk-size step (chunk 64 KiB + 16 bytes per
// step), u8 flags (bit 0: the photo announces its hash), u8 content seed;
// then chunk replies, each u8 kind (bit 0: the bytes are the photo's own
// from the offset, else they follow in the input; bit 1: a refusal), u32
// offset, u32 length, [bytes]. Each reply is stamped as the answer to node
// 0's latest chunk request. Every input runs twice: in memory (an image) and
// through the temporary (a video). Afterwards nothing on disk may exceed the
// announced size, a file under the photo's name must have the announced
// size and hash, and no temporary may remain.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zw/core/context.h"
#include "zw/core/log.h"
#include "zw/core/msgnode.h"
#include "zw/grid/gridmsg.h"

using namespace zw;

namespace {

const char* const PEER = "10.9.0.2";
const char* const KEY = "7d1f0e1c-0000-4000-8000-0000000000aa";
constexpr u64 MAX_SIZE = 4u << 20;

grid_t g_grid;
gridnode_t* g_peer = nullptr;
std::string g_dir;
std::vector<u8> g_request;  // the latest request node 0 sent the peer
u32 g_ping_seq = 0;

bool record_sent(msgsocket_t&, const msg_t* msg, void*) {
    if (msg_type(msg) != MSGTYPE_Request) return true;
    if (msg_id(msg) == GRIDMSG_NetworkPing) g_ping_seq = msg_seq_num(msg);
    if (msg_id(msg) == GRIDMSG_TransferPhoto) {
        const u8* p = reinterpret_cast<const u8*>(msg);
        g_request.assign(p, p + msg_num_bytes(msg));
    }
    return true;
}

void pump() {
    for (int i = 0; i < 4; ++i) msgchannel_dispatch(0, TIMEUNIT_Milliseconds);
}

// Builds a message from the peer and delivers it through its socket.
template <typename Fill>
void deliver(u16 id, u32 seq, u32 user, bool nack, Fill fill) {
    msgbuilder_t b;
    msgbuilder_init(b);
    msgbuilder_lock(b);
    msgbuilder_begin(b, id, MSGDATATYPE_Object);
    msgbuilder_add_str(b, GRIDKEY_NetworkAddress, string_scope_t(PEER));
    fill(b);
    msg_t* msg = nullptr;
    if (msgbuilder_end(b, &msg) && msg) {
        msg->msg_type = MSGTYPE_Reply;
        msg->seq_num = seq;
        msg->user_id = user;
        if (nack) msg->flags |= MSGFLAG_Nack;
        msgsocket_deliver(g_peer->socket, msgnode_id(g_grid.node_grid), msg);
    }
    msgbuilder_unlock(b);
    msgbuilder_term(b);
    pump();
}

void attach_peer() {
    g_peer = grid_find_node(g_grid, string_scope_t(PEER), true);
    // A network node: its socket records what node 0 sends it.
    grid_attach_node(g_grid, g_peer, string_scope_t("tcp://10.9.0.2:5555"), 0, record_sent, nullptr, &g_request);
    deliver(GRIDMSG_NetworkPing, g_ping_seq, 0, false, [](msgbuilder_t&) {});
}

std::vector<std::string> list_dir() {
    std::vector<std::string> out;
    if (DIR* d = opendir(g_dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

std::string read_file(const std::string& path) {
    std::string s;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        std::fclose(f);
    }
    return s;
}

u32 hash_of(const void* p, u64 n) {
    buffer_t b;
    buffer_init_reference(b, p, n);
    return buffer_hash(b);
}

u32 read_u32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

void run(const uint8_t* data, size_t size, bool image) {
    const u64 announced = (u64(data[0]) | u64(data[1]) << 8 | u64(data[2]) << 16) % (MAX_SIZE + 1);
    const u32 step = u32(data[3]) | u32(data[4]) << 8;
    const bool with_hash = data[5] & 1;
    std::string content(announced, '\0');
    u32 x = data[6] * 2654435761u + 1;
    for (char& c : content) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }

    g_grid.options.network_transfer_size = s32(65536 + step * 16);
    gridphoto_t* photo = grid_find_photo(g_grid, string_scope_t(KEY), true);
    gridnode_add_photo(*g_peer, photo);
    photo->is_saved = false;
    photo->transfer.status = GRIDTRANSFERSTATUS_None;
    photo->info.location = PHOTOLOCATION_LocalDisk;
    photo->info.is_image = image;
    photo->info.filesize = announced;
    string_copy_cstr(photo->info.computed_name, image ? "photo.jpg" : "photo.mov");
    string_clear(photo->info.hash);
    if (with_hash) string_format(photo->info.hash, "%08X", hash_of(content.data(), content.size()));
    g_request.clear();
    grid_queue_transfer(g_grid, photo);
    grid_transfer_update(g_grid);

    size_t at = 7;
    while (at + 9 <= size && !g_request.empty()) {
        const u8 kind = data[at];
        const u32 offset = read_u32(data + at + 1);
        u64 length = read_u32(data + at + 5);
        at += 9;
        std::string bytes;
        if (kind & 1) {
            const u64 from = offset < announced ? offset : announced;
            if (length > MAX_SIZE + 65536) length = MAX_SIZE + 65536;
            bytes = content.substr(from, length);
            if (bytes.size() < length) bytes.append(length - bytes.size(), 'z');
        } else {
            if (length > size - at) length = size - at;
            bytes.assign(reinterpret_cast<const char*>(data + at), length);
            at += length;
        }
        const msg_t* request = reinterpret_cast<const msg_t*>(g_request.data());
        deliver(GRIDMSG_TransferPhoto, msg_seq_num(request), msg_user_id(request), kind & 2, [&](msgbuilder_t& b) {
            msgbuilder_add_str(b, CAMERAKEY_PhotoSelection, string_scope_t("Single"));
            msgbuilder_add_str(b, CAMERAKEY_PhotoKey, string_scope_t(KEY));
            msgbuilder_add_u32(b, GRIDKEY_TransferOffset, offset);
            buffer_t raw;
            buffer_init_reference(raw, bytes.data(), bytes.size());
            msgbuilder_add_raw(b, GRIDKEY_TransferData, raw);
        });
        if (photo->transfer.status != GRIDTRANSFERSTATUS_InProgress) break;
    }

    const bool complete = photo->transfer.status == GRIDTRANSFERSTATUS_Complete;
    grid_transfer_cancel_all(g_grid);
    const std::string name = string_cstr(photo->info.computed_name);
    bool named = false;
    for (const std::string& f : list_dir()) {
        const std::string path = g_dir + "/" + f;
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) continue;
        if (u64(st.st_size) > announced) std::abort();               // beyond the announced size
        if (f.find(".transfer") != std::string::npos) std::abort();  // a temporary left behind
        if (f == name) {
            named = true;
            const std::string saved = read_file(path);
            if (saved.size() != announced) std::abort();
            if (with_hash && hash_of(saved.data(), saved.size()) != hash_of(content.data(), content.size()))
                std::abort();
        }
        ::unlink(path.c_str());
    }
    if (named != complete) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    context_init();
    for (u32 c = 0; c < LOGCATEGORY_Unknown; ++c) log_set_levels(0xFFFFFFFFu, c, false);
    char tmpl[] = "/tmp/gridtransfer_fuzz.XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    g_dir = tmpl;
    grid_init(g_grid);
    grid_start(g_grid);
    string_copy_cstr(g_grid.options.camera.download_path, g_dir.c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 7) return 0;
    for (bool image : {true, false}) {
        attach_peer();
        if (g_peer->status != GRIDNODESTATUS_Ready) std::abort();
        run(data, size, image);
        grid_detach_node(g_grid, g_peer);
        pump();
    }
    if (!array_is_empty(g_grid.tasks.tasks)) std::abort();
    return 0;
}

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

// Builds one whole message and returns its bytes. The sender fields go in first, then whatever
// fill adds, and the header values are set once the builder has closed the object. The bytes are
// copied out while the builder is still locked, so the result does not depend on its storage. If
// msgbuilder_end fails, the result is empty and record() writes a record of length 0.
bytes_t message(u16 id, u32 type, u32 seq, u32 user, bool nack, const char* address, const char* mode,
                const std::function<void(msgbuilder_t&)>& fill) {
    msgbuilder_t b;
    msgbuilder_init(b);
    msgbuilder_lock(b);
    msgbuilder_begin(b, id, MSGDATATYPE_Object);
    // A null address leaves out all three sender fields, the mode included. Otherwise the endpoint
    // is derived from the address, with the tcp scheme in front and port 5555 behind, so the two
    // agree.
    if (address) {
        string_scope_t a(address), e((std::string("tcp://") + address + ":5555").c_str()), m(mode);
        msgbuilder_add_str(b, GRIDKEY_NetworkAddress, a);
        msgbuilder_add_str(b, GRIDKEY_NetworkEndpoint, e);
        msgbuilder_add_str(b, GRIDKEY_NetworkMode, m);
    }
    // A nullptr passed for fill becomes an empty std::function, which tests false here, and the
    // message then holds the sender fields alone.
    if (fill) fill(b);
    msg_t* msg = nullptr;
    bytes_t out;
    // The header can be filled in only now, because msgbuilder_end is what hands out the msg
    // pointer.
    if (msgbuilder_end(b, &msg) && msg) {
        msg->msg_type = type;
        msg->seq_num = seq;
        msg->user_id = user;
        // The flag is ORed in so that flags already set in the header survive.
        if (nack) msg->flags |= MSGFLAG_Nack;
        const u8* p = reinterpret_cast<const u8*>(msg);
        out.assign(p, p + msg_num_bytes(msg));
    }
    msgbuilder_unlock(b);
    msgbuilder_term(b);
    return out;
}

// Appends one record to the input, so calling it again builds a sequence of messages in call
// order. The length goes out low byte first: a message of 300 bytes (0x012C) gives 2C 01. Only 16
// bits are stored, so a message has to stay below 65536 bytes.
void record(bytes_t& input, u8 peer, const bytes_t& msg) {
    input.push_back(peer);
    input.push_back(u8(msg.size() & 0xFF));
    input.push_back(u8(msg.size() >> 8));
    input.insert(input.end(), msg.begin(), msg.end());
}

// Records with peer byte 0 carry READY as their sender address, except in the foreign_address
// seed, and records with peer byte 1 carry PENDING. Both also serve as node keys in the node,
// photo and log messages further down.
const char* READY = "10.9.0.2";
const char* PENDING = "10.9.0.3";

// Returns a filler that message() runs later. It keeps only the pointer to the download text, so
// that text has to outlive it, as the string literals passed here do. A null download omits the
// field altogether instead of sending an empty path.
auto options(bool auto_connect, const char* download) {
    return [=](msgbuilder_t& b) {
        msgbuilder_add_bool(b, CAMERAKEY_AutoConnect, auto_connect);
        if (download) msgbuilder_add_str(b, CAMERAKEY_DownloadPath, string_scope_t(download));
    };
}

auto timestamp(s64 t) {
    return [=](msgbuilder_t& b) { msgbuilder_add_s64(b, GRIDKEY_NetworkTimestamp, t); };
}

void str(msgbuilder_t& b, u16 field, const char* text) { msgbuilder_add_str(b, field, string_scope_t(text)); }

// A camera command on every camera with its fields, or on the camera the
// CameraUpdated event before it made.
std::function<void(msgbuilder_t&)> command(bool single, const std::function<void(msgbuilder_t&)>& more) {
    // The function in more is captured by copy, so the filler stays usable after the argument is
    // gone, for instance when it is nested in a snapshot.
    return [=](msgbuilder_t& b) {
        str(b, CAMERAKEY_CameraSelection, single ? "Single" : "All");
        // The CameraUpdated event and the commands that follow it both get their key from this
        // line, so they name the same camera. The photo fillers below repeat the literal and have
        // to change with it.
        if (single) str(b, CAMERAKEY_CameraKey, "Canon Inc.|EOS R5|1");
        if (more) more(b);
    };
}

}  // namespace

// Exits with 2 on a wrong argument count, 1 when a seed file cannot be opened, and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_grid_seeds <folder>\n");
        return 2;
    }
    // These three calls come before the first message is built and before gridmsg_to_str turns ids
    // into seed names.
    context_init();
    gridmsg_register();
    gridkey_register();
    std::vector<std::pair<std::string, bytes_t>> seeds;
    // Runs fill at once and stores the result under the name, which later becomes the file name.
    // Names have to be unique: a second seed with the same name would overwrite the first one's
    // file.
    auto seed = [&](const char* name, const std::function<void(bytes_t&)>& fill) {
        bytes_t input;
        fill(input);
        seeds.emplace_back(name, input);
    };
    // This seed and the next two send the same request under the modes Master, P2P and Slave. Only
    // this one carries a download path, and only the Slave one turns auto-connect off.
    seed("options_master", [](bytes_t& in) {
        record(in, 0,
               message(GRIDMSG_SetOptions, MSGTYPE_Request, 1, 0, false, READY, "Master", options(true, "/tmp/x")));
    });
    seed("options_p2p", [](bytes_t& in) {
        record(in, 0, message(GRIDMSG_SetOptions, MSGTYPE_Request, 1, 0, false, READY, "P2P", options(true, nullptr)));
    });
    seed("options_slave", [](bytes_t& in) {
        record(in, 0,
               message(GRIDMSG_SetOptions, MSGTYPE_Request, 1, 0, false, READY, "Slave", options(false, nullptr)));
    });
    // Covers each of the three message types, request, event and reply, as sent by the Pending
    // peer.
    seed("pending", [](bytes_t& in) {
        record(in, 1, message(GRIDMSG_NetworkPing, MSGTYPE_Request, 1, 0, false, PENDING, "P2P", timestamp(1234)));
        record(in, 1,
               message(GRIDMSG_SetOptions, MSGTYPE_Request, 2, 0, false, PENDING, "Master", options(true, nullptr)));
        record(in, 1, message(GRIDMSG_CameraUpdated, MSGTYPE_Event, 3, 0, false, PENDING, "P2P", nullptr));
        record(in, 1, message(GRIDMSG_NetworkPing, MSGTYPE_Reply, 0, 0, false, PENDING, "P2P", timestamp(1)));
    });
    seed("ping", [](bytes_t& in) {
        record(in, 0, message(GRIDMSG_NetworkPing, MSGTYPE_Request, 5, 0, false, READY, "P2P", timestamp(99)));
        // The same request without its timestamp, to reach the path where the field is absent.
        record(in, 0, message(GRIDMSG_NetworkPing, MSGTYPE_Request, 6, 0, false, READY, "P2P", nullptr));
        record(in, 0, message(GRIDMSG_NetworkPing, MSGTYPE_Reply, 1, 0, false, READY, "P2P", [](msgbuilder_t& b) {
                   // A very large timestamp, 2 to the power 60, in contrast to the 99 above. The
                   // LL suffix is needed, since shifting a 32-bit int that far is undefined.
                   msgbuilder_add_s64(b, GRIDKEY_NetworkTimestamp, 1LL << 60);
                   msgbuilder_add_u32(b, GRIDKEY_NodeSyncVersion, 3);
               }));
    });
    seed("no_handler", [](bytes_t& in) {
        record(in, 0, message(GRIDMSG_NetworkDiscovery, MSGTYPE_Request, 1, 0, false, READY, "P2P", nullptr));
        record(in, 0, message(GRIDMSG_PropertyUpdated, MSGTYPE_Request, 2, 0, false, READY, "P2P", nullptr));
        // Shoot without any camera selection. The command_ seed for the same id sends it with a
        // selection and its fields.
        record(in, 0, message(GRIDMSG_Shoot, MSGTYPE_Request, 3, 0, false, READY, "P2P", nullptr));
    });
    seed("replies", [](bytes_t& in) {
        record(in, 0,
               message(GRIDMSG_SetOptions, MSGTYPE_Request, 1, 0, false, READY, "Master", options(false, nullptr)));
        record(in, 0, message(GRIDMSG_SetOptions, MSGTYPE_Reply, 2, 1, true, READY, "Master", nullptr));
        // Repeats the refusal above byte for byte, so the second copy arrives when a reply with
        // that sequence number and user id has already been handled.
        record(in, 0, message(GRIDMSG_SetOptions, MSGTYPE_Reply, 2, 1, true, READY, "Master", nullptr));
        // The same sequence number and user id again, now without the Nack flag and from the other
        // peer.
        record(in, 1, message(GRIDMSG_SetOptions, MSGTYPE_Reply, 2, 1, false, PENDING, "P2P", nullptr));
    });
    // Peer byte 0 selects the Ready peer while the message names an address that is neither READY
    // nor PENDING, so the record and its content disagree about the sender.
    seed("foreign_address", [](bytes_t& in) {
        record(
            in, 0,
            message(GRIDMSG_SetOptions, MSGTYPE_Request, 1, 0, false, "10.9.0.99", "Master", options(true, nullptr)));
    });
    {
        using F = std::function<void(msgbuilder_t&)>;
        // These helpers return fillers that run only when message() calls them, so they capture
        // their arguments by value.
        auto s32f = [](u16 f, s32 v) -> F { return [=](msgbuilder_t& b) { msgbuilder_add_s32(b, f, v); }; };
        auto strf = [](u16 f, const char* v) -> F { return [=](msgbuilder_t& b) { str(b, f, v); }; };
        auto two = [](F a, F c) -> F {
            return [=](msgbuilder_t& b) {
                a(b);
                c(b);
            };
        };
        // An empty function: command() and message() both test for it and then add no further
        // fields.
        F none;
        F enable = [](msgbuilder_t& b) { msgbuilder_add_bool(b, GRIDKEY_Enable, true); };
        // Commands that act on cameras, each with the fields it takes besides the camera
        // selection. A row added here yields a new seed without further code.
        const std::vector<std::pair<u16, F>> commands = {
            {GRIDMSG_RenameCamera, strf(CAMERAKEY_CameraName, "left")},
            {GRIDMSG_Connect, none},
            {GRIDMSG_Disconnect, none},
            {GRIDMSG_Shoot,
             [](msgbuilder_t& b) {
                 msgbuilder_add_s64(b, GRIDKEY_BulbTimer, 3000);
                 str(b, CAMERAKEY_PhotoOrigin, "api");
             }},
            {GRIDMSG_Autofocus, none},
            {GRIDMSG_Identify, none},
            {GRIDMSG_LiveviewFocus, strf(CAMERAKEY_CameraLiveviewFocusStep, "Near2")},
            {GRIDMSG_LiveviewPosition,
             two(s32f(CAMERAKEY_CameraLiveviewPositionX, 10), s32f(CAMERAKEY_CameraLiveviewPositionY, 20))},
            {GRIDMSG_EnableLiveview, enable},
            {GRIDMSG_EnableLiveviewZoom, enable},
            {GRIDMSG_EnableLiveviewDOF, enable},
            {GRIDMSG_EnableVideo, enable},
            {GRIDMSG_SetProperty,
             two(strf(CAMERAKEY_CameraPropertyType, "ISO"), strf(CAMERAKEY_CameraPropertyValue, "400"))},
            {GRIDMSG_Format, none},
            {GRIDMSG_SyncClocks, [](msgbuilder_t& b) { msgbuilder_add_s64(b, CAMERAKEY_CameraDateTimeOffset, -250); }},
            {GRIDMSG_CheckClocks, none},
            {GRIDMSG_LiveviewFPS,
             two(s32f(CAMERAKEY_CameraLiveviewFPS, 15), s32f(CAMERAKEY_CameraLiveviewVideoFPS, 25))},
            {GRIDMSG_SetShutterButton, strf(CAMERAKEY_CameraShutterButton, "Half")},
            {GRIDMSG_SetCameraGroup, strf(CAMERAKEY_CameraGroup, "west")},
            {GRIDMSG_SetCameraOrientation, strf(CAMERAKEY_CameraOrientation, "Rotate90")},
            {GRIDMSG_SetCameraTriggerIndex, s32f(CAMERAKEY_CameraTriggerIndex, 4)},
            {GRIDMSG_IncrementProperty,
             two(strf(CAMERAKEY_CameraPropertyType, "Aperture"), s32f(CAMERAKEY_CameraPropertyStep, -1))},
            {GRIDMSG_PowerZoomPosition, s32f(CAMERAKEY_CameraPowerZoomPosition, 50)},
            {GRIDMSG_PowerZoomDirection, strf(CAMERAKEY_CameraPowerZoomDirection, "Tele2")},
            {GRIDMSG_PowerZoomStop, none},
            {GRIDMSG_EngageLatch, s32f(CAMERAKEY_CameraLatchIndex, 1)},
            {GRIDMSG_EngageTrigger, none},
            {GRIDMSG_GetCamera, none},
        };
        // Each seed first announces a camera as Ready (sequence number 1), then sends the command
        // to all cameras (2) and to the announced one (3). The event has to stay first, or the
        // Single request would name a camera not yet announced.
        for (auto& [id, fields] : commands) {
            std::string name = std::string("command_") + string_cstr(gridmsg_to_str(id));
            seeds.emplace_back(name, bytes_t{});
            // This reference holds only until the next emplace_back, which may move the vector's
            // elements, so it must not be kept beyond this iteration.
            bytes_t& in = seeds.back().second;
            record(in, 0,
                   message(GRIDMSG_CameraUpdated, MSGTYPE_Event, 1, 0, false, READY, "P2P",
                           command(true, strf(CAMERAKEY_CameraStatus, "Ready"))));
            record(in, 0, message(id, MSGTYPE_Request, 2, 0, false, READY, "P2P", command(false, fields)));
            record(in, 0, message(id, MSGTYPE_Request, 3, 0, false, READY, "P2P", command(true, fields)));
        }
        // These requests carry no camera selection: their fillers go straight to message() instead
        // of through command(), and one record without a preceding event is enough.
        const std::vector<std::pair<u16, F>> plain = {
            {GRIDMSG_DetectCameras, none},
            {GRIDMSG_ReleaseLatch, s32f(CAMERAKEY_CameraLatchIndex, 1)},
            {GRIDMSG_CancelLatch, s32f(CAMERAKEY_CameraLatchIndex, 1)},
            {GRIDMSG_ReleaseTrigger, s32f(CAMERAKEY_CameraTriggerInterval, 500)},
            {GRIDMSG_CancelTrigger, none},
        };
        for (auto& [id, fields] : plain) {
            std::string name = std::string("command_") + string_cstr(gridmsg_to_str(id));
            seeds.emplace_back(name, bytes_t{});
            record(seeds.back().second, 0, message(id, MSGTYPE_Request, 1, 0, false, READY, "P2P", fields));
        }
        // One input with six kinds of event in sequence. The order matters for the photo event,
        // whose camera key is the one the first record announces.
        seed("events", [](bytes_t& in) {
            record(in, 0,
                   message(GRIDMSG_CameraUpdated, MSGTYPE_Event, 1, 0, false, READY, "P2P",
                           command(true, [](msgbuilder_t& b) {
                               str(b, CAMERAKEY_CameraStatus, "Ready");
                               str(b, GRIDKEY_NodeKey, READY);
                           })));
            record(in, 0, message(GRIDMSG_NodeUpdated, MSGTYPE_Event, 2, 0, false, READY, "P2P", [](msgbuilder_t& b) {
                       str(b, GRIDKEY_NodeSelection, "Single");
                       // The node described here is a third one, neither the sender nor the
                       // Pending peer.
                       str(b, GRIDKEY_NodeKey, "10.9.0.7");
                       str(b, GRIDKEY_NodeNetworkMode, "P2P");
                       str(b, GRIDKEY_NodeName, "seven");
                   }));
            record(in, 0, message(GRIDMSG_PhotoUpdated, MSGTYPE_Event, 3, 0, false, READY, "P2P", [](msgbuilder_t& b) {
                       str(b, CAMERAKEY_PhotoSelection, "Single");
                       str(b, CAMERAKEY_PhotoKey, "7d1f0e1c-0000-4000-8000-000000000001");
                       str(b, CAMERAKEY_CameraKey, "Canon Inc.|EOS R5|1");
                       str(b, CAMERAKEY_PhotoLocation, "Local Disk");
                       str(b, CAMERAKEY_PhotoFormat, "JPEG");
                       // An absolute path in place of a bare file name.
                       str(b, CAMERAKEY_PhotoFilename, "/etc/passwd");
                   }));
            record(in, 0,
                   message(GRIDMSG_LiveviewUpdated, MSGTYPE_Event, 4, 0, false, READY, "P2P",
                           command(true, [](msgbuilder_t& b) {
                               // Just the JPEG start marker (FF D8) and end marker (FF D9) with no
                               // image between them, 4 bytes in all.
                               const u8 frame[] = {0xFF, 0xD8, 0xFF, 0xD9};
                               buffer_t raw;
                               buffer_init(raw);
                               buffer_set(raw, frame, sizeof frame);
                               msgbuilder_add_raw(b, CAMERAKEY_CameraLiveviewImage, raw);
                               buffer_term(raw);
                           })));
            record(in, 0,
                   message(GRIDMSG_RelayCustomText, MSGTYPE_Event, 5, 0, false, READY, "P2P",
                           [](msgbuilder_t& b) { str(b, GRIDKEY_CustomText, "hello"); }));
            record(in, 0,
                   message(GRIDMSG_OptionsUpdated, MSGTYPE_Event, 6, 0, false, READY, "P2P", options(true, "/tmp/y")));
        });
    }
    // Node requests and synchronisation. The harness has asked its Ready peer
    // for a Synchronise before the input, and stamps a Synchronise reply as
    // its answer.
    {
        using F = std::function<void(msgbuilder_t&)>;
        auto u32f = [](u16 f, u32 v) -> F { return [=](msgbuilder_t& b) { msgbuilder_add_u32(b, f, v); }; };
        // The pairs are copied into the filler but their texts are only pointers, so each text has
        // to live until the filler has run. Literals, READY and PENDING do.
        auto strs = [](std::vector<std::pair<u16, const char*>> fields) -> F {
            return [=](msgbuilder_t& b) {
                for (auto& [f, v] : fields) str(b, f, v);
            };
        };
        seed("numbers", [&](bytes_t& in) {
            record(in, 0,
                   message(GRIDMSG_SetSequenceNum, MSGTYPE_Request, 1, 0, false, READY, "P2P",
                           u32f(CAMERAKEY_PhotoSequenceNum, 12)));
            record(in, 0,
                   message(GRIDMSG_SetBatchNum, MSGTYPE_Request, 2, 0, false, READY, "P2P",
                           u32f(CAMERAKEY_PhotoBatchNum, 3)));
            // The batch number as the text "3" where the record before sent it as a u32, so the
            // field is present but has another type.
            record(in, 0,
                   message(GRIDMSG_SetBatchNum, MSGTYPE_Request, 3, 0, false, READY, "P2P",
                           strs({{CAMERAKEY_PhotoBatchNum, "3"}})));
            record(in, 0, message(GRIDMSG_SyncBatchNum, MSGTYPE_Request, 4, 0, false, READY, "P2P", nullptr));
        });
        seed("node_requests", [&](bytes_t& in) {
            // The new name holds parent-folder steps, a space and a colon, characters that matter
            // if a name ends up in a path.
            record(in, 0,
                   message(GRIDMSG_RenameNode, MSGTYPE_Request, 1, 0, false, READY, "P2P",
                           strs({{GRIDKEY_NodeKey, READY}, {GRIDKEY_NodeName, "../../x y:z"}})));
            // An empty name, with the key "local" instead of an address.
            record(in, 0,
                   message(GRIDMSG_RenameNode, MSGTYPE_Request, 2, 0, false, READY, "P2P",
                           strs({{GRIDKEY_NodeKey, "local"}, {GRIDKEY_NodeName, ""}})));
            record(in, 0,
                   message(GRIDMSG_SetNetworkMode, MSGTYPE_Request, 3, 0, false, READY, "P2P",
                           strs({{GRIDKEY_NodeKey, READY}, {GRIDKEY_NodeNetworkMode, "Unknown"}})));
            // Selects all nodes and so carries no node key, unlike the request before it.
            record(in, 0,
                   message(GRIDMSG_SetNetworkMode, MSGTYPE_Request, 4, 0, false, READY, "P2P",
                           strs({{GRIDKEY_NodeSelection, "All"}, {GRIDKEY_NodeNetworkMode, "Master"}})));
            record(in, 0,
                   message(GRIDMSG_CleanNode, MSGTYPE_Request, 5, 0, false, READY, "P2P",
                           strs({{GRIDKEY_NodeKey, PENDING}})));
            record(in, 0,
                   message(GRIDMSG_CleanNode, MSGTYPE_Request, 6, 0, false, READY, "P2P",
                           strs({{GRIDKEY_NodeSelection, "All"}})));
            // Stands last so that the CleanNode request for the same key goes out before the
            // removal.
            record(in, 0,
                   message(GRIDMSG_RemoveNode, MSGTYPE_Request, 7, 0, false, READY, "P2P",
                           strs({{GRIDKEY_NodeKey, PENDING}})));
        });
        // Three variants of the request: with NodeSyncLocal set to false, with the field absent,
        // and absent again but from the Pending peer.
        seed("sync_requests", [&](bytes_t& in) {
            record(in, 0, message(GRIDMSG_Synchronise, MSGTYPE_Request, 1, 0, false, READY, "P2P", [](msgbuilder_t& b) {
                       msgbuilder_add_bool(b, GRIDKEY_NodeSyncLocal, false);
                   }));
            record(in, 0, message(GRIDMSG_Synchronise, MSGTYPE_Request, 2, 0, false, READY, "P2P", nullptr));
            record(in, 1, message(GRIDMSG_Synchronise, MSGTYPE_Request, 3, 0, false, PENDING, "P2P", nullptr));
        });
        // Wraps a filler in a nested object. Each begin needs its own end, because message()
        // closes the outermost object itself. The end here passes nullptr since only that
        // outermost call needs the finished message.
        auto object = [](u16 field, F inner) -> F {
            return [=](msgbuilder_t& b) {
                msgbuilder_begin(b, field, MSGDATATYPE_Object);
                inner(b);
                msgbuilder_end(b, nullptr);
            };
        };
        // Works like object(), but runs several fillers in order inside one array. Each item opens
        // its own object, so the callers below pass object(...) fillers.
        auto array = [](u16 field, std::vector<F> items) -> F {
            return [=](msgbuilder_t& b) {
                msgbuilder_begin(b, field, MSGDATATYPE_Array);
                for (auto& i : items) i(b);
                msgbuilder_end(b, nullptr);
            };
        };
        // Captures object and strs by reference, so the lambda and its copies may be called only
        // while this block is running.
        auto node = [&](const char* key, const char* endpoint, const char* mode) {
            return object(GRIDKEY_NodeInfo, strs({{GRIDKEY_NodeSelection, "Single"},
                                                  {GRIDKEY_NodeKey, key},
                                                  {GRIDKEY_NodeEndpoint, endpoint},
                                                  {GRIDKEY_NodeNetworkMode, mode},
                                                  {GRIDKEY_NodeName, "peer"}}));
        };
        // The state a Synchronise reply carries: version, nodes, options, cameras and photos. It
        // holds a copy of node, which refers to locals of this block, so the seeds that use it
        // have to stay inside the block.
        F snapshot = [=](msgbuilder_t& b) {
            msgbuilder_add_u32(b, GRIDKEY_NodeSyncVersion, 2);
            // The trailing (b) runs the array filler right away. The three nodes differ in
            // endpoint: a tcp one, an ipc one, and an empty one for the key "local".
            array(GRIDKEY_NodeInfo, {node("10.9.0.8", "tcp://10.9.0.8:5555", "P2P"),
                                     node("10.9.0.9", "ipc:///tmp/x", "Slave"), node("local", "", "Master")})(b);
            object(CAMERAKEY_OptionsInfo, options(false, "/tmp/z"))(b);
            // The first item names one camera. The second selects "All" and has no key, so it
            // describes no particular camera.
            array(CAMERAKEY_CameraInfo,
                  {object(CAMERAKEY_CameraInfo,
                          command(true, strs({{CAMERAKEY_CameraStatus, "Ready"}, {GRIDKEY_NodeKey, READY}}))),
                   object(CAMERAKEY_CameraInfo, strs({{CAMERAKEY_CameraSelection, "All"}}))})(b);
            array(CAMERAKEY_PhotoInfo,
                  {object(CAMERAKEY_PhotoInfo, strs({{CAMERAKEY_PhotoSelection, "Single"},
                                                     {CAMERAKEY_PhotoKey, "7d1f0e1c-0000-4000-8000-000000000002"},
                                                     {CAMERAKEY_CameraKey, "Canon Inc.|EOS R5|1"},
                                                     {CAMERAKEY_PhotoLocation, "Local Disk"},
                                                     {GRIDKEY_NodeKey, READY}}))})(b);
        };
        seed("sync_reply", [&](bytes_t& in) {
            record(in, 0, message(GRIDMSG_Synchronise, MSGTYPE_Reply, 0, 0, false, READY, "Master", snapshot));
        });
        // A refusal without content, followed by a reply that does bring the snapshot, so the
        // second is handled after the refusal.
        seed("sync_refused", [&](bytes_t& in) {
            record(in, 0, message(GRIDMSG_Synchronise, MSGTYPE_Reply, 0, 0, true, READY, "P2P", nullptr));
            record(in, 0, message(GRIDMSG_Synchronise, MSGTYPE_Reply, 0, 0, false, READY, "P2P", snapshot));
        });
    }
    // Photo transfer: chunk requests for a photo this node knows (not saved
    // here) and for none, a chunk reply nobody asked for, and Transfer.
    seed("transferphoto", [](bytes_t& in) {
        auto photo = [](msgbuilder_t& b) {
            str(b, CAMERAKEY_PhotoSelection, "Single");
            str(b, CAMERAKEY_PhotoKey, "7d1f0e1c-0000-4000-8000-000000000002");
        };
        // Has to come first: it announces the photo whose key the later records use, with a file
        // size of 1000.
        record(in, 0, message(GRIDMSG_PhotoUpdated, MSGTYPE_Event, 1, 0, false, READY, "P2P", [=](msgbuilder_t& b) {
                   photo(b);
                   str(b, CAMERAKEY_PhotoLocation, "Local Disk");
                   str(b, CAMERAKEY_PhotoComputedName, "IMG_0002.jpg");
                   msgbuilder_add_u64(b, CAMERAKEY_PhotoFilesize, 1000);
               }));
        // Asks for 65536 bytes from offset 0 although the announced size is 1000, so the requested
        // range runs past the end of the photo.
        record(in, 0, message(GRIDMSG_TransferPhoto, MSGTYPE_Request, 2, 0, false, READY, "P2P", [=](msgbuilder_t& b) {
                   photo(b);
                   msgbuilder_add_u32(b, GRIDKEY_TransferOffset, 0);
                   msgbuilder_add_u32(b, GRIDKEY_TransferSize, 65536);
               }));
        // Selects "All" without a photo key, so the chunk request names no single photo.
        record(in, 0, message(GRIDMSG_TransferPhoto, MSGTYPE_Request, 3, 0, false, READY, "P2P", [](msgbuilder_t& b) {
                   str(b, CAMERAKEY_PhotoSelection, "All");
                   msgbuilder_add_u32(b, GRIDKEY_TransferOffset, 0);
                   msgbuilder_add_u32(b, GRIDKEY_TransferSize, 65536);
               }));
        record(in, 0, message(GRIDMSG_TransferPhoto, MSGTYPE_Reply, 4, 0, false, READY, "P2P", [=](msgbuilder_t& b) {
                   photo(b);
                   msgbuilder_add_u32(b, GRIDKEY_TransferOffset, 0);
                   buffer_t raw;
                   buffer_init(raw);
                   // The length 4 leaves out the literal's closing NUL.
                   buffer_set(raw, "abcd", 4);
                   msgbuilder_add_raw(b, GRIDKEY_TransferData, raw);
                   buffer_term(raw);
               }));
        record(in, 0, message(GRIDMSG_Transfer, MSGTYPE_Request, 5, 0, false, READY, "P2P", [](msgbuilder_t& b) {
                   str(b, CAMERAKEY_PhotoSelection, "All");
               }));
        record(in, 0, message(GRIDMSG_Transfer, MSGTYPE_Request, 6, 0, false, READY, "P2P", photo));
    });
    // Photo requests about a photo an event made (held by the Ready peer),
    // Backup replies, and TransferLog requests and replies.
    {
        const char* key = "7d1f0e1c-0000-4000-8000-000000000002";
        // Adds the fields that match the selection mode: Single gives one key, Multiple an array
        // of keys, and All neither. The name is sent only when it is not null, which is the case
        // for the rename requests.
        auto photo = [=](const char* mode, const char* name) {
            return [=](msgbuilder_t& b) {
                str(b, CAMERAKEY_PhotoSelection, mode);
                // The mode is turned into a std::string because comparing two char pointers with
                // == would compare addresses, not text.
                if (std::string(mode) == "Single") str(b, CAMERAKEY_PhotoKey, key);
                if (std::string(mode) == "Multiple") {
                    stringarray_t keys;
                    stringarray_init(keys);
                    stringarray_append(keys, string_scope_t(key));
                    // The second key belongs to no announced photo, so one request mixes a known
                    // key with one that is not.
                    stringarray_append(keys, string_scope_t("unknown"));
                    msgbuilder_add_astr(b, CAMERAKEY_PhotoKeys, keys);
                    stringarray_term(keys);
                }
                if (name) str(b, CAMERAKEY_PhotoComputedName, name);
            };
        };
        // Writes the event that makes the photo known, with sequence number 1. Call it first in a
        // seed and number the records after it from 2.
        auto announce = [=](bytes_t& in) {
            record(in, 0, message(GRIDMSG_PhotoUpdated, MSGTYPE_Event, 1, 0, false, READY, "P2P", [=](msgbuilder_t& b) {
                       str(b, CAMERAKEY_PhotoSelection, "Single");
                       str(b, CAMERAKEY_PhotoKey, key);
                       str(b, CAMERAKEY_PhotoLocation, "Local Disk");
                       str(b, CAMERAKEY_PhotoFormat, "JPEG");
                       str(b, GRIDKEY_NodeKey, READY);
                   }));
        };
        seed("photo_requests", [=](bytes_t& in) {
            announce(in);
            record(in, 0,
                   message(GRIDMSG_RenamePhoto, MSGTYPE_Request, 2, 0, false, READY, "P2P", photo("Single", "../x y")));
            record(in, 0, message(GRIDMSG_RenamePhoto, MSGTYPE_Request, 3, 0, false, READY, "P2P", photo("All", "z")));
            record(in, 0,
                   message(GRIDMSG_Download, MSGTYPE_Request, 4, 0, false, READY, "P2P", photo("Single", nullptr)));
            record(in, 0, message(GRIDMSG_Reshoot, MSGTYPE_Request, 5, 0, false, READY, "P2P", photo("All", nullptr)));
            record(in, 0,
                   message(GRIDMSG_RelinkPhoto, MSGTYPE_Request, 6, 0, false, READY, "P2P", photo("Single", nullptr)));
            // Deletion comes last, so the rename, download, reshoot and relink requests are sent
            // before it.
            record(in, 0,
                   message(GRIDMSG_Delete, MSGTYPE_Request, 7, 0, false, READY, "P2P", photo("Multiple", nullptr)));
        });
        seed("backup", [=](bytes_t& in) {
            announce(in);
            record(in, 0,
                   message(GRIDMSG_Backup, MSGTYPE_Request, 2, 0, false, READY, "P2P", photo("Single", nullptr)));
            record(in, 0, message(GRIDMSG_Backup, MSGTYPE_Request, 3, 0, false, READY, "P2P", photo("All", nullptr)));
            // This reply and the next reuse the sequence numbers 2 and 3 of the two requests
            // above. The first refuses and the second accepts, both for the same single photo.
            record(in, 0, message(GRIDMSG_Backup, MSGTYPE_Reply, 2, 0, true, READY, "P2P", photo("Single", nullptr)));
            record(in, 0, message(GRIDMSG_Backup, MSGTYPE_Reply, 3, 0, false, READY, "P2P", photo("Single", nullptr)));
            record(in, 0,
                   message(GRIDMSG_CancelBackup, MSGTYPE_Request, 4, 0, false, READY, "P2P", photo("Single", nullptr)));
            record(in, 0,
                   message(GRIDMSG_CancelBackup, MSGTYPE_Request, 5, 0, false, READY, "P2P", photo("All", nullptr)));
        });
        seed("transferlog", [](bytes_t& in) {
            // The node counterpart of photo() above: a null node omits the key, as the "All"
            // request needs.
            auto nodes = [](const char* mode, const char* node) {
                return [=](msgbuilder_t& b) {
                    str(b, GRIDKEY_NodeSelection, mode);
                    if (node) str(b, GRIDKEY_NodeKey, node);
                };
            };
            record(in, 0,
                   message(GRIDMSG_TransferLog, MSGTYPE_Request, 1, 0, false, READY, "P2P", nodes("All", nullptr)));
            record(in, 0,
                   message(GRIDMSG_TransferLog, MSGTYPE_Request, 2, 0, false, READY, "P2P", nodes("Single", PENDING)));
            // A single node whose key appears nowhere else in the seeds.
            record(
                in, 0,
                message(GRIDMSG_TransferLog, MSGTYPE_Request, 3, 0, false, READY, "P2P", nodes("Single", "10.9.9.9")));
            record(in, 0, message(GRIDMSG_TransferLog, MSGTYPE_Reply, 1, 0, false, READY, "P2P", [=](msgbuilder_t& b) {
                       nodes("Single", READY)(b);
                       const char text[] = "log line: ../x\n";
                       buffer_t raw;
                       buffer_init(raw);
                       // The array includes the closing NUL, so sizeof gives 16 and the 15 bytes
                       // of text are sent without it.
                       buffer_set(raw, text, sizeof text - 1);
                       msgbuilder_add_raw(b, GRIDKEY_TransferData, raw);
                       buffer_term(raw);
                   }));
        });
    }
    // Writes each input to its own file, replacing an existing one. The folder has to exist
    // already, because fopen creates files but no directories. The first file that cannot be
    // opened ends the run, and the seeds after it are not written.
    for (auto& [name, input] : seeds) {
        std::string path = std::string(argv[1]) + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return 1;
        std::fwrite(input.data(), 1, input.size(), f);
        std::fclose(f);
    }
    // Pairs with context_init and comes after the last message has been built and written.
    context_term();
    return 0;
}

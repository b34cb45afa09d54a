// The grid: the one shared model of nodes (program instances), cameras,
// photos and barcodes, with its listeners, its tick, the node operations and
// the camera database. One grid per process, used only from the logic thread.
#pragma once

#include "zw/camera/camera.h"
#include "zw/camera/cameracontext.h"
#include "zw/camera/photo.h"
#include "zw/core/corestats.h"
#include "zw/core/datetime.h"
#include "zw/core/file.h"
#include "zw/core/filename.h"
#include "zw/core/inline/array.h"
#include "zw/core/inline/hashtable.h"
#include "zw/core/inline/task.h"
#include "zw/core/json.h"
#include "zw/core/loadedfile.h"
#include "zw/core/msgbuilder.h"
#include "zw/core/msgids.h"
#include "zw/core/msgnode.h"
#include "zw/core/string.h"
#include "zw/core/stringarray.h"
#include "zw/core/version.h"
#include "zw/grid/grid_ag.h"
#include "zw/image/geometry.h"
#include "zw/image/histogram.h"
#include "zw/image/imagecodec.h"

namespace zw {

struct grid_t;
struct gridnode_t;
struct gridcamera_t;
struct gridphoto_t;
struct gridbarcode_t;

// Grid options: the camera options followed by the network settings.
struct gridoptions_t {
    cameraoptions_t camera;
    bool network_liveview_consumer;
    bool persist_photos;
    s32 network_transfer_size;
    s32 network_max_transfers;
    gridnetworkmode_t network_mode;
    networktransfermode_t network_transfer_mode;
};

void gridoptions_init(gridoptions_t& o);
void gridoptions_term(gridoptions_t& o);
void gridoptions_copy(gridoptions_t& dst, const gridoptions_t& src);

constexpr u32 GRID_NUM_WARNINGS = 19;

// [0] low battery, [1] a camera is lost, [2] a Ready node runs another
// version, [3] live-view state differs, [4] batch number differs, [5 + i]
// camera property i differs.
struct gridwarnings_t {
    u8 flags[GRID_NUM_WARNINGS];
};

struct gridstats_t {
    u32 cameras_connected;
    u32 cameras_present;
    u32 cameras_lost;
    u32 nodes_connected;
    u32 nodes_pending;
    u32 nodes_reserved;
    u32 transfers_queued;
    u32 transfers_active;
    u32 transfer_progress;
    f32 receive_rate;  // bytes per microsecond
    f32 send_rate;
};

using gridnode_disconnect_fn = void (*)(gridnode_t* node);

// A request sent to another computer and waiting for its reply: its header,
// and the node timeout it is given to answer.
struct gridrequest_t {
    msg_t header;
    stopwatch_t reply_timer;
};

struct gridnode_t {
    string_t key;
    u64 index;
    gridnodestatus_t status;
    bool is_local;
    bool is_network;
    bool internal;
    bool is_relay;
    bool is_manual;
    bool is_backup;
    bool is_liveview_consumer;
    bool is_reachable;
    bool sync_pending;
    u32 sync_version;
    u32 sync_count;
    i64 start_time;    // Unix milliseconds
    i64 clock_offset;  // local clock minus the peer's, milliseconds
    u64 disk_space;
    u64 memory_usage;
    f32 transfer_rate;
    // Photo chunks asked of the node (the collecting side): the rate they
    // arrive at, and the bytes that may be asked of it at once, which the
    // replies the node sends after them wait behind.
    f64 chunk_rate;       // bytes a second of the link while chunks came (0: not measured)
    u32 chunk_window;     // bytes of chunk requests that may be unanswered at once (0: the first window)
    u64 chunk_arrival;    // ticks at the last chunk's arrival (0: none since attach)
    u64 chunk_slowed_at;  // ticks at which the rate was last cut for a late chunk
    f32 receive_rate;
    f32 send_rate;
    u32 bytes_received;
    u32 bytes_sent;
    u32 latency;
    u32 cameras_connected;
    u32 update_count;
    u32 num_connections;
    u32 num_discoveries;  // discovery datagrams that named the node in this run
    u32 num_failed_attempts;
    string_t name;
    string_t version;
    string_t platform;
    string_t endpoint;
    gridnetworkmode_t peer_network_mode;
    array_t<gridcamera_t*> cameras;
    array_t<gridphoto_t*> photos;
    array_t<gridrequest_t> pending_requests;  // requests sent to the node
    stopwatch_t reconnect_timer;
    stopwatch_t response_timer;
    gridnode_disconnect_fn disconnect;
    void* socket_userdata;
    u32 dst_id;
    u32 session;
    msgsocket_t socket;
    grid_t* grid;
    // The sender check: one warning per node between two status changes.
    bool gate_warned;
    gridnodestatus_t gate_status;
    // Made by a discovery datagram: removed when not Ready before
    // discovery_timer (nodeTimeout) runs out.
    bool is_discovered;
    stopwatch_t discovery_timer;
    // Removed and out of the node table (its key no longer finds it): the
    // record stays in the list, so that pointers and rows handed out stay
    // valid, and is taken again for the next new node.
    bool is_forgotten;
    int connect_error;  // errno of the last failed socket open, logged once
    int send_error;     // errno of the last refused send, logged once until a send leaves
};
inline const string_t& array_key(const gridnode_t& n) { return n.key; }

struct gridcamera_t {
    camera_t camera;
    u64 index;
    gridnode_t* node;
    u32 update_count;
    bool relink_pending;
    string_t power_text;
    u32 liveview_index;                    // the current one of the two decoded images
    version_t liveview_decoded;            // frame version of the last decode attempt
    version_t liveview_histogram_version;  // decoded version the histogram is of
    bool liveview_valid[2];
    image_t liveview_images[2];
    histogram_t liveview_histograms[2];
    array_t<gridphoto_t*> photos;
};
inline const string_t& array_key(const gridcamera_t& c) { return c.camera.key; }

struct gridphoto_t {
    photo_t info;
    u64 index;
    string_t created;
    string_t local_hash;
    filename_t object_file;
    bool store_refused;  // the key cannot name an object file: never persisted
    bool is_saved;
    u32 update_count;
    gridcamera_t* camera;
    gridnode_t* node;
    gridbarcode_t* barcode;
    struct {
        gridtransferstatus_t status;
        u64 offset;
        buffer_t buffer;
        stopwatch_t timer;
        bool to_file;
        u32 asked;                // the size asked for by the request in flight
        u32 asked_seq;            // and that request's sequence number
        u64 asked_at;             // ticks at which it was sent
        bool waiting;             // no request in flight: waits for room among the bytes asked of its holder
        stopwatch_t reply_timer;  // runs while a chunk request waits for its reply, or before it is asked again
        bool ask_again;           // no request in flight: reply_timer is the wait before the next
        u32 tries;                // requests in a row that brought no chunk
        u64 tries_since;          // ticks at the first of them
        bool checked;             // the download folder was looked at for the photo since it was queued
        bool missing_at_holder;   // its holder refused it by name: left out of Transfer All until announced again
        bool found_here;          // it was here already when its turn came: not fetched
        filestream_t stream;      // the hidden temporary, open while to_file
        filename_t temp;          // ".<key>.transfer" in the download folder
    } transfer;
};
inline const string_t& array_key(const gridphoto_t& p) { return p.info.key; }

struct gridbarcode_t {
    string_t key;
    u64 index;
    bool hidden;
    string_t text;
    string_t info;
    string_t display_text;
    string_t created;
    string_t source;
    rect_t location;
    gridphoto_t* photo;
    gridcamera_t* camera;
};
inline const string_t& array_key(const gridbarcode_t& b) { return b.key; }

// A listener: every callback gets userctx first; any slot may be null.
struct gridclient_t {
    void* userctx;
    void (*barcode_added)(void* userctx, gridbarcode_t* barcode);
    void (*camera_added)(void* userctx, gridcamera_t* camera);
    void (*photo_added)(void* userctx, gridphoto_t* photo);
    void (*node_added)(void* userctx, gridnode_t* node);
    void (*photo_linked)(void* userctx, gridphoto_t* photo);
    void (*barcode_updated)(void* userctx, gridbarcode_t* barcode);
    void (*camera_updated)(void* userctx, gridcamera_t* camera, u32 flags);
    void (*photo_updated)(void* userctx, gridphoto_t* photo);
    void (*node_updated)(void* userctx, gridnode_t* node);
    void (*node_stats_updated)(void* userctx, gridnode_t* node);
    void (*options_updated)(void* userctx, gridoptions_t* options);
    void (*save_database)(void* userctx);
    void (*photo_saved)(void* userctx, gridphoto_t* photo);
    void (*warnings_updated)(void* userctx, gridwarnings_t* warnings);
    void (*camera_groups_updated)(void* userctx);
    // A photo saved here waits for its backup and the grid has no backup
    // node to hand it to; asked again at each tick while that lasts.
    void (*backup_waiting)(void* userctx);
};

void gridclient_init(gridclient_t& client);
void gridclient_term(gridclient_t& client);

// A key as the record tables compare it: its first 8 bytes (up to a NUL) as
// one big-endian number, then the whole text; with the hash that picks the
// bucket. The order is that of strcmp, and most comparisons end at the number.
struct gridkeyref_t {
    u64 prefix;
    const char* text;
    u32 hash;
};
gridkeyref_t gridkeyref(const string_t& key);
inline int array_key_compare(const gridkeyref_t& a, const gridkeyref_t& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
    int c = __builtin_strcmp(a.text, b.text);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
inline u32 hashtable_bucket_of(const gridkeyref_t& k) { return k.hash % HASHTABLE_NUM_BUCKETS; }

// A table entry: the record's key as compared (its text stays in the record;
// keys never change once a record exists) beside the record, so a look-up
// compares keys without visiting records.
template <typename T>
struct gridentry_t {
    gridkeyref_t key;
    T* rec;
};
template <typename T>
inline gridkeyref_t array_key(const gridentry_t<T>& e) {
    return e.key;
}

// Selections of records (the modes are the camera model's camera and photo
// selection values, and gridselection_t for nodes and barcodes). The records
// point at grid records and own only their lists.
struct gridcameraselection_t {
    u32 mode;
    gridcamera_t* camera;
    array_t<gridcamera_t*> list;
    string_t group;
};
struct gridphotoselection_t {
    u32 mode;
    gridphoto_t* photo;
    array_t<gridphoto_t*> list;
};
struct gridnodeselection_t {
    u32 mode;
    gridnode_t* node;
    array_t<gridnode_t*> list;
};
struct gridbarcodeselection_t {
    u32 mode;
    gridbarcode_t* barcode;
    array_t<gridbarcode_t*> list;
};

struct grid_t {
    hashtable_t<gridentry_t<gridbarcode_t>> barcode_table;
    array_t<gridbarcode_t*> barcode_list;
    hashtable_t<gridentry_t<gridcamera_t>> camera_table;
    array_t<gridcamera_t*> camera_list;
    hashtable_t<gridentry_t<gridphoto_t>> photo_table;
    array_t<gridphoto_t*> photo_list;
    hashtable_t<gridentry_t<gridnode_t>> node_table;
    array_t<gridnode_t*> node_list;
    array_t<gridclient_t*> clients;
    string_t key_scratch;
    i32 num_network_nodes;
    stopwatch_t ping_timer;
    stopwatch_t database_timer;
    stopwatch_t statistics_timer;
    stopwatch_t rate_timer;
    msgbuilder_t msgbuilder;
    jsonwriter_t jsonwriter;
    u8 cameras_changed;
    u8 nodes_changed;
    u8 disk_space_changed;
    u8 database_dirty;
    i64 bulb_timer;
    u64 restore_cursor;
    gridnode_t* handler_requestnode;
    gridnode_t* handler_replynode;
    gridnode_t* handler_eventnode;
    gridnode_t* relay_node;
    gridnode_t* local_node;
    gridnode_t* backup_node;
    string_t local_address;
    string_t local_endpoint;
    directory_t photo_store;
    gridoptions_t options;
    gridwarnings_t warnings;
    gridstats_t stats;
    array_t<gridphoto_t*> transfer_queue;
    bool transfer_size_warned;
    s32 transfer_size_seen;
    array_t<gridphoto_t*> backup_queue;
    stringarray_t restore_list;
    u32 sequence_num;
    u32 batch_num;
    // sequence_num was raised by a photo of another node and this computer's
    // camera server has not been told yet: it is, before its next capture.
    bool sequence_num_raised;
    stringarray_t key_list;
    array_t<gridbarcode_t*> scratch_barcodes;
    array_t<gridcamera_t*> scratch_cameras;
    array_t<gridnode_t*> scratch_nodes;
    array_t<gridphoto_t*> scratch_photos;
    corestats_t corestats;
    version_t version;
    msgnode_t node_grid;
    msgnode_t node_lvevent;
    msgnode_t node_relayevent;
    msgnode_t node_networkevent;
    tasktracker_t<msg_t> tasks;
    task_t<msg_t>* task;
    // Working selections filled by the actions and the message readers.
    gridcameraselection_t camera_selection;
    gridphotoselection_t photo_selection;
    gridnodeselection_t node_selection;
};

// Records

gridnode_t* grid_find_node(grid_t& grid, const string_t& key, bool create);
gridbarcode_t* grid_find_barcode(grid_t& grid, const string_t& key, bool create);
gridcamera_t* grid_find_camera(grid_t& grid, const string_t& key, bool create);
gridphoto_t* grid_find_photo(grid_t& grid, const string_t& key, bool create);

inline array_t<gridbarcode_t*>& grid_barcodes(grid_t& grid) { return grid.barcode_list; }
inline array_t<gridcamera_t*>& grid_cameras(grid_t& grid) { return grid.camera_list; }
inline array_t<gridphoto_t*>& grid_photos(grid_t& grid) { return grid.photo_list; }
inline array_t<gridnode_t*>& grid_nodes(grid_t& grid) { return grid.node_list; }
inline gridnode_t* grid_local_node(grid_t& grid) { return grid.local_node; }
inline gridoptions_t* grid_options(grid_t& grid) { return &grid.options; }
inline gridwarnings_t* grid_warnings(grid_t& grid) { return &grid.warnings; }
inline gridstats_t* grid_stats(grid_t& grid) { return &grid.stats; }
inline u32 grid_sequence_num(const grid_t& grid) { return grid.sequence_num; }
inline u32 grid_batch_num(const grid_t& grid) { return grid.batch_num; }

bool grid_add_client(grid_t& grid, gridclient_t* client);
void grid_remove_client(grid_t& grid, gridclient_t* client);

bool grid_is_camera_connected(const grid_t& grid, const gridcamera_t* camera);
bool grid_is_camera_lost(const grid_t& grid, const gridcamera_t* camera);
bool grid_is_local(const grid_t& grid, const gridnode_t* node);
void grid_set_local_address(grid_t& grid, const string_t& ip_address, const string_t& endpoint);

void gridnode_init(gridnode_t& node);
void gridnode_term(gridnode_t& node);
void gridcamera_init(gridcamera_t& camera);
void gridcamera_term(gridcamera_t& camera);
void gridphoto_init(gridphoto_t& photo);
void gridphoto_term(gridphoto_t& photo);
void gridbarcode_init(gridbarcode_t& barcode);
void gridbarcode_term(gridbarcode_t& barcode);

// Life cycle and tick

void grid_init(grid_t& grid);
void grid_term(grid_t& grid);
void grid_start(grid_t& grid);
void grid_stop(grid_t& grid);
void grid_tick(grid_t& grid);
void grid_cancel_transfers(grid_t& grid);
void grid_handle_node_message(msgnode_t& node, msg_t* msg, void* userctx);
bool grid_accepts_network_mode(const grid_t& grid, gridnetworkmode_t peer_mode);
void grid_set_options(grid_t& grid, const gridoptions_t& options);

// Change notification (the parts the model itself needs)

void grid_camera_updated(grid_t& grid, gridcamera_t* camera, u32 flags, u32 value_mask, u32 range_mask, bool publish);
void grid_node_updated(grid_t& grid, gridnode_t* node, bool publish);
void grid_notify_save_database(grid_t& grid);
void grid_notify_warnings(grid_t& grid, gridwarnings_t* warnings);
void grid_notify_camera_groups(grid_t& grid);
void grid_publish_options(grid_t& grid, bool notify_clients);

// Nodes

void grid_mark_internal_node(grid_t& grid, gridnode_t* node);
void grid_set_relay_node(grid_t& grid, gridnode_t* node);
void grid_set_backup_node(grid_t& grid, gridnode_t* node);
void grid_set_manual_node(grid_t& grid, gridnode_t* node);
void grid_attach_node(grid_t& grid, gridnode_t* node, const string_t& endpoint, u32 dst_id, msgsocket_send_fn send,
                      gridnode_disconnect_fn disconnect, void* socket_userdata);
void grid_detach_node(grid_t& grid, gridnode_t* node);
void grid_reconnect_nodes(grid_t& grid, const array_t<gridnode_t*>& nodes);
void grid_remove_node(grid_t& grid, gridnode_t* node);
// Removes a network node that was never Ready (not manual, not a service node)
// and takes it out of the node table; its record is reused by grid_find_node.
bool grid_forget_node(grid_t& grid, gridnode_t* node);
// Network nodes that are neither Removed nor forgotten and were never Ready.
u64 grid_count_unready_nodes(grid_t& grid);
bool grid_is_node_timed_out(grid_t& grid, gridnode_t* node);
bool grid_should_reconnect_node(grid_t& grid, gridnode_t* node);
void grid_discard_node_requests(grid_t& grid, gridnode_t* node);
void grid_release_node_cameras(grid_t& grid, gridnode_t* node);
// This node leaves the grid: each network node that is Ready is told so
// (NodeUpdated of this node with Enable false), before its socket closes.
void grid_announce_leaving(grid_t& grid);

void gridnode_make_local(gridnode_t& node);
void gridnode_make_relay(gridnode_t& node);
void gridnode_make_backup(gridnode_t& node);
void gridnode_attach(gridnode_t& node, const string_t& endpoint, u32 dst_id, msgsocket_send_fn send,
                     gridnode_disconnect_fn disconnect, void* socket_userdata);
void gridnode_detach(gridnode_t& node);
void gridnode_reconnect(gridnode_t& node);
void gridnode_remove(gridnode_t& node);
bool gridnode_is_timed_out(gridnode_t& node);
bool gridnode_should_reconnect(gridnode_t& node);
void gridnode_discard_requests(gridnode_t& node);
// Settles as refused every request the node has left unanswered for the node
// timeout (chunk requests of transfers keep their own timer).
void gridnode_expire_requests(gridnode_t& node);
void gridnode_release_cameras(gridnode_t& node);
// A network node that said it leaves: logged once and disconnected as a
// dropped node is; its reconnection is not logged until it answers again.
void gridnode_mark_gone(gridnode_t& node);
void gridnode_receive(gridnode_t& node, msg_t* msg);
// from_network: the data came from another computer; it never rewrites the local node.
void gridnode_apply_info(gridnode_t& node, const msgdata_t* data, bool from_network);
bool gridnode_add_camera(gridnode_t& node, gridcamera_t* camera);
bool gridnode_remove_camera(gridnode_t& node, gridcamera_t* camera);
bool gridnode_add_photo(gridnode_t& node, gridphoto_t* photo);
void gridnode_check_sync(gridnode_t& node, u32 peer_sync_version);
const string_t& gridnode_key(const gridnode_t& node);
const string_t& gridnode_endpoint(const gridnode_t& node);
inline bool gridnode_is_local(const gridnode_t& node) { return node.is_local; }

// Texts from other computers: a node key must be a dotted IPv4 address and
// an endpoint "tcp://<IPv4>:<port>".
bool grid_is_ipv4_address(const string_t& text);
bool grid_is_tcp_endpoint(const string_t& text);

// Camera database

void grid_load_camera_db(grid_t& grid, const string_t& path, bool migrated);
void grid_save_camera_db(grid_t& grid, const string_t& path);

// Steps filled by the transfer, backup, photo store, task and dispatch code.

void grid_transfer_step(grid_t& grid);
void grid_backup_step(grid_t& grid);
void grid_restore_photos_step(grid_t& grid);
void grid_transfer_reset_node(grid_t& grid, gridnode_t* node);
void grid_transfer_cancel_all(grid_t& grid);

// Photo transfers between nodes. Photos of 4 GiB or more cannot be addressed
// by the 32-bit offsets and sizes peers speak, and are never queued.
constexpr u64 GRID_TRANSFER_MAX_FILE = 4294967296ull;
constexpr u64 GRID_TRANSFER_MEMORY_LIMIT = 104857600ull;  // larger files go through a temporary
constexpr u32 GRID_TRANSFER_MIN_CHUNK = 65536u;
constexpr u32 GRID_TRANSFER_MAX_CHUNK = 67108864u;
void grid_queue_transfer(grid_t& grid, gridphoto_t* photo);
void grid_task_transfer_photos(grid_t& grid, const gridphotoselection_t& s);
void grid_transfer_update(grid_t& grid);
// The chunk size in use: networkTransferSize kept within the chunk limits.
u32 grid_transfer_chunk_size(grid_t& grid);
void grid_transfer_serve(grid_t& grid, gridphoto_t* photo, gridnode_t* node, msg_t* request, task_t<msg_t>* task);
void grid_transfer_receive(grid_t& grid, gridphoto_t* photo, gridnode_t* node, msg_t* reply);
// A refusal that names no photo (a holder that does not hold this node Ready
// yet, or no longer knows the photo): the chunk it answers is asked for again
// a second later, a few times at most, before the transfer fails.
void grid_transfer_refused(grid_t& grid, gridnode_t* node, const msg_t* refusal);
// data: the whole file in memory; null when it was written to the temporary.
void grid_transfer_finish(grid_t& grid, gridphoto_t* photo, const buffer_t* data);
// A name and file for the photo from its cleaned computed name inside the
// download folder; false (logged) when that name would leave the folder.
bool gridphoto_compute_path(grid_t& grid, const gridphoto_t* photo, bool unique, string_t& out_name,
                            filename_t& out_file);
void grid_task_complete(grid_t& grid, task_t<msg_t>* task);
void grid_task_ping_nodes(grid_t& grid);
void grid_task_synchronise_node(grid_t& grid, gridnode_t* node);
// Applies one top-level item of a Synchronise answer; true when a record was applied.
bool grid_apply_sync_info(grid_t& grid, gridnode_t* node, const msgdata_t* data);

// Live view: one stored frame per camera and tick; decoded on demand. The
// out version receives the decoded frame's version whenever an image is returned.
void grid_set_liveview_frame(grid_t& grid, gridcamera_t* camera, const buffer_t& frame);
const image_t* grid_decode_liveview(grid_t& grid, gridcamera_t* camera, version_t* out_version);
const histogram_t* grid_liveview_histogram(grid_t& grid, gridcamera_t* camera);

// Selections

void cameraselection_init(gridcameraselection_t& s);
void cameraselection_term(gridcameraselection_t& s);
void cameraselection_clear(gridcameraselection_t& s);
bool cameraselection_is_set(const gridcameraselection_t& s);
void cameraselection_copy(gridcameraselection_t& dst, const gridcameraselection_t& src);
void photoselection_init(gridphotoselection_t& s);
void photoselection_term(gridphotoselection_t& s);
void photoselection_clear(gridphotoselection_t& s);
bool photoselection_is_set(const gridphotoselection_t& s);
void nodeselection_init(gridnodeselection_t& s);
void nodeselection_term(gridnodeselection_t& s);
void nodeselection_clear(gridnodeselection_t& s);
bool nodeselection_is_set(const gridnodeselection_t& s);
void barcodeselection_init(gridbarcodeselection_t& s);
void barcodeselection_term(gridbarcodeselection_t& s);
void barcodeselection_clear(gridbarcodeselection_t& s);
bool barcodeselection_is_set(const gridbarcodeselection_t& s);

void grid_camera_list(grid_t& grid, const gridcameraselection_t& s, array_t<gridcamera_t*>& out);
bool grid_photo_list(grid_t& grid, const gridphotoselection_t& s, array_t<gridphoto_t*>& out);
void grid_node_list(grid_t& grid, const gridnodeselection_t& s, array_t<gridnode_t*>& out);
void grid_barcode_list(grid_t& grid, const gridbarcodeselection_t& s, array_t<gridbarcode_t*>& out);

bool cameraselection_write_msg(grid_t& grid, msgbuilder_t& builder, const gridcameraselection_t& s);
bool photoselection_write_msg(grid_t& grid, msgbuilder_t& builder, const gridphotoselection_t& s);
bool nodeselection_write_msg(grid_t& grid, msgbuilder_t& builder, const gridnodeselection_t& s);
bool cameraselection_read_msg(grid_t& grid, const msgdata_t* data, gridcameraselection_t& s, bool create);
bool photoselection_read_msg(grid_t& grid, const msgdata_t* data, gridphotoselection_t& s, bool create);
bool nodeselection_read_msg(grid_t& grid, const msgdata_t* data, gridnodeselection_t& s, bool create);

// Dispatch: every accepted request becomes a task answered exactly once.

bool grid_dispatch(grid_t& grid, gridnode_t* node, msg_t* msg);
// On a locked builder: opens the message and writes the sender fields.
bool grid_msg_begin(grid_t& grid, msgbuilder_t& builder, u16 msg_id);
bool grid_msg_end(grid_t& grid, msgbuilder_t& builder, u32 type, msg_t** out);
bool grid_msg_ack(grid_t& grid, const msg_t* request, msg_t* reply);
// Without a reply an empty one (sender fields only) is built and sent.
bool grid_msg_nack(grid_t& grid, const msg_t* request, msg_t* reply);
// Releases the caller's share of a task: the result cleared when !ok, the
// request answered when it was the last share. The task is not discarded.
void grid_task_release(grid_t& grid, task_t<msg_t>* task, bool ok);

// Send rules and tasks

bool grid_send_request(grid_t& grid, gridnode_t* node, msg_t* request);
// The same; send_failed is set when the send rules let the request through
// and it did not leave (the connection to the node is gone), and cleared
// when it left or the rules skipped the node.
bool grid_send_request(grid_t& grid, gridnode_t* node, msg_t* request, bool& send_failed);
void grid_send_to_nodes(grid_t& grid, const gridnodeselection_t& selection, msg_t* request);
void grid_send_to_all(grid_t& grid, msg_t* request);

void grid_task_connect(grid_t& grid, const gridcameraselection_t& s);
void grid_task_disconnect(grid_t& grid, const gridcameraselection_t& s);
void grid_task_shoot(grid_t& grid, const gridcameraselection_t& s, s64 bulb_time, const string_t& origin);
void grid_task_engage_latch(grid_t& grid, const gridcameraselection_t& s, s32 latch_index);
void grid_task_engage_trigger(grid_t& grid, const gridcameraselection_t& s);
void grid_task_set_shutter_button(grid_t& grid, const gridcameraselection_t& s, u32 state);
void grid_task_power_zoom_position(grid_t& grid, const gridcameraselection_t& s, s32 position);
void grid_task_power_zoom_direction(grid_t& grid, const gridcameraselection_t& s, u32 direction);
void grid_task_power_zoom_stop(grid_t& grid, const gridcameraselection_t& s);
void grid_task_autofocus(grid_t& grid, const gridcameraselection_t& s);
void grid_task_identify(grid_t& grid, const gridcameraselection_t& s);
void grid_task_liveview_focus(grid_t& grid, const gridcameraselection_t& s, u32 step);
void grid_task_liveview_position(grid_t& grid, const gridcameraselection_t& s, s32 x, s32 y);
void grid_task_liveview_fps(grid_t& grid, const gridcameraselection_t& s, s32 fps, s32 video_fps);
void grid_task_enable_liveview(grid_t& grid, const gridcameraselection_t& s, bool enable);
void grid_task_enable_liveview_zoom(grid_t& grid, const gridcameraselection_t& s, bool enable);
void grid_task_enable_liveview_dof(grid_t& grid, const gridcameraselection_t& s, bool enable);
void grid_task_enable_video(grid_t& grid, const gridcameraselection_t& s, bool enable);
void grid_task_set_property(grid_t& grid, const gridcameraselection_t& s, u32 type, const string_t& value);
void grid_task_increment_property(grid_t& grid, const gridcameraselection_t& s, u32 type, s32 step);
void grid_task_format(grid_t& grid, const gridcameraselection_t& s);
void grid_task_sync_clocks(grid_t& grid, const gridcameraselection_t& s, s64 offset_ms);
void grid_task_check_clocks(grid_t& grid, const gridcameraselection_t& s);
void grid_task_download(grid_t& grid, const gridphotoselection_t& s);
void grid_task_reshoot(grid_t& grid, const gridphotoselection_t& s);
void grid_task_detect_cameras(grid_t& grid);
void grid_task_release_latch(grid_t& grid, s32 latch_index);
void grid_task_cancel_latch(grid_t& grid, s32 latch_index);
void grid_task_release_trigger(grid_t& grid, s32 interval);
void grid_task_cancel_trigger(grid_t& grid);
void grid_task_set_sequence_num(grid_t& grid, u32 n);
void grid_task_set_batch_num(grid_t& grid, u32 n);
void grid_task_sync_batch_num(grid_t& grid);
void grid_task_rename_camera(grid_t& grid, gridcamera_t* camera, const string_t& name);
void grid_task_set_camera_group(grid_t& grid, const gridcameraselection_t& s, const string_t& group);
void grid_task_set_camera_orientation(grid_t& grid, const gridcameraselection_t& s, u32 orientation);
void grid_task_set_camera_trigger_index(grid_t& grid, const gridcameraselection_t& s, s32 index);
void grid_task_rename_node(grid_t& grid, gridnode_t* node, const string_t& name);
// False when the cleaned name is empty: nothing is renamed or sent.
bool grid_task_rename_photo(grid_t& grid, gridphoto_t* photo, const string_t& name);
void grid_task_delete(grid_t& grid, const gridphotoselection_t& s);
void grid_task_rollback(grid_t& grid, const gridphotoselection_t& s);
void grid_task_relink_photo(grid_t& grid, gridphoto_t* photo);
void grid_task_remove_nodes(grid_t& grid, const gridnodeselection_t& s);
void grid_task_set_network_mode(grid_t& grid, const gridnodeselection_t& s, gridnetworkmode_t mode);
// Sends CleanNode; when the local node is selected, purges this node's own
// download and photo-store folders.
void grid_task_clean_nodes(grid_t& grid, const gridnodeselection_t& s);
void grid_task_backup_photos(grid_t& grid, const gridphotoselection_t& s);
void grid_task_cancel_backup(grid_t& grid);
void grid_task_transfer_logs(grid_t& grid, const gridnodeselection_t& s);

// Photo backup: one photo at a time is handed to the backup node; photos held
// by other nodes are backed up there, on request.
void grid_backup_photo(grid_t& grid, gridphoto_t* photo);
// The backup tick (after the transfer tick).
void grid_backup_update(grid_t& grid);
// Applies a Backup reply about the photo from node: Complete for an
// acknowledgement, Failed for a refusal.
void grid_backup_result(grid_t& grid, gridphoto_t* photo, gridnode_t* node, const msg_t* reply);
// Cancels every pending backup here and asks the network nodes to do the same.
void grid_backup_cancel_all(grid_t& grid);
// The backup node went away: a backup it was running fails.
void grid_backup_node_lost(grid_t& grid);

// Change notification and events

void grid_photo_updated(grid_t& grid, gridphoto_t* photo, bool publish);
void grid_barcode_updated(grid_t& grid, gridbarcode_t* barcode);
void grid_notify_options(grid_t& grid, bool notify_clients);
bool grid_may_publish(const grid_t& grid);
void grid_publish_event(grid_t& grid, msg_t* event);
// A change of this computer's view of a record another computer owns (its
// camera lost with the node, its photo collected here or not): the API
// hears of it through "relayevent", the other computers never do.
void grid_relay_camera_updated(grid_t& grid, gridcamera_t* camera, u32 flags);
void grid_relay_photo_collected(grid_t& grid, gridphoto_t* photo);
void grid_publish_liveview(grid_t& grid, gridcamera_t* camera);
void grid_relay_custom_text(grid_t& grid, const string_t& text);
void grid_photo_saved(grid_t& grid, gridphoto_t* photo);
void grid_update_camera_from_msg(grid_t& grid, gridcamera_t* camera, gridnode_t* node, const msgdata_t* data);
bool gridcamera_add_photo(grid_t& grid, gridcamera_t* camera, gridphoto_t* photo);
// Photos and the photo store. The serving node is the node the photo keys
// came from (null when none).
void gridphoto_update(grid_t& grid, gridphoto_t* photo, gridnode_t* serving, const msgdata_t* data);
// Writes the photo to the photo store (called while persisting is on).
void gridphoto_persist(grid_t& grid, gridphoto_t* photo);
void gridphoto_delete_files(gridphoto_t* photo);
bool gridphoto_is_local(const gridphoto_t* photo);
// Schedules reading the store back; the tick's restore step does the work.
void grid_restore_photos(grid_t& grid);
// The node fields (NodeSelection "Single", NodeKey, NodeEndpoint, NodeNetworkMode
// and, in the full form, the rest).
bool gridnode_write_msg(grid_t& grid, msgbuilder_t& builder, gridnode_t* node, bool full);

// User actions: a selection that is not set does nothing; otherwise it is
// copied into the grid's working selection and the command's task runs.

void grid_set_sequence_num(grid_t& grid, u32 n);
void grid_set_batch_num(grid_t& grid, u32 n);
void grid_sync_batch_num(grid_t& grid);
void grid_set_bulb_timer(grid_t& grid, s64 value, u32 unit);
void grid_rename_camera(grid_t& grid, gridcamera_t* camera, const string_t& name);
void grid_rename_node(grid_t& grid, gridnode_t* node, const string_t& name);
void grid_rename_photo(grid_t& grid, gridphoto_t* photo, const string_t& name);
void grid_recompute_photo_name(grid_t& grid, gridphoto_t* photo);
void grid_recompute_photo_names(grid_t& grid, const gridphotoselection_t& s);
void grid_set_camera_group(grid_t& grid, const gridcameraselection_t& s, const string_t& group);
void grid_set_camera_orientation(grid_t& grid, const gridcameraselection_t& s, u32 orientation);
void grid_set_camera_trigger_index(grid_t& grid, const gridcameraselection_t& s, s32 index);
void grid_set_photo_barcode(grid_t& grid, gridphoto_t* photo, bool has_barcode, const string_t& text,
                            const string_t& format, const rect_t& location, bool reset_sequence, bool reset_batch);
void grid_create_barcode(grid_t& grid, gridcamera_t* camera, const string_t& text, const string_t& format,
                         const rect_t& location);
void grid_hide_barcodes(grid_t& grid, const gridbarcodeselection_t& s, bool hidden);
void grid_detect_cameras(grid_t& grid);
void grid_connect_cameras(grid_t& grid, const gridcameraselection_t& s);
void grid_disconnect_cameras(grid_t& grid, const gridcameraselection_t& s);
void grid_shoot(grid_t& grid, const gridcameraselection_t& s);
void grid_set_shutter_button(grid_t& grid, const gridcameraselection_t& s, u32 state);
void grid_power_zoom_position(grid_t& grid, const gridcameraselection_t& s, s32 position);
void grid_power_zoom_direction(grid_t& grid, const gridcameraselection_t& s, u32 direction);
void grid_power_zoom_stop(grid_t& grid, const gridcameraselection_t& s);
void grid_autofocus(grid_t& grid, const gridcameraselection_t& s);
void grid_identify_cameras(grid_t& grid, const gridcameraselection_t& s);
void grid_liveview_focus(grid_t& grid, const gridcameraselection_t& s, u32 step);
void grid_liveview_position(grid_t& grid, const gridcameraselection_t& s, s32 x, s32 y);
void grid_set_liveview_fps(grid_t& grid, const gridcameraselection_t& s, s32 fps, s32 video_fps);
void grid_enable_liveview(grid_t& grid, const gridcameraselection_t& s, bool enable);
void grid_enable_liveview_zoom(grid_t& grid, const gridcameraselection_t& s, bool enable);
void grid_enable_liveview_dof(grid_t& grid, const gridcameraselection_t& s, bool enable);
void grid_enable_video(grid_t& grid, const gridcameraselection_t& s, bool enable);
void grid_set_property(grid_t& grid, const gridcameraselection_t& s, u32 type, const string_t& value);
void grid_increment_property(grid_t& grid, const gridcameraselection_t& s, u32 type, s32 step);
void grid_format_cameras(grid_t& grid, const gridcameraselection_t& s);
void grid_sync_clocks(grid_t& grid, const gridcameraselection_t& s, s64 offset, u32 unit);
void grid_check_clocks(grid_t& grid, const gridcameraselection_t& s);
void grid_engage_latch(grid_t& grid, const gridcameraselection_t& s, s32 latch_index);
void grid_release_latch(grid_t& grid, s32 latch_index);
void grid_cancel_latch(grid_t& grid, s32 latch_index);
void grid_engage_trigger(grid_t& grid, const gridcameraselection_t& s);
void grid_release_trigger(grid_t& grid, s32 interval);
void grid_cancel_trigger(grid_t& grid);
void grid_download_photos(grid_t& grid, const gridphotoselection_t& s);
void grid_reshoot_photos(grid_t& grid, const gridphotoselection_t& s);
void grid_delete_photos(grid_t& grid, const gridphotoselection_t& s);
void grid_backup_photos(grid_t& grid, const gridphotoselection_t& s);
void grid_transfer_photos(grid_t& grid, const gridphotoselection_t& s);
void grid_cancel_backups(grid_t& grid);
void grid_transfer_logs(grid_t& grid, const gridnodeselection_t& s);
void grid_hide_photos(grid_t& grid, const gridphotoselection_t& s, bool hidden);
// Single selections only.
void grid_rollback_photo(grid_t& grid, const gridphotoselection_t& s);
void grid_remove_nodes(grid_t& grid, const gridnodeselection_t& s);
void grid_set_network_mode(grid_t& grid, const gridnodeselection_t& s, gridnetworkmode_t mode);
void grid_clean_nodes(grid_t& grid, const gridnodeselection_t& s);

}  // namespace zw

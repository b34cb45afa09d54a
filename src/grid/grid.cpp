// The grid's records, their tables and lists, the listeners and the life cycle.
#include "zw/grid/grid.h"

#include <filesystem>

#include "zw/core/context.h"
#include "zw/core/debug.h"
#include "zw/core/filesys.h"
#include "zw/core/log.h"
#include "zw/core/memory.h"
#include "zw/core/msgnames.h"

namespace zw {

// Options

void gridoptions_init(gridoptions_t& o) {
    cameraoptions_init(o.camera);
    o.network_liveview_consumer = false;
    o.persist_photos = false;
    o.network_transfer_size = 8388608;
    o.network_max_transfers = 4;
    o.network_mode = GRIDNETWORKMODE_P2P;
    o.network_transfer_mode = NETWORKTRANSFERMODE_None;
}

void gridoptions_term(gridoptions_t& o) { cameraoptions_term(o.camera); }

// Copies field by field, so an option added to the struct also needs a line here; otherwise
// grid_set_options would silently drop it.
void gridoptions_copy(gridoptions_t& dst, const gridoptions_t& src) {
    cameraoptions_copy(dst.camera, src.camera);
    dst.network_liveview_consumer = src.network_liveview_consumer;
    dst.persist_photos = src.persist_photos;
    dst.network_transfer_size = src.network_transfer_size;
    dst.network_max_transfers = src.network_max_transfers;
    dst.network_mode = src.network_mode;
    dst.network_transfer_mode = src.network_transfer_mode;
}

// Listeners

void gridclient_init(gridclient_t& client) { client = gridclient_t{}; }
void gridclient_term(gridclient_t&) {}

// The grid keeps the bare pointer and calls through it later, so a client must be removed before
// it goes away. Duplicates are not filtered: a client added twice is told twice.
bool grid_add_client(grid_t& grid, gridclient_t* client) { return array_append(grid.clients, client); }

void grid_remove_client(grid_t& grid, gridclient_t* client) {
    // Runs from the end, so that removing an entry does not shift one still to be visited, and it
    // takes out every occurrence. The test before the decrement lets the unsigned index stop at 0
    // without wrapping.
    for (u64 i = array_size(grid.clients); i-- > 0;)
        if (array_get(grid.clients, i) == client) array_remove(grid.clients, i, 1);
}

// Record initialisation

namespace {

// Expects out to be initialised; both callers run string_init on it just before.
void format_now(string_t& out) {
    datetime_t now;
    datetime_init(now);
    datetime_now(now);
    datetime_format(now, out);
    datetime_term(now);
}

// The free space where the folder is or will be: the nearest folder on its
// path that exists (on a first start the photo folder is made only with the
// first photo).
u64 free_space_for(const string_t& path) {
    std::filesystem::path at(std::string(string_cstr(path), string_length(path)));
    // With an error code, exists reports a failure as false and does not throw, so an unreadable
    // step is climbed over like a missing one. With only /data present, /data/photos/new ends at
    // /data. The root, or a relative path of one part, ends the loop even if it does not exist.
    std::error_code ec;
    while (!std::filesystem::exists(at, ec) && at.has_relative_path() && at.has_parent_path()) at = at.parent_path();
    return filesys_free_space(string_scope_t(at.c_str()));
}

}  // namespace

void gridnode_init(gridnode_t& node) {
    // The whole-record assignment has to come first, because it would overwrite anything
    // initialised before it. Fields not named below keep the defaults it gives them.
    node = gridnode_t{};
    string_init(node.key);
    node.status = GRIDNODESTATUS_Disconnected;
    node.is_network = true;
    node.is_reachable = true;
    node.start_time = datetime_unix_ms();
    string_init(node.name);
    string_init(node.version);
    string_init(node.platform);
    string_init(node.endpoint);
    node.peer_network_mode = GRIDNETWORKMODE_Unknown;
    array_init(node.cameras);
    array_init(node.photos);
    array_init(node.pending_requests);
    stopwatch_init(node.reconnect_timer);
    stopwatch_init(node.response_timer);
    stopwatch_init(node.discovery_timer);
    msgsocket_init(node.socket);
}

void gridnode_term(gridnode_t& node) {
    // The socket is detached before it is torn down. grid_term has normally done this already; the
    // check covers nodes that are released another way.
    if (msgsocket_is_attached(node.socket)) msgsocket_detach(node.socket);
    msgsocket_term(node.socket);
    stopwatch_term(node.reconnect_timer);
    stopwatch_term(node.response_timer);
    stopwatch_term(node.discovery_timer);
    array_term(node.pending_requests);
    array_term(node.photos);
    array_term(node.cameras);
    string_term(node.endpoint);
    string_term(node.platform);
    string_term(node.version);
    string_term(node.name);
    string_term(node.key);
}

void gridcamera_init(gridcamera_t& camera) {
    // There is no whole-record reset here as in gridnode_init, so every field is set one by one
    // and a new field needs its own line.
    camera_init(camera.camera);
    camera.index = 0;
    camera.node = nullptr;
    camera.update_count = 0;
    camera.relink_pending = true;
    string_init(camera.power_text);
    camera.liveview_index = 0;
    version_init(camera.liveview_decoded);
    version_init(camera.liveview_histogram_version);
    for (u32 i = 0; i < 2; ++i) {
        camera.liveview_valid[i] = false;
        image_init(camera.liveview_images[i]);
        histogram_init(camera.liveview_histograms[i]);
    }
    array_init(camera.photos);
}

void gridcamera_term(gridcamera_t& camera) {
    // Only the list of pointers goes; the photo records belong to the grid's own list and are
    // released from there.
    array_term(camera.photos);
    for (u32 i = 0; i < 2; ++i) {
        image_term(camera.liveview_images[i]);
        histogram_term(camera.liveview_histograms[i]);
    }
    version_term(camera.liveview_decoded);
    version_term(camera.liveview_histogram_version);
    string_term(camera.power_text);
    camera_term(camera.camera);
}

void gridphoto_init(gridphoto_t& photo) {
    photo_init(photo.info);
    photo.index = 0;
    string_init(photo.created);
    // The creation time is the moment the record is made, until other code replaces it.
    format_now(photo.created);
    string_init(photo.local_hash);
    filename_init(photo.object_file);
    photo.store_refused = false;
    photo.is_saved = false;
    photo.update_count = 0;
    photo.camera = nullptr;
    photo.node = nullptr;
    photo.barcode = nullptr;
    photo.transfer.status = GRIDTRANSFERSTATUS_None;
    photo.transfer.offset = 0;
    buffer_init(photo.transfer.buffer);
    buffer_set_flags(photo.transfer.buffer, BUFFERFLAG_FreeOnClear);
    stopwatch_init(photo.transfer.timer);
    stopwatch_init(photo.transfer.reply_timer);
    photo.transfer.to_file = false;
    photo.transfer.asked = 0;
    photo.transfer.asked_seq = 0;
    photo.transfer.asked_at = 0;
    photo.transfer.waiting = false;
    photo.transfer.ask_again = false;
    photo.transfer.found_here = false;
    photo.transfer.tries = 0;
    photo.transfer.tries_since = 0;
    photo.transfer.checked = false;
    photo.transfer.missing_at_holder = false;
    filestream_init(photo.transfer.stream);
    filename_init(photo.transfer.temp);
}

// Does not follow the camera, node or barcode pointers. In grid_term the barcodes and cameras are
// already freed when the photos are released.
void gridphoto_term(gridphoto_t& photo) {
    // A transfer still running leaves no partial file behind.
    filestream_term(photo.transfer.stream);
    // The stream is ended first so that the file is no longer held open when it is deleted, which
    // some platforms would refuse. The name is empty if no temporary file was set, and it must
    // outlive the delete.
    if (filename_not_empty(photo.transfer.temp) && filesys_exists(photo.transfer.temp))
        filesys_delete_filename(photo.transfer.temp);
    filename_term(photo.transfer.temp);
    stopwatch_term(photo.transfer.timer);
    stopwatch_term(photo.transfer.reply_timer);
    buffer_term(photo.transfer.buffer);
    filename_term(photo.object_file);
    string_term(photo.local_hash);
    string_term(photo.created);
    photo_term(photo.info);
}

void gridbarcode_init(gridbarcode_t& barcode) {
    barcode = gridbarcode_t{};
    string_init(barcode.key);
    string_init(barcode.text);
    string_init(barcode.info);
    string_init(barcode.display_text);
    string_init(barcode.created);
    format_now(barcode.created);
    string_init(barcode.source);
}

void gridbarcode_term(gridbarcode_t& barcode) {
    string_term(barcode.source);
    string_term(barcode.created);
    string_term(barcode.display_text);
    string_term(barcode.info);
    string_term(barcode.text);
    string_term(barcode.key);
}

// Find-or-add

gridkeyref_t gridkeyref(const string_t& key) {
    // The reference keeps this pointer and does not copy the characters, so the string has to
    // outlive it and stay unchanged.
    const char* text = string_cstr(key);
    u64 prefix = 0;
    // Packs the first eight bytes with the first one highest, so comparing two prefixes as numbers
    // orders them as their bytes would. Later bytes are covered only by the text and the hash.
    for (u32 i = 0; i < 8; ++i) {
        u8 c = u8(text[i]);
        if (c == 0) {
            // Shorter keys are moved up to the top and padded with zeros: "abc" gives
            // 0x6162630000000000. The empty key is handled apart, because a shift by 64 bits is
            // undefined.
            prefix = i ? prefix << (8 * (8 - i)) : 0;
            break;
        }
        prefix = (prefix << 8) | c;
    }
    return gridkeyref_t{prefix, text, string_hash(key)};
}

namespace {

// These overloads let the templates below handle all four record types although the key lies in a
// different place in each.
string_t& record_key(gridnode_t& r) { return r.key; }
string_t& record_key(gridbarcode_t& r) { return r.key; }
string_t& record_key(gridcamera_t& r) { return r.camera.key; }
string_t& record_key(gridphoto_t& r) { return r.info.key; }

void record_init(gridnode_t& r) { gridnode_init(r); }
void record_init(gridbarcode_t& r) { gridbarcode_init(r); }
void record_init(gridcamera_t& r) { gridcamera_init(r); }
void record_init(gridphoto_t& r) { gridphoto_init(r); }
void record_term(gridnode_t& r) { gridnode_term(r); }
void record_term(gridbarcode_t& r) { gridbarcode_term(r); }
void record_term(gridcamera_t& r) { gridcamera_term(r); }
void record_term(gridphoto_t& r) { gridphoto_term(r); }

// Looks the key up and, if asked to create, builds a record, puts it into the table and then the
// list, and tells the listeners last. Null means an empty key, a missing record with create off,
// or a failed allocation or insertion; on failure nothing stays behind.
template <typename T, typename Added>
T* find_or_add(grid_t& grid, hashtable_t<gridentry_t<T>>& table, array_t<T*>& list, const string_t& key, bool create,
               u32 tag, Added added) {
    if (string_is_empty(key)) return nullptr;
    gridentry_t<T>* found = nullptr;
    if (hashtable_find(table, gridkeyref(key), found)) return found->rec;
    if (!create) return nullptr;
    T* rec = memory_alloc_t<T>(tag);
    if (!rec) return nullptr;
    record_init(*rec);
    // The record gets its own copy of the key, and the table entry is built from that copy. An
    // entry built from the caller's string would point to text that may be gone after the call.
    string_copy(record_key(*rec), key);
    // The position the record is about to take: the list's size before the append.
    rec->index = array_size(list);
    if constexpr (std::is_same_v<T, gridnode_t>) rec->grid = &grid;
    gridentry_t<T>* slot = nullptr;
    if (!hashtable_insert(table, gridentry_t<T>{gridkeyref(record_key(*rec)), rec}, slot)) {
        record_term(*rec);
        memory_release(rec);
        return nullptr;
    }
    if (!array_append(list, rec)) {
        // Undone in this order because the table entry points to the key text inside the record;
        // record_term would free that text under it.
        hashtable_remove(table, gridkeyref(record_key(*rec)));
        record_term(*rec);
        memory_release(rec);
        return nullptr;
    }
    list.is_sorted = false;
    if constexpr (std::is_same_v<T, gridcamera_t>) camerametadatarecord_open(rec->camera.metadata, key);
    // A new camera is a change of the camera database.
    if constexpr (std::is_same_v<T, gridcamera_t>) grid.database_dirty = 1;
    // Runs when the record can already be found in table and list, so a listener may look it up. A
    // listener must not add or remove clients from within the call, as that would change the array
    // this loop walks.
    for (gridclient_t* client : grid.clients)
        if (client->*added) (client->*added)(client->userctx, rec);
    return rec;
}

template <typename T>
void release_all(hashtable_t<gridentry_t<T>>& table, array_t<T*>& list) {
    // Walks the list and not the table, since a forgotten node has left the table but is still
    // listed. From the first release on, the table holds pointers to freed records, so nothing may
    // be looked up in it until it is gone.
    for (T* rec : list) {
        record_term(*rec);
        memory_release(rec);
    }
    array_term(list);
    hashtable_term(table);
}

}  // namespace

namespace {

// A forgotten record as a new node of another key: what the old one knew goes.
gridnode_t* revive_node(grid_t& grid, gridnode_t& node, const string_t& key) {
    // Changing the key in place is possible only because a forgotten node is no longer in the
    // table. It must happen before the insert, whose entry points to the node's own key text.
    string_copy(node.key, key);
    gridentry_t<gridnode_t>* slot = nullptr;
    // If the insert fails, the node stays marked as forgotten and can be taken again by a later
    // call.
    if (!hashtable_insert(grid.node_table, gridentry_t<gridnode_t>{gridkeyref(node.key), &node}, slot)) return nullptr;
    node.is_forgotten = false;
    node.is_discovered = false;
    node.status = GRIDNODESTATUS_Disconnected;
    node.is_reachable = true;
    node.num_discoveries = 0;
    node.num_failed_attempts = 0;
    node.connect_error = 0;
    node.send_error = 0;
    node.gate_warned = false;
    node.peer_network_mode = GRIDNETWORKMODE_Unknown;
    node.start_time = datetime_unix_ms();
    node.clock_offset = 0;
    node.disk_space = 0;
    node.memory_usage = 0;
    string_clear(node.name);
    string_clear(node.version);
    string_clear(node.platform);
    string_clear(node.endpoint);
    stopwatch_init(node.reconnect_timer);
    stopwatch_init(node.response_timer);
    stopwatch_init(node.discovery_timer);
    // The record keeps its place and index in the list and is not new to the listeners, so they
    // get an update and no node_added call.
    grid_node_updated(grid, &node, false);
    return &node;
}

}  // namespace

gridnode_t* grid_find_node(grid_t& grid, const string_t& key, bool create) {
    if (string_is_empty(key)) return nullptr;
    // The local node is stored under the key "local", so its network address is matched here by
    // hand. Without this, a message that names this machine by address would create a second
    // record for it.
    if (grid.local_node && string_not_empty(grid.local_address) && string_eq(key, grid.local_address))
        return grid.local_node;
    // First a pure search, with create off. Only when it finds nothing is a forgotten record
    // reused, and only when there is none is a new one allocated, so peers that come and go do not
    // make the list grow each time.
    gridnode_t* node =
        find_or_add(grid, grid.node_table, grid.node_list, key, false, memorytag("nod"), &gridclient_t::node_added);
    if (node || !create) return node;
    for (gridnode_t* forgotten : grid.node_list)
        if (forgotten->is_forgotten) return revive_node(grid, *forgotten, key);
    return find_or_add(grid, grid.node_table, grid.node_list, key, true, memorytag("nod"), &gridclient_t::node_added);
}

bool grid_forget_node(grid_t& grid, gridnode_t* node) {
    // Only an ordinary network peer without connections can be forgotten. Nodes with a special
    // role stay, and a second call for the same node returns false.
    if (!node || !node->is_network || node->is_local || node->internal || node->is_relay || node->is_backup ||
        node->is_manual || node->is_forgotten || node->num_connections != 0)
        return false;
    // The node is removed while its key still finds it, then it leaves the table. The record stays
    // allocated and listed, so pointers held elsewhere remain valid, but they may later show
    // another peer once revive_node reuses it.
    gridnode_remove(*node);
    hashtable_remove(grid.node_table, gridkeyref(node->key));
    node->is_forgotten = true;
    return true;
}

// Counts remote peers that are still wanted but have no connection; local, internal, forgotten and
// removed nodes are left out.
u64 grid_count_unready_nodes(grid_t& grid) {
    u64 count = 0;
    for (const gridnode_t* node : grid.node_list)
        if (node->is_network && !node->is_local && !node->internal && !node->is_forgotten &&
            node->status != GRIDNODESTATUS_Removed && node->num_connections == 0)
            count += 1;
    return count;
}

gridbarcode_t* grid_find_barcode(grid_t& grid, const string_t& key, bool create) {
    return find_or_add(grid, grid.barcode_table, grid.barcode_list, key, create, memorytag("bar"),
                       &gridclient_t::barcode_added);
}

gridcamera_t* grid_find_camera(grid_t& grid, const string_t& key, bool create) {
    return find_or_add(grid, grid.camera_table, grid.camera_list, key, create, memorytag("cam"),
                       &gridclient_t::camera_added);
}

gridphoto_t* grid_find_photo(grid_t& grid, const string_t& key, bool create) {
    return find_or_add(grid, grid.photo_table, grid.photo_list, key, create, memorytag("pho"),
                       &gridclient_t::photo_added);
}

// Accessors

bool grid_is_camera_connected(const grid_t&, const gridcamera_t* camera) {
    // A null camera is neither connected nor lost: both this and the next function return false
    // for it.
    return camera && camera_is_connected(camera->camera);
}

bool grid_is_camera_lost(const grid_t&, const gridcamera_t* camera) {
    return camera && camera->camera.status == CAMERASTATUS_Lost;
}

bool grid_is_local(const grid_t&, const gridnode_t* node) { return node && node->is_local; }

void grid_set_local_address(grid_t& grid, const string_t& ip_address, const string_t& endpoint) {
    zw_ASSERT(string_not_empty(ip_address));
    zw_ASSERT(string_not_empty(endpoint));
    // From here on grid_find_node answers this address with the local node. A record made earlier
    // under the same address stays in the list but is no longer found by it.
    string_copy(grid.local_address, ip_address);
    string_copy(grid.local_endpoint, endpoint);
}

// A P2P grid refuses only slaves, while a slave accepts only a master and so also refuses a peer
// whose mode is still unknown. In any other mode every peer is accepted.
bool grid_accepts_network_mode(const grid_t& grid, gridnetworkmode_t peer_mode) {
    gridnetworkmode_t mode = grid.options.network_mode;
    if (mode == GRIDNETWORKMODE_P2P && peer_mode == GRIDNETWORKMODE_Slave) return false;
    if (mode == GRIDNETWORKMODE_Slave && peer_mode != GRIDNETWORKMODE_Master) return false;
    return true;
}

// Life cycle

void grid_init(grid_t& grid) {
    // The registry refuses a name registered twice, and a process may start
    // a grid more than once: each table is registered only while it is not.
    if (string_is_empty(msg_field_name(u16(CAMERAKEY_CameraInfo)))) camerakey_register();
    gridmsg_register();
    gridkey_register();

    hashtable_init(grid.barcode_table);
    array_init(grid.barcode_list);
    hashtable_init(grid.camera_table);
    array_init(grid.camera_list);
    hashtable_init(grid.photo_table);
    array_init(grid.photo_list);
    hashtable_init(grid.node_table);
    array_init(grid.node_list);
    array_init(grid.clients);
    string_init(grid.key_scratch);
    grid.num_network_nodes = 0;
    stopwatch_init(grid.ping_timer);
    stopwatch_init(grid.database_timer);
    stopwatch_init(grid.statistics_timer);
    stopwatch_init(grid.rate_timer);
    msgbuilder_init(grid.msgbuilder);
    jsonwriter_init(grid.jsonwriter);
    grid.cameras_changed = 1;
    grid.nodes_changed = 1;
    grid.disk_space_changed = 1;
    grid.database_dirty = 0;
    grid.bulb_timer = -1;
    grid.restore_cursor = 0;
    grid.handler_requestnode = nullptr;
    grid.handler_replynode = nullptr;
    grid.handler_eventnode = nullptr;
    grid.relay_node = nullptr;
    grid.local_node = nullptr;
    grid.backup_node = nullptr;
    string_init(grid.local_address);
    string_init(grid.local_endpoint);
    directory_init(grid.photo_store);
    gridoptions_init(grid.options);
    grid.warnings = gridwarnings_t{};
    grid.stats = gridstats_t{};
    array_init(grid.transfer_queue);
    grid.transfer_size_warned = false;
    grid.transfer_size_seen = 0;
    array_init(grid.backup_queue);
    stringarray_init(grid.restore_list);
    grid.sequence_num = 0;
    grid.batch_num = 0;
    grid.sequence_num_raised = false;
    stringarray_init(grid.key_list);
    array_init(grid.scratch_barcodes);
    array_init(grid.scratch_cameras);
    array_init(grid.scratch_nodes);
    array_init(grid.scratch_photos);
    corestats_init(grid.corestats);
    version_init(grid.version);
    // Gives the grid a valid stamp with revision 1. The id comes from the counter in the context,
    // so version_ctx_init has to run before this.
    version_new(grid.version);

    // Needs the node table, node list and client array from above. No client can be registered
    // yet, so none hears node_added for this node; a listener added later has to read it from the
    // grid.
    grid.local_node = grid_find_node(grid, zw_STR("local"), true);
    // The record can be missing after a failed allocation, which is why users of local_node check
    // it for null.
    if (grid.local_node) gridnode_make_local(*grid.local_node);

    // The message nodes are only created and named here. They are attached in grid_start, so
    // nothing reaches the grid before that.
    msgnode_init(grid.node_grid);
    msgnode_init(grid.node_lvevent);
    msgnode_init(grid.node_relayevent);
    msgnode_init(grid.node_networkevent);
    msgnode_set_name(msgnode_id(grid.node_grid), zw_STR("grid"));
    msgnode_set_name(msgnode_id(grid.node_lvevent), zw_STR("lvevent"));
    msgnode_set_name(msgnode_id(grid.node_relayevent), zw_STR("relayevent"));
    msgnode_set_name(msgnode_id(grid.node_networkevent), zw_STR("networkevent"));
    tasktracker_init(grid.tasks);
    grid.task = nullptr;
    cameraselection_init(grid.camera_selection);
    photoselection_init(grid.photo_selection);
    nodeselection_init(grid.node_selection);
    // The default place for photos, below the context's data folder, which must therefore be known
    // before grid_init runs.
    directory_copy_join(grid.photo_store, context_data_dir(), zw_STR("photos"));
}

void grid_term(grid_t& grid) {
    version_term(grid.version);
    cameraselection_term(grid.camera_selection);
    photoselection_term(grid.photo_selection);
    nodeselection_term(grid.node_selection);
    // Sockets let go of the grid's message nodes first, while the node records and the ids of
    // those message nodes still exist; both are torn down further down.
    for (gridnode_t* node : grid.node_list) {
        if (!msgsocket_is_attached(node->socket)) continue;
        msgsocket_unsubscribe(node->socket, msgnode_id(grid.node_networkevent));
        // The liveview subscription is undone only for nodes flagged as consumers, so the flag has
        // to match what was subscribed.
        if (node->is_liveview_consumer) msgsocket_unsubscribe(node->socket, msgnode_id(grid.node_lvevent));
        msgsocket_detach(node->socket);
    }
    release_all(grid.barcode_table, grid.barcode_list);
    release_all(grid.camera_table, grid.camera_list);
    release_all(grid.photo_table, grid.photo_list);
    release_all(grid.node_table, grid.node_list);
    // These three pointed into the node list, whose records have just been freed.
    grid.local_node = nullptr;
    grid.relay_node = nullptr;
    grid.backup_node = nullptr;
    array_term(grid.clients);
    string_term(grid.key_scratch);
    stopwatch_term(grid.ping_timer);
    stopwatch_term(grid.database_timer);
    stopwatch_term(grid.statistics_timer);
    stopwatch_term(grid.rate_timer);
    msgbuilder_term(grid.msgbuilder);
    jsonwriter_term(grid.jsonwriter);
    string_term(grid.local_address);
    string_term(grid.local_endpoint);
    directory_term(grid.photo_store);
    array_term(grid.transfer_queue);
    array_term(grid.backup_queue);
    stringarray_term(grid.restore_list);
    stringarray_term(grid.key_list);
    array_term(grid.scratch_barcodes);
    array_term(grid.scratch_cameras);
    array_term(grid.scratch_nodes);
    array_term(grid.scratch_photos);
    corestats_term(grid.corestats);
    gridoptions_term(grid.options);
    msgnode_term(grid.node_grid);
    msgnode_term(grid.node_lvevent);
    msgnode_term(grid.node_relayevent);
    msgnode_term(grid.node_networkevent);
    // grid_stop is expected to have emptied the tracker. Tasks that remain, such as those with
    // calls still pending at that time, are cancelled and freed here, and the list of now stale
    // pointers is cleared before the tracker ends.
    zw_ASSERT(array_is_empty(grid.tasks.tasks));
    for (task_t<msg_t>* task : grid.tasks.tasks) {
        task_cancel(task);
        memory_release(task);
    }
    array_clear(grid.tasks.tasks);
    tasktracker_term(grid.tasks);
}

void grid_start(grid_t& grid) {
    // The grid's own address is the handler's user context, so the grid must not move or be
    // destroyed before grid_stop detaches the node. The three event nodes get no handler; incoming
    // messages enter the grid only through node_grid.
    msgnode_attach(grid.node_grid, grid_handle_node_message, &grid);
    msgnode_attach(grid.node_lvevent, nullptr, nullptr);
    msgnode_attach(grid.node_relayevent, nullptr, nullptr);
    msgnode_attach(grid.node_networkevent, nullptr, nullptr);
}

void grid_stop(grid_t& grid) {
    u64 count = array_size(grid.tasks.tasks);
    if (count > 0) {
        // The cast makes the argument match %llu on platforms where a 64-bit integer is an
        // unsigned long.
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "discarding %llu GRID tasks", (unsigned long long)count);
        // Two passes: the first cancels every task and lets it complete, the second discards those
        // without pending parts. A task that still has some is kept for grid_term.
        for (task_t<msg_t>* task : grid.tasks.tasks) {
            task_cancel(task);
            grid_task_complete(grid, task);
        }
        // Goes backwards so that a discarded entry does not shift the ones still to be checked.
        for (u64 i = array_size(grid.tasks.tasks); i-- > 0;) {
            task_t<msg_t>* task = array_get(grid.tasks.tasks, i);
            if (task->num_pending == 0) tasktracker_discard(grid.tasks, task);
        }
    }
    msgnode_detach(grid.node_grid);
    msgnode_detach(grid.node_lvevent);
    msgnode_detach(grid.node_relayevent);
    msgnode_detach(grid.node_networkevent);
}

void grid_handle_node_message(msgnode_t&, msg_t* msg, void* userctx) {
    zw_ASSERT(userctx != nullptr);
    if (!userctx || !msg) return;
    grid_t& grid = *static_cast<grid_t*>(userctx);
    u32 src = msg_src(msg);
    for (gridnode_t* node : grid.node_list) {
        // An id of 0 means that no peer is assigned yet; without this test a message with source 0
        // would go to the first such node. A message from an unknown source is dropped without a
        // reply.
        if (node->dst_id != 0 && node->dst_id == src) {
            gridnode_receive(*node, msg);
            // Leaves at once, so the loop does not go on over a list that handling the message may
            // have extended.
            return;
        }
    }
}

void grid_cancel_transfers(grid_t& grid) { grid_transfer_cancel_all(grid); }

void grid_set_options(grid_t& grid, const gridoptions_t& options) {
    // Compared before the options are copied below, as afterwards the old path would be gone and
    // the change could not be seen.
    if (!string_eq(options.camera.download_path, grid.options.camera.download_path)) {
        u64 free_bytes = free_space_for(options.camera.download_path);
        string_scope_t shown;
        // The divisor is 2 to the power of 30, so 5368709120 free bytes are shown as 5.00. The
        // scratch string is declared outside the call so that the clipped path lives as long as
        // the log needs it.
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "photo download path updated (%.2f GB free): %s",
                  double(free_bytes) / double(1ull << 30), log_clip(shown, options.camera.download_path));
    }
    gridoptions_copy(grid.options, options);
    // The local node's record mirrors some of the options, so it has to be brought in line with
    // each change, and the listeners are told about it.
    if (gridnode_t* local = grid.local_node) {
        local->peer_network_mode = options.network_mode;
        local->is_liveview_consumer = options.network_liveview_consumer;
        string_copy(local->name, options.camera.application_name);
        grid_node_updated(grid, local, true);
    }
    // Comes last, when both the stored options and the local node already carry the new values.
    grid_publish_options(grid, false);
}

}  // namespace zw

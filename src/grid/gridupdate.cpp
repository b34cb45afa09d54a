// Change notification: update counters, change flags, the listeners, and the
// events that tell other computers and the API about changed records.
#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/core/vcard.h"
#include "zw/grid/gridmsg.h"

namespace zw {

namespace {

// Turns a change to a grid record into what must follow from it: counters and flags on the grid,
// callbacks into the registered clients, and an event message for other computers and the API. The
// camera, node and photo update functions change the shared state first, then call the clients,
// and publish only if grid_may_publish agrees. Events are written with the grid's single message
// builder, which stays locked until the event has been handed on. The handler nodes on the grid
// show whose message is being served, so a change that came from the network is not sent back to
// it.
bool is_network(const gridnode_t* node) { return node && node->is_network; }

// One network node among the three handlers is enough, whether a request, a reply or an event is
// being served. Without this test two computers could keep passing the same change back and forth.
bool serving_network(const grid_t& grid) {
    return is_network(grid.handler_requestnode) || is_network(grid.handler_replynode) ||
           is_network(grid.handler_eventnode);
}

// Builds an event on the grid's builder and publishes it.
template <typename Write>
void publish(grid_t& grid, Write write) {
    msgbuilder_t& b = grid.msgbuilder;
    // The lock covers both the write and the send, so the builder cannot be reused for another
    // message before this one has gone out. Code called from grid_publish_event therefore runs
    // with the builder locked.
    msgbuilder_lock(b);
    msg_t* event = nullptr;
    if (write(b, &event) && event) grid_publish_event(grid, event);
    msgbuilder_unlock(b);
}

// Builds an event on the grid's builder for the API alone.
template <typename Write>
void relay(grid_t& grid, Write write) {
    // Tested before locking, so a grid without a relay node does no message work at all.
    if (!grid.relay_node) return;
    msgbuilder_t& b = grid.msgbuilder;
    msgbuilder_lock(b);
    msg_t* event = nullptr;
    if (write(b, &event) && event) msgnode_send_event(grid.node_relayevent, event);
    msgbuilder_unlock(b);
}

}  // namespace

// Tells the API alone: no counter moves, no client is called, and both masks go out as 0.
void grid_relay_camera_updated(grid_t& grid, gridcamera_t* camera, u32 flags) {
    if (!camera) return;
    relay(grid,
          [&](msgbuilder_t& b, msg_t** m) { return gridmsg_cameraupdated_write(grid, b, m, camera, flags, 0, 0); });
}

void grid_relay_photo_collected(grid_t& grid, gridphoto_t* photo) {
    if (!photo) return;
    relay(grid, [&](msgbuilder_t& b, msg_t** m) { return gridmsg_photocollected_write(grid, b, m, photo); });
}

// With a relay node the answer is yes even while a network message is served, because the API
// still has to hear of the change; grid_publish_event then holds back the network part. Without
// one, three network nodes and no network message in progress give true, while the same three
// nodes during a request from one of them give false.
bool grid_may_publish(const grid_t& grid) {
    if (grid.relay_node) return true;
    return !serving_network(grid) && grid.num_network_nodes > 0;
}

void grid_publish_event(grid_t& grid, msg_t* event) {
    if (!event) return;
    zw_ASSERT(msg_type(event) == MSGTYPE_Event);
    if (!serving_network(grid)) {
        // Live view updates travel on a node of their own, apart from the other network events.
        if (msg_id(event) == GRIDMSG_LiveviewUpdated)
            msgnode_send_event(grid.node_lvevent, event);
        else
            msgnode_send_event(grid.node_networkevent, event);
    }
    // Outside the check above, so the relay also gets events caused by a network message.
    msgnode_send_event(grid.node_relayevent, event);
}

void grid_camera_updated(grid_t& grid, gridcamera_t* camera, u32 flags, u32 value_mask, u32 range_mask,
                         bool publish_it) {
    if (!camera) return;
    camera->update_count += 1;
    grid.cameras_changed = 1;
    grid.nodes_changed = 1;
    // Only metadata changes mark the database as dirty; other camera updates leave it alone.
    if (flags & CAMERAUPDATEFLAG_Metadata) grid.database_dirty = 1;
    for (gridclient_t* client : grid.clients)
        if (client->camera_updated) client->camera_updated(client->userctx, camera, flags);
    if (publish_it && grid_may_publish(grid))
        publish(grid, [&](msgbuilder_t& b, msg_t** m) {
            return gridmsg_cameraupdated_write(grid, b, m, camera, flags, value_mask, range_mask);
        });
}

// Clients hear about internal nodes too, but an internal node is never published, whatever
// publish_it says.
void grid_node_updated(grid_t& grid, gridnode_t* node, bool publish_it) {
    if (!node) return;
    node->update_count += 1;
    grid.cameras_changed = 1;
    grid.nodes_changed = 1;
    for (gridclient_t* client : grid.clients)
        if (client->node_updated) client->node_updated(client->userctx, node);
    if (publish_it && !node->internal && grid_may_publish(grid))
        publish(grid, [&](msgbuilder_t& b, msg_t** m) { return gridmsg_nodeupdated_write(grid, b, m, node); });
}

void grid_photo_updated(grid_t& grid, gridphoto_t* photo, bool publish_it) {
    if (!photo) return;
    // The old count is tested, so numbering is adjusted only on the first update of a photo. With
    // sequence_num at 10, a new photo numbered 14 moves it to 15, while one numbered 9 leaves it
    // at 10.
    if (photo->update_count++ == 0) {
        // Numbering here continues after the highest photo seen. The camera
        // server numbered this computer's own photos itself; a higher number
        // of another node's is passed on to it before its next capture.
        if (grid.sequence_num < photo->info.sequence_num + 1) {
            grid.sequence_num = photo->info.sequence_num + 1;
            if (!photo->node || !photo->node->is_local) grid.sequence_num_raised = true;
        }
        if (grid.batch_num < photo->info.batch_num + 1) grid.batch_num = photo->info.batch_num + 1;
    }
    if (photo->info.is_scanned && string_not_empty(photo->info.barcode_info)) {
        // An existing link is kept, so repeated updates do not create a second record. If no key
        // could be generated, the link stays null and the next update tries again.
        if (!photo->barcode) {
            string_scope_t key;
            gridbarcode_t* barcode = nullptr;
            if (string_generate_uuid(key)) barcode = grid_find_barcode(grid, key, true);
            if (barcode) {
                log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "created barcode record: %s",
                          string_cstr(photo->info.name));
                string_copy(barcode->text, photo->info.barcode_info);
                string_copy(barcode->info, photo->info.barcode_format);
                barcode->location = photo->info.barcode_location;
                barcode->photo = photo;
                barcode->camera = photo->camera;
                string_copy_cstr(barcode->source, "photo");
                // Text and link are set before the call below, which builds the display text from
                // barcode->text and hands the record to the clients.
                photo->barcode = barcode;
                grid_barcode_updated(grid, barcode);
            }
        }
    } else {
        photo->barcode = nullptr;
    }
    for (gridclient_t* client : grid.clients)
        if (client->photo_updated) client->photo_updated(client->userctx, photo);
    if (publish_it && grid_may_publish(grid))
        publish(grid, [&](msgbuilder_t& b, msg_t** m) { return gridmsg_photoupdated_write(grid, b, m, photo); });
    if (grid.options.persist_photos) gridphoto_persist(grid, photo);
}

// Rebuilds the display text, then tells the clients. A card with VERSION 3.0, FN Ann and TEL 555
// becomes "VCARD, Ann, 555"; text that does not parse as a card is shown unchanged.
void grid_barcode_updated(grid_t& grid, gridbarcode_t* barcode) {
    if (!barcode) return;
    vcard_t card;
    vcard_init(card);
    if (vcard_parse(card, barcode->text)) {
        string_copy_cstr(barcode->display_text, "VCARD");
        for (u64 i = 0; i < stringarray_size(card.names); ++i) {
            // The length is checked before appending and values are never cut, so the result can
            // exceed 50. At 48 characters a value of 30 is still added, giving 80, and the loop
            // then stops.
            if (string_length(barcode->display_text) > 50) break;
            if (string_eq_cstr(stringarray_get(card.names, i), "VERSION")) continue;
            string_append_cstr(barcode->display_text, ", ");
            string_append(barcode->display_text, stringarray_get(card.values, i));
        }
    } else {
        string_copy(barcode->display_text, barcode->text);
    }
    vcard_term(card);
    for (gridclient_t* client : grid.clients)
        if (client->barcode_updated) client->barcode_updated(client->userctx, barcode);
}

void grid_notify_save_database(grid_t& grid) {
    for (gridclient_t* client : grid.clients)
        if (client->save_database) client->save_database(client->userctx);
}

void grid_notify_warnings(grid_t& grid, gridwarnings_t* warnings) {
    for (gridclient_t* client : grid.clients)
        if (client->warnings_updated) client->warnings_updated(client->userctx, warnings);
}

void grid_notify_camera_groups(grid_t& grid) {
    for (gridclient_t* client : grid.clients)
        if (client->camera_groups_updated) client->camera_groups_updated(client->userctx);
}

// Passing false for notify_clients silences only the callbacks; the event still goes out if there
// is a local node and publishing is allowed.
void grid_notify_options(grid_t& grid, bool notify_clients) {
    if (notify_clients)
        for (gridclient_t* client : grid.clients)
            if (client->options_updated) client->options_updated(client->userctx, &grid.options);
    if (grid.local_node && grid_may_publish(grid))
        publish(grid,
                [&](msgbuilder_t& b, msg_t** m) { return gridmsg_optionsupdated_write(grid, b, m, grid.options); });
}

// Sends the options as a request to the local node and to the network nodes, then announces them.
// Each message takes and releases the builder lock by itself, and the lock is free again before
// grid_notify_options, which takes it through publish.
void grid_publish_options(grid_t& grid, bool notify_clients) {
    grid.disk_space_changed = 1;
    msgbuilder_t& b = grid.msgbuilder;
    if (gridnode_t* local = grid.local_node) {
        msgbuilder_lock(b);
        msg_t* msg = nullptr;
        if (gridmsg_setoptions_write(grid, b, &msg, grid.options, true)) grid_send_request(grid, local, msg);
        msgbuilder_unlock(b);
    }
    if (grid.num_network_nodes > 0) {
        msgbuilder_lock(b);
        msg_t* msg = nullptr;
        if (gridmsg_setoptions_write(grid, b, &msg, grid.options, false)) grid_send_to_all(grid, msg);
        msgbuilder_unlock(b);
    }
    grid_notify_options(grid, notify_clients);
}

void grid_publish_liveview(grid_t& grid, gridcamera_t* camera) {
    if (!camera || !grid_may_publish(grid)) return;
    publish(grid, [&](msgbuilder_t& b, msg_t** m) { return gridmsg_liveviewupdated_write(grid, b, m, camera); });
}

void grid_relay_custom_text(grid_t& grid, const string_t& text) {
    if (!grid_may_publish(grid)) return;
    publish(grid, [&](msgbuilder_t& b, msg_t** m) { return gridmsg_relaycustomtext_write(grid, b, m, text); });
}

void grid_photo_saved(grid_t& grid, gridphoto_t* photo) {
    zw_ASSERT(photo && photo->is_saved);
    if (!photo) return;
    grid.disk_space_changed = 1;
    cameraoptions_t& options = grid.options.camera;
    if (photo->info.is_scanned) {
        const string_t& text = photo->info.barcode_info;
        // Scanning the same text again changes nothing here, so options are announced only when
        // the barcode really differs.
        if (string_not_empty(text) && !string_eq(text, options.barcode)) {
            string_copy(options.barcode, text);
            // The old card is released and set up afresh before parsing, so no fields of the
            // previous barcode remain.
            vcard_term(options.barcode_vcard);
            vcard_init(options.barcode_vcard);
            vcard_parse(options.barcode_vcard, options.barcode);
            grid_notify_options(grid, true);
        }
        // Unlike grid_photo_updated, this can also lower the counter: saving photo 7 while it
        // stands at 20 sets it to 8.
        if (options.reset_sequence_num_on_edit) grid.sequence_num = photo->info.sequence_num + 1;
        if (options.reset_batch_num_on_edit) grid.batch_num = photo->info.batch_num + 1;
    }
    if (options.auto_backup) {
        // The selection lives on the stack and is released right after the call, so
        // grid_task_backup_photos must take what it needs before it returns.
        gridphotoselection_t single;
        photoselection_init(single);
        single.mode = PHOTOSELECTION_Single;
        single.photo = photo;
        grid_task_backup_photos(grid, single);
        photoselection_term(single);
    }
    for (gridclient_t* client : grid.clients)
        if (client->photo_saved) client->photo_saved(client->userctx, photo);
}

void grid_update_camera_from_msg(grid_t& grid, gridcamera_t* camera, gridnode_t* node, const msgdata_t* data) {
    if (!camera || !data) return;
    // A camera on this computer belongs to this process's camera server:
    // another computer moves it neither to itself nor anywhere else, and its
    // status is the one the camera server reported.
    const bool ours = is_network(node) && camera->node && camera->node->is_local;
    // Kept because camera_read_msg writes straight into camera->camera and may replace the status.
    const u32 status_before = camera->camera.status;
    bool link_changed = false;
    string_scope_t key;
    // A node key in the message takes precedence over the sender. A key that matches no node
    // leaves the link as it is; the sender is used only when it is local and this branch was not
    // taken.
    if (!ours && msgdata_get_str(data, nullptr, GRIDKEY_NodeKey, key)) {
        gridnode_t* owner = grid_find_node(grid, key, false);
        // Another computer cannot move a camera to this one: only this
        // process's camera server does.
        bool local_claim = owner && owner->is_local && is_network(node);
        if (owner && !local_claim) link_changed = gridnode_add_camera(*owner, camera);
    } else if (node && node->is_local) {
        link_changed = gridnode_add_camera(*node, camera);
    }
    u32 flags = 0, value_mask = 0, range_mask = 0;
    bool changed = camera_read_msg(camera->camera, data, flags, value_mask, range_mask);
    if (ours && camera->camera.status != status_before) {
        log_print(LOGLEVEL_Verbose, LOGCATEGORY_Camera, "ignoring status of local camera from node %s: %s",
                  string_cstr(node->key), string_cstr(camera->camera.key));
        camera->camera.status = status_before;
    }
    bool left = false;
    // Read after the restore above, so a remote report of a lost camera cannot unlink one of ours.
    u32 status = camera->camera.status;
    if (status == CAMERASTATUS_Absent || status == CAMERASTATUS_Lost) {
        // Remembers that the photos need linking again. If the camera returns to a node in one
        // message and becomes ready in a later one, link_changed is false by then and only this
        // flag starts the relinking below.
        camera->relink_pending = true;
        if (camera->node) left = gridnode_remove_camera(*camera->node, camera);
    }
    if (changed || link_changed || left) {
        // Refreshed before the announcement, so clients read the current power text in their
        // callback.
        camera_power_str(camera->power_text, camera->camera.power);
        grid_camera_updated(grid, camera, flags, value_mask, range_mask, true);
    }
    if (camera->node && status == CAMERASTATUS_Ready && (link_changed || camera->relink_pending)) {
        camera->relink_pending = false;
        gridnode_t* owner = camera->node;
        for (u64 i = 0; i < array_size(camera->photos); ++i) {
            gridphoto_t* photo = array_get(camera->photos, i);
            // The photos follow their camera to its node. Passing false keeps these moves off the
            // network and the relay, while local clients are still told.
            if (gridnode_add_photo(*owner, photo)) grid_photo_updated(grid, photo, false);
            if (photo->info.location == PHOTOLOCATION_Camera && photo->node && photo->node->is_local)
                grid_task_relink_photo(grid, photo);
        }
    }
}

// Moves a photo to the camera, taking it out of its former camera's list so that it is not listed
// under both. Returns false if nothing changed, and announces nothing itself.
bool gridcamera_add_photo(grid_t&, gridcamera_t* camera, gridphoto_t* photo) {
    if (!camera || !photo || photo->camera == camera) return false;
    if (gridcamera_t* old = photo->camera) {
        for (u64 i = 0; i < array_size(old->photos); ++i) {
            if (array_get(old->photos, i) == photo) {
                array_remove(old->photos, i, 1);
                break;
            }
        }
    }
    photo->camera = camera;
    array_append(camera->photos, photo);
    // The photo is appended at the end whatever its order, so the list can no longer count as
    // sorted.
    camera->photos.is_sorted = false;
    return true;
}

}  // namespace zw

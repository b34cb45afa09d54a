// Photo transfers between nodes. The receiving side queues photos held by
// other nodes and fetches them chunk by chunk from the tick, a bounded number
// at a time, in chunks the pacing sizes (gridpacing.cpp); the bytes stay in
// memory or go into a hidden temporary in the download folder, and only a
// file whose size and hash match what the holder announced is put in place,
// under a name no other file has. The holding side answers each chunk
// request from the photo's file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <strings.h>

#include "gridpacing.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/grid/gridmsg.h"

namespace zw {

namespace {

const char* computed(const gridphoto_t* photo) { return string_cstr(photo->info.computed_name); }

const string_t& download_path(grid_t& grid) { return grid.options.camera.download_path; }

// Requests in a row that bring no chunk (refused, or not answered within
// the node timeout) before the transfer fails, and not before the node
// timeout has passed since the first of them: a holder that has just
// attached refuses requests until it holds this node Ready, which it does,
// or lets go of it, within its node timeout. A refused one is asked again
// after a second.
constexpr u32 k_max_tries = 5;

// Counts a request that brought no chunk; true when the transfer should end.
bool out_of_tries(grid_t& grid, gridphoto_t* photo) {
    if (photo->transfer.tries == 0) photo->transfer.tries_since = datetime_ticks();
    photo->transfer.tries += 1;
    const u64 waited = datetime_ticks() - photo->transfer.tries_since;
    return photo->transfer.tries >= k_max_tries &&
           waited >= u64(datetime_to_ticks(grid.options.camera.node_timeout, TIMEUNIT_Seconds));
}

// The system's text of an error; a failure that set none is named as such.
const char* errno_cause(int error) { return error ? std::strerror(error) : "unknown cause"; }

bool hash_eq(const string_t& a, const string_t& b) {
    return string_length(a) == string_length(b) && strcasecmp(string_cstr(a), string_cstr(b)) == 0;
}

// The hidden temporary of a photo: ".<key>.transfer" in the download folder.
bool temp_path(grid_t& grid, gridphoto_t* photo) {
    if (string_is_empty(download_path(grid)) || !filename_is_safe_component(photo->info.key)) return false;
    filename_format_in(photo->transfer.temp, download_path(grid), ".%s.transfer", string_cstr(photo->info.key));
    return filename_not_empty(photo->transfer.temp);
}

// Closes the temporary and removes it from disk.
void drop_temp(gridphoto_t* photo) {
    if (filestream_is_open(photo->transfer.stream)) filestream_close(photo->transfer.stream);
    if (filename_not_empty(photo->transfer.temp) && filesys_exists(photo->transfer.temp))
        filesys_delete_filename(photo->transfer.temp);
    filename_clear(photo->transfer.temp);
}

// The API hears how a collection ended: where the photo is now on this
// computer, or that it is not here.
void announce(gridphoto_t* photo) {
    if (photo->node && photo->node->grid) grid_relay_photo_collected(*photo->node->grid, photo);
}

// Every failure ends here: nothing of the transfer is left behind.
void fail(gridphoto_t* photo) {
    photo->transfer.status = GRIDTRANSFERSTATUS_None;
    buffer_clear(photo->transfer.buffer);
    drop_temp(photo);
    log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "photo transfer failed for: %s", computed(photo));
    announce(photo);
}

// A request that cannot reach a network holder means the connection to it has
// dropped, before the node times out: the photo waits for its holder from
// offset 0, as when the node is detached.
void wait_for_holder(gridphoto_t* photo, u32 level) {
    photo->transfer.status = GRIDTRANSFERSTATUS_IsPending;
    stopwatch_stop(photo->transfer.reply_timer);
    photo->transfer.ask_again = false;
    photo->transfer.waiting = false;
    photo->transfer.offset = 0;
    buffer_clear(photo->transfer.buffer);
    drop_temp(photo);
    log_print(level, LOGCATEGORY_Camera, "reset pending transfer for photo: %s", computed(photo));
}

// A holder that keeps refusing the photo, or leaves its requests
// unanswered while it answers others, ends the transfer: one line names
// both. Queueing the photo again starts it afresh.
void give_up(gridphoto_t* photo, const gridnode_t* node, const char* why) {
    photo->transfer.status = GRIDTRANSFERSTATUS_None;
    photo->transfer.ask_again = false;
    photo->transfer.waiting = false;
    stopwatch_stop(photo->transfer.reply_timer);
    buffer_clear(photo->transfer.buffer);
    drop_temp(photo);
    log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "photo transfer failed for: %s (%s %u times by node %s)",
              computed(photo), why, photo->transfer.tries, node ? string_cstr(node->endpoint) : "?");
    announce(photo);
}

void fail_to_begin(gridphoto_t* photo) {
    photo->transfer.status = GRIDTRANSFERSTATUS_None;
    buffer_clear(photo->transfer.buffer);
    drop_temp(photo);
    log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to begin photo network transfer for: %s", computed(photo));
    announce(photo);
}

// Asks the photo's node for its next chunk, or, while the bytes already
// asked of the node fill its window, leaves the photo waiting for room
// (true: nothing went wrong). False when the request could not be sent.
bool send_chunk_request(grid_t& grid, gridphoto_t* photo, gridnode_t* node, u64 offset) {
    const bool going = photo->transfer.status == GRIDTRANSFERSTATUS_InProgress;
    u32 size = going ? gridpacing_chunk_size(grid, photo, node) : GRID_TRANSFER_MIN_CHUNK;
    if (size == 0) {
        photo->transfer.waiting = true;
        photo->transfer.ask_again = false;
        stopwatch_stop(photo->transfer.reply_timer);
        return true;
    }
    bool ok = false;
    u32 seq = 0;
    gridmsg_build_and_send(
        grid,
        [&](msgbuilder_t& b, msg_t** msg) {
            return gridmsg_transferphoto_write(grid, b, msg, photo, u32(offset), size);
        },
        [&](msg_t* msg) {
            ok = grid_send_request(grid, node, msg);
            seq = msg_seq_num(msg);  // the builder's message is gone once unlocked
        });
    if (ok) {
        photo->transfer.ask_again = false;
        photo->transfer.waiting = false;
        photo->transfer.asked = size;
        photo->transfer.asked_seq = seq;
        photo->transfer.asked_at = datetime_ticks();
        const u64 wait = gridpacing_chunk_wait_ms(grid, node, size);
        stopwatch_start(photo->transfer.reply_timer, s64(wait), TIMEUNIT_Milliseconds);
    }
    return ok;
}

// A request that could not be sent to a holder still attached (its queue
// full for a moment, its connection coming back) is sent again a second
// later, from the bytes already here; a holder that is really gone times out
// and takes its transfers back to the queue.
void ask_later(gridphoto_t* photo) {
    photo->transfer.ask_again = true;
    photo->transfer.waiting = false;
    stopwatch_start(photo->transfer.reply_timer, 1, TIMEUNIT_Seconds);
    log_print(LOGLEVEL_Verbose, LOGCATEGORY_Camera, "photo transfer request not sent, asking again: %s",
              computed(photo));
}

// fsync of an open stream after its buffered bytes went out.
bool flush_to_disk(filestream_t& s) {
    FILE* fp = filestream_fp(s);
    return fp && std::fflush(fp) == 0 && ::fsync(::fileno(fp)) == 0;
}

// Whether a file of the same name in the download folder already is this
// photo; for a changed file, the "_N" names are looked at too. name and file
// hold the candidate and, on true, the file found. The hash decides whenever
// the holder sent one; the size only when it sent none.
bool already_here(const gridphoto_t* photo, string_t& name, filename_t& file) {
    fileinfo_t info;
    fileinfo_init(info);
    bool exists = filesys_query(info, filename_path(file)) && info.exists && !info.is_dir;
    if (!exists) return false;
    const char* what = photo->info.is_image ? "photo" : "media";
    if (string_is_empty(photo->info.hash)) {
        if (info.num_bytes != photo->info.filesize) return false;
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s already transferred: %s", what, string_cstr(name));
        return true;
    }
    string_scope_t local;
    photo_hash_file(local, file);
    if (hash_eq(local, photo->info.hash)) {
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "%s already transferred: %s", what, string_cstr(name));
        return true;
    }
    filename_scope_t candidate;
    filename_copy(candidate.f, file);
    string_scope_t stem, other;
    string_copy(stem, filename_stem(file));
    for (u64 n = 1;; ++n) {
        filename_set_numbered_stem(candidate.f, stem, n);
        if (!filesys_exists(candidate.f)) break;
        if (photo_hash_file(other, candidate.f) && hash_eq(other, photo->info.hash)) {
            const u64 skip = string_length(filename_path(file)) - string_length(name);
            filename_copy(file, candidate.f);
            string_copy_bytes(name, string_cstr(filename_path(candidate.f)) + skip,
                              string_length(filename_path(candidate.f)) - skip);
            log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "photo already transferred (with new suffix): %s",
                      string_cstr(name));
            return true;
        }
    }
    log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "photo exists locally but with different hash: %s - %s vs %s",
              string_cstr(name), string_cstr(photo->info.hash), string_cstr(local));
    return false;
}

// A pending photo taken up by the tick: fetched unless it is here already.
// The photo names a file only once that file is this photo's own: the
// candidate path stays in working variables until then.
void take_up(grid_t& grid, gridphoto_t* photo, u32& in_flight) {
    if (photo->is_saved) {
        photo->transfer.status = GRIDTRANSFERSTATUS_None;
        photo->transfer.found_here = true;
        return;
    }
    // The download folder is looked at once per queueing: a photo taken up
    // again after its holder came back does not hash a large local file of
    // the same name each time.
    if (!photo->transfer.checked) {
        string_scope_t name;
        filename_scope_t file;
        if (!gridphoto_compute_path(grid, photo, false, name, file.f)) {
            fail_to_begin(photo);
            return;
        }
        if (already_here(photo, name, file.f)) {
            string_copy(photo->info.name, name);
            filename_copy(photo->info.file, file.f);
            photo->is_saved = true;
            photo->transfer.status = GRIDTRANSFERSTATUS_None;
            photo->transfer.found_here = true;
            grid_photo_updated(grid, photo, false);
            grid_relay_photo_collected(grid, photo);
            return;
        }
        photo->transfer.checked = true;
    }
    gridnode_t* node = photo->node;
    if (!node || node->is_local || node->status != GRIDNODESTATUS_Ready ||
        photo->info.location != PHOTOLOCATION_LocalDisk || photo->info.filesize >= GRID_TRANSFER_MAX_FILE) {
        photo->transfer.status = GRIDTRANSFERSTATUS_None;
        return;
    }
    if (!temp_path(grid, photo)) {
        fail_to_begin(photo);
        return;
    }
    // A temporary left by an interrupted run is never continued.
    if (filesys_exists(photo->transfer.temp)) filesys_delete_filename(photo->transfer.temp);

    stopwatch_start(photo->transfer.timer, 0, TIMEUNIT_Infinite);
    photo->transfer.status = GRIDTRANSFERSTATUS_InProgress;
    photo->transfer.offset = 0;
    photo->transfer.waiting = false;
    photo->transfer.ask_again = false;
    buffer_clear(photo->transfer.buffer);
    // An image no larger than the largest chunk is assembled in memory, as
    // large a block as one reply of it would take; any other is written to
    // its temporary chunk by chunk as the chunks arrive.
    photo->transfer.to_file = !photo->info.is_image || photo->info.filesize > GRID_TRANSFER_MEMORY_LIMIT ||
                              photo->info.filesize > grid_transfer_chunk_size(grid);
    if (photo->transfer.to_file) {
        if (!filestream_open_filename(photo->transfer.stream, photo->transfer.temp,
                                      FILEFLAG_Write | FILEFLAG_CreateDir | FILEFLAG_Exclusive)) {
            fail_to_begin(photo);
            return;
        }
    }
    if (!send_chunk_request(grid, photo, node, 0)) {
        if (node->is_network) {
            wait_for_holder(photo, LOGLEVEL_Verbose);  // tried again on every tick until the node times out
            return;
        }
        fail_to_begin(photo);
        return;
    }
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "initiated photo network transfer for: %s", computed(photo));
    in_flight += 1;
}

// A range of an open file, read into a reply.
struct range_t {
    int fd;
    u64 offset;
    bool failed = false;  // the file gave fewer bytes than asked
};

// Fills out with the size bytes of the file from the range's offset; a
// gridmsg_fill_fn. False, with nothing sent, when the file ends early.
bool read_range(u8* out, u64 size, void* ctx) {
    auto& range = *static_cast<range_t*>(ctx);
    u64 done = 0;
    while (done < size) {
        ssize_t n = ::pread(range.fd, out + done, size - done, off_t(range.offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            range.failed = true;
            return false;
        }
        done += u64(n);
    }
    return true;
}

// Size of a file on disk; false when it cannot be asked.
bool file_size(const filename_t& file, u64& size) {
    fileinfo_t info;
    fileinfo_init(info);
    if (!filesys_query(info, filename_path(file)) || !info.exists || info.is_dir) return false;
    size = info.num_bytes;
    return true;
}

void refuse_serve(grid_t& grid, gridphoto_t* photo, msg_t* request) {
    if (!photo->is_saved)
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "transfer request for photo that is not downloaded: %s",
                  computed(photo));
    log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to handle photo transfer request: %s",
              string_cstr(photo->info.name));
    msgbuilder_t& b = grid.msgbuilder;
    msgbuilder_lock(b);
    msg_t* reply = nullptr;
    buffer_t empty;
    buffer_init(empty);
    bool built = gridmsg_transferphoto_write_reply(grid, b, &reply, photo, 0, empty);
    grid_msg_nack(grid, request, built ? reply : nullptr);
    buffer_term(empty);
    msgbuilder_unlock(b);
}

// A chunk request whose wait ran out: one that was refused, or could not
// be sent, is asked again now; one not answered within the node timeout,
// while the holder stays connected, was lost, and is asked again at once
// with the node's rate cut. Either way the transfer goes on from the bytes
// it has. False when the transfer no longer waits for a chunk (it failed,
// or waits for its holder from the start).
bool ask_once_more(grid_t& grid, gridphoto_t* photo) {
    gridnode_t* node = photo->node;
    if (!photo->transfer.ask_again) {
        if (out_of_tries(grid, photo)) {
            give_up(photo, node, "not answered");
            return false;
        }
        gridpacing_slow_down(grid, node);
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "photo transfer request not answered by node %s for: %s",
                  string_cstr(node->endpoint), computed(photo));
    }
    photo->transfer.ask_again = false;
    if (send_chunk_request(grid, photo, node, photo->transfer.offset)) return true;
    if (node->status == GRIDNODESTATUS_Ready) {
        ask_later(photo);
        return true;
    }
    wait_for_holder(photo, LOGLEVEL_Info);
    return false;
}

// Transfers from a node that wait for room among the bytes asked of it ask
// for their chunks as room appears.
void ask_waiting(grid_t& grid, gridnode_t* node) {
    for (gridphoto_t* photo : grid.transfer_queue) {
        if (photo->node != node || photo->transfer.status != GRIDTRANSFERSTATUS_InProgress ||
            !photo->transfer.waiting)
            continue;
        if (send_chunk_request(grid, photo, node, photo->transfer.offset)) continue;
        if (node->status == GRIDNODESTATUS_Ready)
            ask_later(photo);
        else
            wait_for_holder(photo, LOGLEVEL_Info);
    }
}

}  // namespace

u32 grid_transfer_chunk_size(grid_t& grid) {
    const s32 value = grid.options.network_transfer_size;
    if (value >= s32(GRID_TRANSFER_MIN_CHUNK) && value <= s32(GRID_TRANSFER_MAX_CHUNK)) {
        grid.transfer_size_warned = false;
        return u32(value);
    }
    const u32 used = value < s32(GRID_TRANSFER_MIN_CHUNK) ? GRID_TRANSFER_MIN_CHUNK : GRID_TRANSFER_MAX_CHUNK;
    if (!grid.transfer_size_warned || grid.transfer_size_seen != value) {
        grid.transfer_size_warned = true;
        grid.transfer_size_seen = value;
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "network transfer size out of range: %llu (using %u)",
                  static_cast<unsigned long long>(value < 0 ? 0 : value), used);
    }
    return used;
}

bool gridphoto_compute_path(grid_t& grid, const gridphoto_t* photo, bool unique, string_t& out_name,
                            filename_t& out_file) {
    string_clear(out_name);
    filename_clear(out_file);
    if (!photo) return false;
    string_scope_t name;
    string_copy(name, photo->info.computed_name);
    if (!filename_make_safe(name)) return false;
    return photo_compute_path(download_path(grid), name, zw_STR(""), unique, out_name, out_file);
}

void grid_queue_transfer(grid_t& grid, gridphoto_t* photo) {
    if (!photo || !photo->node || photo->node->is_local) return;
    if (photo->transfer.status != GRIDTRANSFERSTATUS_None || photo->info.location == PHOTOLOCATION_Deleted ||
        photo->is_saved)
        return;
    if (photo->info.filesize >= GRID_TRANSFER_MAX_FILE) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "photo too large for network transfer: %s (%llu bytes)",
                  computed(photo), static_cast<unsigned long long>(photo->info.filesize));
        return;
    }
    if (!filename_is_safe_component(photo->info.key)) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "photo key cannot name a file: %s",
                  string_cstr(photo->info.key));
        return;
    }
    photo->transfer.status = GRIDTRANSFERSTATUS_IsPending;
    stopwatch_stop(photo->transfer.reply_timer);
    photo->transfer.ask_again = false;
    photo->transfer.tries = 0;
    photo->transfer.checked = false;
    photo->transfer.found_here = false;
    photo->transfer.waiting = false;
    bool queued = false;
    for (gridphoto_t* p : grid.transfer_queue) queued = queued || p == photo;
    if (!queued) {
        array_append(grid.transfer_queue, photo);
        grid.transfer_queue.is_sorted = false;
    }
    grid_photo_updated(grid, photo, false);
}

void grid_task_transfer_photos(grid_t& grid, const gridphotoselection_t& s) {
    array_clear(grid.scratch_photos);
    grid_photo_list(grid, s, grid.scratch_photos);
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "checking for transfer: %zu photos",
              size_t(array_size(grid.scratch_photos)));
    // A photo its holder refused as missing would only be refused again,
    // holding a transfer slot: only a selection of that one photo asks anew.
    u64 skipped = 0;
    for (u64 i = 0; i < array_size(grid.scratch_photos); ++i) {
        gridphoto_t* photo = array_get(grid.scratch_photos, i);
        if (photo->transfer.missing_at_holder && s.mode != PHOTOSELECTION_Single) {
            skipped += 1;
            continue;
        }
        grid_queue_transfer(grid, photo);
    }
    if (skipped > 0)
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "not asking again for %zu photos their holders refused as missing",
                  size_t(skipped));
}

void grid_transfer_step(grid_t& grid) { grid_transfer_update(grid); }

void grid_transfer_update(grid_t& grid) {
    const u64 queue_length = array_size(grid.transfer_queue);
    u32 max = grid.options.network_max_transfers > 0 ? u32(grid.options.network_max_transfers) : 1u;
    u32 in_flight = 0, started = 0;
    u64 total = 0, done = 0, finished = 0;
    for (u64 i = 0; i < queue_length; ++i) {
        gridphoto_t* photo = array_get(grid.transfer_queue, i);
        total += photo->info.filesize;
        switch (photo->transfer.status) {
        case GRIDTRANSFERSTATUS_InProgress:
            if (photo->node && photo->node->is_network && photo->transfer.waiting) {
                ask_waiting(grid, photo->node);
            } else if (photo->node && photo->node->is_network && gridpacing_chunk_in_flight(photo)) {
                gridpacing_check_late(grid, photo->node);
            } else if (photo->node && photo->node->is_network && !stopwatch_is_running(photo->transfer.reply_timer) &&
                       !ask_once_more(grid, photo)) {
                if (photo->transfer.status == GRIDTRANSFERSTATUS_None) {
                    finished += 1;
                    done += photo->info.filesize;
                }
                break;
            }
            in_flight += 1;
            done += photo->transfer.offset;
            break;
        case GRIDTRANSFERSTATUS_IsPending: {
            // A holder that went away, or is still coming back, is waited for.
            const gridnode_t* node = photo->node;
            if (node && !node->is_local && !photo->is_saved && photo->info.location == PHOTOLOCATION_LocalDisk &&
                (node->status == GRIDNODESTATUS_Disconnected || node->status == GRIDNODESTATUS_Pending))
                break;
            if (started < max && in_flight < max) {
                started += 1;
                take_up(grid, photo, in_flight);
            }
            break;
        }
        default:
            finished += 1;
            done += photo->info.filesize;
            break;
        }
    }
    gridstats_t& stats = grid.stats;
    if (finished == queue_length) {
        if (queue_length > 0) {
            // A photo was fetched and saved, was found here already, or is
            // not here.
            u64 saved = 0, here = 0;
            for (gridphoto_t* photo : grid.transfer_queue) {
                if (!photo->is_saved) continue;
                if (photo->transfer.found_here)
                    here += 1;
                else
                    saved += 1;
            }
            const u64 failed = queue_length - saved - here;
            log_print(failed > 0 ? LOGLEVEL_Warning : LOGLEVEL_Info, LOGCATEGORY_Camera,
                      "photo transfer complete: %llu saved, %llu already here, %llu failed",
                      static_cast<unsigned long long>(saved), static_cast<unsigned long long>(here),
                      static_cast<unsigned long long>(failed));
        }
        array_clear(grid.transfer_queue);
        stats.transfers_queued = 0;
        stats.transfers_active = 0;
        stats.transfer_progress = 0;
        return;
    }
    stats.transfers_queued = u32(queue_length);
    stats.transfers_active = in_flight;
    if (done != 0 && total != 0) stats.transfer_progress = u32(double(done) / double(total) * 100.0);
    log_print(LOGLEVEL_Verbose, LOGCATEGORY_Camera, "photo transfer progress: %d%%", int(stats.transfer_progress));
}

void grid_transfer_serve(grid_t& grid, gridphoto_t* photo, gridnode_t*, msg_t* request, task_t<msg_t>* task) {
    // The answer is sent here: the task's single share is taken without one.
    const bool last = task && task->num_pending > 0 && task_decr(task, false);
    zw_ASSERT(last);
    (void)last;
    if (!photo) return;
    const msgdata_t* data = msg_data(request);
    u32 offset = 0, size = 0;
    if (!photo->is_saved || !data || !msgdata_get_u32(data, nullptr, GRIDKEY_TransferOffset, offset) ||
        !msgdata_get_u32(data, nullptr, GRIDKEY_TransferSize, size)) {
        refuse_serve(grid, photo, request);
        return;
    }
    if (size > GRID_TRANSFER_MAX_CHUNK) size = GRID_TRANSFER_MAX_CHUNK;

    // Each chunk is read from the file straight into its reply: no photo is
    // loaded whole, so none costs a block of its size, and each byte is
    // copied once on its way out.
    u64 file_bytes = 0;
    if (!file_size(photo->info.file, file_bytes)) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to load photo contents from: %s",
                  filename_cstr(photo->info.file));
        refuse_serve(grid, photo, request);
        return;
    }

    u64 o = offset, n = size;
    if (o > file_bytes) {
        o = file_bytes;
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "photo transfer offset clamped to file size");
    }
    if (file_bytes - o < n) n = file_bytes - o;

    msgbuilder_t& b = grid.msgbuilder;
    msgbuilder_lock(b);
    msg_t* reply = nullptr;
    range_t range{-1, o};
    if (n > 0) range.fd = ::open(filename_cstr(photo->info.file), O_RDONLY | O_CLOEXEC);
    const bool have = n == 0 || range.fd >= 0;
    const bool built =
        have && gridmsg_transferphoto_write_reply_fill(grid, b, &reply, photo, u32(o), n, read_range, &range);
    if (range.fd >= 0) ::close(range.fd);
    if (!built && (!have || range.failed)) {
        msgbuilder_unlock(b);
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to load photo contents from: %s",
                  filename_cstr(photo->info.file));
        refuse_serve(grid, photo, request);
        return;
    }
    if (built) {
        // Nothing changes the reply once it is sent: a transport may send
        // it from the builder's block instead of copying it.
        msgbuilder_lend(b, reply);
        grid_msg_ack(grid, request, reply);
    } else {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to respond to photo transfer request: %s",
                  string_cstr(photo->info.name));
        grid_msg_nack(grid, request, nullptr);
    }
    msgbuilder_unlock(b);
}

void grid_transfer_refused(grid_t& grid, gridnode_t* node, const msg_t* refusal) {
    if (!node || !node->is_network) return;
    for (gridphoto_t* photo : grid.transfer_queue) {
        if (photo->node != node || photo->transfer.status != GRIDTRANSFERSTATUS_InProgress ||
            photo->transfer.ask_again || photo->transfer.asked_seq != msg_seq_num(refusal))
            continue;
        if (out_of_tries(grid, photo)) {
            give_up(photo, node, "refused");
            return;
        }
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "photo transfer request refused by node %s for: %s",
                  string_cstr(node->endpoint), computed(photo));
        photo->transfer.ask_again = true;
        stopwatch_start(photo->transfer.reply_timer, 1, TIMEUNIT_Seconds);
        return;
    }
}

void grid_transfer_receive(grid_t& grid, gridphoto_t* photo, gridnode_t* node, msg_t* reply) {
    if (!photo) return;
    switch (photo->transfer.status) {
    case GRIDTRANSFERSTATUS_InProgress: break;
    case GRIDTRANSFERSTATUS_Complete: return;
    default:
        log_print(LOGLEVEL_Verbose, LOGCATEGORY_Camera, "ignoring photo transfer reply for cancelled transfer");
        return;
    }
    // A late answer to a request given up on (the chunk was asked for
    // again since, or the transfer started again) is not the chunk this
    // transfer waits for.
    if (photo->transfer.ask_again || msg_seq_num(reply) != photo->transfer.asked_seq) {
        log_print(LOGLEVEL_Verbose, LOGCATEGORY_Camera, "ignoring late photo transfer reply for photo: %s",
                  computed(photo));
        return;
    }
    // A refusal naming the photo: its holder cannot serve it (it no longer
    // has the file, or the record). Transfer All leaves it out until the
    // holder announces the photo again.
    if (msg_is_nack(reply)) photo->transfer.missing_at_holder = true;
    const msgdata_t* data = msg_data(reply);
    u32 offset = 0;
    buffer_t bytes;
    buffer_init(bytes);
    if (!data || !msgdata_get_u32(data, nullptr, GRIDKEY_TransferOffset, offset) ||
        !msgdata_get_raw(data, nullptr, GRIDKEY_TransferData, bytes)) {
        buffer_term(bytes);
        fail(photo);
        return;
    }
    if (offset != photo->transfer.offset) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera, "photo transfer offset mismatch: %u vs %u",
                  unsigned(photo->transfer.offset), offset);
        buffer_term(bytes);
        fail(photo);
        return;
    }
    const u64 n = buffer_num_bytes(bytes);
    const u64 expected = photo->info.filesize;
    if (n == 0) {
        buffer_term(bytes);
        if (offset == 0) {
            fail(photo);
            return;
        }
        // The holder has no more: a short file, which the finish refuses.
        grid_transfer_finish(grid, photo, photo->transfer.to_file ? nullptr : &photo->transfer.buffer);
        return;
    }
    // Nothing beyond what was asked, or beyond the announced size, is taken.
    if (n > photo->transfer.asked || u64(offset) + n > expected) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Camera,
                  "photo transfer chunk out of bounds: %llu bytes at %u (asked %u, size %llu)",
                  static_cast<unsigned long long>(n), offset, photo->transfer.asked,
                  static_cast<unsigned long long>(expected));
        buffer_term(bytes);
        fail(photo);
        return;
    }
    log_print(LOGLEVEL_Verbose, LOGCATEGORY_Camera, "received transfer of %zu bytes for photo: %s", size_t(n),
              computed(photo));
    // The time since the request, its holder's serving and the crossing,
    // gives the size of the next chunk from this node.
    if (node && node->is_network) gridpacing_measure(grid, node, n, photo->transfer.asked_at);
    stopwatch_stop(photo->transfer.reply_timer);
    photo->transfer.tries = 0;
    photo->transfer.offset += n;
    if (photo->transfer.to_file) {
        FILE* fp = filestream_fp(photo->transfer.stream);
        const u64 written = fp ? std::fwrite(buffer_ptr(bytes), 1, n, fp) : 0;
        if (written != n) {
            log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "file size write mismatch: %llu (expected %llu) - %s",
                      static_cast<unsigned long long>(written), static_cast<unsigned long long>(n),
                      std::strerror(errno));
            buffer_term(bytes);
            fail(photo);
            return;
        }
        if (photo->transfer.offset == expected) grid_transfer_finish(grid, photo, nullptr);
    } else if (offset == 0 && n == expected) {
        grid_transfer_finish(grid, photo, &bytes);
    } else {
        // Reserved to the whole file at the first chunk that needs it (a
        // file in one chunk never does), so that appending never
        // reallocates; the chunks fill it in order, so nothing is zeroed.
        if (buffer_max_bytes(photo->transfer.buffer) < expected &&
            !buffer_reserve_uninit(photo->transfer.buffer, expected)) {
            buffer_term(bytes);
            fail(photo);
            return;
        }
        if (!buffer_append(photo->transfer.buffer, bytes)) {
            buffer_term(bytes);
            fail(photo);
            return;
        }
        if (photo->transfer.offset == expected) grid_transfer_finish(grid, photo, &photo->transfer.buffer);
    }
    buffer_term(bytes);
    // The next chunk; after the last one this asks for the end of the file,
    // whose empty answer arrives after the transfer is complete.
    const gridtransferstatus_t status = photo->transfer.status;
    if (status != GRIDTRANSFERSTATUS_InProgress && status != GRIDTRANSFERSTATUS_Complete) return;
    if (!send_chunk_request(grid, photo, node, photo->transfer.offset) && status == GRIDTRANSFERSTATUS_InProgress) {
        if (node && node->is_network && node->status == GRIDNODESTATUS_Ready)
            ask_later(photo);
        else if (node && node->is_network)
            wait_for_holder(photo, LOGLEVEL_Info);
        else
            fail(photo);
    }
    if (node && node->is_network) ask_waiting(grid, node);
}

void grid_transfer_finish(grid_t& grid, gridphoto_t* photo, const buffer_t* data) {
    if (!photo) return;
    stopwatch_stop(photo->transfer.timer);

    // Counted only when it is exactly what the holder announced.
    const u64 received = data ? buffer_num_bytes(*data) : photo->transfer.offset;
    const u64 expected = photo->info.filesize;
    if (received != expected) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "photo transfer size mismatch: %llu (expected %llu)",
                  static_cast<unsigned long long>(received), static_cast<unsigned long long>(expected));
        fail(photo);
        return;
    }
    // A full disk may show only when the last buffered bytes go out.
    errno = 0;
    if (!data && !flush_to_disk(photo->transfer.stream)) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to save locally: %s - %s",
                  filename_cstr(photo->transfer.temp), errno_cause(errno));
        fail(photo);
        return;
    }
    if (!data) filestream_close(photo->transfer.stream);
    string_scope_t hash;
    const bool hashed =
        data ? photo_hash_buffer(hash, photo->info.computed_name, *data) : photo_hash_file(hash, photo->transfer.temp);
    if (string_not_empty(photo->info.hash) && (!hashed || !hash_eq(hash, photo->info.hash))) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "photo transfer hash mismatch: %s - %s vs %s", computed(photo),
                  string_cstr(photo->info.hash), string_cstr(hash));
        fail(photo);
        return;
    }

    // The checked bytes reach the disk in the temporary, which then takes
    // the first free name: an existing file is never replaced.
    // The cause of a failure is the error of the call that failed.
    bool placed = true;
    int error = 0;
    if (data) {
        errno = 0;
        placed = filename_not_empty(photo->transfer.temp) &&
                 filestream_open_filename(photo->transfer.stream, photo->transfer.temp,
                                          FILEFLAG_Write | FILEFLAG_CreateDir | FILEFLAG_Exclusive);
        if (placed) {
            FILE* fp = filestream_fp(photo->transfer.stream);
            placed =
                std::fwrite(buffer_ptr(*data), 1, received, fp) == received && flush_to_disk(photo->transfer.stream);
            if (!placed) error = errno;
            filestream_close(photo->transfer.stream);
        } else {
            error = errno;
        }
    }
    string_scope_t name;
    string_copy(name, photo->info.computed_name);
    if (placed) {
        errno = 0;
        placed = filename_make_safe(name) && photo_rename(download_path(grid), name, zw_STR(""), true,
                                                          photo->transfer.temp, photo->info.name, photo->info.file);
        if (!placed) error = errno;
    }
    if (!placed) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Camera, "failed to save locally: %s - %s",
                  filename_not_empty(photo->info.file) ? filename_cstr(photo->info.file) : computed(photo),
                  errno_cause(error));
        photo->is_saved = false;
        photo->transfer.status = GRIDTRANSFERSTATUS_None;
        buffer_clear(photo->transfer.buffer);
        drop_temp(photo);
        grid_photo_updated(grid, photo, false);
        grid_relay_photo_collected(grid, photo);
        return;
    }
    filename_clear(photo->transfer.temp);
    // Complete only once the photo is in place under its name.
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "photo transfer complete for photo: %s", computed(photo));

    fileinfo_t info;
    fileinfo_init(info);
    if (filesys_query(info, filename_path(photo->info.file)) && info.exists && !info.is_dir) {
        const f64 megabytes = f64(received) / 1048576.0;
        const f64 ms = f64(stopwatch_elapsed_f(photo->transfer.timer, TIMEUNIT_Microseconds)) / 1000.0;
        const f64 rate = ms > 0 ? megabytes / (ms / 1000.0) : 0.0;
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "network transfer rate: %.2f mbytes in %.2f ms (%.2f mbytes/sec)",
                  megabytes, ms, rate);
        if (photo->node) photo->node->transfer_rate = f32(rate);
    }
    photo->is_saved = true;
    photo->transfer.status = GRIDTRANSFERSTATUS_Complete;
    if (hashed) string_copy(photo->local_hash, hash);
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "photo saved locally as: %s", filename_cstr(photo->info.file));
    grid_photo_saved(grid, photo);
    buffer_clear(photo->transfer.buffer);
    grid_photo_updated(grid, photo, false);
    grid_relay_photo_collected(grid, photo);
}

void grid_transfer_cancel_all(grid_t& grid) {
    const u64 n = array_size(grid.transfer_queue);
    if (n == 0) return;
    for (gridphoto_t* photo : grid.transfer_queue) {
        if (photo->transfer.status == GRIDTRANSFERSTATUS_Complete) continue;
        photo->transfer.status = GRIDTRANSFERSTATUS_None;
        buffer_clear(photo->transfer.buffer);
        drop_temp(photo);
        log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "cancelled pending transfer for photo: %s", computed(photo));
    }
    log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "cancelled %d pending photo transfers", int(n));
    array_clear(grid.transfer_queue);
}

void grid_transfer_reset_node(grid_t& grid, gridnode_t* node) {
    if (!node) return;
    int count = 0;
    for (gridphoto_t* photo : grid.transfer_queue) {
        if (photo->node != node || photo->transfer.status != GRIDTRANSFERSTATUS_InProgress) continue;
        wait_for_holder(photo, LOGLEVEL_Info);
        count += 1;
    }
    if (count > 0) log_print(LOGLEVEL_Info, LOGCATEGORY_Camera, "interrupted %d pending photo transfers", count);
}

}  // namespace zw

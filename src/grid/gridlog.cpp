// Log transfer: a node asked with TransferLog answers with the tail of its
// own log file, and the asking node saves each answer as a text file in its
// data folder, named after the node's key and name.
#include <cstdio>
#include <string>

#include "zw/core/context.h"
#include "zw/core/file.h"
#include "zw/core/log.h"
#include "zw/grid/gridmsg.h"

namespace zw {

namespace {

// A part of the saved file's name that came from another computer: one safe
// file-name component (separators become "_" first, so it names no folder).
void clean_part(string_t& part) {
    std::string text(string_cstr(part), string_length(part));
    for (char& c : text)
        if (c == '/' || c == '\\') c = '_';
    string_set_std(part, text);
    filename_make_safe(part);
}

u32 space_colon_to_underscore(u32 c) { return c == ' ' || c == ':' ? u32('_') : c; }

// Reads the last bytes of the log file, at most the transfer limit.
bool read_log_tail(buffer_t& out) {
    log_flush();
    const filename_t& path = context_log_path();
    if (!filename_not_empty(path)) return false;
    filestream_t s;
    filestream_init(s);
    bool ok = filestream_open_filename(s, path, FILEFLAG_Read);
    if (ok) {
        u64 size = filestream_num_bytes(s);
        u64 length = size < GRID_LOG_TRANSFER_LIMIT ? size : GRID_LOG_TRANSFER_LIMIT;
        u8* p = nullptr;
        ok = size != 0 && fseeko(filestream_fp(s), off_t(size - length), SEEK_SET) == 0 && buffer_lock(out, length, &p);
        if (ok) {
            u64 got = std::fread(p, 1, length, filestream_fp(s));
            buffer_unlock(out, got);
            ok = got != 0;
        }
    }
    filestream_close(s);
    filestream_term(s);
    return ok;
}

// An empty answer with the sender fields, so a peer's sender check takes it.
bool send_plain_ack(grid_t& grid, const msg_t* request) {
    msgbuilder_t& b = grid.msgbuilder;
    msgbuilder_lock(b);
    msg_t* reply = nullptr;
    bool sent = grid_msg_begin(grid, b, GRIDMSG_TransferLog) && grid_msg_end(grid, b, MSGTYPE_Reply, &reply) &&
                grid_msg_ack(grid, request, reply);
    msgbuilder_unlock(b);
    return sent;
}

}  // namespace

bool gridmsg_transferlog_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridnodeselection_t& s) {
    return grid_msg_begin(grid, b, GRIDMSG_TransferLog) && nodeselection_write_msg(grid, b, s) &&
           grid_msg_end(grid, b, MSGTYPE_Request, out);
}

void grid_task_transfer_logs(grid_t& grid, const gridnodeselection_t& s) {
    gridmsg_build_and_send(
        grid, [&](msgbuilder_t& b, msg_t** msg) { return gridmsg_transferlog_write(grid, b, msg, s); },
        [&](msg_t* msg) { grid_send_to_nodes(grid, s, msg); });
}

bool gridlog_file_name(const string_t& key, const string_t& name, filename_t& out) {
    filename_clear(out);
    const directory_t& dir = context_data_dir();
    if (!directory_not_empty(dir)) return false;
    string_scope_t k, n, file;
    string_copy(k, key);
    string_copy(n, name);
    clean_part(k);
    clean_part(n);
    string_format(file, "%s_log_%s_%s.txt", string_cstr(context_app_lname()), string_cstr(k), string_cstr(n));
    string_transform(file, space_colon_to_underscore);
    // A long name is cut to what the file system takes, keeping ".txt".
    if (!filename_make_safe(file) || !filename_is_safe_component(file)) return false;
    filename_set_in_directory(out, dir, file);
    return true;
}

void gridmsg_transferlog_on_request(grid_t& grid, gridnode_t*, msg_t* msg, task_t<msg_t>* task) {
    const msgdata_t* data = msg_data(msg);
    if (!data || !nodeselection_read_msg(grid, data, grid.node_selection, false)) {
        grid_task_release(grid, task, false);
        return;
    }
    if (!task_decr(task, false)) return;
    // The last share: the request is answered here.
    grid_node_list(grid, grid.node_selection, grid.scratch_nodes);
    bool mine = false;
    for (gridnode_t* node : grid.scratch_nodes) mine = mine || node == grid.local_node;
    array_clear(grid.scratch_nodes);
    if (!mine) {
        if (!send_plain_ack(grid, msg)) grid_msg_nack(grid, msg, nullptr);
        return;
    }
    buffer_t tail;
    buffer_init(tail);
    bool sent = false;
    if (read_log_tail(tail) && grid.local_node) {
        msgbuilder_t& b = grid.msgbuilder;
        msgbuilder_lock(b);
        msg_t* reply = nullptr;
        sent = grid_msg_begin(grid, b, GRIDMSG_TransferLog) &&
               msgbuilder_add_str(b, GRIDKEY_NodeSelection, gridselection_to_str(GRIDSELECTION_Single)) &&
               msgbuilder_add_str(b, GRIDKEY_NodeKey, gridnode_key(*grid.local_node)) &&
               msgbuilder_add_raw(b, GRIDKEY_TransferData, tail) && grid_msg_end(grid, b, MSGTYPE_Reply, &reply) &&
               grid_msg_ack(grid, msg, reply);
        msgbuilder_unlock(b);
    }
    buffer_term(tail);
    if (!sent) grid_msg_nack(grid, msg, nullptr);
}

void gridmsg_transferlog_on_reply(grid_t& grid, gridnode_t* node, msg_t* msg) {
    const msgdata_t* data = msg_data(msg);
    gridnodeselection_t s;
    nodeselection_init(s);
    buffer_t bytes;
    buffer_init(bytes);
    bool ok = data && nodeselection_read_msg(grid, data, s, false) && s.mode == GRIDSELECTION_Single && s.node &&
              msgdata_get_raw(data, nullptr, GRIDKEY_TransferData, bytes);
    // A node sends its own log only: bytes naming another node are not kept.
    if (ok && s.node != node) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "ignoring log of node %s sent by node %s",
                  string_cstr(gridnode_key(*s.node)), node ? string_cstr(gridnode_key(*node)) : "");
        ok = false;
    }
    if (ok && buffer_num_bytes(bytes) > GRID_LOG_TRANSFER_LIMIT) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "remote node log too large: %llu bytes from %s",
                  (unsigned long long)buffer_num_bytes(bytes), string_cstr(gridnode_key(*s.node)));
        ok = false;
    }
    if (ok) {
        filename_scope_t file;
        if (!gridlog_file_name(gridnode_key(*s.node), s.node->name, file.f)) {
            string_scope_t name;
            string_format(name, "%s_log_%s_%s.txt", string_cstr(context_app_lname()),
                          string_cstr(gridnode_key(*s.node)), string_cstr(s.node->name));
            log_print(LOGLEVEL_Error, LOGCATEGORY_App, "failed to save remote node log file: %s", string_cstr(name));
        } else if (filesys_save_filename(file.f, bytes, 0)) {
            log_print(LOGLEVEL_Info, LOGCATEGORY_App, "remote node log transferred to: %s", filename_cstr(file.f));
        } else {
            log_print(LOGLEVEL_Error, LOGCATEGORY_App, "failed to save remote node log file: %s",
                      filename_cstr(file.f));
        }
    }
    buffer_term(bytes);
    nodeselection_term(s);
}

}  // namespace zw

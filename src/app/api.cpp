// The API dispatcher.
#include "zw/app/api.h"

#include <sys/stat.h>

#include <cmath>

#include <QCoreApplication>

#include "app_internal.h"
#include "zw/app/app_ag.h"
#include "zw/app/appcontext.h"
#include "zw/app/args.h"
#include "zw/camera/camera_ag.h"
#include "zw/core/config.h"
#include "zw/core/context.h"
#include "zw/core/debug.h"
#include "zw/core/file.h"
#include "zw/core/json.h"
#include "zw/core/log.h"
#include "zw/core/msgdata.h"
#include "zw/core/msgjson.h"
#include "zw/core/msgnames.h"
#include "zw/core/utf8.h"

namespace zw {

namespace {

struct apicontext_t {
    appcontexthandle_t handle;
    appcontext_t* ctx;
    apicontext_t() { ctx = appcontext_acquire(handle); }
};

// A request from a computer other than this one may not change the
// configuration or the folders and name of this node, nor rename this node,
// change its saved network mode or empty its download folder.
bool touches_local_settings(const msg_t* msg) {
    const u16 id = msg_id(msg);
    if (id == SYSTEMMSG_SetConfig) return true;
    const msgdata_t* root = msg_data(msg);
    if (id == GRIDMSG_RenameNode || id == GRIDMSG_CleanNode || id == GRIDMSG_SetNetworkMode) {
        apicontext_t c;
        if (!c.ctx) return true;
        grid_t& grid = c.ctx->grid;
        gridnode_t* local = grid_local_node(grid);
        if (!local) return false;
        // The selection as the grid will read it: keys of nodes it does not
        // know select nothing.
        gridnodeselection_t s;
        nodeselection_init(s);
        bool holds = false;
        if (nodeselection_read_msg(grid, root, s, false)) {
            array_t<gridnode_t*> nodes;
            array_init(nodes);
            grid_node_list(grid, s, nodes);
            for (gridnode_t* node : nodes) holds = holds || node == local;
            array_term(nodes);
        }
        nodeselection_term(s);
        return holds;
    }
    if (id != GRIDMSG_SetOptions) return false;
    for (u32 key : {CAMERAKEY_DownloadPath, CAMERAKEY_FallbackPath, CAMERAKEY_BackupPath, CAMERAKEY_ApplicationName}) {
        if (msgdata_find(root, nullptr, u16(key))) return true;
    }
    return false;
}

// The header names a request of a known id. A text that does not is refused
// before a message is built from it, so that only the refusal gate reports it.
bool names_request(jsondoc_t& doc) {
    const jsonvalue_t* root = json_root(doc);
    if (jsonvalue_type(root) != JSONTYPE_Object) return false;
    return string_ieq(jsonvalue_str(jsonvalue_find(root, zw_STR("msg_type"))), msgtype_name(MSGTYPE_Request)) &&
           msg_find_id(jsonvalue_str(jsonvalue_find(root, zw_STR("msg_id")))) != 0;
}

// The header numbers come back in the reply, where the client matches them
// with its request: a msg_seq_num or msg_user_id that is not a whole number
// from 0 to 4294967295 (a negative one, a fraction, 2^32, a text, null)
// could not come back as sent, and makes the text no request. Absent, they
// are 0.
bool has_header_numbers(jsondoc_t& doc) {
    const jsonvalue_t* root = json_root(doc);
    for (const char* key : {"msg_seq_num", "msg_user_id"}) {
        const jsonvalue_t* value = jsonvalue_find(root, str_ref(key));
        if (!value) continue;
        if (jsonvalue_type(value) != JSONTYPE_Number) return false;
        const double n = jsonvalue_number_f64(value);
        if (!(n >= 0.0 && n <= double(UINT32_MAX)) || n != std::floor(n)) return false;
    }
    return true;
}

// The folders of SetOptions are full paths: a relative one would be taken
// against the program's working folder, and without a download folder the
// photos would go unasked to the fall-back folder. True when every folder
// given is absolute (the fall-back and backup folders may be empty: no
// backup); the first other one is logged.
bool has_absolute_paths(const msg_t* msg) {
    if (msg_id(msg) != GRIDMSG_SetOptions) return true;
    const msgdata_t* root = msg_data(msg);
    for (u32 key : {CAMERAKEY_DownloadPath, CAMERAKEY_FallbackPath, CAMERAKEY_BackupPath}) {
        string_scope_t path;
        if (!msgdata_get_str(root, nullptr, u16(key), path)) continue;
        if (string_is_empty(path) && key != CAMERAKEY_DownloadPath) continue;
        if (string_cstr(path)[0] == '/') continue;
        string_scope_t shown;
        log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "refusing %s that is not an absolute path: %s",
                  string_cstr(msg_field_name(u16(key))), log_clip(shown, path));
        return false;
    }
    return true;
}

// Handles SetConfig; true when the option was set.
bool set_config(const msg_t* msg) {
    const msgdata_t* root = msg_data(msg);
    string_t key, value;
    string_init(key);
    string_init(value);
    bool ok = msgdata_get_str(root, nullptr, u16(SYSTEMMSGKEY_ConfigKey), key) &&
              msgdata_get_str(root, nullptr, u16(SYSTEMMSGKEY_ConfigValue), value) && string_not_empty(key);
    if (ok) {
        config_t cfg;
        config_init(cfg);
        ok = config_bind(cfg, key, context_empty_string());
        if (ok) {
            config_set_value(cfg, value);
            string_scope_t key_shown, value_shown;
            log_print(LOGLEVEL_Info, LOGCATEGORY_App, "set config[%s]: %s", log_clip(key_shown, key),
                      log_clip(value_shown, value));
        }
        config_term(cfg);
    }
    string_term(key);
    string_term(value);
    return ok;
}

// One part of the task is done; at the last one the reply goes out and the
// task is freed.
void settle(api_t& api, task_t<apitask_t>* task, bool failed, const msg_t* reply) {
    if (task_decr(task, failed)) {
        api_send_reply(api, api.node, task, reply);
        tasktracker_discard(api.tasks, task);
    }
}

}  // namespace

namespace {

// Reasons a request is refused, and the count line of each.
enum : u32 { API_REFUSAL_Invalid, API_REFUSAL_Remote };
const char* const API_REFUSAL_COUNT_LINES[] = {
    "received %llu more invalid API requests from %s",
    "refused %llu more API requests from another computer: %s",
};

}  // namespace

void api_init(api_t& api) {
    refusals_init(api.refusals, LOGCATEGORY_Script, API_REFUSAL_COUNT_LINES, 2);
    msgnode_init(api.node);
    api.gnode = nullptr;
    msgbuilder_init(api.request_builder);
    msgbuilder_init(api.reply_builder);
    jsonwriter_init(api.writer);
    tasktracker_init(api.tasks);
}

void api_term(api_t& api) {
    zw_ASSERT(api.gnode == nullptr);
    for (u64 i = array_size(api.tasks.tasks); i-- > 0;) {
        task_t<apitask_t>* task = array_get(api.tasks.tasks, i);
        task_cancel(task);
        tasktracker_discard(api.tasks, task);
    }
    tasktracker_term(api.tasks);
    jsonwriter_term(api.writer);
    msgbuilder_term(api.reply_builder);
    msgbuilder_term(api.request_builder);
    msgnode_term(api.node);
    refusals_flush(api.refusals, true);
    refusals_term(api.refusals);
}

void api_flush_refusals(api_t& api) { refusals_flush(api.refusals, false); }

u32 api_channel(const api_t& api) { return msgnode_id(api.node); }

void api_open(api_t& api) {
    apicontext_t c;
    if (!c.ctx) return;
    grid_t& grid = c.ctx->grid;
    msgnode_set_name(msgnode_id(api.node), zw_STR("api"));
    msgnode_attach(api.node, api_handle_message, &api);
    msgnode_subscribe(api.node, msgnode_id(grid.node_relayevent));
    if (api.gnode) return;
    api.gnode = grid_find_node(grid, zw_STR("api"), true);
    if (!api.gnode) return;
    grid_mark_internal_node(grid, api.gnode);
    grid_set_relay_node(grid, api.gnode);
    grid_attach_node(grid, api.gnode, gridnode_key(*api.gnode), msgnode_id(api.node), nullptr, nullptr, nullptr);
    string_copy_cstr(api.gnode->name, "API");
    grid_node_updated(grid, api.gnode, true);
}

void api_close(api_t& api) {
    apicontext_t c;
    if (c.ctx && api.gnode) grid_detach_node(c.ctx->grid, api.gnode);
    api.gnode = nullptr;
    u64 count = array_size(api.tasks.tasks);
    if (count > 0) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Script, "discarding %llu API requests", (unsigned long long)count);
        for (task_t<apitask_t>* task : api.tasks.tasks) {
            task_cancel(task);
            api_send_reply(api, api.node, task, nullptr);
        }
        for (u64 i = array_size(api.tasks.tasks); i-- > 0;) {
            task_t<apitask_t>* task = array_get(api.tasks.tasks, i);
            if (task->num_pending == 0) tasktracker_discard(api.tasks, task);
        }
    }
    if (c.ctx) msgnode_unsubscribe(api.node, msgnode_id(c.ctx->grid.node_relayevent));
    msgnode_detach(api.node);
}

bool api_handle_request(api_t& api, const string_t& text, bool is_external, bool is_lightroom) {
    return api_process_request(api, text, nullptr, is_external, is_lightroom);
}

bool api_process_request(api_t& api, const string_t& text, const msg_t* script_request, bool is_external,
                         bool is_lightroom, bool from_remote) {
    jsondoc_t doc;
    json_init(doc);
    msgbuilder_lock(api.request_builder);
    msg_t* msg = nullptr;
    // A text holds one request: nothing but white space may follow it. The
    // reader's own report of a text that is no JSON waits for the gate below.
    // Its texts must be UTF-8: the reader would repair them, and a name
    // stored from them would not be what the client sent.
    const bool is_utf8 = utf8_is_valid(string_cstr(text), string_length(text));
    const bool parsed = is_utf8 && json_parse(doc, text, LOGLEVEL_Verbose);
    if (parsed && doc.end == string_length(text) && names_request(doc) && has_header_numbers(doc))
        msg = msg_from_json(api.request_builder, doc);
    // Only a request with a known id is taken: anything else is no request.
    if (!msg || msg_type(msg) != MSGTYPE_Request || msg_id(msg) == 0 || !msg_validate_ex(msg, true, false)) {
        // A client that repeats a malformed request is told once, then counted.
        const char* link = is_lightroom ? "the Lightroom link" : is_external ? "the External API" : "a script";
        if (refusals_note(api.refusals, link, API_REFUSAL_Invalid, LOGLEVEL_Error)) {
            // The first of a burst shows where the text stops being JSON.
            if (!is_utf8)
                log_print(LOGLEVEL_Error, LOGCATEGORY_Script, "received API request that is not UTF-8");
            else if (!parsed)
                json_parse(doc, text);
            string_scope_t shown;
            log_print(LOGLEVEL_Error, LOGCATEGORY_Script, "received invalid API request:\n%s", log_clip(shown, text));
        }
        msgbuilder_unlock(api.request_builder);
        json_term(doc);
        return false;
    }
    const bool is_ping = msg_id(msg) == GRIDMSG_NetworkPing;
    if (is_ping) msg->flags |= MSGFLAG_TransportLayer;
    {
        string_scope_t shown;
        log_print(is_ping ? LOGLEVEL_Trace : LOGLEVEL_Info, LOGCATEGORY_Script, "received API request:\n%s",
                  log_clip(shown, text));
    }

    task_t<apitask_t>* task = tasktracker_create(api.tasks);
    if (!task) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Script, "failed to create API request");
        msgbuilder_unlock(api.request_builder);
        json_term(doc);
        return false;
    }
    apitask_t& t = task->obj;
    t.is_external = is_external;
    t.is_lightroom = is_lightroom;
    t.msg_id = msg_id(msg);
    t.seq_num = msg_seq_num(msg);
    t.user_id = msg_user_id(msg);
    if (script_request) t.request = *script_request;

    bool failed = false;
    if (from_remote && touches_local_settings(msg)) {
        const char* name = string_cstr(msg_name(msg_id(msg)));
        if (refusals_note(api.refusals, name, API_REFUSAL_Remote, LOGLEVEL_Warning))
            log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "refusing API request from another computer: %s", name);
        failed = true;
    } else if (!has_absolute_paths(msg)) {
        failed = true;
    } else if (msg_id(msg) == SYSTEMMSG_SetConfig) {
        // The plug-in needs no internal tunables: the Lightroom link may not set them.
        failed = is_lightroom || !set_config(msg);
    } else if (msg_id(msg) == SYSTEMMSG_Shutdown) {
        log_print(LOGLEVEL_Info, LOGCATEGORY_App, "request to shutdown application");
        bool allowed = true;
        if (is_lightroom) {
            apicontext_t c;
            allowed = args_lightroom() && c.ctx && c.ctx->options.allowShutdownFromLightroom;
        }
        if (!allowed) {
            log_print(LOGLEVEL_Info, LOGCATEGORY_App, "ignoring Lightroom request to shutdown");
            failed = true;
        } else {
            // The shutdown has begun: a signal from now on ends a shutdown
            // that does not come to its end.
            applogic_restore_signals();
            // A quit, not an exit: in GUI mode the windows get their close
            // first, in which the main window saves its state.
            if (QCoreApplication::instance()) QCoreApplication::quit();
        }
    } else {
        apicontext_t c;
        failed = !c.ctx || !msgnode_send_request(api.node, msgnode_id(c.ctx->grid.node_grid), task->mapping, msg);
        if (!failed) {
            // The grid's reply settles the task.
            msgbuilder_unlock(api.request_builder);
            json_term(doc);
            return true;
        }
    }
    msgbuilder_unlock(api.request_builder);
    json_term(doc);
    settle(api, task, failed, nullptr);
    return true;
}

void api_handle_message(msgnode_t& node, msg_t* msg, void* userctx) {
    auto* api = static_cast<api_t*>(userctx);
    if (!api || !msg) return;
    apicontext_t c;
    if (!c.ctx) return;
    switch (msg_type(msg)) {
    case MSGTYPE_Event: {
        const bool liveview = msg_id(msg) == GRIDMSG_LiveviewUpdated;
        const bool to_lightroom = lrplugin_is_connected(c.ctx->lrplugin);
        const bool to_external =
            externalapi_is_open(c.ctx->externalapi) && (!liveview || c.ctx->options.apiLiveviewConsumer);
        const bool to_scripts = msgnode_num_subscribers(api->node) > 0;
        if (!to_lightroom && !to_external && !to_scripts) return;
        jsonwriter_lock(api->writer);
        const string_t& text = jsonwriter_write_msg(api->writer, msg, false);
        if (string_not_empty(text)) {
            if (api->gnode) api->gnode->bytes_sent += u32(string_length(text));
            if (!(msg_flags(msg) & MSGFLAG_TransportLayer) && log_is_enabled(LOGLEVEL_Trace, LOGCATEGORY_Script)) {
                string_scope_t shown;
                log_print(LOGLEVEL_Trace, LOGCATEGORY_Script, "sending API event:\n%s", log_clip(shown, text));
            }
            if (to_lightroom) lrplugin_publish_event(c.ctx->lrplugin, text);
            if (to_external) externalapi_publish_event(c.ctx->externalapi, text);
            if (to_scripts) {
                msgbuilder_lock(api->reply_builder);
                msg_t* event = nullptr;
                if (msgbuilder_begin(api->reply_builder, u16(PYTHONMSG_APIEvent), MSGDATATYPE_Object) &&
                    msgbuilder_add_str(api->reply_builder, u16(PYTHONMSGKEY_JSONContent), text) &&
                    msgbuilder_end(api->reply_builder, &event) && event)
                    msgnode_send_event(api->node, event);
                msgbuilder_unlock(api->reply_builder);
            }
        }
        jsonwriter_unlock(api->writer);
        return;
    }
    case MSGTYPE_Reply: {
        if (msg_src(msg) != msgnode_id(c.ctx->grid.node_grid)) return;
        task_t<apitask_t>* task = tasktracker_lookup(api->tasks, msg_user_id(msg));
        if (!task) return;
        settle(*api, task, msg_is_nack(msg), msg);
        return;
    }
    case MSGTYPE_Request: {
        string_t text;
        string_init(text);
        bool ok = msg_id(msg) == PYTHONMSG_APICommand &&
                  msgdata_get_str(msg_data(msg), nullptr, u16(PYTHONMSGKEY_JSONContent), text);
        if (ok) {
            string_t copy;
            string_init(copy);
            string_copy(copy, text);
            ok = api_process_request(*api, copy, msg, false, false);
            string_term(copy);
        }
        string_term(text);
        if (!ok) msgnode_send_nack(node, msg, nullptr);
        return;
    }
    default: return;
    }
}

void api_run_script(api_t& api, const string_t& path) {
    // A folder or a device is no script, however it opens.
    struct stat info;
    if (string_is_empty(path) || ::stat(string_cstr(path), &info) != 0 || !S_ISREG(info.st_mode)) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Script, "script file does not exist: %s", string_cstr(path));
        return;
    }
    apicontext_t c;
    bool sent = false;
    if (c.ctx) {
        const u32 thread_node = msgnode_id(applogic_start_python_thread(c.ctx->logic));
        // The reply does not come from the grid: it is ignored.
        msgbuilder_lock(api.request_builder);
        msg_t* msg = nullptr;
        sent = msgbuilder_begin(api.request_builder, u16(PYTHONMSG_RunScript), MSGDATATYPE_Object) &&
               msgbuilder_add_str(api.request_builder, u16(PYTHONMSGKEY_Script), path) &&
               msgbuilder_end(api.request_builder, &msg) && msg && msgnode_send_request(api.node, thread_node, 0, msg);
        msgbuilder_unlock(api.request_builder);
    }
    if (!sent) log_print(LOGLEVEL_Error, LOGCATEGORY_Script, "failed to start script execution");
}

void api_send_reply(api_t& api, msgnode_t& node, task_t<apitask_t>* task, const msg_t* reply) {
    apitask_t& t = task->obj;
    jsonwriter_lock(api.writer);
    string_t text;
    string_init(text);
    if (reply) {
        msgbuilder_lock(api.reply_builder);
        msg_t* copy = nullptr;
        if (msgbuilder_copy(api.reply_builder, reply, &copy) && copy) {
            copy->seq_num = t.seq_num;
            copy->user_id = t.user_id;
            string_copy(text, jsonwriter_write_msg(api.writer, copy, !t.is_lightroom));
        }
        msgbuilder_unlock(api.reply_builder);
    } else {
        jsonblock_t block;
        if (jsonwriter_begin(api.writer, JSONTYPE_Object, block, !t.is_lightroom)) {
            jsonwriter_set_str(api.writer, zw_STR("msg_type"), zw_STR("Reply"));
            jsonwriter_set_str(api.writer, zw_STR("msg_id"), msg_name(t.msg_id));
            jsonwriter_set_s64(api.writer, zw_STR("msg_seq_num"), t.seq_num);
            jsonwriter_set_s64(api.writer, zw_STR("msg_user_id"), t.user_id);
            jsonwriter_set_bool(api.writer, zw_STR("msg_result"), task_result(task));
            string_copy(text, jsonwriter_end(api.writer));
        }
    }
    jsonwriter_unlock(api.writer);

    string_scope_t shown;
    if (t.msg_id == GRIDMSG_NetworkPing) {
        log_print(LOGLEVEL_Trace, LOGCATEGORY_Script, "sending API reply:\n%s", log_clip(shown, text));
    } else if (t.msg_id == GRIDMSG_Synchronise) {
        log_print(
            LOGLEVEL_Info, LOGCATEGORY_Script,
            "sending API reply:\n{\n  \"msg_type\": \"Reply\",\n  \"msg_id\": \"Synchronise\",\n  \"msg_seq_num\": "
            "%u,\n  \"msg_user_id\": %u,\n  \"msg_result\": %s ...",
            t.seq_num, t.user_id, task_result(task) ? "true" : "false");
    } else {
        log_print(LOGLEVEL_Info, LOGCATEGORY_Script, "sending API reply:\n%s", log_clip(shown, text));
    }

    apicontext_t c;
    if (t.is_external) {
        if (c.ctx) externalapi_send_reply(c.ctx->externalapi, text);
    } else if (t.is_lightroom) {
        if (c.ctx) lrplugin_send_reply(c.ctx->lrplugin, text);
    } else {
        msgbuilder_lock(api.reply_builder);
        msg_t* out = nullptr;
        if (msgbuilder_begin(api.reply_builder, u16(PYTHONMSG_APICommand), MSGDATATYPE_Object) &&
            msgbuilder_add_str(api.reply_builder, u16(PYTHONMSGKEY_JSONContent), text) &&
            msgbuilder_end(api.reply_builder, &out) && out)
            msgnode_send_ack(node, &t.request, out);
        else
            msgnode_send_nack(node, &t.request, nullptr);
        msgbuilder_unlock(api.reply_builder);
    }
    string_term(text);
}

}  // namespace zw

// The script thread: queues RunScript requests as tasks and runs their
// scripts one after the other, oldest first.
#include "zw/app/pythonthread.h"

#include <pthread.h>

#include "zw/app/app_ag.h"
#include "zw/app/python.h"
#include "zw/core/debug.h"
#include "zw/core/inline/task.h"
#include "zw/core/msgbuilder.h"
#include "zw/core/msgdata.h"
#include "zw/core/msgnames.h"

namespace zw {

namespace {

struct pythontask_t {
    msg_t request;  // the RunScript request's header, for the reply
    string_t script;
    stringarray_t argv;
    stringarray_t locals;
};

struct pythonthread_t {
    msgbuilder_t builder;
    tasktracker_t<pythontask_t> tasks;
};

void pythonthread_reply_task(msgbuilder_t& builder, msgnode_t& node, task_t<pythontask_t>* task) {
    bool sent = false;
    if (task_result(task)) {
        msgbuilder_lock(builder);
        msg_t* reply = nullptr;
        sent = msgbuilder_begin(builder, msg_id(&task->obj.request), MSGDATATYPE_Object) &&
               msgbuilder_end(builder, &reply) && reply && msgnode_send_ack(node, &task->obj.request, reply);
        msgbuilder_unlock(builder);
    }
    if (!sent) msgnode_send_nack(node, &task->obj.request, nullptr);
}

// Answers a task whose pending count has dropped to 0, and frees it.
void finish_task(pythonthread_t& thread, msgnode_t& node, task_t<pythontask_t>* task) {
    pythonthread_reply_task(thread.builder, node, task);
    string_term(task->obj.script);
    stringarray_term(task->obj.argv);
    stringarray_term(task->obj.locals);
    tasktracker_discard(thread.tasks, task);
}

// Every queued task is refused unrun.
void pythonthread_cancel_tasks(pythonthread_t& thread, msgnode_t& node) {
    while (array_not_empty(thread.tasks.tasks)) {
        task_t<pythontask_t>* task = array_get(thread.tasks.tasks, 0);
        task_cancel(task);
        finish_task(thread, node, task);
    }
}

// Runs the queued scripts until none is left, a stop was asked for or the
// application quits; what is then still queued is refused.
void run_tasks(pythonthread_t& thread, msgnode_t& node) {
    pythonhandle_t handle;
    python_acquire(handle);
    string_scope_t result;
    while (!python_is_stopped(handle) && array_not_empty(thread.tasks.tasks) && !msgchannel_is_eom()) {
        task_t<pythontask_t>* task = array_get(thread.tasks.tasks, 0);
        pythontask_t& t = task->obj;
        const bool ok = python_run_script(handle, t.script, t.argv, t.locals, result);
        task_decr(task, !ok);
        finish_task(thread, node, task);
        // Requests that came while the script ran without taking messages
        // join the queue now, so that a stop refuses them too.
        msgchannel_dispatch(0, TIMEUNIT_Zero);
    }
    pythonthread_cancel_tasks(thread, node);
    if (python_is_stopped(handle)) python_clear_stop(handle);
    python_release(handle);
}

}  // namespace

void pythonthread_handle_request(msgnode_t& node, msg_t* msg, void* userctx) {
    auto& thread = *static_cast<pythonthread_t*>(userctx);
    if (msg_type(msg) != MSGTYPE_Request) {
        zw_ASSERT(false);
        return;
    }
    task_t<pythontask_t>* task = tasktracker_create(thread.tasks);
    if (!task) {
        msgnode_send_nack(node, msg, nullptr);
        return;
    }
    pythontask_t& t = task->obj;
    t.request = *msg;
    string_init(t.script);
    stringarray_init(t.argv);
    stringarray_init(t.locals);
    const msgdata_t* root = msg_data(msg);
    bool ok = msg_id(msg) == PYTHONMSG_RunScript && msgdata_copy_str(root, nullptr, u16(PYTHONMSGKEY_Script), t.script);
    if (ok) {
        msgdata_copy_astr(root, nullptr, u16(PYTHONMSGKEY_Argv), t.argv);
        msgdata_copy_astr(root, nullptr, u16(PYTHONMSGKEY_Locals), t.locals);
        // Parameters come as name and value pairs.
        ok = stringarray_size(t.locals) % 2 == 0;
    }
    if (!ok) {
        task_decr(task, true);
        finish_task(thread, node, task);
    }
}

void pythonthread_run(void* arg) {
    pthread_setname_np(pthread_self(), "zw script");
    const auto& args = *static_cast<pythonthread_args_t*>(arg);
    zw_ASSERT(args.node != nullptr);
    if (!args.node) return;
    msgnode_t& node = *args.node;
    pythonthread_t thread;
    msgbuilder_init(thread.builder);
    tasktracker_init(thread.tasks);
    pythonhandle_t handle;
    python_acquire(handle);
    python_set_api_node(handle, args.api_node);
    python_release(handle);
    msgnode_set_name(msgnode_id(node), zw_STR("pythonthread"));
    // The arguments lie on the starter's stack: not used after the attach.
    msgnode_attach(node, pythonthread_handle_request, &thread);
    for (;;) {
        msgchannel_dispatch(0, TIMEUNIT_Infinite);
        if (msgchannel_is_eom()) break;
        run_tasks(thread, node);
    }
    pythonthread_cancel_tasks(thread, node);
    msgbuilder_term(thread.builder);
    tasktracker_term(thread.tasks);
    msgnode_detach(node);
}

}  // namespace zw

// The built-in module apphooks: a script's output to the log, its requests
// to the API dispatcher with their replies, the dispatcher's events, and
// whether it may go on.
#include "python_internal.h"

#include "zw/app/app_ag.h"
#include "zw/core/datetime.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"

namespace zw {

namespace {

// The running script's state; the interpreter exists while a script calls.
python_t& state() {
    pythonhandle_t handle;
    python_t* py = python_acquire(handle);
    python_release(handle);
    return *py;
}

bool is_stopped(python_t& py) {
    std::lock_guard<std::mutex> lock(py.mutex);
    return py.is_stopped;
}

// Takes the oldest text of a queue as a str; an emptied queue starts over.
PyObject* take(stringarray_t& queue, u64& taken) {
    const string_t& text = stringarray_get(queue, taken);
    PyObject* result = PyUnicode_DecodeUTF8(string_cstr(text), Py_ssize_t(string_length(text)), "replace");
    taken += 1;
    if (taken == stringarray_size(queue)) {
        stringarray_clear(queue);
        taken = 0;
    }
    return result;
}

// The replies and events reach the script's thread alone: on any other
// thread a wait for them would never end. False, with RuntimeError set, on
// another thread.
bool on_script_thread(python_t& py) {
    unsigned long ident = 0;
    {
        std::lock_guard<std::mutex> lock(py.mutex);
        ident = py.thread_ident;
    }
    if (ident != 0 && ident == PyThread_get_thread_ident()) return true;
    PyErr_SetString(PyExc_RuntimeError, "apphooks may only be used from the script's thread");
    return false;
}

bool has_queued(const stringarray_t& queue, u64 taken) { return stringarray_size(queue) > taken; }

// One round of the thread's message loop, without the interpreter lock, so
// that a stop and the script's own threads can run meanwhile.
void dispatch(s64 count, u32 unit) {
    Py_BEGIN_ALLOW_THREADS;
    msgchannel_dispatch(count, unit);
    Py_END_ALLOW_THREADS;
}

// The text of a str argument as UTF-8; characters UTF-8 cannot carry are
// written as escapes, so that any output reaches the log.
PyObject* write(PyObject* args, const char* format, u32 level) {
    PyObject* text = nullptr;
    if (!PyArg_ParseTuple(args, format, &text)) return nullptr;
    PyObject* bytes = PyUnicode_AsEncodedString(text, "utf-8", "backslashreplace");
    if (!bytes) return nullptr;
    const u64 length = u64(PyBytes_GET_SIZE(bytes));
    python_write_log(level, PyBytes_AS_STRING(bytes), length);
    Py_DECREF(bytes);
    return PyLong_FromUnsignedLongLong(length);
}

PyObject* check_status(PyObject*, PyObject* args) {
    if (!PyArg_ParseTuple(args, ":check_status")) return nullptr;
    if (PyErr_CheckSignals() != 0) {
        PyErr_Clear();
        Py_RETURN_FALSE;
    }
    // The quit counts once it has reached the thread, even behind events the
    // script has not read.
    if (msgchannel_has_eom() || is_stopped(state())) Py_RETURN_FALSE;
    Py_RETURN_TRUE;
}

PyObject* write_stdout(PyObject*, PyObject* args) { return write(args, "U:write_stdout", LOGLEVEL_Info); }
PyObject* write_stderr(PyObject*, PyObject* args) { return write(args, "U:write_stderr", LOGLEVEL_Error); }

PyObject* send_request(PyObject*, PyObject* args) {
    const char* text = nullptr;
    if (!PyArg_ParseTuple(args, "s:send_request", &text)) return nullptr;
    python_t& py = state();
    if (!on_script_thread(py)) return nullptr;
    // A script alternates send_request and recv_reply.
    if (msgnode_num_outstanding(py.node) != 0 || has_queued(py.api_replies, py.replies_taken)) {
        PyErr_SetString(PyExc_RuntimeError, "send_request: the reply to the previous request was not received");
        return nullptr;
    }
    msgbuilder_lock(py.builder);
    msg_t* msg = nullptr;
    const bool sent = msgbuilder_begin(py.builder, u16(PYTHONMSG_APICommand), MSGDATATYPE_Object) &&
                      msgbuilder_add_str(py.builder, u16(PYTHONMSGKEY_JSONContent), string_scope_t(text)) &&
                      msgbuilder_end(py.builder, &msg) && msg && msgnode_send_request(py.node, py.api_node, 0, msg);
    msgbuilder_unlock(py.builder);
    if (!sent) {
        PyErr_SetString(PyExc_RuntimeError, "send_request: the request could not be sent");
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* recv_reply(PyObject*, PyObject* args) {
    if (!PyArg_ParseTuple(args, ":recv_reply")) return nullptr;
    python_t& py = state();
    if (!on_script_thread(py)) return nullptr;
    if (!has_queued(py.api_replies, py.replies_taken) && msgnode_num_outstanding(py.node) == 0) {
        PyErr_SetString(PyExc_RuntimeError, "recv_reply: no request awaits a reply");
        return nullptr;
    }
    // The wait ends with the reply, at quitting, or at a stop (whose
    // KeyboardInterrupt then ends the script).
    while (!has_queued(py.api_replies, py.replies_taken)) {
        if (msgchannel_is_eom() || is_stopped(py)) Py_RETURN_NONE;
        dispatch(50, TIMEUNIT_Milliseconds);
    }
    return take(py.api_replies, py.replies_taken);
}

PyObject* recv_event(PyObject*, PyObject* args) {
    if (!PyArg_ParseTuple(args, ":recv_event")) return nullptr;
    python_t& py = state();
    if (!on_script_thread(py)) return nullptr;
    if (!has_queued(py.api_events, py.events_taken)) dispatch(1, TIMEUNIT_Milliseconds);
    if (!has_queued(py.api_events, py.events_taken)) Py_RETURN_NONE;
    return take(py.api_events, py.events_taken);
}

PyMethodDef g_methods[] = {
    {"check_status", check_status, METH_VARARGS, "Check if app is still running"},
    {"write_stdout", write_stdout, METH_VARARGS, "Write output to application info log"},
    {"write_stderr", write_stderr, METH_VARARGS, "Write output to application error log"},
    {"send_request", send_request, METH_VARARGS, "Send request message to application API"},
    {"recv_reply", recv_reply, METH_VARARGS, "Receive response message from application API"},
    {"recv_event", recv_event, METH_VARARGS, "Receive event message from application API"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT,
    "apphooks",
    "Module that provides output to application log",
    -1,
    g_methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyObject* python_create_apphooks_module() { return PyModule_Create2(&g_module, 1013); }

}  // namespace zw

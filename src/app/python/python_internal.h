// The interpreter's state, shared by the interpreter's own sources. Python.h
// comes first, as CPython asks.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <mutex>

#include "zw/app/python.h"
#include "zw/core/msgbuilder.h"

namespace zw {

struct python_t {
    std::mutex mutex;  // guards is_running, is_stopped, run_count, thread_ident and script
    bool is_running;
    bool is_stopped;
    u64 run_count;               // runs started, to tell one run from the next
    unsigned long thread_ident;  // Python's ident of the thread inside the script, 0 outside it
    string_t script;             // the path of the running script
    bool is_initialised;         // CPython started
    u32 api_node;
    PyThreadState* saved_state;  // the starting thread's state, released after start-up
    string_t stdout_line;
    string_t stderr_line;
    msgnode_t node;  // "interp", attached while a script runs
    msgbuilder_t builder;
    // Texts received and not yet taken: the taken ones stay until all are.
    stringarray_t api_replies;
    u64 replies_taken;
    stringarray_t api_events;
    u64 events_taken;
};

bool python_init(python_t& py);
void python_term(python_t& py);
PyObject* python_create_apphooks_module();

}  // namespace zw

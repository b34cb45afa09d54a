// The embedded interpreter: start-up and shutdown, running one script,
// output to the log, stopping a script and reading its description.
#include "python_internal.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "zw/app/app_ag.h"
#include "zw/core/context.h"
#include "zw/core/debug.h"
#include "zw/core/file.h"
#include "zw/core/filename.h"
#include "zw/core/filesys.h"
#include "zw/core/log.h"
#include "zw/core/memory.h"
#include "zw/core/msgdata.h"
#include "zw/core/msgnames.h"

namespace zw {

namespace {

const char* const kRedirect =
    "import sys\nimport apphooks\nclass STDOUTCatcher:\n    def write(self, content):\n        return "
    "apphooks.write_stdout(content)\n    def flush(self):\n        pass\nclass STDERRCatcher:\n    def write(self, "
    "content):\n        return apphooks.write_stderr(content)\n    def flush(self):\n        pass\nsys.stdout = "
    "STDOUTCatcher()\nsys.stderr = STDERRCatcher()\nsys.stdout.encoding = 'utf-8'\nsys.stderr.encoding = "
    "'utf-8'\n";
const char* const kRestore = "import sys\nsys.stdout = sys.__stdout__\nsys.stderr = sys.__stderr__\n";

// A path or argument as Python sees file-system texts (undecodable bytes kept).
PyObject* fs_text(const string_t& text) {
    return PyUnicode_DecodeFSDefaultAndSize(string_cstr(text), Py_ssize_t(string_length(text)));
}

PyObject* utf8_text(const string_t& text) {
    return PyUnicode_DecodeUTF8(string_cstr(text), Py_ssize_t(string_length(text)), "surrogateescape");
}

// Appends a folder to sys.path.
void append_sys_path(const directory_t& folder) {
    PyObject* path = PySys_GetObject("path");
    PyObject* entry = PyUnicode_DecodeFSDefault(directory_cstr(folder));
    if (path && entry && PyList_Check(path)) PyList_Append(path, entry);
    Py_XDECREF(entry);
    PyErr_Clear();
}

void set_item(PyObject* dict, const char* key, PyObject* value) {
    if (value) PyDict_SetItemString(dict, key, value);
    Py_XDECREF(value);
}

void clear_queue(stringarray_t& queue, u64& taken) {
    stringarray_clear(queue);
    taken = 0;
}

// The whole of a line buffer, logged and emptied.
void flush_line(string_t& line, u32 level) {
    if (string_not_empty(line)) log_write_string(level, LOGCATEGORY_Script, line);
    string_clear(line);
}

// The script's globals and locals: one fresh dictionary, so that top-level
// names (functions, imports, parameters) are seen by the functions too.
PyObject* script_dictionary(const string_t& path, const stringarray_t& locals) {
    PyObject* dict = PyDict_New();
    if (!dict) return nullptr;
    PyDict_SetItemString(dict, "__builtins__", PyEval_GetBuiltins());
    set_item(dict, "__name__", PyUnicode_FromString("__main__"));
    set_item(dict, "__file__", fs_text(path));
    for (u64 i = 0; i + 1 < stringarray_size(locals); i += 2) {
        const string_t& name = stringarray_get(locals, i);
        const string_t& value = stringarray_get(locals, i + 1);
        PyObject* key = utf8_text(name);
        PyObject* text = utf8_text(value);
        if (key && text) PyDict_SetItem(dict, key, text);
        Py_XDECREF(key);
        Py_XDECREF(text);
        log_print(LOGLEVEL_Info, LOGCATEGORY_Script, "script parameter [%s]: \"%s\"", string_cstr(name),
                  string_cstr(value));
    }
    PyErr_Clear();
    return dict;
}

// sys.argv: the script's path, then its arguments.
void set_argv(const string_t& path, const stringarray_t& argv) {
    PyObject* list = PyList_New(0);
    if (!list) {
        PyErr_Clear();
        return;
    }
    PyObject* first = fs_text(path);
    if (first) PyList_Append(list, first);
    Py_XDECREF(first);
    for (u64 i = 0; i < stringarray_size(argv); ++i) {
        const string_t& arg = stringarray_get(argv, i);
        PyObject* item = fs_text(arg);
        if (item) PyList_Append(list, item);
        Py_XDECREF(item);
        log_print(LOGLEVEL_Info, LOGCATEGORY_Script, "script argv[%llu]: %s", (unsigned long long)i, string_cstr(arg));
    }
    PySys_SetObject("argv", list);
    Py_DECREF(list);
    PyErr_Clear();
}

}  // namespace

void* python_create() {
    auto* py = static_cast<python_t*>(
        memory_alloc(sizeof(python_t), alignof(python_t), memorytag("py "), MEMORYFLAG_ZeroClear));
    if (!py) return nullptr;
    new (&py->mutex) std::mutex();
    python_init(*py);
    return py;
}

void python_destroy(void* obj) {
    if (!obj) return;
    auto* py = static_cast<python_t*>(obj);
    python_term(*py);
    py->mutex.~mutex();
    memory_release(py);
}

python_t* python_acquire(pythonhandle_t& handle) {
    handle.impl = static_cast<python_t*>(context_get_slot(PYTHON_SLOT, python_create, python_destroy));
    return handle.impl;
}

void python_release(pythonhandle_t& handle) { handle.impl = nullptr; }

bool python_init(python_t& py) {
    py.is_running = false;
    py.is_stopped = false;
    py.run_count = 0;
    py.thread_ident = 0;
    string_init(py.script);
    py.is_initialised = false;
    py.api_node = 0;
    py.saved_state = nullptr;
    string_init(py.stdout_line);
    string_init(py.stderr_line);
    msgnode_init(py.node);
    msgbuilder_init(py.builder);
    stringarray_init(py.api_replies);
    stringarray_init(py.api_events);
    py.replies_taken = 0;
    py.events_taken = 0;

    // The built-in module is registered once per process: the table outlives
    // a shutdown of the interpreter.
    static bool registered = false;
    if (!registered) registered = PyImport_AppendInittab("apphooks", python_create_apphooks_module) == 0;

    // The interpreter keeps its own module search path (Debian's standard
    // library) and leaves the signals to the application.
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    config.install_signal_handlers = 0;
    filename_scope_t exe;
    filename_set_executable(exe);
    PyStatus status = PyConfig_SetBytesString(&config, &config.program_name, filename_cstr(exe));
    if (!PyStatus_Exception(status)) status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status)) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_Script, "failed to initialise python: %s",
                  status.err_msg ? status.err_msg : "unknown error");
        return false;
    }
    py.is_initialised = true;
    Py_XDECREF(PyImport_ImportModule("threading"));
    PyErr_Clear();

    directory_scope_t resources;
    directory_set_known(resources, DIRECTORYTYPE_AppResource);
    directory_scope_t libs, scripts;
    directory_copy_join(libs, resources, zw_STR("libs"));
    directory_copy_join(scripts, resources, zw_STR("scripts"));
    if (filesys_exists_directory(libs)) append_sys_path(libs);
    append_sys_path(scripts);

    py.saved_state = PyEval_SaveThread();
    log_print(LOGLEVEL_Info, LOGCATEGORY_Script, "python initialised");
    return true;
}

void python_term(python_t& py) {
    zw_ASSERT(!py.is_running);
    if (py.is_initialised) {
        PyEval_RestoreThread(py.saved_state);
        Py_FinalizeEx();
        py.is_initialised = false;
        py.saved_state = nullptr;
    }
    zw_ASSERT(stringarray_size(py.api_replies) == py.replies_taken);
    zw_ASSERT(stringarray_size(py.api_events) == py.events_taken);
    stringarray_term(py.api_replies);
    stringarray_term(py.api_events);
    msgbuilder_term(py.builder);
    msgnode_term(py.node);
    string_term(py.stdout_line);
    string_term(py.stderr_line);
    string_term(py.script);
}

void python_set_api_node(pythonhandle_t& handle, u32 api_node) {
    if (handle.impl) handle.impl->api_node = api_node;
}

bool python_run_script(pythonhandle_t& handle, const string_t& path, const stringarray_t& argv,
                       const stringarray_t& locals, string_t& result) {
    python_t* py = handle.impl;
    string_clear(result);
    if (!py || !py->is_initialised) return false;
    zw_ASSERT(stringarray_size(py->api_replies) == py->replies_taken);
    zw_ASSERT(stringarray_size(py->api_events) == py->events_taken);
    FILE* fp = std::fopen(string_cstr(path), "rb");
    if (!fp) return false;
    // A folder opens too, and runs as an empty script: it is no script.
    struct stat info;
    if (fstat(fileno(fp), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fclose(fp);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(py->mutex);
        py->is_running = true;
        py->run_count += 1;
        string_copy(py->script, path);
    }
    const PyGILState_STATE gil = PyGILState_Ensure();
    const int redirected = PyRun_SimpleString(kRedirect);
    if (redirected != 0)
        log_print(LOGLEVEL_Error, LOGCATEGORY_Script, "failed to redirect python output to log: %d", redirected);
    set_argv(path, argv);
    log_print(LOGLEVEL_Info, LOGCATEGORY_Script, "starting script: %s", string_cstr(path));
    PyObject* dict = script_dictionary(path, locals);
    if (!dict) log_print(LOGLEVEL_Error, LOGCATEGORY_Script, "failed to set script parameters");
    string_clear(py->stdout_line);
    string_clear(py->stderr_line);
    PyErr_Clear();

    msgnode_set_name(msgnode_id(py->node), zw_STR("interp"));
    msgnode_attach(py->node, python_handle_message, py);
    if (py->api_node) msgnode_subscribe(py->node, py->api_node);

    // From here a stop raises KeyboardInterrupt in this thread; one asked for
    // before the script began ends it at once.
    bool stopped_early = false;
    {
        std::lock_guard<std::mutex> lock(py->mutex);
        stopped_early = py->is_stopped;
        if (!stopped_early) py->thread_ident = PyThread_get_thread_ident();
    }
    PyObject* value = nullptr;
    if (stopped_early)
        PyErr_SetNone(PyExc_KeyboardInterrupt);
    else if (dict)
        value = PyRun_FileExFlags(fp, string_cstr(path), Py_file_input, dict, dict, 0, nullptr);
    else
        PyErr_NoMemory();
    {
        std::lock_guard<std::mutex> lock(py->mutex);
        py->thread_ident = 0;
    }
    // A stop that came as the script ended must not hit what follows.
    PyThreadState_SetAsyncExc(PyThread_get_thread_ident(), nullptr);

    if (py->api_node) msgnode_unsubscribe(py->node, py->api_node);
    msgnode_detach(py->node);
    if (msgnode_num_outstanding(py->node) != 0) {
        // A request left without its reply (the script was stopped, or did
        // not wait): the next script gets a node of its own, which that late
        // reply cannot reach.
        msgnode_term(py->node);
        msgnode_init(py->node);
    }
    flush_line(py->stdout_line, LOGLEVEL_Info);
    flush_line(py->stderr_line, LOGLEVEL_Error);

    if (value) {
        if (value == Py_None) {
            log_print(LOGLEVEL_Info, LOGCATEGORY_Script, "script completed");
        } else {
            PyObject* repr = PyObject_Repr(value);
            const char* text = repr ? PyUnicode_AsUTF8(repr) : nullptr;
            if (text) string_copy_cstr(result, text);
            Py_XDECREF(repr);
            log_print(LOGLEVEL_Info, LOGCATEGORY_Script, "script completed, result:\n%s", string_cstr(result));
        }
    } else if (PyErr_ExceptionMatches(PyExc_SystemExit)) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Script, "script exited");
    } else {
        string_copy_cstr(py->stderr_line, "script failed, reported error:\n");
        PyErr_PrintEx(0);
        flush_line(py->stderr_line, LOGLEVEL_Error);
    }
    const bool completed = value != nullptr;
    PyErr_Clear();
    Py_XDECREF(value);
    Py_XDECREF(dict);
    PyRun_SimpleString(kRestore);
    PyErr_Clear();
    PyGILState_Release(gil);
    std::fclose(fp);

    clear_queue(py->api_replies, py->replies_taken);
    clear_queue(py->api_events, py->events_taken);
    {
        std::lock_guard<std::mutex> lock(py->mutex);
        py->is_running = false;
    }
    return completed;
}

void python_handle_message(msgnode_t&, msg_t* msg, void* userctx) {
    auto* py = static_cast<python_t*>(userctx);
    if (!py || !msg) return;
    zw_ASSERT(py->is_running);
    string_scope_t text;
    const bool has_text = msgdata_get_str(msg_data(msg), nullptr, u16(PYTHONMSGKEY_JSONContent), text);
    if (msg_type(msg) == MSGTYPE_Event) {
        zw_ASSERT(msg_id(msg) == PYTHONMSG_APIEvent);
        if (msg_id(msg) == PYTHONMSG_APIEvent && has_text) stringarray_append(py->api_events, text);
    } else if (msg_type(msg) == MSGTYPE_Reply) {
        zw_ASSERT(msg_id(msg) == PYTHONMSG_APICommand);
        zw_ASSERT(stringarray_size(py->api_replies) == py->replies_taken);
        if (!has_text)
            string_copy_cstr(text,
                             "{ \"msg_type\": \"Reply\", \"msg_id\": 0, \"msg_seq_num\": 0, \"msg_result\": false }");
        stringarray_append(py->api_replies, text);
    }
}

void python_stop(pythonhandle_t& handle) {
    python_t* py = handle.impl;
    if (!py) return;
    u64 run = 0;
    unsigned long ident = 0;
    {
        std::lock_guard<std::mutex> lock(py->mutex);
        // Nothing runs: nothing to stop, and the next script runs as asked.
        if (!py->is_running) return;
        py->is_stopped = true;
        run = py->run_count;
        ident = py->thread_ident;
    }
    if (!ident || !py->is_initialised) return;
    // The interpreter lock first, then the mutex, as the script thread takes
    // them; the run may have ended meanwhile.
    const PyGILState_STATE gil = PyGILState_Ensure();
    bool same_run = false;
    {
        std::lock_guard<std::mutex> lock(py->mutex);
        same_run = py->is_running && py->run_count == run && py->thread_ident == ident;
    }
    if (same_run) PyThreadState_SetAsyncExc(ident, PyExc_KeyboardInterrupt);
    PyGILState_Release(gil);
}

bool python_is_stopped(pythonhandle_t& handle) {
    if (!handle.impl) return false;
    std::lock_guard<std::mutex> lock(handle.impl->mutex);
    return handle.impl->is_stopped;
}

void python_clear_stop(pythonhandle_t& handle) {
    if (!handle.impl) return;
    std::lock_guard<std::mutex> lock(handle.impl->mutex);
    handle.impl->is_stopped = false;
}

bool python_running_script(pythonhandle_t& handle, string_t& path) {
    string_clear(path);
    if (!handle.impl) return false;
    std::lock_guard<std::mutex> lock(handle.impl->mutex);
    if (!handle.impl->is_running) return false;
    string_copy(path, handle.impl->script);
    return true;
}

bool python_extract_script_docs(pythonhandle_t&, const string_t& path, string_t& text) {
    string_clear(text);
    textfile_t file;
    textfile_init(file);
    if (!textfile_load(file, path)) {
        textfile_term(file);
        return false;
    }
    // The first text between two triple double quotes, found by a plain
    // search: a regular expression recurses per character and overflows the
    // stack on a long description.
    const string_t& content = textfile_text(file);
    const char* begin = string_cstr(content);
    const char* end = begin + string_length(content);
    const std::string_view all(begin, size_t(end - begin));
    const size_t open = all.find("\"\"\"");
    const size_t close = open == std::string_view::npos ? open : all.find("\"\"\"", open + 3);
    const bool found = close != std::string_view::npos;
    if (found)
        string_copy_bytes(text, begin + open + 3, close - open - 3);
    else
        log_print(LOGLEVEL_Warning, LOGCATEGORY_Script, "unable to extract script docs markup");
    textfile_term(file);
    return found;
}

u64 python_write_log(u32 level, const char* text, u64 length) {
    pythonhandle_t handle;
    python_t* py = python_acquire(handle);
    if (!py) return length;
    string_t& line = level == LOGLEVEL_Error ? py->stderr_line : py->stdout_line;
    // Each line is an entry of its own, so that the entry's bound applies to
    // one line: a long text of many lines is logged whole. The text already
    // waiting was searched when it came; only the new text is, so that output
    // costs in step with its length.
    const char* p = text;
    const char* const end = text + length;
    string_scope_t entry;
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!nl) {
            string_append_bytes(line, p, u64(end - p));
            break;
        }
        if (string_is_empty(line)) {
            string_copy_bytes(entry, p, u64(nl - p));
            log_write_string(level, LOGCATEGORY_Script, entry);
        } else {
            string_append_bytes(line, p, u64(nl - p));
            log_write_string(level, LOGCATEGORY_Script, line);
            string_clear(line);
        }
        p = nl + 1;
    }
    if (string_length(line) >= PYTHON_MAX_PENDING_OUTPUT) {
        // Output that never ends its line is written out once it is this
        // long, so that it holds no more memory than that.
        log_write_string(level, LOGCATEGORY_Script, line);
        string_clear(line);
    }
    python_release(handle);
    return length;
}

}  // namespace zw

// The embedded Python interpreter that runs user scripts, and its module
// apphooks through which a script talks to the application. The interpreter
// is one process-wide state in the core's context slot 7, started by the
// first python_acquire and shut down when the core ends. This header holds no
// Python type: the interpreter's own sources alone include Python.h.
#pragma once

#include "zw/core/msg.h"
#include "zw/core/msgnode.h"
#include "zw/core/string.h"
#include "zw/core/stringarray.h"
#include "zw/core/types.h"

namespace zw {

struct python_t;

struct pythonhandle_t {
    python_t* impl = nullptr;
};

constexpr u32 PYTHON_SLOT = 7;

// Gets the state from context slot 7, creating and starting the interpreter
// on first use (on the calling thread). Releasing does nothing.
python_t* python_acquire(pythonhandle_t& handle);
void python_release(pythonhandle_t& handle);
// The slot's callbacks.
void* python_create();
void python_destroy(void* obj);

// The API dispatcher's node "api", which send_request addresses.
void python_set_api_node(pythonhandle_t& handle, u32 api_node);
// Runs one script file to its end on the calling thread (the script thread):
// argv are the extra command-line arguments, locals the parameters as name,
// value pairs. True when the script completed without an exception.
bool python_run_script(pythonhandle_t& handle, const string_t& path, const stringarray_t& argv,
                       const stringarray_t& locals, string_t& result);
// Handler of the running script's node "interp".
void python_handle_message(msgnode_t& node, msg_t* msg, void* userctx);
// Asks the running script to stop: check_status then answers False, and a
// KeyboardInterrupt is raised in the script. With no script running it
// changes nothing.
void python_stop(pythonhandle_t& handle);
bool python_is_stopped(pythonhandle_t& handle);
// The path of the script running now; false when none runs.
bool python_running_script(pythonhandle_t& handle, string_t& path);
void python_clear_stop(pythonhandle_t& handle);
// The script's description: the text between its first two triple quotes.
bool python_extract_script_docs(pythonhandle_t& handle, const string_t& path, string_t& text);
// Output of the script's sys.stdout (LOGLEVEL_Info) and sys.stderr
// (LOGLEVEL_Error): each complete line goes to the log as an entry of its
// own, the rest waits for its newline. The result is the length of the text.
u64 python_write_log(u32 level, const char* text, u64 length);
// Script output waiting for the end of its line is written out as an entry of
// its own once it is this long.
constexpr u64 PYTHON_MAX_PENDING_OUTPUT = 1048576;

}  // namespace zw

// The application logic: the run sequence that prepares every service, runs
// one mode and shuts down; the tick that the running mode calls; the worker
// threads it starts on demand and joins at shutdown.
#pragma once

#include <regex.h>

#include "zw/app/network.h"
#include "zw/core/corestats.h"
#include "zw/core/datetime.h"
#include "zw/core/msgbuilder.h"
#include "zw/core/msgnode.h"
#include "zw/core/string.h"
#include "zw/core/thread.h"
#include "zw/core/version.h"
#include "zw/grid/grid.h"

namespace zw {

class CLIApplication;
struct appgui_hooks_t;
struct options_t;

struct applogic_t {
    bool first_update;
    u64 start_ticks;
    f32 seconds;
    f32 pulse;
    bool lost_warning;
    bool validation_active;
    regex_t filename_regex;
    bool regex_compiled;  // filename_regex holds a compiled pattern to free
    u32 seen_network_status;
    u32 seen_network_port;
    string_t seen_network_address;
    version_t options_version;
    // A numbering mark was set back and waits to be saved; the timer spaces
    // those saves.
    bool numbering_dirty;
    stopwatch_t numbering_timer;
    // An unsaved change of the options (options_t::unsaved) is saved when
    // the quiet timer runs out, restarted by each further change, or at the
    // latest when the limit started by the first one does.
    bool options_unsaved_seen;
    version_t options_unsaved_version;
    stopwatch_t options_quiet_timer;
    stopwatch_t options_limit_timer;
    ratecounter_t rate;
    msgnode_t logic_node;
    msgnode_t image_node;
    msgnode_t barcode_node;
    msgnode_t script_node;
    msgnode_t backup_node;
    msgnode_t camera_node;
    thread_t image_thread;
    thread_t barcode_thread;
    thread_t script_thread;
    thread_t backup_thread;
    thread_t camera_thread;
    gridclient_t grid_client;
    gridstats_t grid_stats;
    // The shutdown went on without a script that would not end: its thread
    // is still running.
    bool script_left_running;
    CLIApplication* cli;
    // The window's listener while the window runs; null otherwise.
    const appgui_hooks_t* gui;
};

// The listener of a front end with a window (GUI mode, in the GUI library
// above this one): plain callbacks over its context pointer, filled by that
// front end and attached to the logic while its window runs. The grid
// callbacks and the tick reach the window only through it; a null callback
// is skipped.
struct appgui_hooks_t {
    void* ctx;
    void (*photo_taken)(void* ctx, gridphoto_t* photo);
    void (*wake_screensaver)(void* ctx);
    void (*photo_saved)(void* ctx, gridphoto_t* photo);
    void (*filename_validation_failed)(void* ctx, gridphoto_t* photo);
    // The plain text of the system clipboard.
    void (*clipboard_text)(void* ctx, string_t& out);
};

// Attaches the window's listener (null detaches it); the record must
// outlive the attachment.
void applogic_set_gui(applogic_t& logic, const appgui_hooks_t* hooks);
// The attached listener; null while no window runs.
const appgui_hooks_t* applogic_gui(const applogic_t& logic);
// True when Qt can find a display: DISPLAY, WAYLAND_DISPLAY or
// QT_QPA_PLATFORM set, or a -platform (or --platform) argument with its name.
bool applogic_has_display(int argc, char** argv);
// Puts the process back on the C locale (a Qt application object takes the
// user's); numbers are written and read with a point.
void applogic_set_c_locale();

void applogic_init(applogic_t& logic);
void applogic_term(applogic_t& logic);
// One mode of the program, run between the startup and the shutdown of the
// run sequence; its exit code.
using applogic_mode_fn = int (*)(applogic_t& logic, void* userctx);
// The run sequence: prepares every service, runs mode and shuts down; mode's
// exit code.
int applogic_run(applogic_t& logic, applogic_mode_fn mode, void* userctx);
// The run sequence's two halves, for the tests that tick without a mode.
void applogic_startup(applogic_t& logic);
void applogic_shutdown(applogic_t& logic);
// The settings files the shutdown writes (options, camera database, camera
// presets, script parameters), written now: also for a run that cannot reach
// its shutdown.
void applogic_save_settings();
// For a run that ends without its shutdown (the display went): stops the
// camera thread, then stores the exact next photo and batch numbers in the
// options file in place of the numbering marks, as the shutdown does.
void applogic_save_final_numbering(applogic_t& logic);
// The next photo sequence and batch numbers: the camera server's or the
// options' (as the grid last reported them), whichever is further.
void applogic_next_numbers(const options_t& options, u32& sequence, u32& batch);
// Command-line mode: runs the command-line application until it quits.
int applogic_run_cli(applogic_t& logic);
// The program's message when GUI mode is asked for without a display,
// printed and logged as an error; the exit code (1).
int applogic_no_display();
void applogic_handle_message(msgnode_t& node, msg_t* msg, void* userctx);
void applogic_on_signal(int sig);
// SIGINT and SIGTERM back to their default handling, once the shutdown has
// begun (whatever began it): a further signal then ends the process at once.
void applogic_restore_signals();
// The exit flag the signal handler sets.
bool applogic_exit_requested();
void applogic_clear_exit();

u32 applogic_tick(applogic_t& logic, s64 budget, u32 unit);

// Resting between ticks (command-line mode): when nothing in the tick is due,
// its loop sleeps until the first input of the main thread (a message on its
// channel, a request on a ZeroMQ input, a signal) or until the next timer of
// the tick runs out, instead of ticking again at once.
constexpr u32 APPLOGIC_MAX_REST_FDS = NETWORK_MAX_INPUTS + 3;
// The longest rest: the grid's own timers are shorter, this only bounds it.
constexpr s64 APPLOGIC_MAX_REST_MS = 1000;
struct applogicrest_t {
    s64 ms;                          // how long the loop may sleep; 0: tick again at once
    int fds[APPLOGIC_MAX_REST_FDS];  // readable descriptors that end the rest
    u32 num_fds;
    bool channel_polled;  // the main channel announces its messages on its descriptor
};
// Milliseconds until something in the tick is due, at most
// APPLOGIC_MAX_REST_MS; 0 when the next tick must run at once (the first
// tick, changed options, a signal, GRID networking or grid work in progress).
s64 applogic_rest_ms(applogic_t& logic);
// Begins a rest after a tick: fills rest with its length and the descriptors
// to watch. With rest.ms 0 nothing is armed and no applogic_rest_end is needed.
void applogic_rest_begin(applogic_t& logic, applogicrest_t& rest);
// Ends a rest begun with a length above 0 (input came or the time ran out).
void applogic_rest_end(applogicrest_t& rest);
// Sleeps through one rest in the calling thread (poll(2) on its descriptors);
// true when input ended it. For loops without an event loop of their own.
bool applogic_rest(applogic_t& logic);
f32 applogic_pulse(const applogic_t& logic);
void applogic_start_camera_thread(applogic_t& logic);
// Ends the camera thread (a download under way finishes) and hands what it
// sent on its way out to the grid, which then lets its local node go.
void applogic_stop_camera_thread(applogic_t& logic);
void applogic_compile_filename_validation(applogic_t& logic);
// Compiles pattern as the file-name validation does (POSIX extended, no
// sub-expression capture) only to check it: false, with the reason logged as
// a Warning, when it does not compile.
bool applogic_check_filename_regex(const string_t& pattern);
// The photo-saved check: false when validation is on and the name does not
// match the pattern in full (logged).
bool applogic_validate_photo_name(applogic_t& logic, const string_t& name, const string_t& path);

// Grid callbacks.
void applogic_on_photo_taken(void* userctx, gridphoto_t* photo);
void applogic_on_photo_added(void* userctx, gridphoto_t* photo);
void applogic_on_options_received(void* userctx, gridoptions_t* options);
void applogic_on_save_database(void* userctx);
void applogic_on_photo_saved(void* userctx, gridphoto_t* photo);

// Worker threads.
msgnode_t& applogic_start_image_thread(applogic_t& logic);
msgnode_t& applogic_start_barcode_thread(applogic_t& logic);
msgnode_t& applogic_start_backup_thread(applogic_t& logic);
// Starts the interpreter, then the script thread.
msgnode_t& applogic_start_python_thread(applogic_t& logic);
// Sends end-of-messages to every worker node.
void applogic_stop_workers(applogic_t& logic);
// Joins the workers; a script still running after 2 s is stopped first, and
// one still running after 10 s of being stopped is left running
// (script_left_running).
void applogic_join_workers(applogic_t& logic);
// Ends the process with code once its shutdown is done, without releasing
// anything more: for a script thread that was left running inside the
// interpreter.
[[noreturn]] void applogic_end_process(int code);

void imagethread_handle_request(msgnode_t& node, msg_t* msg, void* userctx);
void barcodethread_handle_request(msgnode_t& node, msg_t* msg, void* userctx);
void backupthread_handle_request(msgnode_t& node, msg_t* msg, void* userctx);

}  // namespace zw

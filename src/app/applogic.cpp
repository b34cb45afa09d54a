// The application logic: the run sequence, the tick and the grid callbacks.
#include "zw/app/applogic.h"

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <zmq.h>

#include "zw/app/app_ag.h"
#include "zw/app/appconstants.h"
#include "zw/app/appcontext.h"
#include "zw/app/args.h"
#include "zw/app/appnames.h"
#include "zw/app/cliapplication.h"
#include "zw/app/discovery.h"
#include "zw/camera/cameracontext.h"
#include "zw/core/context.h"
#include "zw/core/debug.h"
#include "zw/core/filesys.h"
#include "zw/core/log.h"
#include "zw/core/msgnames.h"

namespace zw {

namespace {

std::atomic<bool> g_exit_requested{false};
// Whether this request was reported: a tick after it reports the exit again
// without logging it again.
std::atomic<bool> g_exit_reported{false};
// Made readable by the signal handler, so that a rest ends on a signal that
// another thread received.
int g_signal_fd = -1;

// The clipboard autofill of the tick: the session name and the unique tag
// follow the clipboard's plain text while their options are on.
void autofill_from_clipboard(applogic_t& logic, options_t& options) {
    if (!options.autofillSessionName && !options.autofillUniqueTag) return;
    const appgui_hooks_t* hooks = logic.gui;
    if (!hooks || !hooks->clipboard_text) return;
    string_scope_t text;
    hooks->clipboard_text(hooks->ctx, text);
    if (string_is_empty(text)) return;
    bool changed = false;
    if (options.autofillSessionName && !string_eq(options.sessionName, text)) {
        string_copy(options.sessionName, text);
        log_print(LOGLEVEL_Info, LOGCATEGORY_App, "updating Session Name from clipboard: %s", string_cstr(text));
        changed = true;
    }
    if (options.autofillUniqueTag && !string_eq(options.uniqueTag, text)) {
        string_copy(options.uniqueTag, text);
        log_print(LOGLEVEL_Info, LOGCATEGORY_App, "updating Unique Tag from clipboard: %s", string_cstr(text));
        changed = true;
    }
    if (changed) options_notify_changed(options);
}

bool stats_float_differs(f32 a, f32 b) { return std::isnan(a) || std::isnan(b) || a != b; }

// The logic thread's ZeroMQ inputs besides the node listener, by slot: the
// sockets the tick reads, each while it waits for a request.
constexpr u32 APPINPUT_ExternalAPI = 0;
constexpr u32 APPINPUT_Lightroom = 1;  // the Lightroom link's request socket, while no reply is pending
static_assert(APPINPUT_Lightroom < NETWORK_MAX_INPUTS);

void input_sockets(void* userctx, networkinputs_t& inputs) {
    appcontext_t& ctx = *static_cast<appcontext_t*>(userctx);
    inputs.sockets[APPINPUT_ExternalAPI] = externalapi_input_socket(ctx.externalapi);
    inputs.sockets[APPINPUT_Lightroom] = lrplugin_input_socket(ctx.lrplugin);
}

// The last wait of a tick. It polls every ZeroMQ input of the logic thread
// (the node listener, the REP socket of the External API and the Lightroom
// link's request socket while each waits for a request) and the main
// channel's descriptor together, so that a request is read as soon as it
// arrives; without any such socket it is the channel's own wait. Either way
// the wait ends with the first input (a reply sent to the External API or to
// the plug-in among it), or when the budget is spent. network_receive waits
// on the same inputs.
void wait_for_input(network_t& network, externalapi_t& externalapi, lrplugin_t& lrplugin, stopwatch_t& sw, s64 budget,
                    u32 unit) {
    if (budget <= 0) {
        msgchannel_dispatch(0, TIMEUNIT_Zero);
        return;
    }
    for (;;) {
        if (!network_has_inputs(network)) {
            // What is queued for this thread goes first: a reply to a
            // waiting request among it frees its socket, and ends the wait.
            // (The poll below ends at once on a queued message.)
            const u32 replies = externalapi.reply_out;
            const u32 lightroom_replies = lrplugin.reply_out;
            msgchannel_dispatch(0, TIMEUNIT_Zero);
            if (externalapi.reply_out != replies || lrplugin.reply_out != lightroom_replies) return;
            const s64 remaining = stopwatch_remaining(sw, unit);
            if (remaining > 0) {
                msgchannel_dispatch(remaining, unit);
                // A reply from another thread is answered on this thread's
                // own channels: that answer goes out in this tick too.
                msgchannel_dispatch(0, TIMEUNIT_Zero);
            }
            return;
        }
        const s64 remaining_us = stopwatch_remaining(sw, TIMEUNIT_Microseconds);
        if (remaining_us <= 0) {
            msgchannel_dispatch(0, TIMEUNIT_Zero);
            return;
        }
        // Rounded up, so that a wait without input lasts the whole budget.
        const u32 ready = network_wait_for_input(network, long((remaining_us + 999) / 1000));
        if (ready != 0) {
            if (ready & (NETWORKINPUT_Socket << APPINPUT_ExternalAPI)) externalapi_read(externalapi);
            if (ready & (NETWORKINPUT_Socket << APPINPUT_Lightroom)) lrplugin_read(lrplugin);
            msgchannel_dispatch(0, TIMEUNIT_Zero);
            return;
        }
        // Timed out (the budget is checked again) or interrupted by a signal.
    }
}

}  // namespace

void applogic_init(applogic_t& logic) {
    logic.first_update = true;
    logic.start_ticks = 0;
    logic.seconds = 0;
    logic.pulse = 0;
    logic.lost_warning = false;
    logic.validation_active = false;
    logic.regex_compiled = false;
    logic.seen_network_status = 0;
    logic.seen_network_port = 0xFFFFFFFFu;
    string_init(logic.seen_network_address);
    version_init(logic.options_version);
    logic.numbering_dirty = false;
    stopwatch_init(logic.numbering_timer);
    logic.options_unsaved_seen = false;
    version_init(logic.options_unsaved_version);
    stopwatch_init(logic.options_quiet_timer);
    stopwatch_init(logic.options_limit_timer);
    ratecounter_init(logic.rate);
    for (msgnode_t* node : {&logic.logic_node, &logic.image_node, &logic.barcode_node, &logic.script_node,
                            &logic.backup_node, &logic.camera_node})
        msgnode_init(*node);
    for (thread_t* thread :
         {&logic.image_thread, &logic.barcode_thread, &logic.script_thread, &logic.backup_thread, &logic.camera_thread})
        thread_init(*thread);
    gridclient_init(logic.grid_client);
    logic.grid_stats = gridstats_t{};
    logic.script_left_running = false;
    logic.cli = nullptr;
    logic.gui = nullptr;
}

void applogic_term(applogic_t& logic) {
    zw_ASSERT(logic.cli == nullptr);
    zw_ASSERT(logic.gui == nullptr);
    string_term(logic.seen_network_address);
    version_term(logic.options_version);
    stopwatch_term(logic.numbering_timer);
    version_term(logic.options_unsaved_version);
    stopwatch_term(logic.options_quiet_timer);
    stopwatch_term(logic.options_limit_timer);
    if (logic.regex_compiled) regfree(&logic.filename_regex);
    logic.regex_compiled = false;
    for (msgnode_t* node : {&logic.logic_node, &logic.image_node, &logic.barcode_node, &logic.script_node,
                            &logic.backup_node, &logic.camera_node})
        msgnode_term(*node);
    for (thread_t* thread :
         {&logic.image_thread, &logic.barcode_thread, &logic.script_thread, &logic.backup_thread, &logic.camera_thread})
        thread_term(*thread);
    gridclient_term(logic.grid_client);
    ratecounter_term(logic.rate);
}

void applogic_set_gui(applogic_t& logic, const appgui_hooks_t* hooks) { logic.gui = hooks; }
const appgui_hooks_t* applogic_gui(const applogic_t& logic) { return logic.gui; }

void applogic_set_c_locale() { std::setlocale(LC_ALL, "C"); }

bool applogic_has_display(int argc, char** argv) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    // Qt takes "-platform name", with one dash or two, and no other form.
    for (int i = 1; i + 1 < argc && argv && argv[i]; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) return true;
    return false;
}

void applogic_handle_message(msgnode_t&, msg_t*, void*) {}

void applogic_on_signal(int sig) {
    if (sig != SIGINT && sig != SIGTERM) return;
    g_exit_requested.exchange(true);
    if (g_signal_fd >= 0) {
        const int saved = errno;
        const eventfd_t one = 1;
        if (::write(g_signal_fd, &one, sizeof(one)) < 0) {}  // a full counter is readable anyway
        errno = saved;
    }
}

void applogic_restore_signals() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

bool applogic_exit_requested() { return g_exit_requested.load(); }
void applogic_clear_exit() {
    g_exit_requested.store(false);
    g_exit_reported.store(false);
    eventfd_t drained = 0;
    if (g_signal_fd >= 0) eventfd_read(g_signal_fd, &drained);
}

void applogic_startup(applogic_t& logic) {
    const appconstants_t& constants = appconstants_get();
    appcontexthandle_t handle;
    appcontext_acquire(handle);
    api_t& api = *appcontext_api(handle);
    appbarcode_t& barcode = *appcontext_barcode(handle);
    grid_t& grid = *appcontext_grid(handle);
    options_t& options = *appcontext_options(handle);
    presets_t& presets = *appcontext_presets(handle);
    scriptparameters_t& parameters = *appcontext_scriptparameters(handle);

    logic.start_ticks = datetime_ticks();
    if (g_signal_fd < 0) g_signal_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    applogic_clear_exit();
    std::signal(SIGINT, applogic_on_signal);
    std::signal(SIGTERM, applogic_on_signal);
    appversion_parse(*appcontext_version(handle), constants.version);
    log_attach();
    app_log_os();
    appnames_register();
    gridmsg_register();
    gridkey_register();
    msgnode_set_name(msgnode_id(logic.logic_node), zw_STR("logic"));
    msgnode_attach(logic.logic_node, applogic_handle_message, &logic);
    network_set_inputs(*appcontext_network(handle), input_sockets, handle.impl);

    options_set_defaults(options);
    options_load(options);
    const bool db_migrated = options_migrate();
    if (args_grid()) {
        options.enableNetwork = true;
        log_print(LOGLEVEL_Info, LOGCATEGORY_App, "enabling option: GRID networking");
    }
    if (args_api()) {
        options.enableAPI = true;
        log_print(LOGLEVEL_Info, LOGCATEGORY_App, "enabling option: External API");
    }
    if (args_lightroom()) {
        options.enableLightroomPlugin = true;
        log_print(LOGLEVEL_Info, LOGCATEGORY_App, "enabling option: Lightroom plugin support");
    }
    presets_load(presets, filename_path(options.presetsFile));
    scriptparameters_load(parameters, filename_path(options.scriptParametersFile));

    logic.grid_client.userctx = &logic;
    logic.grid_client.photo_linked = applogic_on_photo_taken;
    logic.grid_client.photo_added = applogic_on_photo_added;
    logic.grid_client.options_updated = applogic_on_options_received;
    logic.grid_client.save_database = applogic_on_save_database;
    logic.grid_client.photo_saved = applogic_on_photo_saved;
    grid_add_client(grid, &logic.grid_client);
    grid_load_camera_db(grid, filename_path(options.databaseFile), db_migrated);
    grid_start(grid);
    api_open(api);
    appbarcode_open(barcode);
    ratecounter_start(logic.rate);
    app_set_library_paths();
    QCoreApplication::setApplicationName(QString::fromUtf8(string_cstr(constants.application_name)));
    QCoreApplication::setOrganizationName(QString::fromUtf8(string_cstr(constants.maker_name)));
    QCoreApplication::setOrganizationDomain(QString::fromUtf8(string_cstr(constants.maker_domain)));
    directory_scope_t resources;
    directory_set_known(resources, DIRECTORYTYPE_AppResource);
    QDir::setSearchPaths(QStringLiteral("icons"),
                         QStringList{QString::fromUtf8(directory_cstr(context_data_dir())),
                                     QString::fromUtf8(directory_cstr(resources)), QStringLiteral(":")});
}

namespace {

// Photos are numbered on the camera thread, ahead of what the grid has heard.
// While the program runs, the options file holds marks this far ahead of the
// numbers in use, moved on and saved before the numbers come near them: a run
// that ends without its last save (a kill, a power cut) resumes at the marks,
// past every number it handed out, leaving a gap but never a repeat. A clean
// exit stores the exact next numbers.
constexpr u32 NUMBERING_MARK_AHEAD = 100;

u32 numbers_ahead(u32 n, u32 ahead) { return n > UINT32_MAX - ahead ? UINT32_MAX : n + ahead; }

void keep_numbering_marks(applogic_t& logic, options_t& options, grid_t& grid) {
    // Only photos of cameras take numbers, and a camera is in the grid's list
    // before its first photo: a run that never sees a camera writes nothing.
    if (array_is_empty(grid_cameras(grid)) && options.sequenceMark == 0 && options.batchMark == 0) return;
    u32 sequence = 0, batch = 0;
    applogic_next_numbers(options, sequence, batch);
    bool save_now = false;
    for (auto [next, mark] : {std::pair{sequence, &options.sequenceMark}, std::pair{batch, &options.batchMark}}) {
        if (*mark < numbers_ahead(next, NUMBERING_MARK_AHEAD / 2)) {
            *mark = numbers_ahead(next, NUMBERING_MARK_AHEAD);
            save_now = true;
        } else if (*mark > numbers_ahead(next, NUMBERING_MARK_AHEAD)) {
            // The numbers were set back: the lower mark can wait for the timer.
            *mark = numbers_ahead(next, NUMBERING_MARK_AHEAD);
            logic.numbering_dirty = true;
        }
    }
    // The save changes no option: it does not count as an options change.
    if (save_now || (logic.numbering_dirty && !stopwatch_is_running(logic.numbering_timer))) {
        logic.numbering_dirty = false;
        const bool seen = version_eq(logic.options_version, options.changeVersion);
        options_save(options);
        if (seen) version_copy(logic.options_version, options.changeVersion);
        stopwatch_start(logic.numbering_timer, 2, TIMEUNIT_Seconds);
    }
}

// A change of the options made in memory (a panel of the window, the
// clipboard, a scanned barcode) is written to the file as the API's and the
// options dialog's changes are, so that a crash does not lose it: once the
// changes have stopped for OPTIONS_QUIET_MS (one save for a name typed
// letter by letter), and while they go on at least every OPTIONS_LIMIT_MS.
constexpr s64 OPTIONS_QUIET_MS = 1500;
constexpr s64 OPTIONS_LIMIT_MS = 10000;

void keep_options_saved(applogic_t& logic, options_t& options) {
    if (!options.unsaved) {
        logic.options_unsaved_seen = false;
        return;
    }
    if (!logic.options_unsaved_seen) {
        logic.options_unsaved_seen = true;
        stopwatch_start(logic.options_limit_timer, OPTIONS_LIMIT_MS, TIMEUNIT_Milliseconds);
    }
    if (version_update(logic.options_unsaved_version, options.changeVersion))
        stopwatch_start(logic.options_quiet_timer, OPTIONS_QUIET_MS, TIMEUNIT_Milliseconds);
    if (stopwatch_is_running(logic.options_quiet_timer) && stopwatch_is_running(logic.options_limit_timer)) return;
    logic.options_unsaved_seen = false;
    // The save changes no option: it does not count as an options change.
    const bool seen = version_eq(logic.options_version, options.changeVersion);
    options_save(options);
    if (seen) version_copy(logic.options_version, options.changeVersion);
}

// At the end of a run, once no thread hands out numbers any more: the exact
// next numbers replace the marks in the file.
void save_final_numbering(options_t& options) {
    u32 sequence = 0, batch = 0;
    applogic_next_numbers(options, sequence, batch);
    const bool marked = options.sequenceMark != 0 || options.batchMark != 0;
    if (!marked && sequence == options.sequenceNum && batch == options.batchNum) return;
    options.sequenceNum = sequence;
    options.batchNum = batch;
    options.sequenceMark = 0;
    options.batchMark = 0;
    options_save(options);
}

}  // namespace

void applogic_next_numbers(const options_t& options, u32& sequence, u32& batch) {
    cameracontexthandle_t camera;
    cameracontext_init(camera);
    sequence = std::max(options.sequenceNum, cameracontext_sequence_num(camera));
    batch = std::max(options.batchNum, cameracontext_batch_num(camera));
    cameracontext_term(camera);
}

void applogic_save_final_numbering(applogic_t& logic) {
    // The camera thread ends first (a download under way finishes): no photo
    // takes a number after the save.
    applogic_stop_camera_thread(logic);
    appcontexthandle_t handle;
    appcontext_acquire(handle);
    save_final_numbering(*appcontext_options(handle));
}

void applogic_save_settings() {
    appcontexthandle_t handle;
    appcontext_acquire(handle);
    grid_t& grid = *appcontext_grid(handle);
    options_t& options = *appcontext_options(handle);
    options_save(options);
    grid_save_camera_db(grid, filename_path(options.databaseFile));
    presets_save(*appcontext_presets(handle), filename_path(options.presetsFile));
    scriptparameters_save(*appcontext_scriptparameters(handle), filename_path(options.scriptParametersFile));
}

void applogic_shutdown(applogic_t& logic) {
    appcontexthandle_t handle;
    appcontext_acquire(handle);
    api_t& api = *appcontext_api(handle);
    grid_t& grid = *appcontext_grid(handle);

    // However the mode ended (a signal, the API's Shutdown, the window), a
    // signal during the shutdown ends the process.
    applogic_restore_signals();
    ratecounter_stop(logic.rate);
    log_detach();
    // The camera thread ends first, and the grid takes in what it sent on
    // its way out (the photos its last downloads saved) before the session
    // is saved.
    applogic_stop_camera_thread(logic);
    if (grid_local_node(grid)) grid_detach_node(grid, grid_local_node(grid));
    applogic_save_settings();
    log_flush();
    applogic_stop_workers(logic);
    msgnode_detach(logic.logic_node);
    grid_remove_client(grid, &logic.grid_client);
    appbarcode_close(*appcontext_barcode(handle));
    // The requests still waiting are answered (false) while their sockets
    // are open, so that their clients get the reply.
    api_close(api);
    externalapi_close(*appcontext_externalapi(handle));
    lrplugin_close(*appcontext_lrplugin(handle));
    network_close(*appcontext_network(handle));
    appbackup_close(*appcontext_backup(handle));
    grid_stop(grid);
    zw_ASSERT(msgchannel_num_attached() == 0);
    applogic_join_workers(logic);
    save_final_numbering(*appcontext_options(handle));
}

int applogic_run(applogic_t& logic, applogic_mode_fn mode, void* userctx) {
    applogic_startup(logic);
    zw_ASSERT(logic.cli == nullptr);
    zw_ASSERT(logic.gui == nullptr);
    const int result = mode(logic, userctx);
    applogic_shutdown(logic);
    // Everything is saved; a script that would not end keeps the rest of the
    // release from running.
    if (logic.script_left_running) applogic_end_process(result);
    return result;
}

int applogic_run_cli(applogic_t& logic) {
    logic.cli = new CLIApplication(*args_argc(), args_argv());
    applogic_set_c_locale();
    const int result = logic.cli->run();
    delete logic.cli;
    logic.cli = nullptr;
    return result;
}

int applogic_no_display() {
    // Qt would abort the process without a display, and skip the shutdown.
    // The log's Error line reaches the terminal too: the message once.
    log_print(LOGLEVEL_Error, LOGCATEGORY_App, "%s",
              "Pelloro5: no display found; start with --cli, or set QT_QPA_PLATFORM=offscreen");
    return 1;
}

f32 applogic_pulse(const applogic_t& logic) { return logic.pulse; }

u32 applogic_tick(applogic_t& logic, s64 budget, u32 unit) {
    appcontexthandle_t handle;
    appcontext_acquire(handle);
    appbackup_t& backup = *appcontext_backup(handle);
    Discovery* discovery = *appcontext_discovery(handle);
    externalapi_t& externalapi = *appcontext_externalapi(handle);
    grid_t& grid = *appcontext_grid(handle);
    lrplugin_t& lrplugin = *appcontext_lrplugin(handle);
    network_t& network = *appcontext_network(handle);
    options_t& options = *appcontext_options(handle);

    logic.seconds = datetime_from_ticks_f(i64(datetime_ticks() - logic.start_ticks), TIMEUNIT_Seconds);
    logic.pulse = (std::sin(logic.seconds * 6.2831855f) + 1.0f) * 0.5f;

    if (g_exit_requested.load()) {
        if (!g_exit_reported.exchange(true)) {
            log_print(LOGLEVEL_Info, LOGCATEGORY_App, "exit due to signal interrupt");
            applogic_restore_signals();
        }
        return APPEVENT_ExitRequested;
    }

    u32 events = logic.first_update ? APPEVENT_FirstUpdate : 0u;
    if (version_update(logic.options_version, options.changeVersion)) {
        appbackup_update(backup);
        network_update(network);
        discovery_update(discovery);
        externalapi_update(externalapi);
        lrplugin_update(lrplugin);
        applogic_compile_filename_validation(logic);
        events |= APPEVENT_OptionsChanged;
        if (options.enableAPI || options.enableNetwork || options.enableLightroomPlugin)
            macos_disable_app_nap();
        else
            macos_enable_app_nap();
    }
    if (logic.first_update) {
        // The start hands the loaded options to the grid: no change to save
        // (the options forced on by the command line are not written by it).
        const bool unsaved = options.unsaved;
        applogic_start_camera_thread(logic);
        externalapi_update(externalapi);
        applogic_compile_filename_validation(logic);
        options_notify_changed(options);
        options.unsaved = unsaved;
    }
    // Only GUI mode has a clipboard: in command-line mode this does nothing.
    autofill_from_clipboard(logic, options);

    stopwatch_t sw;
    stopwatch_init(sw);
    stopwatch_start(sw, budget, unit);
    msgchannel_dispatch(0, TIMEUNIT_Zero);
    network_receive(network, budget, unit);
    msgchannel_dispatch(0, TIMEUNIT_Zero);
    discovery_send(discovery);
    externalapi_read(externalapi);
    lrplugin_read(lrplugin);
    api_flush_refusals(*appcontext_api(handle));
    grid_tick(grid);
    wait_for_input(network, externalapi, lrplugin, sw, budget, unit);
    stopwatch_term(sw);

    if (grid_sequence_num(grid) != options.sequenceNum || grid_batch_num(grid) != options.batchNum) {
        options.sequenceNum = grid_sequence_num(grid);
        options.batchNum = grid_batch_num(grid);
        events |= APPEVENT_NumberingChanged;
    }
    keep_numbering_marks(logic, options, grid);
    keep_options_saved(logic, options);
    if (network_status(network) != logic.seen_network_status || network_port(network) != logic.seen_network_port ||
        !string_eq(network_address(network), logic.seen_network_address)) {
        logic.seen_network_status = network_status(network);
        logic.seen_network_port = network_port(network);
        string_copy(logic.seen_network_address, network_address(network));
        events |= APPEVENT_NetworkChanged;
    }
    const bool lost_warning = grid_warnings(grid)->flags[1] != 0;
    const gridstats_t& stats = *grid_stats(grid);
    const gridstats_t& seen = logic.grid_stats;
    if ((lost_warning != logic.lost_warning || stats.cameras_lost != seen.cameras_lost) &&
        (lost_warning || stats.cameras_lost > seen.cameras_lost))
        events |= APPEVENT_CameraLost;
    if (stats.cameras_connected != seen.cameras_connected || stats.cameras_present != seen.cameras_present ||
        stats.cameras_lost != seen.cameras_lost)
        events |= APPEVENT_CamerasChanged;
    if (stats.nodes_connected != seen.nodes_connected || stats.nodes_pending != seen.nodes_pending ||
        stats.nodes_reserved != seen.nodes_reserved)
        events |= APPEVENT_NodesChanged;
    if (stats.transfers_queued != seen.transfers_queued || stats.transfers_active != seen.transfers_active ||
        stats.transfer_progress != seen.transfer_progress)
        events |= APPEVENT_TransfersChanged;
    if (stats_float_differs(stats.receive_rate, seen.receive_rate) ||
        stats_float_differs(stats.send_rate, seen.send_rate))
        events |= APPEVENT_BandwidthChanged;
    if (ratecounter_tick(logic.rate))
        log_print(LOGLEVEL_Verbose, LOGCATEGORY_General, "app logic:     %.2f hz",
                  double(ratecounter_rate(logic.rate)));

    logic.first_update = false;
    logic.lost_warning = lost_warning;
    logic.grid_stats = stats;
    return events;
}

namespace {

// Milliseconds left on a running timer, rounded up so that a rest does not
// end just before it runs out; 0 when it has run out (or never started).
s64 remaining_ms(stopwatch_t& sw) {
    const i64 us = stopwatch_remaining(sw, TIMEUNIT_Microseconds);
    return us > 0 ? s64((us + 999) / 1000) : 0;
}

// Work of the grid that its tick moves on every pass: while any is there the
// loop ticks without rest.
bool grid_is_busy(const grid_t& grid) {
    return grid.nodes_changed || grid.cameras_changed || grid.disk_space_changed || grid.num_network_nodes > 0 ||
           array_not_empty(grid.transfer_queue) ||
           array_not_empty(grid.backup_queue) || stringarray_size(grid.restore_list) != 0;
}

}  // namespace

s64 applogic_rest_ms(applogic_t& logic) {
    if (g_exit_requested.load() || logic.first_update || logic.gui) return 0;
    appcontexthandle_t handle;
    appcontext_acquire(handle);
    grid_t& grid = *appcontext_grid(handle);
    network_t& network = *appcontext_network(handle);
    const options_t& options = *appcontext_options(handle);
    s64 ms = 0;
    // GRID networking keeps the tick's own pace: its nodes, reconnections
    // and discovery are looked after on every tick.
    if (version_eq(logic.options_version, options.changeVersion) && network_status(network) != NETWORKSTATUS_Up &&
        !grid_is_busy(grid)) {
        ms = APPLOGIC_MAX_REST_MS;
        const auto until = [&ms](stopwatch_t& sw) { ms = std::min(ms, remaining_ms(sw)); };
        until(grid.statistics_timer);
        until(grid.rate_timer);
        until(grid.ping_timer);
        if (grid.database_dirty) until(grid.database_timer);
        if (logic.numbering_dirty) until(logic.numbering_timer);
        if (options.unsaved) {
            until(logic.options_quiet_timer);
            until(logic.options_limit_timer);
        }
        until(network.update_timer);
    }
    return ms;
}

void applogic_rest_begin(applogic_t& logic, applogicrest_t& rest) {
    rest.ms = applogic_rest_ms(logic);
    rest.num_fds = 0;
    rest.channel_polled = false;
    if (rest.ms <= 0) return;
    appcontexthandle_t handle;
    appcontext_acquire(handle);
    network_t& network = *appcontext_network(handle);
    networkinputs_t inputs{};
    if (network.inputs) network.inputs(network.inputs_userctx, inputs);
    void* sockets[NETWORK_MAX_INPUTS + 1] = {network.socket};
    for (u32 i = 0; i < NETWORK_MAX_INPUTS; ++i) sockets[i + 1] = inputs.sockets[i];
    for (void* socket : sockets) {
        if (!socket) continue;
        // A ZeroMQ descriptor only tells of new input: what is there already
        // is asked for (which also clears the descriptor) before the rest.
        int events = 0;
        size_t size = sizeof(events);
        int fd = -1;
        size_t fd_size = sizeof(fd);
        if (zmq_getsockopt(socket, ZMQ_EVENTS, &events, &size) != 0 || (events & ZMQ_POLLIN) ||
            zmq_getsockopt(socket, ZMQ_FD, &fd, &fd_size) != 0 || fd < 0) {
            rest.ms = 0;
            break;
        }
        rest.fds[rest.num_fds++] = fd;
    }
    if (rest.ms > 0 && g_signal_fd >= 0) rest.fds[rest.num_fds++] = g_signal_fd;
    if (rest.ms > 0) {
        const int fd = msgchannel_poll_fd();
        if (fd >= 0) {
            if (msgchannel_poll_begin()) {
                rest.channel_polled = true;
                rest.fds[rest.num_fds++] = fd;
            } else {
                rest.ms = 0;  // a message is waiting
            }
        }
    }
    // A signal that came before its descriptor was watched.
    if (rest.ms > 0 && g_exit_requested.load()) {
        applogic_rest_end(rest);
        rest.ms = 0;
    }
    if (rest.ms <= 0) rest.num_fds = 0;
}

void applogic_rest_end(applogicrest_t& rest) {
    if (rest.channel_polled) msgchannel_poll_end();
    rest.channel_polled = false;
}

bool applogic_rest(applogic_t& logic) {
    applogicrest_t rest;
    applogic_rest_begin(logic, rest);
    if (rest.ms <= 0) return false;
    pollfd fds[APPLOGIC_MAX_REST_FDS];
    for (u32 i = 0; i < rest.num_fds; ++i) fds[i] = {rest.fds[i], POLLIN, 0};
    const int n = ::poll(fds, nfds_t(rest.num_fds), int(rest.ms));
    applogic_rest_end(rest);
    return n > 0;
}

void applogic_compile_filename_validation(applogic_t& logic) {
    logic.validation_active = false;
    appcontexthandle_t handle;
    appcontext_acquire(handle);
    const options_t& options = *appcontext_options(handle);
    if (options.validateFilenames && string_not_empty(options.filenameValidation) &&
        applogic_check_filename_regex(options.filenameValidation)) {
        // Names must match in full: the checked pattern, anchored at both ends.
        string_scope_t anchored;
        string_format(anchored, "^(%s)$", string_cstr(options.filenameValidation));
        regex_t compiled;
        if (regcomp(&compiled, string_cstr(anchored), REG_EXTENDED | REG_NOSUB) == 0) {
            if (logic.regex_compiled) regfree(&logic.filename_regex);
            logic.filename_regex = compiled;
            logic.regex_compiled = true;
            logic.validation_active = true;
        }
    }
}

bool applogic_check_filename_regex(const string_t& pattern) {
    regex_t compiled;
    const int error = regcomp(&compiled, string_cstr(pattern), REG_EXTENDED | REG_NOSUB);
    if (error == 0) {
        regfree(&compiled);
        return true;
    }
    char message[256];
    regerror(error, &compiled, message, sizeof(message));
    string_scope_t shown;
    log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "failed to compile filename validation regex: %s\nerror: %d - %s",
              log_clip(shown, pattern), error, message);
    return false;
}

bool applogic_validate_photo_name(applogic_t& logic, const string_t& name, const string_t& path) {
    if (!logic.validation_active) return true;
    const bool ok = regexec(&logic.filename_regex, string_cstr(name), 0, nullptr, 0) == 0;
    if (!ok)
        log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "photo filename validation failed for: %s", string_cstr(path));
    return ok;
}

void applogic_on_photo_taken(void* userctx, gridphoto_t* photo) {
    zw_ASSERT(userctx != nullptr);
    zw_ASSERT(photo != nullptr);
    if (!userctx) return;
    auto& logic = *static_cast<applogic_t*>(userctx);
    if (const appgui_hooks_t* hooks = logic.gui; hooks && hooks->photo_taken) hooks->photo_taken(hooks->ctx, photo);
}

void applogic_on_photo_added(void* userctx, gridphoto_t*) {
    zw_ASSERT(userctx != nullptr);
    if (!userctx) return;
    auto& logic = *static_cast<applogic_t*>(userctx);
    if (const appgui_hooks_t* hooks = logic.gui; hooks && hooks->wake_screensaver) hooks->wake_screensaver(hooks->ctx);
}

void applogic_on_options_received(void* userctx, gridoptions_t* grid_options) {
    if (!userctx || !grid_options) return;
    appcontexthandle_t handle;
    appcontext_acquire(handle);
    options_t& options = *appcontext_options(handle);
    options_apply_grid_options(options, *grid_options);
    options_save(options);
}

void applogic_on_save_database(void* userctx) {
    if (!userctx) return;
    appcontexthandle_t handle;
    appcontext_acquire(handle);
    grid_save_camera_db(*appcontext_grid(handle), filename_path(appcontext_options(handle)->databaseFile));
}

void applogic_on_photo_saved(void* userctx, gridphoto_t* photo) {
    zw_ASSERT(userctx != nullptr);
    zw_ASSERT(photo != nullptr);
    if (!userctx || !photo) return;
    auto& logic = *static_cast<applogic_t*>(userctx);
    const appgui_hooks_t* hooks = logic.gui;
    if (hooks && hooks->photo_saved) hooks->photo_saved(hooks->ctx, photo);
    if (!applogic_validate_photo_name(logic, photo->info.name, filename_path(photo->info.file)) && hooks &&
        hooks->filename_validation_failed)
        hooks->filename_validation_failed(hooks->ctx, photo);
}

}  // namespace zw

// The worker threads: image, barcode, backup, script and camera. Each owns
// one message node, attached on its own thread, and answers every request.
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "zw/app/app_ag.h"
#include "zw/app/appcontext.h"
#include "zw/app/applogic.h"
#include "zw/app/python.h"
#include "zw/app/pythonthread.h"
#include "zw/barcode/barcodescanner.h"
#include "zw/camera/camera_ag.h"
#include "zw/camera/photo.h"
#include "zw/cameraserver/cameraserver.h"
#include "zw/core/context.h"
#include "zw/core/datetime.h"
#include "zw/core/debug.h"
#include "zw/core/filesys.h"
#include "zw/core/log.h"
#include "zw/core/msgdata.h"
#include "zw/core/msgnames.h"
#include "zw/core/stringarray.h"
#include "zw/image/cachedimage.h"
#include "zw/image/imageresource.h"

namespace zw {

namespace {

// The name the system shows for the calling thread.
void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

struct imagethread_user_t {
    msgbuilder_t builder;
    directory_t cache;
};

struct barcodethread_user_t {
    msgbuilder_t builder;
    barcodescanner_t scanner;
};

// Refuses a message that is not the handler's request, as a failed check.
bool expect_request(msgnode_t& node, msg_t* msg, u32 id) {
    if (msg_type(msg) == MSGTYPE_Request && msg_id(msg) == id) return true;
    zw_ASSERT(false);
    if (msg_type(msg) == MSGTYPE_Request) msgnode_send_nack(node, msg, nullptr);
    return false;
}

bool get_str(const msg_t* msg, u32 field, string_t& out) {
    return msgdata_get_str(msg_data(msg), nullptr, u16(field), out);
}

bool get_flag(const msg_t* msg, u32 field) {
    bool value = false;
    msgdata_get_bool(msg_data(msg), nullptr, u16(field), value);
    return value;
}

// Deletes the thumbnail cache that earlier runs left, answering requests
// between the files. Stops at end-of-messages.
void clean_cache(const directory_t& cache) {
    stringarray_t files;
    stringarray_init(files);
    filesys_list_files_directory(cache, true, files);
    const u64 count = stringarray_size(files);
    if (count == 0) {
        if (filesys_exists_directory(cache)) filesys_delete_directory(cache);
        stringarray_term(files);
        return;
    }
    log_print(LOGLEVEL_Info, LOGCATEGORY_Image, "scheduling removal of %llu cached images", (unsigned long long)count);
    stopwatch_t sw;
    stopwatch_init(sw);
    stopwatch_start(sw, 0, TIMEUNIT_Infinite);
    for (u64 i = 0; i < count; ++i) {
        msgchannel_dispatch(10, TIMEUNIT_Milliseconds);
        if (msgchannel_is_eom()) break;
        const string_t& path = stringarray_get(files, i);
        log_print(LOGLEVEL_Verbose, LOGCATEGORY_Image, "deleting stale image cache: %s", string_cstr(path));
        filesys_delete(path);
    }
    log_print(LOGLEVEL_Info, LOGCATEGORY_Image, "image cache cleared in %.2f secs",
              double(stopwatch_elapsed_f(sw, TIMEUNIT_Seconds)));
    stopwatch_term(sw);
    stringarray_term(files);
}

void imagethread_run(void* arg) {
    name_thread("zw image");
    msgnode_t& node = *static_cast<msgnode_t*>(arg);
    imagethread_user_t user;
    msgbuilder_init(user.builder);
    directory_init(user.cache);
    directory_copy_join(user.cache, context_data_dir(), zw_STR("cache"));
    msgnode_set_name(msgnode_id(node), zw_STR("imagethread"));
    msgnode_attach(node, imagethread_handle_request, &user);
    clean_cache(user.cache);
    while (!msgchannel_is_eom()) msgchannel_dispatch(0, TIMEUNIT_Infinite);
    msgbuilder_term(user.builder);
    directory_term(user.cache);
    msgnode_detach(node);
}

void barcodethread_run(void* arg) {
    name_thread("zw barcode");
    msgnode_t& node = *static_cast<msgnode_t*>(arg);
    barcodethread_user_t user;
    msgbuilder_init(user.builder);
    barcodescanner_init(user.scanner);
    msgnode_attach(node, barcodethread_handle_request, &user);
    while (!msgchannel_is_eom()) msgchannel_dispatch(0, TIMEUNIT_Infinite);
    msgbuilder_term(user.builder);
    barcodescanner_term(user.scanner);
    msgnode_detach(node);
}

void backupthread_run(void* arg) {
    name_thread("zw backup");
    msgnode_t& node = *static_cast<msgnode_t*>(arg);
    msgbuilder_t builder;
    msgbuilder_init(builder);
    msgnode_set_name(msgnode_id(node), zw_STR("backupthread"));
    msgnode_attach(node, backupthread_handle_request, &builder);
    while (!msgchannel_is_eom()) msgchannel_dispatch(0, TIMEUNIT_Infinite);
    msgbuilder_term(builder);
    msgnode_detach(node);
}

// The camera thread runs the camera server on its node until end-of-messages.
void camerathread_run(void* arg) {
    name_thread("zw camera");
    msgnode_t& node = *static_cast<msgnode_t*>(arg);
    cameraserver_t server;
    cameraserver_init(server);
    cameraserver_run(server, node);
    cameraserver_term(server);
}

// arg: what the body gets, the node itself unless given.
msgnode_t& start_worker(thread_t& thread, msgnode_t& node, const char* what, const char* os_name, thread_fn fn,
                        void* arg = nullptr) {
    if (thread_is_running(thread)) return node;
    log_print(LOGLEVEL_Info, LOGCATEGORY_App, "starting %s thread", what);
    string_scope_t name(os_name);
    thread_start(thread, name, fn, arg ? arg : &node);
    msgnode_wait_attached(node, 0, TIMEUNIT_Infinite);
    return node;
}

}  // namespace

msgnode_t& applogic_start_image_thread(applogic_t& logic) {
    return start_worker(logic.image_thread, logic.image_node, "image", "zw image", imagethread_run);
}

msgnode_t& applogic_start_barcode_thread(applogic_t& logic) {
    return start_worker(logic.barcode_thread, logic.barcode_node, "barcode", "zw barcode", barcodethread_run);
}

msgnode_t& applogic_start_backup_thread(applogic_t& logic) {
    return start_worker(logic.backup_thread, logic.backup_node, "backup", "zw backup", backupthread_run);
}

msgnode_t& applogic_start_python_thread(applogic_t& logic) {
    if (thread_is_running(logic.script_thread)) return logic.script_node;
    // The interpreter starts here, on this thread, before its first script.
    pythonhandle_t python;
    python_acquire(python);
    python_release(python);
    appcontexthandle_t handle;
    appcontext_acquire(handle);
    pythonthread_args_t args{&logic.script_node, api_channel(*appcontext_api(handle))};
    return start_worker(logic.script_thread, logic.script_node, "python", "zw script", pythonthread_run, &args);
}

void applogic_start_camera_thread(applogic_t& logic) {
    if (thread_is_running(logic.camera_thread)) return;
    start_worker(logic.camera_thread, logic.camera_node, "camera", "zw camera", camerathread_run);
    appcontexthandle_t handle;
    appcontext_acquire(handle);
    grid_t& grid = *appcontext_grid(handle);
    options_t& options = *appcontext_options(handle);
    if (gridnode_t* local = grid_local_node(grid))
        grid_attach_node(grid, local, zw_STR("thread"), msgnode_id(logic.camera_node), nullptr, nullptr, nullptr);
    options_notify_changed(options);
    // The camera server numbers the photos: it is told the stored numbers as
    // it would be told a user's change.
    grid_set_sequence_num(grid, options.sequenceNum);
    grid_set_batch_num(grid, options.batchNum);
    grid_task_detect_cameras(grid);
}

void applogic_stop_camera_thread(applogic_t& logic) {
    if (!thread_is_running(logic.camera_thread)) return;
    log_print(LOGLEVEL_Info, LOGCATEGORY_App, "stopping camera thread");
    appcontexthandle_t handle;
    appcontext_acquire(handle);
    grid_t& grid = *appcontext_grid(handle);
    // The grid goes on listening until the thread has ended: what it sent on
    // its way out (the photos saved meanwhile) reaches the grid's records.
    msgchannel_send_eom(msgnode_id(logic.camera_node));
    thread_join(logic.camera_thread, 0, TIMEUNIT_Infinite);
    msgchannel_dispatch(0, TIMEUNIT_Zero);
    if (grid_local_node(grid)) grid_detach_node(grid, grid_local_node(grid));
}

void applogic_stop_workers(applogic_t& logic) {
    for (thread_t* thread : {&logic.image_thread, &logic.barcode_thread, &logic.script_thread, &logic.backup_thread,
                             &logic.camera_thread}) {
        msgnode_t* node = thread == &logic.image_thread     ? &logic.image_node
                          : thread == &logic.barcode_thread ? &logic.barcode_node
                          : thread == &logic.script_thread  ? &logic.script_node
                          : thread == &logic.backup_thread  ? &logic.backup_node
                                                            : &logic.camera_node;
        if (thread_is_running(*thread)) msgchannel_send_eom(msgnode_id(*node));
    }
}

namespace {

// A script that obeys the end of messages has 2 s to end; one that does not
// is then stopped with a KeyboardInterrupt, and the interrupt comes again
// every 2 s, so that a script that swallowed one still ends. The log says
// which script the shutdown waits for. A script still running after 10 s of
// interrupts (one that catches every one, or sits in one long call into C)
// is left running: false, and the shutdown goes on without it.
bool join_script_thread(thread_t& thread) {
    constexpr auto k_interval = std::chrono::seconds(2);
    constexpr auto k_interrupting = std::chrono::seconds(10);
    const auto start = std::chrono::steady_clock::now();
    const auto give_up = start + k_interval + k_interrupting;
    auto deadline = start + k_interval;
    bool warned = false;
    while (thread_is_running(thread)) {
        const auto now = std::chrono::steady_clock::now();
        if (now < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
            continue;
        }
        pythonhandle_t python;
        python_acquire(python);
        string_scope_t script;
        const bool running = python_running_script(python, script);
        if (now >= give_up) {
            log_print(LOGLEVEL_Warning, LOGCATEGORY_Script, "script did not end, shutting down without it: %s",
                      running ? string_cstr(script) : "(none)");
            python_release(python);
            return false;
        }
        if (running && !warned) {
            log_print(LOGLEVEL_Warning, LOGCATEGORY_Script, "waiting for script to end: %s", string_cstr(script));
            warned = true;
        }
        python_stop(python);
        python_release(python);
        deadline = std::min(now + k_interval, give_up);
    }
    thread_join(thread, 0, TIMEUNIT_Infinite);
    return true;
}

}  // namespace

void applogic_join_workers(applogic_t& logic) {
    for (thread_t* thread : {&logic.image_thread, &logic.barcode_thread, &logic.script_thread, &logic.camera_thread,
                             &logic.backup_thread}) {
        // A worker that has already ended is joined too: when a script is
        // left running the process ends without the release that would.
        if (thread == &logic.script_thread && thread_is_running(*thread))
            logic.script_left_running = !join_script_thread(*thread);
        else
            thread_join(*thread, 0, TIMEUNIT_Infinite);
    }
}

void applogic_end_process(int code) {
    // The script thread is still inside the interpreter: neither it nor the
    // interpreter can be ended under it, so nothing more is released; the
    // log reaches its file and the process ends.
    log_flush();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

void imagethread_handle_request(msgnode_t& node, msg_t* msg, void* userctx) {
    if (!expect_request(node, msg, IMAGEMSG_DecodeImage)) return;
    auto& user = *static_cast<imagethread_user_t*>(userctx);
    const msgdata_t* root = msg_data(msg);
    string_t filename, uuid;
    string_init(filename);
    string_init(uuid);
    u32 max_size = 0;
    const msgdata_t* max_node = msgdata_find(root, nullptr, u16(IMAGEMSGKEY_MaxTextureSize));
    if (!get_str(msg, IMAGEMSGKEY_ImageFilename, filename) || !get_str(msg, IMAGEMSGKEY_ImageUUID, uuid) || !max_node ||
        !msgdata_as_u32(max_node, max_size)) {
        msgnode_send_nack(node, msg, nullptr);
        string_term(filename);
        string_term(uuid);
        return;
    }
    cachedimage_t image;
    cachedimage_init(image);
    filename_scope_t source;
    filename_set(source, filename);
    u64 levels[CACHEDIMAGE_NUM_LEVELS] = {};
    u64 histogram = 0;
    bool ok = cachedimage_load(image, user.cache, source, uuid, max_size);
    if (ok) {
        // The levels first: a histogram of level 1 then counts the level
        // already decoded.
        for (u32 k = 0; k < CACHEDIMAGE_NUM_LEVELS; ++k)
            if (get_flag(msg, IMAGEMSGKEY_LoadTexture0 + k)) levels[k] = cachedimage_load_level(image, k);
        if (get_flag(msg, IMAGEMSGKEY_GenerateHistogram)) histogram = cachedimage_histogram(image);
        msgbuilder_lock(user.builder);
        msg_t* reply = nullptr;
        ok = msgbuilder_begin(user.builder, u16(IMAGEMSG_DecodeImage), MSGDATATYPE_Object);
        for (u32 k = 0; ok && k < CACHEDIMAGE_NUM_LEVELS; ++k)
            if (levels[k]) ok = msgbuilder_add_u64(user.builder, u16(IMAGEMSGKEY_TextureID0 + k), levels[k]);
        if (ok && histogram) ok = msgbuilder_add_u64(user.builder, u16(IMAGEMSGKEY_HistogramID), histogram);
        ok = ok && msgbuilder_end(user.builder, &reply) && reply && msgnode_send_ack(node, msg, reply);
        msgbuilder_unlock(user.builder);
    }
    if (!ok) {
        // Nobody takes the pins over: release them here.
        for (u64 id : levels) {
            if (!id) continue;
            imageresource_t r;
            imageresource_init(r);
            imageresource_unpin(r, id);
            imageresource_term(r);
        }
        if (histogram) {
            histogramresource_t r;
            histogramresource_init(r);
            histogramresource_unpin(r, histogram);
            histogramresource_term(r);
        }
        msgnode_send_nack(node, msg, nullptr);
    }
    // The decoded levels go to the GUI, which uploads them and lets them go:
    // none is kept here for later, nor the photo decoded to make them.
    cachedimage_discard(image);
    cachedimage_term(image);
    string_term(filename);
    string_term(uuid);
}

void barcodethread_handle_request(msgnode_t& node, msg_t* msg, void* userctx) {
    if (!expect_request(node, msg, BARCODEMSG_ScanBarcode)) return;
    auto& user = *static_cast<barcodethread_user_t*>(userctx);
    string_t filename, format, text, found;
    string_init(filename);
    string_init(format);
    string_init(text);
    string_init(found);
    bool ok = get_str(msg, BARCODEMSGKEY_BarcodeFilename, filename);
    get_str(msg, BARCODEMSGKEY_BarcodeFormat, format);
    string_t restriction;
    string_init(restriction);
    if (get_flag(msg, BARCODEMSGKEY_RestrictFormat)) string_copy(restriction, format);
    rect_t rect{};
    if (ok) {
        imageresource_t resource;
        imageresource_init(resource);
        ok = imageresource_load(resource, filename) && imageresource_ptr(resource) &&
             barcodescanner_scan(user.scanner, *imageresource_ptr(resource), restriction, text, found, rect);
        imageresource_term(resource);
    }
    if (ok) {
        msgbuilder_lock(user.builder);
        msg_t* reply = nullptr;
        ok = msgbuilder_begin(user.builder, u16(BARCODEMSG_ScanBarcode), MSGDATATYPE_Object) &&
             msgbuilder_add_str(user.builder, u16(BARCODEMSGKEY_BarcodeInfo), text) &&
             msgbuilder_add_str(user.builder, u16(BARCODEMSGKEY_BarcodeFormat), found) &&
             msgbuilder_add_f32(user.builder, u16(BARCODEMSGKEY_BarcodeLocationLeft), rect_left(rect)) &&
             msgbuilder_add_f32(user.builder, u16(BARCODEMSGKEY_BarcodeLocationTop), rect_top(rect)) &&
             msgbuilder_add_f32(user.builder, u16(BARCODEMSGKEY_BarcodeLocationRight), rect_right(rect)) &&
             msgbuilder_add_f32(user.builder, u16(BARCODEMSGKEY_BarcodeLocationBottom), rect_bottom(rect)) &&
             msgbuilder_end(user.builder, &reply) && reply && msgnode_send_ack(node, msg, reply);
        msgbuilder_unlock(user.builder);
    }
    if (!ok) msgnode_send_nack(node, msg, nullptr);
    string_term(restriction);
    string_term(filename);
    string_term(format);
    string_term(text);
    string_term(found);
}

namespace {

bool same_file(const string_t& a, const string_t& b) {
    struct stat sa, sb;
    return ::stat(string_cstr(a), &sa) == 0 && ::stat(string_cstr(b), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Copies the photo into the backup folder; true on success.
bool backup_photo(const string_t& source, const string_t& computed_name, const string_t& backup_path, bool overwrite) {
    if (string_is_empty(backup_path)) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_App, "backup directory not valid: %s", string_cstr(backup_path));
        return false;
    }
    // The name (the saved file's, with its "_N") comes from other programs
    // and computers: it is cleaned and must stay inside the backup folder.
    // A name that fits is kept as it is, so two photos keep two copies.
    string_scope_t name;
    string_copy(name, computed_name);
    string_scope_t relative;
    filename_scope_t destination;
    if (!filename_make_safe(name) ||
        !photo_compute_path(backup_path, name, context_empty_string(), false, relative, destination)) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_App, "backup name not valid: %s", string_cstr(computed_name));
        return false;
    }
    directory_scope_t folder;
    directory_set(folder, backup_path);
    if (!filesys_exists_directory(folder)) filesys_mkdir_directory(folder);
    if (!filesys_exists_directory(filename_directory(destination)))
        filesys_mkdir_directory(filename_directory(destination));
    if (filesys_exists(destination) && !overwrite) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_App, "skipping backup, photo already exists: %s",
                  filename_cstr(destination));
        return false;
    }
    // A backup folder that is the download folder would copy the photo onto
    // itself. The copy takes the name only when whole and on the disk: a
    // failure leaves any earlier copy as it was, and nothing under the name.
    if (same_file(source, filename_path(destination)) ||
        !filesys_copy_whole(filename_path(destination), source, overwrite)) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_App, "failed to back up photo: %s", filename_cstr(destination));
        return false;
    }
    log_print(LOGLEVEL_Info, LOGCATEGORY_App, "photo backed up: %s", filename_cstr(destination));
    return true;
}

}  // namespace

void backupthread_handle_request(msgnode_t& node, msg_t* msg, void* userctx) {
    if (!expect_request(node, msg, GRIDMSG_Backup)) return;
    auto& builder = *static_cast<msgbuilder_t*>(userctx);
    string_t key, source, name, path;
    string_init(key);
    string_init(source);
    string_init(name);
    string_init(path);
    bool ok = get_str(msg, CAMERAKEY_PhotoKey, key) && get_str(msg, CAMERAKEY_PhotoFilename, source) &&
              get_str(msg, CAMERAKEY_PhotoComputedName, name) && get_str(msg, CAMERAKEY_BackupPath, path);
    const bool overwrite = get_flag(msg, CAMERAKEY_OverwriteBackup);
    if (ok) ok = backup_photo(source, name, path, overwrite);
    msgbuilder_lock(builder);
    msg_t* reply = nullptr;
    bool built = msgbuilder_begin(builder, u16(GRIDMSG_Backup), MSGDATATYPE_Object) &&
                 msgbuilder_add_str(builder, u16(CAMERAKEY_PhotoSelection), zw_STR("Single")) &&
                 msgbuilder_add_str(builder, u16(CAMERAKEY_PhotoKey), key) && msgbuilder_end(builder, &reply) && reply;
    if (built)
        msgnode_send_reply(node, msg, reply, ok);
    else
        msgnode_send_nack(node, msg, nullptr);
    msgbuilder_unlock(builder);
    string_term(key);
    string_term(source);
    string_term(name);
    string_term(path);
}

}  // namespace zw

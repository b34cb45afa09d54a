// The barcode link.
#include "zw/app/appbarcode.h"

#include "zw/app/app_ag.h"
#include "zw/app/appcontext.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/core/msgdata.h"
#include "zw/core/msgnames.h"

namespace zw {

namespace {

// A barcode found becomes the current one: the option barcode takes its text
// (a change is pushed to the grid), and the numbers restart at first_num
// where the options ask for it.
void take_barcode(appcontexthandle_t& handle, const string_t& text, u32 first_num) {
    options_t& options = *appcontext_options(handle);
    grid_t& grid = *appcontext_grid(handle);
    // The option is written and announced only when the text differs. The restarts below run
    // either way, so scanning the same barcode again still restarts the numbers.
    if (!string_eq(text, options.barcode)) {
        string_copy(options.barcode, text);
        options_notify_changed(options);
    }
    if (options.resetSequenceNumOnEdit) grid_set_sequence_num(grid, first_num);
    if (options.resetBatchNumOnEdit) grid_set_batch_num(grid, first_num);
}

// Applies the outcome of a photo scan once its task has ended. A failed task, or a reply that
// lacks the text or the format, counts as no barcode, and the photo is told so too.
void finish_scan(task_t<gridphoto_t*>* task, const msg_t* reply) {
    gridphoto_t* photo = *task_obj(task);
    const msgdata_t* root = msg_data(reply);
    string_scope_t text, format;
    rect_t rect{};
    const bool found = task_result(task) && msgdata_get_str(root, nullptr, u16(BARCODEMSGKEY_BarcodeInfo), text) &&
                       msgdata_get_str(root, nullptr, u16(BARCODEMSGKEY_BarcodeFormat), format);
    if (found) {
        // The results of these reads are not checked, so a missing edge does not turn a found
        // barcode into a miss.
        msgdata_get_f32(root, nullptr, u16(BARCODEMSGKEY_BarcodeLocationLeft), rect.left);
        msgdata_get_f32(root, nullptr, u16(BARCODEMSGKEY_BarcodeLocationTop), rect.top);
        msgdata_get_f32(root, nullptr, u16(BARCODEMSGKEY_BarcodeLocationRight), rect.right);
        msgdata_get_f32(root, nullptr, u16(BARCODEMSGKEY_BarcodeLocationBottom), rect.bottom);
    }
    appcontexthandle_t handle;
    appcontext_acquire(handle);
    const options_t& options = *appcontext_options(handle);
    // Numbering restarts at 2 here, where the barcode came from an existing photo, and at 1 in
    // appbarcode_scan_frame, where it came from a camera image. This must run before the grid
    // call, which reads options.barcode and so gets the new text; on a miss it gets the previous
    // barcode with found false.
    if (found) take_barcode(handle, text, 2);
    grid_set_photo_barcode(*appcontext_grid(handle), photo, found, options.barcode, format, rect,
                           options.resetSequenceNumOnEdit, options.resetBatchNumOnEdit);
    string_scope_t shown;
    if (found)
        log_print(LOGLEVEL_Info, LOGCATEGORY_App, "scanned barcode from photo: \"%s\" - %s", log_clip(shown, text),
                  string_cstr(photo->info.name));
    else
        log_print(LOGLEVEL_Info, LOGCATEGORY_App, "no barcode found: %s", string_cstr(photo->info.name));
}

}  // namespace

void appbarcode_init(appbarcode_t& link) {
    msgnode_init(link.node);
    msgbuilder_init(link.builder);
    tasktracker_init(link.scans);
    barcodescanner_init(link.scanner);
}

void appbarcode_term(appbarcode_t& link) {
    // The link must have no scans left by now; appbarcode_close is what cancels and discards those
    // still waiting for a reply.
    zw_ASSERT(array_is_empty(link.scans.tasks));
    barcodescanner_term(link.scanner);
    tasktracker_term(link.scans);
    msgbuilder_term(link.builder);
    msgnode_term(link.node);
}

// From here replies reach appbarcode_handle_reply with the link's address as their context, so the
// link must stay in place until appbarcode_close detaches the node.
void appbarcode_open(appbarcode_t& link) {
    msgnode_set_name(msgnode_id(link.node), zw_STR("barcode"));
    msgnode_attach(link.node, appbarcode_handle_reply, &link);
}

void appbarcode_close(appbarcode_t& link) {
    const u64 count = array_size(link.scans.tasks);
    if (count > 0) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "discarding %llu barcode scan requests",
                  (unsigned long long)count);
        // Walks from the back so that removing an entry leaves the lower indexes valid: with 3
        // tasks it visits 2, 1, 0. The test compares before it decrements, so the unsigned counter
        // ends the loop at zero without another pass.
        for (u64 i = count; i-- > 0;) {
            task_t<gridphoto_t*>* task = array_get(link.scans.tasks, i);
            task_cancel(task);
            tasktracker_discard(link.scans, task);
        }
    }
    msgnode_detach(link.node);
}

// Sends the photo's file path and the format options to the barcode thread and returns without
// waiting. The outcome arrives later in appbarcode_handle_reply. A null photo is ignored.
void appbarcode_request_scan(appbarcode_t& link, gridphoto_t* photo) {
    if (!photo) return;
    appcontexthandle_t handle;
    appcontext_acquire(handle);
    const options_t& options = *appcontext_options(handle);
    msgnode_t& thread_node = applogic_start_barcode_thread(*appcontext_logic(handle));
    // The task carries the bare photo pointer, which finish_scan dereferences when the reply
    // comes, so the photo must live at least that long.
    task_t<gridphoto_t*>* task = tasktracker_create(link.scans);
    if (!task) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_App, "failed to create barcode request");
        return;
    }
    *task_obj(task) = photo;
    // The lock spans building and sending, since the message comes from the shared builder and is
    // used until the send returns. The chain stops at the first step that fails and leaves sent
    // false.
    msgbuilder_lock(link.builder);
    msg_t* msg = nullptr;
    const bool sent =
        msgbuilder_begin(link.builder, u16(BARCODEMSG_ScanBarcode), MSGDATATYPE_Object) &&
        msgbuilder_add_str(link.builder, u16(BARCODEMSGKEY_BarcodeFilename), filename_path(photo->info.file)) &&
        msgbuilder_add_str(link.builder, u16(BARCODEMSGKEY_BarcodeFormat), options.barcodeFormat) &&
        msgbuilder_add_bool(link.builder, u16(BARCODEMSGKEY_RestrictFormat), options.restrictBarcodeFormat) &&
        msgbuilder_end(link.builder, &msg) && msg &&
        msgnode_send_request(link.node, msgnode_id(thread_node), task->mapping, msg);
    msgbuilder_unlock(link.builder);
    // No reply will come for an unsent request, so its task is cancelled here. finish_scan does
    // not run and the photo's barcode is left as it was.
    if (!sent) {
        task_cancel(task);
        log_print(LOGLEVEL_Error, LOGCATEGORY_App, "failed to send barcode request");
    }
    // Reached after a successful send too, when the task must remain for appbarcode_handle_reply
    // to look up; it is the cancel above that marks an unsent one as over.
    tasktracker_discard(link.scans, task);
}

// Matches a reply to its request through the user id. A reply whose task is gone, such as one
// discarded on close, is dropped without touching any photo.
void appbarcode_handle_reply(msgnode_t&, msg_t* msg, void* userctx) {
    if (msg_type(msg) != MSGTYPE_Reply || msg_id(msg) != BARCODEMSG_ScanBarcode) {
        zw_ASSERT(false);
        return;
    }
    auto& link = *static_cast<appbarcode_t*>(userctx);
    task_t<gridphoto_t*>* task = tasktracker_lookup(link.scans, msg_user_id(msg));
    if (!task) return;
    // A refusal is passed into the task rather than handled here; finish_scan reads the outcome
    // back through task_result, and runs only when task_decr returns true.
    if (task_decr(task, msg_is_nack(msg))) finish_scan(task, msg);
    tasktracker_discard(link.scans, task);
}

// Scans one image directly on the calling thread with the link's own scanner, so there is no task
// or message and the result is returned at once. On a miss the options and the grid stay
// unchanged.
bool appbarcode_scan_frame(appbarcode_t& link, const image_t& image, gridcamera_t* camera) {
    appcontexthandle_t handle;
    appcontext_acquire(handle);
    const options_t& options = *appcontext_options(handle);
    string_scope_t restriction, text, format;
    // The restriction stays empty unless the option is on, so a stored format has no effect by
    // itself. The photo request sends the format and the flag separately instead.
    if (options.restrictBarcodeFormat) string_copy(restriction, options.barcodeFormat);
    rect_t rect{};
    const bool found = barcodescanner_scan(link.scanner, image, restriction, text, format, rect);
    if (found) {
        // Must come before grid_create_barcode, which is given options.barcode and not the scanned
        // text.
        take_barcode(handle, text, 1);
        grid_create_barcode(*appcontext_grid(handle), camera, options.barcode, format, rect);
    } else {
        log_print(LOGLEVEL_Info, LOGCATEGORY_App, "no barcode found");
    }
    return found;
}

}  // namespace zw

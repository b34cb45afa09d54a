// The GPU resource tracker: the GPU objects of grid cameras, grid photos and
// image files, their decode requests to the image thread and the purge of
// unused textures; and the GPU cameras' live-view textures.
#include "zw/gui/gpu/tracker.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "zw/gui/gpu/photo.h"
#include "zw/gui/scope.h"
#include "zw/app/appcontext.h"
#include "zw/app/applogic.h"
#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/core/memory.h"
#include "zw/core/msgnames.h"
#include "zw/grid/grid.h"

namespace zw {

namespace {

// An option's number: decimal digits after blanks and a sign, saturating
// at the type's limits; a text without digits (or a sign an unsigned number
// cannot take) reads 0.
template <typename T>
T parse_number(const string_t& text) {
    const char* p = string_cstr(text);
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '+') ++p;
    T value = 0;
    const auto [end, error] = std::from_chars(p, p + std::strlen(p), value);
    (void)end;
    if (error == std::errc::result_out_of_range)
        value = *p == '-' ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    else if (error != std::errc())
        value = 0;
    return value;
}

// The age limit in microseconds, saturating.
s64 seconds_to_us(s64 seconds) {
    constexpr s64 limit = INT64_MAX / 1000000;
    if (seconds > limit) return INT64_MAX;
    if (seconds < -limit) return -INT64_MAX;
    return seconds * 1000000;
}

s64 add_saturating(s64 a, s64 b) {
    s64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

// When the purge next has a level of the photo to let go outside a frame: one
// no view holds once its age limit has passed (at once for one a view
// claimed). A level a view holds goes in that view's next frame, whose purge
// follows its drawing. INT64_MAX for nothing.
s64 purge_due(const gpuphoto_t& photo, s64 age) {
    s64 due = INT64_MAX;
    for (const gputexture_t& level : photo.levels) {
        if (!gputexture_is_loaded(level) || level.view_refcount != 0) continue;
        due = std::min(due, level.claimed ? INT64_MIN : add_saturating(level.last_use, age));
    }
    return due;
}

// The purge; `histograms` false for a tick's. A view's frame stamps the
// histogram it shows, and no view holds it otherwise: frames alone purge
// histograms, or a display at rest would lose the one it shows.
void purge(gputracker_t& obj, bool histograms);

void remove_all(array_t<gpuphoto_t*>& array, gpuphoto_t* photo, bool& found) {
    for (u64 i = array_size(array); i-- > 0;) {
        if (array_get(array, i) == photo) {
            array_remove(array, i, 1);
            found = true;
        }
    }
}

// Releases the textures of a photo kept by its owner: their names belong to
// the context that goes with the last view.
void release_textures(gpuphoto_t& photo) {
    for (gputexture_t& level : photo.levels) {
        imageresource_reset(level.resource);
        gputexture_destroy(level);
        level.loaded = false;
    }
    photo.loaded = gpuphoto_loadedbits(photo);
    photo.requested = 0;
    photo.pending = 0;
}

void free_photos(array_t<gpuphoto_t*>& array) {
    for (gpuphoto_t* photo : array) gpuphoto_free(photo);
    array_clear(array);
}

void on_reply(msgnode_t& node, msg_t* msg, void* userctx);

}  // namespace

void gputracker_init(gputracker_t& obj, gpu_t* gpu) {
    obj.gpu = gpu;
    obj.on_loaded = nullptr;
    obj.loaded_ctx = nullptr;
    array_init(obj.cameras);
    array_init(obj.photos);
    array_init(obj.assets);
    array_init(obj.photos_loaded);
    array_init(obj.photos_pending);
    array_init(obj.deleted_assets);
    tasktracker_init(obj.requests);
    msgnode_init(obj.node);
    msgbuilder_init(obj.builder);
    config_init(obj.agelimit_option);
    config_init(obj.loadlimit_option);
    obj.age_limit = 0;
    obj.load_limit = GPUTRACKER_DEFAULT_LOAD_LIMIT;
    obj.is_started = false;
    obj.purge_due = INT64_MAX;
    obj.live_count = obj.live_bytes = 0;
    obj.upload_count = obj.upload_bytes = 0;
}

void gputracker_term(gputracker_t& obj) {
    zw_ASSERT(array_is_empty(obj.cameras));
    zw_ASSERT(array_is_empty(obj.photos));
    zw_ASSERT(array_is_empty(obj.assets));
    zw_ASSERT(array_is_empty(obj.photos_loaded));
    zw_ASSERT(array_is_empty(obj.photos_pending));
    zw_ASSERT(array_is_empty(obj.deleted_assets));
    // A node left attached for late replies goes now.
    if (msgnode_is_attached(obj.node)) msgnode_detach(obj.node);
    array_term(obj.cameras);
    array_term(obj.photos);
    array_term(obj.assets);
    array_term(obj.photos_loaded);
    array_term(obj.photos_pending);
    array_term(obj.deleted_assets);
    tasktracker_term(obj.requests);
    msgnode_term(obj.node);
    msgbuilder_term(obj.builder);
    config_term(obj.agelimit_option);
    config_term(obj.loadlimit_option);
}

void gputracker_start(gputracker_t& obj) {
    config_bind(obj.agelimit_option, zw_STR("zwpelloro.texture_agelimit"), zw_STR("10"));
    config_bind(obj.loadlimit_option, zw_STR("zwpelloro.texture_loadlimit"), zw_STR("4"));
    msgnode_set_name(msgnode_id(obj.node), zw_STR("gpu"));
    if (!msgnode_is_attached(obj.node)) msgnode_attach(obj.node, on_reply, &obj);
    obj.is_started = true;
}

void gputracker_stop(gputracker_t& obj) {
    const u64 num_tasks = array_size(obj.requests.tasks);
    if (num_tasks > 0) {
        log_print(LOGLEVEL_Warning, LOGCATEGORY_App, "discarding %llu GPU photo requests",
                  (unsigned long long)num_tasks);
        while (array_not_empty(obj.requests.tasks)) {
            task_t<gpuphoto_t*>* task = array_get(obj.requests.tasks, array_size(obj.requests.tasks) - 1);
            task_cancel(task);
            tasktracker_discard(obj.requests, task);
        }
    }
    for (gpucamera_t* camera : obj.cameras) gpucamera_free(camera);
    array_clear(obj.cameras);
    free_photos(obj.photos);
    free_photos(obj.deleted_assets);
    for (gpuphoto_t* asset : obj.assets) release_textures(*asset);
    array_clear(obj.photos_loaded);
    array_clear(obj.photos_pending);
    // Assets in use stay with their owners, without textures.
    obj.is_started = false;
    obj.purge_due = INT64_MAX;
    // Replies still on their way are read by the node (and their pins
    // released) before it goes; without any it goes now.
    if (msgnode_num_outstanding(obj.node) == 0) msgnode_detach(obj.node);
}

gpucamera_t* gputracker_camera(gputracker_t& obj, gridcamera_t* camera) {
    if (!camera) return nullptr;
    while (camera->index >= array_size(obj.cameras))
        if (!array_append(obj.cameras, static_cast<gpucamera_t*>(nullptr))) return nullptr;
    gpucamera_t*& slot = array_lock(obj.cameras, camera->index);
    if (!slot) {
        slot = gpucamera_alloc(obj.gpu);
        if (!slot) return nullptr;
        slot->gridobj = camera;
    }
    zw_ASSERT(gpucamera_gridobj(*slot) == camera);
    return slot;
}

gpuphoto_t* gputracker_photo(gputracker_t& obj, gridphoto_t* photo) {
    if (!photo || !photo->is_saved) return nullptr;
    while (photo->index >= array_size(obj.photos))
        if (!array_append(obj.photos, static_cast<gpuphoto_t*>(nullptr))) return nullptr;
    gpuphoto_t*& slot = array_lock(obj.photos, photo->index);
    if (!slot) {
        slot = gpuphoto_alloc(obj.gpu);
        if (!slot) return nullptr;
        gpuphoto_set_gridobj(*slot, photo);
    }
    zw_ASSERT(gpuphoto_gridobj(*slot) == photo);
    return slot;
}

gpuphoto_t* gputracker_new_asset(gputracker_t& obj) {
    gpuphoto_t* photo = gpuphoto_alloc(obj.gpu);
    if (!photo) return nullptr;
    if (!array_append(obj.assets, photo)) {
        gpuphoto_free(photo);
        return nullptr;
    }
    return photo;
}

void gputracker_delete_asset(gputracker_t& obj, gpuphoto_t* photo) {
    if (!photo) return;
    bool found = false;
    remove_all(obj.assets, photo, found);
    zw_ASSERT(found);
    // A queued request of the asset is not sent any more.
    bool queued = false;
    remove_all(obj.photos_pending, photo, queued);
    remove_all(obj.photos_loaded, photo, queued);
    // A request in flight still names it: it stays (unread) until the reply.
    for (task_t<gpuphoto_t*>* task : obj.requests.tasks)
        if (task->obj == photo) task->obj = nullptr;
    // Once stopped, no frame would free it later (its textures went at the stop).
    if (!obj.is_started || !array_append(obj.deleted_assets, photo)) {
        gpuphoto_free(photo);
        return;
    }
    obj.purge_due = INT64_MIN;
}

bool gputracker_queue_photo(gputracker_t& obj, gpuphoto_t* photo) {
    if (array_size(obj.photos_pending) > obj.load_limit) return false;
    if (msgnode_num_outstanding(obj.node) > obj.load_limit) return false;
    return array_append(obj.photos_pending, photo);
}

void gputracker_send_requests(gputracker_t& obj) {
    if (config_has_changed(obj.loadlimit_option))
        obj.load_limit = parse_number<u32>(config_value(obj.loadlimit_option));
    if (array_is_empty(obj.photos_pending)) return;
    u32 image_node = 0;
    {
        appscope_t scope;
        image_node = msgnode_id(applogic_start_image_thread(scope.logic()));
    }
    u64 i = 0;
    for (; i < array_size(obj.photos_pending); ++i) {
        gpuphoto_t* photo = array_get(obj.photos_pending, i);
        zw_ASSERT(photo != nullptr);
        if (!photo) continue;
        zw_ASSERT(!photo->gridobj || photo->gridobj->info.is_image);
        task_t<gpuphoto_t*>* task = tasktracker_create(obj.requests);
        if (!task) {
            log_print(LOGLEVEL_Error, LOGCATEGORY_App, "failed to create GPU photo request");
            break;
        }
        task->obj = photo;
        msgbuilder_lock(obj.builder);
        msg_t* msg = nullptr;
        const bool written = gpuphoto_write_request(*photo, obj.builder, &msg);
        const bool sent = written && msgnode_send_request(obj.node, image_node, task->mapping, msg);
        msgbuilder_unlock(obj.builder);
        if (!sent) {
            // The bits go back to free: the photo asks again on a later frame.
            gpuphoto_request_not_sent(*photo);
            task_decr(task, true);
            log_print(LOGLEVEL_Error, LOGCATEGORY_App, "failed to send GPU photo request");
        }
        tasktracker_discard(obj.requests, task);
    }
    // Photos dropped from the queue ask again on a later frame.
    for (; i < array_size(obj.photos_pending); ++i) {
        gpuphoto_t* photo = array_get(obj.photos_pending, i);
        if (photo) photo->requested = 0;
    }
    array_clear(obj.photos_pending);
}

void gputracker_purge(gputracker_t& obj) { purge(obj, true); }

void gputracker_tick(gputracker_t& obj) {
    // A changed age limit moves what is due: the purge reads it at once.
    if (obj.is_started && (datetime_unix_us() > obj.purge_due || config_has_changed(obj.agelimit_option)))
        purge(obj, false);
}

namespace {

void purge(gputracker_t& obj, bool histograms) {
    if (config_has_changed(obj.agelimit_option)) obj.age_limit = parse_number<s64>(config_value(obj.agelimit_option));
    const s64 now = datetime_unix_us();
    const s64 age = seconds_to_us(obj.age_limit);
    const s64 before =
        age >= 0 ? (now < INT64_MIN + age ? INT64_MIN : now - age) : (now > INT64_MAX + age ? INT64_MAX : now - age);
    s64 due = INT64_MAX;
    for (u64 i = 0; i < array_size(obj.photos_loaded);) {
        gpuphoto_t* photo = array_get(obj.photos_loaded, i);
        if (gpuphoto_purge(*photo, before, histograms)) {
            array_remove(obj.photos_loaded, i, 1);
        } else {
            due = std::min(due, purge_due(*photo, age));
            ++i;
        }
    }
    for (u64 i = 0; i < array_size(obj.deleted_assets);) {
        gpuphoto_t* photo = array_get(obj.deleted_assets, i);
        if (gpuphoto_purge(*photo, INT64_MAX)) {
            array_remove(obj.deleted_assets, i, 1);
            gpuphoto_free(photo);
        } else {
            // Whatever of it no view holds goes at the next tick.
            if (purge_due(*photo, age) != INT64_MAX) due = INT64_MIN;
            ++i;
        }
    }
    obj.purge_due = due;
}

}  // namespace

void gputracker_on_reply(msgnode_t& node, msg_t* msg, void* userctx) { on_reply(node, msg, userctx); }

namespace {

void on_reply(msgnode_t& node, msg_t* msg, void* userctx) {
    zw_ASSERT(msg != nullptr && userctx != nullptr);
    if (!msg || !userctx) return;
    gputracker_t& obj = *static_cast<gputracker_t*>(userctx);
    zw_ASSERT(msg_type(msg) == MSGTYPE_Reply);
    task_t<gpuphoto_t*>* task =
        msg_type(msg) == MSGTYPE_Reply ? tasktracker_lookup(obj.requests, msg_user_id(msg)) : nullptr;
    if (!task || msg_id(msg) != IMAGEMSG_DecodeImage) {
        // Nobody reads it: its pins go now (a late reply after the stop, an
        // unknown id).
        if (msg_id(msg) == IMAGEMSG_DecodeImage) gpuphoto_release_reply_pins(*msg);
    } else {
        if (msg_is_nack(msg)) task->result = false;
        if (task_decr(task, false)) {
            gpuphoto_t* photo = task->obj;
            if (photo) {
                if (gpuphoto_read_reply(*photo, *msg)) array_append(obj.photos_loaded, photo);
                // Its levels' dues are counted by the next purge, which a
                // display at rest leaves to the tick.
                obj.purge_due = INT64_MIN;
                if (obj.on_loaded) obj.on_loaded(obj.loaded_ctx, photo);
            } else {
                gpuphoto_release_reply_pins(*msg);
            }
        }
        tasktracker_discard(obj.requests, task);
    }
    // Stopped: the node goes with the last reply it waited for.
    if (!obj.is_started && msgnode_num_outstanding(node) == 0) msgnode_detach(node);
}

}  // namespace

// ---------------------------------------------------------------------------
// GPU cameras

gpucamera_t* gpucamera_alloc(gpu_t* gpu) {
    gpucamera_t* obj = memory_alloc_t<gpucamera_t>(memorytag("tex"));
    if (!obj) return nullptr;
    obj->gridobj = nullptr;
    gputexture_init(obj->texture, gpu);
    version_init(obj->frame_version);
    stopwatch_init(obj->stopwatch);
    obj->frames = 0;
    obj->fps = 0;
    return obj;
}

void gpucamera_free(gpucamera_t* obj) {
    if (!obj) return;
    gputexture_term(obj->texture);
    version_term(obj->frame_version);
    stopwatch_term(obj->stopwatch);
    memory_release(obj);
}

gridcamera_t* gpucamera_gridobj(const gpucamera_t& obj) { return obj.gridobj; }

void gpucamera_take_frame(gpucamera_t& obj, const image_t* frame, const version_t& version) {
    if (!frame || !version_update(obj.frame_version, version)) return;
    if (obj.frames > 0 && !stopwatch_is_running(obj.stopwatch)) {
        obj.fps = obj.frames;
        obj.frames = 0;
        stopwatch_start(obj.stopwatch, 1, TIMEUNIT_Seconds);
    }
    gputexture_update(obj.texture, *frame);
    obj.frames += 1;
}

gputexture_t* gpucamera_texture(gpucamera_t& obj) {
    if (obj.gridobj) {
        appscope_t scope;
        if (grid_t* grid = appcontext_grid(scope.handle)) {
            version_t version;
            version_init(version);
            const image_t* frame = grid_decode_liveview(*grid, obj.gridobj, &version);
            gpucamera_take_frame(obj, frame, version);
            version_term(version);
        }
    }
    return &obj.texture;
}

u32 gpucamera_fps(const gpucamera_t& obj) { return obj.fps; }

}  // namespace zw

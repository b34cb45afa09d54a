// Live-view frames of grid cameras: one stored frame per camera and tick,
// decoded on demand on the logic thread into two alternating images, so the
// image a view holds stays intact while the next frame is decoded.
#include "zw/core/log.h"
#include "zw/grid/gridmsg.h"

namespace zw {

void grid_set_liveview_frame(grid_t& grid, gridcamera_t* camera, const buffer_t& frame) {
    if (!camera || buffer_is_empty(frame)) return;
    version_t& stamp = camera->camera.liveview.image_stamp;
    if (version_eq(stamp, grid.version)) return;  // a frame was stored in this tick
    version_copy(stamp, grid.version);
    buffer_copy(camera->camera.liveview.image, frame);
    grid_publish_liveview(grid, camera);
}

const image_t* grid_decode_liveview(grid_t&, gridcamera_t* camera, version_t* out_version) {
    if (!camera) return nullptr;
    const version_t& frame = camera->camera.liveview.image_stamp;
    u32 current = camera->liveview_index;
    if (version_eq(camera->liveview_decoded, frame)) {
        if (!camera->liveview_valid[current]) return nullptr;
        if (out_version) version_copy(*out_version, camera->liveview_decoded);
        return &camera->liveview_images[current];
    }
    // Each frame is attempted once.
    version_copy(camera->liveview_decoded, frame);
    u32 next = (current + 1) % 2;
    camera->liveview_valid[next] = false;
    if (!image_decode(camera->liveview_images[next], camera->camera.liveview.image)) {
        log_print(LOGLEVEL_Error, LOGCATEGORY_App, "failed to decode live view frame");
        return nullptr;
    }
    camera->liveview_index = next;
    camera->liveview_valid[next] = true;
    if (out_version) version_copy(*out_version, camera->liveview_decoded);
    return &camera->liveview_images[next];
}

const histogram_t* grid_liveview_histogram(grid_t&, gridcamera_t* camera) {
    if (!camera) return nullptr;
    u32 current = camera->liveview_index;
    if (!camera->liveview_valid[current]) return nullptr;
    if (!version_eq(camera->liveview_histogram_version, camera->liveview_decoded)) {
        version_copy(camera->liveview_histogram_version, camera->liveview_decoded);
        histogram_compute(camera->liveview_histograms[current], camera->liveview_images[current].bitmap);
    }
    return &camera->liveview_histograms[current];
}

}  // namespace zw

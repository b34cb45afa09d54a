// Writers of the photo requests: the photo selection, then the fields of the
// request, finished as a Request.
#include "zw/grid/gridmsg.h"

namespace zw {

namespace {

bool write_selection_only(grid_t& grid, msgbuilder_t& b, msg_t** out, u16 id, const gridphotoselection_t& s) {
    return grid_msg_begin(grid, b, id) && photoselection_write_msg(grid, b, s) &&
           grid_msg_end(grid, b, MSGTYPE_Request, out);
}

bool write_single(grid_t&, msgbuilder_t& b, gridphoto_t* photo) {
    return msgbuilder_add_str(b, CAMERAKEY_PhotoSelection, photoselection_to_str(PHOTOSELECTION_Single)) &&
           msgbuilder_add_str(b, CAMERAKEY_PhotoKey, photo->info.key);
}

}  // namespace

bool gridmsg_download_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridphotoselection_t& s) {
    return write_selection_only(grid, b, out, GRIDMSG_Download, s);
}

bool gridmsg_reshoot_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridphotoselection_t& s) {
    return write_selection_only(grid, b, out, GRIDMSG_Reshoot, s);
}

bool gridmsg_delete_write(grid_t& grid, msgbuilder_t& b, msg_t** out, const gridphotoselection_t& s) {
    return write_selection_only(grid, b, out, GRIDMSG_Delete, s);
}

bool gridmsg_renamephoto_write(grid_t& grid, msgbuilder_t& b, msg_t** out, gridphoto_t* photo, const string_t& name) {
    if (!photo) return false;
    return grid_msg_begin(grid, b, GRIDMSG_RenamePhoto) && write_single(grid, b, photo) &&
           msgbuilder_add_str(b, CAMERAKEY_PhotoComputedName, name) && grid_msg_end(grid, b, MSGTYPE_Request, out);
}

bool gridmsg_relinkphoto_write(grid_t& grid, msgbuilder_t& b, msg_t** out, gridphoto_t* photo) {
    if (!photo || !photo->camera) return false;
    const photo_t& p = photo->info;
    return grid_msg_begin(grid, b, GRIDMSG_RelinkPhoto) && write_single(grid, b, photo) &&
           msgbuilder_add_str(b, CAMERAKEY_CameraKey, photo->camera->camera.key) &&
           msgbuilder_add_str(b, CAMERAKEY_PhotoOriginalPath, p.original_path) &&
           msgbuilder_add_str(b, CAMERAKEY_PhotoPersistentID, p.persistent_id) &&
           msgbuilder_add_u32(b, CAMERAKEY_PhotoStorageID, p.storage_id) &&
           msgbuilder_add_str(b, CAMERAKEY_PhotoComputedName, p.computed_name) &&
           msgbuilder_add_str(b, CAMERAKEY_PhotoSessionName, p.session_name) &&
           msgbuilder_add_u32(b, CAMERAKEY_PhotoSessionNum, p.session_num) &&
           msgbuilder_add_u32(b, CAMERAKEY_PhotoBatchNum, p.batch_num) &&
           msgbuilder_add_u32(b, CAMERAKEY_PhotoSequenceNum, p.sequence_num) &&
           grid_msg_end(grid, b, MSGTYPE_Request, out);
}

}  // namespace zw

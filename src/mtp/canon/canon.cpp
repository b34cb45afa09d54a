// Placeholder bodies: the protocol is being written.
#include "zw/mtp/canon.h"

namespace zw {

void canon_reset_session_state(mtpcanon_t& canon) {
    canon.destination_class = 3;
    canon.bulb_mode = 0;
    canon.transfer_seen = 0;
    canon.video_to_card = 0;
    canon.storage_choice = -1;
    canon.first_destination = -1;
    canon.saved_drive_mode = -1;
    canon.camera_status = 0;
    canon.mlu_function = -1;
    canon.mlu_group = -1;
    canon.zoom_x = 0;
    canon.zoom_y = 0;
}

void canon_init(mtpdevice_t& /*device*/) {}
bool canon_open(mtpdevice_t& /*device*/) { return false; }
bool canon_connect(mtpdevice_t& /*device*/) { return false; }
void canon_close(mtpdevice_t& /*device*/) {}
bool canon_read_devicepropdesc(mtpdevice_t& /*device*/, mtpdevicepropdesc_t& /*desc*/) { return false; }
bool canon_read_devicepropvalue(mtpdevice_t& /*device*/, mtpdevicepropdesc_t& /*desc*/) { return false; }
bool canon_write_devicepropvalue(mtpdevice_t& /*device*/, mtpdevicepropdesc_t& /*desc*/, const mtpvalue_t& /*value*/) { return false; }
void canon_complete_download(mtpdevice_t& /*device*/, u32 /*handle*/, bool /*in_memory*/, bool /*success*/) {}
void canon_compute_str(mtpdevice_t& /*device*/, string_t& /*out*/, const mtpvalue_t& /*value*/, u32 /*code*/) {}
bool canon_record_error(mtpdevice_t& /*device*/, u32 /*operation*/, u32 /*response*/) { return false; }
void canon_read_battery(mtpdevice_t& /*device*/) {}
bool canon_read_datetime(mtpdevice_t& /*device*/) { return false; }
bool canon_write_datetime(mtpdevice_t& /*device*/, i64 /*count*/, u32 /*unit*/) { return false; }
bool canon_read_utctime(mtpdevice_t& /*device*/) { return false; }
bool canon_write_utctime(mtpdevice_t& /*device*/, i64 /*count*/, u32 /*unit*/) { return false; }
bool canon_update_storage(mtpdevice_t& /*device*/, mtpcameraproperty_t& /*slot*/) { return false; }
bool canon_write_storage(mtpdevice_t& /*device*/, mtpcameraproperty_t& /*slot*/, u32 /*index*/) { return false; }
void canon_set_remote_mode(mtpdevice_t& /*device*/, bool /*on*/) {}
void canon_set_event_mode(mtpdevice_t& /*device*/, bool /*on*/) {}
void canon_override_drive_timer(mtpdevice_t& /*device*/, bool /*on*/) {}
void canon_send_pchdd_capacity(mtpdevice_t& /*device*/) {}
bool canon_read_imageformat(const mtpbuffer_t& /*data*/, u64& /*cursor*/, mtpvalue_t& /*value*/) { return false; }
bool canon_write_imageformat(mtpbuffer_t& /*data*/, const mtpvalue_t& /*value*/) { return false; }
void canon_imageformat_str(string_t& /*out*/, const mtpvalue_t& /*value*/) {}
bool canon_read_customfuncex(mtpdevice_t& /*device*/, const mtpbuffer_t& /*data*/, u64& /*cursor*/) { return false; }

}  // namespace zw

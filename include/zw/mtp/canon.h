// The Canon EOS protocol: its init, the session and property hooks, the
// GetEvent record stream, capture, autofocus, bulb and the shutter button,
// live view and movies.
#pragma once

#include "zw/mtp/mtpdevice.h"

namespace zw {

void canon_init(mtpdevice_t& device);
// Gives the fields a connect starts from their first values.
void canon_reset_session_state(mtpcanon_t& canon);

// Session hooks
bool canon_open(mtpdevice_t& device);
bool canon_connect(mtpdevice_t& device);
void canon_close(mtpdevice_t& device);

// Descriptors, values, texts, errors, battery and clock
bool canon_read_devicepropdesc(mtpdevice_t& device, mtpdevicepropdesc_t& desc);
bool canon_read_devicepropvalue(mtpdevice_t& device, mtpdevicepropdesc_t& desc);
bool canon_write_devicepropvalue(mtpdevice_t& device, mtpdevicepropdesc_t& desc, const mtpvalue_t& value);
void canon_complete_download(mtpdevice_t& device, u32 handle, bool in_memory, bool success);
void canon_compute_str(mtpdevice_t& device, string_t& out, const mtpvalue_t& value, u32 code);
bool canon_record_error(mtpdevice_t& device, u32 operation, u32 response);
void canon_read_battery(mtpdevice_t& device);
bool canon_read_datetime(mtpdevice_t& device);
bool canon_write_datetime(mtpdevice_t& device, i64 count, u32 unit);
bool canon_read_utctime(mtpdevice_t& device);
bool canon_write_utctime(mtpdevice_t& device, i64 count, u32 unit);

// The Storage slot (capture destination)
bool canon_update_storage(mtpdevice_t& device, mtpcameraproperty_t& slot);
bool canon_write_storage(mtpdevice_t& device, mtpcameraproperty_t& slot, u32 index);

// Helpers shared by the protocol's files
void canon_set_remote_mode(mtpdevice_t& device, bool on);
void canon_set_event_mode(mtpdevice_t& device, bool on);
void canon_override_drive_timer(mtpdevice_t& device, bool on);
void canon_send_pchdd_capacity(mtpdevice_t& device);
bool canon_read_imageformat(const mtpbuffer_t& data, u64& cursor, mtpvalue_t& value);
bool canon_write_imageformat(mtpbuffer_t& data, const mtpvalue_t& value);
void canon_imageformat_str(string_t& out, const mtpvalue_t& value);
bool canon_read_customfuncex(mtpdevice_t& device, const mtpbuffer_t& data, u64& cursor);

// The event stream
void canon_poll_events(mtpdevice_t& device);
void canon_process_getevent(mtpdevice_t& device);
bool canon_apply_availlist(mtpdevice_t& device, mtpdevicepropdesc_t& desc, u32 code, const mtpbuffer_t* data,
                           u64& cursor);
bool canon_read_propvalue(mtpdevice_t& device, mtpdevicepropdesc_t& desc, const mtpbuffer_t& data, u64& cursor);

// Capture, bulb, autofocus and the shutter button
bool canon_remote_release_on(mtpdevice_t& device, u32 button, u32 flag);
bool canon_remote_release_off(mtpdevice_t& device, u32 button);
bool canon_capture(mtpdevice_t& device);
bool canon_capture_remoterelease(mtpdevice_t& device);
bool canon_start_bulb(mtpdevice_t& device);
bool canon_stop_bulb(mtpdevice_t& device);
bool canon_set_shutterbutton(mtpdevice_t& device, u32 state);
bool canon_autofocus_doaf(mtpdevice_t& device);
bool canon_autofocus(mtpdevice_t& device);

// Live view, focus and movies
bool canon_enable_liveview(mtpdevice_t& device, bool on);
void canon_poll_liveview(mtpdevice_t& device);
bool canon_read_liveview(mtpdevice_t& device);
void canon_parse_liveview(mtpdevice_t& device, mtpbuffer_t& data, u64& cursor);
bool canon_enable_liveview_zoom(mtpdevice_t& device, bool on);
bool canon_set_liveview_position(mtpdevice_t& device, s32 x, s32 y);
bool canon_step_liveview_focus(mtpdevice_t& device, u32 step);
bool canon_enable_liveview_dof(mtpdevice_t& device, bool on);
bool canon_enable_video(mtpdevice_t& device, bool on);
void canon_poll_video(mtpdevice_t& device);

}  // namespace zw

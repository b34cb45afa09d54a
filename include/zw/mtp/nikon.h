// The Nikon protocol: its init, the hooks it installs (session, events,
// capture to card or camera memory, bulb, autofocus, battery, storage choice,
// formatting, display texts, error classification), the callbacks of its
// property slots, and the live-view, focus and movie hooks.
#pragma once

#include "zw/mtp/mtpdevice.h"

namespace zw {

void nikon_init(mtpdevice_t& device);

// Session hooks
bool nikon_open(mtpdevice_t& device);
bool nikon_connect(mtpdevice_t& device);
void nikon_close(mtpdevice_t& device);

// Events, capture, bulb and autofocus
void nikon_poll_events(mtpdevice_t& device);
void nikon_handle_event(mtpdevice_t& device, u32 code, u32 param);
bool nikon_capture_media(mtpdevice_t& device);
bool nikon_capture(mtpdevice_t& device);
bool nikon_start_bulb(mtpdevice_t& device);
bool nikon_stop_bulb(mtpdevice_t& device);
bool nikon_autofocus(mtpdevice_t& device);

// Battery, objects, storages and texts
void nikon_read_battery(mtpdevice_t& device);
void nikon_complete_download(mtpdevice_t& device, u32 handle, bool in_memory, bool success);
bool nikon_format_cards(mtpdevice_t& device);
bool nikon_read_storage_ids(mtpdevice_t& device, array_t<u32>& ids);
void nikon_compute_str(mtpdevice_t& device, string_t& out, const mtpvalue_t& value, u32 code);
bool nikon_record_error(mtpdevice_t& device, u32 operation, u32 response);

// Property slots
bool nikon_update_storage(mtpdevice_t& device, mtpcameraproperty_t& slot);
bool nikon_write_storage(mtpdevice_t& device, mtpcameraproperty_t& slot, u32 index);
bool nikon_update_shutterspeed(mtpdevice_t& device, mtpcameraproperty_t& slot);
bool nikon_update_focusmode(mtpdevice_t& device, mtpcameraproperty_t& slot);

// Helpers shared with live view
// Asks the camera whether it is ready (Nikon_DeviceReady) and ends what waits
// on the answer; true when it answered OK or cannot be asked.
bool nikon_check_device_state(mtpdevice_t& device);
void nikon_set_appmode(mtpdevice_t& device, bool on);
// Writes the Storage slot's index; false when the slot is not bound.
bool nikon_write_storage_index(mtpdevice_t& device, u32 index);
// Clears the forced Storage and has the recording media read again.
void nikon_release_storage(mtpdevice_t& device);

// Live view, focus and movies
bool nikon_enable_liveview(mtpdevice_t& device, bool on);
void nikon_poll_liveview(mtpdevice_t& device);
bool nikon_read_liveview(mtpdevice_t& device);
bool nikon_enable_liveview_zoomarea(mtpdevice_t& device, bool on);
bool nikon_enable_liveview_zoom(mtpdevice_t& device, bool on);
bool nikon_set_liveview_position(mtpdevice_t& device, s32 x, s32 y);
bool nikon_step_liveview_focus(mtpdevice_t& device, u32 step);
bool nikon_enable_liveview_dof(mtpdevice_t& device, bool on);
bool nikon_enable_video(mtpdevice_t& device, bool on);
void nikon_poll_video(mtpdevice_t& device);
void nikon_set_lv_af_area(mtpdevice_t& device, bool on);

}  // namespace zw

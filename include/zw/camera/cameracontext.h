// The camera options (what the camera side needs of the application's
// settings) and the camera context: one process-wide record, in core context
// slot Slot2, holding the options, the running photo numbers and the
// compiled barcode camera filter, every access under its mutex.
#pragma once

#include <regex.h>

#include <mutex>

#include "zw/camera/camera.h"
#include "zw/core/msgbuilder.h"
#include "zw/core/string.h"
#include "zw/core/vcard.h"

namespace zw {

struct photo_t;

// The ranges of the number options: the node time-out in seconds (a peer is
// given up after it, so 0 would give up every peer at once), the default
// rates in frames per second (0 reads no frames; a frame is read at most
// every millisecond). The session number takes any 32-bit value.
constexpr u32 CAMERAOPTIONS_NODE_TIMEOUT_MIN = 2;
constexpr u32 CAMERAOPTIONS_NODE_TIMEOUT_MAX = 3600;
constexpr u32 CAMERAOPTIONS_FPS_MAX = 1000;

struct cameraoptions_t {
    bool auto_connect;
    bool auto_synchronise_time;
    bool auto_scan_barcode;
    bool auto_backup;
    bool overwrite_backup;
    bool add_barcode_to_metadata;
    bool restrict_barcode_format;
    bool filter_barcode_scanning;
    bool reset_sequence_num_on_edit;
    bool reset_batch_num_on_edit;
    u32 session_num;
    u32 node_timeout;
    u32 default_liveview_fps;
    u32 default_video_fps;
    string_t filename_expression;
    string_t session_name;
    string_t unique_tag;
    string_t barcode;
    string_t barcode_format;
    string_t default_storage;
    string_t default_focus_mode;
    string_t download_path;
    string_t fallback_path;
    string_t backup_path;
    string_t application_name;
    string_t barcode_camera_filter;
    vcard_t barcode_vcard;  // barcode parsed as a vCard; empty when it is none
};

struct cameracontext_t {
    std::mutex mutex;
    u32 next_sequence_num;
    u32 next_batch_num;
    cameraoptions_t options;
    string_t filter_text;  // the filter expression last compiled
    regex_t filter;
    bool filter_is_valid;
};

// Options record

void cameraoptions_init(cameraoptions_t& o);
void cameraoptions_term(cameraoptions_t& o);
void cameraoptions_copy(cameraoptions_t& dst, const cameraoptions_t& src);
// The paths (DownloadPath, FallbackPath, BackupPath, ApplicationName) are
// local to a computer: written only with with_paths.
bool cameraoptions_write_msg(const cameraoptions_t& o, msgbuilder_t& builder, bool with_paths);
// Takes the keys present in body; the paths are read only with with_paths
// (never for options that came from the network). False, changing nothing,
// when there is no body or a number key holds anything but a whole number
// within its option's range (one Warning names it); changed tells whether a
// key changed a field.
bool cameraoptions_read_msg(cameraoptions_t& o, const msgdata_t* body, bool with_paths, bool& changed);

// Context handle

struct cameracontexthandle_t {
    cameracontext_t* ctx;
};

void cameracontext_init(cameracontexthandle_t& h);
void cameracontext_term(cameracontexthandle_t& h);
// cameraoptions_read_msg on the context's options.
bool cameracontext_set_options(cameracontexthandle_t& h, const msgdata_t* body, bool with_paths, bool& changed);
void cameracontext_set_sequence_num(cameracontexthandle_t& h, u32 n);
// Raises the next sequence number to n; a number already past it stays.
void cameracontext_raise_sequence_num(cameracontexthandle_t& h, u32 n);
void cameracontext_set_batch_num(cameracontexthandle_t& h, u32 n);
u32 cameracontext_batch_num(cameracontexthandle_t& h);
u32 cameracontext_sequence_num(cameracontexthandle_t& h);

// Option readers: copies taken under the mutex.
bool cameracontext_auto_connect(cameracontexthandle_t& h);
bool cameracontext_auto_synchronise_time(cameracontexthandle_t& h);
bool cameracontext_add_barcode_to_metadata(cameracontexthandle_t& h);
void cameracontext_barcode(cameracontexthandle_t& h, string_t& out);
void cameracontext_download_path(cameracontexthandle_t& h, string_t& out);
void cameracontext_fallback_path(cameracontexthandle_t& h, string_t& out);
u32 cameracontext_default_liveview_fps(cameracontexthandle_t& h);
u32 cameracontext_default_video_fps(cameracontexthandle_t& h);
void cameracontext_options(cameracontexthandle_t& h, cameraoptions_t& out);
// The default text of a property for a newly connected camera.
void cameracontext_default_property(cameracontexthandle_t& h, u32 type, string_t& out);

// Whether photos of the camera are scanned for barcodes, with the format
// restriction to apply.
bool cameracontext_should_scan_barcode(cameracontexthandle_t& h, camera_t& camera, bool& restrict_format,
                                       string_t& barcode_format);

// Numbers a new photo and computes its name (primary: the first photo of the
// same capture, or null).
void cameracontext_name_photo(cameracontexthandle_t& h, camera_t& camera, const photo_t* primary, photo_t& photo);
// After a barcode was read from the photo: a new run of numbers, the barcode
// becomes the current one and the photo is named again.
void cameracontext_apply_barcode(cameracontexthandle_t& h, camera_t& camera, photo_t& photo);

}  // namespace zw

// The photo record and its message form; photo names built from the file-name
// expression; the path a photo is stored under; saving, renaming and hashing.
#pragma once

#include "zw/camera/camera_ag.h"
#include "zw/core/buffer.h"
#include "zw/core/file.h"
#include "zw/core/filename.h"
#include "zw/core/msgbuilder.h"
#include "zw/core/string.h"
#include "zw/core/vcard.h"
#include "zw/image/geometry.h"
#include "zw/image/image_ag.h"

namespace zw {

struct photo_t {
    string_t key;
    string_t owner;  // camera key of the camera that took it
    photolocation_t location;
    string_t name;  // local file name, without directory
    string_t original_name;
    string_t original_path;
    string_t computed_name;
    string_t session_name;
    string_t date_captured;
    string_t origin;
    string_t hash;  // 8 upper-case hexadecimal digits
    string_t barcode_info;
    string_t barcode_format;
    string_t extension;  // with its dot; not sent in messages
    string_t aperture;
    string_t shutter_speed;
    string_t iso;
    string_t focal_length;
    string_t persistent_id;
    filename_t file;  // full local path
    rect_t barcode_location;
    codectype_t format;
    orientation_t orientation;
    photobackupstatus_t backup_status;
    u32 storage_id;
    u32 width;
    u32 height;
    u64 filesize;
    bool is_image;
    bool is_hidden;
    bool is_scanned;
    u32 batch_num;
    u32 sequence_num;
    u32 session_num;
};

void photo_init(photo_t& photo);
void photo_term(photo_t& photo);
bool photo_write_msg(const photo_t& photo, msgbuilder_t& builder);
// True when a field changed. PhotoName and PhotoFilename are taken only with
// accept_local_names.
bool photo_read_msg(photo_t& photo, const msgdata_t* body, bool accept_local_names);

// Expands the file-name expression; the result is cleaned as
// filename_make_safe cleans, so it is a relative name that stays inside the
// folder it is saved in. A file name longer than FILENAME_MAX_NAME loses
// bytes from its middle (its number and extension stay, and a "_N" still
// fits), with one Warning.
void photo_compute_name(string_t& out, const string_t& expression, const string_t& application_name,
                        const string_t& session_name, const string_t& unique_tag, const string_t& barcode,
                        const string_t& camera_name, const string_t& serial, const string_t& group,
                        const string_t& original_name, const string_t& extension, u32 session_num, u32 sequence_num,
                        u32 batch_num, const vcard_t& vcard);

// The file a photo named name (its extension replaced by extension when that
// is not empty) is stored under in directory, made unique with "_N" stems
// when asked. out_name is the path below the directory. False, with both
// outputs cleared and the refusal logged, when the result would not lie
// strictly inside the directory (or the directory is empty).
bool photo_compute_path(const string_t& directory, const string_t& name, const string_t& extension, bool make_unique,
                        string_t& out_name, filename_t& out_file);

// Writes the bytes under the computed path in the download directory, or in
// the fallback directory when that fails (tried once). The bytes go into a
// hidden temporary beside the path and take the name only once they are on
// the disk: a failed write removes its temporary and the folder fails at
// once. With make_unique an existing file is never replaced: a name taken in
// the meantime moves the rename on to the next "_N" stem.
bool photo_save(const string_t& download_dir, const string_t& fallback_dir, const string_t& name,
                const string_t& extension, bool make_unique, string_t& out_name, filename_t& out_file,
                const buffer_t& bytes);

// Gives a written temporary (tempfile_close done) the path photo_compute_path
// put in out_name and out_file, as photo_save does; false when the rename
// fails for another reason than a taken name. The temporary stays the
// caller's to remove on failure.
bool photo_commit(tempfile_t& temp, const string_t& name, const string_t& extension, bool make_unique,
                  string_t& out_name, filename_t& out_file);

// Renames old_file to the computed path in directory; with make_unique an
// existing file is never replaced.
bool photo_rename(const string_t& directory, const string_t& name, const string_t& extension, bool make_unique,
                  const filename_t& old_file, string_t& out_name, filename_t& out_file);

bool photo_hash_buffer(string_t& out, const string_t& photo_name, const buffer_t& bytes);
bool photo_hash_file(string_t& out, const filename_t& file);

}  // namespace zw

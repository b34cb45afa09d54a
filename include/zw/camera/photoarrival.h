// The arrival of a photo's bytes on this computer: the image facts read from
// them, the barcode scan that may name the photo, the barcode written into the
// file's metadata, the save beside a replaced file, the thumbnail chain and
// the hash. The PTP layer only hands the bytes over.
#pragma once

#include "zw/barcode/barcodescanner.h"
#include "zw/camera/camera.h"
#include "zw/camera/photo.h"
#include "zw/core/buffer.h"
#include "zw/core/filename.h"
#include "zw/image/imagecodec.h"

namespace zw {

// What the pipeline works with besides the photo and its bytes.
struct photoarrival_t {
    camera_t* camera;              // the camera that took the photo: barcode filter and numbering
    imagecodec_t* codec;           // the decoders of the thread
    barcodescanner_t* scanner;     // the barcode scanner of the thread
    const directory_t* cache_dir;  // where the thumbnail chain goes
    bool cache_images;             // chains also for photos not decoded for a scan
    u32 max_texture_size;          // the largest side of a chain's first level
    bool barcode_as_copyright;     // the barcode also goes into the copyright (Canon cameras)
};

// Saves a photo whose bytes arrived whole in memory under its computed name
// in the download folder (the fallback folder when that fails); true when the
// file was written. Before the save the image facts fill the photo, its
// barcode is scanned when the camera's photos are, and the current barcode
// goes into the metadata when asked (the write may give `bytes` a block of
// its own). A written photo lies on the local disk with its chain and hash;
// a failed one keeps no local names. replaced_file: the saved file of the
// reshoot target the photo replaces (empty for none), see
// photo_set_replaced_aside.
bool photoarrival_save(photo_t& photo, filename_t& replaced_file, const photoarrival_t& with, buffer_t& bytes);

// A reshoot target keeps its saved file until its replacement is written:
// the old file is moved aside so that its name is free for the replacement
// (true when it was moved), and after the replacement was written (saved)
// it goes, or after a failure comes back under its own name. file: where the
// replacement was written. The replaced file is cleared once saved.
bool photo_set_replaced_aside(const filename_t& replaced_file);
void photo_finish_replaced(filename_t& replaced_file, const filename_t& file, bool moved, bool saved);

// Forgets the local name and path of a photo that was not written.
void photo_clear_local_names(photo_t& photo);

}  // namespace zw

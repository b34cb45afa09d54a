// Cached images: a photo's thumbnail chain of up to nine JPEG levels in the
// cache folder, each half the size of the one before, with the image
// resources that hold the levels in memory. Level k of the chain named n is
// "k/n_k.jpeg" inside the cache folder; level 0 exists only for photos larger
// than the max size, and level 1 marks a complete chain.
#pragma once

#include "zw/core/filename.h"
#include "zw/core/string.h"
#include "zw/core/types.h"
#include "zw/image/imagecodec.h"
#include "zw/image/imageresource.h"

namespace zw {

constexpr u32 CACHEDIMAGE_NUM_LEVELS = 9;
constexpr u32 CACHEDIMAGE_DEFAULT_MAX_SIZE = 4096;
// JPEG quality of the level files (the codec's encode quality).
constexpr u32 CACHEDIMAGE_QUALITY = 92;

struct cachedimage_t {
    directory_t directory;  // the cache folder
    filename_t source;      // the photo file; empty when made from memory
    string_t name;          // the chain's base name (the photo's key)
    u32 max_size;           // largest side of level 0
    imageresource_t source_image;
    imageresource_t levels[CACHEDIMAGE_NUM_LEVELS];
};

void cachedimage_init(cachedimage_t& c);
void cachedimage_term(cachedimage_t& c);
// Lets go of the source photo and every level without keeping them in the
// resource cache (what was pinned stays with the pin's taker); the chain's
// fields stay, so levels may be loaded again.
void cachedimage_discard(cachedimage_t& c);

// Reuses the chain when its level 1 file exists; otherwise decodes the source
// photo and makes the chain. False for a name that is not one safe file-name
// component (nothing written) and for a photo that cannot be decoded.
bool cachedimage_load(cachedimage_t& c, const directory_t& directory, const filename_t& source, const string_t& name,
                      u32 max_size);
// Makes the chain from a decoded photo; its level 1 must not exist yet. False
// only for a name that is not one safe file-name component.
bool cachedimage_create(cachedimage_t& c, const directory_t& directory, const image_t& image, const string_t& name,
                        u32 max_size);
// Makes the chain of a photo within the max size (no level 0) from its image
// already halved, as a reduced decode gives it: level 1 is that image, the
// further levels halve it. False for a photo over the max size, an invalid
// image or an unsafe name (nothing written).
bool cachedimage_create_from_half(cachedimage_t& c, const directory_t& directory, const image_t& half,
                                  const string_t& name, u32 max_size);
// Makes every level from the image (the level files are written).
void cachedimage_compute(cachedimage_t& c, const image_t& image);
// The pin id of level k, or 0. Level 0 of a photo within the max size is the
// full photo; level 0 of a larger photo is never larger than the max size.
u64 cachedimage_load_level(cachedimage_t& c, u32 k);
// The pin id of the histogram of level 1, or 0. Level 1 is held by the chain
// afterwards, as a loaded level is.
u64 cachedimage_histogram(cachedimage_t& c);
// The path of level k's file.
void cachedimage_level_path(const cachedimage_t& c, u32 k, filename_t& path);

}  // namespace zw

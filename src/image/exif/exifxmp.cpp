// Reading and writing metadata in encoded files.
#include "zw/image/exif.h"

namespace zw {

// Not built yet: no metadata library is linked.
bool exif_read(exif_t& exif, const buffer_t&) {
    exif_clear(exif);
    return false;
}

bool exif_write_photo(buffer_t&, const string_t&, bool) { return false; }

}  // namespace zw

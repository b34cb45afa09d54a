// CR3 previews: a walk over the file's BMFF boxes collects where complete
// JPEGs are stored (track data and the preview box) and decodes the first.
#pragma once

#include "zw/core/buffer.h"
#include "zw/core/inline/array.h"
#include "zw/core/types.h"
#include "zw/image/bitmap.h"
#include "zw/image/exif.h"
#include "zw/image/jpegcodec.h"

namespace zw {

struct bmffbox_t {
    u64 size;      // bytes of the whole box
    char type[5];  // four characters and a NUL
    u8 uuid[16];   // zero unless the type is "uuid"
    u32 depth;     // 0 for a top-level box
};

struct bmfftrak_t {
    u64 offset;  // from the start of the file
    u64 size;
};

// Walks refuse deeper nests and longer walks than these; camera files nest 5.
constexpr u32 BMFF_MAX_DEPTH = 16;
constexpr u32 BMFF_MAX_BOXES = 65536;

struct cr3codec_t {
    jpegcodec_t jpeg;
    array_t<bmffbox_t> boxes;   // every box met, in walk order
    array_t<bmfftrak_t> traks;  // JPEG candidates, in the order found
    i32 current_trak;           // -1 outside a "trak" box
    bool sound;                 // false once the walk met a box that does not fit
};

void cr3codec_init(cr3codec_t& cr3);
void cr3codec_term(cr3codec_t& cr3);
// False for a BMFF file (an "ftyp" box first) whose box tree is not sound: a
// box smaller than its header or larger than its parent, or nesting or a box
// count past the limits. Other bytes are not judged and give true.
bool cr3codec_is_sound(cr3codec_t& cr3, const buffer_t& buffer);
bool cr3codec_find_preview(cr3codec_t& cr3, const buffer_t& buffer, u64& offset, u64& size);
// Header of the preview JPEG; codec type Raw. The EXIF record is not touched.
bool cr3codec_info(cr3codec_t& cr3, const buffer_t& buffer, u32& codec_type, imageinfo_t& info, exif_t& exif);
// The preview decoded in place; its orientation stays Unknown.
bool cr3codec_decode(cr3codec_t& cr3, const buffer_t& buffer, u32& codec_type, bitmap_t& bitmap);

}  // namespace zw

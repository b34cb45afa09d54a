// The ObjectInfo dataset of a camera object, its persistent id, its dump, and
// the helpers that map an object format to an extension, a codec type and a
// video test.
#pragma once

#include "zw/core/datetime.h"
#include "zw/core/string.h"
#include "zw/image/image_ag.h"
#include "zw/mtp/mtpbuffer.h"

namespace zw {

struct mtpobjectinfo_t {
    u32 protocol;
    u32 handle;
    u32 storage_id;
    u16 format;
    u16 protection;
    u32 num_bytes;
    u16 thumb_format;
    u32 thumb_num_bytes;
    u32 thumb_width;
    u32 thumb_height;
    u32 width;
    u32 height;
    u32 depth;
    u32 parent_object;
    u16 association_type;
    u32 association_desc;
    u32 seq_num;
    string_t filename;
    datetime_t capture_date;  // unset (datetime_is_valid false) when absent
    string_t persistent_id;   // 32 lower-case hex digits, or empty
};

void mtpobjectinfo_init(mtpobjectinfo_t& obj);
void mtpobjectinfo_term(mtpobjectinfo_t& obj);
void mtpobjectinfo_copy(mtpobjectinfo_t& dst, const mtpobjectinfo_t& src);
bool mtpobjectinfo_read(mtpobjectinfo_t& obj, u32 protocol, u32 handle, const mtpbuffer_t& data, u64& cursor);
bool mtpobjectinfo_read_persistent_id(mtpobjectinfo_t& obj, const mtpbuffer_t& data, u64& cursor);
void mtpobjectinfo_dump(const mtpobjectinfo_t& obj, string_t& text, int indent);
bool mtpobjectinfo_is_valid(const mtpobjectinfo_t& obj);
bool mtpobjectinfo_is_video(const mtpobjectinfo_t& obj);

bool mtpobjectformat_is_video(u32 protocol, u32 format);
u32 mtpobjectformat_codectype(u32 protocol, u32 format);
// The file extension without the dot.
const string_t& mtpobjectformat_extension(u32 protocol, u32 format);

}  // namespace zw

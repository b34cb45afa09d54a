// Device property descriptors: the parsed DevicePropDesc dataset with its
// form (a range, expanded to at most 1001 values, or an enumeration) and the
// change stamps that camera properties compare.
#pragma once

#include "zw/core/buffer.h"
#include "zw/core/string.h"
#include "zw/core/version.h"
#include "zw/mtp/mtpvalue.h"
#include "zw/mtp/mtpbuffer.h"

namespace zw {

constexpr u64 MTPDATASET_MAX_RANGE_VALUES = 1001;

struct mtpdataset_t {
    u32 form;              // form flag
    mtpvalue_t min_value;  // range form
    mtpvalue_t max_value;
    mtpvalue_t step;
    mtpvalue_t values;  // the enumeration, or the expanded range
};

struct mtpdevicepropdesc_t {
    u32 protocol;  // protocol whose table names the property
    u32 property;  // the code the descriptor belongs to
    version_t value_stamp;
    version_t desc_stamp;
    u8 is_valid;
    u8 value_stale;
    u8 desc_stale;
    u16 code;  // PropertyCode of the last parsed dataset (0x5000 when none)
    u16 datatype;
    u8 getset;
    mtpvalue_t default_value;
    mtpvalue_t current_value;
    u8 formflag;
    mtpdataset_t dataset;
    buffer_t raw;  // descriptor bytes of the last reply
    u8 has_raw;    // raw holds a reply (which may be empty)
};

void mtpdataset_init(mtpdataset_t& obj, u32 form, u32 datatype);
void mtpdataset_term(mtpdataset_t& obj);
bool mtpdataset_read(mtpdataset_t& obj, const mtpbuffer_t& data, u64& cursor);
void mtpdataset_expand_range(mtpdataset_t& obj);
void mtpdataset_to_str(const mtpdataset_t& obj, string_t& text);

void mtpdevicepropdesc_init(mtpdevicepropdesc_t& obj);
void mtpdevicepropdesc_term(mtpdevicepropdesc_t& obj);
void mtpdevicepropdesc_set_code(mtpdevicepropdesc_t& obj, u32 device_protocol, u32 code);
bool mtpdevicepropdesc_read(mtpdevicepropdesc_t& obj, const mtpbuffer_t& data, u64& cursor);
bool mtpdevicepropdesc_read_value(mtpdevicepropdesc_t& obj, const mtpbuffer_t& data, u64& cursor);
void mtpdevicepropdesc_invalidate(mtpdevicepropdesc_t& obj);
void mtpdevicepropdesc_dump(const mtpdevicepropdesc_t& obj, string_t& text, int indent);
// Logs "PTP property info:" and the dump at Trace when the log passes that level.
void mtpdevicepropdesc_trace(const mtpdevicepropdesc_t& obj);

}  // namespace zw

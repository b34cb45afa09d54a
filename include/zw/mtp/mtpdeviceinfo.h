// The DeviceInfo dataset: what a camera says it supports and who it is, the
// overrides of vendor protocols, its dump, a process-wide cache that logs each
// distinct DeviceInfo once, and camera identification from it.
#pragma once

#include "zw/core/buffer.h"
#include "zw/core/inline/array.h"
#include "zw/core/string.h"
#include "zw/mtp/mtpbuffer.h"

namespace zw {

struct mtpdeviceinfo_t {
    u16 standard_version;
    u32 extension_id;
    u16 mtp_version;
    string_t extensions;
    u16 functional_mode;
    array_t<u16> supported_operations;
    array_t<u16> supported_events;
    array_t<u16> supported_properties;
    array_t<u16> capture_formats;
    array_t<u16> playback_formats;
    string_t manufacturer;
    string_t model;
    string_t device_version;
    string_t serial_number;
    // Object properties per capture format, in capture-format order, appended
    // by the session after the dataset was read (the record owns the lists).
    array_t<array_t<u16>> object_properties;
    buffer_t raw;      // the whole data phase as received
    u64 serial_start;  // payload offsets of the serial number string
    u64 serial_end;
};

void mtpdeviceinfo_init(mtpdeviceinfo_t& obj);
void mtpdeviceinfo_term(mtpdeviceinfo_t& obj);
bool mtpdeviceinfo_read(mtpdeviceinfo_t& obj, const mtpbuffer_t& data, u64& cursor);
bool mtpdeviceinfo_supports_operation(const mtpdeviceinfo_t& obj, u32 code);
bool mtpdeviceinfo_supports_event(const mtpdeviceinfo_t& obj, u32 code);
bool mtpdeviceinfo_supports_property(const mtpdeviceinfo_t& obj, u32 code);
bool mtpdeviceinfo_supports_object_property(const mtpdeviceinfo_t& obj, u32 format, u32 code);
void mtpdeviceinfo_override_operation(mtpdeviceinfo_t& obj, u32 protocol, u32 code, bool supported);
void mtpdeviceinfo_override_property(mtpdeviceinfo_t& obj, u32 protocol, u32 code, bool supported);
void mtpdeviceinfo_dump(const mtpdeviceinfo_t& obj, u32 protocol, string_t& text, int indent);
void mtpdeviceinfo_cache_add(const mtpdeviceinfo_t& obj, u32 protocol);
// Entries in the process-wide cache (0 when no record lives).
u64 mtpdeviceinfo_cache_size();

// Camera identification: vendor from the manufacturer text, model from the
// model text, protocol from both.
u32 mtpvendor_identify(const mtpdeviceinfo_t& obj);
u32 mtpmodel_identify(const mtpdeviceinfo_t& obj, u32 vendor);
u32 mtpprotocol_identify(const mtpdeviceinfo_t& obj, u32 vendor, u32 model);

}  // namespace zw

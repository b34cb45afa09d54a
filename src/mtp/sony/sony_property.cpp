// Sony Alpha property slots (storage, quality, colour temperature, pixel
// shift, stepped exposure values) and the display texts of Sony values.
#include "zw/mtp/generic.h"
#include "zw/mtp/sony.h"

namespace zw {

// ---- placeholders, replaced by the protocol's code ----
void sony_install_slots(mtpdevice_t& device) {
    for (mtpcameraproperty_t& slot : device.properties) mtpcameraproperty_init_standard(slot, device);
}
void sony_compute_str(mtpdevice_t& device, string_t& out, const mtpvalue_t& value, u32 code) {
    generic_compute_str(device, out, value, code);
}
bool sony_increment_property(mtpdevice_t&, mtpcameraproperty_t&, s32) { return false; }
bool sony_update_storage(mtpdevice_t&, mtpcameraproperty_t&) { return false; }
bool sony_write_storage(mtpdevice_t&, mtpcameraproperty_t&, u32) { return false; }
bool sony_update_colourtemperature(mtpdevice_t&, mtpcameraproperty_t&) { return false; }
bool sony_update_pixelshift(mtpdevice_t&, mtpcameraproperty_t&) { return false; }
bool sony_write_pixelshift(mtpdevice_t&, mtpcameraproperty_t&, u32) { return false; }
bool sony_update_quality(mtpdevice_t&, mtpcameraproperty_t&) { return false; }
bool sony_write_quality(mtpdevice_t&, mtpcameraproperty_t&, u32) { return false; }
bool sony_update_quality_fileformat(mtpdevice_t&, mtpcameraproperty_t&) { return false; }
bool sony_write_quality_fileformat(mtpdevice_t&, mtpcameraproperty_t&, u32) { return false; }

}  // namespace zw

// Sony UMC set-up, handshake, extended device info, vendor operations and
// the session hooks.
#include "zw/mtp/umc.h"

#include "zw/core/debug.h"
#include "zw/core/log.h"
#include "zw/mtp/generic.h"
#include "zw/mtp/mtpcontext.h"

namespace zw {

void umc_init(mtpdevice_t& device) {
    zw_ASSERT_MSG(device.protocol == MTPPROTOCOL_SonyUMC, "obj.protocol == MTPPROTOCOL_SonyUMC");
    mtpdevicehooks_t& h = device.hooks;
    h = {};
    h.read_devicepropdesc = generic_read_devicepropdesc;
    h.read_devicepropvalue = generic_read_devicepropvalue;
    h.write_devicepropvalue = generic_write_devicepropvalue;
    h.poll_events = generic_poll_events;
    h.capture = generic_capture;
    h.read_object = generic_read_object;
    h.delete_object_handle = generic_delete_object_handle;
    h.delete_object = generic_delete_object;
    h.format_cards = generic_format_cards;
    h.read_storage_ids = generic_read_storage_ids;
    h.compute_str = generic_compute_str;
    h.record_error = generic_record_error;
    h.record_zero_read = generic_record_zero_read;
    for (mtpcameraproperty_t& slot : device.properties) mtpcameraproperty_init_standard(slot, device);
}

}  // namespace zw

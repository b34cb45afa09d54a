// Fuzzes the DeviceInfo reader with a received data phase, then identifies the
// camera, dumps the record and adds it to the log cache.
#include <cstdint>

#include "ptp_dataset_fuzz.h"
#include "zw/core/context.h"
#include "zw/core/log.h"
#include "zw/mtp/mtp_ag.h"
#include "zw/mtp/mtpdeviceinfo.h"

using namespace zw;
using namespace zwfuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    context_init();
    log_set_levels(LOGLEVEL_Info | LOGLEVEL_Error, LOGCATEGORY_Camera, false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mtpbuffer_t buf;
    mtpbuffer_init(buf);
    load_data_phase(buf, data, size);
    mtpdeviceinfo_t info;
    mtpdeviceinfo_init(info);
    u64 cursor = 0;
    // The checks run only on an accepted record: the cursor may not pass the received bytes, the
    // serial must be a non-empty range inside raw, and raw must hold the whole data phase.
    if (mtpdeviceinfo_read(info, buf, cursor)) {
        check(cursor <= size);
        check(info.serial_start < info.serial_end && info.serial_end <= buffer_num_bytes(info.raw));
        check(buffer_num_bytes(info.raw) == size);
        const u32 vendor = mtpvendor_identify(info);
        const u32 model = mtpmodel_identify(info, vendor);
        const u32 protocol = mtpprotocol_identify(info, vendor, model);
        // Vendor and model may come out as Unknown, but the protocol may not, hence the strict
        // comparison.
        check(vendor <= MTPVENDOR_Unknown && model <= MTPMODEL_Unknown && protocol < MTPPROTOCOL_Unknown);
        string_t text;
        string_init(text);
        mtpdeviceinfo_dump(info, protocol, text, 2);
        string_term(text);
        mtpdeviceinfo_cache_add(info, protocol);
        // Adding the same record again must not create a second entry. The count must also be 1
        // after records from earlier inputs in the same process.
        mtpdeviceinfo_cache_add(info, protocol);
        check(mtpdeviceinfo_cache_size() == 1);
        const u64 ops = info.supported_operations.size;
        const bool listed = mtpdeviceinfo_supports_operation(info, 0x1001);
        // Turning an operation off must remove one entry if it was listed and none otherwise: 5
        // operations become 4, or stay 5.
        mtpdeviceinfo_override_operation(info, protocol, 0x1001, false);
        check(info.supported_operations.size == ops - (listed ? 1 : 0));
    }
    mtpdeviceinfo_term(info);
    mtpbuffer_term(buf);
    return 0;
}

// Fuzzes the property descriptor reader: the first two input bytes give the
// property code, the rest is the data phase. The descriptor is read twice (the
// second time takes the repeated-reply path), then a value is read from the
// same bytes and the descriptor dumped.
#include <cstdint>

#include "ptp_dataset_fuzz.h"
#include "zw/core/context.h"
#include "zw/core/log.h"
#include "zw/mtp/mtpdevicepropdesc.h"

using namespace zw;
using namespace zwfuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    context_init();
    log_set_levels(LOGLEVEL_Info | LOGLEVEL_Error, LOGCATEGORY_Camera, false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const u32 code = u32(data[0]) | (u32(data[1]) << 8);
    const u32 protocol = data[2] % 7;
    data += 3;
    size -= 3;
    mtpbuffer_t buf;
    mtpbuffer_init(buf);
    load_data_phase(buf, data, size);

    mtpdevicepropdesc_t desc;
    mtpdevicepropdesc_init(desc);
    mtpdevicepropdesc_set_code(desc, protocol, code);
    u64 cursor = 0;
    const bool ok = mtpdevicepropdesc_read(desc, buf, cursor);
    check(cursor <= size);
    version_t value = desc.value_stamp, d = desc.desc_stamp;
    cursor = 0;
    check(mtpdevicepropdesc_read(desc, buf, cursor) == ok);
    check(version_eq(value, desc.value_stamp) && version_eq(d, desc.desc_stamp));
    if (ok) {
        check(desc.default_value.type == desc.datatype && desc.current_value.type == desc.datatype);
        check(desc.dataset.values.type == mtpdatatype_to_array(desc.datatype));
        if (desc.formflag == MTPFORMFLAG_Range) {
            check(mtpvalue_array_size(desc.dataset.values) >= 1);
            check(mtpvalue_array_size(desc.dataset.values) <= MTPDATASET_MAX_RANGE_VALUES);
        }
    }
    cursor = 0;
    if (ok) mtpdevicepropdesc_read_value(desc, buf, cursor);
    string_t text;
    string_init(text);
    mtpdevicepropdesc_dump(desc, text, 2);
    string_term(text);
    mtpdevicepropdesc_term(desc);
    mtpbuffer_term(buf);
    return 0;
}

// Fuzzes the ObjectInfo reader and the persistent id reader, dumps the record
// and runs the object format helpers. The first input byte picks the protocol.
#include <cstdint>

#include "ptp_dataset_fuzz.h"
#include "zw/core/context.h"
#include "zw/core/log.h"
#include "zw/mtp/mtpobjectinfo.h"

using namespace zw;
using namespace zwfuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    context_init();
    log_set_levels(LOGLEVEL_Info | LOGLEVEL_Error, LOGCATEGORY_Camera, false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The protocol byte must exist: without this test, an empty input would be read out of bounds
    // and the decrement of size would wrap.
    if (size < 1) return 0;
    const u32 protocol = data[0] % 7;
    ++data;
    --size;
    mtpbuffer_t buf;
    mtpbuffer_init(buf);
    load_data_phase(buf, data, size);

    mtpobjectinfo_t info;
    mtpobjectinfo_init(info);
    u64 cursor = 0;
    if (mtpobjectinfo_read(info, protocol, 1, buf, cursor)) check(cursor <= size && cursor >= 53);
    // The id is read from the last 16 bytes, so 40 bytes start it at 24. Shorter data starts at 0,
    // since the unsigned subtraction would wrap.
    cursor = size > 16 ? size - 16 : 0;
    if (mtpobjectinfo_read_persistent_id(info, buf, cursor)) check(string_length(info.persistent_id) == 32);
    string_t text;
    string_init(text);
    mtpobjectinfo_dump(info, text, 0);
    string_term(text);
    // This also runs after a failed read, so the helpers must cope with whatever format the record
    // then holds: the codec may be Unknown, but the extension may not be empty.
    const u32 codec = mtpobjectformat_codectype(protocol, info.format);
    check(codec <= CODECTYPE_Unknown);
    check(string_not_empty(mtpobjectformat_extension(protocol, info.format)));
    mtpobjectinfo_is_video(info);
    mtpobjectinfo_term(info);
    mtpbuffer_term(buf);
    return 0;
}

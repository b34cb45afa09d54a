// Fuzzes the UMC-R10C protocol's reading of module answers: the extended
// device info from the input's first part goes straight to its reader; then a
// scripted UMC-R10C is set up and connected, and the peer answers from the
// rest of the input in its byte form (response code, data length, data for
// each transaction) while the device captures with three event polls reading
// every property record, ShootingFileInfo and the in-memory shot, switches
// live view on, reads three frames and flushes its downloads.
#include <cstdint>

#include "ptp_dataset_fuzz.h"
#include "umc_steps.h"
#include "vendor_fuzz.h"
#include "zw/mtp/mtpbuffer.h"

using namespace zw;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vendor_fuzz_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const umc_fuzz_input_t in = umc_fuzz_split(data, size);
    mtpdevice_t device;
    mtpdevice_init(device);
    {
        mtpbuffer_t buf;
        mtpbuffer_init(buf);
        zwfuzz::load_data_phase(buf, in.info, in.info_size);
        umc_ext_deviceinfo_read(device, buf);
        mtpbuffer_term(buf);
    }
    zwtest::ptppeer_t peer;
    zwtest::ptpumc_t umc;
    umc_fuzz_camera(peer, umc);
    if (zwtest::ptppeer_attach(peer, device) && mtpdevice_connect(device)) {
        zwtest::ptppeer_set_answer_bytes(peer, zwtest::bytes_t(in.answers, in.answers + in.answers_size));
        umc_fuzz_steps(device);
        mtpdevice_disconnect(device);
    }
    mtpdevice_clear_updates(device);
    mtpdevice_term(device);
    return 0;
}

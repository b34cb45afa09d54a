// Fuzzes the Canon protocol's reading of camera answers: a scripted 5D Mark IV
// connects through the peer, then the peer answers from the input in its byte
// form (response code, data length, data for each transaction) while the
// device reads the GetEvent record stream while opening and after, captures
// with three event polls, switches live view on and reads three frames, and
// flushes its downloads.
#include "vendor_fuzz.h"
#include "canon_steps.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vendor_fuzz_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zwtest::ptppeer_t peer;
    zwtest::ptpcanon_t canon;
    canon_fuzz_camera(peer, canon);
    vendor_fuzz_run(peer, data, size, canon_fuzz_steps);
    return 0;
}

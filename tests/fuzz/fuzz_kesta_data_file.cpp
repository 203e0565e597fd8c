// kesta's data-file loader: an update from the input as the data file,
// in-process on the default simulated machine.
//
// Checked beyond the sanitizers: everything runKestaChecked promises; an
// update that ends with 0 leaves the file's settings on the machine with
// valid check values, one that fails leaves CMOS and the file as they were.
#include "fuzz_support.h"
#include "kesta_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    InScratch here;
    fuzzClearScratch();
    fuzzWrite(kKestaDataFile, data, size);
    runKestaChecked({ kKestaDataFile, "/u", "/nor" });
    return 0;
}

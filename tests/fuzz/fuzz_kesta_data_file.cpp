// kesta's data-file loader: an update from the input as the data file,
// in-process on a freshly loaded simulated machine.
//
// Checked beyond the sanitizers: kesta ends with one of its codes, and no
// file other than the data file is left in the folder.
#include "control.h"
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

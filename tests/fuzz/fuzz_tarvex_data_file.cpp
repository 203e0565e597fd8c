// tarvex's data-file loader and saver. Input: the data file.
//
// Checked beyond the sanitizers: a file that loads keeps its base record
// through a save, and what was saved loads again and saves to the same
// bytes (so a save never writes a file its own loader refuses).
#include <string.h>

#include "cmos_data_file.h"
#include "data_file.h"
#include "fuzz_support.h"

namespace {

const char kName[] = "T.DAT";

bool load(CmosData &d) { return !loadCmosFile(d, kName, NULL, kNothingIsChanged); }

void save(const CmosData &d)
{
    if (saveCmosFile(d))
        fuzzFail("a loaded file could not be saved in the scratch folder");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    InScratch here;
    fuzzClearScratch();
    fuzzWrite(kName, data, size);
    CmosData first;
    if (!load(first))
        return 0;
    save(first);
    std::vector<uint8_t> saved = fuzzRead(kName);
    if (saved.size() < cmosfile::kBaseRecordSize || memcmp(saved.data(), data, cmosfile::kBaseRecordSize) != 0)
        fuzzFail("the base record changed on its way through a save");
    CmosData second;
    if (!load(second))
        fuzzFail("a saved file does not load again");
    if (second.extended != first.extended || second.eeprom != first.eeprom || second.block2 != first.block2 ||
        second.check1 != first.check1 || second.check2 != first.check2 || strcmp(second.buildId, first.buildId) != 0)
        fuzzFail("a saved file loads with other contents");
    save(second);
    if (fuzzRead(kName) != saved)
        fuzzFail("saving a saved file changed it");
    return 0;
}

// tarvex-query's /check of a data file (/file) against the data file's own
// listing: a machine or file is as its own listing wants it.
//
// Input: as every tarvex-query target (query_fuzz.h); the control file
// is not used.
//
// Checked beyond the sanitizers, for every listing that is one control
// file and sets something:
// - /check of the listing against its own data file finds no drift (exit
//   0, nothing printed);
// - its /json form ends with 0, its document validates and says compliant;
// - tarvex-query with /file asks the BIOS nothing.
#include "fuzz_support.h"
#include "query_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    InScratch here;
    writeQueryInput(data, size);
    ProgramRun listing = query({ "/file", "T.DAT" });
    if (listing.code != 0 || !replayable(listing))
        return 0;
    fuzzWrite("LST", listing.out);
    ProgramRun own = query({ "/check", "LST", "/file", "T.DAT" });
    if (own.code != 0 || !own.out.empty())
        fuzzFail("/check of a listing against its own data finds drift");
    ProgramRun ownDoc = query({ "/check", "LST", "/file", "T.DAT", "/json" });
    if (ownDoc.code != 0 || validDocument(ownDoc)["check"]["compliant"] != true)
        fuzzFail("/check /json of a listing against its own data is not compliant");
    return 0;
}

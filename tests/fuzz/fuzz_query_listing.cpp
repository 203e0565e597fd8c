// tarvex-query's listing of a data file (/file), replayed by tarvex: the
// listing is a control file that gives a copy of the data the same
// settings.
//
// Input: as every tarvex-query target (query_fuzz.h); the control file is
// not read.
//
// Checked beyond the sanitizers:
// - the listing ends with 0 or 1; a failed one prints nothing on standard
//   output, and its /json form fails too (fuzz_query_json holds the other
//   way round);
// - each listing line is 3 to 254 characters;
// - the listing, as a control file for tarvex on a copy of the data file,
//   ends with 0 and gives the copy the same listing (its comment lines,
//   which carry the time, aside);
// - neither program asks the BIOS anything.
#include "fuzz_support.h"
#include "query_fuzz.h"

namespace {

void replay(const std::string &listing, const std::string &dataFile)
{
    fuzzWrite("R.DAT", dataFile);
    fuzzWrite("RPL", listing + "/file R.DAT\n");
    ProgramRun r;
    {
        NoDevice none;
        r = runTarvex({ "RPL" });
        if (!none.bios().requests.empty())
            fuzzFail("replaying a listing asked the BIOS");
    }
    if (r.code != 0)
        fuzzFail("tarvex refused to replay a listing");
    ProgramRun again = query({ "/file", "R.DAT" });
    if (again.code != 0 || listingSettings(again.out) != listingSettings(listing))
        fuzzFail("the replayed copy gives another listing");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    InScratch here;
    QueryInput in = writeQueryInput(data, size);
    ProgramRun listing = query({ "/file", "T.DAT" });
    checkEnding(listing, false, "the listing");
    if (listing.code != 0) {
        // A refusal comes before anything is printed, so the /json form
        // meets it too; cheap, as refusals come early.
        if (query({ "/file", "T.DAT", "/json" }).code != listing.code)
            fuzzFail("/json ended otherwise than the listing");
        return 0;
    }
    checkLines(listing.out);
    if (replayable(listing))
        replay(listing.out, in.dataFile);
    return 0;
}

// tarvex-query's /check of a data file (/file): against the data file's
// own listing, which it must find no drift from, or against the input's
// control file.
//
// Input: as every tarvex-query target (query_fuzz.h). An empty control
// file checks the data file's own listing, any other is checked itself.
//
// Checked beyond the sanitizers:
// - /check of a listing against its own data file finds no drift (exit 0,
//   nothing printed), for every listing that is one control file and sets
//   something;
// - /check CTL ends with 0, 1 or 2 and prints drift exactly when 2, each
//   line NAME: CURRENT -> WANTED with two different sides; when it does
//   not fail, its /json form ends alike (fuzz_query_json holds the other
//   way round, and judges the documents);
// - tarvex-query with /file asks the BIOS nothing.
#include "fuzz_support.h"
#include "query_fuzz.h"

namespace {

void ownListing()
{
    ProgramRun listing = query({ "/file", "T.DAT" });
    if (listing.code != 0 || !replayable(listing))
        return;
    fuzzWrite("LST", listing.out);
    ProgramRun own = query({ "/check", "LST", "/file", "T.DAT" });
    if (own.code != 0 || !own.out.empty())
        fuzzFail("/check of a listing against its own data finds drift");
}

// Each drift line is "NAME: CURRENT -> WANTED", the two sides different:
// a setting as it is and as it is wanted is no drift.
void checkDriftLines(const std::string &out)
{
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos)
            fuzzFail("a drift line has no line end");
        std::string line = out.substr(at, end - at);
        size_t colon = line.find(": "), arrow = line.rfind(" -> ");
        if (colon == std::string::npos || arrow == std::string::npos || arrow < colon)
            fuzzFail("a drift line is not NAME: CURRENT -> WANTED");
        if (line.compare(colon + 2, arrow - colon - 2, line, arrow + 4, std::string::npos) == 0)
            fuzzFail("a drift line shows the same setting on both sides");
        at = end + 1;
    }
}

void controlFile()
{
    ProgramRun check = query({ "/check", "CTL", "/file", "T.DAT" });
    checkEnding(check, true, "/check");
    if (check.out.empty() != (check.code != 2))
        fuzzFail("/check printed drift exactly when it did not end with 2");
    checkDriftLines(check.out);
    if (check.code != 1 && query({ "/check", "CTL", "/file", "T.DAT", "/json" }).code != check.code)
        fuzzFail("/check ended otherwise with /json");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    InScratch here;
    QueryInput in = writeQueryInput(data, size);
    if (in.control.empty())
        ownListing();
    else
        controlFile();
    return 0;
}

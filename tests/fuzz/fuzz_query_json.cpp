// tarvex-query's /json documents of a data file (/file): the listing's, or
// with a control file in the input, /check's.
//
// Input: as every tarvex-query target (query_fuzz.h). An empty control
// file asks for the listing's document, any other for /check CTL's.
//
// Checked beyond the sanitizers:
// - the listing's /json ends with 0 or 1; a failed one prints nothing on
//   standard output, and the listing fails too (fuzz_query_listing holds
//   the other way round); else its document validates against
//   docs/tarvex-query.schema.json (json_schema.h: the keywords the schema
//   uses, nothing unchecked);
// - /check CTL /json ends with 0, 1 or 2; a failed one prints nothing,
//   else its document validates and says compliant exactly for 0, and
//   /check CTL ends alike (fuzz_query_check holds the other way round);
// - tarvex-query with /file asks the BIOS nothing.
#include "fuzz_support.h"
#include "query_fuzz.h"

namespace {

void listingDocument()
{
    ProgramRun doc = query({ "/file", "T.DAT", "/json" });
    checkEnding(doc, false, "the listing's /json");
    if (doc.code == 0) {
        validDocument(doc);
    } else if (query({ "/file", "T.DAT" }).code != doc.code) {
        fuzzFail("/json ended otherwise than the listing");
    }
}

void checkDocument()
{
    ProgramRun doc = query({ "/check", "CTL", "/file", "T.DAT", "/json" });
    checkEnding(doc, true, "/check /json");
    if (doc.code == 1)
        return;
    nlohmann::json d = validDocument(doc);
    if (!d.contains("check") || d["check"]["compliant"] != (doc.code == 0))
        fuzzFail("the JSON's compliance is not the exit code's");
    // Most control files fail late, after the whole reading: the plain
    // form is run after a success only, and fuzz_query_check runs this
    // form after each of its successes.
    if (query({ "/check", "CTL", "/file", "T.DAT" }).code != doc.code)
        fuzzFail("/check ended otherwise with /json");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    InScratch here;
    QueryInput in = writeQueryInput(data, size);
    if (in.control.empty())
        listingDocument();
    else
        checkDocument();
    return 0;
}

// tarvex-query's /json documents of a data file (/file): the listing's and
// /check's of the input's control file, each beside its plain form.
//
// Input: as every tarvex-query target (query_fuzz.h).
//
// Checked beyond the sanitizers:
// - the listing and its /json form end alike, with 0 or 1; a failed one
//   prints nothing on standard output, else the document validates against
//   docs/tarvex-query.schema.json (json_schema.h: the keywords the schema
//   uses, nothing unchecked);
// - /check of the control file ends with 0, 1 or 2 and prints drift
//   exactly when 2; its /json form ends alike, prints nothing when it
//   fails, else a valid document that says compliant exactly for 0;
// - tarvex-query with /file asks the BIOS nothing.
#include "fuzz_support.h"
#include "query_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    InScratch here;
    writeQueryInput(data, size);
    ProgramRun doc = query({ "/file", "T.DAT", "/json" });
    checkEnding(doc, false, "the listing's /json");
    ProgramRun listing = query({ "/file", "T.DAT" });
    if (doc.code != listing.code)
        fuzzFail("/json ended otherwise than the listing");
    checkEnding(listing, false, "the listing");
    if (doc.code != 0)
        return 0;
    validDocument(doc);

    ProgramRun checkDoc = query({ "/check", "CTL", "/file", "T.DAT", "/json" });
    checkEnding(checkDoc, true, "/check /json");
    ProgramRun check = query({ "/check", "CTL", "/file", "T.DAT" });
    if (check.code != checkDoc.code)
        fuzzFail("/check ended otherwise with /json");
    if (check.out.empty() != (check.code != 2))
        fuzzFail("/check printed drift exactly when it did not end with 2");
    if (checkDoc.code == 1)
        return 0;
    nlohmann::json d = validDocument(checkDoc);
    if (!d.contains("check") || d["check"]["compliant"] != (checkDoc.code == 0))
        fuzzFail("the JSON's compliance is not the exit code's");
    return 0;
}

// tarvex-query as a whole on a data file (/file): the listing, /check and
// /json, through its main routine, with tarvex's own file-only run for the
// replay.
//
// Input: DEFINITION "\n@@@@\n" CONTROL "\n@@@@\n" DATA FILE, as for
// fuzz_file_only_run. The definition goes under every name either program
// may look for (vornel.def, vornel<id>.def).
//
// Checked beyond the sanitizers, on every data file the listing reads:
// - each listing line is 3 to 254 characters;
// - the listing, as a control file for tarvex on a copy of the data file,
//   ends with 0 and gives the copy the same listing (its comment lines,
//   which carry the time, aside);
// - /check of the listing against its own data file finds no drift (exit
//   0, nothing printed), its JSON says compliant;
// - every /json document validates against docs/tarvex-query.schema.json
//   (json_schema.h: the keywords the schema uses, nothing unchecked);
// - /check of the input's control file ends with 0, 1 or 2, prints nothing
//   exactly when it ends otherwise than with 2, and its JSON form ends
//   alike and says compliant exactly for 0;
// - tarvex-query with /file asks the BIOS nothing.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "data_file.h"
#include "fake_bios.h"
#include "fuzz_support.h"
#include "json_schema.h"
#include "program_fuzz.h"

namespace {

const char kSeparator[] = "\n@@@@\n";
using nlohmann::json;

const JsonSchema &schema()
{
    static const JsonSchema s(json::parse(fuzzReadText(VORNEL_SOURCE_DIR "/docs/tarvex-query.schema.json")));
    return s;
}

bool alnum2(const char *id)
{
    return id[0] && id[1] && isalnum((unsigned char)id[0]) && isalnum((unsigned char)id[1]);
}

void writeDefinition(const std::string &definition, const std::string &dataFile)
{
    fuzzWrite("vornel.def", definition);
    CmosData probe;
    if (!loadCmosFile(probe, "T.DAT", NULL, kNothingIsChanged) && alnum2(probe.buildId))
        fuzzWrite(("vornel" + std::string(probe.buildId, 2) + ".def").c_str(), definition);
    // Without an extended section tarvex-query takes the BIOS ID's first two.
    if (dataFile.size() > 257 && alnum2(dataFile.c_str() + 256))
        fuzzWrite(("vornel" + dataFile.substr(256, 2) + ".def").c_str(), definition);
}

ProgramRun query(const std::vector<std::string> &args)
{
    FakeBios none(FakeBios::NO_HANDLE);
    ProgramRun r = runQuery(args);
    if (!none.requests.empty())
        fuzzFail("tarvex-query with /file asked the BIOS");
    return r;
}

json validDocument(const ProgramRun &r)
{
    json doc;
    std::string why = schema().problemOfText(r.out, &doc);
    if (!why.empty()) {
        fprintf(stderr, "%s\n", why.c_str());
        fuzzFail("a /json document does not validate against the schema");
    }
    return doc;
}

void checkLines(const std::string &listing)
{
    size_t at = 0;
    while (at < listing.size()) {
        size_t end = listing.find('\n', at);
        if (end == std::string::npos)
            fuzzFail("the listing's last line has no line end");
        if (end - at < 3 || end - at > 254)
            fuzzFail("a listing line is shorter than 3 or longer than 254 characters");
        at = end + 1;
    }
}

// The listing without its comment lines, which name the time it was made.
std::string settings(const std::string &listing)
{
    std::string out;
    for (size_t at = 0; at < listing.size();) {
        size_t end = listing.find('\n', at);
        end = end == std::string::npos ? listing.size() : end + 1;
        if (listing[at] != '#')
            out += listing.substr(at, end - at);
        at = end;
    }
    return out;
}

// Whether the listing sets anything: more than its /forBuild line.
bool setsAnything(const std::string &listing)
{
    std::string s = settings(listing);
    if (s.compare(0, 10, "/forBuild ") == 0)
        s.erase(0, s.find('\n') == std::string::npos ? s.size() : s.find('\n') + 1);
    return !s.empty();
}

void replay(const std::string &listing, const std::string &dataFile)
{
    fuzzWrite("R.DAT", dataFile);
    fuzzWrite("RPL", listing + "/file R.DAT\n");
    ProgramRun r;
    {
        FakeBios none(FakeBios::NO_HANDLE);
        r = runTarvex({ "RPL" });
        if (!none.requests.empty())
            fuzzFail("replaying a listing asked the BIOS");
    }
    if (r.code != 0)
        fuzzFail("tarvex refused to replay a listing");
    ProgramRun again = query({ "/file", "R.DAT" });
    if (again.code != 0 || settings(again.out) != settings(listing))
        fuzzFail("the replayed copy gives another listing");
}

void checkControl()
{
    ProgramRun lines = query({ "/check", "CTL", "/file", "T.DAT" });
    if (lines.code != 0 && lines.code != 1 && lines.code != 2)
        fuzzFail("/check ended with a code it does not have");
    if (lines.out.empty() != (lines.code != 2))
        fuzzFail("/check printed drift exactly when it did not end with 2");
    ProgramRun doc = query({ "/check", "CTL", "/file", "T.DAT", "/json" });
    if (doc.code != lines.code)
        fuzzFail("/check ended otherwise with /json");
    if (doc.code == 1) {
        if (!doc.out.empty())
            fuzzFail("a failed /check /json printed a document");
        return;
    }
    json d = validDocument(doc);
    if (!d.contains("check") || d["check"]["compliant"] != (doc.code == 0))
        fuzzFail("the JSON's compliance is not the exit code's");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    schema();
    InScratch here;
    fuzzClearScratch();
    std::vector<std::string> parts = fuzzSplit(data, size, kSeparator, 3);
    const std::string &definition = parts[0], &control = parts[1], &dataFile = parts[2];
    fuzzWrite("T.DAT", dataFile);
    fuzzWrite("CTL", control);
    writeDefinition(definition, dataFile);

    ProgramRun listing = query({ "/file", "T.DAT" });
    if (listing.code != 0 && listing.code != 1)
        fuzzFail("a listing ended with a code it does not have");
    ProgramRun doc = query({ "/file", "T.DAT", "/json" });
    if (doc.code != listing.code)
        fuzzFail("/json ended otherwise than the listing");
    if (listing.code != 0) {
        if (!listing.out.empty() || !doc.out.empty())
            fuzzFail("a failed listing printed something on standard output");
        return 0;
    }
    validDocument(doc);
    checkLines(listing.out);
    checkControl();
    // A listing of more tokens than tarvex reads says so and is not one
    // control file; one that sets nothing is no control file at all.
    if (!setsAnything(listing.out) || listing.err.find("tarvex reads at most") != std::string::npos)
        return 0;
    fuzzWrite("LST", listing.out);
    ProgramRun own = query({ "/check", "LST", "/file", "T.DAT" });
    if (own.code != 0 || !own.out.empty())
        fuzzFail("/check of a listing against its own data finds drift");
    ProgramRun ownDoc = query({ "/check", "LST", "/file", "T.DAT", "/json" });
    if (ownDoc.code != 0 || validDocument(ownDoc)["check"]["compliant"] != true)
        fuzzFail("/check /json of a listing against its own data is not compliant");
    replay(listing.out, dataFile);
    return 0;
}

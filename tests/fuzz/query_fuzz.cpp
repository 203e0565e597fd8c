#include "query_fuzz.h"

#include <ctype.h>
#include <stdio.h>

#include "data_file.h"
#include "fuzz_support.h"
#include "json_schema.h"

using nlohmann::json;

namespace {

const char kSeparator[] = "\n@@@@\n";

const JsonSchema &schema()
{
    static const JsonSchema s(json::parse(fuzzFixture(VORNEL_SOURCE_DIR "/docs/tarvex-query.schema.json")));
    return s;
}

bool alnum2(const char *id)
{
    return id[0] && id[1] && isalnum((unsigned char)id[0]) && isalnum((unsigned char)id[1]);
}

} // namespace

QueryInput writeQueryInput(const uint8_t *data, size_t size)
{
    // The schema is read before the first input, not during one.
    schema();
    fuzzClearScratch({ "T.DAT", "CTL", "vornel.def" });
    std::vector<std::string> parts = fuzzSplit(data, size, kSeparator, 3);
    const std::string &definition = parts[0], &control = parts[1], &dataFile = parts[2];
    fuzzWrite("T.DAT", dataFile);
    fuzzWrite("CTL", control);
    fuzzWrite("vornel.def", definition);
    CmosData probe;
    std::string named;
    if (!loadCmosFile(probe, "T.DAT", NULL, kNothingIsChanged) && alnum2(probe.buildId)) {
        named = "vornel" + std::string(probe.buildId, 2) + ".def";
        fuzzLink("vornel.def", named.c_str());
    }
    // Without an extended section tarvex-query takes the BIOS ID's first two.
    if (dataFile.size() > 257 && alnum2(dataFile.c_str() + 256)) {
        std::string other = "vornel" + dataFile.substr(256, 2) + ".def";
        if (other != named)
            fuzzLink("vornel.def", other.c_str());
    }
    return { control, dataFile };
}

ProgramRun query(const std::vector<std::string> &args)
{
    NoDevice none;
    ProgramRun r = runQuery(args);
    if (!none.bios().requests.empty())
        fuzzFail("tarvex-query with /file asked the BIOS");
    return r;
}

void checkEnding(const ProgramRun &r, bool drift, const char *what)
{
    if (r.code != 0 && r.code != 1 && !(drift && r.code == 2)) {
        fprintf(stderr, "%s\n", what);
        fuzzFail("a run ended with a code it does not have");
    }
    if (r.code == 1 && !r.out.empty()) {
        fprintf(stderr, "%s\n", what);
        fuzzFail("a failed run printed something on standard output");
    }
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

std::string listingSettings(const std::string &listing)
{
    std::string out;
    for (size_t at = 0; at < listing.size();) {
        size_t end = listing.find('\n', at);
        end = end == std::string::npos ? listing.size() : end + 1;
        if (listing[at] != '#')
            out.append(listing, at, end - at);
        at = end;
    }
    return out;
}

bool replayable(const ProgramRun &listing)
{
    if (listing.err.find("tarvex reads at most") != std::string::npos)
        return false;
    std::string s = listingSettings(listing.out);
    if (s.compare(0, 10, "/forBuild ") == 0)
        s.erase(0, s.find('\n') == std::string::npos ? s.size() : s.find('\n') + 1);
    return !s.empty();
}

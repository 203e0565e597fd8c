// tarvex-report's reading and writing on one input: the first byte's
// lowest bit says whether the rest is one document or JSON Lines; the
// documents go into a fleet, which is written as the page and the table.
//
// Checked beyond the sanitizers: no element of the input's making reaches
// the page (none of <script, <img, <iframe, <a , <link, which the page's
// own markup never has), and every field of the table is quoted with no
// formula at its start.
#include <string.h>

#include <string>

#include "fleet.h"
#include "fuzz_support.h"
#include "page.h"
#include "report_run.h"

namespace {

void checkTable(const std::string &t)
{
    bool inField = false, fieldStart = true;
    for (size_t i = 0; i < t.size(); i++) {
        char c = t[i];
        if (inField) {
            if (c == '"') {
                if (i + 1 < t.size() && t[i + 1] == '"')
                    i++;
                else
                    inField = false;
            }
            continue;
        }
        if (fieldStart) {
            if (c != '"')
                fuzzFail("a table field is not quoted");
            if (i + 1 < t.size() && strchr("=+-@\t\r", t[i + 1]) && t[i + 1] != 0)
                fuzzFail("a table field begins with a formula character");
            inField = true;
            fieldStart = false;
            continue;
        }
        if (c == ',')
            fieldStart = true;
        else if (c == '\r' && i + 1 < t.size() && t[i + 1] == '\n') {
            fieldStart = true;
            i++;
        } else
            fuzzFail("text between the table's fields");
    }
    if (inField)
        fuzzFail("a table field is not closed");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    report::Fleet fleet;
    uint64_t order = 0;
    report::readText("fuzz.jsonl", std::string((const char *)data + 1, size - 1), (data[0] & 1) != 0, &order, &fleet);
    fleet.finish();
    std::string page = report::htmlPage(fleet, report::PageFacts());
    for (const char *markup : { "<script", "<img", "<iframe", "<a ", "<link" })
        if (page.find(markup) != std::string::npos)
            fuzzFail("an element of the input's making on the page");
    checkTable(report::csvTable(fleet));
    return 0;
}

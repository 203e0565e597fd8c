// What tarvex-report writes: the page (one self-contained HTML file:
// inline CSS and SVG, no script, nothing fetched) and the per-machine CSV
// table (RFC 4180). Every text taken from a document passes through
// htmlText or csvCell.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "fleet.h"

namespace report {

struct PageFacts {
    std::string madeAt;             // UTC, as in the documents
    std::vector<std::string> paths; // what the command line named
    uint64_t filesRead = 0;
};

// The summary's numbers, as the page shows them.
struct Summary {
    uint64_t machines = 0, compliant = 0, drifting = 0, notJudged = 0, failed = 0, settingsNotRead = 0,
             unknownBuild = 0, notRead = 0;
};
Summary summarize(const Fleet &fleet);

std::string htmlPage(const Fleet &fleet, const PageFacts &facts);
std::string csvTable(const Fleet &fleet);

// Text for an HTML element or attribute: & < > " ' as references, bytes
// that are not UTF-8 and control characters (but tab and line end) as
// U+FFFD.
std::string htmlText(const std::string &s);
// One CSV field, always quoted, quotes doubled; a field that a spreadsheet
// would read as a formula (it begins with = + - @, a tab or a carriage
// return) begins with ' instead. Bytes as in htmlText.
std::string csvCell(const std::string &s);

} // namespace report

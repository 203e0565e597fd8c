// What the tarvex-query targets share: the input cut into a definition
// file, a control file and a data file written into the scratch folder,
// tarvex-query run on them without a device, its documents held to the
// shipped schema, and the listing's lines.
//
// Input of each: DEFINITION "\n@@@@\n" CONTROL "\n@@@@\n" DATA FILE, as
// for fuzz_file_only_run. The definition goes under every name either
// program may look for (vornel.def, vornel<id>.def); the data file is
// T.DAT, the control file CTL.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "program_fuzz.h"

struct QueryInput {
    std::string control, dataFile;
};
// Empties the scratch folder and writes the input's files into it.
QueryInput writeQueryInput(const uint8_t *data, size_t size);

// tarvex-query with `args`; it must ask the BIOS nothing.
ProgramRun query(const std::vector<std::string> &args);

// A listing or check run ended with 0 or 1 (or 2 when `drift`), and one
// that failed printed nothing on standard output.
void checkEnding(const ProgramRun &r, bool drift, const char *what);

// The /json document the run printed, which must validate against
// docs/tarvex-query.schema.json.
nlohmann::json validDocument(const ProgramRun &r);

// Each listing line is 3 to 254 characters and ends with a line end.
void checkLines(const std::string &listing);

// The listing without its comment lines, which name the time it was made.
std::string listingSettings(const std::string &listing);

// Whether the listing is one control file that sets something: more than
// its /forBuild line, and no more tokens than tarvex reads (a listing that
// holds more says so).
bool replayable(const ProgramRun &listing);

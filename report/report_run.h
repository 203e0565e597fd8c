// tarvex-report: the page and the CSV table of a fleet, from the documents
// tarvex and tarvex-query write.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "fleet.h"

namespace report {

// Files larger than this are not read: no document of the tools comes near.
constexpr uint64_t kMaxFileSize = 16u << 20;

// Reads every path (a file, or a folder walked for *.json and *.jsonl)
// into the fleet; what cannot be read is added to it as unread. Returns
// how many files were read.
uint64_t readPaths(const std::vector<std::string> &paths, Fleet *fleet);

// Reads one file's text (its documents: one, or one a line) into the fleet.
void readText(const std::string &file, std::string text, bool lines, uint64_t *order, Fleet *fleet);

} // namespace report

// The whole run; returns the exit code: 0 when the page and the table were
// written, 1 when not.
int reportMain(int argc, char **argv);

// Runs kesta in-process and collects what it printed, library lines
// included.
#pragma once

#include <string>
#include <vector>

struct KestaRun {
    int code;
    std::string out;
};

// argv[0] is supplied; args are the rest of the command line.
KestaRun runKesta(const std::vector<std::string> &args);

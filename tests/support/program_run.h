// Runs of a built program as a process of its own.
#pragma once

#include <string>
#include <vector>

// Runs `program` (a path) in `folder` with stdout to `outPath`; the exit
// code, or -1 when it could not be started or did not exit by itself.
int runProgram(const std::string &folder, const std::string &program, const std::vector<std::string> &args,
               const std::string &outPath);

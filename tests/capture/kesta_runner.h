// Runs kesta in-process and collects what it printed, library lines
// included, with Windows line ends turned into "\n".
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct KestaRun {
    int code;
    std::string out;
};

// argv[0] is supplied; args are the rest of the command line.
KestaRun runKesta(const std::vector<std::string> &args);

// Whatever `body` prints to stdout while it runs.
std::string captureStdout(void (*body)(void *), void *context);

std::vector<uint8_t> readFile(const std::string &path);
void writeFile(const std::string &path, const std::vector<uint8_t> &bytes);
bool fileExists(const std::string &path);
// A file name of its own under the test's working folder.
std::string scratchName(const std::string &stem);

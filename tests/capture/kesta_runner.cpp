/*
 * Calls kestaMain inside the test process with an argument list built from writable copies, an
 * empty standard input and captured output, and returns the exit code with the text.
 */
#include "kesta_runner.h"

#include "cmos_data_file.h"
#include "kesta.h"
#include "output_capture.h"

KestaRun runKesta(const std::vector<std::string> &args)
{
    std::vector<std::string> storage;
    storage.push_back("kesta" + std::string(kestaProgramTag() + sizeof cmosfile::kCreatorPrefix - 1) + ".exe");
    storage.insert(storage.end(), args.begin(), args.end());
    // Pointers are taken once storage is complete, because a growing vector would move its
    // strings.
    std::vector<char *> argv;
    for (auto &s : storage)
        argv.push_back(&s[0]);
    argv.push_back(nullptr);
    // Key waits must never find a console in a test run.
    StdinFromEmptyFile noKeys;
    OutputCapture out;
    int code = kestaMain((int)storage.size(), argv.data());
    return KestaRun{code, out.text()};
}

// tarvex's whole file-only run, in-process: a definition file, the
// commands of a control file and a CMOS data file, all from one input.
//
// Input: DEFINITION "\n@@@@\n" COMMANDS "\n@@@@\n" DATA FILE
// The input is cut at the first two separators; the data file is the rest
// (it may hold the separator). The commands become the control file, to
// which the harness appends "/file T.DAT" (any "/file" of the input is
// defused), so the run never leaves the scratch folder nor meets the
// machine. A first command line of "/v" turns diagnostics on.
//
// Checked beyond the sanitizers: no request reaches the BIOS but the
// hashing of a new administrator password, a failed run leaves the data
// file as it was, and no temporary file is left.
#include <ctype.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "fuzz_support.h"
#include "run.h"
#include "tarvex_fuzz.h"

namespace {

const char kSeparator[] = "\n@@@@\n";
const char kDataFile[] = "T.DAT";

std::string defuseFileCommand(std::string text)
{
    for (size_t i = 0; i + 5 <= text.size(); i++)
        if (text[i] == '/' && strncasecmp(&text[i + 1], "file", 4) == 0)
            text[i + 4] = '_';
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    InScratch here;
    fuzzClearScratch();
    std::vector<std::string> parts = fuzzSplit(data, size, kSeparator, 3);
    const std::string &definition = parts[0], &commands = parts[1], &dataFile = parts[2];

    fuzzWrite(kDataFile, dataFile);
    char defName[32];
    if (tarvexDefinitionName(kDataFile, defName, sizeof defName))
        fuzzWrite(defName, definition);
    fuzzWrite("CTL", defuseFileCommand(commands) + "\n/file " + kDataFile + "\n");

    char program[] = "tarvex", control[] = "CTL", verbose[] = "/v";
    char *argv[] = { program, control, verbose, nullptr };
    int argc = commands.compare(0, 3, "/v\n") == 0 ? 3 : 2;
    FakeBios machine(FakeBios::NO_HANDLE);
    int code = tarvexMain(argc, argv);
    checkFileOnlyRun(code, machine, kDataFile, dataFile);
    return 0;
}

#include "tarvex_fuzz.h"

#include <ctype.h>
#include <stdio.h>

#include "data_file.h"
#include "fuzz_support.h"

bool tarvexDefinitionName(const char *dataFile, char *name, size_t size)
{
    CmosData probe;
    if (loadCmosFile(probe, dataFile, NULL, kNothingIsChanged))
        return false;
    for (const char *c = probe.buildId; *c; c++)
        if (!isalnum((unsigned char)*c))
            return false;
    snprintf(name, size, "vornel%.2s.def", probe.buildId);
    return true;
}

void checkFileOnlyRun(int code, const FakeBios &machine, const char *dataFile, const std::string &before)
{
    // The one request a file-only run makes: the BIOS hashes a new
    // administrator password. It changes nothing on the machine.
    for (const Request &r : machine.requests) {
        if (r.code != BIOS_IOCTL_SMI || r.in.size() < offsetof(SmiBuffer, EAX) + 4 ||
            le32(r.in, offsetof(SmiBuffer, EAX)) != SMI_FUNCTION_WORD(SMI_FN_HASH_PAP)) {
            fprintf(stderr, "request 0x%08x\n", (unsigned)r.code);
            fuzzFail("a run without the machine sent the BIOS a request other than a hash");
        }
    }
    if (code != 0 && fuzzReadText(dataFile) != before)
        fuzzFail("a failed run changed the data file");
    if (fuzzExists((std::string(dataFile) + ".tv~").c_str()))
        fuzzFail("a temporary file was left behind");
}

/*
 * Runs kestaMain inside the fuzz process and checks what a run leaves behind. Each run reloads the
 * simulated machine, installs restart hooks that refuse, and builds its own argument vector. The
 * folder check looks at the current folder, so callers must be inside the scratch folder.
 */
#include "kesta_fuzz.h"

#include <dirent.h>
#include <string.h>

#include "control.h"
#include "fuzz_support.h"
#include "kesta.h"

namespace {

int neverAsk(const char *, const char *) { return RESTART_ANSWER_NO; }
RestartPrivilege noPrivilege(void) { return RESTART_PRIVILEGE_FAILED; }
int noExit(uint32_t, uint32_t) { return 0; }
const RestartOps kNoRestart = { neverAsk, noPrivilege, noExit };

int run(const std::vector<std::string> &args, const char *machineText)
{
    if (simControlLoad(machineText) != 0)
        fuzzFail("the simulated machine does not load");
    kestaSetRestart(&kNoRestart);
    // The first six characters of the tag are skipped, so it must be at least that long.
    std::vector<std::string> storage(1, std::string("kesta") + (kestaProgramTag() + 6) + ".exe");
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // These pointers lead into storage, which must not grow from here on.
    for (std::string &s : storage)
        argv.push_back(&s[0]);
    argv.push_back(nullptr);
    return kestaMain((int)storage.size(), argv.data());
}

} // namespace

int runKestaChecked(const std::vector<std::string> &args, const char *machineText)
{
    int code = run(args, machineText);
    if (code < 0 || code > 12)
        fuzzFail("kesta ended with a code it does not have");
    DIR *d = opendir(".");
    if (!d)
        fuzzFail("the scratch folder cannot be listed");
    while (struct dirent *e = readdir(d)) {
        // strcmp gives 0 on a match, so this holds only for a name that is none of the three.
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..") && strcmp(e->d_name, kKestaDataFile))
            fuzzFail("kesta left a file other than its data file");
    }
    closedir(d);
    return code;
}

std::vector<uint8_t> kestaCapture()
{
    InScratch here;
    fuzzClearScratch();
    if (runKestaChecked({ kKestaDataFile, "/c", "/q" }) != 0)
        fuzzFail("the default simulated machine cannot be captured");
    // Read before the second clearing, which deletes the file.
    std::vector<uint8_t> bytes = fuzzRead(kKestaDataFile);
    fuzzClearScratch();
    return bytes;
}

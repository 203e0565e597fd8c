// The run steps both programs take.
#include "machine_run.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "biosservice.h"
#include "os.h"

void tarvexExit(int code) { throw TarvexExit{ code }; }

void postMessageAndExit(const Definition &def, int64_t n)
{
    if (n != -1)
        tvPrintf("%s", messageText(def, n).c_str());
    tarvexExit(1);
}

void endOnRefusal(const Definition &def, const Refusal &r)
{
    if (!r)
        return;
    tvPrintf("%s", r.about.c_str());
    if (r.message != -1)
        tvPrintf("%s", messageText(def, r.message).c_str());
    tvPrintf("%s", r.note.c_str());
    tarvexExit(1);
}

void endOnRefusal(const Refusal &r)
{
    static const Definition none;
    endOnRefusal(none, r);
}

MachineRun::~MachineRun()
{
    memset(password, 0, sizeof password);
    memset(passwordCodes, 0, sizeof passwordCodes);
}

void startLibrary(const MachineRun &run)
{
    biosSetProgram(BIOS_PROGRAM_TARVEX);
    biosSetVerbose(run.verbose ? 1 : 0);
    biosSetSecretLocations(NULL, 0);
}

void openBiosDriver(const MachineRun &run)
{
    if (GetBIOSHANDLE() != OS_INVALID_HANDLE)
        return;
    if (run.verbose) {
        tvPrintf("Unable to get BIOS driver handle \n");
        tvPrintf("ErrorCode ==> %8.8lx \n", (unsigned long)biosLastError());
    }
    tarvexExit(9);
}

int getMachineID(MachineRun &run)
{
    if (run.verbose)
        tvPrintf("getMachineID()\n");
    char BiosIDString[12] = {};
    if (!getBIOSVPD(BiosIDString)) {
        run.buildId[0] = 0;
        return MSG_NO_BIOS_ID;
    }
    run.buildId[0] = BiosIDString[0];
    run.buildId[1] = BiosIDString[0] ? BiosIDString[1] : 0;
    run.buildId[2] = 0;
    if (run.verbose) {
        tvPrintf("BiosIDString: %s\n", BiosIDString);
        tvPrintf("\nMachineBuildIDName is %s\n", run.buildId);
    }
    return 0;
}

namespace {
// A buffer that held the password is cleared however the run goes on.
struct WipeOnExit {
    char *text;
    size_t size;
    ~WipeOnExit() { memset(text, 0, size); }
};
} // namespace

void readDefinition(MachineRun &run, const char *buildId)
{
    endOnRefusal(read_def_file(run.def, buildId, run.verbose));
    useDefinition(run);
}

void useDefinition(const MachineRun &run)
{
    std::vector<BiosLocationRange> secret;
    for (const CmosRange &r : passwordLocations(run.def))
        secret.push_back({ (uint16_t)r.first, (uint16_t)r.last });
    biosSetSecretLocations(secret.empty() ? NULL : secret.data(), (int)secret.size());
}

Refusal checkPasswordValue(const char *value, const char *unchangedNote, char *codesOut)
{
    if (value[0] == '@') {
        const char *name = value + 1;
        // kesta's argument text is split at blanks and commas.
        if (name[0] == 0 || strpbrk(name, " ,\t\n"))
            return refuse(textOf("/PAP @FILE needs a file name without blanks or commas%s.\n", unchangedNote));
        if (strlen(value) > kKestaPasswordMax)
            return refuse(textOf("The /PAP file name is longer than %u characters.\n", (unsigned)kKestaPasswordMax - 1));
        char codes[BIOS_PASSWORD_TEXT_MAX + 1];
        WipeOnExit wipe = { codes, sizeof codes };
        int error = 0;
        BiosPasswordFile got = biosReadPasswordFile(name, codes, sizeof codes, &error);
        if (got != BIOS_PASSWORD_FILE_OK)
            return refuse(textOf("The /PAP password file %s %s%s%s%s.\n", name, biosPasswordFileProblem(got),
                                 error ? ": " : "", error ? strerror(error) : "", unchangedNote));
        if (codesOut)
            snprintf(codesOut, BIOS_PASSWORD_TEXT_MAX + 1, "%s", codes);
        return Refusal();
    } else if (!biosIsPasswordText(value)) {
        // Anything else would reach kesta's argument text, where a comma or
        // a blank starts another kesta option.
        return refuse(textOf("The /PAP value is refused: it must be the administrator password as 1 to 12 scan "
                             "codes, each two hexadecimal digits, or @FILE naming a file whose first line holds "
                             "them%s.\n",
                             unchangedNote));
    }
    if (codesOut)
        snprintf(codesOut, BIOS_PASSWORD_TEXT_MAX + 1, "%s", value);
    return Refusal();
}

void takePasswordValue(MachineRun &run, const char *value)
{
    endOnRefusal(checkPasswordValue(value, run.unchangedNote, run.passwordCodes));
    snprintf(run.password, sizeof run.password, "%s", value);
    run.havePassword = true;
}

void holdMachine(MachineLockHold &hold, int *result)
{
    int taken = hold.take(1);
    if (result)
        *result = taken;
    if (taken == OS_LOCK_HELD)
        return;
    tvPrintf("%s\n", osMachineLockProblem(taken));
    tarvexExit(1);
}

bool runKesta(MachineRun &run, const char *dataFile, const char *argumentText)
{
    char program[32];
    snprintf(program, sizeof program, "kesta%s.exe", run.buildId);
    char text[kKestaArgsMax + 1];
    WipeOnExit wipe = { text, sizeof text };
    if ((size_t)snprintf(text, sizeof text, "%s", argumentText) >= sizeof text) {
        tvPrintf("The kesta arguments are longer than %u characters.\n", (unsigned)kKestaArgsMax);
        tarvexExit(1);
    }
    const char *words[4 + kKestaArgsMax / 2];
    int count = 0;
    words[count++] = program;
    words[count++] = dataFile;
    if (run.verbose && run.kestaDiagnostics)
        words[count++] = "/v";
    for (char *p = text; *p;) {
        while (*p && isWordBreak(*p))
            *p++ = 0;
        if (!*p)
            break;
        words[count++] = p;
        while (*p && !isWordBreak(*p))
            p++;
    }
    // kesta writes to the same console: our lines must come out first.
    fflush(stdout);
    fflush(stderr);
    uint32_t code = 0;
    if (osRunProgram(program, words, count, &code) != 0)
        return false;
    run.kestaCode = code;
    if (code != 0)
        postMessageAndExit(run.def, (int64_t)code);
    return true;
}

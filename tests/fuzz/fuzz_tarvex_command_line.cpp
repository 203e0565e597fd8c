// tarvex's command-line form, in-process: the arguments decide where /PAP,
// /file and a control file stand.
//
// Input: DEFINITION "\n@@@@\n" ARGUMENTS "\n@@@@\n" DATA FILE, the
// arguments one a line (each up to its first zero byte, as a real one). A
// line "--" ends them; what follows is the control file CTL, which a first
// argument that does not begin with '/' or '-' names. The word after each
// "/file", in the arguments and in the control file, becomes T.DAT, and a
// /PAP @FILE value stays in the scratch folder; PW holds 2D1E2106. So the
// run never leaves the scratch folder; a machine run meets a fake device
// and finds no kesta to start.
//
// Checked beyond the sanitizers: for a file-only run what
// fuzz_file_only_run checks (no request but a hash, a failed run leaves
// the data file, no temporary file); a machine run writes no CMOS, does
// not end with 0 and changes no file.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "biosservice.h"
#include "fuzz_support.h"
#include "run.h"
#include "tarvex_fuzz.h"

namespace {

const char kSeparator[] = "\n@@@@\n";
const char kDataFile[] = "T.DAT";

void collect(void *context, const char *text, size_t length)
{
    static_cast<std::string *>(context)->append(text, length);
    if (getenv("VORNEL_FUZZ_SHOW"))
        fwrite(text, 1, length, stdout);
}

void discard(void *, const char *, size_t) {}

bool isBreak(char c) { return c == ' ' || c == ',' || c == '\n' || c == '\r' || c == '\t'; }

// The control file with the word after each /file named T.DAT.
std::string confineControlFile(const std::string &text)
{
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '/' && strncasecmp(text.c_str() + i + 1, "file", 4) == 0 &&
            (i + 5 == text.size() || isBreak(text[i + 5]))) {
            size_t at = i + 5;
            while (at < text.size() && isBreak(text[at]))
                at++;
            size_t end = at;
            while (end < text.size() && !isBreak(text[end]))
                end++;
            out += text.substr(i, at - i);
            if (end > at)
                out += kDataFile;
            i = end;
            continue;
        }
        out += text[i++];
    }
    return out;
}

std::vector<std::string> arguments(const std::string &text, std::string *control)
{
    std::vector<std::string> args;
    for (size_t at = 0; at < text.size() && args.size() < 64;) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string a = text.substr(at, end - at);
        at = end + 1;
        if (a == "--") {
            *control = at < text.size() ? text.substr(at) : std::string();
            break;
        }
        args.push_back(a.c_str());
    }
    for (size_t i = 0; i < args.size(); i++) {
        if (i == 0 && !args[0].empty() && args[0][0] != '/' && args[0][0] != '-')
            args[0] = "CTL";
        if (i > 0 && strcasecmp(args[i - 1].c_str(), "/file") == 0)
            args[i] = kDataFile;
        if (i > 0 && strcasecmp(args[i - 1].c_str(), "/pap") == 0 && args[i][0] == '@')
            for (char &c : args[i])
                if (c == '/' || c == '\\')
                    c = '_';
    }
    return args;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    InScratch here;
    fuzzClearScratch();
    std::vector<std::string> parts = fuzzSplit(data, size, kSeparator, 3);
    const std::string &definition = parts[0], &dataFile = parts[2];
    std::string control;
    std::vector<std::string> args = arguments(parts[1], &control);

    fuzzWrite(kDataFile, dataFile);
    char defName[32];
    if (tarvexDefinitionName(kDataFile, defName, sizeof defName))
        fuzzWrite(defName, definition);
    fuzzWrite("CTL", confineControlFile(control));
    fuzzWrite("PW", std::string("2D1E2106\n"));

    std::vector<std::string> storage(1, "tarvex");
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &s : storage)
        argv.push_back(&s[0]);
    argv.push_back(nullptr);
    // A machine run finds no kesta in the scratch folder: it reads the
    // machine, never writes it, and changes no file.
    FakeBios machine(FakeBios::NO_HANDLE);
    std::string output;
    biosSetOutput(collect, &output);
    int code = tarvexMain((int)storage.size(), argv.data());
    biosSetOutput(discard, nullptr);
    // A line of its own: diagnostics echo arguments, which may hold the text.
    if (("\n" + output).find("\nWork with file only, do not update the machine.\n") != std::string::npos) {
        checkFileOnlyRun(code, machine, kDataFile, dataFile);
        return 0;
    }
    for (const Request &r : machine.requests)
        if (r.code == BIOS_IOCTL_WRITE_CMOS)
            fuzzFail("a machine run without kesta wrote CMOS");
    if (code == 0 || fuzzReadText(kDataFile) != dataFile)
        fuzzFail("a machine run without kesta ended with 0 or changed the data file");
    return 0;
}

// tarvex's command-line form, in-process: the arguments decide where /PAP,
// /file and a control file stand.
//
// Input: DEFINITION "\n@@@@\n" ARGUMENTS "\n@@@@\n" DATA FILE, the
// arguments one a line (each up to its first zero byte, as a real one). A
// line "--" ends them; what follows is the control file CTL, which a first
// argument that does not begin with '/' or '-' names. The word after each
// "/file", in the arguments and in the control file, becomes T.DAT, and a
// /PAP @FILE value stays in the scratch folder; PW holds 2D1E2106. So the
// run never leaves the scratch folder, and without /file it meets no
// device.
//
// Checked beyond the sanitizers: what fuzz_file_only_run checks (no
// request but a hash, a failed run leaves the data file, no temporary
// file).
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "run.h"
#include "tarvex_fuzz.h"

namespace {

const char kSeparator[] = "\n@@@@\n";
const char kDataFile[] = "T.DAT";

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
    // A machine run meets no device and ends with 9.
    FakeBios machine(FakeBios::NO_HANDLE);
    machine.openFails = true;
    int code = tarvexMain((int)storage.size(), argv.data());
    checkFileOnlyRun(code, machine, kDataFile, dataFile);
    return 0;
}

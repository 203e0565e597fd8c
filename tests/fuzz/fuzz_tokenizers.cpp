// tarvex's two tokenizers on one input: as a control file, and cut at
// line ends into command-line arguments; then the command list parsed
// from the tokens.
//
// Checked beyond the sanitizers: control-file tokens are non-empty words
// within the limits, their lines rising; each argument is one token,
// unchanged; the command list holds every token once, in order.
#include <string.h>

#include <string>
#include <vector>

#include "command_kinds.h"
#include "commands.h"
#include "fuzz_support.h"

namespace {

bool isBreak(char c) { return c == ' ' || c == ',' || c == '\n'; }

void checkList(const Tokens &t)
{
    CommandList commands = parseCommands(t);
    std::vector<std::string> again;
    for (const Command &c : commands) {
        if (c.row != commandKindNamed(c.name()))
            fuzzFail("a command's row is not the row of its name");
        if (t.lines[(size_t)c.at] != c.line || t.texts[(size_t)c.at] != c.typed)
            fuzzFail("a command does not stand where its token stood");
        again.push_back(c.typed);
        again.insert(again.end(), c.arguments.begin(), c.arguments.end());
    }
    if (again != t.texts)
        fuzzFail("the command list is not the tokens in order");
}

void controlFile(const uint8_t *data, size_t size)
{
    fuzzWrite("CTL", data, size);
    Tokens t;
    if (readControlFile(t, "CTL", false))
        return;
    if (t.texts.size() > (size_t)kControlFileTokens || t.lines.size() != t.texts.size())
        fuzzFail("a control file gave more tokens than it may");
    for (size_t i = 0; i < t.texts.size(); i++) {
        const std::string &text = t.texts[i];
        if (text.empty() || text.size() > kTokenMax)
            fuzzFail("a control-file token is empty or too long");
        for (char c : text)
            if (isBreak(c))
                fuzzFail("a control-file token holds a break character");
        if (t.lines[i] < 1 || (i && t.lines[i] < t.lines[i - 1]))
            fuzzFail("control-file lines do not rise from 1");
    }
    checkList(t);
}

void commandLine(const uint8_t *data, size_t size)
{
    std::vector<std::string> args(1, "tarvex");
    std::string all(reinterpret_cast<const char *>(data), size);
    for (size_t at = 0; at <= all.size();) {
        size_t end = all.find('\n', at);
        if (end == std::string::npos)
            end = all.size();
        // An argument ends at its first zero byte, as one from a real
        // command line would.
        args.push_back(std::string(all.c_str() + at));
        if (args.back().size() > end - at)
            args.back().resize(end - at);
        at = end + 1;
    }
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    Tokens t;
    if (commandLineToArray(t, (int)args.size(), argv.data(), true))
        return;
    if (t.texts.size() != args.size() - 1)
        fuzzFail("the command line gave another number of tokens than arguments");
    for (size_t i = 0; i < t.texts.size(); i++)
        if (args[i + 1] != t.texts[i] || t.lines[i] != 0)
            fuzzFail("a command-line token differs from its argument");
    checkList(t);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    InScratch here;
    controlFile(data, size);
    commandLine(data, size);
    return 0;
}

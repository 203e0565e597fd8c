// tarvex's two tokenizers on one input: as a control file, and cut at
// line ends into command-line arguments.
//
// Checked beyond the sanitizers: control-file tokens are non-empty words
// within the limits; each argument is one token, unchanged; the command
// list is the tokens up to the first empty one.
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "fuzz_support.h"

namespace {

bool isBreak(char c) { return c == ' ' || c == ',' || c == '\n'; }

void checkList(const Commands &c)
{
    int n = 0;
    while (n < c.tokenCount && c.tokens[n][0])
        n++;
    if (c.refCount != n)
        fuzzFail("the command list does not stop at the first empty token");
    for (int i = 0; i < c.refCount; i++)
        if (c.refs[i] != c.tokens[i])
            fuzzFail("the command list is not the tokens in order");
}

void controlFile(const uint8_t *data, size_t size)
{
    fuzzWrite("CTL", data, size);
    std::unique_ptr<Commands> c(new Commands());
    try {
        readControlFile(*c, "CTL", false);
    } catch (const TarvexExit &) {
        return;
    }
    if (c->tokenCount > kControlFileTokens)
        fuzzFail("a control file gave more tokens than it may");
    for (int i = 0; i < c->tokenCount; i++) {
        const char *t = c->tokens[i];
        size_t n = strlen(t);
        if (n == 0 || n > kTokenMax)
            fuzzFail("a control-file token is empty or too long");
        for (size_t k = 0; k < n; k++)
            if (isBreak(t[k]))
                fuzzFail("a control-file token holds a break character");
    }
    listCommands(*c);
    checkList(*c);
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
    std::unique_ptr<Commands> c(new Commands());
    try {
        commandLineToArray(*c, (int)args.size(), argv.data(), true);
    } catch (const TarvexExit &) {
        return;
    }
    if (c->tokenCount != (int)args.size() - 1)
        fuzzFail("the command line gave another number of tokens than arguments");
    for (int i = 0; i < c->tokenCount; i++)
        if (args[(size_t)i + 1] != c->tokens[i])
            fuzzFail("a command-line token differs from its argument");
    listCommands(*c);
    checkList(*c);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    InScratch here;
    controlFile(data, size);
    commandLine(data, size);
    return 0;
}

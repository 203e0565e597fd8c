#include "kesta_runner.h"

#include <stdio.h>

#include <fstream>
#include <iterator>

#include "kesta.h"

#ifdef _WIN32
#include <io.h>
#include <process.h>
#define dup _dup
#define dup2 _dup2
#define fileno _fileno
#define close _close

static const char kNullDevice[] = "NUL";
#else
#include <unistd.h>
static const char kNullDevice[] = "/dev/null";
#endif

// ctest runs the tests of one binary as parallel processes: scratch names
// carry the process id so that they never meet.
static long scratchPid()
{
#ifdef _WIN32
    return (long)_getpid();
#else
    return (long)getpid();
#endif
}

namespace {

// Key waits must never find a console in a test run.
struct NoConsoleInput {
    NoConsoleInput() { (void)!freopen(kNullDevice, "r", stdin); }
} g_noConsoleInput;

std::string normalise(const std::string &s)
{
    std::string r;
    r.reserve(s.size());
    for (char c : s)
        if (c != '\r')
            r += c;
    return r;
}

struct Invocation {
    std::vector<std::string> args;
    int code;
};

void invoke(void *context)
{
    Invocation *inv = static_cast<Invocation *>(context);
    std::vector<std::string> storage;
    storage.push_back("kesta" + std::string(kestaProgramTag() + 6) + ".exe");
    storage.insert(storage.end(), inv->args.begin(), inv->args.end());
    std::vector<char *> argv;
    for (auto &s : storage)
        argv.push_back(&s[0]);
    argv.push_back(nullptr);
    inv->code = kestaMain((int)storage.size(), argv.data());
}

} // namespace

std::string captureStdout(void (*body)(void *), void *context)
{
    std::string path = scratchName("stdout");
    fflush(stdout);
    int saved = dup(fileno(stdout));
    FILE *sink = fopen(path.c_str(), "wb");
    dup2(fileno(sink), fileno(stdout));
    body(context);
    fflush(stdout);
    dup2(saved, fileno(stdout));
    fclose(sink);
    close(saved);
    std::vector<uint8_t> bytes = readFile(path);
    remove(path.c_str());
    return normalise(std::string(bytes.begin(), bytes.end()));
}

KestaRun runKesta(const std::vector<std::string> &args)
{
    Invocation inv{args, -1};
    std::string out = captureStdout(invoke, &inv);
    return KestaRun{inv.code, out};
}

std::vector<uint8_t> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
}

bool fileExists(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    fclose(f);
    return true;
}

std::string scratchName(const std::string &stem)
{
    static int counter = 0;
    return "kesta_test_" + stem + "_" + std::to_string(scratchPid()) + "_" + std::to_string(++counter) + ".tmp";
}

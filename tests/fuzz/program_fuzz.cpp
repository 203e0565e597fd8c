#include "program_fuzz.h"

#include <stdio.h>
#include <stdlib.h>

#include "biosservice.h"
#include "fuzz_support.h"
#include "query_run.h"
#include "run.h"

namespace {

std::vector<char *> argvOf(const char *program, std::vector<std::string> &storage)
{
    storage.insert(storage.begin(), program);
    std::vector<char *> argv;
    for (std::string &s : storage)
        argv.push_back(&s[0]);
    argv.push_back(nullptr);
    return argv;
}

void collect(void *context, const char *text, size_t length)
{
    static_cast<std::string *>(context)->append(text, length);
}

void discard(void *, const char *, size_t) {}

// Standard output or error into memory while the object lives: the
// programs write through stdio, so the stream is swapped, not the
// descriptor, and no file is written per run.
class Capture {
public:
    explicit Capture(FILE *&stream) : stream_(stream), saved_(stream)
    {
        fflush(saved_);
        mem_ = open_memstream(&text_, &length_);
        if (!mem_)
            fuzzFail("an output could not be taken into memory");
        stream_ = mem_;
    }
    std::string finish()
    {
        if (!mem_)
            return std::string();
        stream_ = saved_;
        if (fclose(mem_) != 0)
            fuzzFail("an output taken into memory could not be closed");
        mem_ = nullptr;
        std::string s(text_, length_);
        free(text_);
        text_ = nullptr;
        return s;
    }
    ~Capture() { finish(); }
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

private:
    FILE *&stream_;
    FILE *saved_, *mem_ = nullptr;
    char *text_ = nullptr;
    size_t length_ = 0;
};

void show(const ProgramRun &r)
{
    if (getenv("VORNEL_FUZZ_SHOW"))
        fprintf(stderr, "--- exit %d\n%s--- stderr\n%s", r.code, r.out.c_str(), r.err.c_str());
}

FakeBios &standIn()
{
    static FakeBios bios(FakeBios::NO_HANDLE);
    return bios;
}

} // namespace

NoDevice::NoDevice() : bios_(standIn()) { bios_.restart(FakeBios::NO_HANDLE); }

NoDevice::~NoDevice() { bios_.release(); }

ProgramRun runTarvex(const std::vector<std::string> &args)
{
    std::vector<std::string> storage = args;
    std::vector<char *> argv = argvOf("tarvex", storage);
    ProgramRun r;
    biosSetOutput(collect, &r.err);
    r.code = tarvexMain((int)storage.size(), argv.data());
    biosSetOutput(discard, nullptr);
    show(r);
    return r;
}

ProgramRun runQuery(const std::vector<std::string> &args)
{
    std::vector<std::string> storage = args;
    std::vector<char *> argv = argvOf("tarvex-query", storage);
    ProgramRun r;
    Capture out(stdout), err(stderr);
    r.code = queryMain((int)storage.size(), argv.data());
    r.out = out.finish();
    r.err = err.finish();
    biosSetOutput(discard, nullptr);
    show(r);
    return r;
}

#include "program_fuzz.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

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

// One descriptor into a file beside the scratch folder while it lives.
class Redirect {
public:
    Redirect(int fd, const char *suffix) : fd_(fd), path_(fuzzSideFile(suffix))
    {
        fflush(stdout);
        fflush(stderr);
        saved_ = dup(fd);
        int f = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (saved_ < 0 || f < 0 || dup2(f, fd) < 0)
            fuzzFail("an output could not be redirected");
        close(f);
    }
    std::string finish()
    {
        fflush(stdout);
        fflush(stderr);
        if (dup2(saved_, fd_) < 0)
            fuzzFail("an output could not be put back");
        close(saved_);
        saved_ = -1;
        std::vector<uint8_t> bytes = fuzzRead(path_.c_str());
        return std::string(bytes.begin(), bytes.end());
    }
    ~Redirect()
    {
        if (saved_ >= 0)
            finish();
    }

private:
    int fd_, saved_;
    std::string path_;
};

void show(const ProgramRun &r)
{
    if (getenv("VORNEL_FUZZ_SHOW"))
        fprintf(stderr, "--- exit %d\n%s--- stderr\n%s", r.code, r.out.c_str(), r.err.c_str());
}

} // namespace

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
    Redirect out(1, ".out"), err(2, ".err");
    r.code = queryMain((int)storage.size(), argv.data());
    r.out = out.finish();
    r.err = err.finish();
    biosSetOutput(discard, nullptr);
    show(r);
    return r;
}

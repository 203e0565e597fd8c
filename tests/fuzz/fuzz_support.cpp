/*
 * Gives the process one scratch folder and moves it in and out of that folder around each input.
 * The shared state is the folder's path and a descriptor of the folder the process started in.
 * fuzzSetUp fills both once, InScratch switches between them, and the exit handler goes back to
 * the start and deletes the scratch folder. Clearing works on the stored path, so before the
 * set-up it finds nothing to do.
 */
#include "fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "biosservice.h"
#include "files.h"

namespace {

std::string g_scratch;
int g_home = -1;

void discard(void *, const char *, size_t) {}

void removeScratch()
{
    if (g_scratch.empty())
        return;
    // When the starting folder cannot be entered again, nothing is deleted.
    if (g_home >= 0 && fchdir(g_home) != 0)
        return;
    removeTree(g_scratch);
}

// Files only: the targets never make folders.
void clearFolder(const std::string &path)
{
    DIR *d = opendir(path.c_str());
    if (!d)
        return;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        unlink((path + "/" + e->d_name).c_str());
    }
    closedir(d);
}

} // namespace

void fuzzSetUp()
{
    // A stored path marks the set-up as done, so repeated calls return here.
    if (!g_scratch.empty())
        return;
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vornel-fuzz-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable buffer that ends in a
    // zero byte.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (!mkdtemp(name.data()))
        fuzzFail("no scratch folder could be made");
    g_scratch = name.data();
    // Opened before any change of folder, so it stands for the place the process started in.
    g_home = open(".", O_RDONLY | O_DIRECTORY);
    if (g_home < 0)
        fuzzFail("the current folder cannot be opened");
    atexit(removeScratch);
    if (!freopen("/dev/null", "rb", stdin))
        fuzzFail("standard input cannot be taken from /dev/null");
    unsetenv("VORNEL_SIM_STATE");
    if (!getenv("VORNEL_FUZZ_SHOW"))
        biosSetOutput(discard, nullptr);
}

InScratch::InScratch()
{
    fuzzSetUp();
    if (chdir(g_scratch.c_str()) != 0)
        fuzzFail("cannot enter the scratch folder");
}

InScratch::~InScratch()
{
    if (fchdir(g_home) != 0)
        fuzzFail("cannot leave the scratch folder");
}

void fuzzWrite(const char *name, const uint8_t *data, size_t size)
{
    FILE *f = fopen(name, "wb");
    // fclose is part of the test because buffered bytes may fail only when they are flushed.
    if (!f || (size && fwrite(data, 1, size, f) != size) || fclose(f) != 0)
        fuzzFail("a scratch file could not be written");
}

void fuzzWrite(const char *name, const std::string &text)
{
    fuzzWrite(name, reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

std::vector<uint8_t> fuzzRead(const char *name)
{
    return readBytes(name);
}

bool fuzzExists(const char *name) { return access(name, F_OK) == 0; }

void fuzzClearScratch() { clearFolder(g_scratch); }

std::vector<std::string> fuzzSplit(const uint8_t *data, size_t size, const std::string &separator,
                                   size_t parts)
{
    std::string all(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> out;
    size_t at = 0;
    // With parts 3 and separator "|", "a|b|c|d" gives "a", "b" and "c|d", while "a" gives "a" and
    // two empty strings.
    while (out.size() + 1 < parts) {
        size_t next = all.find(separator, at);
        if (next == std::string::npos)
            break;
        out.push_back(all.substr(at, next - at));
        at = next + separator.size();
    }
    out.push_back(at <= all.size() ? all.substr(at) : std::string());
    while (out.size() < parts)
        out.push_back(std::string());
    return out;
}

void fuzzFail(const char *what)
{
    fprintf(stderr, "fuzz target: %s\n", what);
    // abort runs no exit handlers, so the scratch folder stays on disk after a failure.
    abort();
}

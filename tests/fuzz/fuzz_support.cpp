#include "fuzz_support.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "biosservice.h"
#include "files.h"

namespace {

const char kPrefix[] = "vornel-fuzz-";

std::string g_scratch, g_lock;
DIR *g_scratchDir = nullptr;  // open for the process: each clearing reads it from the start
int g_home = -1;

void discard(void *, const char *, size_t) {}

void removeScratch()
{
    if (g_scratch.empty())
        return;
    if (g_home >= 0 && fchdir(g_home) != 0)
        return;
    removeTree(g_scratch);
    unlink(g_lock.c_str());
}

// Files only: the targets never make folders.
void clearFolder(DIR *d, std::initializer_list<const char *> kept)
{
    if (!d)
        return;
    rewinddir(d);
    std::vector<std::string> stay;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        bool keep = false;
        for (const char *k : kept)
            keep = keep || strcmp(e->d_name, k) == 0;
        if (keep)
            stay.push_back(e->d_name);
        else
            unlinkat(dirfd(d), e->d_name, 0);
    }
    // One written in place must be that file alone: not a link, nor a
    // file with a second name (fuzzLink) that is kept too.
    for (const std::string &name : stay) {
        struct stat st;
        if (fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_nlink != 1)
            unlinkat(dirfd(d), name.c_str(), 0);
    }
}

bool writableFolder(const char *path)
{
    struct stat st;
    return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode) && access(path, W_OK | X_OK) == 0;
}

// Every input writes and removes its files: on a disk file system each
// unlink costs a discard, so memory is the place when the machine has it.
std::string scratchBase()
{
    const char *own = getenv("VORNEL_FUZZ_TMPDIR");
    if (writableFolder(own))
        return own;
    if (writableFolder("/dev/shm"))
        return "/dev/shm";
    const char *tmp = getenv("TMPDIR");
    return writableFolder(tmp) ? tmp : "/tmp";
}

// What a killed run left: vornel-fuzz-<pid>-XXXXXX and its lock file,
// whose process is gone.
void removeLeftovers(const std::string &base)
{
    DIR *d = opendir(base.c_str());
    if (!d)
        return;
    std::vector<std::string> gone;
    while (struct dirent *e = readdir(d)) {
        if (strncmp(e->d_name, kPrefix, sizeof kPrefix - 1) != 0)
            continue;
        char *end = nullptr;
        long pid = strtol(e->d_name + sizeof kPrefix - 1, &end, 10);
        if (pid > 0 && *end == '-' && kill((pid_t)pid, 0) != 0 && errno == ESRCH)
            gone.push_back(base + "/" + e->d_name);
    }
    closedir(d);
    for (const std::string &p : gone) {
        struct stat st;
        if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            removeTree(p);
        else
            unlink(p.c_str());
    }
}

} // namespace

void fuzzSetUp()
{
    if (!g_scratch.empty())
        return;
    std::string base = scratchBase();
    removeLeftovers(base);
    std::string stem = base + "/" + kPrefix + std::to_string(getpid()) + "-";
    std::string pattern = stem + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (!mkdtemp(name.data()))
        fuzzFail("no scratch folder could be made");
    g_scratch = name.data();
    g_scratchDir = opendir(g_scratch.c_str());
    if (!g_scratchDir)
        fuzzFail("the scratch folder cannot be opened");
    // The machine lock of this process alone, beside its folder: targets
    // fuzzed side by side never wait for each other, nor for a real run.
    g_lock = g_scratch + ".lock";
    setenv("VORNEL_MACHINE_LOCK", g_lock.c_str(), 1);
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

const std::string &fuzzScratchFolder()
{
    fuzzSetUp();
    return g_scratch;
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
    // In place: on tmpfs a file cut to nothing or removed gives its pages
    // back, and writing takes them again.
    int f = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    bool ok = f >= 0;
    for (size_t at = 0; ok && at < size;) {
        ssize_t n = write(f, data + at, size - at);
        ok = n > 0;
        at += ok ? (size_t)n : 0;
    }
    ok = ok && ftruncate(f, (off_t)size) == 0;
    if (f < 0 || close(f) != 0 || !ok)
        fuzzFail("a scratch file could not be written");
}

void fuzzLink(const char *existing, const char *name)
{
    if (link(existing, name) != 0)
        fuzzFail("a second name of a scratch file could not be made");
}

void fuzzWrite(const char *name, const std::string &text)
{
    fuzzWrite(name, reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

namespace {

// One descriptor, no stream (whose buffer is an allocation of its own).
template <typename Bytes> Bytes readWhole(const char *name)
{
    Bytes b;
    int f = open(name, O_RDONLY | O_CLOEXEC);
    if (f < 0)
        return b;
    struct stat st;
    if (fstat(f, &st) == 0 && st.st_size > 0)
        b.reserve((size_t)st.st_size);
    char buf[4096];
    ssize_t n;
    while ((n = read(f, buf, sizeof buf)) > 0)
        b.insert(b.end(), buf, buf + n);
    close(f);
    return b;
}

} // namespace

std::vector<uint8_t> fuzzRead(const char *name) { return readWhole<std::vector<uint8_t>>(name); }

std::string fuzzReadText(const char *name) { return readWhole<std::string>(name); }

std::vector<std::string> fuzzScratchNames()
{
    std::vector<std::string> names;
    if (!g_scratchDir)
        return names;
    rewinddir(g_scratchDir);
    while (struct dirent *e = readdir(g_scratchDir))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    return names;
}

bool fuzzExists(const char *name) { return access(name, F_OK) == 0; }

std::string fuzzFixture(const char *path)
{
    std::string text = fuzzReadText(path);
    if (text.empty()) {
        fprintf(stderr, "%s\n", path);
        fuzzFail("a fixture of the source tree is missing or empty");
    }
    return text;
}

void fuzzClearScratch(std::initializer_list<const char *> rewritten) { clearFolder(g_scratchDir, rewritten); }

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

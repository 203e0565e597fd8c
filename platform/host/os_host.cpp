#include "os.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

int osWaitKey(void)
{
    if (!isatty(STDIN_FILENO))
        return -1;
    struct termios saved, raw;
    if (tcgetattr(STDIN_FILENO, &saved) != 0)
        return -1;
    raw = saved;
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    unsigned char c = 0;
    ssize_t got = read(STDIN_FILENO, &c, 1);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return got == 1 ? c : -1;
}

int osRunProgram(const char *program, const char *const *argv, int argc, uint32_t *exitCode)
{
    // Host builds carry the Windows file names of the programs they start;
    // accept the native name without ".exe" as well.
    std::string path = std::string("./") + program;
    if (access(path.c_str(), X_OK) != 0) {
        size_t len = path.size();
        if (len > 4 && strcasecmp(path.c_str() + len - 4, ".exe") == 0)
            path.resize(len - 4);
    }

    std::vector<char *> args;
    for (int i = 0; i < argc; i++)
        args.push_back(const_cast<char *>(argv[i]));
    args.push_back(nullptr);

    fflush(stdout);
    pid_t pid;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    // Only a signal's interruption is worth another wait; any other error
    // means the child is lost to us.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        *exitCode = (uint32_t)WEXITSTATUS(status);
    else
        *exitCode = 0xC0000005u; // died on a signal: report it like a crash
    return 0;
}

FILE *osCreateExclusive(const char *path)
{
    // O_EXCL with O_CREAT fails on any link at `path`, dangling or not.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return NULL;
    FILE *f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        unlink(path);
    }
    return f;
}

static mode_t defaultMode(void)
{
    mode_t mask = umask(022);
    umask(mask);
    return 0666 & ~mask;
}

// A rename either happens or leaves both names as they were: nothing is
// ever stranded here.
int osReplaceFileKeeping(const char *tmp, const char *dest, OsKeptCopies *)
{
    return osReplaceFile(tmp, dest);
}

int osReplaceFile(const char *tmp, const char *dest)
{
    struct stat st;
    if (lstat(dest, &st) != 0) {
        if (errno != ENOENT)
            return OS_REPLACE_FAILED;
        if (chmod(tmp, defaultMode()) != 0)
            return OS_REPLACE_FAILED;
        return rename(tmp, dest) == 0 ? 0 : OS_REPLACE_FAILED;
    }
    std::string target = dest;
    if (S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (!realpath(dest, resolved) || stat(resolved, &st) != 0)
            return OS_REPLACE_FAILED;
        target = resolved;
    }
    if (!S_ISREG(st.st_mode))
        return OS_REPLACE_FAILED;
    // Root may write anything; a file with no write bit is read-only all the same.
    if ((st.st_mode & 0222) == 0 || access(target.c_str(), W_OK) != 0)
        return OS_REPLACE_READ_ONLY;
    // Only root can give the file back to another owner; others own it already.
    if (geteuid() == 0 && chown(tmp, st.st_uid, st.st_gid) != 0)
        return OS_REPLACE_FAILED;
    if (chmod(tmp, st.st_mode & 07777) != 0)
        return OS_REPLACE_FAILED;
    return rename(tmp, target.c_str()) == 0 ? 0 : OS_REPLACE_FAILED;
}

const char *osLastErrorText(void)
{
    return strerror(errno);
}

uint32_t osProcessId(void) { return (uint32_t)getpid(); }

int osProcessRuns(uint32_t id)
{
    // Ids above INT_MAX would name process groups, and no process has one.
    if (id == 0 || id > (uint32_t)INT_MAX)
        return 0;
    return kill((pid_t)id, 0) == 0 || errno != ESRCH;
}

std::vector<std::string> osFolderNames(const char *prefix, const char *suffix)
{
    std::vector<std::string> names;
    DIR *d = opendir(".");
    if (!d)
        return names;
    size_t p = strlen(prefix), s = strlen(suffix);
    while (struct dirent *e = readdir(d)) {
        size_t n = strlen(e->d_name);
        struct stat st;
        if (n >= p + s && strncmp(e->d_name, prefix, p) == 0 && strcmp(e->d_name + n - s, suffix) == 0 &&
            lstat(e->d_name, &st) == 0 && S_ISREG(st.st_mode))
            names.push_back(e->d_name);
    }
    closedir(d);
    return names;
}

// ---- reads, with the tests' fault seam ------------------------------------

// How many bytes of `name` read well under VORNEL_READ_FAULT; -1: all.
static long long readFaultOffset(const char *name)
{
    const char *fault = getenv("VORNEL_READ_FAULT");
    const char *colon = fault ? strrchr(fault, ':') : NULL;
    if (!colon || colon[1] == 0 || strlen(name) != (size_t)(colon - fault) ||
        strncmp(fault, name, (size_t)(colon - fault)) != 0)
        return -1;
    char *end;
    long long offset = strtoll(colon + 1, &end, 10);
    return *end == 0 && offset >= 0 ? offset : -1;
}

namespace {

// A stream whose reads end in EIO at `limit`, as a failing disk's would.
struct FaultyStream {
    FILE *real;
    long long at, limit;
};

ssize_t faultyRead(void *cookie, char *to, size_t n)
{
    FaultyStream *s = (FaultyStream *)cookie;
    if (s->at >= s->limit) {
        errno = EIO;
        return -1;
    }
    if ((long long)n > s->limit - s->at)
        n = (size_t)(s->limit - s->at);
    size_t got = fread(to, 1, n, s->real);
    if (got == 0 && ferror(s->real))
        return -1;
    s->at += (long long)got;
    return (ssize_t)got;
}

int faultySeek(void *cookie, off64_t *position, int whence)
{
    FaultyStream *s = (FaultyStream *)cookie;
    if (fseeko(s->real, (off_t)*position, whence) != 0)
        return -1;
    *position = ftello(s->real);
    s->at = (long long)*position;
    return 0;
}

int faultyClose(void *cookie)
{
    FaultyStream *s = (FaultyStream *)cookie;
    int result = fclose(s->real);
    delete s;
    return result;
}

} // namespace

FILE *osOpenForReading(const char *name, const char *mode)
{
    FILE *f = fopen(name, mode);
    struct stat st;
    if (f && fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        fclose(f);
        errno = EISDIR;
        return NULL;
    }
    long long limit = f ? readFaultOffset(name) : -1;
    if (limit < 0)
        return f;
    FaultyStream *s = new FaultyStream{f, 0, limit};
    cookie_io_functions_t calls = {faultyRead, NULL, faultySeek, faultyClose};
    FILE *faulty = fopencookie(s, mode, calls);
    if (!faulty) {
        fclose(f);
        delete s;
    }
    return faulty;
}

int osReadRegularFile(const char *name, char *buffer, size_t size, size_t *got, int *error)
{
    *got = 0;
    *error = 0;
    // Told by the name first, so that no device is even opened; then by
    // what was opened, in case the name was changed in between.
    struct stat st;
    if (stat(name, &st) != 0) {
        *error = errno;
        return OS_READ_FAILED;
    }
    if (S_ISDIR(st.st_mode)) {
        *error = EISDIR;
        return OS_READ_FAILED;
    }
    if (!S_ISREG(st.st_mode))
        return OS_READ_NOT_REGULAR;
    // Without O_NONBLOCK a pipe put at the name since would wait for a writer.
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return OS_READ_FAILED;
    }
    int result = OS_READ_OK;
    if (fstat(fd, &st) != 0) {
        *error = errno;
        result = OS_READ_FAILED;
    } else if (S_ISDIR(st.st_mode)) {
        *error = EISDIR;
        result = OS_READ_FAILED;
    } else if (!S_ISREG(st.st_mode))
        result = OS_READ_NOT_REGULAR;
    long long limit = readFaultOffset(name);
    size_t n = 0;
    while (result == OS_READ_OK && n < size) {
        size_t want = size - n;
        if (limit >= 0 && (long long)n >= limit) {
            *error = EIO;
            result = OS_READ_FAILED;
            break;
        }
        if (limit >= 0 && (long long)want > limit - (long long)n)
            want = (size_t)(limit - (long long)n);
        ssize_t r = read(fd, buffer + n, want);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            *error = errno;
            result = OS_READ_FAILED;
        } else if (r == 0)
            break;
        else
            n += (size_t)r;
    }
    close(fd);
    *got = result == OS_READ_OK ? n : 0;
    return result;
}

int osAppendOnce(const char *name, const void *bytes, size_t size, char *why, size_t whySize)
{
    int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        snprintf(why, whySize, "%s", strerror(errno));
        return -1;
    }
    ssize_t put = write(fd, bytes, size);
    int writeError = errno;
    int closed = close(fd);
    int closeError = errno;
    if (put < 0)
        snprintf(why, whySize, "%s", strerror(writeError));
    else if ((size_t)put != size)
        snprintf(why, whySize, "the write was cut short");
    else if (closed != 0)
        snprintf(why, whySize, "%s", strerror(closeError));
    else
        return 0;
    return -1;
}

void osComputerName(char *name, size_t size)
{
    if (size == 0)
        return;
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) != 0)
        host[0] = 0;
    host[strcspn(host, ".")] = 0;
    snprintf(name, size, "%s", host);
}

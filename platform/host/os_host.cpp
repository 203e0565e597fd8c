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
        if (n >= p + s && strncmp(e->d_name, prefix, p) == 0 && strcmp(e->d_name + n - s, suffix) == 0)
            names.push_back(e->d_name);
    }
    closedir(d);
    return names;
}

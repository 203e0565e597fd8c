// The machine lock of the host build: a lock file held with flock. The
// host build's machine is the simulated one, so the file sits next to the
// simulator's state when there is one.
#include "machine_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

const char kHandOver[] = "VORNEL_MACHINE_LOCK_FD";

struct HostLock {
    int fd;
    bool handedOver; // the holder's: never unlocked here
    bool forChildren;
};

std::string lockPath()
{
    const char *p = getenv("VORNEL_MACHINE_LOCK");
    if (p && *p)
        return p;
    const char *state = getenv("VORNEL_SIM_STATE");
    if (state && *state)
        return std::string(state) + ".machine-lock";
    return "/tmp/vornel-machine.lock";
}

long long nowMs()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// The descriptor the holder handed down, when it is one of the lock file
// and its lock is ours to have: flock on the holder's own open file
// succeeds at once, and on any other it is an ordinary try.
int handedOverFd(const std::string &path)
{
    const char *text = getenv(kHandOver);
    if (!text || !*text)
        return -1;
    char *end = nullptr;
    long fd = strtol(text, &end, 10);
    if (*end || fd < 0 || fd > 65535)
        return -1;
    struct stat held, named;
    if (fstat((int)fd, &held) != 0 || stat(path.c_str(), &named) != 0)
        return -1;
    if (held.st_dev != named.st_dev || held.st_ino != named.st_ino)
        return -1;
    if (flock((int)fd, LOCK_EX | LOCK_NB) != 0)
        return -1;
    // A copy of our own, so that the release never closes the holder's.
    return fcntl((int)fd, F_DUPFD_CLOEXEC, 0);
}

} // namespace

uint32_t osMachineLockWaitMs(void)
{
    const char *text = getenv("VORNEL_MACHINE_LOCK_WAIT_MS");
    char *end = nullptr;
    unsigned long ms = text && *text ? strtoul(text, &end, 10) : 0;
    return text && *text && !*end && ms <= 600000ul ? (uint32_t)ms : 30000u;
}

// Waits at most waitMs for an exclusive flock on fd, just opened
// (negative: the open failed): OS_LOCK_HELD, or _BUSY or _FAILED with fd
// closed.
static int waitForLock(int fd, long long waitMs)
{
    long long deadline = nowMs() + waitMs;
    int taken = OS_LOCK_FAILED;
    while (fd >= 0) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return OS_LOCK_HELD;
        if (errno != EWOULDBLOCK && errno != EINTR)
            break;
        if (nowMs() >= deadline) {
            taken = OS_LOCK_BUSY;
            break;
        }
        usleep(20000);
    }
    if (fd >= 0)
        close(fd);
    return taken;
}

int osLockFolderOf(const char *file, OsHandle *lock)
{
    *lock = OS_INVALID_HANDLE;
    std::string folder = file;
    size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : folder.substr(0, slash));
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int taken = waitForLock(fd, osMachineLockWaitMs());
    if (taken != OS_LOCK_HELD)
        return taken;
    *lock = new HostLock{fd, false, false};
    return OS_LOCK_HELD;
}

int osLockMachine(int forChildren, OsHandle *lock)
{
    *lock = OS_INVALID_HANDLE;
    std::string path = lockPath();
    int inherited = handedOverFd(path);
    if (inherited >= 0) {
        *lock = new HostLock{inherited, true, false};
        return OS_LOCK_HELD;
    }
    long long deadline = nowMs() + osMachineLockWaitMs();
    int fd = -1;
    for (;;) {
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno == EACCES)
            fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        long long left = deadline - nowMs();
        int taken = waitForLock(fd, left > 0 ? left : 0);
        if (taken != OS_LOCK_HELD)
            return taken;
        // A file removed from its name while we waited for it locks
        // nothing: the runs after us open the file the name has now.
        struct stat held, named;
        if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            break;
        close(fd);
    }
    if (forChildren) {
        char text[16];
        snprintf(text, sizeof text, "%d", fd);
        if (fcntl(fd, F_SETFD, 0) != 0 || setenv(kHandOver, text, 1) != 0) {
            close(fd);
            return OS_LOCK_FAILED;
        }
    }
    *lock = new HostLock{fd, false, forChildren != 0};
    return OS_LOCK_HELD;
}

void osUnlockMachine(OsHandle lock)
{
    if (lock == OS_INVALID_HANDLE)
        return;
    HostLock *l = static_cast<HostLock *>(lock);
    if (l->forChildren)
        unsetenv(kHandOver);
    // Closing a handed-down descriptor leaves the holder's lock: its own
    // descriptor still holds it.
    if (!l->handedOver)
        flock(l->fd, LOCK_UN);
    close(l->fd);
    delete l;
}

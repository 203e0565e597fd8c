// Host backend of the simulated machine. Without VORNEL_SIM_STATE each
// process has its own default machine; with it, every request loads the
// machine from that file, answers and writes it back (temp file + rename),
// under a lock file so that the processes of a run take turns.
#include "sim_host.h"

#include "../control.h"
#include "../bios/model.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorIoDevice = 1117;

SimMachine g_local;
bool g_localReady = false;

const char *statePath()
{
    const char *p = std::getenv("VORNEL_SIM_STATE");
    return p && *p ? p : nullptr;
}

class StateLock {
public:
    explicit StateLock(const std::string &path)
    {
        fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0)
            ::flock(fd_, LOCK_EX);
    }
    ~StateLock()
    {
        if (fd_ >= 0)
            ::close(fd_); // releases the lock
    }
    StateLock(const StateLock &) = delete;
    StateLock &operator=(const StateLock &) = delete;
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

// A missing file is the default machine; a file of the wrong size or make
// is an error rather than a silent reset.
bool loadState(const std::string &path, SimMachine *m)
{
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        if (errno != ENOENT)
            return false;
        simMachineDefault(m);
        return true;
    }
    size_t got = std::fread(m, 1, sizeof *m, f);
    int extra = std::fgetc(f);
    std::fclose(f);
    return got == sizeof *m && extra == EOF && m->magic == SIM_MACHINE_MAGIC &&
           m->version == SIM_MACHINE_VERSION;
}

bool saveState(const std::string &path, const SimMachine *m)
{
    std::string tmp = path + ".XXXXXX";
    int fd = ::mkstemp(&tmp[0]);
    if (fd < 0)
        return false;
    const char *p = reinterpret_cast<const char *>(m);
    size_t left = sizeof *m;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n <= 0) {
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::close(fd) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

uint32_t win32Error(SimStatus st)
{
    switch (st) {
    case SIM_OK: return 0;
    case SIM_REFUSED: return 31;
    case SIM_BAD_PARAMETER: return 87;
    case SIM_BUFFER_SMALL: return 122;
    case SIM_BAD_REQUEST: return 1;
    }
    return 31;
}

// Runs fn on the machine of this process or run. fn returns whether the
// machine changed; errors of the state file come back as kErrorIoDevice.
template <typename Fn>
uint32_t withMachine(Fn fn)
{
    const char *path = statePath();
    if (!path) {
        if (!g_localReady) {
            simMachineDefault(&g_local);
            g_localReady = true;
        }
        return fn(&g_local);
    }
    std::string p(path);
    StateLock lock(p);
    if (!lock.ok())
        return kErrorIoDevice;
    SimMachine m;
    if (!loadState(p, &m))
        return kErrorIoDevice;
    uint32_t rc = fn(&m);
    if (!saveState(p, &m))
        return kErrorIoDevice;
    return rc;
}

// The default machine always has its device; it need not be built (nor its
// state file written) just to say so.
bool defaultMachineAhead(const char *path)
{
    if (!path)
        return !g_localReady;
    struct stat st;
    return ::stat(path, &st) != 0 && errno == ENOENT;
}

} // namespace

extern "C" uint32_t simHostOpen(void)
{
    if (defaultMachineAhead(statePath()))
        return 0;
    return withMachine([](SimMachine *m) -> uint32_t {
        return (m->faultFlags & SIM_FLAG_NO_DEVICE) ? kErrorFileNotFound : 0;
    });
}

extern "C" uint32_t simHostRequest(uint32_t code, const void *in, uint32_t inLen, void *out,
                                   uint32_t outLen, uint32_t *returned)
{
    uint32_t got = 0;
    uint32_t rc = withMachine([&](SimMachine *m) -> uint32_t {
        return win32Error(simRequest(m, code, in, inLen, out, outLen, &got));
    });
    if (returned)
        *returned = rc == 0 ? got : 0;
    return rc;
}

extern "C" int simControlLoad(const char *machineText)
{
    SimMachine next;
    int line = simMachineParse(&next, machineText, machineText ? std::strlen(machineText) : 0);
    if (line != 0)
        return line;
    uint32_t rc = withMachine([&](SimMachine *m) -> uint32_t {
        *m = next;
        return 0;
    });
    return rc == 0 ? 0 : -1;
}

extern "C" int simControlRestart(void)
{
    uint32_t rc = withMachine([](SimMachine *m) -> uint32_t {
        simMachineRestart(m);
        return 0;
    });
    return rc == 0 ? 0 : -1;
}

extern "C" int simControlSnapshot(SimSnapshot *out)
{
    if (!out)
        return -1;
    uint32_t rc = withMachine([&](SimMachine *m) -> uint32_t {
        simSnapshot(m, out);
        return 0;
    });
    return rc == 0 ? 0 : -1;
}

extern "C" void simHostGetMachine(SimMachine *m)
{
    withMachine([&](SimMachine *current) -> uint32_t {
        *m = *current;
        return 0;
    });
}

extern "C" void simHostSetMachine(const SimMachine *m)
{
    withMachine([&](SimMachine *current) -> uint32_t {
        *current = *m;
        return 0;
    });
}

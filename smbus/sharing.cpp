// Sharing the driver service among processes and threads. Who is a user is
// decided by who is alive, not by the semaphore's count, which any process
// may change: every user process creates a mark of its own, which the
// system removes when the process ends however it ends, and a process
// finds the others by opening their marks by name. Two more marks, held by
// every user that knows, say that the running service is one busgate
// started, and one a busgate open installed; a flag every user holds says
// that a stop is owed to the last of them. All live in the Global
// namespace, so users in different sessions see each other. Any process
// may make an object of such a name first: only one an administrator or
// the system owns is believed, so no stranger decides a stop or a removal.
#include "busgate_internal.h"

#include <chrono>
#include <mutex>
#include <stdio.h>

// More user processes than this at once and I2C_Open fails with 170.
static const int UserSlots = 128;

static bool markName(char *out, size_t capacity, const char *kind, int slot)
{
    const char *service = g_busgate.DriverService;
    int n = slot < 0 ? snprintf(out, capacity, SMB_GLOBAL "Zantor_DLL_%s_%s", kind,
                                service ? service : "")
                     : snprintf(out, capacity, SMB_GLOBAL "Zantor_DLL_%s_%s_%d", kind,
                                service ? service : "", slot);
    return service && n > 0 && static_cast<size_t>(n) < capacity;
}

// A mark or flag by that name made by busgate; NULL when there is none, or
// when a stranger made it.
static OsHandle trusted(OsHandle h)
{
    if (h && !os().sync->trustedOwner(h)) {
        os().sync->closeObject(h);
        h = nullptr;
    }
    return h;
}

static OsHandle openTrustedMark(const char *name)
{
    return trusted(os().sync->openMark(name));
}

bool becomeUser(void)
{
    BusgateState &g = g_busgate;
    char name[128];
    uint32_t saved = lastError();
    // A slot another process holds is taken, whoever made it.
    for (int slot = 0; slot < UserSlots && !g.UserMark; ++slot) {
        if (!markName(name, sizeof name, "User", slot))
            break;
        g.UserMark = os().sync->createMark(name);
        if (g.UserMark)
            g.UserSlot = slot;
    }
    if (g.UserMark && !g.OwedFlag && markName(name, sizeof name, "StopOwed", -1))
        g.OwedFlag = trusted(os().sync->openFlag(name));
    setLastError(saved);
    if (!g.UserMark)
        setLastError(g.DriverService ? SMB_ERROR_BUSY : SMB_ERROR_INVALID_PARAMETER);
    return g.UserMark != nullptr;
}

void oweStopToLastUser(void)
{
    BusgateState &g = g_busgate;
    char name[128];
    uint32_t saved = lastError();
    OsHandle flag = g.OwedFlag;
    // Not a user: the flag lasts while the others hold it.
    if (!flag && markName(name, sizeof name, "StopOwed", -1))
        flag = trusted(os().sync->openFlag(name));
    if (flag)
        os().sync->setFlag(flag, 1);
    if (flag && flag != g.OwedFlag)
        os().sync->closeObject(flag);
    setLastError(saved);
}

static bool stopOwed(void)
{
    return g_busgate.OwedFlag && os().sync->flagIsSet(g_busgate.OwedFlag);
}

static void stopPaid(void)
{
    if (g_busgate.OwedFlag)
        os().sync->setFlag(g_busgate.OwedFlag, 0);
}

void startSupersedesOwedStop(void)
{
    uint32_t saved = lastError();
    stopPaid();
    setLastError(saved);
}

static OsHandle &markOf(ServiceMark which)
{
    return which == MARK_STARTED ? g_busgate.StartedMark : g_busgate.InstalledMark;
}

static const char *kindOf(ServiceMark which)
{
    return which == MARK_STARTED ? "Started" : "Installed";
}

// Opens the mark when another process holds it, else makes it when `make`.
static void holdMark(ServiceMark which, bool make)
{
    OsHandle &held = markOf(which);
    char name[128];
    if (held || !markName(name, sizeof name, kindOf(which), -1))
        return;
    uint32_t saved = lastError();
    // Two tries: another process may make or drop it between the two calls.
    for (int round = 0; round < 2 && !held; ++round) {
        held = openTrustedMark(name);
        if (!held && make)
            held = os().sync->createMark(name);
    }
    setLastError(saved);
}

void holdServiceMark(ServiceMark which)
{
    holdMark(which, true);
}

void adoptServiceMarks(void)
{
    holdMark(MARK_STARTED, false);
    holdMark(MARK_INSTALLED, false);
}

void dropServiceMark(ServiceMark which)
{
    OsHandle &held = markOf(which);
    if (held)
        os().sync->closeObject(held);
    held = nullptr;
}

bool anotherUserAlive(void)
{
    char name[128];
    bool alive = false;
    uint32_t saved = lastError();
    for (int slot = 0; slot < UserSlots && !alive; ++slot) {
        if (slot == g_busgate.UserSlot || !markName(name, sizeof name, "User", slot))
            continue;
        OsHandle other = openTrustedMark(name);
        if (other) {
            alive = true;
            os().sync->closeObject(other);
        }
    }
    setLastError(saved);
    return alive;
}

void leaveIfDone(void)
{
    BusgateState &g = g_busgate;
    if (g.ChannelUser || g.OpenStarts > 0 || g.ProgramStarts > 0 || g.StopOwed)
        return;
    uint32_t saved = lastError();
    dropServiceMark(MARK_STARTED);
    dropServiceMark(MARK_INSTALLED);
    if (g.OwedFlag)
        os().sync->closeObject(g.OwedFlag);
    g.OwedFlag = nullptr;
    if (g.UserMark)
        os().sync->closeObject(g.UserMark);
    g.UserMark = nullptr;
    g.UserSlot = -1;
    setLastError(saved);
}

bool ownStopRequest(bool *stopped, bool *remove)
{
    BusgateState &g = g_busgate;
    *stopped = false;
    *remove = false;
    bool keep = false;
    // What this process's opens counted goes; the opens asked for no more.
    takeBackCounts(g.OpenStarts);
    g.OpenStarts = 0;
    if (g.ProgramStarts > 0) {
        // A start the program asked for: this request counts it out.
        takeBackCounts(1);
        g.ProgramStarts--;
        keep = true;
    }
    g.ChannelUser = false;
    uint32_t e = 0, harmless = 0;
    // A user that came before another started the service learns it now.
    adoptServiceMarks();
    bool owed = stopOwed();
    // An owed stop met a count of 0: this process's starts were counted out.
    if (owed) {
        keep = false;
        g.ProgramStarts = 0;
    }
    bool ours = g.StartedMark || g.InstalledMark || owed;
    bool last = !keep && ours && !anotherUserAlive();
    bool unguarded = last && !serviceLockHeld();
    if (unguarded) {
        Trace("SMB_DLL - StopDriver - service lock not held: the service is neither stopped nor removed");
        last = false;
    }
    if (last && (g.StartedMark || owed))
        e = sendStopControl(&harmless, stopped);
    if (last && owed && e == 0)
        stopPaid();
    *remove = last && g.InstalledMark && e == 0;
    // Counted out, still running: the next stop request is this process's
    // too; so is one this request could not make safely.
    g.StopOwed = keep || unguarded;
    setLastError(e != 0 ? e : harmless);
    return e == 0;
}

// The lock within the process. Recursive, so its depth is per thread; at
// unload a thread the system ended may still hold it: wait a while, then go on.
static std::recursive_timed_mutex processLock;
// Both touched only by the thread that holds processLock.
static int namedDepth = 0;
static bool namedHeld = false;

bool serviceLockHeld(void)
{
    return namedHeld;
}

ServiceGuard::ServiceGuard()
{
    BusgateState &g = g_busgate;
    uint32_t saved = lastError();
    if (g.Detaching) {
        process_ = processLock.try_lock_for(std::chrono::seconds(30));
    } else {
        processLock.lock();
        process_ = true;
    }
    if (process_ && namedDepth++ == 0) {
        // A mutex a stranger made first serialises nothing of ours.
        if (!g.ServiceLock)
            g.ServiceLock = trusted(os().sync->createMutex(SMB_SERVICE_LOCK_NAME,
                                                           SMB_SYNCHRONIZE | SMB_MUTEX_MODIFY_STATE));
        namedHeld = false;
        // A holder that died leaves the mutex abandoned: it is ours then.
        if (g.ServiceLock) {
            uint32_t w = os().sync->wait(g.ServiceLock, 30000);
            namedHeld = w == SMB_WAIT_OBJECT_0 || w == SMB_WAIT_ABANDONED;
        }
    }
    setLastError(saved);
}

ServiceGuard::~ServiceGuard()
{
    if (!process_)
        return;
    uint32_t saved = lastError();
    if (--namedDepth == 0 && namedHeld) {
        os().sync->releaseMutex(g_busgate.ServiceLock);
        namedHeld = false;
    }
    processLock.unlock();
    setLastError(saved);
}

/*
 * Fills the operation tables that busgate's logic calls with functions working on the one global
 * `fake`. A test calls fakeReset, sets fields of `fake` to choose state and failures, runs the
 * logic, then reads back what was recorded there. Most failures come as 0 or null with the error
 * in fake.lastError, while registry functions return the error itself. Handles are plain numbers,
 * and for registry keys and marks the number leads back to an entry in openKeys or markNames.
 */
#include "fake_os.h"

#include <algorithm>
#include <stdlib.h>
#include <string.h>

FakeWorld fake;

static int tok; // distinct non-null handles
// Offsets the address of `tok` by n. The result is never dereferenced; it is only compared, or has
// a base handle subtracted to get an index back.
static OsHandle h(int n) { return reinterpret_cast<OsHandle>(reinterpret_cast<intptr_t>(&tok) + n); }
// Key handles count up from 16 and marks from 4096, so 4080 key opens fit between two resets
// before the ranges would meet.
enum { H_DEVICE = 1, H_SCM, H_SVC, H_SEM, H_MUTEX, H_SET, H_KEY = 16, H_MARK = 4096 };

// Texts AB and C give AB\0C\0\0, 6 bytes; an empty list gives a single zero byte.
std::string multiSz(const std::vector<std::string> &texts)
{
    std::string s;
    for (const std::string &t : texts) {
        s += t;
        s += '\0';
    }
    s += '\0';
    return s;
}

// Device channel: the simulated bus answers.
static OsHandle devOpen(const char *) { return h(H_DEVICE); }
static int devIoctl(OsHandle, uint32_t code, const void *in, uint32_t inLen, void *out,
                    uint32_t outLen, uint32_t *returned)
{
    const uint8_t *p = static_cast<const uint8_t *>(in);
    // Recorded before it is answered, so failed requests are listed too and this request's index
    // is the new size less one.
    fake.requests.push_back({ code, std::vector<uint8_t>(p, p + inLen), outLen });
    uint32_t got = 0;
    SmbusStatus st = smbusBusRequest(&fake.bus, code, p, inLen, static_cast<uint8_t *>(out),
                                     outLen, &got);
    if (returned)
        *returned = got;
    // Indexed by SmbusStatus, so the order here must follow that enum; success also resets the
    // last error to 0.
    static const uint32_t codes[] = { 0, 1167, 19, 87, 122, 1 };
    fake.lastError = codes[st];
    // The bus has already handled the request by now: a forced failure replaces the result and the
    // error, but not the bus state or the returned count. The default -1 matches no index.
    if (static_cast<int>(fake.requests.size()) - 1 == fake.failRequest) {
        fake.lastError = fake.failError;
        return 0;
    }
    return st == SMBUS_OK;
}
static void devClose(OsHandle) {}

// Service manager.
static OsHandle svcManager(void) { return h(H_SCM); }
static OsHandle svcOpen(OsHandle, const char *)
{
    if (fake.installed)
        return h(H_SVC);
    fake.lastError = 1060;
    return nullptr;
}
// A refused create leaves imagePath alone, so it still shows the path of the service that exists.
static OsHandle svcCreate(OsHandle, const char *, const char *, const char *path)
{
    if (fake.installed) {
        fake.lastError = 1073;
        return nullptr;
    }
    fake.installed = true;
    fake.imagePath = path;
    return h(H_SVC);
}
static int svcStart(OsHandle)
{
    // A forced error wins over the running check, and leaves `running` as it was; svcStop works
    // the same way.
    if (fake.startError) {
        fake.lastError = fake.startError;
        return 0;
    }
    if (fake.running) {
        fake.lastError = 1056;
        return 0;
    }
    fake.running = true;
    return 1;
}
static int svcStop(OsHandle)
{
    if (fake.stopError) {
        fake.lastError = fake.stopError;
        return 0;
    }
    if (!fake.running) {
        fake.lastError = 1062;
        return 0;
    }
    fake.running = false;
    return 1;
}
// There are no pending states: a start or stop is complete as soon as its call returns.
static int svcQuery(OsHandle, uint32_t *state)
{
    *state = fake.running ? 4 : 1;
    return 1;
}
// Clears only `installed`; imagePath stays readable after the removal.
static int svcRemove(OsHandle)
{
    if (fake.deleteError) {
        fake.lastError = fake.deleteError;
        return 0;
    }
    fake.installed = false;
    return 1;
}
static void svcClose(OsHandle) {}

// Registry: keys by name, values as bytes; two views.
typedef std::map<std::string, std::map<std::string, std::string>> View;
// One entry per open, in handle order: the first open gives h(16), the second h(17), even for the
// same key. regClose removes nothing, so the indices of other handles never shift.
static std::vector<std::pair<View *, std::string>> openKeys;
static int32_t regOpenIn(View &view, const char *subKey, OsHandle *key)
{
    // A missing key returns its error directly, and neither *key nor fake.lastError changes.
    if (!view.count(subKey))
        return 2;
    openKeys.push_back({ &view, subKey });
    *key = h(H_KEY + static_cast<int>(openKeys.size()) - 1);
    return 0;
}
static int32_t regOpen(const char *subKey, OsHandle *key)
{
    return regOpenIn(fake.registry, subKey, key);
}
static int32_t regOpenNative(const char *subKey, OsHandle *key)
{
    return regOpenIn(fake.registry64, subKey, key);
}
static int32_t regCreate(const char *subKey, OsHandle *key)
{
    // The bare subscript adds an empty key when there is none and keeps the values of an existing
    // one.
    fake.registry[subKey];
    return regOpen(subKey, key);
}
// Handle h(18) gives entry 2. The handle must come from an open since the last fakeReset, which
// empties the list.
static std::map<std::string, std::string> &keyValues(OsHandle key)
{
    auto &k = openKeys[static_cast<size_t>(static_cast<const char *>(key) -
                                           reinterpret_cast<const char *>(h(H_KEY)))];
    return (*k.first)[k.second];
}
// With a null size this only tells whether the value exists; with a null data pointer it also
// gives the length. A buffer that is too small returns 234 and receives nothing.
static int32_t regQuery(OsHandle key, const char *name, void *data, uint32_t *size)
{
    auto &values = keyValues(key);
    auto it = values.find(name);
    if (it == values.end())
        return 2;
    if (size) {
        if (data && *size < it->second.size())
            return 234;
        if (data)
            memcpy(data, it->second.data(), it->second.size());
        *size = static_cast<uint32_t>(it->second.size());
    }
    return 0;
}
static int32_t regSetDword(OsHandle key, const char *name, uint32_t value)
{
    if (fake.registryWriteError)
        return fake.registryWriteError;
    // Kept as the 4 raw bytes in memory order, so regQuery hands back the same DWORD.
    keyValues(key)[name] = std::string(reinterpret_cast<const char *>(&value), 4);
    return 0;
}
static void regClose(OsHandle) {}

// Named objects.
static OsHandle semOpen(const char *, uint32_t)
{
    if (!fake.semaphoreExists) {
        fake.lastError = 2;
        return nullptr;
    }
    return h(H_SEM);
}
// Creating sets the count to `initial` even when the semaphore exists already; the maximum is not
// kept.
static OsHandle semCreate(const char *, int32_t initial, int32_t, uint32_t)
{
    fake.semaphoreExists = true;
    fake.semaphoreCount = initial;
    return h(H_SEM);
}
static int semRelease(OsHandle, int32_t n, int32_t *previous)
{
    if (previous)
        *previous = fake.semaphoreCount;
    fake.semaphoreCount += n;
    return 1;
}
// Never blocks: an empty semaphore times out at once, whatever the timeout, and any other object
// counts as free. With a count of 1 the first wait succeeds and the second times out.
static uint32_t objWait(OsHandle o, uint32_t)
{
    if (o != h(H_SEM))
        return SMB_WAIT_OBJECT_0;
    if (fake.semaphoreCount == 0)
        return SMB_WAIT_TIMEOUT;
    --fake.semaphoreCount;
    return SMB_WAIT_OBJECT_0;
}
static OsHandle mutexCreate(const char *, uint32_t) { return h(H_MUTEX); }
static int mutexRelease(OsHandle) { return 1; }
static int sidAlloc(void **sid)
{
    *sid = malloc(12);
    return 1;
}
static int sidValid(void *) { return 1; }
static void sidFree(void *sid) { free(sid); }
// Gives one of three shapes: normal has a list with 2 entries, empty a list with 0, null no list
// at all. The descriptor is allocated and goes back through localFree; the list is static and must
// not be freed.
static uint32_t daclGet(OsHandle, SmbDaclInfo *info)
{
    static char acl[8];
    info->descriptor = malloc(20);
    info->dacl = fake.dacl == FakeWorld::NullDacl ? nullptr : acl;
    info->aceCount = fake.dacl == FakeWorld::EmptyDacl ? 0 : 2;
    info->valid = info->dacl != nullptr;
    return 0;
}
static uint32_t daclGrant(void *, uint32_t rights, void *oldAcl, void **newAcl)
{
    // This field starts as the pointer 1, so a null old list passed here can be told from no call
    // at all.
    fake.grantedOldAcl = oldAcl;
    fake.grantedRights = rights;
    *newAcl = malloc(16);
    return 0;
}
static int aclValid(void *) { return 1; }
static uint32_t daclSet(OsHandle, void *)
{
    ++fake.daclWrites;
    return 0;
}
static void localFree(void *p) { free(p); }

// Marks: a handle is H_MARK plus the index of its name.
static std::vector<std::string> markNames;
// Adds one to the handle count of the name. A name keeps its index until fakeReset, so each handle
// on it compares equal; the first name gets h(4096).
static OsHandle markHandle(const std::string &name)
{
    ++fake.marks[name];
    for (size_t i = 0; i < markNames.size(); ++i)
        if (markNames[i] == name)
            return h(H_MARK + static_cast<int>(i));
    markNames.push_back(name);
    return h(H_MARK + static_cast<int>(markNames.size()) - 1);
}
static bool markExists(const std::string &name)
{
    return fake.markHeld(name) ||
           std::find(fake.others.begin(), fake.others.end(), name) != fake.others.end();
}
// Fails while anyone holds the name, this process included. Once the count is back at 0 the name
// is free again, unless it is in `others`.
static OsHandle markCreate(const char *name)
{
    if (markExists(name)) {
        fake.lastError = 5;
        return nullptr;
    }
    return markHandle(name);
}
// Adds a handle of its own: after one create and one open the count is 2, and the mark lasts until
// both are closed.
static OsHandle markOpen(const char *name)
{
    if (!markExists(name)) {
        fake.lastError = 2;
        return nullptr;
    }
    return markHandle(name);
}
static std::string markNameOf(OsHandle o)
{
    size_t i = static_cast<size_t>(static_cast<const char *>(o) -
                                   reinterpret_cast<const char *>(h(H_MARK)));
    // at() throws for a handle that is not a mark, such as h(H_SEM), whose difference wraps to a
    // huge index.
    return markNames.at(i);
}
// The mutex handle carries no name, so it has a field of its own; the rest are looked up by name
// in `foreign`.
static int ownerTrusted(OsHandle o)
{
    if (o == h(H_MUTEX))
        return !fake.foreignMutex;
    return std::find(fake.foreign.begin(), fake.foreign.end(), markNameOf(o)) == fake.foreign.end();
}
// Never fails, and counts in fake.marks like a mark does, so objectClose serves flags as well.
static OsHandle flagOpen(const char *name)
{
    return markHandle(name);
}
static int flagSet(OsHandle o, int on)
{
    fake.flags[markNameOf(o)] = on != 0;
    return 1;
}
static int flagIsSet(OsHandle o)
{
    return fake.flags[markNameOf(o)] ? 1 : 0;
}
static void objectClose(OsHandle o)
{
    // The mutex is not counted, and its handle lies below the mark range, so it must leave before
    // the index is taken.
    if (o == h(H_MUTEX))
        return;
    size_t i = static_cast<size_t>(static_cast<const char *>(o) -
                                   reinterpret_cast<const char *>(h(H_MARK)));
    --fake.marks[markNames.at(i)];
}

// SetupAPI.
static OsHandle setupList(void)
{
    // Counted so that a test can see how often the logic went through the device list.
    ++fake.deviceListsOpened;
    return h(H_SET);
}
static int setupEnum(OsHandle, uint32_t i)
{
    if (i < fake.devices.size())
        return 1;
    fake.lastError = 259;
    return 0;
}
// Follows the two-call pattern: for ids of 10 bytes a call with size 0 fails with 122 but sets
// *required to 10, and a second call with that size copies them. The two forced failures come
// first and leave *required alone.
static int setupProperty(OsHandle, uint32_t i, uint32_t, uint8_t *buffer, uint32_t size,
                         uint32_t *required)
{
    const FakeDevice &d = fake.devices[i];
    if (d.propertyError) {
        fake.lastError = d.propertyError;
        return 0;
    }
    if (!d.hasIds) {
        fake.lastError = 13;
        return 0;
    }
    *required = static_cast<uint32_t>(d.ids.size());
    if (size < d.ids.size()) {
        fake.lastError = 122;
        return 0;
    }
    memcpy(buffer, d.ids.data(), d.ids.size());
    return 1;
}
static void setupDestroy(OsHandle) {}

// Debug output: like Wine's, it leaves the last error changed.
static void dbgOutput(const char *line)
{
    fake.debug.push_back(line);
    // Code that traces without saving and restoring the last error will show this value to its
    // caller.
    fake.lastError = 0xBAD;
}
static char *dbgMessage(uint32_t code)
{
    const char *text = code == 1168 ? "Element not found.\r\n"
                       : code == 0xC0000005u ? "Access violation.\r\n" : nullptr;
    if (!text)
        return nullptr;
    // Allocated because the caller gives it back through dbgFree.
    char *m = static_cast<char *>(malloc(strlen(text) + 1));
    strcpy(m, text);
    return m;
}
static void dbgFree(char *m) { free(m); }

static uint32_t sysGet(void) { return fake.lastError; }
static void sysSet(uint32_t e) { fake.lastError = e; }
static void sysYield(void) {}
static int sysNt(void) { return 1; }
static int sysArch(void) { return fake.nativeArch; }
static OsHandle sysModule(const char *) { return h(H_DEVICE); }
static uint32_t sysModuleName(OsHandle, char *buf, uint32_t cap)
{
    const char name[] = "C:\\Lib\\busgate.dll";
    strncpy(buf, name, cap);
    // Less the terminator: 18 for this path.
    return sizeof name - 1;
}

// The tables are filled by position, so each must keep the order of its struct's members.
static const SmbDeviceOps device = { devOpen, devIoctl, devClose };
static const SmbServiceOps service = { svcManager, svcOpen, svcCreate, svcStart,
                                       svcStop,    svcQuery, svcRemove, svcClose };
static const SmbRegistryOps registry = { regOpen, regOpenNative, regCreate, regQuery, regSetDword,
                                         regClose };
static const SmbSyncOps sync = { semOpen,  semCreate, semRelease, objWait,  mutexCreate,
                                 mutexRelease, sidAlloc, sidValid, sidFree, daclGet,
                                 daclGrant, aclValid,  daclSet,    localFree, markCreate,
                                 markOpen, objectClose, ownerTrusted, flagOpen, flagSet,
                                 flagIsSet };
static const SmbSetupOps setup = { setupList, setupEnum, setupProperty, setupDestroy };
static const SmbDebugOps debugOps = { dbgOutput, dbgMessage, dbgFree };
static const SmbSystemOps systemOps = { sysGet, sysSet, sysYield, sysNt, sysArch, sysModule,
                                        sysModuleName };
static const SmbOs fakeOs = { &device, &service, &registry, &sync, &setup, &debugOps, &systemOps };

// The bus is reset after the assignment, which overwrites fake.bus along with the rest. Clearing
// the two lists makes handles from before the reset invalid.
void fakeReset(void)
{
    fake = FakeWorld();
    openKeys.clear();
    markNames.clear();
    smbusBusReset(&fake.bus);
    smbSetOs(&fakeOs);
}

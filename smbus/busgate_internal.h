// State and internal operations of busgate, shared by its source files.
#pragma once

#include "busgate.h"
#include "smbus_os.h"
#include "smbus_wire.h"

#include <stddef.h>
#include <stdint.h>

struct BusgateState {
    OsHandle DeviceHandle = OS_INVALID_HANDLE;
    bool IsNtPlatform = false;
    bool InstalledByOpen = false;
    bool IsNativeX64 = false;
    // This process as a user of the service (sharing.cpp). Counts it made
    // in the shared semaphore and has not taken back: those of the starts
    // inside I2C_Open, and those of StartDriver called by the program.
    uint32_t OpenStarts = 0;
    uint32_t ProgramStarts = 0;
    bool OpenStarting = false;      // I2C_Open's StartDriver is under way
    bool ChannelUser = false;       // from I2C_Open to I2C_Close
    bool StopOwed = false;          // a close counted a start out and left it running
    bool Detaching = false;         // the library is being unloaded
    int UserSlot = -1;
    OsHandle UserMark = nullptr;       // this process's mark while it is a user
    OsHandle StartedMark = nullptr;    // held while the running service is busgate's
    OsHandle InstalledMark = nullptr;  // held while the service is one a busgate open installed
    OsHandle OwedFlag = nullptr;       // held while a user: set while a stop is owed to the last
    char *DriverService = nullptr;
    char *DriverDLL = nullptr;
    char *DriverFile32 = nullptr;
    char *DriverFile64 = nullptr;
    char *DLLSemaphore = nullptr;
    OsHandle Semaphore = nullptr;     // kept open once had
    OsHandle ServiceLock = nullptr;   // see serviceLock()
};

extern BusgateState g_busgate;

// Rights asked for on the shared semaphore and granted to Everyone on it.
enum : uint32_t {
    SMB_SYNCHRONIZE = 0x00100000u,
    SMB_SEMAPHORE_MODIFY_STATE = 0x0002u,
    SMB_MUTEX_MODIFY_STATE = 0x0001u,
    SMB_READ_CONTROL = 0x00020000u,
    SMB_WRITE_DAC = 0x00040000u,
    SMB_SEMAPHORE_SHARE_RIGHTS = SMB_SYNCHRONIZE | SMB_SEMAPHORE_MODIFY_STATE
};

// The marks, the flag and the mutex are seen from every session.
#define SMB_GLOBAL "Global\\"
#define SMB_SERVICE_LOCK_NAME SMB_GLOBAL "Zantor_DLL_Mutex_ZEBI2C"
#define SMB_DEBUG_KEY "SOFTWARE\\Zantor\\SMBus"
#define SMB_PATH_KEY "Software\\ZEBI2C"
#define SMB_DRIVER_PATH_CAPACITY 512u

// Diagnostics. Both leave the thread's last error as they found it.
void Trace(const char *line);
void ReportFailure(int32_t code, const char *text);
// The report line for `code`; `message` is the system's text or NULL.
// malloc'd, NULL when it cannot be allocated.
char *FormatFailureLine(int32_t code, const char *text, const char *message);

// Service management.
bool InitializeXDrivers(const char *service, const char *module, const char *file32,
                        const char *file64);
void FreeXDrivers(void);
uint32_t GetDriverPath(char *destination, size_t capacity);
bool InstallXDriver(const char *path);
bool InstallXDriverFile(const char *binaryFile);
bool IsXDriverInstalled(void);
bool IsXDriverStarted(void);
bool StartXDriver(const char *path);
bool StopXDriver(void);
bool RemoveXDriver(void);
bool AddWorldPermissionToSemaphore(OsHandle semaphore);
// Sends the stop control; *stopped when the service took it. The error, 0
// when the service was not running (*harmless 1062).
uint32_t sendStopControl(uint32_t *harmless, bool *stopped);
// Takes back `n` of this process's counts in the shared semaphore.
void takeBackCounts(uint32_t n);

// Sharing the service among processes and threads (sharing.cpp).
// Makes this process a user: false, last error set, when no mark is left.
bool becomeUser(void);
// Holds the marks other users hold that say whose the service is.
void adoptServiceMarks(void);
enum ServiceMark { MARK_STARTED, MARK_INSTALLED };
void holdServiceMark(ServiceMark which);
void dropServiceMark(ServiceMark which);
// Another process than this one is a user now.
bool anotherUserAlive(void);
// Stops being a user once nothing is left that needs it.
void leaveIfDone(void);
// A stop request met other live users: the last of them sends the stop.
void oweStopToLastUser(void);
// A start asked for after an owed stop: the stop is owed no more.
void startSupersedesOwedStop(void);
// The calling thread holds the named mutex: the steps are serialised
// across processes and may stop and remove the service.
bool serviceLockHeld(void);
// The stop request of I2C_Close and unload. *stopped: this request stopped
// the service; *remove: the service is to be removed now.
bool ownStopRequest(bool *stopped, bool *remove);
// Serialises the service steps of open, close and the service exports:
// within the process by a lock whose depth is per thread, across
// administrators' processes by the named mutex. Where the mutex cannot be
// had the steps run without it.
class ServiceGuard {
public:
    ServiceGuard();
    ~ServiceGuard();
    ServiceGuard(const ServiceGuard &) = delete;
    ServiceGuard &operator=(const ServiceGuard &) = delete;

private:
    bool process_ = false;
};

// Chipset detection.
struct DeviceOptions {
    uint32_t VID;
    uint32_t DID;
    uint32_t Func;
    uint32_t Chipset;
};
extern const DeviceOptions SupportedChipsets[];
typedef bool (*DeviceCallback)(OsHandle set, uint32_t element, const void *context,
                               int *stopSearching);
bool FoundChipset(void);
bool ParseDevices(DeviceCallback find, DeviceCallback action, const void *findContext,
                  const void *actionContext, uint32_t *count);
bool MatchHardwareId(OsHandle set, uint32_t element, const void *text, int *stopSearching);
bool SetChipset(OsHandle set, uint32_t element, const void *options, int *stopSearching);
bool GetDeviceRegistryProperty(OsHandle set, uint32_t element, uint32_t property,
                               uint8_t **buffer, uint32_t *size);
// A hardware-id list (multi-sz, `size` bytes) holds a text beginning with `prefix`.
bool HardwareIdListMatches(const uint8_t *list, size_t size, const char *prefix);

// Device channel.
bool SysSMBOpen(void);
void SysSMBClose(void);
void DllAttach(void);
void DllDetach(void);

// Builds a request record: header, then `length` bytes of data (when data is
// given); the rest of `record` zeroed. Returns false when it does not fit.
bool BuildSmbRequest(uint8_t *record, size_t recordSize, uint8_t address, uint8_t command,
                     uint32_t length, const uint8_t *data, size_t dataBytes);

inline const SmbOs &os() { return *smbOs(); }
inline uint32_t lastError() { return os().system->getLastError(); }
inline void setLastError(uint32_t e) { os().system->setLastError(e); }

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
    // This process's one count in the shared semaphore, taken by I2C_Open.
    bool CountedIn = false;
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

#define SMB_SERVICE_LOCK_NAME "Zantor_DLL_Mutex_ZEBI2C"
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
// The stop of I2C_Close: stops the service only when no start is counted,
// and never counts down. *stopped: the stop control was sent and taken.
bool FinalStopXDriver(bool *stopped);
bool RemoveXDriver(void);
bool AddWorldPermissionToSemaphore(OsHandle semaphore);
// This process's count in the shared semaphore (I2C_Open / I2C_Close).
bool CountInProcess(void);
void CountOutProcess(void);
// Serialises the service steps of open and close across processes; recursive.
void serviceLock(void);
void serviceUnlock(void);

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

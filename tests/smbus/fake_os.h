// An in-memory system for busgate's logic: registry, devices, a service,
// the semaphore, the debug output, and a device channel answered by the
// simulated bus. Reset per test.
#pragma once

#include "smbus_os.h"
#include "../../sim/smbus/smbus_bus.h"

#include <map>
#include <string>
#include <vector>

struct FakeRequest {
    uint32_t code;
    std::vector<uint8_t> in;
    uint32_t outLen;
};

struct FakeDevice {
    bool hasIds = true;
    std::string ids; // multi-sz, as SetupAPI gives it
    uint32_t propertyError = 0; // other than 0: reading the ids fails with it
};

struct FakeWorld {
    uint32_t lastError = 0;
    std::vector<std::string> debug;
    std::map<std::string, std::map<std::string, std::string>> registry; // key -> name -> data
    std::map<std::string, std::map<std::string, std::string>> registry64; // the 64-bit view
    int32_t registryWriteError = 0;
    std::vector<FakeDevice> devices;
    int deviceListsOpened = 0;
    // The service.
    bool installed = false, running = false;
    std::string imagePath;
    uint32_t startError = 0, stopError = 0, deleteError = 0;
    // The semaphore (absent until created) and its DACL as GetSecurityInfo gives it.
    bool semaphoreExists = false;
    int32_t semaphoreCount = 0;
    enum Dacl { NormalDacl, NullDacl, EmptyDacl } dacl = NormalDacl;
    void *grantedOldAcl = reinterpret_cast<void *>(1);
    uint32_t grantedRights = 0;
    int daclWrites = 0;
    // Marks: handles this process holds on each; `others` are held by
    // other (live) processes.
    std::map<std::string, int> marks;
    std::vector<std::string> others;
    // Names another user's process made first (owner not Administrators),
    // and whether the mutex is such a one.
    std::vector<std::string> foreign;
    bool foreignMutex = false;
    // Flags set, by name.
    std::map<std::string, bool> flags;
    bool markHeld(const std::string &name) const
    {
        auto it = marks.find(name);
        return it != marks.end() && it->second > 0;
    }
    // The native processor architecture (9: x64).
    int nativeArch = 9;
    // The device channel.
    SmbusBus bus;
    std::vector<FakeRequest> requests;
    int failRequest = -1;        // index into requests that fails with failError
    uint32_t failError = 0;
};

extern FakeWorld fake;

// Resets the world and installs the fake tables.
void fakeReset(void);
std::string multiSz(const std::vector<std::string> &texts);

/*
 * Registers and removes root-enumerated devices through SetupAPI. Adding builds one device element
 * in an empty set, stores its hardware ids and only then registers it; an error at one step skips
 * the later ones. Removal walks the devices of all classes, picks those with the fixture prefix,
 * and carries on past a failed removal.
 */
#include "devfixture.h"

#include <windows.h>
#include <devguid.h>
#include <setupapi.h>

#include <string.h>

unsigned long addTestDevice(const std::string &tag, const std::vector<std::string> &hardwareIds)
{
    HDEVINFO set = SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_SYSTEM, NULL);
    if (set == INVALID_HANDLE_VALUE)
        return GetLastError();
    std::string id = std::string(DEVFIXTURE_PREFIX) + tag;
    SP_DEVINFO_DATA data;
    ZeroMemory(&data, sizeof data);
    data.cbSize = sizeof data;
    unsigned long e = 0;
    if (!SetupDiCreateDeviceInfoA(set, id.c_str(), &GUID_DEVCLASS_SYSTEM, "busgate test device",
                                  NULL, 0, &data))
        e = GetLastError();
    if (e == 0 && !hardwareIds.empty()) {
        // The property is a multi-sz: ids A and B become A\0B\0\0, 5 bytes, and the size passed
        // counts the closing zeros.
        std::string multi;
        for (const std::string &h : hardwareIds) {
            multi += h;
            multi += '\0';
        }
        multi += '\0';
        if (!SetupDiSetDeviceRegistryPropertyA(set, &data, SPDRP_HARDWAREID,
                                               reinterpret_cast<const BYTE *>(multi.data()),
                                               static_cast<DWORD>(multi.size())))
            e = GetLastError();
    }
    if (e == 0 && !SetupDiRegisterDeviceInfo(set, &data, 0, NULL, NULL, NULL))
        e = GetLastError();
    SetupDiDestroyDeviceInfoList(set);
    return e;
}

unsigned long removeTestDevices(void)
{
    // DIGCF_PRESENT is not asked for, so registered devices that are not present are listed too.
    HDEVINFO set = SetupDiGetClassDevsA(NULL, NULL, NULL, DIGCF_ALLCLASSES);
    if (set == INVALID_HANDLE_VALUE)
        return GetLastError();
    unsigned long first = 0;
    SP_DEVINFO_DATA data;
    ZeroMemory(&data, sizeof data);
    data.cbSize = sizeof data;
    // Removing shifts the indices: start over after each removal.
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &data);) {
        char id[512] = { 0 };
        if (SetupDiGetDeviceInstanceIdA(set, &data, id, sizeof id - 1, NULL) &&
            _strnicmp(id, DEVFIXTURE_PREFIX, strlen(DEVFIXTURE_PREFIX)) == 0) {
            if (!SetupDiRemoveDevice(set, &data)) {
                if (first == 0)
                    first = GetLastError();
                // A device that could not be removed keeps its index: step past it, or the loop
                // would meet it forever.
                ++i;
            }
            continue;
        }
        ++i;
    }
    SetupDiDestroyDeviceInfoList(set);
    return first;
}

// Finding the machine's SMBus controller among the present PCI devices and
// handing its identity to the driver through its Parameters key.
#include "busgate_internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum : uint32_t { SPDRP_HARDWAREID_CODE = 1 };

// Searched in order; the first row with a present device wins.
const DeviceOptions SupportedChipsets[] = {
    { 0x1022, 0x746A, 2, 10 }, // AMD
    { 0x1166, 0x0201, 3, 6 },  // ServerWorks
    { 0x1166, 0x0203, 3, 6 },
    { 0x8086, 0x2413, 3, 2 },  // Intel
    { 0x8086, 0x2443, 3, 2 },
    { 0x8086, 0x2483, 3, 3 },
    { 0x8086, 0x24C3, 3, 3 },
    { 0x8086, 0x24D3, 3, 3 },
    { 0x8086, 0x25A4, 3, 3 },
    { 0x8086, 0x266A, 3, 3 },
    { 0x8086, 0x27DA, 3, 3 },
    { 0x8086, 0x7110, 0, 4 },
    { 0, 0, 0, 0 },
};

// The list is a run of zero-terminated strings closed by an empty one, and a single string that
// begins with the prefix is enough. The prefix "PCI\VEN_8086&DEV_24D3" (21 characters) therefore
// matches a longer id that goes on with "&SUBSYS_". The comparison is case-sensitive, and a null
// list or prefix matches nothing.
bool HardwareIdListMatches(const uint8_t *list, size_t size, const char *prefix)
{
    if (!list || !prefix)
        return false;
    size_t want = strlen(prefix);
    size_t at = 0;
    while (at < size && list[at] != 0) {
        const char *text = reinterpret_cast<const char *>(list + at);
        // The search is bounded by the bytes left, so a last string without its zero is measured
        // up to the end of the buffer and not beyond it.
        const void *end = memchr(text, 0, size - at);
        size_t len = end ? static_cast<size_t>(static_cast<const char *>(end) - text) : size - at;
        // The length test comes first, so memcmp does not read past a string shorter than the
        // prefix.
        if (len >= want && memcmp(text, prefix, want) == 0)
            return true;
        at += len + 1;
    }
    return false;
}

// *buffer must be null or come from malloc or calloc, since it is freed first. On success the
// caller owns the new block; on failure it gets null, size 0 and the cause as the last error. From
// an empty buffer the first round only learns the size: if 120 bytes are asked for, the second
// round offers a block of 120.
bool GetDeviceRegistryProperty(OsHandle set, uint32_t element, uint32_t property,
                               uint8_t **buffer, uint32_t *size)
{
    free(*buffer);
    *buffer = nullptr;
    *size = 0;
    uint32_t e = 0;
    bool read = false, retry = true;
    // Bounded: a system that keeps asking for a size it never accepts.
    for (int round = 0; round < 16 && retry && !read; ++round) {
        uint32_t required = 0;
        if (os().setup->getProperty(set, element, property, *buffer, *size, &required)) {
            if (required > 0 && required < *size)
                *size = required;
            read = true;
        } else {
            e = lastError();
            // Another round makes sense only when more room is wanted than was just offered;
            // otherwise the same call would be repeated unchanged.
            retry = e == SMB_ERROR_INSUFFICIENT_BUFFER && required > *size;
            if (retry) {
                free(*buffer);
                *buffer = static_cast<uint8_t *>(calloc(required, 1));
                *size = *buffer ? required : 0;
                if (!*buffer) {
                    e = SMB_ERROR_NOT_ENOUGH_MEMORY;
                    retry = false;
                }
            }
        }
    }
    if (!read) {
        // This code goes unreported because MatchHardwareId takes it to mean a device without ids.
        // It still goes back as the last error.
        if (e != SMB_ERROR_INVALID_DATA)
            ReportFailure(static_cast<int32_t>(e), "GetDeviceRegistryProperty");
        free(*buffer);
        *buffer = nullptr;
        *size = 0;
        setLastError(e);
    }
    return read;
}

// The find step for ParseDevices: false means the lookup broke and ends the walk, while a plain
// mismatch is true with *stopSearching at 0.
bool MatchHardwareId(OsHandle set, uint32_t element, const void *text, int *stopSearching)
{
    *stopSearching = 0;
    uint8_t *ids = nullptr;
    uint32_t size = 0;
    uint32_t e = 0;
    bool ok = true;
    if (GetDeviceRegistryProperty(set, element, SPDRP_HARDWAREID_CODE, &ids, &size)) {
        if (HardwareIdListMatches(ids, size, static_cast<const char *>(text)))
            *stopSearching = 1;
    } else {
        e = lastError();
        // No hardware ids: not ours, and no failure.
        if (e == SMB_ERROR_INVALID_DATA)
            e = 0;
        else
            ok = false;
    }
    free(ids);
    // Set after free and on both outcomes, because ParseDevices reads the last error when this
    // returns false.
    setLastError(e);
    return ok;
}

// The action step for ParseDevices. It works from the table row alone, so the device arguments
// stay unnamed. The values are written in turn, and the first failure ends the loop with the
// earlier ones left in the key.
bool SetChipset(OsHandle, uint32_t, const void *options, int *stopSearching)
{
    Trace("SMB_DLL ===>>> SetChipset");
    uint32_t e = 0;
    OsHandle key = nullptr;
    const DeviceOptions *row = static_cast<const DeviceOptions *>(options);
    if (!row || !stopSearching) {
        ReportFailure(SMB_ERROR_INVALID_PARAMETER,
                      "SetChipSet - DeviceOptions and StopSearching are required parameters");
        e = SMB_ERROR_INVALID_PARAMETER;
    } else {
        *stopSearching = 1;
        int32_t rc = os().registry->createForWrite(SMB_PARAMETERS_KEY, &key);
        if (rc != 0) {
            e = static_cast<uint32_t>(rc);
            ReportFailure(rc, "SetChipSet - RegCreateKeyEx on SMBus service registry key");
        } else {
            const struct {
                const char *name;
                uint32_t value;
                const char *failure;
            } values[] = {
                { "Chipset", row->Chipset, "SetChipSet - RegSetValueEx with Chipset" },
                { "VID", row->VID, "SetChipSet - RegSetValueEx with VID" },
                { "DID", row->DID, "SetChipSet - RegSetValueEx with DID" },
                { "Func", row->Func, "SetChipSet - RegSetValueEx with Func" },
            };
            for (const auto &v : values) {
                rc = os().registry->setDword(key, v.name, v.value);
                if (rc != 0) {
                    e = static_cast<uint32_t>(rc);
                    ReportFailure(rc, v.failure);
                    break;
                }
            }
        }
    }
    if (key)
        os().registry->close(key);
    setLastError(e);
    Trace(e == 0 ? "SMB_DLL <<<=== SetChipset returned TRUE" : "SMB_DLL <<<=== SetChipset returned FALSE");
    return e == 0;
}

// For each present device `find` decides whether it is taken and `action` handles it; either may
// be null. A device is counted before its action runs, so *count includes one whose action fails.
bool ParseDevices(DeviceCallback find, DeviceCallback action, const void *findContext,
                  const void *actionContext, uint32_t *count)
{
    if (count)
        *count = 0;
    uint32_t e = 0;
    OsHandle set = os().setup->getPresentDevices();
    if (!set) {
        e = lastError();
        ReportFailure(static_cast<int32_t>(e), "ParseDevices - get class devs");
    }
    for (uint32_t i = 0; set && e == 0 && os().setup->enumDevice(set, i); ++i) {
        // Starting at 1 means that without a find step each device is taken, and that the walk
        // ends after the first action unless the action writes another value.
        int stop = 1;
        if (find) {
            if (!find(set, i, findContext, &stop)) {
                e = lastError();
                ReportFailure(static_cast<int32_t>(e), "ParseDevices - find device");
                // A callback that fails with this code ends the walk early, but the walk as a
                // whole still succeeds.
                if (e == SMB_ERROR_NO_MORE_ITEMS)
                    e = 0;
                break;
            }
            if (stop == 0)
                continue;
        }
        if (count)
            ++*count;
        if (!action)
            continue;
        if (!action(set, i, actionContext, &stop)) {
            e = lastError();
            ReportFailure(static_cast<int32_t>(e), "ParseDevices - device action");
            if (e == SMB_ERROR_NO_MORE_ITEMS)
                e = 0;
            break;
        }
        if (stop == 1)
            break;
    }
    if (set)
        os().setup->destroy(set);
    setLastError(e);
    return e == 0;
}

bool FoundChipset(void)
{
    Trace("SMB_DLL ===>>> FoundChipset");
    uint32_t count = 0, e = 0;
    // The closing row is known by its VID of 0. A count above 0 ends the search, so a later row
    // cannot overwrite the values SetChipset has written.
    for (const DeviceOptions *row = SupportedChipsets; row->VID != 0 && count == 0 && e == 0;
         ++row) {
        char text[32];
        // Upper case and four digits matter because the match is exact: 0x1166 and 0x0201 give
        // "PCI\VEN_1166&DEV_0201".
        snprintf(text, sizeof text, "PCI\\VEN_%04X&DEV_%04X", static_cast<unsigned>(row->VID),
                 static_cast<unsigned>(row->DID));
        if (!ParseDevices(MatchHardwareId, SetChipset, text, row, &count)) {
            e = lastError();
            ReportFailure(static_cast<int32_t>(e), "SMB_DLL - FoundChipset - ParseDevices");
        }
    }
    if (e == 0 && count == 0) {
        ReportFailure(SMB_ERROR_NOT_FOUND, "SMB_DLL - FoundChipset - no supported chipset found");
        e = SMB_ERROR_NOT_FOUND;
    }
    setLastError(e);
    Trace(e == 0 ? "SMB_DLL <<<=== FoundChipset returned TRUE"
                 : "SMB_DLL <<<=== FoundChipset returned FALSE");
    return e == 0;
}

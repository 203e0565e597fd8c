// Machine identification: the BIOS version string of the SMBIOS BIOS
// Information structure, of which the first two characters are the build id;
// and the System Information structure, what the machine says it is.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bios_internal.h"

static const uint32_t BIOS_ID_COPY = 9;
static const uint32_t VERSION_STRING_FIELD = 5;

static void dumpSmbiosBuffer(const uint8_t *buf, uint32_t count)
{
    biosPrintf("Structure Type: %x\n", (unsigned)buf[0]);
    biosPrintf("Structure Instance: %x\n", (unsigned)buf[1]);
    if (count <= 2)
        return;
    biosPrintf("SMBIOS data address: %p\n", (const void *)(buf + 2));
    for (uint32_t i = 2; i < count; i++) {
        biosPrintf("%2.2x ", (unsigned)buf[i]);
        if ((i - 2) % 16 == 15 || i + 1 == count)
            biosPrintf("\n");
    }
}

// Length of the zero-ended string at `at`, or -1 when its zero byte is not
// among the `end` bytes returned.
static long stringLength(const uint8_t *answer, uint32_t at, uint32_t end)
{
    for (uint32_t i = at; i < end; i++)
        if (answer[i] == 0)
            return (long)(i - at);
    return -1;
}

// Asks the driver for the first structure of `type`; 1 with the answer in
// `out` and its length in `got`.
static int requestStructure(uint8_t type, uint8_t *in, uint8_t *out, uint32_t *got)
{
    int v = biosVerbose();
    in[0] = type;
    in[1] = 1; // first instance
    if (v) {
        biosPrintf("Get SMBIOS input buffer:\n");
        dumpSmbiosBuffer(in, 2);
        biosPrintDriverCall(BIOS_IOCTL_GET_SMBIOS, in, SMBIOS_BUFFER_SIZE, out, SMBIOS_BUFFER_SIZE);
    }
    int ok = biosRequest(BIOS_IOCTL_GET_SMBIOS, in, SMBIOS_BUFFER_SIZE, out, SMBIOS_BUFFER_SIZE, got);
    if (v)
        biosPrintf("IoctlReturn = %2.2x\n", (unsigned)ok);
    if (!ok)
        return 0;
    if (*got == 0) {
        if (v)
            biosPrintf("Setting IoctlResult=FALSE: no data returned\n");
        return 0;
    }
    if (v) {
        dumpSmbiosBuffer(out, *got);
        biosPrintf("Type %u Dataptr ==> %p\n", (unsigned)type, (void *)out);
    }
    return 1;
}

static void refuse(const char *why)
{
    if (biosVerbose())
        biosPrintf("Setting IoctlResult=FALSE%s\n", why);
}

// The walk to the BIOS Version string through the string set; reads only
// the `got` bytes returned. 1 with its offset and length.
static int findVersionString(const uint8_t *out, uint32_t got, uint32_t *atOut, long *lenOut)
{
    static const char pastTheData[] = ": answer runs past the data returned";
    int v = biosVerbose();
    if (got <= VERSION_STRING_FIELD) {
        refuse(pastTheData);
        return 0;
    }
    uint8_t wanted = out[VERSION_STRING_FIELD];
    if (v)
        biosPrintf("BIOS Version String Number ==> %2.2x\n", (unsigned)wanted);
    if (wanted == 0) {
        refuse(": no BIOS version string");
        return 0;
    }
    uint32_t at = out[1];
    long len = stringLength(out, at, got);
    if (len < 0) {
        refuse(pastTheData);
        return 0;
    }
    if (v) {
        biosPrintf("String Num==> %2.2x, String ptr ==> %p\n", 0u, (const void *)(out + at));
        biosPrintf("String ==> %s\n", (const char *)(out + at));
    }
    for (uint8_t n = 1; n < wanted; n++) {
        at += (uint32_t)len + 1;
        len = stringLength(out, at, got);
        if (len == 0) {
            refuse(" in BIOS string search loop");
            return 0;
        }
        if (len < 0) {
            refuse(pastTheData);
            return 0;
        }
    }
    *atOut = at;
    *lenOut = len;
    return 1;
}

// The version string's first `copy` characters into `destination`, zero
// bytes after a shorter one; with `terminated`, the last byte stays zero.
static char *readVersionString(char *destination, uint32_t copy, int terminated)
{
    int v = biosVerbose();
    if (v) {
        biosPrintf("In getBIOSVPD\n");
        biosPrintf("Allocating input buffer of %8.8lx\n", (unsigned long)SMBIOS_BUFFER_SIZE);
    }
    uint8_t *in = (uint8_t *)calloc(1, SMBIOS_BUFFER_SIZE);
    if (!in) {
        if (v)
            biosPrintf("Input Buffer Allocation Failed\n");
        return NULL;
    }
    if (v)
        biosPrintf("Allocating Output buffer of %8.8lx\n", (unsigned long)SMBIOS_BUFFER_SIZE);
    uint8_t *out = (uint8_t *)calloc(1, SMBIOS_BUFFER_SIZE);
    if (!out) {
        if (v) {
            biosPrintf("Output Buffer Allocation Failed\n");
            biosPrintf("Freeing Input Buffer\n");
        }
        free(in);
        return NULL;
    }
    char *result = NULL;
    uint32_t got = 0, at = 0;
    long len = 0;
    if (requestStructure(0, in, out, &got) && findVersionString(out, got, &at, &len)) {
        // A bounded copy: for the BIOS ID a string of 9 or more characters
        // leaves no terminator, the caller's tenth byte ending it.
        uint32_t n = terminated ? copy - 1 : copy;
        for (uint32_t i = 0; i < copy; i++)
            destination[i] = i < n && i < (uint32_t)len ? (char)out[at + i] : 0;
        if (v)
            biosPrintf("BIOS Version String  ==> %.*s\n", (int)n, destination);
        result = destination;
    }
    if (v)
        biosPrintf("Freeing Output Buffer\n");
    free(in);
    free(out);
    return result;
}

char *getBIOSVPD(char *destination) { return readVersionString(destination, BIOS_ID_COPY, 0); }

char *getBIOSVersion(char *destination, size_t size)
{
    if (size == 0 || size > SMBIOS_BUFFER_SIZE)
        return NULL;
    return readVersionString(destination, (uint32_t)size, 1);
}

// System Information: manufacturer, product name, version, serial number
// (string numbers at 4-7), the UUID at 8-23.
static const uint32_t SYSTEM_SERIAL_FIELD = 7;
static const uint32_t SYSTEM_UUID_FIELD = 8;

// String `number` of the answer into `text` (cut to BIOS_SYSTEM_TEXT_MAX),
// empty for number 0 or a string the set does not hold. Reads only the
// `got` bytes returned.
static void structureString(const uint8_t *out, uint32_t got, uint8_t number, char *text)
{
    text[0] = 0;
    if (number == 0)
        return;
    uint32_t at = out[1];
    for (uint8_t n = 1;; n++) {
        long len = stringLength(out, at, got);
        // An empty string ends the set: the number names none.
        if (len <= 0)
            return;
        if (n == number) {
            uint32_t k = (uint32_t)len < BIOS_SYSTEM_TEXT_MAX ? (uint32_t)len : BIOS_SYSTEM_TEXT_MAX;
            memcpy(text, out + at, k);
            text[k] = 0;
            return;
        }
        at += (uint32_t)len + 1;
    }
}

int getSystemInformation(BiosSystemInfo *info)
{
    memset(info, 0, sizeof *info);
    if (biosVerbose())
        biosPrintf("In getSystemInformation\n");
    uint8_t *in = (uint8_t *)calloc(1, SMBIOS_BUFFER_SIZE);
    uint8_t *out = (uint8_t *)calloc(1, SMBIOS_BUFFER_SIZE);
    int ok = 0;
    uint32_t got = 0;
    // The formatted area must lie inside the answer, and strings after it.
    if (in && out && requestStructure(1, in, out, &got) && out[0] == 1 && got > SYSTEM_SERIAL_FIELD &&
        out[1] > SYSTEM_SERIAL_FIELD && out[1] < got) {
        structureString(out, got, out[4], info->manufacturer);
        structureString(out, got, out[5], info->productName);
        structureString(out, got, out[SYSTEM_SERIAL_FIELD], info->serialNumber);
        if (out[1] >= SYSTEM_UUID_FIELD + 16) {
            memcpy(info->uuid, out + SYSTEM_UUID_FIELD, 16);
            info->haveUuid = 1;
        }
        ok = 1;
    } else if (biosVerbose()) {
        biosPrintf("No System Information structure\n");
    }
    free(in);
    free(out);
    return ok;
}

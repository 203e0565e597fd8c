// The library's process-wide state: the driver handle, and the settings the
// program makes once at start-up (which program it is, verbose output, the
// output sink, the CMOS locations never to show).
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bios_internal.h"

// Holds its state in plain static variables that setters overwrite and accessors return, with no
// locking around them. Text passes from biosPrintf to biosVPrintf, which picks stdout or the
// installed sink. Requests pass through biosRequest, which hands g_handle to the current channel
// without testing it, so GetBIOSHANDLE has to succeed first.
static OsHandle g_handle = OS_INVALID_HANDLE;
static BiosProgram g_program = BIOS_PROGRAM_KESTA;
static int g_verbose = 0;
static int g_keyWaits = 1;
// One bit per CMOS location, lowest bit first: location 0x8A (138) is bit 2 of byte 17.
static uint8_t g_secret[CMOS_SIZE / 8];
static BiosOutputFn g_output = NULL;
static void *g_outputContext = NULL;

void biosSetProgram(BiosProgram program) { g_program = program; }
void biosSetVerbose(int on) { g_verbose = on ? 1 : 0; }
int biosVerbose(void) { return g_verbose; }
void biosSetKeyWaits(int on) { g_keyWaits = on ? 1 : 0; }
int biosKeyWaits(void) { return g_keyWaits; }

void biosSetSecretLocations(const BiosLocationRange *ranges, int count)
{
    memset(g_secret, 0, sizeof g_secret);
    // A null table or a count below 1 leaves the map empty, and a range whose first exceeds its
    // last marks nothing. The 32-bit counter cannot wrap at a last of 0xFFFF, and the CMOS_SIZE
    // bound keeps writes inside g_secret.
    for (int i = 0; ranges && i < count; i++)
        for (uint32_t loc = ranges[i].first; loc <= ranges[i].last && loc < CMOS_SIZE; loc++)
            g_secret[loc / 8] |= (uint8_t)(1u << (loc % 8));
}

int biosIsSecretLocation(uint16_t location)
{
    // The bound is tested first because a larger location would index past the map; such a
    // location counts as not secret.
    return location < CMOS_SIZE && (g_secret[location / 8] >> (location % 8)) & 1u;
}

void biosSetOutput(BiosOutputFn fn, void *context)
{
    g_output = fn;
    g_outputContext = fn ? context : NULL;
}

void biosGetOutput(BiosOutputFn *fn, void **context)
{
    *fn = g_output;
    *context = g_outputContext;
}

void biosVPrintf(const char *format, va_list ap)
{
    if (!g_output) {
        vprintf(format, ap);
        return;
    }
    // Most lines fit the stack buffer; a longer one is formatted again.
    char line[512];
    va_list again;
    // The first vsnprintf uses up ap, so the copy for a second pass must be taken before it.
    va_copy(again, ap);
    int n = vsnprintf(line, sizeof line, format, ap);
    if (n < 0) {
        va_end(again);
        return;
    }
    // n leaves out the terminating zero: 511 characters still fit, 512 go to the heap.
    if ((size_t)n < sizeof line) {
        g_output(g_outputContext, line, (size_t)n);
    } else {
        // When this allocation fails the line is dropped whole, not cut short.
        char *big = (char *)malloc((size_t)n + 1);
        if (big) {
            vsnprintf(big, (size_t)n + 1, format, again);
            g_output(g_outputContext, big, (size_t)n);
            free(big);
        }
    }
    va_end(again);
}

void biosPrintf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    biosVPrintf(format, ap);
    va_end(ap);
}

OsHandle biosHandle(void) { return g_handle; }

OsHandle GetBIOSHANDLE(void)
{
    const uint32_t access = 0x40000000u; // GENERIC_WRITE
    const uint32_t share = 2;            // FILE_SHARE_WRITE
    const uint32_t disposition = 3;      // OPEN_EXISTING
    if (g_verbose)
        biosPrintf("GetBIOSHANDLE==> Parms: %s,  %8.8lx, %8.8lx, %8.8lx \n", BIOS_DEVICE_PATH,
               (unsigned long)access, (unsigned long)share, (unsigned long)disposition);
    // A second open must not leak the first handle.
    CloseBIOSHANDLE();
    g_handle = biosChannel()->open(BIOS_DEVICE_PATH, access, share, disposition);
    if (g_verbose) {
        unsigned long shown = (unsigned long)(uintptr_t)g_handle;
        if (g_program == BIOS_PROGRAM_TARVEX)
            biosPrintf(" cmsrtns2 BIOSHandle==> %8.8lx\n", shown);
        else
            biosPrintf("cmsrtns createfile BIOSHandle==> %8.8lx\n", shown);
    }
    return g_handle;
}

void CloseBIOSHANDLE(void)
{
    if (g_handle != OS_INVALID_HANDLE)
        biosChannel()->close(g_handle);
    // Forgetting the handle makes a repeated call harmless, since the same handle is never closed
    // twice.
    g_handle = OS_INVALID_HANDLE;
}

uint32_t biosLastError(void) { return biosChannel()->lastError(); }

int biosRequest(uint32_t code, const void *in, uint32_t inLen, void *out, uint32_t outLen,
                uint32_t *returned)
{
    uint32_t got = 0;
    int ok = biosChannel()->ioctl(g_handle, code, in, inLen, out, outLen, &got);
    // A channel must never claim more than it was offered.
    if (got > outLen)
        got = outLen;
    // A failed request reports zero bytes, whatever count the channel stored.
    if (returned)
        *returned = ok ? got : 0;
    return ok ? 1 : 0;
}

void biosPrintDriverCall(uint32_t code, const void *in, uint32_t inLen, const void *out,
                         uint32_t outLen)
{
    biosPrintf("Calling Driver with: \n  handle==> %8.8lx\n  IoctlCode==> %8.8lx\n"
           "  Input Buffer==>  %p\n  InDataLength ==>%8.8lx\n  OutputBuffer ==> %p\n"
           "  OutputDataLength ==> %8.8lx\n",
           (unsigned long)(uintptr_t)g_handle, (unsigned long)code, in, (unsigned long)inLen,
           out, (unsigned long)outLen);
}

uint32_t biosGetLe32(const uint8_t *p)
{
    // Widening before the shift keeps a top byte of 0x80 or more out of the sign bit of an int.
    // Bytes 90 24 40 9C give 0x9C402490, at any alignment.
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

void biosPutLe32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

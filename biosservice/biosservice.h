// The BIOS service library: everything tarvex and kesta ask of the BIOS,
// through the BIOS service driver. Its process-wide state (bios_state.cpp)
// is the driver handle and the settings a program makes once at start-up:
// which program it is, verbose output, the CMOS locations never to show and
// the output sink. Every operation allocates the buffers of its request and
// releases them before it returns. Diagnostics go to the output sink only
// when verbose output is on, but for one line: the NVRAM CRC walk's key wait
// announces itself whatever the setting (a program that must never wait
// turns key waits off). Nothing here ever ends the process.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "bios_channel.h"
#include "bios_wire.h"

// Which program links the library: a few verbose texts differ.
enum BiosProgram { BIOS_PROGRAM_TARVEX = 0, BIOS_PROGRAM_KESTA = 1 };

void biosSetProgram(BiosProgram program);
void biosSetVerbose(int on);
int biosVerbose(void);
// Whether the CRC walk's key-wait item stops for a key (on until turned
// off); off, it is passed over without a word, adding nothing to the CRC.
void biosSetKeyWaits(int on);
int biosKeyWaits(void);

#if defined(__GNUC__)
#define BIOS_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define BIOS_PRINTF_FORMAT(f, a)
#endif

// Where every line of the library and of the program goes: stdout until a
// program or a test sets its own.
typedef void (*BiosOutputFn)(void *context, const char *text, size_t length);
void biosSetOutput(BiosOutputFn fn, void *context);   // NULL fn: stdout
// The sink set now (NULL fn: stdout), for a program that listens in and
// passes every line on.
void biosGetOutput(BiosOutputFn *fn, void **context);
void biosPrintf(const char *format, ...) BIOS_PRINTF_FORMAT(1, 2); // printf-style, through the sink
void biosVPrintf(const char *format, va_list ap) BIOS_PRINTF_FORMAT(1, 0);

// CMOS locations that hold password material on this machine's BIOS build
// (the program knows where: kesta from the build it is made for, tarvex
// from its definition file's password selections). Every dump of the
// security image prints them masked; a program's own listings ask
// biosIsSecretLocation. Replaces the locations set before; NULL or 0
// ranges: none. Ranges are inclusive; locations above 0xFF are ignored.
typedef struct BiosLocationRange {
    uint16_t first, last;
} BiosLocationRange;
void biosSetSecretLocations(const BiosLocationRange *ranges, int count);
int biosIsSecretLocation(uint16_t location);

// The driver handle. OS_INVALID_HANDLE until opened.
OsHandle biosHandle(void);
OsHandle GetBIOSHANDLE(void);
void CloseBIOSHANDLE(void);
// Last error code of the channel, for the programs' failure lines.
uint32_t biosLastError(void);

// SMI requests. Results: the answer's EAX, or 0x80000000 when
// no request was made or the driver refused it.
#define SMI_NO_ANSWER 0x80000000u
uint32_t Unbuffered_SMI(uint32_t firstWord, uint32_t secondWord, uint8_t function);
// block: 389 bytes; record: the 12-byte password record.
uint32_t Security_SMI(uint8_t *block, const uint8_t *record, uint8_t function);
uint32_t Request_PAP(uint8_t *block, const uint8_t *record);
uint32_t Request_Update(uint8_t *block, const uint8_t *record);

// Administrator password. record: 12 bytes (callers may hand more).
uint32_t isPAPinst(void);
uint32_t ChkPAP(const uint8_t *record);
uint32_t HashPAP(uint8_t *record);
void flipNibbles(uint8_t *bytes, int count);

// Longest new password values, in scan codes.
#define BIOS_ADMIN_PASSWORD_MAX_CODES 12
#define BIOS_USER_PASSWORD_MAX_CODES 7
// Security image bytes 0xB8-0xC3 carry a new administrator password's
// stored form on its way to the BIOS.
#define BIOS_NEW_PASSWORD_OFFSET 0xB8

// An ASCII capital as its small letter, every other byte as it is: the one
// letter-case rule of every name the programs compare.
static inline char biosLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

// Value of one hexadecimal digit, either letter case, or -1. Here where
// the compiler can inline it: the configurator reads every number with it.
static inline int biosHexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
// Non-zero when the two texts are the same in their first `length`
// characters (or up to where both end) without regard to ASCII letter case.
// Here where the compiler can inline it: the configurator compares every
// name it looks up with it.
static inline int biosSameText(const char *a, const char *b, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        // Equal bytes need no folding: most compares meet the same spelling.
        if (a[i] != b[i] && biosLowerAscii(a[i]) != biosLowerAscii(b[i]))
            return 0;
        if (a[i] == 0)
            return 1;
    }
    return 1;
}

// fopen for reading that refuses a folder, as Windows' fopen does (errno
// EISDIR elsewhere); NULL with errno set on failure. Platform's
// osOpenForReading: a read error shows as ferror, errno its reason.
FILE *biosOpenForReading(const char *name, const char *mode);

// A new password value: an even number of hex digits, each pair a scan
// code other than 00 and FF, at most maxCodes codes. Returns the number of codes
// stored in codes[] (1..maxCodes), or 0 when the value is refused.
int biosParseNewPassword(const char *text, int maxCodes, uint8_t *codes);

// CMOS and NVRAM. Non-zero on success.
int AccessCmosByte(uint16_t location, uint8_t *byte, uint32_t requestCode);
int SysServRdCmosByte(uint16_t location, uint8_t *byte);
int SysServWtCmosByte(uint16_t location, uint8_t *byte);
// Position of "$NVT" in buffer, or NULL. Stores the BCPNV area offset when
// that structure is found.
uint8_t *getNVRAMLstPtr(uint8_t *buffer, uint32_t length, uint16_t *bcpnvOffset);
// 1 on success, 0 on failure; image is the 389-byte security image.
int UpDateCMOS_CRC(uint8_t *image);
// Judges the check values a security image holds against the ones
// UpDateCMOS_CRC would give it: *checksumOk for the PC/AT checksum (always
// judged), *crcOk for the NVRAM CRC. Returns 1 when the CRC was judged, 0
// when the NVRAM list cannot be read or used (*crcOk is then left alone).
// The image is not changed.
int CmpCMOS_CRC(const uint8_t *image, int *checksumOk, int *crcOk);

// Machine identification. destination: at least 10 bytes, zeroed
// by the caller. Returns destination, or NULL on failure.
char *getBIOSVPD(char *destination);
// The whole BIOS version string, cut to size - 1 characters and ended with
// a zero byte. Returns destination, or NULL on failure.
char *getBIOSVersion(char *destination, size_t size);

// The SMBIOS System Information structure (type 1): what the machine says
// it is. A string the BIOS does not give is empty; `uuid` is the 16 bytes
// as the structure holds them.
#define BIOS_SYSTEM_TEXT_MAX 64
typedef struct BiosSystemInfo {
    char manufacturer[BIOS_SYSTEM_TEXT_MAX + 1];
    char productName[BIOS_SYSTEM_TEXT_MAX + 1];
    char serialNumber[BIOS_SYSTEM_TEXT_MAX + 1];
    uint8_t uuid[16];
    int haveUuid;  // the structure is long enough to hold one (SMBIOS 2.1)
} BiosSystemInfo;
// Fills *info from the first type 1 structure; 1 on success, 0 when the
// request fails or its answer cannot be read (*info is then all zero).
// Strings are cut to BIOS_SYSTEM_TEXT_MAX characters.
int getSystemInformation(BiosSystemInfo *info);

// ------------------------------------------ passwords on the command line

// The administrator password as a program takes it: 1 to 12 scan codes,
// each two hexadecimal digits. Non-zero when `text` is one.
#define BIOS_PASSWORD_TEXT_MAX (2 * BIOS_ADMIN_PASSWORD_MAX_CODES)
int biosIsPasswordText(const char *text);

// "@FILE" in place of the password names a file whose first line holds it
// (surrounding blanks, tabs and the line end are not part of it). The file
// is read once, and only when it is a regular file: a pipe or a device is
// refused unread, never waited on. A file that begins with a byte-order
// mark (UTF-8, UTF-16 little- or big-endian, as Windows PowerShell writes)
// is decoded and must then be ASCII, as control files are. Fills `text`
// (at least BIOS_PASSWORD_TEXT_MAX + 1 bytes) and returns
// BIOS_PASSWORD_FILE_OK only for a line that biosIsPasswordText accepts;
// `text` is cleared otherwise. Never prints the file's contents; on
// BIOS_PASSWORD_FILE_UNREADABLE, `*error` is the C library's errno.
enum BiosPasswordFile {
    BIOS_PASSWORD_FILE_OK = 0,
    BIOS_PASSWORD_FILE_UNREADABLE,  // missing, a folder, no access, a read error
    BIOS_PASSWORD_FILE_EMPTY,       // no characters on its first line
    BIOS_PASSWORD_FILE_MALFORMED,   // anything but scan codes there
    BIOS_PASSWORD_FILE_NOT_REGULAR  // a pipe, a device: not read
};
BiosPasswordFile biosReadPasswordFile(const char *name, char *text, size_t size, int *error);
// The plain words for a result other than BIOS_PASSWORD_FILE_OK.
const char *biosPasswordFileProblem(BiosPasswordFile result);

// An argument as listings and messages may show it. An argument that
// begins with '/' or '-' and one of `names` (any letter case) is shown as
// that beginning and a mask for anything glued to it ("/PAP=..." as
// "/PAP********"); the argument after such a one, or after a bare name, is
// shown as the mask alone. Returns args[position] itself or `buffer`.
#define BIOS_SHOWN_MAX 48
const char *biosShownArgument(const char *const *args, int position, const char *const *names, int nameCount,
                              char *buffer, size_t size);

// Helpers shared by the library's own files; not for the programs.
#pragma once

#include <stdint.h>

#include "biosservice.h"

// Mask printed in place of a secret word, byte or value: same width as the
// widest value it hides, so that the verbose listing keeps its shape.
#define BIOS_MASK_WORD "********"
#define BIOS_MASK_BYTE "**"

// Sends one request on the driver handle through the current channel.
int biosRequest(uint32_t code, const void *in, uint32_t inLen, void *out, uint32_t outLen,
                uint32_t *returned);

// The "Calling Driver with:" block that precedes every SMI and SMBIOS request.
void biosPrintDriverCall(uint32_t code, const void *in, uint32_t inLen, const void *out,
                         uint32_t outLen);

// Dump of an SMI buffer of `size` bytes. With `secret` the EBX and ECX
// lines are masked, and so are the data-area bytes that carry a password.
void dumpSmiBuffer(const uint8_t *buf, uint32_t size, int secret);

// The zeroed input and output buffers of one SMI request, released with
// the object; ok() is false when either could not be had.
struct SmiBufferPair {
    uint8_t *in;
    uint8_t *out;
    SmiBufferPair(uint32_t inSize, uint32_t outSize);
    ~SmiBufferPair();
    SmiBufferPair(const SmiBufferPair &) = delete;
    SmiBufferPair &operator=(const SmiBufferPair &) = delete;
    bool ok() const { return in && out; }
};

// The registers of a request for `function`: EDX the SMI command port,
// ESI, EDI, the input flag and RC zero.
void biosFillSmiRegisters(uint8_t *buf, uint8_t function, uint32_t ebx, uint32_t ecx,
                          uint8_t outFlag, uint32_t bufferSize);

// One 31-byte SMI request with the verbose texts around it; non-zero when
// the driver took it.
int biosSmiExchange(uint8_t *in, uint8_t *out, int secret);

uint32_t biosGetLe32(const uint8_t *p);
void biosPutLe32(uint8_t *p, uint32_t v);

// Finds the lists of the BIOS segment image as getNVRAMLstPtr does; also
// tells whether a BCPNV structure was found.
uint8_t *biosFindNvramList(uint8_t *buffer, uint32_t length, uint16_t *bcpnvOffset,
                           int *bcpnvFound);

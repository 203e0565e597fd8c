// SMI requests: the register block handed to the BIOS, with or without the
// security image behind it.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bios_internal.h"

// Field offsets of the wire layout, taken from the one shared definition.
enum {
    OFF_EAX = offsetof(SmiBuffer, EAX),
    OFF_EBX = offsetof(SmiBuffer, EBX),
    OFF_ECX = offsetof(SmiBuffer, ECX),
    OFF_EDX = offsetof(SmiBuffer, EDX),
    OFF_ESI = offsetof(SmiBuffer, ESI),
    OFF_EDI = offsetof(SmiBuffer, EDI),
    OFF_IN_FLAG = offsetof(SmiBuffer, InputBufferFlag),
    OFF_OUT_FLAG = offsetof(SmiBuffer, OutputBufferFlag),
    OFF_SIZE = offsetof(SmiBuffer, BufferSize),
    OFF_RC = offsetof(SmiBuffer, RC),
};
static_assert(OFF_SIZE == 26 && OFF_RC == 30, "SMI buffer layout");

// A new password's stored form on its way to the BIOS: a dump of the
// security image must not show it.
static const uint32_t SECRET_DATA_FIRST = BIOS_NEW_PASSWORD_OFFSET;
static const uint32_t SECRET_DATA_LAST = BIOS_NEW_PASSWORD_OFFSET + BIOS_ADMIN_PASSWORD_MAX_CODES - 1;

static int smiCarriesSecret(uint8_t function)
{
    // Every request but the installed-password query carries a password,
    // its hash or a security image; unknown ones are treated the same.
    return function != SMI_FN_PAP_INSTALLED;
}

static void printWord(const char *label, uint32_t v, int secret)
{
    if (secret)
        biosPrintf("%s" BIOS_MASK_WORD "\n", label);
    else
        biosPrintf("%s%8.8lx\n", label, (unsigned long)v);
}

void dumpSmiBuffer(const uint8_t *buf, uint32_t size, int secret)
{
    if (size < SMI_HEADER_SIZE)
        return;
    biosPrintf("EAX: %8.8lx\n", (unsigned long)biosGetLe32(buf + OFF_EAX));
    printWord("EBX: ", biosGetLe32(buf + OFF_EBX), secret);
    printWord("ECX: ", biosGetLe32(buf + OFF_ECX), secret);
    biosPrintf("EDX: %8.8lx\n", (unsigned long)biosGetLe32(buf + OFF_EDX));
    biosPrintf("EDI: %8.8lx\n", (unsigned long)biosGetLe32(buf + OFF_EDI));
    biosPrintf("ESI: %8.8lx\n", (unsigned long)biosGetLe32(buf + OFF_ESI));
    biosPrintf("InputBuffer Flag: %x\n", (unsigned)buf[OFF_IN_FLAG]);
    biosPrintf("OutputBuffer Flag: %x\n", (unsigned)buf[OFF_OUT_FLAG]);
    uint32_t bufferSize = biosGetLe32(buf + OFF_SIZE);
    biosPrintf("Buffer Size: %lx\n", (unsigned long)bufferSize);
    biosPrintf("RC: %lx\n", (unsigned long)buf[OFF_RC]);
    uint32_t count = bufferSize & 0xFFFFu;
    if (count == 0)
        return;
    const uint8_t *data = buf + SMI_HEADER_SIZE;
    biosPrintf("SMI data address: %p\n", (const void *)data);
    // The answer's size field is the BIOS's word: never dump past our buffer.
    if (count > size - SMI_HEADER_SIZE)
        count = size - SMI_HEADER_SIZE;
    for (uint32_t i = 0; i < count; i++) {
        // Image byte i is CMOS location i for the first 256.
        if ((secret && i >= SECRET_DATA_FIRST && i <= SECRET_DATA_LAST) ||
            (i < CMOS_SIZE && biosIsSecretLocation((uint16_t)i)))
            biosPrintf(BIOS_MASK_BYTE " ");
        else
            biosPrintf("%2.2x ", (unsigned)data[i]);
        if (i % 16 == 15 || i + 1 == count)
            biosPrintf("\n");
    }
}

SmiBufferPair::SmiBufferPair(uint32_t inSize, uint32_t outSize)
    : in((uint8_t *)calloc(1, inSize)), out((uint8_t *)calloc(1, outSize))
{
}

SmiBufferPair::~SmiBufferPair()
{
    free(in);
    free(out);
}

void biosFillSmiRegisters(uint8_t *buf, uint8_t function, uint32_t ebx, uint32_t ecx,
                          uint8_t outFlag, uint32_t bufferSize)
{
    biosPutLe32(buf + OFF_EAX, SMI_FUNCTION_WORD(function));
    biosPutLe32(buf + OFF_EBX, ebx);
    biosPutLe32(buf + OFF_ECX, ecx);
    biosPutLe32(buf + OFF_EDX, SMI_COMMAND_PORT);
    biosPutLe32(buf + OFF_ESI, 0);
    biosPutLe32(buf + OFF_EDI, 0);
    buf[OFF_IN_FLAG] = 0;
    buf[OFF_OUT_FLAG] = outFlag;
    biosPutLe32(buf + OFF_SIZE, bufferSize);
    buf[OFF_RC] = 0;
}

int biosSmiExchange(uint8_t *in, uint8_t *out, int secret)
{
    int v = biosVerbose();
    if (v) {
        biosPrintf("Unbuffered SMI input buffer:\n");
        dumpSmiBuffer(in, SMI_HEADER_SIZE, secret);
        biosPrintDriverCall(BIOS_IOCTL_SMI, in, SMI_HEADER_SIZE, out, SMI_HEADER_SIZE);
    }
    uint32_t returned = 0;
    int ok = biosRequest(BIOS_IOCTL_SMI, in, SMI_HEADER_SIZE, out, SMI_HEADER_SIZE, &returned);
    if (v) {
        biosPrintf("Read IOCTL result: %x\n", (unsigned)ok);
        biosPrintf("Error Code ==> %8.8lx\n", (unsigned long)biosLastError());
        biosPrintf("Unbuffered SMI output buffer:\n");
        dumpSmiBuffer(out, SMI_HEADER_SIZE, secret);
    }
    // Registers the driver did not hand back are not the BIOS's answer:
    // a zero EAX there would pass for success.
    return ok && returned >= SMI_HEADER_SIZE;
}

uint32_t Unbuffered_SMI(uint32_t firstWord, uint32_t secondWord, uint8_t function)
{
    uint32_t result = SMI_NO_ANSWER;
    int secret = smiCarriesSecret(function);
    SmiBufferPair bufs(SMI_HEADER_SIZE, SMI_HEADER_SIZE);
    if (!bufs.ok())
        return result;
    uint8_t *in = bufs.in, *out = bufs.out;
    if (biosVerbose()) {
        printWord("Pap part 1 ==> ", firstWord, secret);
        printWord("Pap part 2 ==> ", secondWord, secret);
    }
    biosFillSmiRegisters(in, function, firstWord, secondWord, 0, 0);
    if (biosSmiExchange(in, out, secret))
        result = biosGetLe32(out + OFF_EAX);
    if (biosVerbose())
        biosPrintf("Return:  %8.8lx \n", (unsigned long)result);
    return result;
}

static void printMemcpy(const void *to, const void *from)
{
    biosPrintf("calling memcpy with To:   %p  From:  %p length: %4.4x\n", to, from,
           (unsigned)SECURITY_IMAGE_SIZE);
}

uint32_t Security_SMI(uint8_t *block, const uint8_t *record, uint8_t function)
{
    uint32_t result = SMI_NO_ANSWER;
    int v = biosVerbose();
    int secret = smiCarriesSecret(function);
    if (v)
        biosPrintf(" Security SMI...\n");
    // Zeroed, so that the dump made before the copy shows no stale heap.
    SmiBufferPair bufs(SMI_SECURITY_IN_SIZE, SMI_SECURITY_OUT_SIZE);
    if (!bufs.ok())
        return result;
    uint8_t *in = bufs.in, *out = bufs.out;
    uint32_t w0 = biosGetLe32(record), w1 = biosGetLe32(record + 4), w2 = biosGetLe32(record + 8);
    if (v) {
        printWord("bsmi Pap part 1 ==> ", w0, secret);
        printWord("bsmi Pap part 2 ==> ", w1, secret);
        printWord("bsmi Pap part 3 ==> ", w2, secret);
    }
    biosFillSmiRegisters(in, function, w0, w1, 3, SECURITY_IMAGE_SIZE);
    uint8_t *inData = in + SMI_HEADER_SIZE;
    uint8_t *outData = out + SMI_HEADER_SIZE;
    if (v) {
        biosPrintf("bsmi Security_SMI input buffer address: %p \nBuffer contents:\n", (void *)in);
        dumpSmiBuffer(in, SMI_SECURITY_IN_SIZE, secret);
        printMemcpy(inData, block);
    }
    memcpy(inData, block, SECURITY_IMAGE_SIZE);
    if (v) {
        biosPrintf("Security_SMI input buffer:\n");
        dumpSmiBuffer(in, SMI_SECURITY_IN_SIZE, secret);
        biosPrintDriverCall(BIOS_IOCTL_SMI, in, SMI_SECURITY_IN_SIZE, out, SMI_SECURITY_OUT_SIZE);
    }
    uint32_t returned = 0;
    int ok = biosRequest(BIOS_IOCTL_SMI, in, SMI_SECURITY_IN_SIZE, out, SMI_SECURITY_OUT_SIZE,
                         &returned);
    if (v) {
        biosPrintf("Security SMI IOCTL result: %8.8lx, retruned length: %8.8lx\n", (unsigned long)ok,
               (unsigned long)returned);
        biosPrintf("Security_SMI output buffer:\n");
        dumpSmiBuffer(out, SMI_SECURITY_OUT_SIZE, secret);
        printMemcpy(block, outData);
    }
    // A short answer would overwrite the caller's image with bytes the BIOS
    // never sent; it counts as no answer.
    if (ok && returned >= SMI_SECURITY_IN_SIZE) {
        result = biosGetLe32(out + OFF_EAX);
        memcpy(block, outData, SECURITY_IMAGE_SIZE);
    }
    if (v)
        biosPrintf("Security SMI return:  %8.8lx \n", (unsigned long)result);
    return result;
}

uint32_t Request_PAP(uint8_t *block, const uint8_t *record)
{
    return Security_SMI(block, record, SMI_FN_CAPTURE);
}

uint32_t Request_Update(uint8_t *block, const uint8_t *record)
{
    return Security_SMI(block, record, SMI_FN_UPDATE);
}

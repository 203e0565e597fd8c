// Administrator password services. The words of a password record (its
// scan codes or its hash) are what the BIOS accepts in place of the
// password, so no verbose line ever shows them.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bios_internal.h"

static const uint32_t HASH_REQUESTS = 8;
// HashPAP's status when it got no answer to go on with.
static const uint32_t HASH_NO_ANSWER = SMI_NO_ANSWER;

uint32_t isPAPinst(void)
{
    if (biosVerbose())
        biosPrintf(" in  isPAPinst...\n");
    return Unbuffered_SMI(0, 0, SMI_FN_PAP_INSTALLED);
}

uint32_t ChkPAP(const uint8_t *record)
{
    if (biosVerbose())
        biosPrintf(" Checking PAP...\n");
    return Unbuffered_SMI(biosGetLe32(record), biosGetLe32(record + 4), SMI_FN_CHECK_PAP);
}

// One chain of the hash's eight requests: 0 with the hash in the record,
// or the status that stopped it, the record unchanged.
static uint32_t hashChain(uint8_t *record)
{
    SmiBufferPair bufs(SMI_HEADER_SIZE, SMI_HEADER_SIZE);
    if (!bufs.ok())
        return HASH_NO_ANSWER;
    uint8_t *in = bufs.in, *out = bufs.out;
    const size_t eax = offsetof(SmiBuffer, EAX), ebx = offsetof(SmiBuffer, EBX),
                 ecx = offsetof(SmiBuffer, ECX), esi = offsetof(SmiBuffer, ESI);
    biosFillSmiRegisters(in, SMI_FN_HASH_PAP, biosGetLe32(record), biosGetLe32(record + 4), 0, 0);

    uint32_t status = 0;
    for (uint32_t n = 1; n <= HASH_REQUESTS; n++) {
        if (n == 2) {
            biosPutLe32(in + ebx, biosGetLe32(record + 8));
            biosPutLe32(in + ecx, 0);
        } else if (n > 2) {
            biosPutLe32(in + ebx, 0);
            biosPutLe32(in + ecx, 0);
        }
        if (n > 1)
            biosPutLe32(in + esi, biosGetLe32(out + esi));
        if (!biosSmiExchange(in, out, 1)) {
            status = HASH_NO_ANSWER;
            break;
        }
        status = biosGetLe32(out + eax);
        if (status != 0)
            break;
    }
    if (status == 0) {
        memcpy(record, out + ebx, 4);
        memcpy(record + 4, out + ecx, 4);
    }
    return status;
}

uint32_t HashPAP(uint8_t *record)
{
    int v = biosVerbose();
    if (v) {
        biosPrintf(" Hashing PAP...\n");
        biosPrintf("Pap part 1 ==> " BIOS_MASK_WORD "\n");
        biosPrintf("Pap part 2 ==> " BIOS_MASK_WORD "\n");
        biosPrintf("Pap part 3 ==> " BIOS_MASK_WORD "\n");
    }
    uint32_t status = hashChain(record);
    // Runs of ours hash under the machine lock; a program outside may still
    // start a chain of its own in the middle of ours. Once more, then the
    // caller hears it.
    if (status == SMI_HASH_CHAIN_BROKEN)
        status = hashChain(record);
    return status;
}

void flipNibbles(uint8_t *bytes, int count)
{
    int v = biosVerbose();
    if (v) {
        biosPrintf("In flipNibbles\n");
        for (int i = 0; i < count; i++)
            biosPrintf(BIOS_MASK_BYTE " \n");
        biosPrintf("\n");
    }
    int pos = 0;
    for (; pos < count && bytes[pos] != 0; pos++) {
        uint8_t b = bytes[pos];
        bytes[pos] = (uint8_t)~(uint8_t)((b << 4) | (b >> 4));
    }
    // The stored form is 7 bytes: an early end is padded to its length.
    for (; pos <= 6 && pos < count; pos++)
        bytes[pos] = 0xFF;
    if (v) {
        for (int i = 0; i < count; i++)
            biosPrintf("flipped pap is " BIOS_MASK_BYTE " ");
        biosPrintf("\n");
    }
}

int biosHexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int biosParseNewPassword(const char *text, int maxCodes, uint8_t *codes)
{
    if (!text || maxCodes <= 0)
        return 0;
    size_t len = strlen(text);
    // Checked whole before anything is stored: a refused value leaves
    // codes[] as it was. An odd digit count has no reading both programs
    // would agree on, so it is refused rather than padded.
    if (len == 0 || len % 2 != 0 || len / 2 > (size_t)maxCodes)
        return 0;
    for (size_t i = 0; i < len; i += 2) {
        int high = biosHexDigit(text[i]), low = biosHexDigit(text[i + 1]);
        // 00 ends the stored string and FF becomes 00 on its way there; a
        // code no key sends cannot be typed at the BIOS's own prompt either.
        int code = high * 16 + low;
        if (high < 0 || low < 0 || code == 0x00 || code == 0xFF)
            return 0;
    }
    for (size_t i = 0; i < len; i += 2)
        codes[i / 2] = (uint8_t)(biosHexDigit(text[i]) * 16 + biosHexDigit(text[i + 1]));
    return (int)(len / 2);
}

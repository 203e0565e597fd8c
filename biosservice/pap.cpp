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

uint32_t HashPAP(uint8_t *record)
{
    int v = biosVerbose();
    if (v) {
        biosPrintf(" Hashing PAP...\n");
        biosPrintf("Pap part 1 ==> " BIOS_MASK_WORD "\n");
        biosPrintf("Pap part 2 ==> " BIOS_MASK_WORD "\n");
        biosPrintf("Pap part 3 ==> " BIOS_MASK_WORD "\n");
    }
    uint8_t *in = (uint8_t *)calloc(1, SMI_HEADER_SIZE);
    uint8_t *out = (uint8_t *)calloc(1, SMI_HEADER_SIZE);
    if (!in || !out) {
        free(in);
        free(out);
        return HASH_NO_ANSWER;
    }
    const size_t eax = offsetof(SmiBuffer, EAX), ebx = offsetof(SmiBuffer, EBX),
                 ecx = offsetof(SmiBuffer, ECX), esi = offsetof(SmiBuffer, ESI);
    biosPutLe32(in + eax, SMI_FUNCTION_WORD(SMI_FN_HASH_PAP));
    biosPutLe32(in + ebx, biosGetLe32(record));
    biosPutLe32(in + ecx, biosGetLe32(record + 4));
    biosPutLe32(in + offsetof(SmiBuffer, EDX), SMI_COMMAND_PORT);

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
    free(in);
    free(out);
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

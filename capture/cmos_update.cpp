// The update: new password into the image, the BIOS's update request with
// the old password, fresh check values, then CMOS 0x10-0xFF written back.
#include <string.h>

#include "biosservice.h"
#include "kesta_internal.h"

namespace kesta {

namespace {

// The update's own failures end with 12, after the data file is closed.
[[noreturn]] void failUpdate()
{
    end(KESTA_UPDATE_FAILED);
}

// Copies at most 24 characters of the value after argv[index] into text.
bool takeValue(int index, char (&text)[kPasswordTextSize + 1])
{
    memset(text, 0, sizeof text);
    if (index + 1 >= g.argc)
        return false;
    strncpy(text, g.argv[index + 1], kPasswordTextSize);
    return true;
}

void placeNewPassword()
{
    char text[kPasswordTextSize + 1];
    for (int i = 2; i < g.argc; i++) {
        if (!isNewPapOption(g.argv[i]))
            continue;
        if (!takeValue(i, text)) {
            say("\nMissing value after /newpap.\n");
            end(KESTA_BAD_COMMAND_LINE);
        }
        uint8_t bytes[kPasswordSize] = {0};
        kestaDecodeHex(text, bytes, (int)sizeof bytes);
        flipNibbles(bytes, (int)sizeof bytes);
        // A zero-terminated copy: the first zero byte ends the password.
        uint8_t *area = &g.image[kNewPasswordOffset];
        size_t k = 0;
        for (; k < kPasswordSize && bytes[k] != 0; k++)
            area[k] = bytes[k];
        for (; k < kPasswordSize; k++)
            area[k] = 0;
        dumpImage("/newpap path");
    }
}

void hashOldPassword(uint8_t (&old)[kPasswordSize])
{
    uint32_t j = isPAPinst();
    diag("j is %8.8lx after isPAPinst\n", (unsigned long)j);
    if (j & 1u)
        return;

    int last = -1;
    for (int i = 2; i < g.argc; i++)
        if (isPapOption(g.argv[i]))
            last = i;
    listArguments();
    // The gate passed on the first /pap; the update uses the last one,
    // and a last one without a value is a missing password. With none at
    // all the record stays zero and the BIOS decides.
    if (last < 0)
        return;
    char text[kPasswordTextSize + 1];
    if (!takeValue(last, text)) {
        say("Password required\n");
        end(KESTA_PASSWORD);
    }
    diag("parsoldpap %s\n", "********");
    kestaDecodeHex(text, old, (int)sizeof old);
    HashPAP(old);
    for (size_t k = 0; k < sizeof old; k++)
        diag("enteredOLDPAP is %s\n", "**");
}

} // namespace

void updateCmos()
{
    uint8_t old[kPasswordSize] = {0};

    placeNewPassword();
    hashOldPassword(old);

    diag(" %p  %p  \n", (void *)g.image, (void *)old);
    uint32_t answer = Request_Update(g.image, old);
    diag("Make request return = %8.8lx \n", (unsigned long)(answer & 0xFFFFu));
    diag(" %p  %p  \n", (void *)g.image, (void *)old);
    if (answer & 4u) {
        diag("Admin Password check failed\n");
        failUpdate();
    }

    if (!UpDateCMOS_CRC(g.image)) {
        say("UpDateCMOS_CRC failed\n");
        failUpdate();
    }

    for (uint16_t loc = kFirstWritten; loc < CMOS_SIZE; loc++) {
        if (g.ski && loc == kSkippedBySki)
            continue;
        if (!SysServWtCmosByte(loc, &g.image[loc])) {
            diag("SysServWtCmosByte Failed\n");
            say("updateCMOS failed\n");
            failUpdate();
        }
        // A BIOS that leaves the /newpap request in its answer would have
        // the flipped new password listed here: mask it as the dumps do.
        if (loc >= kNewPasswordOffset && loc < kNewPasswordOffset + kPasswordSize)
            diag(" %02x ** \n", (unsigned)loc);
        else
            diag(" %02x %02x \n", (unsigned)loc, (unsigned)g.image[loc]);
    }
}

} // namespace kesta

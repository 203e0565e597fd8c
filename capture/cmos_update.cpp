// The update: new password into the image, the BIOS's update request with
// the old password, fresh check values, then CMOS 0x10-0xFF written back.
#include <string.h>

#include "biosservice.h"
#include "kesta_internal.h"

namespace kesta {

namespace {

// The update's own failures end with 12, after the data file is closed.
[[noreturn]] void failUpdate(Run &run)
{
    end(run, KESTA_UPDATE_FAILED);
}

// Copies at most 24 characters of the value after argv[index] into text.
bool takeValue(const Run &run, int index, char (&text)[kPasswordTextSize + 1])
{
    memset(text, 0, sizeof text);
    if (index + 1 >= run.argc)
        return false;
    strncpy(text, run.argv[index + 1], kPasswordTextSize);
    return true;
}

void placeNewPassword(Run &run)
{
    if (run.newPasswordCodes == 0)
        return;
    uint8_t bytes[kPasswordSize] = {0};
    memcpy(bytes, run.newPassword, (size_t)run.newPasswordCodes);
    flipNibbles(bytes, (int)sizeof bytes);
    // A zero-terminated copy: the first zero byte ends the password.
    uint8_t *area = &run.image[kNewPasswordOffset];
    size_t k = 0;
    for (; k < kPasswordSize && bytes[k] != 0; k++)
        area[k] = bytes[k];
    for (; k < kPasswordSize; k++)
        area[k] = 0;
    dumpImage(run, "/newpap path");
}

void hashOldPassword(Run &run, uint8_t (&old)[kPasswordSize])
{
    uint32_t j = isPAPinst();
    run.diag("j is %8.8lx after isPAPinst\n", (unsigned long)j);
    if (j & 1u)
        return;

    int last = -1;
    for (int i = 2; i < run.argc; i++)
        if (isPapOption(run.argv[i]))
            last = i;
    listArguments(run);
    // The gate passed on the first /pap; the update uses the last one,
    // and a last one without a value is a missing password. With none at
    // all the record stays zero and the BIOS decides.
    if (last < 0)
        return;
    char text[kPasswordTextSize + 1];
    if (!takeValue(run, last, text)) {
        run.say("Password required\n");
        end(run, KESTA_PASSWORD);
    }
    run.diag("parsoldpap %s\n", "********");
    kestaDecodeHex(text, old, (int)sizeof old);
    HashPAP(old);
    for (size_t k = 0; k < sizeof old; k++)
        run.diag("enteredOLDPAP is %s\n", "**");
}

} // namespace

void updateCmos(Run &run)
{
    uint8_t old[kPasswordSize] = {0};

    placeNewPassword(run);
    hashOldPassword(run, old);

    run.diag(" %p  %p  \n", (void *)run.image, (void *)old);
    uint32_t answer = Request_Update(run.image, old);
    run.diag("Make request return = %8.8lx \n", (unsigned long)(answer & 0xFFFFu));
    run.diag(" %p  %p  \n", (void *)run.image, (void *)old);
    if (answer & 4u) {
        run.diag("Admin Password check failed\n");
        failUpdate(run);
    }

    if (!UpDateCMOS_CRC(run.image)) {
        run.say("UpDateCMOS_CRC failed\n");
        failUpdate(run);
    }

    for (uint16_t loc = kFirstWritten; loc < CMOS_SIZE; loc++) {
        if (run.ski && loc == kSkippedBySki)
            continue;
        if (!SysServWtCmosByte(loc, &run.image[loc])) {
            run.diag("SysServWtCmosByte Failed\n");
            run.say("updateCMOS failed\n");
            failUpdate(run);
        }
        // A BIOS that leaves the /newpap request in its answer would have
        // the flipped new password listed here: mask it as the dumps do.
        if (loc >= kNewPasswordOffset && loc < kNewPasswordOffset + kPasswordSize)
            run.diag(" %02x ** \n", (unsigned)loc);
        else
            run.diag(" %02x %02x \n", (unsigned)loc, (unsigned)run.image[loc]);
    }
}

} // namespace kesta

// The update: new password into the image, the BIOS's update request with
// the old password, CMOS read as it is, fresh check values, then CMOS
// 0x10-0xFF written back, or set back to what it was when a write fails.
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

    listArguments(run);
    // The gate passed on the first /pap; the update uses the last one,
    // and a last one without a value is a missing password. With none at
    // all the record stays zero and the BIOS decides.
    if (run.options.lastPap == 0)
        return;
    if (!run.options.lastPassword) {
        run.say("Password required\n");
        end(run, KESTA_PASSWORD);
    }
    char text[kPasswordTextSize + 1] = {0};
    passwordText(run, run.options.lastPassword, text);
    run.diag("parsoldpap %s\n", "********");
    kestaDecodeHex(text, old, (int)sizeof old);
    memset(text, 0, sizeof text);
    // Unhashed, the record would hand the BIOS the scan codes themselves.
    uint32_t hashed = HashPAP(old);
    if (hashed != 0) {
        memset(old, 0, sizeof old);
        run.say("The BIOS could not hash the password (%8.8lx); nothing was written.\n", (unsigned long)hashed);
        failUpdate(run);
    }
    for (size_t k = 0; k < sizeof old; k++)
        run.diag("enteredOLDPAP is %s\n", "**");
}

// Every location the update writes, read before the first write, so that a
// failed write can be undone. 1 on success; a failed read ends nothing by
// itself.
bool readCurrentCmos(const Run &run, uint8_t (&before)[CMOS_SIZE])
{
    for (uint16_t loc = kFirstWritten; loc < CMOS_SIZE; loc++) {
        if (!SysServRdCmosByte(loc, &before[loc])) {
            run.say("CMOS location %02x could not be read before the update; nothing was written.\n",
                    (unsigned)loc);
            return false;
        }
    }
    return true;
}

// After the write of `failed` went wrong: every location written before it
// gets its old value back. Returns false when CMOS is left not as it was.
bool writeBack(const Run &run, const uint8_t (&before)[CMOS_SIZE], uint16_t failed)
{
    bool written = false, changed = false, passwords = false;
    for (uint16_t loc = kFirstWritten; loc < failed; loc++) {
        if (run.ski && loc == kSkippedBySki)
            continue;
        written = true;
        uint8_t value = before[loc];
        if (!SysServWtCmosByte(loc, &value)) {
            run.say("CMOS location %02x could not be set back to its old value.\n", (unsigned)loc);
            // A location the update wrote with its old value is as it was.
            if (run.image[loc] != before[loc]) {
                changed = true;
                passwords = passwords || biosIsSecretLocation(loc);
            }
        }
    }
    if (!written)
        run.say("No CMOS location had been written before it; CMOS is as it was.\n");
    else if (!changed)
        run.say("The CMOS locations written before it were set back to their old values.\n");
    else {
        run.say("CMOS is left partly written: some locations hold the new settings, the others the old.\n");
        if (passwords)
            run.say("Password locations are among them: neither the old nor the new password (administrator\n"
                    "or user) may open the BIOS. The way back is the board's CMOS-clear procedure.\n");
        else
            run.say("Restart and update again from a good data file; if the machine does not start,\n"
                    "use the board's CMOS-clear procedure.\n");
    }
    run.say("The BIOS's own part of the update (it took the update request, one per boot)\n"
            "cannot be undone.\n");
    return !changed;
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
    // A refused or short answer has bit 2 clear, yet the BIOS filled
    // nothing: the image's secure part would be written unchecked.
    if (answer == SMI_NO_ANSWER) {
        run.say("The BIOS did not answer the update request; nothing was written.\n");
        failUpdate(run);
    }

    uint8_t before[CMOS_SIZE] = {0};
    if (!readCurrentCmos(run, before))
        failUpdate(run);
    // With /Ski 0x4F keeps its value: the CRC must be over that one.
    if (run.ski)
        run.image[kSkippedBySki] = before[kSkippedBySki];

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
            run.say("CMOS location %02x could not be written.\n", (unsigned)loc);
            if (!writeBack(run, before, loc))
                end(run, KESTA_PARTLY_WRITTEN);
            failUpdate(run);
        }
        // Password material is never listed: the BIOS's stored forms, and
        // the /newpap request a BIOS may leave in its answer.
        if (isSecretLocation(loc))
            run.diag(" %02x ** \n", (unsigned)loc);
        else
            run.diag(" %02x %02x \n", (unsigned)loc, (unsigned)run.image[loc]);
    }
}

} // namespace kesta

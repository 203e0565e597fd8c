// The base record of the CMOS data file: built at capture, checked and
// taken apart at update.
#include <string.h>

#include "kesta_internal.h"

namespace kesta {

using namespace cmosfile;

// Stamps the fields that mark a captured file. In an update the file read into the record replaces
// them.
void prepareRecord(Run &run)
{
    memcpy(&run.record[kBiosIdOffset], run.biosId, kBiosIdSize);
    run.record[kBiosIdOffset + kBiosIdSize - 1] = 0;
    run.record[kFixedByteOffset] = kFixedByteValue;
    memcpy(&run.record[kCreatorTagOffset], run.tag, kCreatorTagSize);
}

// Must follow Request_PAP, whose answer fills the boot sequence in the image. Record bytes 0 to 15
// are left as prepareRecord set them.
void completeRecord(Run &run)
{
    memcpy(&run.record[16], &run.image[16], kImageSize - 16);
    memcpy(&run.record[kBootSeqOffset], &run.image[kSecureBootSeqOffset], kBootSeqSize);
}

// Returns only for an accepted file: a mismatch leaves through end(), which throws before
// recordToImage runs.
void checkRecord(Run &run, size_t bytesRead)
{
    const char *name = run.options.dataFile();
    // A short file would hand the BIOS settings the file does not hold.
    if (bytesRead < kBaseRecordSize) {
        run.say("\nFile :  %s  holds %d bytes, not a CMOS data file of %d. \n", name, (int)bytesRead,
            (int)kBaseRecordSize);
        end(run, KESTA_FILE_FAILED);
    }

    // The tag carries the build id, so /Man does not admit a file made for another build.
    if (memcmp(&run.record[kCreatorTagOffset], run.tag, kCreatorTagSize) != 0) {
        run.say("The data file  %s  was created by another program.\n", name);
        run.say("The data file must be created by THIS program.\n");
        end(run, KESTA_NOT_OUR_FILE);
    }

    const uint8_t *fileId = &run.record[kBiosIdOffset];
    // File id AB12 on machine AB34 passes with /Man; without it the loop below stops at i = 2.
    if (run.man) {
        if (memcmp(fileId, run.biosId, 2) != 0) {
            run.say("The FLASH ID of this machine is NOT the same as the data file %s \n", name);
            run.say("The FLASH (BIOS) must be the same ID.\n");
            end(run, KESTA_WRONG_BIOS_LEVEL);
        }
        return;
    }
    for (size_t i = 0; i < kBiosIdSize; i++) {
        run.diag("%c %c \n", fileId[i], run.biosId[i]);
        if (fileId[i] != run.biosId[i]) {
            run.say("The FLASH level of this machine is NOT the same as the data file %s \n", name);
            run.say("The FLASH (BIOS) must be the same level.\n");
            end(run, KESTA_WRONG_BIOS_LEVEL);
        }
    }
}

void checkNewPasswordArea(Run &run)
{
    if (!run.options.newPasswords.empty())
        return;
    const uint8_t *area = &run.record[kImageOffset + kNewPasswordOffset];
    for (size_t k = 0; k < kPasswordSize; k++) {
        if (area[k] != 0) {
            run.say("\nThe data file %s asks for a new administrator password (its CMOS B8-C3 are not all zero),\n"
                    "and /newpap was not given: nothing was written.\n",
                    run.options.dataFile());
            end(run, KESTA_STRAY_NEW_PASSWORD);
        }
    }
}

// Must precede updateCmos, which puts the new password and fresh check values over these bytes.
void recordToImage(Run &run)
{
    memcpy(&run.image[16], &run.record[16], kImageSize - 16);
    memcpy(&run.image[kSecureBootSeqOffset], &run.record[kBootSeqOffset], kBootSeqSize);
}

} // namespace kesta

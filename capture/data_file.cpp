// The base record of the CMOS data file: built at capture, checked and
// taken apart at update.
#include <string.h>

#include "kesta_internal.h"

namespace kesta {

using namespace cmosfile;

void prepareRecord()
{
    memcpy(&g.record[kBiosIdOffset], g.biosId, kBiosIdSize);
    g.record[kBiosIdOffset + kBiosIdSize - 1] = 0;
    g.record[kFixedByteOffset] = kFixedByteValue;
    memcpy(&g.record[kCreatorTagOffset], g.tag, kCreatorTagSize);
}

void completeRecord()
{
    memcpy(&g.record[16], &g.image[16], kImageSize - 16);
    memcpy(&g.record[kBootSeqOffset], &g.image[kSecureBootSeqOffset], kBootSeqSize);
}

void checkRecord(size_t bytesRead)
{
    const char *name = g.argv[1];
    // A short file would hand the BIOS settings the file does not hold.
    if (bytesRead < kBaseRecordSize) {
        say("\nFile :  %s  holds %d bytes, not a CMOS data file of %d. \n", name, (int)bytesRead,
            (int)kBaseRecordSize);
        end(KESTA_FILE_FAILED);
    }

    if (memcmp(&g.record[kCreatorTagOffset], g.tag, kCreatorTagSize) != 0) {
        say("The data file  %s  was created by another program.\n", name);
        say("The data file must be created by THIS program.\n");
        end(KESTA_NOT_OUR_FILE);
    }

    const uint8_t *fileId = &g.record[kBiosIdOffset];
    if (g.man) {
        if (memcmp(fileId, g.biosId, 2) != 0) {
            say("The FLASH ID of this machine is NOT the same as the data file %s \n", name);
            say("The FLASH (BIOS) must be the same ID.\n");
            end(KESTA_WRONG_BIOS_LEVEL);
        }
        return;
    }
    for (size_t i = 0; i < kBiosIdSize; i++) {
        diag("%c %c \n", fileId[i], g.biosId[i]);
        if (fileId[i] != g.biosId[i]) {
            say("The FLASH level of this machine is NOT the same as the data file %s \n", name);
            say("The FLASH (BIOS) must be the same level.\n");
            end(KESTA_WRONG_BIOS_LEVEL);
        }
    }
}

void recordToImage()
{
    memcpy(&g.image[16], &g.record[16], kImageSize - 16);
    memcpy(&g.image[kSecureBootSeqOffset], &g.record[kBootSeqOffset], kBootSeqSize);
}

} // namespace kesta

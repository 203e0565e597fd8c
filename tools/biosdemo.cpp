// Shows the BIOS service library at work on whatever machine the channel
// reaches: the simulated one on the host and in the Wine test bed.
//   biosdemo [/v]
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "biosservice.h"

static int finish(int code)
{
    CloseBIOSHANDLE();
    return code;
}

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; i++)
        if (argv[i][0] == '/' || argv[i][0] == '-')
            if (argv[i][1] == 'v')
                biosSetVerbose(1);
    biosSetProgram(BIOS_PROGRAM_KESTA);

    if (GetBIOSHANDLE() == OS_INVALID_HANDLE) {
        printf("BIOS service driver not available (error %lu)\n", (unsigned long)biosLastError());
        return finish(9);
    }

    char version[12];
    memset(version, 0, sizeof version);
    if (!getBIOSVPD(version)) {
        printf("Unable to obtain BIOS VPD \n");
        return finish(10);
    }
    printf("BIOS version string: %s\n", version);
    printf("Build id: %.2s\n", version);

    uint8_t image[SECURITY_IMAGE_SIZE];
    memset(image, 0, sizeof image);
    printf("CMOS locations 0x10-0xFF:\n");
    for (unsigned row = 0x10; row < CMOS_SIZE; row += 16) {
        printf("%2.2X:", row);
        for (unsigned loc = row; loc < row + 16; loc++) {
            if (!SysServRdCmosByte((uint16_t)loc, &image[loc])) {
                printf("\nCMOS read of location %2.2X failed\n", loc);
                return finish(11);
            }
            printf(" %2.2X", image[loc]);
        }
        printf("\n");
    }

    // The CRC also covers BIOS data beyond CMOS, which the capture request
    // hands out; a machine with a password needs that password first.
    uint8_t stored[SECURITY_IMAGE_SIZE];
    memcpy(stored, image, sizeof stored);
    uint8_t record[12];
    memset(record, 0, sizeof record);
    if (isPAPinst() & 1u) {
        uint32_t rc = Request_PAP(image, record);
        if (rc != 0)
            printf("Capture request answered %8.8lx\n", (unsigned long)rc);
    } else {
        printf("Administrator password installed: BIOS data beyond CMOS not captured\n");
    }

    // Only the copy changes: the machine's CMOS is left as it was.
    if (!UpDateCMOS_CRC(image)) {
        printf("UpDateCMOS_CRC failed\n");
        return finish(12);
    }
    printf("CMOS checksum (0x2E-0x2F): %2.2X%2.2X\n", image[0x2E], image[0x2F]);
    uint16_t bcpnv = 0;
    static uint8_t segment[BIOS_SEGMENT_SIZE];
    const uint8_t *list = getNVRAMLstPtr(segment, BIOS_SEGMENT_SIZE, &bcpnv);
    if (list && (size_t)(list - segment) + 8 + 3 * 263 <= sizeof segment) {
        const uint8_t *item = list + 8 + 3 * 262;
        unsigned desc = (unsigned)(item[1] | (item[2] << 8));
        unsigned pos = desc & 0xFFF, len = (desc >> 12) + 1;
        unsigned start = pos / 8 + ((item[0] & 7) ? 128 : 0);
        uint32_t raw = 0, held = 0;
        for (unsigned i = 0; i < 3 && start + i < SECURITY_IMAGE_SIZE; i++) {
            raw |= (uint32_t)image[start + i] << (8 * i);
            held |= (uint32_t)stored[start + i] << (8 * i);
        }
        uint32_t mask = (1u << len) - 1;
        printf("NVRAM CRC: %4.4X (CMOS holds %4.4X)\n", (unsigned)((raw >> (pos % 8)) & mask),
               (unsigned)((held >> (pos % 8)) & mask));
    }
    return finish(0);
}

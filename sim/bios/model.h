/* The simulated BIOS machine: one plain-C model shared by the kernel-mode
 * driver and the host backend. Freestanding: no C runtime, no allocation,
 * no static constructors; every buffer is the caller's. The machine is one
 * flat structure so that the host can keep it in a state file as it is.
 * docs/simulator.md describes the machine, its services and its file. */
#ifndef SIM_MODEL_H
#define SIM_MODEL_H

#include <stddef.h>
#include <stdint.h>

#include "../control.h"
#include "machine_sizes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SIM_MACHINE_MAGIC   0x4D495356u /* "VSIM" */
#define SIM_MACHINE_VERSION 4u

#define SIM_BOOT_SIZE       32u  /* boot sequences: secure bytes 0-31 */
#define SIM_FURTHER_SIZE    101u /* further BIOS data: secure bytes 32-132 */
#define SIM_MAX_EXTRA_ITEMS 32u
#define SIM_MAX_FAULTS      16u
#define SIM_MAX_ITEMS       320u /* default list plus additions */
#define SIM_CRC_ITEM        262u

/* The simulated BIOS builds, each a row of the model's table of layouts
 * (docs/simulator.md maps both): 7Q, the machine with no description, and
 * 8R. */
#define SIM_BUILD_7Q        0u
#define SIM_BUILD_8R        1u
#define SIM_BUILD_COUNT     2u

/* Where the default build keeps its passwords in CMOS; simPapLocation and
 * simPopLocation give any machine's. */
#define SIM_PAP_LOCATION    0xE0u /* stored form, 7 bytes, all zero = none */
#define SIM_POP_LOCATION    0xE8u /* user password, plain scan codes, 7 bytes */
#define SIM_PAP_REQUEST     184u  /* image bytes 184-195: new-password request */
#define SIM_PAP_REQUEST_LEN 12u

/* Layout of the generated BIOS segment (offsets within it). */
#define SIM_SEG_NVRAM_LIST  0x2000u
#define SIM_SEG_BCPNV       0x6000u
#define SIM_SEG_BCPNV_AREA  0x7000u
#define SIM_BCPNV_AREA_SIZE 320u

/* Answers of the BIOS services (EAX) besides 0 = done. */
#define SIM_SMI_NO_PAP      0x00000001u /* isPAPinst: none installed */
#define SIM_SMI_DENIED      0x00000004u /* wrong password, or no second update */
#define SIM_SMI_BAD_CHAIN   0x00008301u /* hash request out of its chain */
#define SIM_SMI_UNSUPPORTED 0x00000086u /* unknown function or signature */

/* Outcome of one request, as the driver reports it to the caller. */
typedef enum SimStatus {
    SIM_OK = 0,
    SIM_REFUSED,        /* fault injected: STATUS_UNSUCCESSFUL, error 31 */
    SIM_BAD_PARAMETER,  /* STATUS_INVALID_PARAMETER, error 87 */
    SIM_BUFFER_SMALL,   /* STATUS_BUFFER_TOO_SMALL, error 122 */
    SIM_BAD_REQUEST     /* STATUS_INVALID_DEVICE_REQUEST, error 1 */
} SimStatus;

enum SimFaultKind {
    SIM_FAULT_REFUSE_CODE = 1, /* key: product request code */
    SIM_FAULT_REFUSE_SMI = 2,  /* key: SMI function */
    SIM_FAULT_CMOS_WRITE = 3,  /* key: CMOS location */
    SIM_FAULT_CMOS_SHORT_READ = 4 /* key: CMOS location; answered with no byte */
};

/* Machine-wide faults, bits of SimMachine.faultFlags. */
#define SIM_FLAG_SMBIOS_EMPTY   0x01u
#define SIM_FLAG_NO_TERMINATOR  0x02u
#define SIM_FLAG_NO_NVRAM_LIST  0x04u
#define SIM_FLAG_NO_BCPNV       0x08u
#define SIM_FLAG_NO_DEVICE      0x10u /* host only: the device cannot be opened */
#define SIM_FLAG_KEEP_CHECKS    0x20u /* machine file: leave 0x2E-0x2F and the CRC item */

typedef struct SimFault {
    uint32_t kind;
    uint32_t key;
    uint32_t first; /* 1-based number of the first refused request */
    uint32_t count; /* how many from there on; 0 = all */
    uint32_t seen;  /* requests of this kind so far */
} SimFault;

typedef struct SimMachine {
    uint32_t magic;
    uint32_t version;
    uint32_t build; /* SIM_BUILD_... */
    uint8_t cmos[SIM_CMOS_SIZE];
    uint8_t secure[SIM_SECURE_SIZE];
    char biosVersion[SIM_VERSION_MAX];
    /* SMBIOS System Information (type 1): strings (empty: the structure
     * names none) and the UUID's 16 bytes as the structure holds them. */
    char manufacturer[SIM_VERSION_MAX];
    char productName[SIM_VERSION_MAX];
    char serialNumber[SIM_VERSION_MAX];
    uint8_t uuid[16];
    uint8_t extraItems[SIM_MAX_EXTRA_ITEMS][3];
    uint32_t extraCount;
    SimFault faults[SIM_MAX_FAULTS];
    uint32_t faultCount;
    uint32_t faultFlags;
    uint32_t truncateItems; /* 0 = the whole list */
    uint32_t updatesThisBoot;
    uint32_t cmosWrites;
    uint32_t requestCount;
    /* The eight-request hash: where the chain stands. */
    uint32_t hashStep;  /* answers given in the open chain, 0 = none open */
    uint32_t hashToken; /* ESI the next request must carry */
    uint32_t hashSerial;
    uint32_t hashWords[3];
    uint32_t brokenChains; /* hash requests answered out of their chain since load */
} SimMachine;

/* The machine with no description: build 7Q, no password. */
void simMachineDefault(SimMachine *m);

/* The default machine of one build (SIM_BUILD_...), no password. */
void simMachineDefaultOf(SimMachine *m, uint32_t build);

/* The build a 2-character id names, or SIM_BUILD_COUNT. */
uint32_t simBuildNamed(const char *id, size_t n);

/* Where this machine's BIOS keeps the administrator password's stored form
 * and the user password's scan codes (7 bytes each). */
uint32_t simPapLocation(const SimMachine *m);
uint32_t simPopLocation(const SimMachine *m);

/* Replaces *m by the machine that text (len bytes, not necessarily
 * terminated) describes, starting from the default machine. Returns 0, or
 * the 1-based number of the first line it cannot read; *m is then left as
 * it was. */
int simMachineParse(SimMachine *m, const char *text, size_t len);

/* Restart: CMOS, passwords and boot sequences stay; the update of this boot
 * is allowed again and an open hash chain is dropped. */
void simMachineRestart(SimMachine *m);

/* Answers one request of the BIOS service driver. Reads all of in before
 * writing out, so both may be the same buffer (METHOD_BUFFERED). */
SimStatus simRequest(SimMachine *m, uint32_t code, const void *in, uint32_t inLen,
                     void *out, uint32_t outLen, uint32_t *returned);

void simSnapshot(const SimMachine *m, SimSnapshot *out);

/* The BIOS's password hash: 12-byte record -> 8 bytes, each 0x01-0xFE. */
void simHashPassword(const uint8_t record[12], uint8_t hash[8]);

/* flipNibbles as the programs do it; the BIOS uses it to undo and to make
 * the stored form. */
void simFlipNibbles(uint8_t *bytes, uint32_t count);

/* Stored form of a password whose scan codes are given (at most 12). */
void simStoredForm(const uint8_t *codes, uint32_t count, uint8_t stored[7]);

/* Bytes [offset, offset+count) of the generated BIOS segment. */
void simSegmentRead(const SimMachine *m, uint32_t offset, uint8_t *out, uint32_t count);

/* The NVRAM list as described (faults aside); returns the item count. */
uint32_t simNvramItems(const SimMachine *m, uint8_t items[][3], uint32_t max);

/* The CRC the machine's NVRAM list asks for over this CMOS image (with the
 * machine's own further data and BCPNV area), and the value the CRC item's
 * field holds. */
uint16_t simNvramCrc(const SimMachine *m, const uint8_t cmos[256]);
uint16_t simNvramCrcStored(const SimMachine *m, const uint8_t cmos[256]);

/* Checks of a CMOS image against the default machine's layout. */
int simCmosChecksumOk(const uint8_t cmos[256]);
int simNvramCrcOk(const uint8_t cmos[256]);

/* Writes both check values into the machine's CMOS. */
void simRefreshChecks(SimMachine *m);

#ifdef __cplusplus
}
#endif

#endif

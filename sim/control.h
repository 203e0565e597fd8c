/* Control path of the simulated BIOS machine, used by tests, the demo and
 * the simctl tool; never by product code. Under Windows it reaches the
 * simulated driver through private device-control codes on the same device;
 * on the host it works on the machine the BIOS channel uses (the state file
 * named by VORNEL_SIM_STATE, or the process's own default machine). */
#ifndef SIM_CONTROL_H
#define SIM_CONTROL_H

#include <stddef.h>
#include <stdint.h>

#include "bios/machine_sizes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a test may look at after a run. */
typedef struct SimSnapshot {
    uint8_t cmos[SIM_CMOS_SIZE];         /* CMOS locations 0x00-0xFF */
    uint8_t secure[SIM_SECURE_SIZE];     /* security image bytes 256-388 the BIOS keeps */
    char biosVersion[SIM_VERSION_MAX];   /* SMBIOS type 0 BIOS version string */
    uint32_t updatesThisBoot;   /* accepted update requests since restart */
    uint32_t cmosWrites;        /* successful CMOS byte writes since load */
    uint32_t requestCount;      /* product requests answered since load */
    uint16_t nvramCrcExpected;  /* CRC the NVRAM list asks for over cmos */
    uint16_t nvramCrcStored;    /* what the CRC item's field holds */
    uint8_t cmosChecksumOk;     /* PC/AT checksum at 0x2E-0x2F is right */
    uint8_t nvramCrcOk;         /* the two CRC values agree */
    uint8_t passwordInstalled;  /* the build's stored form is not all zero */
    uint8_t reserved;
    uint32_t brokenChains;      /* hash requests answered out of their chain since load */
} SimSnapshot;

/* Crosses the driver's device boundary: one layout for every client. */
#ifdef __cplusplus
static_assert(sizeof(SimSnapshot) == 480, "SimSnapshot layout");
#else
_Static_assert(sizeof(SimSnapshot) == 480, "SimSnapshot layout");
#endif

/* Loads a machine from its description (docs/simulator.md); NULL or "" is
 * the default machine. Resets every counter and fault. Returns 0, or the
 * 1-based line number of the first line it could not read (-1 other error). */
int simControlLoad(const char *machineText);

/* Restarts the machine: CMOS and the stored password stay, the one update
 * per boot is allowed again. Returns 0 on success. */
int simControlRestart(void);

/* Returns 0 and fills *out. */
int simControlSnapshot(SimSnapshot *out);

#ifdef __cplusplus
}
#endif

#endif

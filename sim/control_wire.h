/* Private device-control codes of the simulated BIOS driver: the control
 * path of tests and simctl, outside the product's functions 0x923-0x927. */
#ifndef SIM_CONTROL_WIRE_H
#define SIM_CONTROL_WIRE_H

#include "bios_wire.h"

/* in: machine text (no terminator needed); out: int32 result of the load */
#define SIM_IOCTL_LOAD     BIOS_CTL_CODE(0x930)
/* no data */
#define SIM_IOCTL_RESTART  BIOS_CTL_CODE(0x931)
/* out: SimSnapshot */
#define SIM_IOCTL_SNAPSHOT BIOS_CTL_CODE(0x932)

#define SIM_LOAD_MAX 65536u

#endif

/* The simulated driver's own request, beyond those the library sends:
 * the four Parameters values it started with (Chipset, VID, DID, Func as
 * 32-bit little-endian words). Tests only. */
#ifndef ZEBI2C_SIM_H
#define ZEBI2C_SIM_H

/* Device type 0x1271, function 0xA00, any access, buffered. */
#define ZEBI2C_SIM_IOCTL_PARAMETERS 0x12712800u

#endif

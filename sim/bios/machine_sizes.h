/* Sizes of the simulated machine's memories, shared by the model and the
 * snapshot the control path hands out. */
#ifndef SIM_MACHINE_SIZES_H
#define SIM_MACHINE_SIZES_H

#define SIM_CMOS_SIZE       256u /* CMOS locations 0x00-0xFF */
#define SIM_VERSION_MAX     64u  /* BIOS version string, terminator included */
#define SIM_SECURE_SIZE     133u /* security image bytes 256-388 */

#endif

/* The simulated machine as the host build's BIOS channel meets it: the
 * process's own default machine, or the state file that VORNEL_SIM_STATE
 * names, shared by the processes of a run. */
#ifndef SIM_HOST_H
#define SIM_HOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when the device can be opened, else the Win32 error CreateFile would
 * give (2 when the machine says it has no device). */
uint32_t simHostOpen(void);

/* One driver request. Returns 0, or the Win32 error DeviceIoControl would
 * leave (31 refused, 87 bad parameter, 122 buffer too small, 1 unknown
 * code, 1117 the state file cannot be read or written). */
uint32_t simHostRequest(uint32_t code, const void *in, uint32_t inLen, void *out,
                        uint32_t outLen, uint32_t *returned);

/* The process's own machine (without VORNEL_SIM_STATE) as a whole, for
 * fuzz targets that load a machine once and put it back before each
 * input instead of reading its description again. */
struct SimMachine;
void simHostGetMachine(struct SimMachine *m);
void simHostSetMachine(const struct SimMachine *m);

#ifdef __cplusplus
}
#endif

#endif

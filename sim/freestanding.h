/* The byte helpers the simulated machines use instead of the C library,
 * which a kernel image does not have. */
#ifndef SIM_FREESTANDING_H
#define SIM_FREESTANDING_H

#include <stddef.h>
#include <stdint.h>

/* The areas must not overlap. */
void simCopy(void *dst, const void *src, size_t n);
void simFill(void *dst, uint8_t v, size_t n);

#endif

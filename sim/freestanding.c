/*
 * Copies and fills memory one byte at a time from the front; a count of 0 touches nothing.
 */
#include "freestanding.h"

void simCopy(void *dst, const void *src, size_t n)
{
    uint8_t *d = (uint8_t *)dst;
    const uint8_t *s = (const uint8_t *)src;
    for (size_t i = 0; i < n; i++)
        d[i] = s[i];
}

void simFill(void *dst, uint8_t v, size_t n)
{
    uint8_t *d = (uint8_t *)dst;
    for (size_t i = 0; i < n; i++)
        d[i] = v;
}

// The one handle type of every seam: a device, a service, a registry key or
// a named object, as the system hands it out. Never an integer: handles are
// pointer-sized on Win64.
#pragma once

#include <stdint.h>

typedef void *OsHandle;
#define OS_INVALID_HANDLE ((OsHandle)(intptr_t)-1)

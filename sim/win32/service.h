// Installing and running the simulated BIOS driver as a demand-start
// kernel-driver service. Each call returns 0 or the Win32 error code of the
// step that failed.
#pragma once

#include <stdint.h>

#define SIM_SERVICE_NAME "ViziRUd6a"

uint32_t simServiceInstall(const char *name, const char *sysPath);
uint32_t simServiceStart(const char *name);
uint32_t simServiceStop(const char *name);
uint32_t simServiceDelete(const char *name);

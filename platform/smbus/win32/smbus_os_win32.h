// The Win32 tables, one file per channel.
#pragma once

#include "smbus_os.h"

// A const object at namespace scope has internal linkage unless declared extern first, so the
// defining files must include this header.
extern const SmbDeviceOps smbWin32Device;
extern const SmbServiceOps smbWin32Service;
extern const SmbRegistryOps smbWin32Registry;
extern const SmbSyncOps smbWin32Sync;
extern const SmbSetupOps smbWin32Setup;
extern const SmbDebugOps smbWin32Debug;
extern const SmbSystemOps smbWin32System;

const SmbOs *smbWin32Os(void);

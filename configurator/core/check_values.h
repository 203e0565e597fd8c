// The machine's check values judged on a capture: the PC/AT checksum and
// the configurator's check word over their bytes, and the NVRAM CRC by the
// walk an update makes, over the BIOS's list and the secure data the BIOS
// hands out. Both programs judge alike.
#pragma once

#include "data_file.h"

struct CheckValues {
    // 1 they match, 0 they do not, -1 not judged.
    int checksumOk = -1, checkWordOk = -1, crcOk = -1;
    // Why the CRC was not judged, when it was not.
    const char *notJudged = "";
};

// Judges the capture `cmos` of this machine. With an administrator password
// installed (`adminInstalled`) the secure data is asked for with `codes`,
// its scan codes as kesta took them (MachineRun::passwordCodes: the /PAP
// value, or the first line of its @FILE as the run read it once). Prints
// nothing.
CheckValues judgeCheckValues(const CmosData &cmos, bool adminInstalled, const char *codes);

// kesta, the CMOS capture-and-restore tool: one run of the program as a
// function, so that tests can drive it in-process. main() only calls it.
#pragma once

#include <stdint.h>

#include "restart.h"

// Return codes of the usage page, plus 10 and 12 which it does not list.
// 5 and 8 are listed but never returned.
enum KestaCode {
    KESTA_OK = 0,
    KESTA_BAD_COMMAND_LINE = 1,
    KESTA_NOT_THIS_MACHINE = 2,
    KESTA_WRONG_BIOS_LEVEL = 3,
    KESTA_FILE_FAILED = 4,
    KESTA_NOT_OUR_FILE = 6,
    KESTA_SECURE_READ_FAILED = 7,
    KESTA_PASSWORD = 9,
    KESTA_NO_BIOS_ID = 10,
    KESTA_UPDATE_FAILED = 12
};

// One whole run on argv; returns the code the process ends with. Every
// ending closes the data file and the BIOS driver handle first.
int kestaMain(int argc, char **argv);

// The data files' creator prefix + the build id this program is made for.
const char *kestaProgramTag(void);

// The restart table the next runs use; NULL restores the platform's.
void kestaSetRestart(const RestartOps *ops);

// Scan-code text to bytes: pairs of characters, high nibble first, at most
// 24 characters and 12 bytes. A lone last digit is the high nibble of its
// byte, the low nibble staying 0. Returns the number of bytes decoded.
int kestaDecodeHex(const char *text, uint8_t *out, int outSize);

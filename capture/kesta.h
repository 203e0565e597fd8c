// kesta, the CMOS capture-and-restore tool: one run of the program as a
// function, so that tests can drive it in-process. main() only calls it.
#pragma once

#include <stdint.h>

#include "restart.h"

#include "kesta_codes.h"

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
